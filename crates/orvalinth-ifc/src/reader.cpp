/*
 * Turns the bytes of an IFC file into a CadDocument of nodes, geometry builders and notes. The
 * parse entry points lead to read_with_workers, which parses and binds the model, lays down
 * spatial nodes, entity nodes and geometry nodes in that order, converts products on worker
 * threads and wraps the results in closures. One index ties the stages together: nodes, jobs,
 * slots and the builder vectors line up by node number, so the node list must be settled before
 * conversion starts. Meshes are converted during the read, while exact solids wait for a request,
 * so the closures share ownership of the model, products and openings.
 */
#include "orvalinth_ifc/reader.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "access.hpp"
#include "orvalinth/body_handle.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"
#include "orvalinth_dravelmont/lift.hpp"
#include "orvalinth_ifc/geometry.hpp"
#include "orvalinth_step/model.hpp"
#include "placement.hpp"
#include "product.hpp"
#include "spatial.hpp"
#include "style.hpp"
#include "units.hpp"
#include "visibility.hpp"
#include "voids.hpp"

namespace orvalinth_ifc {

using orvalinth::CadDocument;
using orvalinth::CadError;
using orvalinth::MeshGeometry;
using orvalinth::Node;
using orvalinth::NodeIndex;
using orvalinth::Property;
using orvalinth::RationalBezier;
using orvalinth::Value;
using orvalinth::math::Transform;
using orvalinth::math::Vec3;
using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using geometry::ProductGeometry;
using product::GeometricProduct;

namespace {

// The text of a header parameter: strings, binaries and enumerations, and those members of a list.
std::string header_text(const StepModel& model, const orvalinth_step::Value& value) {
  if (auto t = model.value_str(value)) return std::string(*t);
  if (value.kind() != orvalinth_step::ValueKind::list) return {};
  std::string out;
  // A flag rather than a test for empty output, because an empty first member still counts: the
  // members "" and "B" give ", B". Members without text are skipped and leave no separator behind.
  bool first = true;
  for (const auto& m : model.values(*value.as_span())) {
    auto t = model.value_str(m);
    if (!t) continue;
    if (!first) out += ", ";
    out += *t;
    first = false;
  }
  return out;
}

// Gathers the header entries as key and text pairs in a fixed order, with absent values as empty
// strings, and drops the blank ones in a single pass at the end.
std::vector<Property> header_properties(const StepModel& model) {
  std::vector<std::pair<std::string, std::string>> entries;
  auto name = model.header_values("FILE_NAME");
  static constexpr const char* name_fields[] = {"Name", "Timestamp", "Author", "Organization", "Preprocessor",
                                                "Originating system"};
  // The labels match the FILE_NAME parameters by position. A record with fewer than six values, or
  // no record, yields empty text for the rest instead of reading past the end.
  for (std::size_t i = 0; i < 6; ++i)
    entries.emplace_back(name_fields[i], name && name->size() > i ? header_text(model, (*name)[i]) : std::string());
  auto description = model.header_values("FILE_DESCRIPTION");
  entries.emplace_back("Description",
                       description && !description->empty() ? header_text(model, (*description)[0]) : std::string());
  std::string schemas;
  for (const auto& s : model.schema_names()) {
    if (!schemas.empty()) schemas += ", ";
    schemas += s;
  }
  entries.emplace_back("Schema", schemas);
  entries.emplace_back("Schema read", model.bound_name().value_or(""));
  std::vector<Property> out;
  for (auto& [key, text] : entries) {
    // The trimmed text is a view into the entry, so it is copied into a string of its own before
    // the entries go out of scope.
    auto trimmed = orvalinth::trim(text);
    if (!trimmed.empty()) out.push_back(Property::text(key, std::string(trimmed)));
  }
  return out;
}

// Whether two products draw the same geometry: their chosen item lists agree one by one, each
// pair the same instance or mapped items of one map placed by equal targets. The key item alone
// cannot tell: two doors placing one map at different targets share their first resolved item.
bool same_items(const StepModel& model, const GeometricProduct& a, const GeometricProduct& b) {
  // The items of the chosen representations are flattened into one list per product, so only the
  // sequence of items counts, not how it is split among representations.
  std::vector<EntityId> ia, ib;
  for (const auto* r : product::chosen(a)) ia.insert(ia.end(), r->items.begin(), r->items.end());
  for (const auto* r : product::chosen(b)) ib.insert(ib.end(), r->items.begin(), r->items.end());
  if (ia.size() != ib.size()) return false;
  for (std::size_t i = 0; i < ia.size(); ++i) {
    // The same instance at the same position draws the same thing, so the mapping checks are
    // needed only for differing ids.
    if (ia[i] == ib[i]) continue;
    auto ea = model.entity(ia[i]);
    auto eb = model.entity(ib[i]);
    if (!ea || !eb || ea->type_name() != "IFCMAPPEDITEM" || eb->type_name() != "IFCMAPPEDITEM") return false;
    auto sa = access::ref_of(*ea, "MappingSource");
    auto sb = access::ref_of(*eb, "MappingSource");
    // The first test also rejects two absent sources, which would otherwise compare equal.
    if (!sa || sa != sb) return false;
    auto ta = access::ref_of(*ea, "MappingTarget");
    auto tb = access::ref_of(*eb, "MappingTarget");
    // A mapped item without a target counts as placed by the identity, so it matches one whose
    // target works out to exactly the identity.
    Transform xa = ta ? placement::transformation_operator(model, *ta) : Transform::identity();
    Transform xb = tb ? placement::transformation_operator(model, *tb) : Transform::identity();
    // The comparison has no tolerance: targets that differ in the last digit keep the products
    // apart, which costs a second conversion but never shares a wrongly placed mesh.
    if (!(xa == xb)) return false;
  }
  return true;
}

orvalinth::Rgba colour_of(const style::Appearance& a) { return a.rgba(); }

// A product's exact solids, gathered on first request and then kept: the read converts products
// for their meshes only, and the exact solids (with the openings' solids to cut) come from a second
// conversion of the product that keeps them. Safe to call from any number of threads.
class LazyExact {
 public:
  // Takes shared ownership of the model, products and openings because the closures holding this
  // object outlive the read that made them. The settings are copied for the same reason.
  LazyExact(std::shared_ptr<const StepModel> model,
            std::shared_ptr<const std::unordered_map<EntityId, GeometricProduct>> products,
            std::shared_ptr<const voids::Voids> voids, const geometry::ConversionSettings& settings, EntityId product)
      : model_(std::move(model)), products_(std::move(products)), voids_(std::move(voids)), settings_(settings),
        product_(product) {}

