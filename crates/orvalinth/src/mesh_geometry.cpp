/*
 * Answers per-node requests for meshes, edges, isocurves, surfaces, bodies and bounds from stored
 * data or stored function objects. Edges, isocurves and surfaces given outright win over computed
 * ones; computed ones are made on first request and kept in the node's MeshCache. The mesh, its
 * edges and its axis sections all draw on the one cached `built` result, so a single build serves
 * them. The `with_*` steps replace whole lists and leave filled cache slots alone, so they belong
 * before the first query. Forgetting a node empties its slots, and the next query builds again.
 */
#include "orvalinth/mesh_geometry.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "orvalinth/document.hpp"

namespace orvalinth {

namespace {

// Past the end of the list counts as no entry, so a per-node list may be shorter than the node
// count, or empty.
template <class T>
const T* entry(const std::vector<T>& list, NodeIndex node) {
  return node < list.size() ? &list[node] : nullptr;
}

// A present entry of a list of optional values.
template <class T>
const T* present(const std::vector<std::optional<T>>& list, NodeIndex node) {
  if (node >= list.size() || !list[node]) return nullptr;
  return &*list[node];
}

// A non-empty function object of a builder list.
template <class F>
const F* builder(const std::vector<F>& list, NodeIndex node) {
  if (node >= list.size() || !list[node]) return nullptr;
  return &list[node];
}

// The pointer leads into the slot itself, so it holds only until that slot is reset.
template <class T>
const T* view(const std::optional<T>& slot) {
  return slot ? &*slot : nullptr;
}

// The box starts out inverted, so min.x > max.x after the loop means that no position widened it,
// which is reported as no box.
std::optional<math::Aabb> box_of_positions(const std::vector<math::Vec3>& positions) {
  if (positions.empty()) return std::nullopt;
  math::Aabb box = gpu_surface::empty_box();
  for (const auto& p : positions) box.add(p);
  if (box.min.x > box.max.x) return std::nullopt;
  return box;
}

std::optional<math::Aabb> non_empty(const std::optional<math::Aabb>& box) {
  if (box && box->min.x <= box->max.x) return box;
  return std::nullopt;
}

}  // namespace

MeshGeometry MeshGeometry::with_curves(std::vector<Mesher> meshers, std::vector<Curves> free_curves,
                                       std::string generator) {
  MeshGeometry g;
  // The size must be read before the move on the next line; `count_` then bounds every access to
  // `caches_`, which has no bounds check of its own.
  g.count_ = meshers.size();
  g.meshers_ = std::move(meshers);
  g.caches_ = std::make_unique<MeshCache[]>(g.count_);
  g.built_.resize(g.count_);
  g.edges_.resize(g.count_);
  g.isocurves_.resize(g.count_);
  g.free_curves_ = std::move(free_curves);
  g.generator_ = std::move(generator);
  return g;
}

MeshGeometry MeshGeometry::make(std::vector<Mesher> meshers, std::string generator) {
  // Sized while `meshers` is still intact: one absent curve set per node.
  std::vector<Curves> curves(meshers.size());
  return with_curves(std::move(meshers), std::move(curves), std::move(generator));
}

// Wraps each builder so that its result is held by shared pointer, the form in which `built_`
// keeps them.
MeshGeometry MeshGeometry::from_built(std::vector<BuiltBuilder> built, std::string generator) {
  std::vector<SharedBuiltBuilder> shared(built.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    // An empty builder has to stay empty: once wrapped it would look present to `builder()` and be
    // called with nothing behind it.
    if (!built[i]) continue;
    shared[i] = [build = std::move(built[i])] { return std::make_shared<const Built>(build()); };
  }
  return from_shared_built(std::move(shared), std::move(generator));
}

// The empty meshers only set the node count and the cache size; `built_` then supplies the
// results. As results are shared, several nodes' builders can return the same Built.
MeshGeometry MeshGeometry::from_shared_built(std::vector<SharedBuiltBuilder> built, std::string generator) {
  MeshGeometry g = make(std::vector<Mesher>(built.size()), std::move(generator));
  g.built_ = std::move(built);
  return g;
}

// A node with both sources would answer `get_edges_as_beziers` from the given set but polylines
// and edge ids from the builder, so the two could disagree. The check covers the length both lists
// have in common and runs before anything is replaced.
MeshGeometry MeshGeometry::with_edges(std::vector<Curves> edges) && {
  const std::size_t n = std::min(built_.size(), edges.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (built_[i] && edges[i]) {
      fault("node " + std::to_string(i) +
            " has both a reader-supplied edge set and a builder that yields its own edges -- pick one");
    }
  }
  edges_ = std::move(edges);
  return std::move(*this);
}

MeshGeometry MeshGeometry::with_isocurves(std::vector<Curves> isocurves) && {
  isocurves_ = std::move(isocurves);
  return std::move(*this);
}

MeshGeometry MeshGeometry::with_work(std::vector<Estimator> work) && {
  work_ = std::move(work);
  return std::move(*this);
}

MeshGeometry MeshGeometry::with_estimators(std::vector<Estimator> estimators) && {
  estimators_ = std::move(estimators);
  return std::move(*this);
}

MeshGeometry MeshGeometry::with_generators(std::vector<std::string> generators) && {
  generators_ = std::move(generators);
  return std::move(*this);
}

MeshGeometry MeshGeometry::with_free_curves(std::vector<Curves> free_curves) && {
  free_curves_ = std::move(free_curves);
  return std::move(*this);
}

MeshGeometry MeshGeometry::with_surface_builders(std::vector<SurfaceBuilder> builders) && {
  surface_builders_ = std::move(builders);
  return std::move(*this);
}

MeshGeometry MeshGeometry::with_isocurve_builders(std::vector<CurveBuilder> builders) && {
  isocurve_builders_ = std::move(builders);
  return std::move(*this);
}

MeshGeometry MeshGeometry::with_breps(std::vector<BodyProvider> providers) && {
  breps_ = std::move(providers);
  return std::move(*this);
}

MeshGeometry MeshGeometry::with_surfaces(
    std::vector<std::optional<std::vector<gpu_surface::GpuSurface>>> surfaces) && {
  surfaces_ = std::move(surfaces);
  return std::move(*this);
}

// Requires node < count_, which the callers check. A shared builder takes precedence over a
// mesher, whose bare mesh is wrapped in a Built without edges. A node with neither yields null.
// The returned reference leads into the cache slot, so it must not be used after the node is
// forgotten.
const std::shared_ptr<const Built>& MeshGeometry::built(NodeIndex node) const {
  return caches_[node].built.get_or_init([&]() -> std::shared_ptr<const Built> {
    if (const SharedBuiltBuilder* build = builder(built_, node)) return (*build)();
    if (const Mesher* mesher = builder(meshers_, node)) {
      auto made = std::make_shared<Built>();
      made->mesh = (*mesher)();
      return made;
    }
    return nullptr;
  });
}

// A result without indices counts as no mesh, because a builder may yield edges alone.
const Mesh* MeshGeometry::mesh(NodeIndex node) const {
  const std::shared_ptr<const Built>& made = built(node);
  return made != nullptr && !made->mesh.indices.empty() ? &made->mesh : nullptr;
}

std::optional<std::vector<gpu_surface::GpuSurface>> MeshGeometry::surfaces_of(NodeIndex node) const {
  if (const SurfaceBuilder* build = builder(surface_builders_, node)) return (*build)();
  return std::nullopt;
}

const Mesh* MeshGeometry::get_mesh(NodeIndex node) const {
  if (node >= count_) return nullptr;
  return mesh(node);
}

const std::vector<RationalBezier>* MeshGeometry::get_curves_as_beziers(NodeIndex node) const {
  return present(free_curves_, node);
}

// Tries the given edges, then the builder's own pieces, then the builder's polylines converted to
// curves, and last the feature edges of the mesh. The last step is for nodes with a plain mesher
// only; a builder without edges gets no edges derived from its mesh.
const std::vector<RationalBezier>* MeshGeometry::get_edges_as_beziers(NodeIndex node) const {
  if (const auto* given = present(edges_, node)) return given;
  if (node >= count_) return nullptr;
  const std::shared_ptr<const Built>& made = built(node);
  const bool from_builder = builder(built_, node) != nullptr;
  // A builder's own pieces are shared with every node it answers; others are made per node.
  if (from_builder && made != nullptr && !made->edge_beziers.empty()) return &made->edge_beziers;
  return view(caches_[node].edge_beziers.get_or_init([&]() -> std::optional<std::vector<RationalBezier>> {
    if (made == nullptr) return std::nullopt;
    if (from_builder) return beziers_from_polylines(made->edge_polylines);
    if (made->mesh.indices.empty()) return std::nullopt;
    std::vector<RationalBezier> out;
    // Keeps edges used once or more than twice, and those whose two normals have a dot product
    // below 0.766: faces at right angles give 0 and are kept, coplanar ones give 1 and are
    // dropped.
    for (const auto& segment : made->mesh.feature_edges(0.766)) {
      const math::Vec3 a = segment[0], b = segment[1];
      // Control points at thirds with equal weights make the cubic an evenly parametrised straight
      // line: from x = 0 to x = 3 they lie at 0, 1, 2 and 3.
      const math::Vec3 third = (b - a) / 3.0;
      out.push_back(RationalBezier{{a, a + third, a + third * 2.0, b}, {1, 1, 1, 1}});
    }
    return out;
  }));
}

// Only nodes with a builder have polylines; for a plain mesher the result is null even though its
// edges are available as beziers. An empty list from a builder is returned as such, not as null.
const std::vector<Polyline>* MeshGeometry::get_edges_as_polylines(NodeIndex node) const {
  if (node >= count_ || builder(built_, node) == nullptr) return nullptr;
  const std::shared_ptr<const Built>& made = built(node);
  return made != nullptr ? &made->edge_polylines : nullptr;
}

const std::vector<std::optional<std::uint64_t>>* MeshGeometry::get_edge_ids(NodeIndex node) const {
  if (node >= count_ || builder(built_, node) == nullptr) return nullptr;
  const std::shared_ptr<const Built>& made = built(node);
  return made != nullptr && !made->edge_ids.empty() ? &made->edge_ids : nullptr;
}

// An isocurve builder is asked before the mesh, so a node that has one is not meshed for its
// isocurves.
const std::vector<RationalBezier>* MeshGeometry::get_isocurves_as_beziers(NodeIndex node) const {
  if (const auto* given = present(isocurves_, node)) return given;
  if (node >= count_) return nullptr;
  return view(caches_[node].isocurves.get_or_init([&]() -> std::optional<std::vector<RationalBezier>> {
    if (const CurveBuilder* build = builder(isocurve_builders_, node)) return (*build)();
    const Mesh* made = mesh(node);
    if (made == nullptr) return std::nullopt;
    return beziers_from_polylines(made->axis_sections());
  }));
}

const std::vector<math::Vec3>* MeshGeometry::get_points(NodeIndex) const { return nullptr; }

// `bounds` is not reset, so a box worked out earlier stays available without meshing again.
// Pointers that the getters returned into the other slots must not be used afterwards.
void MeshGeometry::forget_slots(MeshCache& cache) noexcept {
  cache.built.reset();
  cache.edge_beziers.reset();
  cache.isocurves.reset();
  cache.surfaces.reset();
}

void MeshGeometry::forget_meshes() {
  for (std::uint64_t i = 0; i < count_; ++i) forget_slots(caches_[i]);
}

// Only looks at the slot and never starts a build, unlike `get_mesh`.
bool MeshGeometry::is_meshed(NodeIndex node) const {
  if (node >= count_) return false;
  const auto* slot = caches_[node].built.get();
  return slot != nullptr && *slot != nullptr && !(*slot)->mesh.indices.empty();
}

void MeshGeometry::forget_mesh(NodeIndex node) {
  if (node < count_) forget_slots(caches_[node]);
}

// A mesh already cached gives the exact count, three indices to a triangle: 36 indices are 12
// triangles. Otherwise the node's estimator is asked, and nothing is meshed for the answer.
std::optional<std::uint64_t> MeshGeometry::estimate_triangles(NodeIndex node) const {
  if (node < count_) {
    const auto* slot = caches_[node].built.get();
    if (slot != nullptr && *slot != nullptr && !(*slot)->mesh.indices.empty()) return (*slot)->mesh.indices.size() / 3;
  }
  if (const Estimator* estimate = builder(estimators_, node)) return (*estimate)();
  return std::nullopt;
}

std::optional<std::uint64_t> MeshGeometry::mesh_work(NodeIndex node) const {
  if (const Estimator* work = builder(work_, node)) return (*work)();
  return std::nullopt;
}

const std::vector<gpu_surface::GpuSurface>* MeshGeometry::get_surfaces(NodeIndex node) const {
  if (const auto* given = present(surfaces_, node)) return given;
  if (node >= count_) return nullptr;
  return view(caches_[node].surfaces.get_or_init([&] { return surfaces_of(node); }));
}

BodyHandle MeshGeometry::get_brep(NodeIndex node) const {
  if (const BodyProvider* provide = builder(breps_, node)) return (*provide)();
  return {};
}

// Goes through the sources from cheapest to dearest and takes the first that yields a box; the
// result is cached, including the absence of one.
const math::Aabb* MeshGeometry::get_bounds(NodeIndex node) const {
  if (node >= count_) return nullptr;
  MeshCache& cache = caches_[node];
  return view(cache.bounds.get_or_init([&]() -> std::optional<math::Aabb> {
    // What is already cached comes first, so a box costs no meshing when surfaces are known.
    if (const auto* filled = cache.surfaces.get(); filled != nullptr && filled->has_value()) {
      if (auto box = non_empty(gpu_surface::surface_bounds_placed(**filled, math::Transform::identity()))) return box;
    }
    if (const auto* filled = cache.built.get(); filled != nullptr && *filled != nullptr && !(*filled)->mesh.indices.empty()) {
      if (auto box = box_of_positions((*filled)->mesh.positions)) return box;
    }
    // The first step that may build a mesh. Surfaces are built below only for a node that has no
    // mesh.
    if (const Mesh* made = mesh(node)) return box_of_positions(made->positions);
    if (const auto* faces = get_surfaces(node)) {
      if (auto box = non_empty(gpu_surface::surface_bounds_placed(*faces, math::Transform::identity()))) return box;
    }
    if (const auto* curves = present(free_curves_, node); curves != nullptr && !curves->empty()) {
      math::Aabb box = gpu_surface::empty_box();
      for (const auto& curve : *curves) {
        // Boxes the control points, not the curve, so the box can be larger than needed: with
        // equal weights, a quadratic through control heights 0, 2, 0 rises only to 1.
        for (const auto& p : curve.points) box.add(p);
      }
      if (box.min.x <= box.max.x) return box;
    }
    return std::nullopt;
  }));
}

// Free curves decide first, even an empty set of them; then comes the node's own name, and an
// empty or missing one falls back to the common generator. The view may lead into the stored
// strings, so it must not outlive this object.
std::string_view MeshGeometry::get_generator(NodeIndex node) const {
  if (present(free_curves_, node) != nullptr) return "curve";
  if (const std::string* name = entry(generators_, node); name != nullptr && !name->empty()) return *name;
  return generator_;
}

}  // namespace orvalinth
