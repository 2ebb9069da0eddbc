// The document of a 3dm model: layers nested by their parent ids, groups under the layer of
// their first object, objects under their group, layer or instance definition, and instance
// definitions as detached nodes that instance references point to.
#include "orvalinth_rhino3dm/reader.hpp"

#include <map>
#include <unordered_map>

#include "support.hpp"

namespace orvalinth_rhino3dm {

using detail::cat;
using detail::overloaded;
using orvalinth::CadDocument;
using orvalinth::Node;
using orvalinth::NodeIndex;
using orvalinth::Property;
using orvalinth::Rgba;
using orvalinth::Value;

namespace {

// One row of the unit table. Rows are found by position, with the file's unit code as the index,
// so they must stay in code order with no gaps.
struct UnitSystem {
  const char* name;
  // The length of one unit in metres. Rows that state no length hold 1.0, so the assumed metre
  // comes out of the same lookup as a real unit.
  double metres;
};

// Codes 0 to 25 of the unit system; 0 and 11 state no length.
constexpr UnitSystem unit_systems[] = {
    {"no units", 1.0},
    {"microns", 1e-6},
    {"millimetres", 0.001},
    {"centimetres", 0.01},
    {"metres", 1.0},
    {"kilometres", 1000.0},
    {"microinches", 2.54e-8},
    {"mils", 2.54e-5},
    {"inches", 0.0254},
    {"feet", 0.3048},
    {"miles", 1609.344},
    {"units this does not know", 1.0},
    {"angstroms", 1e-10},
    {"nanometres", 1e-9},
    {"decimetres", 0.1},
    {"decametres", 10.0},
    {"hectometres", 100.0},
    {"megametres", 1e6},
    {"gigametres", 1e9},
    {"yards", 0.9144},
    {"points", 0.0254 / 72},
    {"picas", 0.0254 / 6},
    {"nautical miles", 1852.0},
    {"astronomical units", 149597870700.0},
    {"light years", 9460730472580800.0},
    {"parsecs", 3.0856775814913673e16},
};

// Lets a Uuid be the key of the unordered maps below. The first three fields are laid side by side
// in one 64-bit word, then the eight last bytes are folded in one at a time.
struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    std::uint64_t h = id.data1 ^ (std::uint64_t{id.data2} << 32) ^ (std::uint64_t{id.data3} << 48);
    // The product is taken before the xor, so the earlier bytes are spread before the next one
    // enters. Unsigned overflow wraps, which is intended in a hash.
    for (std::uint8_t b : id.data4) h = h * 1099511628211ull ^ b;
    return static_cast<std::size_t>(h);
  }
};

