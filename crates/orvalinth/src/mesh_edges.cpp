// Feature edges and axis sections of a bare triangle mesh.
//
// Both first match vertices by position on a fixed grid (cells of the mesh's largest extent
// x 1e-6) instead of welding: meshes with one vertex per face corner then cost one lookup per
// vertex. Positions with equal rounded keys are one point; there is no search of neighbouring
// cells, so two positions just either side of a rounding boundary stay two points.

#include "orvalinth/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "mesh_hash.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth::mesh {

namespace {

using detail::DenseIndex;
using detail::EdgeKey;
using detail::EdgeKeyHash;
using detail::WordHasher;

constexpr std::uint64_t none = ~std::uint64_t{0};

struct GridKey {
  std::int64_t x, y, z;
  bool operator==(const GridKey&) const = default;
};

struct GridKeyHash {
  std::uint64_t operator()(std::uint64_t seed, const GridKey& key) const noexcept {
    WordHasher h(seed);
    h.add(static_cast<std::uint64_t>(key.x));
    h.add(static_cast<std::uint64_t>(key.y));
    h.add(static_cast<std::uint64_t>(key.z));
    return detail::mix64(h.state);
  }
};

// Positions matched into points: the point number of every position, and each point's
// position (that of the first position that made it).
struct MatchedPoints {
  std::vector<std::uint64_t> point_of;
  std::vector<Vec3> position;
};

math::Aabb box_of(const std::vector<Vec3>& points) {
  math::Aabb box = math::Aabb::of_point(points.front());
  for (const Vec3& p : points) box.add(p);
  return box;
}

MatchedPoints match_points(const std::vector<Vec3>& positions) {
  double size = box_of(positions).largest_extent();
  double cell = std::fmax(size * 1e-6, 1e-9);
  double r = 1.0 / cell;
  auto grid = [r](double v) { return saturating_cast<std::int64_t>(std::round(v * r)); };
  MatchedPoints matched;
  matched.point_of.reserve(positions.size());
  DenseIndex<GridKey, GridKeyHash> keys(positions.size() / 2);
  for (const Vec3& p : positions) {
    auto [id, inserted] = keys.insert({grid(p.x), grid(p.y), grid(p.z)});
    if (inserted) matched.position.push_back(p);
    matched.point_of.push_back(id);
  }
  return matched;
}

// The unit normal of triangle (a, b, c), or nothing when it has no area to speak of.
struct Face {
  Vec3 normal;
  bool valid = false;
};

Face face_of(const Vec3& a, const Vec3& b, const Vec3& c) {
  Vec3 n = (b - a).cross(c - a);
  double length = n.length();
  if (!(length > 1e-30)) return {};
  return {n / length, true};
}

EdgeKey edge_key(std::uint64_t p, std::uint64_t q) { return p < q ? EdgeKey{p, q} : EdgeKey{q, p}; }

}  // namespace

std::vector<Segment> Mesh::feature_edges(double threshold) const {
  if (indices.size() < 3 || positions.empty()) return {};
  detail::check_indices(indices, positions.size());
  MatchedPoints points = match_points(positions);

  struct Edge {
    Vec3 normal;
    std::uint64_t uses = 0;
    bool marked = false;
  };
  std::size_t complete = indices.size() - indices.size() % 3;
  DenseIndex<EdgeKey, EdgeKeyHash> keys(complete / 2);
  std::vector<Edge> edges;
  edges.reserve(complete);
  for (std::size_t i = 0; i < complete; i += 3) {
    Face face = face_of(positions[indices[i]], positions[indices[i + 1]], positions[indices[i + 2]]);
    if (!face.valid) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      std::uint64_t p = points.point_of[indices[i + k]], q = points.point_of[indices[i + (k + 1) % 3]];
      if (p == q) continue;
      auto [id, inserted] = keys.insert(edge_key(p, q));
      if (inserted) {
        edges.push_back({face.normal, 1, false});
        continue;
      }
      Edge& edge = edges[id];
      // A third use marks the edge whatever its normals; a second marks a crease sharper than
      // the threshold (a NaN threshold marks none).
      if (edge.uses >= 2 || edge.marked || threshold > edge.normal.dot(face.normal)) edge.marked = true;
      ++edge.uses;
    }
  }

  std::vector<EdgeKey> features;
  for (std::size_t id = 0; id < edges.size(); ++id) {
    if (edges[id].uses == 1 || edges[id].marked) features.push_back(keys.key(id));
  }
  std::sort(features.begin(), features.end());
  std::vector<Segment> segments;
  segments.reserve(features.size());
  for (const EdgeKey& key : features) segments.push_back({points.position[key.lo], points.position[key.hi]});
  return segments;
}

