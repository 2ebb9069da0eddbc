/*
 * Builds the scene that the rasteriser reads, turning caller arrays into shared vertex, triangle
 * and line lists, and derives a coarser copy of it. Both add methods pass their points through one
 * helper, which fixes the origin and widens the bounds, and both discard the coarse copy because
 * it no longer matches. That copy is built on demand by vertex clustering and kept under its own
 * mutex. A second mutex guards the buffers lent out between frames; the geometry lists themselves
 * have no lock, so adding must not overlap with reading.
 */
#include "scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvalinth_terminal {

namespace {
constexpr float inf = std::numeric_limits<float>::infinity();

// A zero vector has no direction, so it becomes (0, 0, -1) instead of dividing by zero.
Vec3f normalised_or_down(Vec3f v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (len == 0.0f) return {0.0f, 0.0f, -1.0f};
  return {v.x / len, v.y / len, v.z / len};
}
}  // namespace

// Inverted bounds let the first stored point set both ends; a scene without points keeps min above
// max.
Scene::Scene() : bounds_min{inf, inf, inf}, bounds_max{-inf, -inf, -inf} {}

Scene::~Scene() = default;

// Works in double and subtracts the origin before narrowing, which keeps small offsets far from
// zero: with the origin at 16777216, a point at 16777217 is stored as 1, while a float alone would
// round the two together.
Vec3f Scene::store_point(const double* m, float xf, float yf, float zf) {
  const double x = xf, y = yf, z = zf;
  double p[3] = {x, y, z};
  if (m != nullptr) {
    p[0] = m[12] + (m[0] * x + m[4] * y + m[8] * z);
    p[1] = m[13] + (m[1] * x + m[5] * y + m[9] * z);
    p[2] = m[14] + (m[2] * x + m[6] * y + m[10] * z);
  }
  if (!origin) origin = std::array<double, 3>{p[0], p[1], p[2]};
  const Vec3f v{static_cast<float>(p[0] - (*origin)[0]), static_cast<float>(p[1] - (*origin)[1]),
                static_cast<float>(p[2] - (*origin)[2])};
  // A component that is not a number fails both tests and leaves its bounds alone.
  if (v.x < bounds_min.x) bounds_min.x = v.x;
  if (v.y < bounds_min.y) bounds_min.y = v.y;
  if (v.z < bounds_min.z) bounds_min.z = v.z;
  if (v.x > bounds_max.x) bounds_max.x = v.x;
  if (v.y > bounds_max.y) bounds_max.y = v.y;
  if (v.z > bounds_max.z) bounds_max.z = v.z;
  return v;
}

// Destroys the copy, so a pointer obtained earlier from simplified_copy dangles afterwards.
void Scene::reset_simplified() {
  std::lock_guard lock(simplified_mutex_);
  simplified_.reset();
  simplified_ready_ = false;
}

