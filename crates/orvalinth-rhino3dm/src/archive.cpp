/*
 * Reads the framing of a 3dm file: open checks the 32-byte start and takes the version from it,
 * and that version then sets how wide the chunk headers are. A caller steps over sibling chunks
 * with chunk and reads one chunk's content through body, a separate Archive with its own cursor
 * and limit, so reading too little of a body can't upset the position outside it. The fixed-size
 * reads go through take, which alone compares the request with the bytes left, and load then turns
 * the raw bytes into a value. Packed buffers combine these steps: a CRC, a method byte, then
 * either plain bytes or a chunk given to inflate.
 */
#include "orvalinth_rhino3dm/archive.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>

#include "orvalinth/format.hpp"
#include "orvalinth/text.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm {

using detail::cat;
using detail::parse_error;
using orvalinth::CadError;
using orvalinth::unexpected;
using orvalinth::Unit;

namespace {

// Exactly 24 characters, the trailing space included; open reads the 8-byte version field straight
// after them, at offset 24.
constexpr std::string_view file_start = "3D Geometry File Format ";

// Fills from the right, four bits per digit, so short values keep their leading zeros (0x2F at
// width 4 gives "002F") and bits above the width are dropped.
std::string hex_digits(std::uint64_t value, int width) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 0xF];
  return out;
}

// Copies through memcpy because fields in the file have no particular alignment. The caller must
// already have secured sizeof(T) bytes at p, normally with take. On a big-endian host the bytes
// are reversed, as the file is little-endian.
template <class T>
T load(const std::uint8_t* p) noexcept {
  T value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
    std::reverse(bytes.begin(), bytes.end());
    value = std::bit_cast<T>(bytes);
  }
  return value;
}

}  // namespace

std::string Uuid::text() const {
  std::string out = hex_digits(data1, 8);
  out += '-';
  out += hex_digits(data2, 4);
  out += '-';
  out += hex_digits(data3, 4);
  out += '-';
  // The first two bytes of data4 make the fourth group and the other six the last one.
  out += hex_digits(data4[0], 2);
  out += hex_digits(data4[1], 2);
  out += '-';
  for (int i = 2; i < 8; ++i) out += hex_digits(data4[static_cast<std::size_t>(i)], 2);
  return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  std::string digits;
  for (char c : text)
    if (c != '-') digits += c;
  // Four dashes out of 36 characters leave 32 digits; a dash anywhere else leaves fewer and is
  // refused here, which also keeps the fixed offsets below inside the string.
  if (digits.size() != 32) return std::nullopt;
  // from_chars stops quietly at the first character that is not a hex digit, so the end pointer is
  // compared too: "12G4" would otherwise pass as 0x12. Lower-case digits are accepted.
  auto field = [&](std::size_t at, std::size_t width, std::uint64_t& out) {
    auto [ptr, ec] = std::from_chars(digits.data() + at, digits.data() + at + width, out, 16);
    return ec == std::errc{} && ptr == digits.data() + at + width;
  };
  Uuid id;
  std::uint64_t v = 0;
  if (!field(0, 8, v)) return std::nullopt;
  id.data1 = static_cast<std::uint32_t>(v);
  if (!field(8, 4, v)) return std::nullopt;
  id.data2 = static_cast<std::uint16_t>(v);
  if (!field(12, 4, v)) return std::nullopt;
  id.data3 = static_cast<std::uint16_t>(v);
  for (std::size_t i = 0; i < 8; ++i) {
    if (!field(16 + 2 * i, 2, v)) return std::nullopt;
    id.data4[i] = static_cast<std::uint8_t>(v);
  }
  return id;
}

CadError short_read(std::uint64_t wanted, std::uint64_t at, std::uint64_t left) {
  return parse_error(cat({"wanted ", std::to_string(wanted), " bytes at ", std::to_string(at), " but only ",
                          std::to_string(left), " are left in this chunk"}));
}

