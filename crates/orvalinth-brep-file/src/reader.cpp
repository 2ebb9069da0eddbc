#include "orvalinth_brep_file/reader.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "orvalinth/hash.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/nurbs/finite.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep_file/body_mesh.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "read_support.hpp"

namespace orvalinth_brep_file {

namespace {

using orvalinth::BodyHandle;
using orvalinth::Built;
using orvalinth::CadDocument;
using orvalinth::Counted;
using orvalinth::MeshGeometry;
using orvalinth::Node;
using orvalinth::NodeIndex;
using orvalinth::Property;
using orvalinth::Value;
using orvalinth::math::Transform;
using orvalinth_brep::TrimmedBrep;

std::string_view surface_name(const geometry::Surface& s) {
  return std::visit(detail::overloaded{
                        [](const geometry::Plane&) { return std::string_view("plane"); },
                        [](const geometry::Cylinder&) { return std::string_view("cylinder"); },
                        [](const geometry::Cone&) { return std::string_view("cone"); },
                        [](const geometry::Sphere&) { return std::string_view("sphere"); },
                        [](const geometry::Torus&) { return std::string_view("torus"); },
                        [](const geometry::Extrusion&) { return std::string_view("linear extrusion"); },
                        [](const geometry::Revolution&) { return std::string_view("surface of revolution"); },
                        [](const geometry::NurbsSurface&) { return std::string_view("B-spline surface"); },
                        [](const geometry::TrimmedSurface&) { return std::string_view("trimmed surface"); },
                        [](const geometry::OffsetSurface&) { return std::string_view("offset surface"); },
                    },
                    static_cast<const geometry::SurfaceKind&>(s));
}

// The face's stored triangulation placed as a mesh, with its crease edges.
Built stored_mesh(const Model& model, Index triangulation, const Transform& placement) {
  const tessellation::Triangulation& t = model.triangulations[triangulation];
  Built built;
  orvalinth::mesh::Mesh& mesh = built.mesh;
  mesh.positions.reserve(t.nodes.size());
  for (const auto& p : t.nodes) mesh.positions.push_back(placement.apply_point(p));
  mesh.indices.reserve(3 * t.triangles.size());
  for (const auto& tri : t.triangles) mesh.indices.insert(mesh.indices.end(), tri.begin(), tri.end());
  if (!t.normals.empty() && t.normals.size() == t.nodes.size()) {
    mesh.normals.reserve(t.normals.size());
    for (const auto& n : t.normals) mesh.normals.push_back(placement.apply_vector(n));
  } else {
    mesh.compute_smooth_normals();
  }
  for (const auto& segment : mesh.feature_edges(0.766)) built.edge_polylines.push_back({segment[0], segment[1]});
  return built;
}

// The mesh as made, or nothing with a note when a coordinate came out not finite: the scanner
// reads finite numbers only, but stored nodes or placements near the largest double can still
// overflow in normals and placed points.
Built finite_or_nothing(Built built, const std::string& node_name, MeshNotes& notes) {
  if (orvalinth::nurbs::geometry::is_finite(built)) return built;
  notes.add("node \"" + node_name + "\": its mesh came out with numbers that are not finite; it was left out");
  return Built{};
}

// The placed copy of a body, made once on first request.
struct PlacedBody {
  Counted<const TrimmedBrep> body;
  Transform placement;
  orvalinth::OnceLock<Counted<const TrimmedBrep>> moved;

