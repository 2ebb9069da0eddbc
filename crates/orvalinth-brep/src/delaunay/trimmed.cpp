#include "orvalinth_brep/delaunay/trimmed.hpp"

#include <optional>

#include "orvalinth/fault.hpp"
#include "orvalinth_brep/delaunay/cdt.hpp"

namespace orvalinth_brep::delaunay {
namespace {

using Triple = std::array<std::uint32_t, 3>;

bool inside_polygon(const std::vector<Vec2>& poly, double u, double v) {
  bool inside = false;
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& pi = poly[i];
    const Vec2& pj = poly[i == 0 ? n - 1 : i - 1];
    if ((v < pi.y) != (v < pj.y)) {
      const double x = (pj.x - pi.x) * ((v - pi.y) / (pj.y - pi.y)) + pi.x;
      if (u < x) inside = !inside;
    }
  }
  return inside;
}

std::vector<Triple> filter_geometrically(const std::vector<Vec2>& points,
                                         const std::vector<std::vector<std::uint32_t>>& rings,
                                         const std::vector<Face>& faces, const std::vector<std::uint32_t>& point_of) {
  const auto positions = [&](const std::vector<std::uint32_t>& ring) {
    std::vector<Vec2> out;
    out.reserve(ring.size());
    for (std::uint32_t i : ring) {
      orvalinth::check_index(i, points.size());
      out.push_back(points[i]);
    }
    return out;
  };
  const std::vector<Vec2> outer = positions(rings[0]);
  std::vector<std::vector<Vec2>> holes;
  for (std::size_t r = 1; r < rings.size(); ++r) holes.push_back(positions(rings[r]));

  std::vector<Triple> kept;
  for (std::size_t f = 1; f < faces.size(); ++f) {
    Triple tri;
    bool mapped = true;
    for (int k = 0; k < 3; ++k) {
      tri[k] = point_of[faces[f].corner[k]];
      mapped = mapped && tri[k] != no_vertex;
    }
    if (!mapped) continue;
    const Vec2 a = points[tri[0]], b = points[tri[1]], c = points[tri[2]];
    const Vec2 g = (a + b + c) * 0.3333333333333333;
    const auto toward_centre = [&](const Vec2& p, const Vec2& q) {
      const Vec2 m = (p + q) * 0.5;
      return m + (g - m) * 0.05;
    };
    const Vec2 probes[4] = {g, toward_centre(a, b), toward_centre(b, c), toward_centre(c, a)};
    bool inside = true;
    for (const Vec2& p : probes) {
      if (!point_in_trim(outer, holes, p.x, p.y)) {
        inside = false;
        break;
      }
    }
    if (inside) kept.push_back(tri);
  }
  return kept;
}

}  // namespace

bool point_in_ring(const std::vector<Vec2>& ring, double u, double v) { return inside_polygon(ring, u, v); }

bool point_in_trim(const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes, double u, double v) {
  if (outer.empty() || !inside_polygon(outer, u, v)) return false;
  for (const auto& hole : holes) {
    if (!hole.empty() && inside_polygon(hole, u, v)) return false;
  }
  return true;
}

std::vector<Triple> triangulate_trimmed(const std::vector<Vec2>& points,
                                        const std::vector<std::vector<std::uint32_t>>& rings) {
  if (points.size() < 3 || rings.empty()) return {};
  if (points.size() >= no_vertex) orvalinth::fault("too many points for one triangulation");

  // Vertices: the lowest index at a position stands for all indices there.
  Cdt cdt;
  const std::vector<std::optional<VertexId>> vertex_of = cdt.insert_all(points);
  std::vector<std::uint32_t> point_of(cdt.vertex_count(), no_vertex);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (vertex_of[i] && point_of[*vertex_of[i]] == no_vertex) point_of[*vertex_of[i]] = static_cast<std::uint32_t>(i);
  }

  // Ring segments as constraints; any segment left unhonoured switches to the geometric test.
  bool shortfall = false;
  for (const auto& ring : rings) {
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const std::uint32_t a = ring[k], b = ring[k + 1 < ring.size() ? k + 1 : 0];
      orvalinth::check_index(a, points.size());
      orvalinth::check_index(b, points.size());
      if (!vertex_of[a] || !vertex_of[b] || *vertex_of[a] == *vertex_of[b]) continue;
      if (!cdt.constrain(*vertex_of[a], *vertex_of[b])) {
        const auto edge = cdt.find_edge(*vertex_of[a], *vertex_of[b]);
        if (!edge || !edge->constraint) shortfall = true;
      }
    }
  }

  if (shortfall) return filter_geometrically(points, rings, cdt.faces(), point_of);

  // Parity: a face is inside when a path to it from the outside crosses an odd number of
  // constraint edges. The inside faces' corners become point indices in place.
  std::vector<Triple> kept = cdt.odd_faces();
  std::size_t count = 0;
  for (const Triple& corners : kept) {
    const Triple tri{point_of[corners[0]], point_of[corners[1]], point_of[corners[2]]};
    if (tri[0] != no_vertex && tri[1] != no_vertex && tri[2] != no_vertex) kept[count++] = tri;
  }
  kept.resize(count);
  return kept;
}

}  // namespace orvalinth_brep::delaunay