// Only end is cut to the data. A pos beyond it is kept, and left() then answers 0, so reads of one
// byte or more fail.
Archive::Archive(std::span<const std::uint8_t> data, std::uint64_t pos, std::uint64_t end,
                 std::uint32_t version) noexcept
    : data_(data), pos_(pos), end_(end < data.size() ? end : data.size()), version_(version) {}

Read<Archive> Archive::open(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 32 || std::memcmp(bytes.data(), file_start.data(), file_start.size()) != 0)
    return unexpected(parse_error("this does not begin like a .3dm file"));
  std::string_view field(reinterpret_cast<const char*>(bytes.data()) + 24, 8);
  if (orvalinth::utf8_valid_up_to(field) != field.size())
    return unexpected(parse_error("the version in the header is not text"));
  std::string_view trimmed = orvalinth::trim(field);
  std::string_view digits = trimmed;
  // from_chars takes no plus sign, so one is removed by hand; a second sign is refused below. A
  // field of "      70" is trimmed and gives 70.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t version = 0;
  bool ok = !digits.empty() && digits.front() != '+' && digits.front() != '-';
  if (ok) {
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version, 10);
    ok = ec == std::errc{} && ptr == digits.data() + digits.size();
  }
  if (!ok) return unexpected(parse_error(cat({"`", orvalinth::escaped_input(trimmed), "` is not a version number"})));
  return Archive(bytes, 32, bytes.size(), version);
}

// Compares n with the bytes left instead of adding it to pos_, so a huge n cannot wrap around. On
// failure the cursor stays where it was. The pointer refers to the borrowed bytes and lives only
// as long as they do.
Read<const std::uint8_t*> Archive::take(std::uint64_t n) {
  const std::uint64_t have = left();
  if (have < n) return unexpected(short_read(n, pos_, have));
  const std::uint8_t* p = data_.data() + pos_;
  pos_ += n;
  return p;
}

Read<std::optional<Chunk>> Archive::chunk() {
  // A u32 typecode followed by a 4-byte value below version 50, or by an 8-byte value from 50 on.
  const std::uint64_t header = version_ < 50 ? 8 : 12;
  const std::uint64_t at = pos_;
  if (left() < header) {
    pos_ = end_;
    return std::optional<Chunk>{};
  }
  RHINO_TRY(code, u32());
  Chunk c;
  c.typecode = code;
  if (version_ < 50) {
    // These two codes have their value read unsigned, so 0xFFFFFFFF stays 4294967295 and does not
    // become -1.
    if (code == 0x80027FFF || code == typecode::end_of_table) {
      RHINO_TRY(value, u32());
      c.value = value;
      c.start = c.end = c.next = pos_;
      return std::optional<Chunk>{c};
    }
    RHINO_TRY(value, i32());
    c.value = value;
  } else {
    RHINO_TRY(raw, take(8));
    c.value = load<std::int64_t>(raw);
  }
  c.start = pos_;
  // The top bit of the typecode marks a short chunk, whose value is data and not a length. A
  // negative value is also treated as having no body, which makes the unsigned cast below sound.
  if ((code & 0x80000000u) != 0 || c.value < 0) {
    c.end = c.next = c.start;
    return std::optional<Chunk>{c};
  }
  const std::uint64_t length = static_cast<std::uint64_t>(c.value);
  if (length > left())
    return unexpected(parse_error(cat({"a ", typecode::name(code), " chunk at ", std::to_string(at), " claims ",
                                       std::to_string(length), " bytes, which runs past the ", std::to_string(left()),
                                       " left in the chunk holding it"})));
  c.next = c.start + length;
  // Bit 0x8000 says the last four bytes of the length are a CRC. A layer record (0x20008050) with
  // its body at 1000 and a length of 100 gets next = 1100 and end = 1096. With a length under 4
  // nothing is cut off, so end cannot fall before start. The CRC is not checked here.
  c.end = (code & 0x8000u) != 0 && length >= 4 ? c.next - 4 : c.next;
  pos_ = c.next;
  return std::optional<Chunk>{c};
}

