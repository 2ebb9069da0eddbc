/*
 * Turns a CAD document into a glTF node tree and writes it to a sink or a file. build_document
 * groups the placements by the node that selects them, marks the instanced nodes, then walks down
 * from the roots with Emit. Emit::node appends children before their parent and drops branches
 * with nothing to draw, while Emit::entry supplies the mesh and material of each placement. Caches
 * shared by the whole walk let repeated geometry reuse its vertex data. The write and save
 * functions encode the finished builder.
 */
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "orvalinth/placement.hpp"
#include "orvalinth_gltf/gltf.hpp"

namespace orvalinth_gltf {

namespace {

using orvalinth::CadDocument;
using orvalinth::NodeIndex;
using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth::placement::Placement;

// The comparison is exact, so a transform that is off by a rounding error still gets its matrix
// written.
bool is_identity(const Transform& t) {
  return t.x == Vec3{1, 0, 0} && t.y == Vec3{0, 1, 0} && t.z == Vec3{0, 0, 1} && t.origin == Vec3{0, 0, 0};
}

// A matrix glTF readers accept: finite, and its axes non-zero and pairwise perpendicular, so
// that it splits into translation, rotation and (possibly negative) scale.
bool is_trs(const Transform& t) {
  const Vec3 axes[3] = {t.x, t.y, t.z};
  if (!t.origin.is_finite()) return false;
  double lengths[3];
  for (int i = 0; i < 3; ++i) {
    if (!axes[i].is_finite()) return false;
    lengths[i] = axes[i].length();
    if (!(lengths[i] > 0.0) || !std::isfinite(lengths[i])) return false;
  }
  constexpr double tolerance = 1e-6;
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      // The limit grows with both lengths, so it bounds the cosine of the angle whatever the
      // scale. Axes (1000, 0, 0) and (1, 1000, 0) have a dot product of 1000 against a limit of
      // about 1 and are refused.
      if (std::fabs(axes[i].dot(axes[j])) > tolerance * lengths[i] * lengths[j]) return false;
    }
  }
  return true;
}

// glTF stores matrices column by column: each axis is followed by 0, and the origin sits in
// elements 12 to 14 with 1 after it.
std::array<float, 16> matrix_of(const Transform& t) {
  auto f = [](double v) { return static_cast<float>(v); };
  return {f(t.x.x), f(t.x.y), f(t.x.z), 0.0f, f(t.y.x), f(t.y.y), f(t.y.z), 0.0f,
          f(t.z.x), f(t.z.y), f(t.z.z), 0.0f, f(t.origin.x), f(t.origin.y), f(t.origin.z), 1.0f};
}

// One drawable placement, held back until node() knows whether it gets its own glTF node or merges
// into the selecting one. No matrix means identity, or vertices that already carry the transform.
struct Entry {
  std::string name;
  std::optional<std::array<float, 16>> matrix;
  std::uint64_t mesh = 0;
};

// State of one walk over one document. It holds references, so the builder and the document must
// outlive it.
struct Emit {
  Builder& builder;
  const CadDocument& document;
  std::map<NodeIndex, std::vector<Placement>> placements_by_select;
  // Nodes that others instance. They serve as prototypes, and node() does not emit them at their
  // own place in the tree.
  std::set<NodeIndex> instanced;
  // An empty value is remembered too: it marks geometry without a usable triangle, which is then
  // not tried again.
  std::map<NodeIndex, std::optional<Vertices>> vertices_cache;
  std::map<std::pair<NodeIndex, std::uint64_t>, std::uint64_t> mesh_cache;
  std::set<NodeIndex> entered;  // every node is emitted at most once, so cycles end

  // Returns the index of the emitted glTF node, or nothing if the node was skipped or has nothing
  // to draw. Children are appended first because the parent must list their final indices.
  std::optional<std::uint64_t> node(NodeIndex a) {
    const orvalinth::Node* n = document.node(a);
    if (n == nullptr || instanced.count(a) > 0) return std::nullopt;
    // The node is marked before its children are visited; marking it afterwards would let a cycle
    // recurse without end.
    if (!entered.insert(a).second) return std::nullopt;

    std::vector<std::uint64_t> children;
    for (const NodeIndex c : n->children) {
      if (auto emitted = node(c)) children.push_back(*emitted);
    }

    std::vector<Entry> entries;
    if (auto group = placements_by_select.find(a); group != placements_by_select.end()) {
      for (const Placement& p : group->second) {
        if (auto e = entry(*n, p)) entries.push_back(std::move(*e));
      }
    }

    // Returning nothing also keeps this node out of its parent's list, so an empty branch
    // disappears all the way up.
    if (children.empty() && entries.empty()) return std::nullopt;
    // A lone placement needs no group: the mesh and matrix go on a node bearing the selecting
    // node's name, and the entry's own name is dropped.
    if (children.empty() && entries.size() == 1) {
      builder.nodes.push_back(GltfNode{n->name, {}, entries[0].mesh, entries[0].matrix});
      return builder.nodes.size() - 1;
    }
    for (auto& e : entries) {
      builder.nodes.push_back(GltfNode{std::move(e.name), {}, e.mesh, e.matrix});
      children.push_back(builder.nodes.size() - 1);
    }
    // Groups never carry a matrix, so the matrix on a placement's node is its whole transform
    // within the scene.
    builder.nodes.push_back(GltfNode{n->name, std::move(children), std::nullopt, std::nullopt});
    return builder.nodes.size() - 1;
  }

