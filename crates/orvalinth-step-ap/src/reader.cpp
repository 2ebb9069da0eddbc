#include "orvalinth_step_ap/reader.hpp"

#include <algorithm>
#include <map>

#include "assembly.hpp"
#include "csg.hpp"
#include "external.hpp"
#include "geometry.hpp"
#include "geometry_mesh.hpp"
#include "kinematics.hpp"
#include "orvalinth/counted.hpp"
#include "orvalinth/env.hpp"
#include "orvalinth/neighbours.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_step/model.hpp"
#include "reader_tree.hpp"
#include "styling.hpp"
#include "units.hpp"
#include "visibility.hpp"

namespace orvalinth_step_ap::reader {

using orvalinth::Built;
using orvalinth::CadDocument;
using orvalinth::CadError;
using orvalinth::MeshGeometry;
using orvalinth::NodeIndex;
using orvalinth::RationalBezier;
using orvalinth_step::EntityId;
using orvalinth_step::StepModel;

namespace {

// The fill-once cells of one body item, shared by every node that places it.
struct ItemCells {
  orvalinth::OnceLock<std::shared_ptr<const struct MeshCell>> mesh;
  orvalinth::OnceLock<std::vector<RationalBezier>> isocurves;
  orvalinth::OnceLock<orvalinth::BodyHandle> brep;
  orvalinth::OnceLock<std::optional<std::vector<orvalinth::gpu_surface::GpuSurface>>> surfaces;
  orvalinth::OnceLock<std::uint64_t> work;  // the work of meshing the item's body (geometry::mesh_work)
};

// The item's mesh with its edges, the faces left without triangles, and the tolerance its
// isocurves are drawn at (0: the item has none).
struct MeshCell {
  Built built;
  double isocurve_chordal = 0;
  std::uint64_t faces_left_out = 0;
  std::optional<orvalinth_brep::trimmed_brep::MeshLeaks> leaks;
};

// What the mesh and isocurve builders of one node share.
struct MeshContext {
  ItemMeshSettings settings;
  std::shared_ptr<ItemCells> cells;
  std::shared_ptr<const StepModel> model;
  std::shared_ptr<const styling::ColourMap> colours;
  std::shared_ptr<MeshTrouble> trouble;
  EntityId item = 0;
  std::optional<orvalinth::Rgba> colour;
  bool colors = false;
  NodeIndex node = 0;
  std::string node_name;

  // Meshes the item on the first request of any node that places it; later requests read it.
  const std::shared_ptr<const MeshCell>& filled() const {
    return cells->mesh.get_or_init([this] {
      // The isocurves are drawn apart, when first asked for: a view that shows only the mesh
      // never waits for them.
      auto r = geometry::tessellate_item_reporting_colored(*model, item, settings, *colours, colors, colour, false);
      trouble->regionless_faces.fetch_add(r.regionless);
      trouble->empty_faces.fetch_add(r.empty);
      for (EntityId face : r.non_finite_faces) trouble->note_not_finite(face, geometry::not_finite_note(face, "face"));
      if (r.non_finite_body) trouble->note_not_finite(item, geometry::not_finite_note(item, "body"));
      auto& c = r.built.mesh.colours;
      if (!c.empty() && std::all_of(c.begin(), c.end(), [&](const auto& x) { return x == c.front(); })) c.clear();
      // Pieces refused as degenerate are slivers of valid files: up to that many empty faces
      // are taken to be theirs and left unreported.
      std::uint64_t left_out = r.empty > r.regionless ? r.empty - r.regionless : 0;
      const double chordal = r.non_finite_body ? 0.0 : r.chordal;
      return std::make_shared<const MeshCell>(MeshCell{std::move(r.built), chordal, left_out, r.leaks});
    });
  }

