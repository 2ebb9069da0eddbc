#pragma once
// Builders of little 3dm fixtures: primitives, chunks (with the length width of the archive
// version), class records and whole files.

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvalinth_rhino3dm/archive.hpp"

namespace orvalinth_rhino3dm::test {

inline std::string hex8(std::uint32_t v) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 0xF];
  return out;
}

inline std::vector<std::uint8_t> zlib(const std::vector<std::uint8_t>& raw) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
  out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

struct Bytes {
  std::vector<std::uint8_t> data;

  template <class T>
  Bytes& put(T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    data.insert(data.end(), b, b + sizeof v);
    return *this;
  }
  Bytes& u8(std::uint8_t v) { return put(v); }
  Bytes& u16(std::uint16_t v) { return put(v); }
  Bytes& u32(std::uint32_t v) { return put(v); }
  Bytes& i32(std::int32_t v) { return put(v); }
  Bytes& i64(std::int64_t v) { return put(v); }
  Bytes& f32(float v) { return put(v); }
  Bytes& f64(double v) { return put(v); }
  Bytes& point(double x, double y, double z) { return f64(x).f64(y).f64(z); }
  Bytes& zeros(std::size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  Bytes& raw(const std::vector<std::uint8_t>& b) {
    data.insert(data.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& raw(const Bytes& b) { return raw(b.data); }
  Bytes& uuid(const Uuid& id) {
    u32(id.data1).u16(id.data2).u16(id.data3);
    data.insert(data.end(), id.data4.begin(), id.data4.end());
    return *this;
  }
  Bytes& uuid(const char* text) { return uuid(*Uuid::parse(text)); }
  // A UTF-16 string with its terminator (ASCII text only).
  Bytes& string(const std::string& text) {
    if (text.empty()) return u32(0);
    u32(static_cast<std::uint32_t>(text.size() + 1));
    for (char c : text) u16(static_cast<std::uint8_t>(c));
    return u16(0);
  }
  // A long chunk: typecode, length (i32 below version 50, i64 from 50), body, and the body's
  // CRC-32 when bit 15 of the typecode asks for one.
  Bytes& chunk(std::uint32_t typecode, const Bytes& body, std::uint32_t version) {
    const bool crc = (typecode & 0x8000u) != 0;
    const std::size_t length = body.data.size() + (crc ? 4 : 0);
    u32(typecode);
    if (version < 50)
      i32(static_cast<std::int32_t>(length));
    else
      i64(static_cast<std::int64_t>(length));
    raw(body);
    if (crc) u32(static_cast<std::uint32_t>(libdeflate_crc32(0, body.data.data(), body.data.size())));
    return *this;
  }
  // A short chunk holding a value.
  Bytes& short_chunk(std::uint32_t typecode, std::int64_t value, std::uint32_t version) {
    u32(typecode);
    return version < 50 ? i32(static_cast<std::int32_t>(value)) : i64(value);
  }
  // A chunk whose body is the zlib stream of `raw`.
  Bytes& packed_chunk(const std::vector<std::uint8_t>& raw_bytes, std::uint32_t version) {
    Bytes body;
    body.raw(zlib(raw_bytes));
    return chunk(0x40008000 & 0x7FFF7FFF, body, version);
  }
};

// A class record: the class chunk with its UUID chunk and its data chunk.
inline Bytes class_record(const char* cls, const Bytes& data, std::uint32_t version) {
  Bytes id;
  id.uuid(cls);
  Bytes inner;
  inner.chunk(0x0002FFFB, id, version).chunk(0x0002FFFC, data, version);
  Bytes out;
  out.chunk(0x00027FFA, inner, version);
  return out;
}

// A file: the start with the version, the given chunks, the end-of-file chunk.
inline std::vector<std::uint8_t> file(std::uint32_t version, const Bytes& chunks) {
  std::string start = "3D Geometry File Format ";
  std::string v = std::to_string(version);
  start += std::string(8 - v.size(), ' ') + v;
  Bytes out;
  out.data.assign(start.begin(), start.end());
  out.raw(chunks);
  out.short_chunk(0x00007FFF, 0, version);
  return out.data;
}

}  // namespace orvalinth_rhino3dm::test
