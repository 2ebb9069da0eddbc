#pragma once
// Message texts joined from pieces in one allocation (GCC 12 warns falsely, -Wrestrict, on long
// chains of std::string operator+ that start with a literal).

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvalinth_acis::detail {

inline std::string cat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : pieces) out.append(p);
  return out;
}

}  // namespace orvalinth_acis::detail
