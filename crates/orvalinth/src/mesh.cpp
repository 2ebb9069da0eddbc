#include "orvalinth/mesh.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "mesh_hash.hpp"
#include "orvalinth/fault.hpp"

namespace orvalinth::mesh {

namespace detail {

void check_indices(const std::vector<std::uint32_t>& indices, std::uint64_t count) {
  std::size_t complete = indices.size() - indices.size() % 3;
  // The largest index first, by a loop without branches; only a list that holds one out of range
  // is walked again for the first such index, which is the one reported.
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < complete; ++i) largest = std::max(largest, indices[i]);
  if (complete == 0 || largest < count) return;
  for (std::size_t i = 0; i < complete; ++i) {
    if (indices[i] >= count) check_index(indices[i], count);
  }
}

}  // namespace detail

namespace {

constexpr Vec3 fallback_normal{0, 0, 1};

std::size_t complete_indices(const std::vector<std::uint32_t>& indices) {
  return indices.size() - indices.size() % 3;
}

math::Aabb box_of(const std::vector<Vec3>& points) {
  math::Aabb box = math::Aabb::of_point(points.front());
  for (const Vec3& p : points) box.add(p);
  return box;
}

}  // namespace

std::uint32_t Mesh::push_vertex(const Vec3& position, const Vec3& normal, double u, double v) {
  auto index = static_cast<std::uint32_t>(positions.size());
  positions.push_back(position);
  normals.push_back(normal);
  uvs.push_back({u, v});
  return index;
}

void Mesh::push_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  indices.insert(indices.end(), {a, b, c});
}

bool Mesh::push_flat_triangle(const Vec3& a, const Vec3& b, const Vec3& c) {
  Vec3 n = (b - a).cross(c - a);
  double length = n.length();
  if (!(length > 1e-30)) return false;
  Vec3 unit = n / length;
  auto k = static_cast<std::uint32_t>(positions.size());
  positions.insert(positions.end(), {a, b, c});
  normals.insert(normals.end(), {unit, unit, unit});
  push_triangle(k, k + 1, k + 2);
  return true;
}

void Mesh::append(const Mesh& other) {
  if (&other == this) {
    // Appending a mesh to itself would insert ranges of the very lists that grow.
    const Mesh copy = other;
    append(copy);
    return;
  }
  std::size_t base = positions.size();
  positions.insert(positions.end(), other.positions.begin(), other.positions.end());
  normals.insert(normals.end(), other.normals.begin(), other.normals.end());
  uvs.insert(uvs.end(), other.uvs.begin(), other.uvs.end());
  if (!colours.empty() || !other.colours.empty()) {
    constexpr Rgba white{1.0f, 1.0f, 1.0f, 1.0f};
    colours.resize(base, white);
    if (!other.colours.empty()) {
      colours.insert(colours.end(), other.colours.begin(), other.colours.end());
    } else {
      colours.resize(base + other.positions.size(), white);
    }
  }
  if (!other.uvs.empty()) world_uvs = other.world_uvs;
  auto shift = static_cast<std::uint32_t>(base);
  // Grown geometrically: a mesh built by appending piece after piece copies its list a bounded
  // number of times, not once per piece.
  const std::size_t start = indices.size(), wanted = start + other.indices.size();
  if (wanted > indices.capacity()) indices.reserve(std::max(wanted, 2 * indices.capacity()));
  // Copied as they are, then shifted in place: both passes run over the new entries in blocks.
  indices.insert(indices.end(), other.indices.begin(), other.indices.end());
  if (shift != 0) {
    std::uint32_t* added = indices.data() + start;
    for (std::size_t k = 0; k < other.indices.size(); ++k) added[k] += shift;
  }
}

void Mesh::append(Mesh&& other) {
  const bool bare = positions.capacity() == 0 && normals.capacity() == 0 && uvs.capacity() == 0 &&
                    colours.capacity() == 0 && indices.capacity() == 0;
  if (!bare || &other == this) {
    append(static_cast<const Mesh&>(other));
    return;
  }
  // What the copy would give: the lists as they are (colours stay absent when `other` has none,
  // the indices shift by nothing) and world_uvs from `other` only when it has uvs.
  const bool own_world_uvs = world_uvs;
  positions = std::move(other.positions);
  normals = std::move(other.normals);
  uvs = std::move(other.uvs);
  colours = std::move(other.colours);
  indices = std::move(other.indices);
  world_uvs = uvs.empty() ? own_world_uvs : other.world_uvs;
}

