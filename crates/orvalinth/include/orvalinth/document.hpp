#pragma once
// The document every reader returns: a tree of nodes with properties, placements, colours and
// visibility, document-level properties and notes, kinematics, the length unit, and one
// geometry object that answers per-node geometry questions on request.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/cad_geometry.hpp"

namespace orvalinth {

// A property value: a tagged union of six kinds in tag order.
struct Value {
  struct Text {
    std::string text;
  };
  struct Integer {
    std::int64_t value = 0;
  };
  struct Real {
    double value = 0;
  };
  struct Bool {
    bool value = false;
  };
  struct List {
    std::vector<Value> items;  // nested lists allowed
  };
  // Another item of the file, e.g. "#12" for a STEP-encoded entity instance.
  struct Reference {
    std::string text;
  };
  using Kind = std::variant<Text, Integer, Real, Bool, List, Reference>;
  static constexpr const char* kind_names[] = {"Text", "Integer", "Real", "Bool", "List", "Reference"};

  Kind kind;

  static Value text(std::string t) { return {Text{std::move(t)}}; }
  static Value integer(std::int64_t v) { return {Integer{v}}; }
  static Value real(double v) { return {Real{v}}; }
  static Value boolean(bool v) { return {Bool{v}}; }
  static Value list(std::vector<Value> items) { return {List{std::move(items)}}; }
  static Value reference(std::string t) { return {Reference{std::move(t)}}; }

  // The display form: texts and references as they are, integers in decimal, reals in the plain
  // decimal form (1, 0.25, -0, NaN, inf), true/false, lists as [a, 1] (texts not quoted).
  std::string display() const;
};

struct Property {
  std::string name;
  Value value;

  // A property holding the text kind.
  static Property text(std::string name, std::string text) {
    return {std::move(name), Value::text(std::move(text))};
  }
};

// One node of a document. Indices here are not checked when the document is built: one at or
// beyond the node count can occur and every consumer skips or refuses it.
struct Node {
  std::optional<NodeIndex> instance_of;  // the prototype this node places
  std::optional<NodeIndex> parent;       // absent for roots
  std::optional<NodeIndex> select_as;    // reported when this node is picked; else `index`
  std::string id;                        // the file's identifier (may be empty)
  std::string name;                      // display name (may be empty)
  std::string kind;                      // the file's own entity or class name (may be empty)
  std::vector<Rgba> colours;             // the first one is the node colour
  std::vector<Property> properties;
  std::vector<NodeIndex> children;       // in the file's order
  NodeIndex index = 0;                   // the node's own position in the node list
  // Places the node's own geometry in the document frame. Used as stored: never composed with
  // the parents' transforms. Inside a prototype it is relative to the placing instance.
  math::Transform transform;
  bool has_geometry = false;  // the geometry object has something for this node
  bool visible = true;        // the file shows the node
};

struct Link {
  std::string name;
  std::vector<NodeIndex> nodes;  // the nodes the link moves
};

struct Joint {
  std::string name;
  std::uint64_t start = 0;  // a position in Kinematics::links
  std::uint64_t end = 0;
};

struct Kinematics {
  std::vector<Link> links;
  std::vector<Joint> joints;
};

// A read file. Built once by a reader and then only read; only the geometry's caches change.
// All accessors read the document only and may run on any thread at once. A document without a
// geometry object answers every geometry question with the empty answer.
struct CadDocument {
  std::vector<Property> properties;
  std::vector<Node> nodes;
  std::vector<NodeIndex> roots;
  std::vector<std::string> diagnostics;
  std::unique_ptr<CadGeometry> geometry;
  Kinematics kinematics;
  double metres_per_unit = 1;  // length of one model unit in metres

  // The node at `index`, or nullptr when the index is at or beyond the node count.
  const Node* node(NodeIndex index) const noexcept { return index < nodes.size() ? &nodes[index] : nullptr; }

  // Forwarded to the geometry.
  const Mesh* get_mesh(NodeIndex node) const;
  const std::vector<RationalBezier>* get_curves_as_beziers(NodeIndex node) const;
  const std::vector<RationalBezier>* get_edges_as_beziers(NodeIndex node) const;
  const std::vector<RationalBezier>* get_isocurves_as_beziers(NodeIndex node) const;
  bool is_meshed(NodeIndex node) const;
  std::optional<std::uint64_t> estimate_triangles(NodeIndex node) const;
  const std::vector<gpu_surface::GpuSurface>* get_surfaces(NodeIndex node) const;
  BodyHandle get_brep(NodeIndex node) const;
  const math::Aabb* get_bounds(NodeIndex node) const;
  std::optional<Mesh> get_surface_proxy_mesh(NodeIndex node, std::uint64_t divisions) const;
  std::vector<std::string> geometry_diagnostics() const;

  // The node's free curves flattened, one polyline per curve.
  std::vector<Polyline> get_curves_as_polylines(NodeIndex node) const;
  // The node's isocurves flattened, one polyline per curve.
  std::vector<Polyline> get_isocurves_as_polylines(NodeIndex node) const;
  // One polyline per curve, with the tolerance 0.001 x the node's box diagonal, or per curve
  // 0.001 x max(distance of its end control points, 1e-6) when the box gives none.
  std::vector<Polyline> flatten_curves(const std::vector<RationalBezier>* curves, NodeIndex node) const;
  // One colour per edge of get_edges_as_beziers, or an empty list when there is no colour map,
  // the ids do not match the edges, or no edge has a colour.
  std::vector<Rgba> edge_colours(NodeIndex node) const;
  // The node's edge polylines (or its flattened edge Beziers) with edge_colours.
  std::pair<std::vector<Polyline>, std::vector<Rgba>> edges_with_colours(NodeIndex node) const;
  // The node's edges when the geometry has them without meshing; otherwise nullptr.
  const std::vector<RationalBezier>* get_edges_from_surfaces_as_beziers(NodeIndex node) const;

  // Edge lines drawn straight from the node's GPU surfaces: each B-rep edge once, the trim
  // stretches no edge covers without an id. The colour list is empty or one per polyline.
  std::pair<std::vector<Polyline>, std::vector<Rgba>> surface_edges_with_colours(NodeIndex node) const;
  // Lines of constant u and v across the node's non-planar GPU surfaces, clipped by their trims.
  std::vector<Polyline> get_isocurves_from_surfaces(NodeIndex node) const;
};

// One straight cubic piece per pair of consecutive points of each polyline (polylines with
// fewer than two points give nothing). The input is consumed.
std::vector<RationalBezier> beziers_from_polylines(std::vector<Polyline> polylines);

}  // namespace orvalinth