// Passes the version on, since nested chunk headers have the same width as the outer ones. A short
// chunk gives an empty archive.
Archive Archive::body(const Chunk& chunk) const noexcept { return Archive(data_, chunk.start, chunk.end, version_); }

Read<std::pair<std::int32_t, std::int32_t>> Archive::chunk_version() {
  RHINO_TRY(major, i32());
  RHINO_TRY(minor, i32());
  return std::pair{major, minor};
}

Read<std::int32_t> Archive::i32() {
  RHINO_TRY(p, take(4));
  return load<std::int32_t>(p);
}
Read<std::uint32_t> Archive::u32() {
  RHINO_TRY(p, take(4));
  return load<std::uint32_t>(p);
}
Read<std::int16_t> Archive::i16() {
  RHINO_TRY(p, take(2));
  return load<std::int16_t>(p);
}
Read<std::uint16_t> Archive::u16() {
  RHINO_TRY(p, take(2));
  return load<std::uint16_t>(p);
}
Read<float> Archive::f32() {
  RHINO_TRY(p, take(4));
  return load<float>(p);
}
Read<double> Archive::f64() {
  RHINO_TRY(p, take(8));
  return load<double>(p);
}
Read<bool> Archive::boolean() {
  RHINO_TRY(p, take(1));
  return *p != 0;
}
Read<std::uint8_t> Archive::byte() {
  RHINO_TRY(p, take(1));
  return *p;
}
Read<Unit> Archive::skip(std::uint64_t n) {
  RHINO_CHECK(take(n));
  return Unit{};
}

// The first three fields are little-endian integers, while the last eight bytes are kept in file
// order.
Read<Uuid> Archive::uuid() {
  Uuid id;
  RHINO_TRY(d1, u32());
  RHINO_TRY(d2, u16());
  RHINO_TRY(d3, u16());
  RHINO_TRY(d4, take(8));
  id.data1 = d1;
  id.data2 = d2;
  id.data3 = d3;
  std::memcpy(id.data4.data(), d4, 8);
  return id;
}

// The result is at most 2147483647 and is not compared with the bytes left, so that remains for
// the caller to do before sizing anything by it.
Read<std::uint32_t> Archive::count(std::string_view what) {
  RHINO_TRY(value, i32());
  if (value < 0) return unexpected(parse_error(cat({std::to_string(value), " is not a count, reading ", what})));
  return static_cast<std::uint32_t>(value);
}

// Takes all 24 bytes at once, so a short read leaves the cursor before the point and not between
// two coordinates.
Read<orvalinth::math::Vec3> Archive::point3() {
  RHINO_TRY(p, take(24));
  return orvalinth::math::Vec3{load<double>(p), load<double>(p + 8), load<double>(p + 16)};
}

Read<std::string> Archive::string() {
  RHINO_TRY(units, u32());
  if (units == 0) return std::string();
  // The unit count is checked against the bytes left before anything is decoded.
  if (2 * std::uint64_t{units} > left())
    return unexpected(parse_error(cat({"a string of ", std::to_string(units), " characters does not fit in the ",
                                       std::to_string(left()), " bytes left"})));
  RHINO_TRY(p, take(2 * std::uint64_t{units}));
  std::uint64_t n = units;
  // units is at least 1 here, so the index cannot go below zero. NULs elsewhere in the text are
  // kept.
  if (load<std::uint16_t>(p + 2 * (n - 1)) == 0) --n;
  std::string out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint16_t unit = load<std::uint16_t>(p + 2 * i);
    char32_t cp = unit;
    // A high surrogate joins with the low one after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. Without a low one it becomes U+FFFD and i does not move on, so the following unit
    // is still decoded by itself. A lone low surrogate, or a high one at the very end, reaches the
    // last branch.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < n) {
      const std::uint16_t low = load<std::uint16_t>(p + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
        ++i;
      } else {
        cp = 0xFFFD;
      }
    } else if (unit >= 0xD800 && unit < 0xE000) {
      cp = 0xFFFD;
    }
    orvalinth::utf8_push(out, cp);
  }
  return out;
}