  // The item's isocurves, drawn on the first request of any node that places it from the body
  // its mesh was made of. A set with a number that is not finite is left out with a note (the
  // mesh, finite, stays).
  std::vector<RationalBezier> isocurves() const {
    const double chordal = filled()->isocurve_chordal;
    return cells->isocurves.get_or_init([&]() -> std::vector<RationalBezier> {
      if (!(chordal > 0)) return {};
      auto drawn = geometry::item_isocurves(geometry::brep_of_item(*model, item), chordal);
      if (drawn) return std::move(*drawn);
      trouble->note_not_finite(item, geometry::not_finite_note(item, "isocurve set"));
      return {};
    });
  }

  // The item's mesh, the same one for every node that places the item (the node's transform
  // places it); a body with faces left out leaves a note for this node.
  std::shared_ptr<const Built> built() const {
    const std::shared_ptr<const MeshCell>& cell = filled();
    if (cell->faces_left_out > 0) trouble->note_faces_left_out(node, node_name, cell->faces_left_out);
    if (cell->leaks) trouble->note_leaks(node, node_name, orvalinth_brep::trimmed_brep::leaks_text(*cell->leaks));
    return std::shared_ptr<const Built>(cell, &cell->built);
  }
};

orvalinth::BodyHandle brep_cell(ItemCells& cells, const StepModel& model, EntityId item) {
  return cells.brep.get_or_init([&]() -> orvalinth::BodyHandle {
    if (csg::is_csg(model, item)) return {};
    auto body = geometry::brep_of_item(model, item);
    if (body.faces.empty()) return {};
    return orvalinth::BodyHandle(orvalinth::Counted<const geometry::TrimmedBrep>::make(std::move(body)));
  });
}

CadError parse_error(std::string text) { return CadError::parsing(std::move(text)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// StepGeometry

StepGeometry::StepGeometry(MeshGeometry inner, std::vector<Curves> curves,
                           std::vector<std::optional<orvalinth::math::Aabb>> curve_bounds,
                           std::shared_ptr<MeshTrouble> trouble, std::optional<orvalinth::EdgeColours> edge_colours)
    : inner_(std::move(inner)),
      curves_(std::move(curves)),
      curve_bounds_(std::move(curve_bounds)),
      trouble_(std::move(trouble)),
      edge_colours_(std::move(edge_colours)) {}

const orvalinth::Mesh* StepGeometry::get_mesh(NodeIndex node) const { return inner_.get_mesh(node); }
const std::vector<RationalBezier>* StepGeometry::get_curves_as_beziers(NodeIndex node) const {
  if (node >= curves_.size() || !curves_[node]) return nullptr;
  return &*curves_[node];
}
const std::vector<RationalBezier>* StepGeometry::get_edges_as_beziers(NodeIndex node) const {
  return inner_.get_edges_as_beziers(node);
}
const std::vector<orvalinth::Polyline>* StepGeometry::get_edges_as_polylines(NodeIndex node) const {
  return inner_.get_edges_as_polylines(node);
}
bool StepGeometry::has_unmeshed_edge_beziers(NodeIndex) const { return false; }
const std::vector<std::optional<std::uint64_t>>* StepGeometry::get_edge_ids(NodeIndex node) const {
  return inner_.get_edge_ids(node);
}
const orvalinth::EdgeColours* StepGeometry::get_edge_colours(NodeIndex) const {
  return edge_colours_ ? &*edge_colours_ : nullptr;
}
const std::vector<RationalBezier>* StepGeometry::get_isocurves_as_beziers(NodeIndex node) const {
  return inner_.get_isocurves_as_beziers(node);
}
const std::vector<orvalinth::math::Vec3>* StepGeometry::get_points(NodeIndex) const { return nullptr; }
// Every cached mesh stays: releasing one node goes through forget_mesh.
void StepGeometry::forget_meshes() {}
bool StepGeometry::is_meshed(NodeIndex node) const { return inner_.is_meshed(node); }
void StepGeometry::forget_mesh(NodeIndex node) { inner_.forget_mesh(node); }
std::optional<std::uint64_t> StepGeometry::estimate_triangles(NodeIndex node) const {
  return inner_.estimate_triangles(node);
}
std::optional<std::uint64_t> StepGeometry::mesh_work(NodeIndex node) const { return inner_.mesh_work(node); }
const std::vector<orvalinth::gpu_surface::GpuSurface>* StepGeometry::get_surfaces(NodeIndex node) const {
  return inner_.get_surfaces(node);
}
orvalinth::BodyHandle StepGeometry::get_brep(NodeIndex node) const { return inner_.get_brep(node); }
const orvalinth::math::Aabb* StepGeometry::get_bounds(NodeIndex node) const {
  if (const auto* b = inner_.get_bounds(node)) return b;
  if (node < curve_bounds_.size() && curve_bounds_[node]) return &*curve_bounds_[node];
  return nullptr;
}
std::string_view StepGeometry::get_generator(NodeIndex node) const {
  if ((node < curves_.size() && curves_[node]) || inner_.get_curves_as_beziers(node)) return "curve";
  auto g = inner_.get_generator(node);
  return g.empty() ? std::string_view("brep") : g;
}
std::vector<std::string> StepGeometry::diagnostics() const {
  std::vector<std::string> out;
  auto regionless = trouble_->regionless_faces.load();
  auto empty = trouble_->empty_faces.load();
  if (regionless > 0)
    out.push_back(std::to_string(regionless) + " face(s) whose boundary encloses no region were not meshed");
  if (empty > 0) out.push_back(std::to_string(empty) + " face(s) produced no triangles");
  std::lock_guard lock(trouble_->mutex);
  for (const auto& [id, note] : trouble_->not_finite) out.push_back(note);
  for (const auto& [node, note] : trouble_->left_out) out.push_back(note);
  for (const auto& [node, note] : trouble_->leaks) out.push_back(note);
  return out;
}

// Parts whose geometry lies in a file beside this one are read from there (each file once per
// read) and their trees grafted under the part's node: the file's own nodes follow, placed by
// the part's placement and scaled from that file's length unit to this one's. A file that is
// missing, unreadable, or already being read further up (a loop of references) leaves the part
// empty with a note; references nest at most `max_depth` files deep, and grafting stops before
// the nodes grafted in the whole read pass `max_nodes`, so a small set of files cannot multiply
// into an unbounded tree.
struct StepApReader::External {
  static constexpr std::size_t max_depth = 16;
  static constexpr std::size_t max_nodes = orvalinth::placement::max_placements / 16;  // as assemblies
  const orvalinth::neighbours::Neighbours* neighbours = nullptr;
  std::vector<std::string> reading;  // the files being read, outermost first
  std::map<std::string, std::shared_ptr<const Parts>> parts;  // null: could not be read
  std::size_t grafted = 0;  // nodes grafted so far, in every file of the read
};

// One file's node tree with its builders, before the geometry object is made of them.
struct StepApReader::Parts {
  tree::Tree t;
  std::shared_ptr<MeshTrouble> trouble;
  std::optional<orvalinth::EdgeColours> edge_colours;
  CadDocument doc;  // everything but the nodes, roots and geometry
};

// ---------------------------------------------------------------------------------------------
// StepApReader

StepApReader::StepApReader(const orvalinth_step::registry::SchemaRegistry& registry, float quality)
    : registry_(registry), quality_(quality) {}

orvalinth::Result<CadDocument, CadError> StepApReader::parse_document(orvalinth::Bytes bytes) const {
  return read(bytes, false, false, nullptr);
}
orvalinth::Result<CadDocument, CadError> StepApReader::parse_document_with(orvalinth::Bytes bytes,
                                                                            const orvalinth::Progress* progress) const {
  return read(bytes, false, false, progress);
}
orvalinth::Result<CadDocument, CadError> StepApReader::parse_document_options(
    orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress* progress) const {
  return read(bytes, options.uvs, options.colors, progress);
}
orvalinth::Result<CadDocument, CadError> StepApReader::parse_document_in(
    orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress* progress,
    const orvalinth::neighbours::Neighbours& neighbours) const {
  External external;
  external.neighbours = &neighbours;
  return read_in(bytes, options.uvs, options.colors, progress, &external);
}
std::string StepApReader::label() const { return "STEP"; }

ItemMeshSettings StepApReader::settings(bool uvs) const {
  ItemMeshSettings s;
  s.quality = quality_;
  s.simple = orvalinth::env_switch("ORVALINTH_SIMPLE_MESH");
  s.uv_mode = uvs ? 2 : 3;
  return s;
}

namespace {

// Appends `sub`'s nodes under node `at` of `t`, placed by `at`'s transform and `scale`.
void graft(tree::Tree& t, NodeIndex at, const tree::Tree& sub, double scale) {
  const NodeIndex offset = t.nodes.size();
  const orvalinth::math::Transform scaled{{scale, 0, 0}, {0, scale, 0}, {0, 0, scale}, {0, 0, 0}};
  const orvalinth::math::Transform place = t.nodes[at].transform.compose(scaled);
  const bool visible = t.nodes[at].visible;
  for (const auto& n : sub.nodes) {
    orvalinth::Node c = n;
    c.index = n.index + offset;
    c.parent = n.parent ? *n.parent + offset : at;
    for (auto& k : c.children) k += offset;
    if (c.instance_of) *c.instance_of += offset;
    if (c.select_as) *c.select_as += offset;
    c.transform = place.compose(n.transform);
    c.visible = c.visible && visible;
    t.nodes.push_back(std::move(c));
  }
  for (NodeIndex r : sub.roots) t.nodes[at].children.push_back(r + offset);
  t.curves.insert(t.curves.end(), sub.curves.begin(), sub.curves.end());
  t.curve_bounds.insert(t.curve_bounds.end(), sub.curve_bounds.begin(), sub.curve_bounds.end());
  for (const auto& [k, v] : sub.built) t.built.emplace(k + offset, v);
  for (const auto& [k, v] : sub.isocurves) t.isocurves.emplace(k + offset, v);
  for (const auto& [k, v] : sub.surfaces) t.surfaces.emplace(k + offset, v);
  for (const auto& [k, v] : sub.breps) t.breps.emplace(k + offset, v);
  for (const auto& [k, v] : sub.estimators) t.estimators.emplace(k + offset, v);
  for (const auto& [k, v] : sub.work) t.work.emplace(k + offset, v);
}

}  // namespace

orvalinth::Result<CadDocument, CadError> StepApReader::read(orvalinth::Bytes bytes, bool uvs, bool colors,
                                                            const orvalinth::Progress* progress) const {
  return read_in(bytes, uvs, colors, progress, nullptr);
}

orvalinth::Result<CadDocument, CadError> StepApReader::read_in(orvalinth::Bytes bytes, bool uvs, bool colors,
                                                               const orvalinth::Progress* progress,
                                                               External* external) const {
  auto parts = read_parts(bytes, uvs, colors, progress, external);
  if (!parts) return orvalinth::unexpected(std::move(parts.error()));
  tree::Tree& t = parts->t;
  CadDocument doc = std::move(parts->doc);

  // 17: the geometry object.
  std::size_t count = t.nodes.size();
  std::vector<MeshGeometry::SharedBuiltBuilder> built(count);
  std::vector<MeshGeometry::CurveBuilder> iso(count);
  std::vector<MeshGeometry::SurfaceBuilder> surf(count);
  std::vector<MeshGeometry::BodyProvider> breps(count);
  std::vector<MeshGeometry::Estimator> estimators(count);
  std::vector<MeshGeometry::Estimator> work(count);
  for (auto& [node, b] : t.built) built[node] = std::move(b);
  for (auto& [node, b] : t.isocurves) iso[node] = std::move(b);
  for (auto& [node, b] : t.surfaces) surf[node] = std::move(b);
  for (auto& [node, b] : t.breps) breps[node] = std::move(b);
  for (auto& [node, b] : t.estimators) estimators[node] = std::move(b);
  for (auto& [node, b] : t.work) work[node] = std::move(b);
  // A node without a body has nothing to mesh: its figure is 0, so that every node has one.
  for (std::size_t node = 0; node < count; ++node)
    if (!work[node] && !built[node]) work[node] = [] { return std::optional<std::uint64_t>(0); };
  auto inner = MeshGeometry::from_shared_built(std::move(built), "brep")
                   .with_isocurve_builders(std::move(iso))
                   .with_surface_builders(std::move(surf))
                   .with_breps(std::move(breps))
                   .with_estimators(std::move(estimators))
                   .with_work(std::move(work));
  doc.geometry = std::make_unique<StepGeometry>(std::move(inner), std::move(t.curves), std::move(t.curve_bounds),
                                                parts->trouble, std::move(parts->edge_colours));
  doc.nodes = std::move(t.nodes);
  doc.roots = std::move(t.roots);
  return doc;
}

orvalinth::Result<StepApReader::Parts, CadError> StepApReader::read_parts(orvalinth::Bytes bytes, bool uvs,
                                                                           bool colors,
                                                                           const orvalinth::Progress* progress,
                                                                           External* external) const {
  // 1, 2: parse and bind.
  // A damaged instance is dropped with a note rather than refusing the file: what survives is
  // what other systems show of it.
  auto parsed = StepModel::parse_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                       orvalinth_step::model::Instances::skip_malformed);
  if (!parsed) return orvalinth::unexpected(parse_error(parsed.error().message()));
  StepModel model = std::move(*parsed);
  if (auto bound = model.bind(registry_); !bound) return orvalinth::unexpected(parse_error(bound.error().message()));

  std::vector<std::string> notes;
  std::vector<std::string> cut_notes;

  // 3: placed representations.
  static constexpr std::string_view solid_kinds[] = {
      "ADVANCED_BREP_SHAPE_REPRESENTATION", "MANIFOLD_SURFACE_SHAPE_REPRESENTATION",
      "FACETED_BREP_SHAPE_REPRESENTATION", "CSG_SHAPE_REPRESENTATION"};
  static constexpr std::string_view wire_kinds[] = {"GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION"};
  auto solids = assembly::placed(model, solid_kinds, &cut_notes);
  auto wires = assembly::placed(model, wire_kinds, &cut_notes);
  auto empty_parts = [&] {
    std::vector<assembly::Instance> both;
    both.reserve(solids.size() + wires.size());
    for (const auto& i : solids) both.push_back({i.via, {}, {}, i.ancestors, i.representation, i.shape, {}});
    for (const auto& i : wires) both.push_back({i.via, {}, {}, i.ancestors, i.representation, i.shape, {}});
    return assembly::placed_parts_without_geometry(model, both, &cut_notes);
  }();

  // 4: switches.
  ItemMeshSettings settings = this->settings(uvs);

  // 5, 6: bodies and distinct body items.
  std::vector<EntityId> reps;
  for (const auto& i : solids) reps.push_back(i.representation);
  std::sort(reps.begin(), reps.end());
  reps.erase(std::unique(reps.begin(), reps.end()), reps.end());
  tree::RepBodies rep_bodies;
  std::vector<EntityId> items;
  for (EntityId r : reps) {
    auto b = geometry::bodies(model, r, &notes);
    for (const auto& [item, name] : b) items.push_back(item);
    rep_bodies.emplace(r, std::move(b));
  }
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  if (progress) {
    progress->total.store(items.size(), std::memory_order_relaxed);
    progress->realized.store(0, std::memory_order_relaxed);
  }

  // 7: the model is shared by every builder from here on.
  auto shared = std::make_shared<const StepModel>(std::move(model));
  const StepModel& m = *shared;

  // 8: one set of cells per distinct body item.
  std::map<EntityId, std::shared_ptr<ItemCells>> cells;
  for (EntityId item : items) cells.emplace(item, std::make_shared<ItemCells>());

  // 9: colours.
  auto colours = std::make_shared<const styling::ColourMap>(styling::item_colors(m));
  std::optional<orvalinth::EdgeColours> edge_colours;
  for (const auto& [id, rgba] : *colours) {
    auto e = m.entity(id);
    if (e && e->type_name() == "EDGE_CURVE") {
      if (!edge_colours) edge_colours.emplace();
      edge_colours->emplace(id, rgba);
    }
  }

  // 10, 11: hidden items and item colours.
  tree::Inputs in{m, visibility::invisible_items(m), {}, std::move(rep_bodies), {}, *colours};
  for (EntityId item : items) in.item_colours.emplace(item, styling::item_color(m, *colours, item));

  // 12: wireframe curves.
  std::vector<EntityId> wire_reps;
  for (const auto& i : wires) wire_reps.push_back(i.representation);
  std::sort(wire_reps.begin(), wire_reps.end());
  wire_reps.erase(std::unique(wire_reps.begin(), wire_reps.end()), wire_reps.end());
  for (EntityId r : wire_reps) in.wire_curves.emplace(r, geometry::wireframe_curves(m, r, &notes));

  // 13: the node tree and the builders of every body placement.
  auto trouble = std::make_shared<MeshTrouble>();
  tree::Tree t;
  for (const auto& inst : solids) {
    tree::add_solid_instance(t, in, inst, [&](NodeIndex node, EntityId item) {
      auto ctx = std::make_shared<const MeshContext>(MeshContext{settings, cells.at(item), shared, colours, trouble,
                                                                 item, in.item_colours.at(item), colors, node,
                                                                 t.nodes[node].name});
      t.built[node] = [ctx] { return ctx->built(); };
      t.isocurves[node] = [ctx] { return ctx->isocurves(); };
      t.estimators[node] = [settings, shared, item] { return geometry::estimate_item(*shared, item, settings); };
      t.work[node] = [item_cells = cells.at(item), shared, item]() -> std::optional<std::uint64_t> {
        return item_cells->work.get_or_init([&] { return geometry::mesh_work(*shared, item); });
      };
      auto item_cells = cells.at(item);
      t.surfaces[node] = [settings, item_cells, shared, item] {
        return item_cells->surfaces.get_or_init([&] { return geometry::surfaces_of_item(*shared, item, settings); });
      };
      t.breps[node] = [item_cells, shared, item] { return brep_cell(*item_cells, *shared, item); };
    });
  }
  std::vector<std::pair<NodeIndex, EntityId>> empty_part_nodes;  // node, representation
  for (const auto& inst : empty_parts) {
    const std::size_t before = t.nodes.size();
    tree::add_solid_instance(t, in, inst, [](NodeIndex, EntityId) {});
    if (t.nodes.size() > before) empty_part_nodes.emplace_back(t.nodes.size() - 1, inst.representation);
  }
  for (const auto& inst : wires) tree::add_wire_instance(t, in, inst);

  // 14, 15: units and notes.
  auto unit = units::metres_per_unit_resolved(m, &notes);
  std::vector<std::string> doc_notes;
  if (!unit.found) doc_notes.push_back("no length unit resolved from GLOBAL_UNIT_ASSIGNED_CONTEXT or LENGTH_UNIT; assumed metres");
  auto names = m.schema_names();
  std::string joined;
  // Each name cut to 64 characters and at most eight of them: the note never grows with the file.
  for (std::size_t i = 0; i < names.size() && i < 8; ++i) joined += (i ? ", " : "") + orvalinth::escaped_input(names[i]);
  if (names.size() > 8) joined += ", \u2026 " + std::to_string(names.size() - 8) + " more";
  // One blank where the text once carried a run of them: every message is one line without runs of
  // blanks, which a host shows or logs as it is.
  if (m.schema_note())
    doc_notes.push_back("no schema registered for " + joined + "; read against " + *m.schema_note() +
                        ", which defines almost everything this file contains");
  if (m.encoding_note()) doc_notes.push_back(*m.encoding_note());
  if (m.syntax_note()) doc_notes.push_back(*m.syntax_note());
  if (external != nullptr && external->neighbours != nullptr && !empty_part_nodes.empty()) {
    const auto files = external::files_by_representation(m);
    for (const auto& [node, rep] : empty_part_nodes) {
      auto file = files.find(rep);
      if (file == files.end()) continue;
      const std::string& name = file->second;
      const std::string quoted = orvalinth::escaped_input(name);
      if (std::find(external->reading.begin(), external->reading.end(), name) != external->reading.end() ||
          external->reading.size() >= External::max_depth) {
        kinematics::note(doc_notes, "external part file " + quoted + " refers back to a file being read, or lies " +
                                        std::to_string(External::max_depth) + " files deep; left empty");
        continue;
      }
      auto cached = external->parts.find(name);
      if (cached == external->parts.end()) {
        std::shared_ptr<const Parts> sub;
        if (auto sibling = external->neighbours->read(name)) {
          external->reading.push_back(name);
          auto read = read_parts(orvalinth::Bytes(reinterpret_cast<const std::uint8_t*>(sibling->data()), sibling->size()),
                                 uvs, colors, nullptr, external);
          external->reading.pop_back();
          if (read) sub = std::make_shared<const Parts>(std::move(*read));
          else kinematics::note(doc_notes, "external part file " + quoted + ": " + read.error().message());
        } else {
          kinematics::note(doc_notes, "external part file " + quoted + " was not found beside this file; left empty");
        }
        cached = external->parts.emplace(name, std::move(sub)).first;
        if (cached->second)
          for (const auto& d : cached->second->doc.diagnostics)
            kinematics::note(doc_notes, "external part file " + quoted + ": " + d);
      }
      if (!cached->second) continue;
      const Parts& sub = *cached->second;
      if (external->grafted + sub.t.nodes.size() > External::max_nodes) {
        kinematics::note(doc_notes, "external part files would place more than " + std::to_string(External::max_nodes) +
                                        " nodes; the rest were left empty");
        break;
      }
      const double scale = unit.factor > 0 && sub.doc.metres_per_unit > 0 ? sub.doc.metres_per_unit / unit.factor : 1.0;
      graft(t, node, sub.t, scale);
      external->grafted += sub.t.nodes.size();
    }
  }
  (void)units::radians_per_unit(m, &notes);
  for (auto& n : cut_notes) kinematics::note(doc_notes, std::move(n));
  for (auto& n : notes) kinematics::note(doc_notes, std::move(n));

  // 16: kinematics.
  std::map<NodeIndex, EntityId> assembly_reps;
  for (const auto& [key, node] : t.paths) assembly_reps.emplace(node, key.representation);
  for (const auto& [key, node] : t.paths) {
    kinematics::NodeReps r;
    if (key.parent) r.parent_rep = assembly_reps.at(*key.parent);
    r.placed_by = key.via;
    r.reps = {key.representation};
    r.node = node;
    t.node_reps.push_back(std::move(r));
  }
  CadDocument doc;
  doc.kinematics = kinematics::read(m, t.nodes, t.node_reps, doc_notes);

  // 18, 19: properties and the document; the nodes and the geometry object (17) are made of
  // the tree by `read_in`.
  doc.properties.push_back(orvalinth::Property::text("Schema", joined));
  if (m.bound_name()) doc.properties.push_back(orvalinth::Property::text("Schema read", *m.bound_name()));
  doc.diagnostics = std::move(doc_notes);
  doc.metres_per_unit = unit.factor;
  return Parts{std::move(t), std::move(trouble), std::move(edge_colours), std::move(doc)};
}

}  // namespace orvalinth_step_ap::reader