  // A fresh evaluation of the exact solids; nothing when the product has no exact form or a
  // boolean of it cannot be evaluated.
  std::optional<std::vector<orvalinth_brep::TrimmedBrep>> operator()() {
    // Only the builder is kept, not the solids: the first call prepares it under the once-lock,
    // and each call then runs it again, so callers may move from the bodies they get. An unknown
    // product stores an empty builder, and the test below turns that into no result on later calls
    // too.
    const voids::ExactBuilder& build = builder_.get_or_init([&] {
      auto it = products_->find(product_);
      if (it == products_->end()) return voids::ExactBuilder{};
      return voids::exact_builder(*model_, it->second, *voids_, settings_);
    });
    if (!build) return std::nullopt;
    return build();
  }

 private:
  std::shared_ptr<const StepModel> model_;
  std::shared_ptr<const std::unordered_map<EntityId, GeometricProduct>> products_;
  std::shared_ptr<const voids::Voids> voids_;
  geometry::ConversionSettings settings_;
  EntityId product_;
  orvalinth::OnceLock<voids::ExactBuilder> builder_;
};

// One node's converted geometry and what its builders share.
struct Slot {
  // Null when the node has no job, its product is not in the map, or the read was cancelled before
  // its turn. Later steps test this pointer before using the product id.
  std::shared_ptr<const ProductGeometry> geometry;
  EntityId product = 0;
};

// A node's exact solids merged into one B-rep on first request and kept: bodies without faces
// dropped, the others appended to the first; the orientation flag stays only when every body
// had it.
struct MergedBody {
  // Shared with the node's surface builder, so both work from one prepared exact builder.
  std::shared_ptr<LazyExact> exact;
  orvalinth::OnceLock<orvalinth::BodyHandle> cell;