Read<std::vector<std::uint8_t>> Archive::compressed_buffer(std::uint64_t size) {
  // An empty buffer has no CRC or method byte to read, so the cursor does not move.
  if (size == 0) return std::vector<std::uint8_t>{};
  RHINO_TRY(stored_crc, u32());
  RHINO_TRY(method, byte());
  std::vector<std::uint8_t> out;
  if (method == 0) {
    RHINO_TRY(p, take(size));
    out.assign(p, p + size);
  } else if (method == 1) {
    // Reading the stream as a chunk leaves this archive just past it, wherever the deflate data
    // really ends.
    RHINO_TRY(stream, chunk());
    if (!stream) return unexpected(parse_error("a packed buffer ends before its stream"));
    Archive content = body(*stream);
    RHINO_TRY(unpacked, inflate(content.data_.subspan(content.pos_, content.left()), size));
    out = std::move(unpacked);
  } else {
    return unexpected(parse_error(cat({std::to_string(method), " is not a way of packing a buffer"})));
  }
  // The stored CRC covers the unpacked bytes, so one check serves both methods.
  const std::uint32_t computed = crc32(out);
  if (computed != stored_crc)
    return unexpected(parse_error(cat({"a buffer of ", std::to_string(size), " bytes checks as ", hex_digits(computed, 8),
                                       " but was written as ", hex_digits(stored_crc, 8)})));
  return out;
}

Read<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> stream, std::uint64_t size) {
  auto failure = [size](std::string_view status) {
    return unexpected(parse_error(cat({"a packed buffer of ", std::to_string(size), " bytes would not unpack: ", status})));
  };
  // Deflate expands at most 1032 times (a 258-byte match per 2 bits), so a stated size beyond
  // that could only be reached by zero-filling: refuse it before allocating. A stream of this
  // length can only come up short of such a size, hence the status name.
  if (size > 1032 * static_cast<std::uint64_t>(stream.size()) + 64) return failure("ShortOutput");
  std::vector<std::uint8_t> out(size);
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(libdeflate_alloc_decompressor(),
                                                                                     &libdeflate_free_decompressor);
  // Running out of memory is thrown, not returned as a CadError.
  if (!d) throw std::bad_alloc();
  std::size_t produced = 0;
  // Because produced is passed, libdeflate reports success even when the output is shorter than
  // the buffer; the comparison after the switch is what catches that. A stream holding more than
  // size bytes ends as InsufficientSpace.
  const libdeflate_result r =
      libdeflate_zlib_decompress(d.get(), stream.data(), stream.size(), out.data(), out.size(), &produced);
  switch (r) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_BAD_DATA:
      return failure("BadData");
    case LIBDEFLATE_SHORT_OUTPUT:
      return failure("ShortOutput");
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return failure("InsufficientSpace");
    default:
      return failure("Failed");
  }
  if (produced != size)
    return unexpected(parse_error(cat({"a packed buffer unpacked to ", std::to_string(produced), " bytes rather than ",
                                       std::to_string(size)})));
  return out;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept {
  return static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
}

// Codes without a name here, such as those of records and class chunks, come out as eight hex
// digits.
std::string typecode::name(std::uint32_t code) {
  switch (code) {
    case 0x00000001: return "comment";
    case 0x00007FFF: return "end of file";
    case 0xFFFFFFFF: return "end of table";
    case 0x10000010: return "materials";
    case 0x10000011: return "layers";
    case 0x10000012: return "lights";
    case 0x10000013: return "objects";
    case 0x10000014: return "properties";
    case 0x10000015: return "settings";
    case 0x10000016: return "bitmaps";
    case 0x10000017: return "user data";
    case 0x10000018: return "groups";
    case 0x10000019: return "fonts";
    case 0x10000020: return "dimension styles";
    case 0x10000021: return "instance definitions";
    case 0x10000022: return "hatch patterns";
    case 0x10000023: return "linetypes";
    case 0x10000025: return "texture mappings";
    case 0x10000026: return "history records";
    default: return "0x" + hex_digits(code, 8);
  }
}

}  // namespace orvalinth_rhino3dm