void Mesh::transform(const Transform& t) {
  for (Vec3& p : positions) p = t.apply_point(p);
  // Normals map by the cofactor of the linear part (the inverse transpose times the
  // determinant) times the determinant's sign, 0 counting as positive: perpendicular to the
  // mapped surface under any scale, and on the side the rewound triangles face.
  const double sign = t.determinant() < 0 ? -1.0 : 1.0;
  const Vec3 cx = t.y.cross(t.z) * sign, cy = t.z.cross(t.x) * sign, cz = t.x.cross(t.y) * sign;
  for (Vec3& n : normals) n = (cx * n.x + cy * n.y + cz * n.z).normalized_or(fallback_normal);
  if (t.determinant() < 0) {
    std::size_t complete = complete_indices(indices);
    for (std::size_t i = 0; i < complete; i += 3) std::swap(indices[i + 1], indices[i + 2]);
  }
}

void Mesh::flip_winding() {
  std::size_t complete = complete_indices(indices);
  for (std::size_t i = 0; i < complete; i += 3) std::swap(indices[i + 1], indices[i + 2]);
  for (Vec3& n : normals) n = -n;
}

void Mesh::orient_to_normals() {
  if (normals.size() != positions.size()) {
    fault("orient_to_normals needs one normal per position: " + std::to_string(normals.size()) +
          " normals for " + std::to_string(positions.size()) + " positions");
  }
  detail::check_indices(indices, positions.size());
  std::size_t complete = complete_indices(indices);
  for (std::size_t i = 0; i < complete; i += 3) {
    std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    Vec3 face = (positions[b] - positions[a]).cross(positions[c] - positions[a]);
    Vec3 sum = normals[a] + normals[b] + normals[c];
    if (face.dot(sum) < 0) std::swap(indices[i + 1], indices[i + 2]);
  }
}

void Mesh::compute_smooth_normals() {
  detail::check_indices(indices, positions.size());
  normals.assign(positions.size(), Vec3{0, 0, 0});
  std::size_t complete = complete_indices(indices);
  for (std::size_t i = 0; i < complete; i += 3) {
    std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    Vec3 face = (positions[b] - positions[a]).cross(positions[c] - positions[a]);
    normals[a] += face;
    normals[b] += face;
    normals[c] += face;
  }
  for (Vec3& n : normals) n = n.normalized_or(fallback_normal);
}

void Mesh::remove_degenerate_triangles() {
  std::size_t complete = complete_indices(indices);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < complete; i += 3) {
    std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a == b || b == c || a == c) continue;
    indices[kept] = a;
    indices[kept + 1] = b;
    indices[kept + 2] = c;
    kept += 3;
  }
  indices.resize(kept);
}

std::array<Vec3, 3> Mesh::triangle(std::uint64_t i) const {
  std::uint64_t count = indices.size() / 3;
  check_index(i, count);
  std::array<Vec3, 3> corners;
  for (std::size_t k = 0; k < 3; ++k) {
    std::uint32_t index = indices[i * 3 + k];
    check_index(index, positions.size());
    corners[k] = positions[index];
  }
  return corners;
}

double Mesh::signed_volume() const {
  if (indices.size() < 3) return 0;
  detail::check_indices(indices, positions.size());
  Vec3 m = box_of(positions).centre();
  double sum = 0;
  std::size_t complete = complete_indices(indices);
  for (std::size_t i = 0; i < complete; i += 3) {
    Vec3 a = positions[indices[i]] - m, b = positions[indices[i + 1]] - m, c = positions[indices[i + 2]] - m;
    sum += a.dot(b.cross(c)) / 6;
  }
  return sum;
}

std::uint64_t Mesh::unpaired_edge_count() const {
  struct KeyHash {
    std::uint64_t operator()(std::uint64_t seed, std::uint64_t key) const noexcept {
      return detail::mix64(seed ^ key);
    }
  };
  std::size_t complete = complete_indices(indices);
  detail::DenseIndex<std::uint64_t, KeyHash> edges(complete / 2);
  std::vector<std::int64_t> balance;
  balance.reserve(complete);
  for (std::size_t i = 0; i < complete; i += 3) {
    for (std::size_t k = 0; k < 3; ++k) {
      std::uint32_t from = indices[i + k], to = indices[i + (k + 1) % 3];
      std::uint32_t lo = from < to ? from : to, hi = from < to ? to : from;
      auto [id, inserted] = edges.insert((static_cast<std::uint64_t>(lo) << 32) | hi);
      if (inserted) balance.push_back(0);
      balance[id] += from < to ? 1 : -1;
    }
  }
  std::uint64_t unpaired = 0;
  for (std::int64_t b : balance) unpaired += b != 0;
  return unpaired;
}

}  // namespace orvalinth::mesh