  BodyHandle get() {
    if (placement == Transform::identity()) return BodyHandle(body);
    const auto& copy = moved.get_or_init([&] {
      auto t = body->transformed(placement);
      if (!t) return Counted<const TrimmedBrep>();
      return Counted<const TrimmedBrep>::make(std::move(*t));
    });
    return BodyHandle(copy);
  }
};

struct WalkEntry {
  std::optional<NodeIndex> parent;
  Index shape = 0;
  Transform placement;
  bool inherited = false;
  bool barren = false;  // an ancestor's faces were converted and gave no body
  // The face records that the body of the nearest ancestor with one made faces of; they are
  // drawn by that body and draw no stored triangulation of their own.
  std::shared_ptr<const std::unordered_set<Index, orvalinth::IdHash>> held;
  bool exit = false;  // marks the end of the shape's subtree on the current path
};

// The uses of a shape that get nodes, in listed order: a use repeated at the same location keeps
// only its last listing (the one the walk takes first).
class Uses {
 public:
  explicit Uses(const Model& model) : model_(model), lists_(model.shapes.size()) {}

  const std::vector<const shape::ShapeRef*>& of(Index shape) {
    auto& list = lists_[shape];
    if (!list) {
      list.emplace();
      const auto& children = model_.shapes[shape].children;
      std::set<std::pair<Index, Index>> seen;  // (shape, location index + 1, 0 for none)
      for (std::size_t c = children.size(); c-- > 0;) {
        if (seen.emplace(children[c].shape, children[c].location ? *children[c].location + 1 : 0).second)
          list->push_back(&children[c]);
      }
      std::reverse(list->begin(), list->end());
    }
    return *list;
  }

