/*
 * Presents CAD geometry in a target's axes and units while the source geometry stays as it is.
 * apply_convention works out one scale factor, wraps the document's geometry in a Converted and
 * rewrites the node transforms to match. Getters that need conversion go through answer, which
 * asks the wrapped geometry, converts on first demand and keeps the result per node in cache_,
 * whose map is guarded by lock_. Pointers into that cache last at most until forget_mesh or
 * forget_meshes drops the node. Edge ids, colours, surfaces and B-reps pass straight through.
 */
#include "orvalinth/converted.hpp"

#include <cmath>
#include <utility>

#include "orvalinth/format.hpp"
#include "orvalinth/gpu_surface.hpp"

namespace orvalinth::converted {

Mesh convert_mesh(const Convention& convention, const Mesh& mesh, double s) {
  Mesh out;
  out.positions.reserve(mesh.positions.size());
  for (const auto& p : mesh.positions) out.positions.push_back(convention.map_point(p, s));
  out.normals.reserve(mesh.normals.size());
  // Normals turn with the axes but take no scale, so with orthogonal unit axes their length is
  // kept.
  for (const auto& n : mesh.normals) out.normals.push_back(convention.map(n));
  out.uvs = mesh.uvs;
  if (mesh.world_uvs) {
    // UVs flagged as world_uvs must scale with the positions: with s = 0.1, a u of 50 becomes 5.
    // Other UVs are copied unchanged.
    for (auto& uv : out.uvs) {
      uv[0] *= s;
      uv[1] *= s;
    }
  }
  out.colours = mesh.colours;
  out.world_uvs = mesh.world_uvs;
  out.indices = mesh.indices;
  if (convention.rewinds()) {
    // Swapping the last two corners reverses the winding: (0, 1, 2) becomes (0, 2, 1). Testing i +
    // 2 against the size copes with an empty list and leaves an incomplete last triple alone.
    for (std::size_t i = 0; i + 2 < out.indices.size(); i += 3) std::swap(out.indices[i + 1], out.indices[i + 2]);
  }
  return out;
}

RationalBezier convert_bezier(const Convention& convention, const RationalBezier& bezier, double s) {
  RationalBezier out = bezier;
  for (auto& p : out.points) p = convention.map_point(p, s);
  return out;
}

math::Aabb convert_bounds(const Convention& convention, const math::Aabb& box, double s) {
  // A negated axis swaps which corner is smaller, so min and max are taken again. With y mapped to
  // neg_y and s = 100, a y range of 1 to 2 maps to -100 and -200, stored as -200 to -100.
  const math::Vec3 a = convention.map_point(box.min, s), b = convention.map_point(box.max, s);
  return {a.min(b), a.max(b)};
}

namespace {
std::vector<RationalBezier> convert_all(const Convention& convention, const std::vector<RationalBezier>& curves,
                                        double s) {
  std::vector<RationalBezier> out;
  out.reserve(curves.size());
  for (const auto& c : curves) out.push_back(convert_bezier(convention, c, s));
  return out;
}

std::vector<math::Vec3> convert_points(const Convention& convention, const std::vector<math::Vec3>& points,
                                       double s) {
  std::vector<math::Vec3> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(convention.map_point(p, s));
  return out;
}
}  // namespace

Converted::Converted(std::unique_ptr<CadGeometry> inner, double scale, Convention convention)
    : inner_(std::move(inner)), scale_(scale), convention_(convention) {}

// The pointer is used after the lock is released. That works because the map holds each NodeCache
// through a unique_ptr, so adding other nodes does not move it; only forgetting the node ends its
// life.
NodeCache* Converted::find(NodeIndex node) const {
  std::lock_guard guard(lock_);
  auto found = cache_.find(node);
  return found == cache_.end() ? nullptr : found->second.get();
}

NodeCache& Converted::node_cache(NodeIndex node) const {
  std::lock_guard guard(lock_);
  // Looks up again under the lock, so two threads that both got null from find end up sharing one
  // NodeCache.
  auto& slot = cache_[node];
  if (!slot) slot = std::make_unique<NodeCache>();
  return *slot;
}

template <class T, class Source, class Convert>
const T* Converted::answer(NodeIndex node, OnceLock<std::optional<T>> NodeCache::*slot, Source source,
                           Convert convert) const {
  NodeCache* cache = find(node);
  if (cache == nullptr) {
    // Nothing converted yet: make a cache only when there is something to convert.
    if (source() == nullptr) return nullptr;
    cache = &node_cache(node);
  }
  // Runs outside lock_, so a slow conversion does not block lookups of other nodes. The source is
  // asked again inside the initialiser, and a null answer is stored as nullopt, which becomes a
  // null pointer below.
  const std::optional<T>& value = (cache->*slot).get_or_init([&]() -> std::optional<T> {
    const auto* inner = source();
    if (inner == nullptr) return std::nullopt;
    return convert(*inner);
  });
  return value ? &*value : nullptr;
}

const Mesh* Converted::get_mesh(NodeIndex node) const {
  return answer(
      node, &NodeCache::mesh, [&] { return inner_->get_mesh(node); },
      [&](const Mesh& m) { return convert_mesh(convention_, m, scale_); });
}

const std::vector<RationalBezier>* Converted::get_curves_as_beziers(NodeIndex node) const {
  return answer(
      node, &NodeCache::curves, [&] { return inner_->get_curves_as_beziers(node); },
      [&](const std::vector<RationalBezier>& c) { return convert_all(convention_, c, scale_); });
}

const std::vector<RationalBezier>* Converted::get_edges_as_beziers(NodeIndex node) const {
  return answer(
      node, &NodeCache::edges, [&] { return inner_->get_edges_as_beziers(node); },
      [&](const std::vector<RationalBezier>& c) { return convert_all(convention_, c, scale_); });
}

const std::vector<Polyline>* Converted::get_edges_as_polylines(NodeIndex node) const {
  return answer(
      node, &NodeCache::edge_polylines, [&] { return inner_->get_edges_as_polylines(node); },
      [&](const std::vector<Polyline>& lines) {
        std::vector<Polyline> out;
        out.reserve(lines.size());
        for (const auto& line : lines) out.push_back(convert_points(convention_, line, scale_));
        return out;
      });
}

bool Converted::has_unmeshed_edge_beziers(NodeIndex node) const { return inner_->has_unmeshed_edge_beziers(node); }

// convert_all keeps the number and order of the edges, so these ids need no reordering after
// conversion.
const std::vector<std::optional<std::uint64_t>>* Converted::get_edge_ids(NodeIndex node) const {
  return inner_->get_edge_ids(node);
}

const EdgeColours* Converted::get_edge_colours(NodeIndex node) const { return inner_->get_edge_colours(node); }

const std::vector<RationalBezier>* Converted::get_isocurves_as_beziers(NodeIndex node) const {
  return answer(
      node, &NodeCache::isocurves, [&] { return inner_->get_isocurves_as_beziers(node); },
      [&](const std::vector<RationalBezier>& c) { return convert_all(convention_, c, scale_); });
}

const std::vector<math::Vec3>* Converted::get_points(NodeIndex node) const {
  return answer(
      node, &NodeCache::points, [&] { return inner_->get_points(node); },
      [&](const std::vector<math::Vec3>& p) { return convert_points(convention_, p, scale_); });
}

void Converted::forget_meshes() {
  {
    std::lock_guard guard(lock_);
    // Drops each kind of converted data, points and bounds included; it is converted again when
    // next asked for. The guard ends before the inner call, so lock_ is not held during it.
    cache_.clear();
  }
  inner_->forget_meshes();
}

bool Converted::is_meshed(NodeIndex node) const { return inner_->is_meshed(node); }

void Converted::forget_mesh(NodeIndex node) {
  std::unique_ptr<NodeCache> dropped;
  {
    std::lock_guard guard(lock_);
    auto found = cache_.find(node);
    if (found != cache_.end()) {
      // Ownership moves out so that the data is freed after the lock is released, keeping the
      // locked section short. For a node with no cache, dropped stays null.
      dropped = std::move(found->second);
      cache_.erase(found);
    }
  }
  dropped.reset();
  inner_->forget_mesh(node);
}

std::optional<std::uint64_t> Converted::estimate_triangles(NodeIndex node) const {
  return inner_->estimate_triangles(node);
}

std::optional<std::uint64_t> Converted::mesh_work(NodeIndex node) const { return inner_->mesh_work(node); }

// Surfaces come back in the wrapped geometry's own axes and units; neither the convention nor
// scale_ is applied.
const std::vector<gpu_surface::GpuSurface>* Converted::get_surfaces(NodeIndex node) const {
  return inner_->get_surfaces(node);
}

BodyHandle Converted::get_brep(NodeIndex node) const { return inner_->get_brep(node); }

const math::Aabb* Converted::get_bounds(NodeIndex node) const {
  return answer(
      node, &NodeCache::bounds, [&] { return inner_->get_bounds(node); },
      [&](const math::Aabb& b) { return convert_bounds(convention_, b, scale_); });
}

std::optional<Mesh> Converted::get_surface_proxy_mesh(NodeIndex node, std::uint64_t divisions) const {
  // The result depends on divisions, so it is converted on each call and returned by value instead
  // of being cached per node.
  auto mesh = inner_->get_surface_proxy_mesh(node, divisions);
  if (!mesh) return std::nullopt;
  return convert_mesh(convention_, *mesh, scale_);
}

std::string_view Converted::get_generator(NodeIndex node) const { return inner_->get_generator(node); }

std::vector<std::string> Converted::diagnostics() const { return inner_->diagnostics(); }

}  // namespace orvalinth::converted

