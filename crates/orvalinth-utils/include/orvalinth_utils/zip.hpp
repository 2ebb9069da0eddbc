#pragma once
// Reading zip archives held in memory: the end-of-central-directory record (also Zip64), the
// central directory, local headers, and stored or deflated members checked against their CRC-32.
//
// Every failure is a ZipError whose text has one of three forms: "i/o error" (truncated data,
// a damaged deflate stream, a CRC-32 mismatch), "invalid Zip archive: <detail>" and
// "unsupported Zip archive: <detail>".
//
// Archives are outside input: every offset and size read from the bytes is checked before
// use, and a member's declared size is checked against the limits below before anything is
// allocated for it, so a small archive that would inflate to gigabytes is refused.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvalinth/result.hpp"

namespace orvalinth_utils::zip {

struct ZipError {
  enum class Kind { io, invalid, unsupported };
  Kind kind = Kind::io;
  std::string detail;  // empty for Io

  static ZipError io() { return {Kind::io, {}}; }
  static ZipError invalid(std::string detail) { return {Kind::invalid, std::move(detail)}; }
  static ZipError unsupported(std::string detail) { return {Kind::unsupported, std::move(detail)}; }
  std::string message() const;
  bool operator==(const ZipError&) const = default;
};

// Limits that keep hostile archives from exhausting memory.
struct Limits {
  std::uint64_t max_entries = 1'000'000;
  // Largest declared inflated size of one member.
  std::uint64_t max_member_size = std::uint64_t{2} << 30;
  // Largest ratio of inflated to compressed size accepted for members above ratio_floor bytes;
  // real CAD data compresses far less than this, deflate bombs far more.
  std::uint64_t max_ratio = 100;
  std::uint64_t ratio_floor = std::uint64_t{64} << 20;
  // Ceiling on all bytes inflated from one archive over its lifetime.
  std::uint64_t max_total_inflated = std::uint64_t{32} << 30;
};

struct Entry {
  std::string name;             // decoded: UTF-8 flag, else the Unicode path extra field, else code page 437
  std::uint16_t flags = 0;      // general-purpose flags
  std::uint16_t method = 0;     // 0 stored, 8 deflate
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;       // declared inflated size
  std::uint64_t header_offset = 0;
  std::uint64_t data_offset = 0;  // where the member's data starts (from its local header)
  bool encrypted() const noexcept { return (flags & 1u) != 0; }
};

class Archive {
 public:
  // Reads the end-of-central-directory record, the central directory and every local header.
  // The bytes are borrowed and must outlive the archive.
  static orvalinth::Result<Archive, ZipError> open(std::span<const std::uint8_t> bytes, Limits limits = {});

  const std::vector<Entry>& entries() const noexcept { return entries_; }

  // The whole content of entry `index`, stored or inflated, checked against its CRC-32.
  // Encrypted entries are refused before any data is read. Not thread-safe: callers serialise.
  orvalinth::Result<std::string, ZipError> read(std::size_t index);

 private:
  std::span<const std::uint8_t> bytes_;
  std::vector<Entry> entries_;
  Limits limits_;
  std::uint64_t inflated_total_ = 0;
};

// Maps bytes of code page 437 to UTF-8.
std::string cp437_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace orvalinth_utils::zip
