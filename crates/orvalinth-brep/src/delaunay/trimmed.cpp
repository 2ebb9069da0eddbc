#include "orvalinth_brep/delaunay/trimmed.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "orvalinth/fault.hpp"
#include "orvalinth_brep/delaunay/cdt.hpp"
#include "orvalinth_brep/edge_bands.hpp"

namespace orvalinth_brep::delaunay {
namespace {

using Triple = std::array<std::uint32_t, 3>;

// Whether the edge from pj to pi crosses the line at v to the right of u: one step of the
// even-odd rule.
bool crosses_right_of(const Vec2& pi, const Vec2& pj, double u, double v) {
  if ((v < pi.y) == (v < pj.y)) return false;
  const double x = (pj.x - pi.x) * ((v - pi.y) / (pj.y - pi.y)) + pi.x;
  return u < x;
}

bool inside_polygon(const std::vector<Vec2>& poly, double u, double v) {
  bool inside = false;
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i)
    if (crosses_right_of(poly[i], poly[i == 0 ? n - 1 : i - 1], u, v)) inside = !inside;
  return inside;
}

// inside_polygon over one polygon for many points: the same test of each edge that may cross the
// line at v (edges filed in bands across v), so the same outcome, without reading every edge.
class PolygonIndex {
 public:
  explicit PolygonIndex(std::vector<Vec2> poly)
      : poly_(std::move(poly)), bands_(poly_.size(), [&](std::size_t i) {
          return std::pair{poly_[i].y, poly_[i == 0 ? poly_.size() - 1 : i - 1].y};
        }) {}

  // `visits` counts the edges read.
  bool contains(double u, double v, std::uint64_t& visits) const {
    bool inside = false;
    const std::size_t n = poly_.size();
    bands_.visit_at(v, [&](std::size_t i) {
      ++visits;
      if (crosses_right_of(poly_[i], poly_[i == 0 ? n - 1 : i - 1], u, v)) inside = !inside;
    });
    return inside;
  }

 private:
  std::vector<Vec2> poly_;
  EdgeBands bands_;
};

// The most ring edges the geometric filter reads for one triangulation, a fraction of a second's
// work: a ring that crosses every line across it thousands of times (a parameter curve wound round
// a closed surface over and over) would otherwise keep it busy for minutes, testing each of as
// many triangles against all those crossings. Real pieces read a few thousand (the corpus files at
// quality 1: 7,345 at most).
constexpr std::uint64_t most_filter_visits = std::uint64_t{1} << 26;

// Keeps the triangles whose centroid and three side points lie inside the rings by the even-odd
// rule; none once the tests have read more than most_filter_visits ring edges. Each test reads
// only the ring edges near its v.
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
  const PolygonIndex outer(positions(rings[0]));
  std::vector<PolygonIndex> holes;
  holes.reserve(rings.size() - 1);
  for (std::size_t r = 1; r < rings.size(); ++r) holes.emplace_back(positions(rings[r]));
  // point_in_trim over the indexed rings (an empty polygon contains nothing).
  std::uint64_t visits = 0;
  const auto in_trim = [&](double u, double v) {
    if (!outer.contains(u, v, visits)) return false;
    for (const PolygonIndex& hole : holes)
      if (hole.contains(u, v, visits)) return false;
    return true;
  };

  std::vector<Triple> kept;
  for (std::size_t f = 1; f < faces.size(); ++f) {
    if (visits > most_filter_visits) return {};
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
      if (!in_trim(p.x, p.y)) {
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