  orvalinth::BodyHandle get() {
    // The outcome is kept whatever it is: when there is no exact form, or no body has faces, the
    // empty handle is stored and the evaluation is not tried again.
    return cell.get_or_init([&]() -> orvalinth::BodyHandle {
      auto bodies = (*exact)();
      if (!bodies) return {};
      std::optional<orvalinth_brep::TrimmedBrep> merged;
      bool oriented = true;
      for (auto& b : *bodies) {
        // Skipped before the flag is updated, so a body without faces cannot clear the orientation
        // of the others.
        if (b.faces.empty()) continue;
        oriented = oriented && b.oriented;
        if (!merged) merged = std::move(b);
        else orvalinth_dravelmont::lift::append(*merged, std::move(b));
      }
      if (!merged) return {};
      // Set after the last append, since the merged body otherwise carries whatever flag the first
      // body and the appends left on it.
      merged->oriented = oriented;
      return orvalinth::BodyHandle(orvalinth::Counted<const orvalinth_brep::TrimmedBrep>::make(std::move(*merged)));
    });
  }
};

// The GPU surfaces of a node's exact solids, each body at a tolerance from its own size.
std::optional<std::vector<orvalinth::gpu_surface::GpuSurface>> exact_surfaces(LazyExact& exact) {
  // Evaluates the solids afresh instead of reading the merged body, because the tolerance below is
  // chosen per body and merging would lose that division.
  auto bodies = exact();
  if (!bodies) return std::nullopt;
  std::vector<orvalinth::gpu_surface::GpuSurface> out;
  for (const auto& b : *bodies) {
    // The size is the largest absolute coordinate, not the extent: a body 1 wide lying at x = 1000
    // counts as about 1000. It starts at machine epsilon so that a body without edge points still
    // has a positive size.
    double size = 2.220446049250313e-16;
    for (const auto& line : b.edge_points)
      for (const auto& p : line)
        for (double c : {p.x, p.y, p.z})
          if (std::fabs(c) > size) size = std::fabs(c);
    double tolerance = std::max(orvalinth_brep::trimmed::curvature_tolerance(0.5f, size), 1e-9);
    auto surfaces = orvalinth_brep_gpu::surfaces(b, tolerance);
    // One body that fails discards the surfaces of the others as well, so the caller gets the
    // whole node or nothing.
    if (!surfaces) return std::nullopt;
    for (auto& f : *surfaces) out.push_back(std::move(f));
  }
  return out;
}

// Reads the points as separate segments, two per line, not as a connected polyline: four points
// give two lines. An unpaired last point is ignored, and writing the bound as i + 1 keeps an empty
// list from wrapping around.
std::vector<RationalBezier> segments_as_beziers(const std::vector<Vec3>& points) {
  std::vector<RationalBezier> out;
  out.reserve(points.size() / 2);
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) out.push_back(RationalBezier::line(points[i], points[i + 1]));
  return out;
}

// Predicts the triangle count without meshing. A polygon of n corners fills with n - 2 triangles,
// and each hole adds its own corners plus 2 for the bridge into it. A square with a square hole
// gives 4 + 4 + 2 = 10, hence 8 triangles. Triangles already in the mesh are added at three
// indices each.
std::uint64_t estimate(const ProductGeometry& g) {
  std::uint64_t total = 0;
  for (const auto& f : g.faces.faces) {
    std::uint64_t n = f.outer.points.size();
    for (const auto& h : f.holes) n += h.points.size() + 2;
    // Keeps the unsigned subtraction from wrapping on a face with fewer than two points.
    if (n > 2) total += n - 2;
  }
  return total + g.mesh.indices.size() / 3;
}

}  // namespace

