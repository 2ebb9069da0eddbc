#pragma once
// The 3dm archive layer: a bounds-checked cursor over a file's bytes, its chunk headers,
// little-endian primitives, UTF-16 strings, UUIDs and packed (deflated) buffers.
//
// Every read checks the bytes left in the current chunk before it touches one, so no read
// leaves the borrowed bytes; a failed read is a parsing CadError with a message naming the
// offset and the count. Copies of an archive are cheap and move independently: nested chunks
// are read through copies limited to the chunk's body.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvalinth/error.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth_rhino3dm {

template <class T>
using Read = orvalinth::Result<T, orvalinth::CadError>;

// A class or object id, compared field by field.
struct Uuid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;
  bool is_nil() const noexcept { return *this == Uuid{}; }
  // The upper-case registry form, e.g. 26F8BFF6-2618-417F-A158-153D64A94989.
  std::string text() const;
  // The UUID of that text form; nullopt unless it is exactly 36 characters of that form.
  static std::optional<Uuid> parse(std::string_view text);
};

// One chunk header. `end` excludes a trailing CRC; short chunks have no body (start = end = next).
struct Chunk {
  std::uint32_t typecode = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int64_t value = 0;
  std::uint64_t next = 0;
};

class Archive {
 public:
  // The archive after the 32-byte file start, ending at the end of the bytes.
  static Read<Archive> open(std::span<const std::uint8_t> bytes);
  // An archive over bytes [pos, end) of `data` (end cut to the data), for tests and nested reads.
  Archive(std::span<const std::uint8_t> data, std::uint64_t pos, std::uint64_t end, std::uint32_t version) noexcept;

  // The next chunk header, or none when fewer bytes than a header are left (the archive then
  // stands at its end). The cursor moves past the whole chunk.
  Read<std::optional<Chunk>> chunk();
  // The archive over a chunk's content, cut at the end of the data.
  Archive body(const Chunk& chunk) const noexcept;
  // The two i32 at the start of a versioned anonymous chunk's body (major, minor).
  Read<std::pair<std::int32_t, std::int32_t>> chunk_version();

  Read<std::int32_t> i32();
  Read<std::uint32_t> u32();
  Read<std::int16_t> i16();
  Read<std::uint16_t> u16();
  Read<float> f32();
  Read<double> f64();
  Read<bool> boolean();
  Read<std::uint8_t> byte();
  Read<orvalinth::Unit> skip(std::uint64_t n);
  Read<Uuid> uuid();
  // A non-negative i32; `what` names the counted thing in the error ("a mesh's faces").
  Read<std::uint32_t> count(std::string_view what);
  Read<orvalinth::math::Vec3> point3();
  // A UTF-16 string with its u32 unit count; one trailing NUL unit is dropped.
  Read<std::string> string();
  // A packed buffer of `size` uncompressed bytes, its CRC-32 checked.
  Read<std::vector<std::uint8_t>> compressed_buffer(std::uint64_t size);

  std::uint64_t pos() const noexcept { return pos_; }
  std::uint64_t end() const noexcept { return end_; }
  std::uint64_t left() const noexcept { return pos_ < end_ ? end_ - pos_ : 0; }
  std::uint32_t version() const noexcept { return version_; }
  std::span<const std::uint8_t> data() const noexcept { return data_; }

 private:
  // The n bytes at the cursor, the cursor moved past them; the short-read error otherwise.
  Read<const std::uint8_t*> take(std::uint64_t n);

  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
  std::uint64_t end_ = 0;
  std::uint32_t version_ = 0;
};

// The short-read error text.
orvalinth::CadError short_read(std::uint64_t wanted, std::uint64_t at, std::uint64_t left);

// Decompresses one zlib stream into exactly `size` bytes. A size beyond what deflate can
// produce from the stream (1032 bytes per input byte, plus a small header) is refused before
// anything is allocated.
Read<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> stream, std::uint64_t size);

// The standard CRC-32 of the bytes.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept;

namespace typecode {
// A typecode's name in messages ("layers", "end of table", or 0x20008050).
std::string name(std::uint32_t typecode);

inline constexpr std::uint32_t end_of_file = 0x00007FFF;
inline constexpr std::uint32_t end_of_table = 0xFFFFFFFF;
inline constexpr std::uint32_t layer_table = 0x10000011;
inline constexpr std::uint32_t object_table = 0x10000013;
inline constexpr std::uint32_t properties_table = 0x10000014;
inline constexpr std::uint32_t settings_table = 0x10000015;
inline constexpr std::uint32_t group_table = 0x10000018;
inline constexpr std::uint32_t definition_table = 0x10000021;
inline constexpr std::uint32_t opennurbs_version = 0xA0000026;
inline constexpr std::uint32_t application = 0x20008024;
inline constexpr std::uint32_t notes = 0x20008022;
inline constexpr std::uint32_t units = 0x20008031;
inline constexpr std::uint32_t layer_record = 0x20008050;
inline constexpr std::uint32_t group_record = 0x20008073;
inline constexpr std::uint32_t object_record = 0x20008070;
inline constexpr std::uint32_t attributes = 0x02008072;
inline constexpr std::uint32_t attribute_user_data = 0x02000073;
inline constexpr std::uint32_t definition_record = 0x20008076;
inline constexpr std::uint32_t class_chunk = 0x00027FFA;
inline constexpr std::uint32_t class_uuid = 0x0002FFFB;
inline constexpr std::uint32_t class_data = 0x0002FFFC;
inline constexpr std::uint32_t user_data = 0x00027FFD;
inline constexpr std::uint32_t user_data_header = 0x0002FFF9;
inline constexpr std::uint32_t anonymous = 0x40008000;
inline constexpr std::uint32_t component_attributes = 0x40008002;
}  // namespace typecode

}  // namespace orvalinth_rhino3dm
