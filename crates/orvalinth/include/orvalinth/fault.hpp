#pragma once
// Broken invariants: programming errors, caught only at the C boundary.

#include <stdexcept>
#include <cstdint>
#include <string>

namespace orvalinth {

// Thrown by fault(); the C boundaries turn it into a "panicked: ..." last error.
class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Raises an InternalFault with the given text. Fault texts that callers match are passed verbatim.
[[noreturn]] void fault(std::string text);

// Checks an index that can be wrong; faults with "index out of bounds: the len is L but the index is I".
void check_index(std::uint64_t index, std::uint64_t len);

}  // namespace orvalinth
