#pragma once
// A small zip writer for tests: builds archives with stored or deflated members, odd names,
// encrypted flags, Zip64 records and hand-made deflate streams.

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zip_test {

struct Member {
  std::string name{};
  std::string data{};           // the content (ignored when `stream` is set)
  bool deflate = true;
  std::uint16_t flags = 0;    // general-purpose flags (bit 0 encrypted, bit 11 UTF-8)
  std::uint16_t method_override = 0xFFFF;
  std::string extra{};          // raw extra field of the central header
  // When set: the compressed stream, the declared size and CRC come from here instead of `data`.
  bool raw = false;
  std::string stream{};
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, std::uint32_t(v));
  put32(s, std::uint32_t(v >> 32));
}

inline std::string deflate(const std::string& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Builds an archive; with zip64 the end records are written in their Zip64 form.
inline std::string build(const std::vector<Member>& members, bool zip64 = false) {
  std::string out, central;
  for (const Member& m : members) {
    std::string stream = m.raw ? m.stream : (m.deflate ? deflate(m.data) : m.data);
    std::uint64_t size = m.raw ? m.size : m.data.size();
    std::uint32_t crc = m.raw ? m.crc : libdeflate_crc32(0, m.data.data(), m.data.size());
    std::uint16_t method = m.method_override != 0xFFFF ? m.method_override : (m.deflate || m.raw ? 8 : 0);
    std::uint32_t offset = std::uint32_t(out.size());
    std::string extra = m.extra;
    bool big = zip64 || size >= 0xFFFFFFFFull;
    if (big) {
      std::string z;
      put16(z, 1);
      put16(z, 24);
      put64(z, size);
      put64(z, stream.size());
      put64(z, offset);
      extra += z;
    }
    put32(out, 0x04034b50);
    put16(out, 45);
    put16(out, m.flags);
    put16(out, method);
    put32(out, 0);
    put32(out, crc);
    put32(out, big ? 0xFFFFFFFF : std::uint32_t(stream.size()));
    put32(out, big ? 0xFFFFFFFF : std::uint32_t(size));
    put16(out, std::uint16_t(m.name.size()));
    put16(out, 0);
    out += m.name;
    out += stream;

    put32(central, 0x02014b50);
    put16(central, 45);
    put16(central, 45);
    put16(central, m.flags);
    put16(central, method);
    put32(central, 0);
    put32(central, crc);
    put32(central, big ? 0xFFFFFFFF : std::uint32_t(stream.size()));
    put32(central, big ? 0xFFFFFFFF : std::uint32_t(size));
    put16(central, std::uint16_t(m.name.size()));
    put16(central, std::uint16_t(extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, big ? 0xFFFFFFFF : offset);
    central += m.name;
    central += extra;
  }
  std::uint64_t cd_offset = out.size();
  out += central;
  if (zip64) {
    std::uint64_t eocd64 = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, members.size());
    put64(out, members.size());
    put64(out, central.size());
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, eocd64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? 0xFFFF : std::uint16_t(members.size()));
  put16(out, zip64 ? 0xFFFF : std::uint16_t(members.size()));
  put32(out, zip64 ? 0xFFFFFFFF : std::uint32_t(central.size()));
  put32(out, zip64 ? 0xFFFFFFFF : std::uint32_t(cd_offset));
  put16(out, 0);
  return out;
}

// A raw deflate stream of `count` zero bytes built by hand from fixed-Huffman matches
// (a literal 0, then length-258 matches at distance 1), so that a gigabyte needs no gigabyte.
inline std::string zeros_stream(std::uint64_t count) {
  std::string out;
  std::uint64_t acc = 0;
  int bits = 0;
  auto put = [&](std::uint32_t value, int n) {  // LSB-first
    acc |= std::uint64_t(value) << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(char(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  auto put_code = [&](std::uint32_t code, int n) {  // Huffman codes go MSB-first
    std::uint32_t rev = 0;
    for (int i = 0; i < n; ++i) rev |= ((code >> i) & 1u) << (n - 1 - i);
    put(rev, n);
  };
  put(1, 1);  // final block
  put(1, 2);  // fixed Huffman
  put_code(0x30, 8);  // literal 0
  std::uint64_t left = count - 1;
  while (left >= 258) {
    put_code(0xC5, 8);  // symbol 285: length 258
    put_code(0, 5);     // distance code 0: distance 1
    left -= 258;
  }
  while (left > 0) {
    put_code(0x30, 8);
    --left;
  }
  put_code(0, 7);  // end of block (symbol 256)
  if (bits > 0) out.push_back(char(acc & 0xFF));
  return out;
}

inline std::uint32_t zeros_crc(std::uint64_t count) {
  std::vector<char> zero(1 << 20, 0);
  std::uint32_t crc = 0;
  while (count > 0) {
    std::size_t n = count < zero.size() ? std::size_t(count) : zero.size();
    crc = libdeflate_crc32(crc, zero.data(), n);
    count -= n;
  }
  return crc;
}

}  // namespace zip_test
