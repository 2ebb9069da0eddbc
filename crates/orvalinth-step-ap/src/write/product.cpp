// Units, contexts, the product chain, solids and colours.

#include "orvalinth_step_ap/write.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "orvalinth_brep/space_edges.hpp"


namespace orvalinth_step_ap::write {

namespace {

using orvalinth::unexpected;
using orvalinth_step::emit::Named;
using orvalinth_step::emit::Part;

// Two colours share a key just when all three channels match bit for bit, so lookups need no
// tolerance and a NaN channel still finds itself. The price is that 0.0 and -0.0 give different
// keys. The colour, surface style and curve style maps are all looked up with this key.
BitsKey colour_key(const Rgb& c) {
  return {std::bit_cast<std::uint64_t>(c[0]), std::bit_cast<std::uint64_t>(c[1]), std::bit_cast<std::uint64_t>(c[2])};
}

}  // namespace

// Maps 0 to metre, 1 to millimetre and every other value to inch, so an unexpected code is written
// as inches without an error. The length unit comes first because the uncertainty refers to its
// id. The first entity that fails to emit ends the call with its error.
Emitted<Units> Writer::units(std::uint32_t length_unit) {
  // Shared by two branches: it is the length unit itself for code 1, and the unit the inch is
  // converted from otherwise. Each call emits a new instance.
  const auto millimetre = [&]() {
    return emitter_.add_complex(std::vector<Part>{
        {"length_unit", {}},
        {"named_unit", {{"dimensions", Val::derived()}}},
        {"si_unit", {{"prefix", Val::enumeration("MILLI")}, {"name", Val::enumeration("METRE")}}}});
  };
  Id length;
  if (length_unit == 0) {
    auto id = emitter_.add_complex(std::vector<Part>{{"length_unit", {}},
                                                     {"named_unit", {{"dimensions", Val::derived()}}},
                                                     {"si_unit", {{"name", Val::enumeration("METRE")}}}});
    if (!id) return unexpected(std::move(id).error());
    length = *id;
  } else if (length_unit == 1) {
    auto id = millimetre();
    if (!id) return unexpected(std::move(id).error());
    length = *id;
  } else {
    // An inch is no SI unit, so it is written as 25.4 of a millimetre unit. The millimetre, the
    // exponents and the measure are emitted first because each is referred to by id further down
    // the branch.
    auto mm = millimetre();
    if (!mm) return unexpected(std::move(mm).error());
    // The SI units leave their dimensions derived, but a conversion based unit has to refer to
    // explicit exponents. Length to the power 1 and all others 0 marks it as a plain length.
    auto exponents = add("dimensional_exponents", {{"length_exponent", Val::real(1.0)},
                                                   {"mass_exponent", Val::real(0.0)},
                                                   {"time_exponent", Val::real(0.0)},
                                                   {"electric_current_exponent", Val::real(0.0)},
                                                   {"thermodynamic_temperature_exponent", Val::real(0.0)},
                                                   {"amount_of_substance_exponent", Val::real(0.0)},
                                                   {"luminous_intensity_exponent", Val::real(0.0)}});
    if (!exponents) return unexpected(std::move(exponents).error());
    auto measure = add("length_measure_with_unit", {{"value_component", Val::typed("LENGTH_MEASURE", Val::real(25.4))},
                                                    {"unit_component", Val::ref(*mm)}});
    if (!measure) return unexpected(std::move(measure).error());
    auto inch = emitter_.add_complex(std::vector<Part>{
        {"conversion_based_unit", {{"name", Val::str("INCH")}, {"conversion_factor", Val::ref(*measure)}}},
        {"length_unit", {}},
        {"named_unit", {{"dimensions", Val::ref(*exponents)}}}});
    if (!inch) return unexpected(std::move(inch).error());
    length = *inch;
  }
  auto angle = emitter_.add_complex(std::vector<Part>{{"named_unit", {{"dimensions", Val::derived()}}},
                                                      {"plane_angle_unit", {}},
                                                      {"si_unit", {{"name", Val::enumeration("RADIAN")}}}});
  if (!angle) return unexpected(std::move(angle).error());
  auto solid_angle = emitter_.add_complex(std::vector<Part>{{"named_unit", {{"dimensions", Val::derived()}}},
                                                            {"si_unit", {{"name", Val::enumeration("STERADIAN")}}},
                                                            {"solid_angle_unit", {}}});
  if (!solid_angle) return unexpected(std::move(solid_angle).error());
  // The value is counted in the file's own length unit, so the same 1e-6 means a micrometre in a
  // metre file, a nanometre in a millimetre file and 25.4 nanometres in an inch file.
  auto uncertainty = add(
      "uncertainty_measure_with_unit",
      {{"value_component", Val::typed("LENGTH_MEASURE", Val::real(1e-6))},
       {"unit_component", Val::ref(length)},
       {"name", Val::str("distance_accuracy_value")},
       {"description", Val::str("Maximum model space distance between geometric entities at asserted connectivities")}});
  if (!uncertainty) return unexpected(std::move(uncertainty).error());
  return Units{length, *angle, *solid_angle, *uncertainty};
}

// Writes a single complex instance that is at once the 3D context, the unit assignment and the
// uncertainty assignment, so a representation naming this one id gets all of them. The ids in u
// must come from this writer's units(), called beforehand.
Emitted<Id> Writer::context(const Units& u, std::string_view identifier) {
  return emitter_.add_complex(std::vector<Part>{
      {"geometric_representation_context", {{"coordinate_space_dimension", Val::integer(3)}}},
      {"global_uncertainty_assigned_context", {{"uncertainty", Val::list({Val::ref(u.uncertainty)})}}},
      {"global_unit_assigned_context",
       {{"units", Val::list({Val::ref(u.length), Val::ref(u.plane_angle), Val::ref(u.solid_angle)})}}},
      {"representation_context",
       {{"context_identifier", Val::str(std::string(identifier))}, {"context_type", Val::str("3D")}}}});
}

// Returns the mechanical context first and the design context second, the order in which product()
// takes them. Both ids have the same type, so a swap would compile.
Emitted<std::pair<Id, Id>> Writer::product_header() {
  auto app = add("application_context",
                 {{"application", Val::str("configuration controlled 3d designs of mechanical parts and assemblies")}});
  if (!app) return unexpected(std::move(app).error());
  auto protocol = add("application_protocol_definition",
                      {{"status", Val::str("international standard")},
                       {"application_interpreted_model_schema_name", Val::str("config_control_design")},
                       {"application_protocol_year", Val::integer(1994)},
                       {"application", Val::ref(*app)}});
  if (!protocol) return unexpected(std::move(protocol).error());
  // AP214 has no MECHANICAL_CONTEXT or DESIGN_CONTEXT: their supertypes say the same there.
  const bool has_mechanical = model_->entity(0, "mechanical_context") != nullptr;
  const bool has_design = model_->entity(0, "design_context") != nullptr;
  // The supertype is chosen just when the schema lacks the subtype and has the supertype. If it
  // has neither, the subtype's name is still the one passed to add().
  const bool plain_mechanical = !has_mechanical && model_->entity(0, "product_context") != nullptr;
  const bool plain_design = !has_design && model_->entity(0, "product_definition_context") != nullptr;
  // The attribute list is the same under either entity name, so the name is all that changes
  // between schemas. The same holds for the design context below.
  auto mechanical = add(plain_mechanical ? "product_context" : "mechanical_context",
                        {{"name", Val::str("")}, {"frame_of_reference", Val::ref(*app)}, {"discipline_type", Val::str("mechanical")}});
  if (!mechanical) return unexpected(std::move(mechanical).error());
  auto design = add(plain_design ? "product_definition_context" : "design_context",
                    {{"name", Val::str("part definition")}, {"frame_of_reference", Val::ref(*app)},
                     {"life_cycle_stage", Val::str("design")}});
  if (!design) return unexpected(std::move(design).error());
  return std::pair{*mechanical, *design};
}

// Emits the chain from product through formation and definition to shape, each entity referring to
// the one before it, which fixes the order of the calls. Returns the definition and then the
// shape; the product and formation ids stay internal.
Emitted<std::pair<Id, Id>> Writer::product(Id mechanical, Id design, std::string_view id, std::string_view name,
                                           std::string_view category) {
  auto product = add("product", {{"id", Val::str(std::string(id))},
                                 {"name", Val::str(std::string(name))},
                                 {"description", Val::str("")},
                                 {"frame_of_reference", Val::list({Val::ref(mechanical)})}});
  if (!product) return unexpected(std::move(product).error());
  // The category points at the product, not the other way round, so nothing later needs its id and
  // it can be emitted at any time after the product.
  auto cat = add("product_related_product_category",
                 {{"name", Val::str(std::string(category))}, {"products", Val::list({Val::ref(*product)})}});
  if (!cat) return unexpected(std::move(cat).error());
  auto formation = add("product_definition_formation_with_specified_source",
                       {{"id", Val::str("1")},
                        {"description", Val::str("")},
                        {"of_product", Val::ref(*product)},
                        {"make_or_buy", Val::enumeration("NOT_KNOWN")}});
  if (!formation) return unexpected(std::move(formation).error());
  auto definition = add("product_definition", {{"id", Val::str("design")},
                                               {"description", Val::str("")},
                                               {"formation", Val::ref(*formation)},
                                               {"frame_of_reference", Val::ref(design)}});
  if (!definition) return unexpected(std::move(definition).error());
  auto shape = add("product_definition_shape",
                   {{"name", Val::str("")}, {"description", Val::str("")}, {"definition", Val::ref(*definition)}});
  if (!shape) return unexpected(std::move(shape).error());
  return std::pair{*definition, *shape};
}

// Writes one body: it resets the per-body state, emits each face through face(), then wraps the
// faces in a shell. The returned Body keeps face ids in the order of the body's faces and edge ids
// in the order of its trims, which is what paint() relies on to match colours by index.
Written<std::optional<Body>> Writer::solid(const TrimmedBrep& original) {
  // A body without faces is a success with an empty optional, not an error. The state of the
  // previous body is left as it was.
  if (original.faces.empty()) return std::optional<Body>{};
  // STEP takes each edge's exact curve, its welded ends and the way each use runs along it; the
  // lifted polylines between the ends are not written, so uses of edges with exact curves are
  // lifted coarsely (the same ends, vertices and senses, at a fraction of the surface
  // evaluations). The weld tolerance below boxes those polylines.
  const auto completed = orvalinth_brep::space_edges::for_writing(original, orvalinth_brep::space_edges::Lifts::coarse_where_exact);
  const TrimmedBrep& body = *completed;
  constexpr double big = std::numeric_limits<double>::max();
  // The box starts inside out so that the first point replaces both corners. fmin and fmax pass
  // over a NaN coordinate when the other operand is a number. With no points at all the
  // differences are negative, and the 0.0 in the size below wins.
  Vec3 lo{big, big, big}, hi{-big, -big, -big};
  for (const auto& list : body.edge_points)
    for (const Vec3& p : list) {
      lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
      hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
  const double size = std::fmax(std::fmax(0.0, hi.x - lo.x), std::fmax(hi.y - lo.y, hi.z - lo.z));
  // The weld tolerance scales with the body: a largest extent of 200 units gives 2e-7. A zero or
  // infinite extent would give a useless tolerance, so it falls back to 1e-9.
  const double tolerance = (std::isfinite(size) && size > 0) ? size * 1e-9 : 1e-9;
  // Welding and entity reuse stay within one body, so everything from the previous body is dropped
  // before the first face() call. The colour and style maps are not cleared here, which lets
  // bodies share their styles.
  vertices_ = orvalinth_brep::weld::VertexRegistry(tolerance);
  vertex_points_.clear();
  edges_.clear();
  curves_.clear();
  surfaces_.clear();
  // One slot per trim, empty to begin with. Slots still empty at the end are skipped by paint().
  trim_edges_.assign(body.trims.size(), std::nullopt);

  Body out;
  out.faces.reserve(body.faces.size());
  for (std::uint64_t f = 0; f < body.faces.size(); ++f) {
    auto id = face(body, f);
    if (!id) return unexpected(std::move(id).error());
    out.faces.push_back(*id);
  }
  // A sheet (an edge on one face only) is an open shell in a surface model: written as a closed
  // shell, readers take it for a solid of nonsense volume. Other bodies stay closed shells.
  out.open = original.manifold().boundary_edge_count > 0;
  // In the open case the id stored as the solid is that of the surface model. paint() puts the
  // body colour on whichever of the two it finds there.
  if (out.open) {
    auto shell = add("open_shell", {{"name", Val::str("")}, {"cfs_faces", refs(out.faces)}});
    if (!shell) return unexpected(WriteError(std::move(shell).error()));
    auto model = add("shell_based_surface_model", {{"name", Val::str("")}, {"sbsm_boundary", Val::list({Val::ref(*shell)})}});
    if (!model) return unexpected(WriteError(std::move(model).error()));
    out.solid = *model;
  } else {
    auto shell = add("closed_shell", {{"name", Val::str("")}, {"cfs_faces", refs(out.faces)}});
    if (!shell) return unexpected(WriteError(std::move(shell).error()));
    auto solid = add("manifold_solid_brep", {{"name", Val::str("")}, {"outer", Val::ref(*shell)}});
    if (!solid) return unexpected(WriteError(std::move(solid).error()));
    out.solid = *solid;
  }
  out.trim_edges = std::move(trim_edges_);
  // A moved-from vector has an unspecified content, so it is set to empty explicitly.
  trim_edges_ = {};
  return std::optional<Body>{std::move(out)};
}

// Emits each distinct colour once and returns the same id from then on, to surface and curve
// styles alike. A failed emission is not remembered, so a later call tries again.
Emitted<Id> Writer::colour_rgb(const Rgb& c) {
  const BitsKey key = colour_key(c);
  if (auto it = colours_.find(key); it != colours_.end()) return it->second;
  auto id = add("colour_rgb",
                {{"name", Val::str("")}, {"red", Val::real(c[0])}, {"green", Val::real(c[1])}, {"blue", Val::real(c[2])}});
  if (id) colours_.emplace(key, *id);
  return id;
}

// Emits a new styled item on each call; what is shared between items is the style assignment.
Emitted<Id> Writer::styled_with(Id assignment, Id item) {
  return add("styled_item",
             {{"name", Val::str("color")}, {"styles", Val::list({Val::ref(assignment)})}, {"item", Val::ref(item)}});
}

// The style chain is built from the colour outwards, since each entity refers to the previous one.
// Ten faces of one new red cost one chain and ten styled items.
Emitted<Id> Writer::styled_item(const Rgb& c, Id item) {
  const BitsKey key = colour_key(c);
  if (auto it = surface_styles_.find(key); it != surface_styles_.end()) return styled_with(it->second, item);
  auto colour = colour_rgb(c);
  if (!colour) return colour;
  auto fill_colour = add("fill_area_style_colour", {{"name", Val::str("")}, {"fill_colour", Val::ref(*colour)}});
  if (!fill_colour) return fill_colour;
  auto fill = add("fill_area_style", {{"name", Val::str("")}, {"fill_styles", Val::list({Val::ref(*fill_colour)})}});
  if (!fill) return fill;
  auto area = add("surface_style_fill_area", {{"fill_area", Val::ref(*fill)}});
  if (!area) return area;
  auto side = add("surface_side_style", {{"name", Val::str("")}, {"styles", Val::list({Val::ref(*area)})}});
  if (!side) return side;
  auto usage = add("surface_style_usage", {{"side", Val::enumeration("BOTH")}, {"style", Val::ref(*side)}});
  if (!usage) return usage;
  auto assignment = add("presentation_style_assignment", {{"styles", Val::list({Val::ref(*usage)})}});
  if (!assignment) return assignment;
  // Stored after the whole chain has succeeded, so the map never holds an unfinished style.
  surface_styles_.emplace(key, *assignment);
  return styled_with(*assignment, item);
}

// Emits styled items for the body, then its faces, then its edges, and returns their ids in that
// order, in the form presentation() takes. Colours are matched by index: faces to the body's
// faces, edges to its trims.
Written<std::vector<Id>> Writer::paint(const Body& body, const Colours& colours) {
  std::vector<Id> items;
  const auto fail = [](EmitError e) { return Written<std::vector<Id>>(unexpected(WriteError(std::move(e)))); };
  if (colours.body) {
    auto id = styled_item(*colours.body, body.solid);
    if (!id) return fail(std::move(id).error());
    items.push_back(*id);
  }
  // The colour list may be shorter or longer than the face list; faces beyond it get no style of
  // their own and surplus colours are ignored.
  const std::size_t faces = std::min(body.faces.size(), colours.faces.size());
  for (std::size_t i = 0; i < faces; ++i) {
    const auto& c = colours.faces[i];
    // A face with the body's own colour is already covered by the body's styled item, so a second
    // one would add nothing.
    if (!c || (colours.body && *c == *colours.body)) continue;
    auto id = styled_item(*c, body.faces[i]);
    if (!id) return fail(std::move(id).error());
    items.push_back(*id);
  }
  // AP203's second edition and AP214 require a curve width; AP242 leaves it optional.
  bool width_required = false;
  for (const auto& a : model_->resolved_attributes(0, "curve_style"))
    if (a.attribute != nullptr && a.attribute->name == "curve_width") width_required = !a.attribute->optional;
  std::unordered_set<std::uint64_t> painted;
  const std::size_t trims = std::min(body.trim_edges.size(), colours.edges.size());
  for (std::size_t i = 0; i < trims; ++i) {
    const auto& edge = body.trim_edges[i];
    const auto& c = colours.edges[i];
    if (!edge || !c) continue;
    // Several trims can run along one edge, and the first of them with a colour decides. The
    // colour check comes before the insert, so an uncoloured trim does not claim the edge: if trim
    // 0 has no colour and trim 5 on the same edge is blue, the edge becomes blue.
    if (!painted.insert(edge->n).second) continue;
    const BitsKey key = colour_key(*c);
    Id assignment;
    // Curve styles have a map of their own because the same colour key leads to a different
    // assignment for surfaces.
    if (auto it = curve_styles_.find(key); it != curve_styles_.end()) {
      assignment = it->second;
    } else {
      auto colour = colour_rgb(*c);
      if (!colour) return fail(std::move(colour).error());
      auto font = add("draughting_pre_defined_curve_font", {{"name", Val::str("continuous")}});
      if (!font) return fail(std::move(font).error());
      std::vector<Named> style = {{"name", Val::str("")}, {"curve_font", Val::ref(*font)}, {"curve_colour", Val::ref(*colour)}};
      // Added just when the schema demands it; otherwise the attribute is not handed to the
      // emitter at all.
      if (width_required) style.push_back({"curve_width", Val::typed("POSITIVE_LENGTH_MEASURE", Val::real(0.1))});
      auto curve_style = emitter_.add("curve_style", style);
      if (!curve_style) return fail(std::move(curve_style).error());
      auto a = add("presentation_style_assignment", {{"styles", Val::list({Val::ref(*curve_style)})}});
      if (!a) return fail(std::move(a).error());
      assignment = *a;
      curve_styles_.emplace(key, assignment);
    }
    auto id = styled_with(assignment, *edge);
    if (!id) return fail(std::move(id).error());
    items.push_back(*id);
  }
  return items;
}

// With nothing styled it emits no entity and still reports success, so a caller need not check for
// an uncoloured model.
Emitted<std::monostate> Writer::presentation(std::span<const Id> styled_items, Id context) {
  if (styled_items.empty()) return std::monostate{};
  auto id = add("mechanical_design_geometric_presentation_representation",
                {{"name", Val::str("")}, {"items", refs(styled_items)}, {"context_of_items", Val::ref(context)}});
  if (!id) return unexpected(std::move(id).error());
  return std::monostate{};
}

// Callable on an rvalue alone, because the emitter is moved from and the writer is spent
// afterwards. The stamp is passed on if one is set; otherwise the emitter's overload without a
// stamp is used.
std::string Writer::finish(std::string_view description, std::string_view file_name) && {
  if (stamp_) return std::move(emitter_).finish(description, file_name, *stamp_);
  return std::move(emitter_).finish(description, file_name);
}

}  // namespace orvalinth_step_ap::write