orvalinth::Result<CadDocument, CadError> IfcReader::parse_document(orvalinth::Bytes bytes) const {
  return read(bytes, false, nullptr);
}
orvalinth::Result<CadDocument, CadError> IfcReader::parse_document_with(orvalinth::Bytes bytes,
                                                                        const orvalinth::Progress* progress) const {
  return read(bytes, false, progress);
}
orvalinth::Result<CadDocument, CadError> IfcReader::parse_document_options(orvalinth::Bytes bytes,
                                                                           const orvalinth::ParseOptions& options,
                                                                           const orvalinth::Progress* progress) const {
  return read(bytes, options.colors, progress);
}
orvalinth::Result<CadDocument, CadError> IfcReader::parse_document_in(orvalinth::Bytes bytes,
                                                                      const orvalinth::ParseOptions& options,
                                                                      const orvalinth::Progress* progress,
                                                                      const orvalinth::neighbours::Neighbours&) const {
  return read(bytes, options.colors, progress);
}

// Passes a worker count of 0, which leaves the number of threads to the machine's available
// parallelism.
orvalinth::Result<CadDocument, CadError> IfcReader::read(orvalinth::Bytes bytes, bool colors,
                                                         const orvalinth::Progress* progress) const {
  return read_with_workers(bytes, colors, progress, 0);
}

