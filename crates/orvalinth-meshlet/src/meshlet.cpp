/*
 * Cuts a mesh into small self-contained meshes in two stages. First the valid triangles are
 * collected with their centroids, and split reorders their ids into spatially compact ranges,
 * leaning on select_along_longest_axis for each cut. Then the ranges are walked in order and
 * triangles are packed into a current meshlet, which is closed at a limit or at the end of a
 * range. The ids index the list of valid triangles, not the mesh's own triangle numbers.
 */
#include "orvalinth_meshlet/meshlet.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace orvalinth_meshlet::meshlet {

void select_along_longest_axis(std::uint32_t* items, std::size_t count, std::size_t mid,
                               const std::vector<Vec3>& points) {
  // An axis with only NaN coordinates keeps lo at the largest and hi at the lowest value; its
  // extent is then minus infinity and loses to any axis with real numbers.
  constexpr double largest = std::numeric_limits<double>::max();
  Vec3 lo{largest, largest, largest}, hi{-largest, -largest, -largest};
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3& p = points[items[i]];
    for (int a = 0; a < 3; ++a) {
      // Written out so that a NaN never replaces the running value.
      if (p[a] < lo[a]) (a == 0 ? lo.x : a == 1 ? lo.y : lo.z) = p[a];
      if (p[a] > hi[a]) (a == 0 ? hi.x : a == 1 ? hi.y : hi.z) = p[a];
    }
  }
  int axis = 0;
  if (hi.y - lo.y > hi.x - lo.x) axis = 1;
  if (hi.z - lo.z > hi[axis] - lo[axis]) axis = 2;
  // A strict total order: NaN coordinates after all others, ties by item.
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    const double ca = points[a][axis], cb = points[b][axis];
    const bool na = std::isnan(ca), nb = std::isnan(cb);
    if (na != nb) return nb;
    if (!na && ca != cb) return ca < cb;
    return a < b;
  };
  // Only the two sides around mid are settled; the order within each side is unspecified. The
  // comparison must stay a strict order even with NaN, or nth_element has undefined behaviour.
  std::nth_element(items, items + mid, items + count, before);
}

void split(std::vector<std::uint32_t>& ids, const std::vector<Vec3>& centroids, std::size_t start, std::size_t end,
           std::uint32_t max_triangles, std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  const std::size_t f = end - start;
  if (f == 0) return;
  if (f <= max_triangles) {
    ranges.emplace_back(start, end);
    return;
  }
  // Needs max_triangles above 0. For 130 ids and a limit of 64, full is 3 and mid 64; the other 66
  // are cut into 64 and 2, so only the last range is short.
  const std::size_t full = (f + max_triangles - 1) / max_triangles;
  const std::size_t mid = std::size_t{max_triangles} * (full / 2);
  select_along_longest_axis(ids.data() + start, f, mid, centroids);
  split(ids, centroids, start, start + mid, max_triangles, ranges);
  split(ids, centroids, start + mid, end, max_triangles, ranges);
}

std::vector<Meshlet> meshlets(const Mesh& mesh, std::uint32_t max_triangles, std::uint32_t max_vertices) {
  std::vector<Meshlet> out;
  if (max_triangles == 0 || max_vertices < 3) return out;
  const std::size_t n = mesh.positions.size();
  const bool normals = mesh.normals.size() == n;

  // Valid triangles by triangle number; ids index this list.
  std::vector<std::uint32_t> triangle_of;
  std::vector<Vec3> centroids;
  // A trailing incomplete triple is ignored.
  for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
    const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
    if (a >= n || b >= n || c >= n || a == b || b == c || a == c) continue;
    triangle_of.push_back(static_cast<std::uint32_t>(t / 3));
    centroids.push_back((mesh.positions[a] + mesh.positions[b] + mesh.positions[c]) / 3.0);
  }
  if (triangle_of.empty()) return out;
  std::vector<std::uint32_t> ids(triangle_of.size());
  for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  split(ids, centroids, 0, ids.size(), max_triangles, ranges);

  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  // Maps a mesh vertex to its index in the current meshlet. `touched` lists the entries set, so
  // closing resets just those instead of all n.
  std::vector<std::uint32_t> local(n, none);
  std::vector<std::uint32_t> touched;
  Mesh current;
  auto close = [&] {
    if (current.indices.empty()) return;
    constexpr double inf = std::numeric_limits<double>::infinity();
    Aabb box{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const Vec3& p : current.positions) box.add(p);
    Meshlet m;
    m.mesh = std::move(current);
    m.bounds = box;
    m.group = static_cast<std::uint32_t>(out.size());
    out.push_back(std::move(m));
    // A moved-from mesh has no guaranteed content, so it is replaced before packing goes on.
    current = Mesh{};
    for (const std::uint32_t v : touched) local[v] = none;
    touched.clear();
  };
  for (const auto& [start, end] : ranges) {
    for (std::size_t k = start; k < end; ++k) {
      const std::size_t t = std::size_t{triangle_of[ids[k]]} * 3;
      // The corners of a valid triangle differ, so none is counted twice.
      std::uint32_t fresh = 0;
      for (int c = 0; c < 3; ++c) fresh += local[mesh.indices[t + c]] == none ? 1 : 0;
      // With 63 vertices held and a limit of 64, a triangle with one new vertex fits and one with
      // two closes the meshlet. After closing, the triangle needs three vertices, which the check
      // at the top guarantees room for.
      if (!current.indices.empty() &&
          (current.indices.size() / 3 >= max_triangles || current.positions.size() + fresh > max_vertices)) {
        close();
      }
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t v = mesh.indices[t + c];
        if (local[v] == none) {
          local[v] = static_cast<std::uint32_t>(current.positions.size());
          touched.push_back(v);
          current.positions.push_back(mesh.positions[v]);
          if (normals) current.normals.push_back(mesh.normals[v]);
        }
        current.indices.push_back(local[v]);
      }
    }
    // Closing here keeps a meshlet from spanning two ranges.
    close();
  }
  return out;
}

}  // namespace orvalinth_meshlet::meshlet