  std::optional<Entry> entry(const orvalinth::Node& select, const Placement& p) {
    const orvalinth::Node* geometry = document.node(p.geometry);
    MaterialKey key;
    // The selecting node's first colour wins over the geometry's first colour; with neither, the
    // default key's colour stays.
    if (!select.colours.empty()) {
      key.colour = select.colours.front();
    } else if (geometry != nullptr && !geometry->colours.empty()) {
      key.colour = geometry->colours.front();
    }
    const std::uint64_t material = builder.material(key);

    Entry e;
    e.name = geometry != nullptr ? geometry->name : std::string();
    if (!is_trs(p.transform)) {
      // Readers refuse a sheared or collapsed matrix, so this copy is written with its
      // transform applied to its own vertices and shares no mesh.
      const orvalinth::Mesh* mesh = document.get_mesh(p.geometry);
      if (mesh == nullptr) return std::nullopt;
      // A copy, because the document is read-only and other placements may still need the
      // untransformed mesh.
      orvalinth::Mesh baked = *mesh;
      baked.transform(p.transform);
      auto v = builder.vertices(baked);
      if (!v) return std::nullopt;
      e.mesh = builder.mesh(*v, material);
      return e;
    }
    // Reuse has two levels. Same geometry and material share a whole mesh; same geometry in
    // another material gets a new mesh over the cached accessors.
    const auto cached = mesh_cache.find({p.geometry, material});
    if (cached != mesh_cache.end()) {
      e.mesh = cached->second;
    } else {
      auto v = vertices_cache.find(p.geometry);
      if (v == vertices_cache.end()) {
        const orvalinth::Mesh* mesh = document.get_mesh(p.geometry);
        std::optional<Vertices> made;
        if (mesh != nullptr) made = builder.vertices(*mesh);
        // Stored even when empty, so the next placement of this geometry finds the failure at
        // once.
        v = vertices_cache.emplace(p.geometry, made).first;
      }
      if (!v->second) return std::nullopt;
      e.mesh = builder.mesh(*v->second, material);
      mesh_cache.emplace(std::make_pair(p.geometry, material), e.mesh);
    }
    if (!is_identity(p.transform)) e.matrix = matrix_of(p.transform);
    return e;
  }
};

}  // namespace

Builder build_document(const CadDocument& document, std::uint8_t winding) {
  Builder builder(winding);
  // The empty braces start the five containers in the order they are declared in Emit.
  Emit emit{builder, document, {}, {}, {}, {}, {}};
  for (const Placement& p : orvalinth::placement::placements(document)) {
    emit.placements_by_select[p.select].push_back(p);
  }
  // This set must be complete before the walk starts, since node() consults it on every visit.
  for (const auto& n : document.nodes) {
    if (n.instance_of) emit.instanced.insert(*n.instance_of);
  }
  std::vector<NodeIndex> roots = document.roots;
  // Without listed roots, every node that has no parent becomes one. Prototypes among them are
  // still turned away by node().
  if (roots.empty()) {
    for (const auto& n : document.nodes) {
      if (!n.parent) roots.push_back(n.index);
    }
  }
  // All roots share one Emit, so a node reachable from two of them appears only under the first.
  for (const NodeIndex r : roots) {
    if (auto emitted = emit.node(r)) builder.scene_roots.push_back(*emitted);
  }
  return builder;
}

namespace {

// An oversized GLB is reported before anything reaches the sink; the JSON form can fail only in
// the sink's own write.
orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> encode_to(const Builder& b, bool binary,
                                                                     orvalinth::ByteSink& out) {
  if (binary) {
    auto bytes = b.glb();
    if (!bytes) return orvalinth::unexpected(std::move(bytes.error()));
    return out.write(*bytes);
  }
  return out.write(b.gltf());
}

}  // namespace

orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> write_document_glb_with(const CadDocument& document,
                                                                                  std::uint8_t winding,
                                                                                  orvalinth::ByteSink& out) {
  return encode_to(build_document(document, winding), true, out);
}

orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> write_document_gltf_with(const CadDocument& document,
                                                                                   std::uint8_t winding,
                                                                                   orvalinth::ByteSink& out) {
  return encode_to(build_document(document, winding), false, out);
}

// Encodes into memory first and opens the path only on success, so a failed encoding leaves an
// existing file as it was.
orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> save_document(const CadDocument& document,
                                                                         std::uint8_t winding,
                                                                         const std::string& path, bool binary) {
  orvalinth::StringSink sink;
  auto encoded = encode_to(build_document(document, winding), binary, sink);
  if (!encoded) return encoded;
  return orvalinth::write_file(path, sink.bytes());
}

}  // namespace orvalinth_gltf
