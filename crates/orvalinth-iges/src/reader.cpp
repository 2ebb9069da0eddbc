/*
 * Turns a parsed IGES model into a document: a flat list of nodes with their properties, and the
 * geometry behind them. Curves are sampled at once, under limits shared by the whole file, while
 * surfaces and solids are left to closures that do the work when they are called. These closures
 * share ownership of the model, so it lives as long as they do. The geometry is kept in parallel
 * lists that match the nodes by position, which is why every node adds one entry to each list,
 * even an empty one.
 */
#include "orvalinth_iges/reader.hpp"

#include <algorithm>
#include <utility>

#include "orvalinth/counted.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_iges/geometry.hpp"

namespace orvalinth_iges {

namespace {

using entity::Entity;
using orvalinth::BodyHandle;
using orvalinth::CadDocument;
using orvalinth::Counted;
using orvalinth::MeshGeometry;
using orvalinth::Node;
using orvalinth::Property;
using orvalinth::Value;
using orvalinth_brep::TrimmedBrep;

// Compares the whole text, so notes that differ only in a type or form number are both kept. The
// search is linear.
void note_once(std::vector<std::string>& notes, std::string text) {
  if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(std::move(text));
}

// A positive colour is a number in the table: 2 reads table[1], which is red. A negative one
// points at a colour definition, so -15 looks up the entity with sequence number 15. Everything
// else, 0 and numbers above 8 included, gives no colour, and so does a pointer to an entity of
// another type.
std::optional<orvalinth::Rgba> colour_of(const Model& model, std::int64_t colour) {
  static constexpr float table[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                        {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  if (colour >= 1 && colour <= 8) {
    const auto* c = table[colour - 1];
    return orvalinth::Rgba{c[0], c[1], c[2], 1.0F};
  }
  if (colour >= 0) return std::nullopt;
  const Entity* definition = model.find(colour);
  if (definition == nullptr || definition->kind != 314) return std::nullopt;
  const auto r = value::number_at(definition->params, 0), g = value::number_at(definition->params, 1),
             b = value::number_at(definition->params, 2);
  // All three parts must be present. They are percentages, so 50 becomes 0.5 below.
  if (!r || !g || !b) return std::nullopt;
  return orvalinth::Rgba{static_cast<float>(*r / 100), static_cast<float>(*g / 100), static_cast<float>(*b / 100),
                         1.0F};
}

bool is_curve(std::uint32_t kind) { return kind == 100 || kind == 102 || kind == 106 || kind == 110 || kind == 126; }
// These kinds are not sampled while the document is built; they get closures for a mesh, an
// estimate and an exact body instead.
bool is_surface(std::uint32_t kind) { return kind == 128 || kind == 143 || kind == 144; }

// The body of a surface node, built on first request and shared by every later one.
struct BodyCache {
  std::shared_ptr<const Model> model;
  std::uint64_t sequence = 0;
  orvalinth::OnceLock<Counted<const TrimmedBrep>> body;

  BodyHandle get() {
    // A failure is kept too: an empty Counted is stored, so later requests do not try the build
    // again. The entity is looked up by its sequence number in the model that this cache keeps
    // alive.
    const auto& made = body.get_or_init([&] {
      const Entity* e = model->find_sequence(sequence);
      if (e == nullptr) return Counted<const TrimmedBrep>();
      auto b = geometry::brep_one(*model, *e, geometry::Sampling{});
      if (!b) return Counted<const TrimmedBrep>();
      return Counted<const TrimmedBrep>::make(std::move(*b));
    });
    if (!made) return BodyHandle();
    return BodyHandle(made);
  }
};

}  // namespace

// The nodes follow the order of the entities in the file. Notes made while reading the model come
// first in the diagnostics, and those made here are added after them.
CadDocument document_of(std::shared_ptr<const Model> model) {
  CadDocument doc;
  const Global& g = model->global;
  doc.properties.push_back(Property::text("Schema", "IGES " + std::to_string(g.version) + " (" + g.units_name + ")"));
  doc.metres_per_unit = g.metres_per_unit();
  doc.diagnostics = model->notes;

  std::vector<MeshGeometry::Mesher> meshers;
  std::vector<MeshGeometry::Curves> curves;
  std::vector<MeshGeometry::Estimator> estimators;
  std::vector<MeshGeometry::Estimator> work;
  std::vector<MeshGeometry::BodyProvider> bodies;
  const geometry::Sampling sampling;
  // One budget serves all the curves, so the limits hold for the file and not for each curve. A
  // curve late in the file may find it already spent.
  geometry::SampleBudget curve_budget{max_document_curve_points, max_document_curve_visits};

  // What this reader does not build is named once, by type, wherever it stands in the file.
  for (const Entity& e : model->entities)
    if (e.kind == 104 && e.form != 2 && e.form != 3)
      note_once(doc.diagnostics, std::string(entity::kind_name(104)) + " (type 104) of form " + std::to_string(e.form) +
                                     " is not drawn yet: only hyperbolas (form 2) and parabolas (form 3) are");

  for (const Entity& e : model->entities) {
    // Subordinate 1 or 3 marks an entity that is physically part of another, so it gets no node of
    // its own. A value of 2, a logical link only, still gets one. A use flag other than 0 marks
    // something that is not plain geometry.
    if (e.subordinate == 1 || e.subordinate == 3 || e.use_flag != 0) continue;
    Node node;
    // Taken before the node is added, so it equals the node's position in doc.nodes and in the
    // geometry lists.
    node.index = doc.nodes.size();
    node.kind = std::string(entity::kind_name(e.kind));
    node.id = std::to_string(e.sequence);
    // An entity without a label goes by the name of its type.
    node.name = e.label.empty() ? node.kind : e.label;
    if (auto c = colour_of(*model, e.colour)) node.colours.push_back(*c);
    node.properties.push_back({"entity type", Value::integer(e.kind)});
    node.properties.push_back({"form", Value::integer(e.form)});
    node.properties.push_back({"level", Value::integer(e.level)});
    node.properties.push_back({"colour", Value::integer(e.colour)});
    if (e.kind == 116) {
      // A point has no geometry the document can answer; its coordinates are its data.
      const orvalinth::math::Vec3 p{value::number_at(e.params, 0).value_or(0), value::number_at(e.params, 1).value_or(0),
                       value::number_at(e.params, 2).value_or(0)};
      node.properties.push_back({"x", Value::real(p.x)});
      node.properties.push_back({"y", Value::real(p.y)});
      node.properties.push_back({"z", Value::real(p.z)});
    }
    // A blanked entity keeps its node and its geometry and is only marked as not visible.
    node.visible = !e.blanked;

    MeshGeometry::Curves free;
    MeshGeometry::Mesher mesher;
    MeshGeometry::Estimator estimator;
    MeshGeometry::BodyProvider provider;
    if (is_curve(e.kind)) {
      // Read before the sampling, which draws on the budget through the pointer. The note belongs
      // to the curve that brings either count to 0; for the curves after it, spent is already
      // true.
      const bool spent = curve_budget.points == 0 || curve_budget.visits == 0;
      auto samples = geometry::sampled_curve(*model, e, sampling, &curve_budget);
      if (!spent && (curve_budget.points == 0 || curve_budget.visits == 0))
        note_once(doc.diagnostics, "the curves of this file hold more than " +
                                       std::to_string(max_document_curve_points) +
                                       " points or composite members; the curves past that are not drawn");
      auto beziers = geometry::polyline_beziers(samples.points);
      // A curve that yields no segments keeps its node, but without geometry.
      if (!beziers.empty()) {
        free = std::move(beziers);
        node.has_geometry = true;
      }
    } else if (is_surface(e.kind)) {
      // A type 128 is itself the surface, while 143 and 144 rest on another one, whose type
      // decides whether they can be built.
      if (e.kind != 128) {
        const auto base = geometry::base_kind(*model, e);
        if (base && *base != 108 && *base != 120 && *base != 128)
          note_once(doc.diagnostics, node.kind + " (type " + std::to_string(e.kind) + ") on a " +
                                         std::string(entity::kind_name(*base)) + " (type " + std::to_string(*base) +
                                         ") is not built yet; its node has no geometry");
      }
      // The closures hold the number and the shared model, not a reference to e, because they are
      // called after this function has returned. Each looks the entity up again; if it is missing
      // or cannot be built, the mesh is empty.
      const std::uint64_t sequence = e.sequence;
      mesher = [model, sequence] {
        const Entity* found = model->find_sequence(sequence);
        if (found == nullptr) return orvalinth::mesh::Mesh{};
        return geometry::build_one(*model, *found, geometry::Sampling{}).value_or(orvalinth::mesh::Mesh{});
      };
      estimator = [model, sequence]() -> std::optional<std::uint64_t> {
        const Entity* found = model->find_sequence(sequence);
        if (found == nullptr) return std::nullopt;
        return geometry::estimate_one(*model, *found, geometry::Sampling{});
      };
      // The cache is held through a shared pointer, so copies of the provider use the same one and
      // the body is built once.
      auto cache = std::make_shared<BodyCache>();
      cache->model = model;
      cache->sequence = sequence;
      provider = [cache] { return cache->get(); };
      node.has_geometry = true;
    } else if (e.kind == 186) {
      // The solid's faces, meshed one by one as trimmed surfaces are (not joined along their
      // edges); its exact body is not built. A solid left undrawn would be lost to the user, so
      // it is drawn this way and the note says what it is not.
      note_once(doc.diagnostics, std::string(entity::kind_name(186)) +
                                     " (type 186) is drawn face by face: its faces are not joined into one "
                                     "closed body, and no exact body is given for it");
      // One solid may have many faces on the same kind of base; note_once keeps that to a single
      // line.
      for (const std::uint32_t base : geometry::solid_bases_not_built(*model, e))
        note_once(doc.diagnostics, "faces of a " + node.kind + " (type 186) on a " +
                                       std::string(entity::kind_name(base)) + " (type " + std::to_string(base) +
                                       ") are not built yet; the solid is drawn without them");
      const std::uint64_t sequence = e.sequence;
      // Works as the surface mesher does, but over the whole solid. The provider is left empty, so
      // the solid has no entry that yields an exact body.
      mesher = [model, sequence] {
        const Entity* found = model->find_sequence(sequence);
        if (found == nullptr) return orvalinth::mesh::Mesh{};
        return geometry::build_solid(*model, *found, geometry::Sampling{}).value_or(orvalinth::mesh::Mesh{});
      };
      estimator = [model, sequence]() -> std::optional<std::uint64_t> {
        const Entity* found = model->find_sequence(sequence);
        if (found == nullptr) return std::nullopt;
        return geometry::estimate_solid(*model, *found, geometry::Sampling{});
      };
      node.has_geometry = true;
    }
    // Whatever the branches above did not set is added empty. Skipping an entry would shift every
    // later node onto the wrong geometry.
    meshers.push_back(std::move(mesher));
    curves.push_back(std::move(free));
    estimators.push_back(std::move(estimator));
    // The figure of the node's meshing work, from the faces its mesher meshes (0 for a curve or
    // a point, which have none).
    work.push_back([figure = geometry::mesh_work(*model, e)] { return std::optional<std::uint64_t>(figure); });
    bodies.push_back(std::move(provider));
    // Each node is a root, since no tree is built. The index is read here because the next line
    // moves the node away.
    doc.roots.push_back(node.index);
    doc.nodes.push_back(std::move(node));
  }
  // The lists are handed over as they stand and must be equally long and in the same order.
  doc.geometry = std::make_unique<MeshGeometry>(MeshGeometry::with_curves(std::move(meshers), std::move(curves), "brep")
                                                    .with_estimators(std::move(estimators))
                                                    .with_work(std::move(work))
                                                    .with_breps(std::move(bodies)));
  return doc;
}

// The bytes are viewed as characters without a copy. A failed read becomes a parsing error that
// carries the model's message.
orvalinth::Result<CadDocument, orvalinth::CadError> IgesReader::parse_document(orvalinth::Bytes bytes) const {
  auto model = Model::from_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!model) return orvalinth::unexpected(orvalinth::CadError::parsing(std::move(model).error()));
  // The model is moved into shared ownership as const: the closures of the document keep it alive,
  // and none of them can change it.
  return document_of(std::make_shared<const Model>(std::move(*model)));
}

}  // namespace orvalinth_iges
