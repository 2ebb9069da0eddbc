/*
 * Throws internal failures as InternalFault; check_index also rejects an index equal to the
 * length, so a length of zero admits none.
 */
#include "orvalinth/fault.hpp"

namespace orvalinth {

void fault(std::string text) { throw InternalFault(std::move(text)); }

void check_index(std::uint64_t index, std::uint64_t len) {
  if (index >= len) {
    fault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
          std::to_string(index));
  }
}

}  // namespace orvalinth