// Scales byte channels to the range 0 to 1. Pure black is replaced by a light grey and keeps its
// alpha: {0, 0, 0, 255} becomes about (0.85, 0.85, 0.85, 1), while {0, 0, 1, 255} stays almost
// black.
Rgba node_colour(const Colour& c) {
  if (c[0] == 0 && c[1] == 0 && c[2] == 0) return {217 / 255.0f, 217 / 255.0f, 217 / 255.0f, c[3] / 255.0f};
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

// The parent layer of every layer: the first layer in table order with the parent id, none for
// itself or an unknown id. A layer on a parent cycle that comes first in table order among the
// cycle's layers becomes a root, so that no layer (nor its objects) is cut off from the roots.
std::vector<std::optional<std::size_t>> layer_parents(const std::vector<Layer>& layers) {
  std::unordered_map<Uuid, std::size_t, UuidHash> first;
  // try_emplace leaves an existing entry alone, which is what makes the first of several layers
  // with the same id win.
  for (std::size_t i = 0; i < layers.size(); ++i) first.try_emplace(layers[i].id, i);
  std::vector<std::optional<std::size_t>> parent(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    // A nil parent id means a root. It is passed over before the lookup, so a layer whose own id
    // is nil is not picked up as a parent.
    if (layers[i].parent.is_nil()) continue;
    auto found = first.find(layers[i].parent);
    // The test compares positions, not ids: if layers 1 and 3 share an id and both name it as
    // their parent, layer 3 goes under layer 1 and layer 1 gets no parent.
    if (found != first.end() && found->second != i) parent[i] = found->second;
  }
  // Each layer has at most one parent, so every chain ends at a root or in one cycle. Walks mark
  // the layers they pass; a walk that meets its own marks has found a new cycle.
  std::vector<std::size_t> walk(layers.size(), SIZE_MAX);
  // With parents 0 to 1, 1 to 2 and 2 to 1, the walk from 0 marks 0, 1, 2 and comes back to 1 with
  // its own mark. The cycle is 1 and 2, so layer 1 loses its parent and becomes the root of both
  // others.
  for (std::size_t i = 0; i < layers.size(); ++i) {
    std::size_t at = i;
    // A layer is marked once over all walks, so the whole search takes time linear in the number
    // of layers.
    while (walk[at] == SIZE_MAX) {
      walk[at] = i;
      if (!parent[at]) break;
      at = *parent[at];
    }
    // Nothing to cut if the walk ran into the mark of an earlier walk, which has already cut any
    // cycle on that chain, or if it stopped at a root.
    if (walk[at] != i || !parent[at]) continue;
    // `at` lies on a cycle found by this walk: cut it at its first layer in table order.
    std::size_t earliest = at;
    // Goes once round the cycle. Each layer on it has a parent until the reset below, so the
    // dereference holds.
    for (std::size_t k = *parent[at]; k != at; k = *parent[k]) earliest = std::min(earliest, k);
    parent[earliest].reset();
  }
  return parent;
}

// The visitor has one case per kind of geometry and no catch-all, so a new kind does not compile
// until it is named here. Skipped geometry reports the text it carries.
std::string kind_of(const Geometry& g) {
  return std::visit(overloaded{[](const orvalinth::Mesh&) { return std::string("ON_Mesh"); },
                               [](const geometry::Point&) { return std::string("ON_Point"); },
                               [](const geometry::PointCloud&) { return std::string("ON_PointCloud"); },
                               [](const geometry::Curve&) { return std::string("ON_Curve"); },
                               [](const geometry::Brep&) { return std::string("ON_Brep"); },
                               [](const std::unique_ptr<orvalinth_extrusion::Extrusion>&) { return std::string("ON_Extrusion"); },
                               [](const std::unique_ptr<geometry::Text>&) { return std::string("ON_Text"); },
                               [](const geometry::InstanceRef&) { return std::string("ON_InstanceRef"); },
                               [](const orvalinth_subd::ControlNet&) { return std::string("ON_SubD"); },
                               [](const geometry::Skipped& s) { return s.what; }},
                    g);
}

// The name shown for an object that has none of its own.
std::string default_name(const Geometry& g) {
  return std::visit(overloaded{[](const orvalinth::Mesh&) { return std::string("mesh"); },
                               [](const geometry::Point&) { return std::string("point"); },
                               [](const geometry::PointCloud&) { return std::string("point cloud"); },
                               [](const geometry::Curve&) { return std::string("curve"); },
                               [](const geometry::Brep&) { return std::string("brep"); },
                               [](const std::unique_ptr<orvalinth_extrusion::Extrusion>&) { return std::string("extrusion"); },
                               [](const std::unique_ptr<geometry::Text>&) { return std::string("text"); },
                               [](const geometry::InstanceRef&) { return std::string("instance"); },
                               [](const orvalinth_subd::ControlNet&) { return std::string("subd"); },
                               [](const geometry::Skipped& s) { return s.what; }},
                    g);
}

}  // namespace

// Decoding is the step that can return an error; it is passed on unchanged. Once there is a model,
// build reports problems as diagnostics in the document instead.
orvalinth::Result<CadDocument, orvalinth::CadError> Rhino3dmReader::parse_document(orvalinth::Bytes bytes) const {
  auto model = Model::from_bytes(bytes);
  if (!model) return orvalinth::unexpected(std::move(model).error());
  return build(std::move(*model), quality_);
}