std::vector<std::vector<Vec3>> Mesh::axis_sections() const {
  constexpr double crease_limit = 0.766;
  constexpr double flat_limit = 0.999999;
  if (indices.size() < 3 || positions.empty()) return {};
  detail::check_indices(indices, positions.size());
  MatchedPoints points = match_points(positions);

  std::size_t triangles = indices.size() / 3;
  std::vector<Face> faces(triangles);
  for (std::size_t t = 0; t < triangles; ++t) {
    faces[t] = face_of(positions[indices[3 * t]], positions[indices[3 * t + 1]], positions[indices[3 * t + 2]]);
  }

  // Edge key -> the triangles using it, in triangle order, as singly linked lists.
  DenseIndex<EdgeKey, EdgeKeyHash> keys(triangles * 3 / 2);
  std::vector<std::uint64_t> head, tail, count;
  std::vector<std::uint64_t> use_triangle, use_next;
  use_triangle.reserve(triangles * 3);
  use_next.reserve(triangles * 3);
  for (std::size_t t = 0; t < triangles; ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      std::uint64_t p = points.point_of[indices[3 * t + k]], q = points.point_of[indices[3 * t + (k + 1) % 3]];
      if (p == q) continue;
      auto [id, inserted] = keys.insert(edge_key(p, q));
      std::uint64_t use = use_triangle.size();
      use_triangle.push_back(t);
      use_next.push_back(none);
      if (inserted) {
        head.push_back(use);
        tail.push_back(use);
        count.push_back(1);
      } else {
        use_next[tail[id]] = use;
        tail[id] = use;
        ++count[id];
      }
    }
  }

  // Curved triangles meet some neighbour at a gentle bend.
  std::vector<bool> curved(triangles, false);
  for (std::size_t id = 0; id < keys.size(); ++id) {
    if (count[id] != 2) continue;
    std::uint64_t a = use_triangle[head[id]], b = use_triangle[tail[id]];
    if (!faces[a].valid || !faces[b].valid) continue;
    double d = faces[a].normal.dot(faces[b].normal);
    if (d >= crease_limit && d < flat_limit) curved[a] = curved[b] = true;
  }

  std::vector<std::vector<Vec3>> lines;
  Vec3 centre = box_of(positions).centre();
  for (int axis = 0; axis < 3; ++axis) {
    double plane = centre[axis];
    for (std::size_t t = 0; t < triangles; ++t) {
      if (!curved[t]) continue;
      const Vec3* corner[3] = {&positions[indices[3 * t]], &positions[indices[3 * t + 1]],
                               &positions[indices[3 * t + 2]]};
      double d[3] = {(*corner[0])[axis] - plane, (*corner[1])[axis] - plane, (*corner[2])[axis] - plane};
      Vec3 crossing[2];
      int found = 0;
      for (int k = 0; k < 3; ++k) {
        int j = (k + 1) % 3;
        // A corner on the plane counts as below it.
        if ((d[k] > 0) == (d[j] > 0)) continue;
        if (found < 2) {
          double s = d[k] / (d[k] - d[j]);
          crossing[found] = *corner[k] + (*corner[j] - *corner[k]) * s;
        }
        ++found;
      }
      if (found == 2) lines.push_back({crossing[0], crossing[1]});
    }
  }

  // Border edges: open, multiply used or sharply creased edges next to a flat triangle.
  std::vector<EdgeKey> borders;
  for (std::size_t id = 0; id < keys.size(); ++id) {
    bool border = count[id] != 2;
    if (!border) {
      std::uint64_t a = use_triangle[head[id]], b = use_triangle[tail[id]];
      border = faces[a].valid && faces[b].valid && faces[a].normal.dot(faces[b].normal) < crease_limit;
    }
    if (!border) continue;
    bool next_to_flat = false;
    for (std::uint64_t use = head[id]; use != none && !next_to_flat; use = use_next[use]) {
      next_to_flat = !curved[use_triangle[use]];
    }
    if (next_to_flat) borders.push_back(keys.key(id));
  }
  std::sort(borders.begin(), borders.end());
  for (const EdgeKey& key : borders) lines.push_back({points.position[key.lo], points.position[key.hi]});
  return lines;
}

}  // namespace orvalinth::mesh