 private:
  const Model& model_;
  std::vector<std::optional<std::vector<const shape::ShapeRef*>>> lists_;
};

// The number of nodes the document walk makes from the root, counted without making them; stops
// once past `limit`.
std::uint64_t unfolded(const Model& model, Uses& uses, Index root, std::uint64_t limit) {
  struct Step {
    Index shape;
    bool exit;
  };
  std::vector<std::uint32_t> on_path(model.shapes.size(), 0);
  std::vector<Step> work{{root, false}};
  std::uint64_t nodes = 0;
  while (!work.empty() && nodes <= limit) {
    Step step = work.back();
    work.pop_back();
    if (step.exit) {
      --on_path[step.shape];
      continue;
    }
    if (step.shape >= model.shapes.size() || on_path[step.shape] > 0) continue;
    ++nodes;
    if (model.shapes[step.shape].kind == shape::Kind::face) continue;
    ++on_path[step.shape];
    work.push_back({step.shape, true});
    for (const shape::ShapeRef* use : uses.of(step.shape)) work.push_back({use->shape, false});
  }
  return nodes;
}

}  // namespace

orvalinth::Result<CadDocument, std::string> document_of(std::shared_ptr<const Model> model, std::uint64_t node_limit) {
  if (!model->root) return orvalinth::unexpected(std::string("no root shape in this file"));
  const std::size_t shape_count = model->shapes.size();
  std::vector<std::optional<std::uint64_t>> face_counts(shape_count);
  // Counting is exact for every file of real shapes; a graph built to make it quadratic (a chain
  // of a million nested groups) gets the counts reached within the budget.
  Model::Marks marks(shape_count);
  std::uint64_t count_budget = std::uint64_t{1} << 26;
  const std::vector<bool> meshable = model->meshable_shapes();
  // Bodies are converted once per shape, in the shape's own frame, and shared by its uses.
  struct Converted {
    std::optional<Counted<const TrimmedBrep>> body;
    std::shared_ptr<const std::unordered_set<Index, orvalinth::IdHash>> faces;  // the records it holds
  };
  std::unordered_map<Index, Converted, orvalinth::IdHash> bodies;
  std::vector<std::uint32_t> on_path(shape_count, 0);

  CadDocument doc;
  doc.properties.push_back(Property::text("Schema", "CASCADE Topology V" + std::to_string(model->version)));
  std::vector<MeshGeometry::BuiltBuilder> built;
  std::vector<MeshGeometry::Estimator> estimators;
  std::vector<MeshGeometry::Estimator> figures;
  std::vector<MeshGeometry::BodyProvider> providers;
  std::vector<MeshGeometry::CurveBuilder> isocurves;
  auto notes = std::make_shared<MeshNotes>();

  const shape::Root& root = *model->root;
  // Shared sub-shapes unfold into one node per path: a file can ask for more nodes than it has
  // bytes by far. They are counted before any is made.
  Uses uses(*model);
  const std::uint64_t node_count = unfolded(*model, uses, root.shape, node_limit);
  if (node_count > node_limit)
    return orvalinth::unexpected(
        detail::cat({"the shapes of this file unfold into more than ", std::to_string(node_limit), " nodes"}));
  doc.nodes.reserve(node_count);
  built.reserve(node_count);
  estimators.reserve(node_count);
  figures.reserve(node_count);
  providers.reserve(node_count);
  isocurves.reserve(node_count);
  std::vector<WalkEntry> work{
      {std::nullopt, root.shape, model->location(root.location), false, false, nullptr, false}};
  while (!work.empty()) {
    WalkEntry entry = std::move(work.back());
    work.pop_back();
    if (entry.exit) {
      --on_path[entry.shape];
      continue;
    }
    // A shape already on its own path would repeat forever.
    if (entry.shape >= shape_count || on_path[entry.shape] > 0) continue;
    const shape::Shape& s = model->shapes[entry.shape];
    const NodeIndex index = doc.nodes.size();
    Node node;
    node.parent = entry.parent;
    node.id = std::to_string(entry.shape);
    node.kind = std::string(shape::kind_name(s.kind));
    node.name = detail::cat({node.kind, " #", node.id});
    node.index = index;
    if (!face_counts[entry.shape]) face_counts[entry.shape] = model->face_count(entry.shape, marks, &count_budget);
    node.properties.push_back({"faces", Value::integer(static_cast<std::int64_t>(*face_counts[entry.shape]))});
    if (s.kind == shape::Kind::face && s.surface && *s.surface < model->surfaces.size())
      node.properties.push_back(Property::text("surface", std::string(surface_name(model->surfaces[*s.surface]))));
    if (s.kind == shape::Kind::vertex && s.point) {
      node.properties.push_back({"x", Value::real(s.point->x)});
      node.properties.push_back({"y", Value::real(s.point->y)});
      node.properties.push_back({"z", Value::real(s.point->z)});
    }

    MeshGeometry::BuiltBuilder mesh_builder;
    MeshGeometry::Estimator estimator;
    // The node's figure of meshing work: its body's mesh_work (faces, a B-spline face as its
    // polynomial patches); for a face whose stored triangles are handed over as they are, 1 and
    // one more per 512 triangles (about a face's work each); 0 for a node with nothing to mesh.
    std::uint64_t figure = 0;
    MeshGeometry::BodyProvider provider;
    MeshGeometry::CurveBuilder isocurve_builder;
    bool barren = entry.barren;
    std::shared_ptr<const std::unordered_set<Index, orvalinth::IdHash>> held = entry.held;
    // A face that the body above it holds is drawn once, by that body: a stored triangulation
    // drawn as well would lie over the body's own triangles.
    const bool held_above = entry.inherited && held != nullptr && held->contains(entry.shape);
    if (s.kind == shape::Kind::face && s.triangulation && *s.triangulation < model->triangulations.size() &&
        !held_above) {
      // The stored triangulation lies in the frame of the face's surface.
      Transform placement = entry.placement;
      Index t = *s.triangulation;
      mesh_builder = [model, t, placement, name = node.name, notes] {
        return finite_or_nothing(stored_mesh(*model, t, placement), name, *notes);
      };
      std::uint64_t triangles = model->triangulations[t].triangles.size();
      estimator = [triangles] { return std::optional<std::uint64_t>(triangles); };
      figure = 1 + triangles / 512;
      node.has_geometry = true;
    } else if (!entry.inherited && !entry.barren &&
               (s.kind == shape::Kind::face || s.kind == shape::Kind::shell || s.kind == shape::Kind::solid ||
                s.kind == shape::Kind::compsolid)) {
      if (meshable[entry.shape]) {
        auto found = bodies.find(entry.shape);
        if (found == bodies.end()) {
          Converted converted;
          std::vector<Index> kept;
          if (auto b = convert::trimmed_brep(*model, entry.shape, &kept)) {
            converted.body = Counted<const TrimmedBrep>::make(std::move(*b));
            converted.faces = std::make_shared<const std::unordered_set<Index, orvalinth::IdHash>>(kept.begin(), kept.end());
          }
          found = bodies.emplace(entry.shape, std::move(converted)).first;
        }
        // The faces under a shape that gave no body give none under its parts either.
        barren = !found->second.body;
        if (found->second.body) {
          held = found->second.faces;
          auto placed = std::make_shared<PlacedBody>();
          placed->body = *found->second.body;
          placed->placement = entry.placement;
          provider = [placed] { return placed->get(); };
          const Counted<const TrimmedBrep>& body = *found->second.body;
          const MeshSettings settings = mesh_settings(*body);
          const Transform placement = entry.placement;
          const Index shape = entry.shape;
          mesh_builder = [body, model, settings, placement, shape, name = node.name, notes] {
            return finite_or_nothing(body_mesh(*body, *model, shape, settings, placement, name, *notes), name, *notes);
          };
          estimator = [body, settings] {
            return std::optional<std::uint64_t>(orvalinth_brep::trimmed_brep::estimate_triangles(
                *body, std::max(settings.tolerance, 1e-9), settings.edge_ceiling));
          };
          isocurve_builder = [body, settings, placement] { return body_isocurves(*body, settings.size, placement); };
          figure = orvalinth_brep::trimmed_brep::mesh_work(*body);
          node.has_geometry = true;
        }
      }
    }
    built.push_back(std::move(mesh_builder));
    estimators.push_back(std::move(estimator));
    figures.push_back([figure] { return std::optional<std::uint64_t>(figure); });
    providers.push_back(std::move(provider));
    isocurves.push_back(std::move(isocurve_builder));

    if (entry.parent) doc.nodes[*entry.parent].children.push_back(index);
    const bool inherited = entry.inherited || node.has_geometry;
    doc.nodes.push_back(std::move(node));

    if (s.kind == shape::Kind::face) continue;
    ++on_path[entry.shape];
    work.push_back({std::nullopt, entry.shape, {}, false, false, nullptr, true});
    // A use repeated at the same location gives one node; a use at another location its own.
    for (const shape::ShapeRef* child : uses.of(entry.shape))
      work.push_back({index, child->shape, entry.placement.compose(model->location(child->location)), inherited, barren,
                      held, false});
  }

  for (const Node& n : doc.nodes)
    if (!n.parent) doc.roots.push_back(n.index);
  doc.geometry = std::make_unique<NotedGeometry>(MeshGeometry::from_built(std::move(built), "brep")
                                                     .with_estimators(std::move(estimators))
                                                     .with_work(std::move(figures))
                                                     .with_isocurve_builders(std::move(isocurves))
                                                     .with_breps(std::move(providers)),
                                                 std::move(notes));
  return doc;
}

orvalinth::Result<CadDocument, orvalinth::CadError> BrepReader::parse_document(orvalinth::Bytes bytes) const {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (orvalinth::utf8_valid_up_to(text) != text.size())
    return orvalinth::unexpected(
        orvalinth::CadError::parsing(detail::cat({"not text, so not a .brep file: ", orvalinth::utf8_problem(text)})));
  auto model = Model::parse(text);
  if (!model) return orvalinth::unexpected(orvalinth::CadError::parsing(std::move(model).error()));
  auto doc = document_of(std::make_shared<const Model>(std::move(*model)));
  if (!doc) return orvalinth::unexpected(orvalinth::CadError::parsing(std::move(doc).error()));
  return std::move(*doc);
}

}  // namespace orvalinth_brep_file