// Adds layers first, then definitions, then objects with their groups. The order matters: objects
// use layer numbers as node indices and look up definition nodes that must already exist.
CadDocument Rhino3dmReader::build(Model model, float quality) {
  CadDocument doc;
  std::vector<std::optional<Geometry>> slots;
  // The one way to add a node. It grows doc.nodes and slots together, so a node's index also finds
  // its geometry; a node without geometry must still push an empty slot. Later pushes can move the
  // nodes in memory, so callers keep the index and not a reference.
  auto push = [&](Node node, std::optional<Geometry> geometry) {
    node.index = doc.nodes.size();
    doc.nodes.push_back(std::move(node));
    slots.push_back(std::move(geometry));
    return doc.nodes.back().index;
  };
  // Writes both directions of the link, so call it once per node. Children and roots keep the
  // order of the calls. Definitions are left out of it and so appear in neither list.
  auto attach = [&](NodeIndex child, std::optional<NodeIndex> parent) {
    doc.nodes[child].parent = parent;
    if (parent)
      doc.nodes[*parent].children.push_back(child);
    else
      doc.roots.push_back(child);
  };

  // Layers: node i is layer i.
  const auto parents = layer_parents(model.layers);
  for (const Layer& layer : model.layers) {
    Node node;
    node.id = layer.id.text();
    node.name = layer.name;
    node.kind = "ON_Layer";
    node.colours = {node_colour(layer.colour)};
    node.properties = {{"Visible", Value::boolean(layer.visible)}, {"Locked", Value::boolean(layer.locked)}};
    node.visible = layer.visible;
    push(std::move(node), std::nullopt);
  }
  // A second pass, because a layer may come before its parent in the table and attach needs the
  // parent's node to exist.
  for (std::size_t i = 0; i < model.layers.size(); ++i)
    attach(i, parents[i] ? std::optional<NodeIndex>(*parents[i]) : std::nullopt);

  // Instance definitions, detached.
  std::unordered_map<Uuid, NodeIndex, UuidHash> definition_nodes;
  std::unordered_map<Uuid, NodeIndex, UuidHash> member_of;
  for (const InstanceDefinition& definition : model.definitions) {
    Node node;
    node.id = definition.id.text();
    node.name = definition.name;
    node.kind = "ON_InstanceDefinition";
    const NodeIndex index = push(std::move(node), std::nullopt);
    // Plain assignment: if two definitions share an id, both get a node but references find the
    // later one.
    definition_nodes[definition.id] = index;
    // Maps an object's id to its definition's node. An object listed by two definitions goes to
    // the later one.
    for (const Uuid& member : definition.members) member_of[member] = index;
  }

  // Objects.
  std::map<std::pair<std::optional<NodeIndex>, std::int32_t>, NodeIndex> group_nodes;
  const std::size_t layer_count = model.layers.size();
  for (Object& object : model.objects) {
    const Attributes& a = object.attributes;
    // The layer number comes from the file and may be out of range. Such an object has no layer
    // parent and falls back on its own colour and lock flag.
    const bool layer_known = a.layer >= 0 && static_cast<std::size_t>(a.layer) < layer_count;
    std::optional<NodeIndex> parent;
    if (layer_known) parent = static_cast<NodeIndex>(a.layer);
    auto member = member_of.find(a.id);
    // Membership of a definition overrides both layer and groups, so these objects hang directly
    // under the definition.
    if (member != member_of.end()) {
      parent = member->second;
    } else {
      for (std::int32_t g : a.groups) {
        // Bad group numbers are passed over and the first valid one decides: with five groups,
        // {-1, 7, 2} puts the object in group 2. Any further groups are ignored.
        if (g < 0 || static_cast<std::size_t>(g) >= model.groups.size()) continue;
        // The key includes the parent, so a group whose objects lie on layers 0 and 2 gets one
        // node under each, both with the same id text.
        auto key = std::pair{parent, g};
        auto found = group_nodes.find(key);
        if (found == group_nodes.end()) {
          Node group;
          group.id = cat({"group:", std::to_string(g)});
          group.name = model.groups[static_cast<std::size_t>(g)];
          group.kind = "ON_Group";
          const NodeIndex index = push(std::move(group), std::nullopt);
          attach(index, parent);
          found = group_nodes.emplace(key, index).first;
        }
        parent = found->second;
        break;
      }
    }
    Node node;
    node.id = a.id.text();
    // The kind and the default name read the geometry, so they must be taken before it is moved
    // out below.
    node.kind = kind_of(object.geometry);
    node.name = a.name.empty() ? default_name(object.geometry) : a.name;
    const bool reference = std::holds_alternative<geometry::InstanceRef>(object.geometry);
    const bool skipped = std::holds_alternative<geometry::Skipped>(object.geometry);
    if (const auto* ref = std::get_if<geometry::InstanceRef>(&object.geometry)) {
      // The matrix is stored row by row, so each axis is a column and the fourth column is the
      // origin. A pure shift of 5 along x has m[3] = 5 and gives the origin {5, 0, 0}.
      const auto& m = ref->matrix;
      node.transform.x = {m[0], m[4], m[8]};
      node.transform.y = {m[1], m[5], m[9]};
      node.transform.z = {m[2], m[6], m[10]};
      node.transform.origin = {m[3], m[7], m[11]};
      auto definition = definition_nodes.find(ref->definition);
      // A reference to an unknown definition keeps its transform but points to nothing.
      if (definition != definition_nodes.end()) node.instance_of = definition->second;
    }
    // Testing layer_known also guards the index into the layers.
    const Colour& colour =
        a.colour_source == 1 || !layer_known ? a.colour : model.layers[static_cast<std::size_t>(a.layer)].colour;
    node.colours = {node_colour(colour)};
    node.properties = {{"Visible", Value::boolean(a.visible)},
                       {"Locked", Value::boolean(layer_known ? model.layers[static_cast<std::size_t>(a.layer)].locked
                                                             : a.locked)}};
    for (const auto& [key, value] : a.user_text) node.properties.push_back(Property::text(key, value));
    node.visible = a.visible;
    node.has_geometry = !reference && !skipped;
    std::optional<Geometry> geometry;
    // Moves the geometry out of the model, which build owns. References and skipped objects keep
    // an empty slot.
    if (node.has_geometry) geometry = std::move(object.geometry);
    const NodeIndex index = push(std::move(node), std::move(geometry));
    attach(index, parent);
  }

  for (const std::string& text : model.diagnostics) {
    std::string line = cat({"skipped as unreadable: ", text});
    // Each distinct message is kept once, in the order first met.
    if (std::find(doc.diagnostics.begin(), doc.diagnostics.end(), line) == doc.diagnostics.end())
      doc.diagnostics.push_back(std::move(line));
  }
  // Version-1 archives keep their objects in top-level chunks outside any object table: say so
  // rather than open an empty document without a word.
  if (model.archive_version == 1 && !model.has_object_table)
    doc.diagnostics.push_back("a version-1 archive, whose objects this reader does not read");
  // A code above 25 is treated as 11, which keeps the index inside the table and also triggers the
  // message below. Code 300 thus gives one metre per unit and a diagnostic.
  const std::uint32_t units = model.units <= 25 ? model.units : 11;
  if (units == 0 || units == 11)
    doc.diagnostics.push_back(
        cat({"no length unit stated in the file (", unit_systems[units].name, "); assumed metres"}));
  doc.metres_per_unit = unit_systems[units].metres;

  if (!model.application.empty()) doc.properties.push_back(Property::text("Application", model.application));
  if (model.opennurbs_version != 0)
    doc.properties.push_back({"openNURBS build", Value::integer(model.opennurbs_version)});
  if (!model.notes.empty()) doc.properties.push_back(Property::text("Notes", model.notes));

  // Handed over only after the last push, when slots has exactly one entry per node.
  doc.geometry = std::make_unique<RhinoGeometry>(std::move(slots), quality);
  return doc;
}

}  // namespace orvalinth_rhino3dm
