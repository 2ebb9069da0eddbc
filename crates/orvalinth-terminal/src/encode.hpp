#pragma once
// Encoders of finished frames: PNG files, kitty graphics, DEC sixel and half-block text.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "raster.hpp"

namespace orvalinth_terminal {

// CRC-32 of ISO 3309 / PNG, continued from `crc` (start with 0xFFFFFFFF; complement at the end).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// A complete zlib stream (RFC 1950) of `bytes` at compression `level`.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> bytes, int level);

namespace base64 {
// Standard alphabet with padding, no line breaks.
std::string encode(std::span<const std::uint8_t> bytes);
}  // namespace base64

namespace png {
// Appends one chunk: length, type, data and the CRC of type and data.
void chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data);
// An 8-bit RGB PNG file with one IDAT chunk.
std::vector<std::uint8_t> encode(const Frame& frame);
}  // namespace png

namespace kitty {
// Kitty graphics sequences transmitting and showing the frame. `keep_in_place` reuses image 1,
// placement 1 and leaves the cursor where it is.
std::string encode(const Frame& frame, bool keep_in_place);
}  // namespace kitty

namespace sixel {
// A DEC sixel image whose colour registers are the palette indices. With
// `transparent_background`, index 0 is never painted. Large frames are encoded on up to
// `workers` threads (0: the platform's parallelism); the bytes never depend on it.
std::string encode(const Frame& frame, bool transparent_background, std::size_t workers = 0);
}  // namespace sixel

namespace blocks {
// Upper half blocks with 24-bit foreground (top pixel) and background (bottom pixel) colours.
std::string encode(const Frame& frame);
}  // namespace blocks

}  // namespace orvalinth_terminal