namespace orvalinth {

Result<CadDocument, CadError> apply_convention(CadDocument document, const Convention& convention) {
  // Nothing would change, so the geometry is not wrapped and metres_per_unit is not checked.
  if (convention.identity_axes() && convention.keep_file_units) return document;
  double s = 1;
  if (!convention.keep_file_units) {
    const double mpu = document.metres_per_unit;
    // Written as a negated test so that NaN is refused along with zero, negative and infinite
    // values. It runs before the document is touched.
    if (!(mpu > 0 && std::isfinite(mpu))) {
      // One blank where the text once carried a run of them: every message is one line without runs of
      // blanks, which a host shows or logs as it is.
      return unexpected(CadError::invalid_convention(
          "this convention converts into the target's units, but the file declares meters_per_unit = " +
          plain(mpu) + ", which is not a positive finite number"));
    }
    // For a file in millimetres and a target in centimetres, 0.001 * 100 gives 0.1, so a length of
    // 25 becomes 2.5. Convention::validate is the check on units_per_metre.
    s = mpu * convention.units_per_metre;
  }
  if (document.geometry) {
    // Each call adds another wrapper, so applying a convention twice converts twice.
    document.geometry = std::make_unique<converted::Converted>(std::move(document.geometry), s, convention);
  }
  // Transforms must change with the geometry, even when there is none to wrap: s goes into the
  // origin only, because the points they act on are already scaled.
  for (Node& node : document.nodes) node.transform = convention.map_transform(node.transform, s);
  return document;
}

}  // namespace orvalinth
