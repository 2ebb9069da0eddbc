/*
 * Reads ZIP archives held in memory. Opening finds the end record by searching backwards, takes
 * from it (or its Zip64 counterpart) where the central directory lies, turns each directory header
 * into an entry, and refuses archives whose members overlap. Reading then works by index into
 * those entries: it applies the size limits, copies or inflates the data, and compares the result
 * with the stored CRC-32. The reads of one archive share a running total of inflated bytes, so an
 * earlier read can cause a later one to be refused. Names that are not marked as UTF-8 are
 * converted, so callers get UTF-8 text.
 */
#include "orvalinth_utils/zip.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "orvalinth/text.hpp"

namespace orvalinth_utils::zip {

using orvalinth::unexpected;

// An io error prints no detail, because only the other two kinds append one. Callers that want to
// name the member have to add it themselves.
std::string ZipError::message() const {
  switch (kind) {
    case Kind::io: return "i/o error";
    case Kind::invalid: return "invalid Zip archive: " + detail;
    case Kind::unsupported: return "unsupported Zip archive: " + detail;
  }
  // Reached only if kind holds a value outside the three enumerators; a function returning a
  // string must still return something there.
  return "i/o error";
}

namespace {

// Signatures are written as the value u32() yields, so the bytes 50 4b 05 06 ("PK", 5, 6) read as
// 0x06054b50.
constexpr std::uint32_t eocd_signature = 0x06054b50;
constexpr std::uint32_t eocd64_locator_signature = 0x07064b50;
constexpr std::uint32_t eocd64_signature = 0x06064b50;
constexpr std::uint32_t cdfh_signature = 0x02014b50;
constexpr std::uint32_t lfh_signature = 0x04034b50;
// These are the sizes of the fixed parts only. Names, extra fields and comments follow them, with
// lengths given inside the fixed part.
constexpr std::size_t eocd_size = 22;
constexpr std::size_t cdfh_size = 46;
constexpr std::size_t lfh_size = 30;

// Outside input: no field is read before has() has checked that its bytes lie inside the archive,
// offsets and sizes taken from the archive are checked the same way before they are followed, and
// the directory walk is bounded by the entry count the archive declares (itself capped), so a
// truncated or crafted archive ends in an error, never a read past the end.
// Little-endian reads at a checked offset.
struct Reader {
  std::span<const std::uint8_t> bytes;
  // Testing at first keeps the subtraction from wrapping, and at + n is never computed because it
  // could overflow. With 100 bytes, at = 90 and n = 20, the test is 20 <= 10, which fails.
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  std::uint16_t u16(std::uint64_t at) const { return std::uint16_t(bytes[at] | (bytes[at + 1] << 8)); }
  std::uint32_t u32(std::uint64_t at) const {
    // Each byte is widened before shifting; otherwise the top byte would be shifted into the sign
    // bit of an int.
    return std::uint32_t(bytes[at]) | (std::uint32_t(bytes[at + 1]) << 8) | (std::uint32_t(bytes[at + 2]) << 16) |
           (std::uint32_t(bytes[at + 3]) << 24);
  }
  std::uint64_t u64(std::uint64_t at) const { return std::uint64_t(u32(at)) | (std::uint64_t(u32(at + 4)) << 32); }
};

// The size and offset are in bytes. Once find_directory returns, offset + size neither wraps nor
// passes the end record, and open relies on this.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

orvalinth::Result<Directory, ZipError> find_directory(const Reader& r) {
  const std::size_t n = r.bytes.size();
  if (n < eocd_size) return unexpected(ZipError::invalid("Could not find EOCD"));
  // The record sits at the end, followed only by a comment of at most 65535 bytes.
  const std::size_t lowest = n - eocd_size > 0xFFFF ? n - eocd_size - 0xFFFF : 0;
  // Starts one past the last possible position because the loop condition decrements before the
  // body runs. For a 22-byte archive at starts at 1, and the body looks at offset 0. The match
  // nearest the end of the file wins.
  std::size_t at = n - eocd_size + 1;
  bool found = false;
  while (at-- > lowest) {
    if (r.u32(at) == eocd_signature) {
      found = true;
      break;
    }
  }
  if (!found) return unexpected(ZipError::invalid("Could not find EOCD"));
  // The comment has to fit in the file, but it need not reach the end, so extra bytes after it are
  // accepted.
  const std::uint16_t comment = r.u16(at + 20);
  if (!r.has(at + eocd_size, comment)) return unexpected(ZipError::invalid("EOCD comment exceeds file boundary"));

  const std::uint16_t disk = r.u16(at + 4), cd_disk = r.u16(at + 6);
  const std::uint16_t on_disk = r.u16(at + 8), total = r.u16(at + 10);
  Directory dir{total, r.u32(at + 12), r.u32(at + 16)};

  // A field filled with ones means the value did not fit and stands in the Zip64 record instead.
  const bool wants64 = disk == 0xFFFF || cd_disk == 0xFFFF || on_disk == 0xFFFF || total == 0xFFFF ||
                       dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF;
  const bool has_locator = at >= 20 && r.u32(at - 20) == eocd64_locator_signature;
  // The locator alone decides: if it is present, the Zip64 values replace the 32-bit ones even
  // when none of those is all ones. Without it, an all-ones field is an error, since the real
  // value cannot be found.
  if (has_locator) {
    const std::uint64_t loc = at - 20;
    const std::uint32_t eocd64_disk = r.u32(loc + 4);
    const std::uint64_t eocd64_at = r.u64(loc + 8);
    const std::uint32_t disks = r.u32(loc + 16);
    if (disks > 1 || eocd64_disk != 0) return unexpected(ZipError::unsupported("Multi-disk ZIP files are not supported"));
    if (eocd64_at >= loc || !r.has(eocd64_at, 56)) return unexpected(ZipError::invalid("Invalid EOCD64 Locator CD offset"));
    if (r.u32(eocd64_at) != eocd64_signature) return unexpected(ZipError::invalid("Could not find EOCD64"));
    const std::uint64_t record = r.u64(eocd64_at + 4);
    // The record size leaves out its own signature and size field, 12 bytes together, so the
    // 56-byte fixed record counts as 44.
    if (record < 44) return unexpected(ZipError::invalid("Low EOCD64 record size"));
    if (record > loc - eocd64_at - 12) return unexpected(ZipError::invalid("EOCD64 extends beyond EOCD64 locator"));
    const std::uint32_t disk64 = r.u32(eocd64_at + 16), cd_disk64 = r.u32(eocd64_at + 20);
    const std::uint64_t on_disk64 = r.u64(eocd64_at + 24), total64 = r.u64(eocd64_at + 32);
    if (disk64 != 0 || cd_disk64 != 0) return unexpected(ZipError::unsupported("Multi-disk ZIP files are not supported"));
    if (on_disk64 != total64) return unexpected(ZipError::invalid("Invalid EOCD64: inconsistent number of files"));
    dir = {total64, r.u64(eocd64_at + 40), r.u64(eocd64_at + 48)};
  } else if (wants64) {
    return unexpected(ZipError::invalid("Could not find EOCD64"));
  } else {
    if (disk != 0 || cd_disk != 0) return unexpected(ZipError::unsupported("Multi-disk ZIP files are not supported"));
    if (on_disk != total) return unexpected(ZipError::unsupported("Support for multi-disk files is not implemented"));
  }
  // has() runs first, so the addition after it cannot overflow. The directory must also end at or
  // before the end record.
  if (!r.has(dir.offset, dir.size) || dir.offset + dir.size > at) {
    return unexpected(ZipError::invalid("Invalid CDFH offset in EOCD"));
  }
  return dir;
}

// The Unicode path extra field (0x7075) holds a UTF-8 name for the raw name with the given CRC-32.
std::string decode_name(const Reader& r, std::uint64_t name_at, std::uint16_t name_len, std::uint64_t extra_at,
                        std::uint16_t extra_len, std::uint16_t flags) {
  std::span<const std::uint8_t> raw = r.bytes.subspan(name_at, name_len);
  std::string_view raw_text(reinterpret_cast<const char*>(raw.data()), raw.size());
  // Flag bit 11 declares the name to be UTF-8. Malformed bytes do not make the archive fail; the
  // lossy conversion deals with them.
  if (flags & (1u << 11)) return orvalinth::utf8_lossy(raw_text);
  // Extra data is a run of fields, each with a 2-byte id, a 2-byte length and then that many
  // bytes. A field that claims more than remains ends the walk without an error, and the name
  // falls back to code page 437.
  for (std::uint64_t p = extra_at; p + 4 <= extra_at + extra_len;) {
    const std::uint16_t id = r.u16(p), len = r.u16(p + 2);
    if (p + 4 + len > extra_at + extra_len) break;
    // The field holds a version byte at p + 4, the CRC at p + 5 and the name from p + 9. Those
    // first five bytes are why len must be at least 5 and why the name is len - 5 bytes long.
    if (id == 0x7075 && len >= 5 && r.bytes[p + 4] == 1) {
      const std::uint32_t crc = r.u32(p + 5);
      // The CRC ties the field to the raw name. If the raw name was changed without updating the
      // field, the two differ and the field is ignored.
      if (crc == libdeflate_crc32(0, raw.data(), raw.size())) {
        std::string_view name(reinterpret_cast<const char*>(r.bytes.data() + p + 9), len - 5u);
        if (orvalinth::utf8_valid_up_to(name) == name.size()) return std::string(name);
      }
    }
    p += 4 + len;
  }
  return cp437_to_utf8(raw);
}

}  // namespace

orvalinth::Result<Archive, ZipError> Archive::open(std::span<const std::uint8_t> bytes, Limits limits) {
  Reader r{bytes};
  auto dir = find_directory(r);
  if (!dir) return unexpected(dir.error());
  // The count comes from the archive, so it is capped before it sizes the reservation and drives
  // the loop.
  if (dir->entries > limits.max_entries) {
    return unexpected(ZipError::unsupported("the archive lists " + std::to_string(dir->entries) +
                                            " entries, more than the limit of " + std::to_string(limits.max_entries)));
  }
  // Every central header takes at least 46 bytes: a count beyond that is a lie.
  if (dir->entries > dir->size / cdfh_size) return unexpected(ZipError::invalid("Invalid Central Directory header"));

  Archive archive;
  archive.bytes_ = bytes;
  archive.limits_ = limits;
  archive.entries_.reserve(static_cast<std::size_t>(dir->entries));
  std::uint64_t at = dir->offset;
  const std::uint64_t end = dir->offset + dir->size;
  for (std::uint64_t i = 0; i < dir->entries; ++i) {
    // Bounds are tested against the end of the directory rather than of the file, so a header
    // cannot run on into the end record.
    if (at + cdfh_size > end) return unexpected(ZipError::invalid("No CDFH found"));
    if (r.u32(at) != cdfh_signature) return unexpected(ZipError::invalid("Invalid Central Directory header"));
    Entry e;
    e.flags = r.u16(at + 8);
    e.method = r.u16(at + 10);
    e.crc32 = r.u32(at + 16);
    e.compressed_size = r.u32(at + 20);
    e.size = r.u32(at + 24);
    const std::uint16_t name_len = r.u16(at + 28), extra_len = r.u16(at + 30), comment_len = r.u16(at + 32);
    const std::uint16_t start_disk = r.u16(at + 34);
    e.header_offset = r.u32(at + 42);
    const std::uint64_t name_at = at + cdfh_size, extra_at = name_at + name_len;
    // The sum is 64-bit and adds at most three 16-bit lengths, so it cannot wrap.
    const std::uint64_t next = extra_at + extra_len + comment_len;
    if (next > end) return unexpected(ZipError::invalid("Invalid Central Directory header"));
    // Zip64 extended information: the fields that overflowed, in this order.
    for (std::uint64_t p = extra_at; p + 4 <= extra_at + extra_len;) {
      const std::uint16_t id = r.u16(p), len = r.u16(p + 2);
      if (p + 4 + len > extra_at + extra_len) break;
      if (id == 0x0001) {
        std::uint64_t q = p + 4, stop = p + 4 + len;
        // Takes the next eight bytes of the field, or leaves the value alone if the field is too
        // short. If size and header_offset are all ones but compressed_size is 100, the first
        // eight bytes become size, the next eight header_offset, and compressed_size stays 100.
        auto take = [&](std::uint64_t& field) {
          if (q + 8 <= stop) {
            field = r.u64(q);
            q += 8;
          }
        };
        if (e.size == 0xFFFFFFFF) take(e.size);
        if (e.compressed_size == 0xFFFFFFFF) take(e.compressed_size);
        if (e.header_offset == 0xFFFFFFFF) take(e.header_offset);
      }
      p += 4 + len;
    }
    // 0xFFFF is accepted because it is the Zip64 mark for a value held elsewhere.
    if (start_disk != 0 && start_disk != 0xFFFF) {
      return unexpected(ZipError::unsupported("Multi-disk ZIP files are not supported"));
    }
    e.name = decode_name(r, name_at, name_len, extra_at, extra_len, e.flags);
    // Method 99 marks AES encryption, with details in extra field 0x9901. An entry that has the
    // field passes here and is listed; read refuses it later as encrypted.
    if (e.method == 99 && e.encrypted()) {
      bool aes = false;
      for (std::uint64_t p = extra_at; p + 4 <= extra_at + extra_len; p += 4 + r.u16(p + 2)) {
        if (r.u16(p) == 0x9901) aes = true;
      }
      if (!aes) return unexpected(ZipError::invalid("AES encryption without AES extra data field"));
    }
    // The local header says where the data begins.
    const std::uint64_t h = e.header_offset;
    if (!r.has(h, lfh_size) || r.u32(h) != lfh_signature) {
      return unexpected(ZipError::invalid("Invalid local file header"));
    }
    // The lengths come from the local header because its extra field may differ in size from the
    // central one. With a 6-byte name and no extra data, a header at 0 puts the data at 36.
    const std::uint64_t data = h + lfh_size + r.u16(h + 26) + r.u16(h + 28);
    // Only the start of the data is checked here. Whether compressed_size fits is tested in read,
    // when the member is asked for.
    if (data > bytes.size()) return unexpected(ZipError::invalid("Invalid local file header"));
    e.data_offset = data;
    archive.entries_.push_back(std::move(e));
    at = next;
  }
  // Members never share bytes in a sound archive. A directory whose entries all point at one
  // member's data (the overlapping-entry zip bomb) would inflate the same bytes once per entry.
  std::vector<std::size_t> order(archive.entries_.size());
  // Sorts indices rather than entries, so entries_ keeps the directory order that the index given
  // to read refers to.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto& entries = archive.entries_;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].header_offset < entries[b].header_offset; });
  // After sorting, comparing neighbours is enough. If data starts at 36 and takes 10 bytes, it
  // ends at 46: a next header at 46 is accepted, one at 45 is refused. Gaps between members are
  // allowed.
  for (std::size_t k = 1; k < order.size(); ++k) {
    const Entry& before = entries[order[k - 1]];
    const Entry& e = entries[order[k]];
    const std::uint64_t before_end = before.data_offset + before.compressed_size;
    if (e.header_offset < before_end || e.header_offset == before.header_offset) {
      return unexpected(ZipError::invalid(orvalinth::escaped_input(e.name) + " overlaps the data of " + orvalinth::escaped_input(before.name)));
    }
  }
  return archive;
}

orvalinth::Result<std::string, ZipError> Archive::read(std::size_t index) {
  if (index >= entries_.size()) return unexpected(ZipError::invalid("no entry " + std::to_string(index)));
  const Entry& e = entries_[index];
  // Tested before the method, so an AES member gets the password message rather than the one about
  // compression.
  if (e.encrypted()) return unexpected(ZipError::unsupported("Password required to decrypt file"));
  if (e.method != 0 && e.method != 8) return unexpected(ZipError::unsupported("Compression method not supported"));
  Reader r{bytes_};
  if (!r.has(e.data_offset, e.compressed_size)) return unexpected(ZipError::io());

  // Refuse sizes that could exhaust memory before allocating anything.
  if (e.size > limits_.max_member_size) {
    return unexpected(ZipError::unsupported(orvalinth::escaped_input(e.name) + " would inflate to " + std::to_string(e.size) +
                                            " bytes, more than the limit of " + std::to_string(limits_.max_member_size)));
  }
  // Small members, up to ratio_floor, skip this test. The division rounds down: with a limit of
  // 100, 100999 bytes from 1000 pass and 101000 do not. Using max avoids dividing by zero when
  // compressed_size is 0.
  if (e.size > limits_.ratio_floor && e.size / std::max<std::uint64_t>(e.compressed_size, 1) > limits_.max_ratio) {
    return unexpected(ZipError::unsupported(orvalinth::escaped_input(e.name) + " would inflate " + std::to_string(e.compressed_size) +
                                            " bytes to " + std::to_string(e.size) + ", beyond a ratio of " +
                                            std::to_string(limits_.max_ratio) + " to 1"));
  }
  // The min keeps the subtraction from wrapping. With a limit of 100 and 70 already used, a member
  // of 31 bytes is refused and one of 30 passes.
  if (e.size > limits_.max_total_inflated - std::min(inflated_total_, limits_.max_total_inflated)) {
    return unexpected(ZipError::unsupported("the archive's members inflate to more than " +
                                            std::to_string(limits_.max_total_inflated) + " bytes in all"));
  }
  // A stored member is copied using e.size, while only compressed_size was checked against the
  // archive, so the two must be equal.
  if (e.method == 0 && e.compressed_size != e.size) return unexpected(ZipError::io());

  std::string out(static_cast<std::size_t>(e.size), '\0');
  const std::uint8_t* src = bytes_.data() + e.data_offset;
  if (e.method == 0) {
    if (e.size != 0) std::memcpy(out.data(), src, out.size());
  } else {
    // The deleter frees the decompressor on each way out, including the early return on failure.
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) throw std::bad_alloc();
    // The output buffer is exactly the declared size: a stream that would inflate past it fails.
    std::size_t in_used = 0;
    // Passing null for the output count makes libdeflate demand an exact fill, so a stream that
    // ends short of the declared size fails too.
    const auto status = libdeflate_deflate_decompress_ex(inflater.get(), src, static_cast<std::size_t>(e.compressed_size),
                                                         out.data(), out.size(), &in_used, nullptr);
    if (status != LIBDEFLATE_SUCCESS) return unexpected(ZipError::io());
  }
  // Counted before the CRC test, so a member with a wrong checksum still uses up budget, and
  // reading a member twice counts it twice.
  inflated_total_ += e.size;
  if (libdeflate_crc32(0, out.data(), out.size()) != e.crc32) return unexpected(ZipError::io());
  return out;
}

std::string cp437_to_utf8(std::span<const std::uint8_t> bytes) {
  // Code points of bytes 0x80..0xFF in code page 437.
  static constexpr char16_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
      0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
      0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
      0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
      0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
      0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
      0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
      0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string out;
  // One byte per input byte is exact for ASCII names. Upper-half bytes need two or three, so the
  // string may still grow.
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // The table starts at byte 0x80, so 0x81 picks entry 1, U+00FC, which takes two bytes in
      // UTF-8.
      orvalinth::utf8_push(out, high[b - 0x80]);
    }
  }
  return out;
}

}  // namespace orvalinth_utils::zip