void Scene::add_mesh(std::span<const float> pos, const float* normal_data, std::size_t normal_count,
                     std::span<const std::uint32_t> indices, const double* m, std::optional<Rgb> colour) {
  if (pos.size() < 3 || indices.size() < 3) return;
  const std::size_t n = pos.size() / 3;
  const std::size_t base = positions.size();
  // Vertex indices are 32 bits wide, so this is checked before the scene is touched.
  if (base + n > (std::uint64_t{1} << 32)) fault("a scene holds at most 4294967296 vertices");
  reset_simplified();

  // Grow geometrically: exact reservations would copy the lists on every small add.
  if (positions.capacity() < base + n) positions.reserve(std::max(base + n, 2 * positions.capacity()));
  for (std::size_t v = 0; v < n; ++v) {
    positions.push_back(store_point(m, pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]));
  }

  // The mesh number is the current length of mesh_colour, so each call that gets this far must
  // append exactly one entry there, even if all its triples were skipped.
  const auto mesh = static_cast<std::uint32_t>(mesh_colour.size());
  const std::size_t first_triangle = triangles.size();
  const auto b32 = static_cast<std::uint32_t>(base);
  for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
    const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
    // Indices are local to this call and are tested against n before rebasing: with base 100,
    // index 2 becomes 102.
    if (i0 >= n || i1 >= n || i2 >= n) continue;
    triangles.push_back({i0 + b32, i1 + b32, i2 + b32});
    triangle_mesh.push_back(mesh);
  }

  if (normals.capacity() < base + n) normals.reserve(std::max(base + n, 2 * normals.capacity()));
  // normal_count counts floats, not vectors; an array too short for all n vertices is ignored and
  // normals are computed instead.
  if (normal_data != nullptr && normal_count >= 3 * n) {
    for (std::size_t v = 0; v < n; ++v) {
      const double x = normal_data[3 * v], y = normal_data[3 * v + 1], z = normal_data[3 * v + 2];
      Vec3f q{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
      // Directions take only the 3 x 3 part of the matrix, without the translation.
      if (m != nullptr) {
        q = {static_cast<float>(m[0] * x + m[4] * y + m[8] * z),
             static_cast<float>(m[1] * x + m[5] * y + m[9] * z),
             static_cast<float>(m[2] * x + m[6] * y + m[10] * z)};
      }
      normals.push_back(normalised_or_down(q));
    }
  } else {
    // Sums the cross products of the adjoining triangles from zero. Their length is twice the
    // triangle's area, so larger triangles weigh more, and the winding sets the side: (0,0,0),
    // (1,0,0), (0,1,0) gives (0,0,1). Vertices no triangle uses end up pointing down.
    normals.resize(base + n, Vec3f{});
    for (std::size_t t = first_triangle; t < triangles.size(); ++t) {
      const auto& tri = triangles[t];
      const Vec3f p0 = positions[tri[0]], p1 = positions[tri[1]], p2 = positions[tri[2]];
      const Vec3f e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
      const Vec3f e2{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
      const Vec3f c{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
      for (const std::uint32_t i : tri) {
        normals[i].x += c.x;
        normals[i].y += c.y;
        normals[i].z += c.z;
      }
    }
    for (std::size_t v = base; v < base + n; ++v) normals[v] = normalised_or_down(normals[v]);
  }

  const Rgb c = colour.value_or(default_mesh_colour);
  // Packs the colour as a lookup key, 186, 190, 200 giving 0xBABEC8, so that meshes of equal
  // colour share one entry in colours.
  const std::uint32_t key = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
  auto [it, fresh] = colour_index.try_emplace(key, static_cast<std::uint32_t>(colours.size()));
  if (fresh) colours.push_back(c);
  mesh_colour.push_back(it->second);
}

void Scene::add_polylines(std::span<const float> points, std::span<const std::uint32_t> counts,
                          const double* m, std::optional<Rgb> colour) {
  reset_simplified();
  const std::uint64_t available = points.size() / 3;
  std::uint64_t s = 0;
  for (const std::uint32_t c : counts) {
    if (s + c > available) fault("polyline counts run past the points");
    // With counts 3, 1, 2 the lines start at input points 0 and 4 but at stored points 0 and 3;
    // the lone point affects neither origin nor bounds.
    if (c >= 2) {
      const auto first = static_cast<std::uint32_t>(polyline_points.size());
      for (std::uint64_t k = s; k < s + c; ++k) {
        polyline_points.push_back(store_point(m, points[3 * k], points[3 * k + 1], points[3 * k + 2]));
      }
      polylines.push_back(Polyline{first, c, colour});
    }
    s += c;
  }
}

// Only the call that builds the copy uses its cell; later calls get the same result whatever they
// pass. The separate flag is needed because null is a valid, remembered answer.
const Scene* Scene::simplified_copy(float cell) const {
  std::lock_guard lock(simplified_mutex_);
  if (!simplified_ready_) {
    simplified_ = cluster(*this, cell);  // a fault leaves the copy unbuilt
    simplified_ready_ = true;
  }
  return simplified_.get();
}

ViewCache Scene::take_view_cache() const {
  std::lock_guard lock(cache_mutex_);
  return std::move(view_cache_);
}

void Scene::store_view_cache(ViewCache cache) const {
  std::lock_guard lock(cache_mutex_);
  view_cache_ = std::move(cache);
}

namespace {
// The mesh is part of the key so that vertices of different meshes never merge and triangles keep
// their colour.
struct ClusterKey {
  std::uint32_t mesh;
  std::uint64_t cell;
  friend bool operator==(const ClusterKey&, const ClusterKey&) = default;
};

// Multiplicative hash over the mesh number and then the cell key.
struct ClusterHash {
  std::size_t operator()(const ClusterKey& k) const noexcept {
    std::uint64_t h = 0;
    for (const std::uint64_t w : {std::uint64_t{k.mesh}, k.cell}) {
      h = ((h << 5) | (h >> 59)) ^ w;
      h *= 0x517cc1b727220a95ULL;
    }
    return static_cast<std::size_t>(h);
  }
};

// Capped at 65535 to fit the 16 bits each axis has in the key. With min 1 and cell 0.5, the value
// 2.5 falls in cell 3.
std::uint64_t cell_of(float value, float min, float inv) {
  const float f = (value - min) * inv;
  const auto c = saturating_cast<std::uint64_t>(f);
  return c > 65535 ? 65535 : c;
}

// Splits a component into three bands, so the two faces of a thin wall stay apart even within one
// cell.
std::uint64_t normal_class(float c) {
  if (c < -0.38f) return 0;
  if (c > 0.38f) return 2;
  return 1;
}
}  // namespace

// Averages the vertices that share mesh, grid cell and normal class, then rebuilds the triangles
// on those averages.
std::unique_ptr<Scene> cluster(const Scene& scene, float cell) {
  constexpr std::uint32_t none = 0xFFFFFFFFu;
  const std::size_t vertex_count = scene.positions.size();
  const std::size_t tri_count = std::min(scene.triangles.size(), scene.triangle_mesh.size());
  std::vector<std::uint32_t> vertex_mesh(vertex_count, none);
  for (std::size_t t = 0; t < tri_count; ++t) {
    for (const std::uint32_t v : scene.triangles[t]) {
      if (v >= vertex_count) fault("triangle vertex index out of range");
      vertex_mesh[v] = scene.triangle_mesh[t];
    }
  }
  const float inv = 1.0f / (cell > 1e-12f ? cell : 1e-12f);
  const Vec3f lo = scene.bounds_min;

  std::vector<std::uint32_t> vertex_cluster(vertex_count, none);
  std::unordered_map<ClusterKey, std::uint32_t, ClusterHash> clusters;
  std::vector<Vec3f> pos_sum, normal_sum;
  std::vector<float> members;
  for (std::size_t v = 0; v < vertex_count; ++v) {
    // Vertices outside every triangle are left out, so they cannot pull an average.
    if (vertex_mesh[v] == none) continue;
    if (v >= scene.normals.size()) fault("vertex without a normal");
    const Vec3f p = scene.positions[v];
    const Vec3f n = scene.normals[v];
    // Ranges from 0 to 26; a normal of (0, 0, -1) gives 9 + 3 + 0 = 12. It sits above the three
    // 16-bit cell numbers in the key.
    const std::uint64_t cls = 9 * normal_class(n.x) + 3 * normal_class(n.y) + normal_class(n.z);
    const std::uint64_t key = cell_of(p.x, lo.x, inv) | (cell_of(p.y, lo.y, inv) << 16) |
                              (cell_of(p.z, lo.z, inv) << 32) | (cls << 48);
    auto [it, fresh] =
        clusters.try_emplace(ClusterKey{vertex_mesh[v], key}, static_cast<std::uint32_t>(pos_sum.size()));
    if (fresh) {
      pos_sum.push_back({});
      normal_sum.push_back({});
      members.push_back(0.0f);
    }
    const std::uint32_t c = it->second;
    vertex_cluster[v] = c;
    pos_sum[c].x += p.x;
    pos_sum[c].y += p.y;
    pos_sum[c].z += p.z;
    normal_sum[c].x += n.x;
    normal_sum[c].y += n.y;
    normal_sum[c].z += n.z;
    members[c] += 1.0f;
  }

  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::uint32_t> triangle_mesh;
  for (std::size_t t = 0; t < tri_count; ++t) {
    const auto& tri = scene.triangles[t];
    const std::uint32_t a = vertex_cluster[tri[0]], b = vertex_cluster[tri[1]], c = vertex_cluster[tri[2]];
    // Two corners in one cluster leave no area, so the triangle disappears.
    if (a == b || b == c || a == c) continue;
    triangles.push_back({a, b, c});
    triangle_mesh.push_back(scene.triangle_mesh[t]);
  }
  // From 1000 triangles, 500 left are accepted and 501 are not.
  if (scene.triangles.size() < 2 * triangles.size()) return nullptr;

  auto out = std::make_unique<Scene>();
  out->origin = scene.origin;
  out->positions.resize(pos_sum.size());
  out->normals.resize(pos_sum.size());
  for (std::size_t c = 0; c < pos_sum.size(); ++c) {
    // At least 1, since a cluster is created only for a vertex that joins it.
    const float k = members[c];
    out->positions[c] = {pos_sum[c].x / k, pos_sum[c].y / k, pos_sum[c].z / k};
    out->normals[c] = normalised_or_down(normal_sum[c]);
  }
  out->triangles = std::move(triangles);
  out->triangle_mesh = std::move(triangle_mesh);
  // Copied whole, because the surviving triangles keep their original mesh numbers.
  out->mesh_colour = scene.mesh_colour;
  out->colours = scene.colours;
  out->polyline_points = scene.polyline_points;
  out->polylines = scene.polylines;
  out->bounds_min = scene.bounds_min;
  out->bounds_max = scene.bounds_max;
  return out;
}

}  // namespace orvalinth_terminal