// Runs the read with a given number of workers, 0 meaning as many as the machine offers. Results
// are filed by node index, so the order in which threads finish does not affect the document.
// Cancelling stops further conversions but not the read: it still returns a document, with nodes
// left without geometry.
orvalinth::Result<CadDocument, CadError> IfcReader::read_with_workers(orvalinth::Bytes bytes, bool colors,
                                                                      const orvalinth::Progress* progress,
                                                                      std::size_t worker_count) const {
  // 1, 2: parse and bind.
  auto parsed = StepModel::parse_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return orvalinth::unexpected(CadError::parsing(parsed.error().message()));
  // Held by shared pointer because the exact-solid closures go on reading the model after this
  // function returns.
  auto shared = std::make_shared<StepModel>(std::move(*parsed));
  // Binding to a schema comes before any query by type or attribute name below, and its failure is
  // reported as a parsing error like a failed parse.
  if (auto bound = shared->bind(registry_); !bound)
    return orvalinth::unexpected(CadError::parsing(bound.error().message()));
  const StepModel& model = *shared;

  // 3: units, tree, styles, hidden items.
  units::Units units = units::Units::from_model(model);
  spatial::SpatialTree tree = spatial::SpatialTree::build(model);
  style::Styles styles = style::Styles::build(model);
  // Carries style lookups from the node passes to the face colouring after conversion. It is used
  // on the calling thread only, never by the workers, so it needs no lock.
  style::Styles::Memo style_memo;
  auto hidden = visibility::hidden_items(model);

  // 4: products.
  auto products = std::make_shared<std::unordered_map<EntityId, GeometricProduct>>();
  // Without a product list the map stays empty: the nodes are still built, but none of them is
  // drawn.
  if (auto list = product::products_with_geometry(model))
    for (auto& p : *list) {
      EntityId id = p.id;
      (*products)[id] = std::move(p);
    }

  // 5: drawn elements and spaces.
  std::unordered_set<EntityId> drawn_elements;
  for (const EntityRef& e : model.by_supertype("IfcElement"))
    if (product::classify(e.type_name()) == 0) drawn_elements.insert(e.id());
  // A site is a spatial element and not an IfcElement, so the query above misses it although it
  // may have a shape of its own, such as terrain.
  for (const EntityRef& e : model.by_type("IfcSite"))
    if (product::classify(e.type_name()) == 0) drawn_elements.insert(e.id());
  // A proxy stands for an object the writing tool had no class for; it is no IfcElement, but
  // what it represents is drawn as an element's is.
  for (const EntityRef& e : model.by_type("IfcProxy")) drawn_elements.insert(e.id());
  std::unordered_set<EntityId> spaces;
  for (const auto& [id, p] : *products) {
    std::string upper = orvalinth::to_upper_ascii(p.type_name);
    if (upper == "IFCSPACE" || upper == "IFCSPATIALZONE") spaces.insert(id);
  }
  // Being of a drawn class is not enough: the entity must also have an entry among the products
  // with geometry.
  auto is_drawn = [&](EntityId id) {
    return products->count(id) && (drawn_elements.count(id) || spaces.count(id));
  };

  // 6: property map.
  auto property_map = product::property_map(model);

  // 7: top node.
  std::optional<std::uint64_t> top;
  {
    // Picks the node that drawn entities outside the spatial tree hang under: the only building,
    // or the only site when there are no buildings, else the project, else the first root. With
    // two buildings neither can claim the entities, so the project takes them. The fallback also
    // applies when the single building or site is absent from the tree. Without roots there is no
    // top.
    auto buildings = model.by_type("IfcBuilding");
    auto sites = model.by_type("IfcSite");
    auto tree_node = [&](EntityId id) -> std::optional<std::uint64_t> {
      if (auto it = tree.index.find(id); it != tree.index.end()) return it->second;
      return std::nullopt;
    };
    if (buildings.size() == 1) {
      top = tree_node((*buildings.begin()).id());
    } else if (buildings.empty() && sites.size() == 1) {
      top = tree_node((*sites.begin()).id());
    }
    if (!top) {
      for (auto r : tree.roots)
        if (orvalinth::eq_ignore_ascii_case(tree.nodes[r].type_name, "ifcproject")) {
          top = r;
          break;
        }
      if (!top && !tree.roots.empty()) top = tree.roots.front();
    }
  }

  // Nodes and jobs grow in step: each node added gets one job entry, empty or holding the product
  // to convert for it. The workers index jobs by node number, so a push to one without the other
  // would shift geometry onto the wrong nodes.
  std::vector<Node> nodes;
  std::vector<std::optional<EntityId>> jobs;
  nodes.reserve(tree.nodes.size() + products->size());
  jobs.reserve(tree.nodes.size() + products->size());
  std::vector<std::pair<NodeIndex, EntityId>> drawn;
  std::vector<NodeIndex> top_children;
  std::unordered_set<EntityId> tree_ids;

  // Fills what spatial and entity nodes have in common: id, placement, properties and the
  // product's colour. The entity's own properties come before those from the property map.
  auto fill_entity_node = [&](Node& node, EntityId id) {
    node.id = access::hash_id(id);
    auto e = model.entity(id);
    if (e) {
      if (auto p = e->attr("ObjectPlacement"); p && p->as_ref())
        node.transform = placement::placement_chain(model, *p->as_ref());
      node.properties = product::entity_properties(model, *e);
    }
    // The mapped properties are moved out and the entry erased, so they go to the first node
    // filled for an id.
    if (auto it = property_map.find(id); it != property_map.end()) {
      node.properties.insert(node.properties.end(), std::make_move_iterator(it->second.begin()),
                             std::make_move_iterator(it->second.end()));
      property_map.erase(it);
    }
    if (auto it = products->find(id); it != products->end())
      if (auto a = styles.for_product(model, it->second, style_memo)) node.colours.push_back(colour_of(*a));
  };

  // 8: spatial nodes.
  for (std::uint64_t i = 0; i < tree.nodes.size(); ++i) {
    // Tree nodes are copied first, while the node list is empty, so that a tree index is also a
    // node index. Parents, children, the roots and the top node rely on this and need no
    // translation.
    const auto& t = tree.nodes[i];
    tree_ids.insert(t.id);
    Node node;
    node.index = i;
    node.name = t.label();
    node.kind = t.type_name;
    node.parent = t.parent;
    node.children.assign(t.children.begin(), t.children.end());
    fill_entity_node(node, t.id);
    if (is_drawn(t.id)) drawn.emplace_back(i, t.id);
    nodes.push_back(std::move(node));
    // Spatial and entity nodes have no geometry of their own, hence the empty job. The grouping
    // step adds separate nodes that carry it.
    jobs.emplace_back();
  }

  // 9: entity nodes.
  for (const auto& record : model.records()) {
    if (tree_ids.count(record.id)) continue;
    auto e = model.entity(record.id);
    // Looks the id up again and goes on only if that leads back to this very record, so an id used
    // by several records does not get several nodes. The position is tested before the record is
    // touched.
    if (!e || !(e->position() < model.records().size()) || &e->record() != &record) continue;
    // Limits the pass to entities with a GlobalId; points, curves, placements and the like have
    // none and get no node.
    if (!e->attr_str("GlobalId")) continue;
    Node node;
    node.index = nodes.size();
    auto name = access::text_of(*e, "Name");
    std::string_view trimmed = name ? orvalinth::trim(*name) : std::string_view();
    node.name = trimmed.empty() ? access::hash_id(record.id) : std::string(trimmed);
    node.kind = std::string(e->type_name());
    fill_entity_node(node, record.id);
    // Only drawn entities are attached to the top node. The others keep their node and properties
    // but have no parent.
    if (is_drawn(record.id)) {
      drawn.emplace_back(node.index, record.id);
      top_children.push_back(node.index);
      if (top) node.parent = *top;
    }
    nodes.push_back(std::move(node));
    jobs.emplace_back();
  }

  // 10: the top node's children.
  if (top) nodes[*top].children.insert(nodes[*top].children.end(), top_children.begin(), top_children.end());

  // 11: openings.
  auto voids = std::make_shared<voids::Voids>(voids::Voids::build(model));

  // 12: grouping.
  product::ItemKeys keys(model);
  // Sorts drawn products into those converted on their own and those sharing one conversion. The
  // ordered map makes the numbering of the definition nodes repeatable from one read to the next.
  std::vector<std::pair<NodeIndex, EntityId>> individual;
  std::map<std::string, std::vector<std::vector<std::pair<NodeIndex, EntityId>>>> groups;
  for (const auto& [node, id] : drawn) {
    // Openings are cut into the product's own mesh, so it may differ from that of a product with
    // the same items and must not be shared.
    if (auto it = voids->openings_of.find(id); it != voids->openings_of.end() && !it->second.empty()) {
      individual.emplace_back(node, id);
      continue;
    }
    const GeometricProduct& p = products->at(id);
    // The key item only narrows the search. Products under one key can still differ, so same_items
    // splits them into subgroups, comparing with the first member of each.
    auto key = access::hash_id(keys.geometry_item(p).second);
    auto& subgroups = groups[key];
    bool placed = false;
    for (auto& g : subgroups)
      if (same_items(model, products->at(g.front().second), p)) {
        g.emplace_back(node, id);
        placed = true;
        break;
      }
    if (!placed) subgroups.push_back({{node, id}});
  }
  for (const auto& [key, subgroups] : groups) {
    for (const auto& members : subgroups) {
      // Sharing gains nothing for a single product, so it joins the individual ones.
      if (members.size() == 1) {
        individual.push_back(members.front());
        continue;
      }
      const GeometricProduct& first = products->at(members.front().second);
      auto [type, item] = keys.geometry_item(first);
      // The definition node has no parent and is in no child list; the members reach it through
      // instance_of, each keeping its own transform. Its job names the first member, whose
      // conversion serves the whole group.
      Node def;
      def.index = nodes.size();
      def.id = access::hash_id(item);
      def.name = def.id;
      def.kind = type;
      def.has_geometry = true;
      // A shape shared by spaces alone starts hidden, but one member that is not a space makes it
      // visible, unless the item itself is hidden.
      bool all_spaces = std::all_of(members.begin(), members.end(), [&](const auto& m) { return spaces.count(m.second); });
      def.visible = !(hidden.count(item) || all_spaces);
      for (const auto& m : members) nodes[m.first].instance_of = def.index;
      nodes.push_back(std::move(def));
      jobs.push_back(members.front().second);
    }
  }
  // An individual product gets a geometry node as a child of its entity node. Selecting it selects
  // the owner, whose transform and colours it copies; both were filled in by the earlier passes.
  for (const auto& [owner, id] : individual) {
    const GeometricProduct& p = products->at(id);
    auto [type, item] = keys.geometry_item(p);
    Node g;
    g.index = nodes.size();
    g.id = access::hash_id(item);
    g.name = g.id;
    g.kind = type;
    g.parent = owner;
    g.select_as = owner;
    g.has_geometry = true;
    g.visible = !(hidden.count(item) || spaces.count(id));
    g.transform = nodes[owner].transform;
    g.colours = nodes[owner].colours;
    nodes[owner].children.push_back(g.index);
    nodes.push_back(std::move(g));
    jobs.push_back(id);
  }

  // 13: conversion on workers.
  geometry::ConversionSettings settings;
  settings.angle_scale = units.plane_angle;
  // The read converts for meshes only; exact solids are gathered when first asked for.
  geometry::ConversionSettings mesh_settings = settings;
  mesh_settings.keep_exact = false;
  // No node is added from here on, so the vectors below can be sized once and indexed by node
  // number.
  const std::size_t node_count = nodes.size();
  std::vector<Slot> slots(node_count);
  if (node_count > 0) {
    if (progress) {
      // Counts jobs by the same test the workers apply, so the realized count reaches the total
      // exactly when nothing is cancelled.
      std::uint64_t total = 0;
      for (const auto& j : jobs)
        if (j && products->count(*j)) ++total;
      progress->total.store(total, std::memory_order_relaxed);
      progress->realized.store(0, std::memory_order_relaxed);
    }
    std::size_t workers = worker_count ? worker_count : orvalinth::available_parallelism();
    if (workers == 0) workers = 1;
    // More workers than nodes would find nothing to do.
    workers = std::min<std::size_t>(workers, node_count);
    // Hands each node index to one worker. Relaxed order is enough because the counter carries no
    // other data.
    std::atomic<std::uint64_t> next{0};
    struct Result {
      NodeIndex node;
      std::shared_ptr<const ProductGeometry> geometry;
    };
    // One list per worker, so results are stored without a lock; they are read after run_workers
    // has returned.
    std::vector<std::vector<Result>> results(workers);
    orvalinth::run_workers(workers, [&](std::size_t w) {
      for (;;) {
        std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= node_count) break;
        // Checked between products: a conversion already under way is finished and kept.
        if (progress && progress->cancelled()) break;
        if (!jobs[i]) continue;
        auto it = products->find(*jobs[i]);
        if (it == products->end()) continue;
        auto cut = voids::convert_product_cut_parametric(model, it->second, *voids, mesh_settings);
        results[w].push_back({i, std::make_shared<const ProductGeometry>(std::move(cut.geometry))});
        if (progress) progress->realized.fetch_add(1, std::memory_order_relaxed);
      }
    });
    for (auto& list : results)
      for (auto& r : list) {
        slots[r.node].geometry = std::move(r.geometry);
        slots[r.node].product = *jobs[r.node];
      }
  }

  // Builders.
  std::vector<MeshGeometry::Mesher> meshers(node_count);
  std::vector<MeshGeometry::Estimator> estimators(node_count);
  // The figure of each node's meshing work. The read has already converted every product, its
  // curved faces meshed on the read's workers; what is left is filling flat polygons and handing
  // the triangles over, about a face of an exact body's work per 512 triangles: 1 and one more
  // per 512 of the estimate, and 0 for a node without geometry.
  std::vector<MeshGeometry::Estimator> work(node_count, [] { return std::optional<std::uint64_t>(0); });
  std::vector<MeshGeometry::Curves> edges(node_count);
  std::vector<MeshGeometry::Curves> isocurves(node_count);
  std::vector<std::string> generators(node_count);
  std::vector<MeshGeometry::BodyProvider> breps(node_count);
  std::vector<MeshGeometry::SurfaceBuilder> surface_builders(node_count);
  // The vector keeps the notes in node order and the set beside it drops repeats.
  std::vector<std::string> item_notes;
  std::set<std::string> seen_notes;
  for (std::size_t i = 0; i < node_count; ++i) {
    const auto& g = slots[i].geometry;
    if (!g) continue;
    // Capturing the shared pointer by value keeps the geometry alive after the slots are gone.
    estimators[i] = [g] { return std::optional<std::uint64_t>(estimate(*g)); };
    // Worked out now and stored as a number, unlike the estimator above, which counts when asked.
    // An estimate of 1300 triangles gives 1 + 1300 / 512 = 3.
    work[i] = [figure = 1 + estimate(*g) / 512] { return std::optional<std::uint64_t>(figure); };
    edges[i] = segments_as_beziers(g->edges);
    isocurves[i] = segments_as_beziers(g->isocurves);
    if (!g->generators.empty()) generators[i] = g->generators.front();
    meshers[i] = [g] { return g->plain_mesh(); };
    {
      // Uses the plain settings and not the mesh settings, since those turn exact solids off. For
      // a shared definition the product is the group's first member.
      auto exact = std::make_shared<LazyExact>(shared, products, voids, settings, slots[i].product);
      auto merged = std::make_shared<MergedBody>();
      merged->exact = exact;
      breps[i] = [merged] { return merged->get(); };
      surface_builders[i] = [exact] { return exact_surfaces(*exact); };
    }
    if (colors) {
      std::unordered_map<EntityId, orvalinth::Rgba> map;
      bool own_style = false;
      // Face keys and face items are parallel lists, so the shorter one sets the limit. This pass
      // colours each key through its item's style; the next overwrites that where the key has a
      // style entry of its own, so their order matters.
      for (std::size_t f = 0; f < std::min(g->face_keys.size(), g->face_items.size()); ++f) {
        if (!g->face_keys[f] || !g->face_items[f]) continue;
        if (auto a = styles.for_item(model, *g->face_items[f], 0, style_memo)) map[*g->face_keys[f]] = colour_of(*a);
      }
      for (const auto& key : g->face_keys) {
        if (!key) continue;
        if (auto it = styles.by_item.find(*key); it != styles.by_item.end()) {
          map[*key] = colour_of(it->second);
          own_style = true;
        }
      }
      bool all_equal = true;
      for (const auto& [k, c] : map)
        if (c != map.begin()->second) all_equal = false;
      // When the faces agree on one colour and no key has its own style, the plain mesher set
      // above stays in place.
      if (!map.empty() && (own_style || !all_equal)) {
        std::optional<orvalinth::Rgba> fallback;
        // The node's own colour comes first, then that of the node it is selected as. A shared
        // definition has neither, so its fallback stays empty.
        if (!nodes[i].colours.empty()) fallback = nodes[i].colours.front();
        else if (nodes[i].select_as && !nodes[*nodes[i].select_as].colours.empty())
          fallback = nodes[*nodes[i].select_as].colours.front();
        meshers[i] = [g, map = std::move(map), fallback] {
          orvalinth_brep::brep::TessellateOptions options;
          auto mesh = g->tessellate_colored(options, map, fallback);
          bool same = true;
          for (const auto& c : mesh.colours)
            for (int k = 0; k < 4; ++k)
              if (!(c[k] == mesh.colours.front()[k])) same = false;
          if (same) mesh.colours.clear();
          return mesh;
        };
      }
    }
    // A shared definition is converted once, so its notes name the first member's product and not
    // the others.
    for (const auto& u : g->unsupported) {
      std::string note = access::hash_id(slots[i].product) + ": " + u.entity + " " + access::hash_id(u.id) + ": " + u.note;
      if (seen_notes.insert(note).second) item_notes.push_back(std::move(note));
    }
  }

  CadDocument doc;
  doc.geometry = std::make_unique<MeshGeometry>(MeshGeometry::make(std::move(meshers), "brep")
                                                    .with_estimators(std::move(estimators))
                                                    .with_work(std::move(work))
                                                    .with_edges(std::move(edges))
                                                    .with_isocurves(std::move(isocurves))
                                                    .with_generators(std::move(generators))
                                                    .with_surface_builders(std::move(surface_builders))
                                                    .with_breps(std::move(breps)));

  // 14: notes.
  for (const auto& n : units.notes) doc.diagnostics.push_back(n);
  if (!units.stated) doc.diagnostics.push_back("no length unit stated in the file's IfcUnitAssignment; assumed metres");
  if (model.encoding_note()) doc.diagnostics.push_back(*model.encoding_note());
  for (auto& n : item_notes) doc.diagnostics.push_back(std::move(n));

  // 15, 16.
  doc.properties = header_properties(model);
  // Tree indices are node indices, so the roots can be used directly. The first project becomes
  // the sole root; without one, the tree's roots are all taken over below.
  for (auto r : tree.roots)
    if (nodes[r].kind == "IFCPROJECT") {
      doc.roots.push_back(r);
      break;
    }
  if (doc.roots.empty()) doc.roots.assign(tree.roots.begin(), tree.roots.end());
  // Moved last, since choosing the roots still reads the nodes.
  doc.nodes = std::move(nodes);
  doc.metres_per_unit = units.length;
  return doc;
}

}  // namespace orvalinth_ifc
