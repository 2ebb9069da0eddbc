// libFuzzer driver for the constrained Delaunay triangulator: the input is a program of point
// insertions (small integer coordinates, which are rich in collinear and cocircular sets, or raw
// doubles), constraint insertions and trimmed-ring triangulations. After every step the
// triangulation must still be valid and constrained Delaunay; any violation aborts.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "orvalinth_brep/delaunay/cdt.hpp"
#include "orvalinth_brep/delaunay/predicates.hpp"
#include "orvalinth_brep/delaunay/trimmed.hpp"

using namespace orvalinth_brep::delaunay;

namespace {

void require(bool ok) {
  // Unlike `assert`, this still fires when NDEBUG is defined, and libFuzzer reports the abort as a
  // crash.
  if (!ok) std::abort();
}

void check(const Cdt& cdt) {
  const std::vector<Face> faces = cdt.faces();
  const std::size_t n = cdt.vertex_count();
  // Face 0 stands for the outside, so a single face means no triangles, which is allowed only
  // while all points are collinear. With fewer than three vertices the loop does not run.
  if (faces.size() == 1) {
    for (VertexId v = 2; v < n; ++v) require(orient2d(cdt.position(0), cdt.position(1), cdt.position(v)) == 0);
    return;
  }
  std::map<VertexId, VertexId> boundary;
  std::vector<bool> used(n, false);
  for (std::uint32_t f = 1; f < faces.size(); ++f) {
    const Face& face = faces[f];
    for (VertexId c : face.corner) {
      require(c < n);
      used[c] = true;
    }
    // Strictly positive: corners run counterclockwise and flat triangles are refused.
    require(orient2d(cdt.position(face.corner[0]), cdt.position(face.corner[1]), cdt.position(face.corner[2])) > 0);
    for (int k = 0; k < 3; ++k) {
      const VertexId u = face.corner[k], w = face.corner[(k + 1) % 3];
      const std::uint32_t g = face.opposite[k];
      if (g == 0) {
        // The map goes from a boundary edge's start to its end. A failed emplace means two
        // boundary edges leave one vertex.
        require(boundary.emplace(u, w).second);
        continue;
      }
      const Face& other = faces.at(g);
      int back = -1;
      for (int j = 0; j < 3; ++j) {
        // The neighbour must hold the shared edge in the opposite direction, point back to `f` and
        // agree on the constraint flag.
        if (other.corner[j] == w && other.corner[(j + 1) % 3] == u) back = j;
      }
      require(back >= 0 && other.opposite[back] == f && other.constraint[back] == face.constraint[k]);
      // Constrained edges are exempt from the circle test. For the others, zero passes because
      // cocircular points allow either diagonal.
      if (!face.constraint[k]) {
        const VertexId d = other.corner[(back + 2) % 3];
        require(incircle(cdt.position(face.corner[0]), cdt.position(face.corner[1]), cdt.position(face.corner[2]),
                         cdt.position(d)) <= 0);
      }
    }
  }
  for (bool u : used) require(u);
  // Euler's formula for n vertices with h on the boundary: a square has n = 4 and h = 4, so 8 - 2
  // - 4 = 2 triangles.
  require(faces.size() - 1 == 2 * n - 2 - boundary.size());
  // Each boundary turn must be left or straight, so the outline is convex; `at` throws if the
  // chain is broken.
  for (const auto& [u, w] : boundary) require(orient2d(cdt.position(u), cdt.position(w), cdt.position(boundary.at(w))) >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  const auto take = [&](std::size_t n) -> const std::uint8_t* {
    // `at` never passes `size`, so the subtraction cannot wrap. A short read consumes nothing.
    if (size - at < n) return nullptr;
    const std::uint8_t* p = data + at;
    at += n;
    return p;
  };
  Cdt cdt;
  std::vector<Vec2> points;
  for (int step = 0; step < 400; ++step) {
    const std::uint8_t* op = take(1);
    if (!op) break;
    switch (*op & 3) {
      case 0: {
        const std::uint8_t* b = take(1);
        if (!b) break;
        // Low four bits give x and high four give y: 0x35 becomes (5, 3). Repeated points are
        // common on this 16 by 16 grid.
        points.push_back({static_cast<double>(*b & 15), static_cast<double>(*b >> 4)});
        cdt.insert(points.back());
        break;
      }
      case 1: {
        const std::uint8_t* b = take(16);
        if (!b) break;
        Vec2 p;
        std::memcpy(&p.x, b, 8);
        std::memcpy(&p.y, b + 8, 8);
        // Kept even if the insertion is refused, so ring triangulation also meets non-finite
        // points.
        points.push_back(p);
        const auto v = cdt.insert(p);
        require(v.has_value() == Cdt::accepts(p));
        break;
      }
      case 2: {
        const std::uint8_t* b = take(2);
        if (!b || cdt.vertex_count() == 0) break;
        const auto count = static_cast<VertexId>(cdt.vertex_count());
        // The remainder keeps both ids in range, and they may be equal.
        const auto made = cdt.add_constraint(b[0] % count, b[1] % count);
        for (const Edge& e : made) require(cdt.find_edge(e.from, e.to)->constraint);
        break;
      }
      case 3: {
        const std::uint8_t* b = take(1);
        if (!b || points.empty()) break;
        // The top two bits choose one to four rings; a ring may stay empty or repeat indices.
        std::vector<std::vector<std::uint32_t>> rings(1 + (*b >> 6));
        for (std::size_t r = 0; r < rings.size(); ++r) {
          const std::uint8_t* len = take(1);
          if (!len) break;
          for (int k = 0; k < (*len & 15); ++k) {
            const std::uint8_t* idx = take(1);
            if (!idx) break;
            rings[r].push_back(*idx % points.size());
          }
        }
        // This works on `points` alone and leaves `cdt` untouched, so indices refer to `points`,
        // not to vertex ids.
        for (const auto& t : triangulate_trimmed(points, rings)) {
          for (std::uint32_t i : t) require(i < points.size() && Cdt::accepts(points[i]));
        }
        break;
      }
    }
    check(cdt);
  }
  return 0;
}
