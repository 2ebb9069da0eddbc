#pragma once
// The FreeType side of the font parser shared by parsed faces and the catalogue.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "orvalinth_text/font.hpp"

namespace orvalinth_text::font::freetype {

// One FreeType library instance; used by one thread at a time.
class Library {
 public:
  Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();
  bool ok() const noexcept { return handle_ != nullptr; }
  void* handle() const noexcept { return handle_; }

 private:
  void* handle_ = nullptr;
};

// The name records of face `index` of the font bytes (borrowed for the call); none when the face
// does not parse as a scalable face with units per em.
std::optional<std::vector<NameRecord>> names_of(const Library& library, const std::uint8_t* data, std::size_t size,
                                                std::uint32_t index);

}  // namespace orvalinth_text::font::freetype
