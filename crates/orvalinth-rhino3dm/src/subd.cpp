// SubD objects: just enough of the nested chunks to rebuild the control net. Record counts come
// from the file; every record is read through the checked archive, so a count larger than the
// chunk ends in the short-read error, and lists grow only as records arrive.
#include "orvalinth_subd/subd.hpp"

#include "records.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm::subd {

using detail::cat;
using detail::parse_error;
using orvalinth::unexpected;
using orvalinth_subd::ControlNet;
using orvalinth_subd::VertexTag;

namespace {

// Markers: 255 ends the list, 254 a chunk to step over, any other count of bytes to step over.
Read<orvalinth::Unit> read_additions(Archive& a) {
  for (;;) {
    RHINO_TRY(marker, a.byte());
    if (marker == 255) return orvalinth::Unit{};
    if (marker == 254) {
      RHINO_TRY(chunk, a.chunk());
      if (!chunk) return orvalinth::Unit{};
      continue;
    }
    RHINO_CHECK(a.skip(marker));
  }
}

Read<orvalinth::Unit> read_base(Archive& a) {
  RHINO_CHECK(a.skip(10));
  return read_additions(a);
}

Read<orvalinth::Unit> skip_ref_list(Archive& a) {
  RHINO_TRY(n, a.u16());
  return a.skip(5 * std::uint64_t{n});
}

struct Edge {
  std::uint32_t a = 0, b = 0;
  bool crease = false;
};

Read<ControlNet> read_level(Archive a) {
  RHINO_CHECK(a.skip(13 + 48));
  RHINO_TRY(h, a.u32());
  RHINO_TRY(l, a.u32());
  RHINO_TRY(m, a.u32());
  RHINO_TRY(o, a.u32());
  ControlNet net;
  for (std::uint32_t i = 0; l > h && i < l - h; ++i) {
    RHINO_CHECK(read_base(a));
    RHINO_TRY(tag, a.byte());
    RHINO_TRY(p, a.point3());
    RHINO_CHECK(a.skip(2));
    RHINO_CHECK(a.i16());
    RHINO_TRY(extra, a.byte());
    if (extra != 0) {
      // Each extra entry is 96 bytes, an i32 and a byte.
      RHINO_TRY(n, a.u32());
      RHINO_CHECK(a.skip(101 * std::uint64_t{n}));
    }
    RHINO_CHECK(skip_ref_list(a));
    RHINO_CHECK(skip_ref_list(a));
    RHINO_CHECK(read_additions(a));
    net.positions.push_back(p);
    net.tags.push_back(tag == 2 ? VertexTag::crease : tag == 3 ? VertexTag::corner : VertexTag::smooth);
  }
  std::vector<Edge> edges;
  for (std::uint32_t i = 0; m > l && i < m - l; ++i) {
    RHINO_CHECK(read_base(a));
    RHINO_TRY(tag, a.byte());
    RHINO_CHECK(a.skip(2 + 16 + 8));
    RHINO_TRY(g, a.u16());
    Edge e;
    e.crease = tag == 2;
    if (g >= 1) {
      RHINO_TRY(id, a.u32());
      RHINO_CHECK(a.skip(1));
      e.a = id;
    }
    if (g >= 2) {
      RHINO_TRY(id, a.u32());
      RHINO_CHECK(a.skip(1));
      e.b = id;
    }
    if (g > 2) RHINO_CHECK(a.skip(5 * (std::uint64_t{g} - 2)));
    RHINO_CHECK(skip_ref_list(a));
    RHINO_CHECK(read_additions(a));
    edges.push_back(e);
  }
  auto vertex = [h](std::uint32_t id) { return id < h ? 0u : id - h; };
  for (std::uint32_t i = 0; o > m && i < o - m; ++i) {
    RHINO_CHECK(read_base(a));
    RHINO_CHECK(a.skip(10));
    RHINO_TRY(n, a.u16());
    std::vector<std::uint32_t> face;
    for (std::uint16_t k = 0; k < n; ++k) {
      RHINO_TRY(id, a.u32());
      RHINO_TRY(flags, a.byte());
      const std::uint32_t index = id < l ? 0 : id - l;
      std::uint32_t v = h;
      if (index < edges.size()) v = (flags & 1) ? edges[index].b : edges[index].a;
      face.push_back(vertex(v));
    }
    RHINO_CHECK(read_additions(a));
    net.faces.push_back(std::move(face));
  }
  for (const Edge& e : edges)
    if (e.crease) net.creases.push_back({vertex(e.a), vertex(e.b)});
  return net;
}

}  // namespace

Read<ControlNet> subd(Archive a) {
  if (a.version() < 70) return unexpected(parse_error("SubD from Rhino 6 or earlier is not read"));
  RHINO_TRY(present, a.byte());
  if (present == 0) return ControlNet{};
  RHINO_TRY(dimple, a.chunk());
  if (!dimple) return unexpected(parse_error("SubD has no dimple chunk"));
  Archive d = a.body(*dimple);
  RHINO_TRY(version, d.i32());
  RHINO_CHECK(d.i32());
  if (version != 1) return unexpected(parse_error(cat({"unexpected SubD dimple version ", std::to_string(version)})));
  RHINO_TRY(levels, d.i32());
  RHINO_CHECK(d.skip(12 + 48));
  if (levels == 0) return ControlNet{};
  RHINO_TRY(level, d.chunk());
  if (!level) return unexpected(parse_error("SubD has no level chunk"));
  return read_level(d.body(*level));
}

}  // namespace orvalinth_rhino3dm::subd
