/*
 * Checks data before it is written as STEP and words the refusals for the user. The checks of
 * curves, surfaces, frames and colours stop at the first problem, and some of their tests rely on
 * earlier ones, so their order matters. The schema helpers ask whether the loaded schema has the
 * entities for colours or mechanisms, and check_colours combines that answer with range and index
 * tests. WriteError::message then turns a refusal into a sentence with the numbers or names it
 * carries.
 */
#include "orvalinth_step_ap/write.hpp"

#include <cmath>

#include "orvalinth/format.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth_step_ap::write {

namespace {
std::string n(std::uint64_t v) { return std::to_string(v); }
}  // namespace

std::string WriteError::message() const {
  // There is no catch-all handler, so a new refusal kind does not compile until it has a sentence
  // here. The cast at the end hands visit the variant that WriteError is built on.
  return std::visit(
      orvalinth::overloaded{
          [](const refusal::SurfaceKind& e) {
            return "face " + n(e.face) + " is a " + e.kind + ", which AP203 cannot be written from here";
          },
          [](const refusal::CurveKind& e) {
            return "trim " + n(e.trim) + " lies on a " + e.kind + ", which AP203 cannot be written from here";
          },
          [](const refusal::SweptGeneratrix& e) {
            return "face " + n(e.face) + " is a swept surface whose generatrix is a " + e.kind +
                   ", which AP203 cannot be written from here";
          },
          [](const refusal::NoExactCurve& e) {
            return "trim " + n(e.trim) + " has no exact curve and is not singular (its points reach " +
                   orvalinth::plain(e.reach) + " from their start)";
          },
          [](const refusal::NoSurface& e) { return "face " + n(e.face) + " has no surface"; },
          [](const refusal::NoSpaceEdge& e) { return "trim " + n(e.trim) + " carries no edge in space"; },
          [](const refusal::BadIndex& e) { return "the brep's " + e.what + " index " + n(e.index) + " points at nothing"; },
          [](const refusal::EmptyLoop& e) {
            return "loop " + n(e.loop) + " of face " + n(e.face) +
                   " has no edge to write:                  every one of its trims is singular";
          },
          [](const refusal::NoBound& e) { return "face " + n(e.face) + " has no bound to write"; },
          [](const refusal::NoFace&) { return std::string("the brep has no face to write"); },
          [](const refusal::NoColourEntities&) {
            return std::string(
                "the solid is coloured and the schema has no STYLED_ITEM or COLOUR_RGB to say so (AP203's first "
                "edition has none; AP242 does)");
          },
          [](const refusal::BadColour& e) {
            // A BadColour without a face stands for the colour of the whole body, which is how
            // check_colours reports it.
            if (!e.face) return std::string("the solid's colour is not three numbers in 0..1");
            return "face " + n(*e.face) + "'s colour is not three numbers in 0..1 on a face the brep has";
          },
          [](const refusal::BadEdgeColour& e) {
            return "trim " + n(e.trim) + "'s edge colour is not three numbers in 0..1 on a trim the brep has";
          },
          [](const refusal::BadPlacement& e) { return "placement " + n(e.placement) + " " + e.reason; },
          [](const refusal::EmptyAssembly& e) { return "assembly '" + e.name + "' places nothing"; },
          [](const refusal::Cycle& e) { return "assembly '" + e.name + "' places itself"; },
          [](const refusal::BadMechanism& e) { return "assembly '" + e.name + "': " + e.message; },
          [](const refusal::NoKinematicEntities&) {
            return std::string(
                "the schema has no kinematic entities, which this assembly's mechanism needs (AP242 has them)");
          },
          [](const EmitError& e) { return e.message(); }},
      static_cast<const WriteErrorKind&>(*this));
}

Val refs(std::span<const Id> ids) { return Val::refs(ids); }

std::string logical(bool b) { return b ? "T" : "F"; }

// Slots without a colour do not count, so long face and edge lists of empty entries still mean an
// uncoloured body.
bool Colours::is_empty() const noexcept {
  if (body) return false;
  for (const auto& c : faces)
    if (c) return false;
  for (const auto& c : edges)
    if (c) return false;
  return true;
}

// Returns the first problem as a phrase, or nothing when all tests pass. Degree 3 with 4 points
// needs 4 + 3 + 1 = 8 knots, and 7 are refused. An empty weight list passes, but a filled one
// needs one weight per point.
std::optional<std::string> nurbs_problem(const NurbsCurve& c) {
  if (c.degree < 1) return "degree 0";
  if (c.points.size() < c.degree + 1) return "too few control points";
  if (c.knots.size() != c.points.size() + c.degree + 1) return "a knot count that does not fit its points";
  for (std::size_t i = 0; i < c.knots.size(); ++i) {
    // A NaN compares false with its neighbours and would slip past the order test, so finiteness
    // is tested first.
    if (!std::isfinite(c.knots[i])) return "a knot that is not finite";
    // Equal neighbours are allowed, since repeated knots are how a B-spline states multiplicity;
    // only a step down is refused.
    if (i > 0 && c.knots[i] < c.knots[i - 1]) return "decreasing knots";
  }
  if (!c.weights.empty() && c.weights.size() != c.points.size()) return "a weight list that does not fit its points";
  for (double w : c.weights)
    if (!std::isfinite(w) || !(w > 0)) return "a weight that is not a positive number";
  return std::nullopt;
}

namespace {
// The surface overload below runs these tests once per direction, each time with that direction's
// own count and degree.
std::optional<std::string> knot_problem(const std::vector<double>& knots, std::size_t count, std::size_t degree) {
  if (degree < 1) return "degree 0";
  if (count < degree + 1) return "too few control points";
  if (knots.size() != count + degree + 1) return "a knot count that does not fit its points";
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i])) return "a knot that is not finite";
    if (i > 0 && knots[i] < knots[i - 1]) return "decreasing knots";
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> nurbs_problem(const NurbsSurface& s) {
  if (auto p = knot_problem(s.knots_u, s.count_u, s.degree_u)) return p;
  if (auto p = knot_problem(s.knots_v, s.count_v, s.degree_v)) return p;
  // Dividing first keeps the product in the next test from overflowing: 12 points with count_v 4
  // allow a count_u of at most 3, and anything larger is refused before it is multiplied. The test
  // for 0 keeps the division defined.
  if (s.count_v != 0 && s.count_u > s.points.size() / s.count_v) return "a control net that does not fit its counts";
  if (s.points.size() != s.count_u * s.count_v) return "a control net that does not fit its counts";
  if (!s.weights.empty() && s.weights.size() != s.points.size()) return "a weight list that does not fit its points";
  for (double w : s.weights)
    if (!std::isfinite(w) || !(w > 0)) return "a weight that is not a positive number";
  return std::nullopt;
}

// Accepts a right-handed frame with perpendicular unit axes, to within 1e-6. The comparisons are
// written so that a NaN fails them.
bool frame_is_rigid(const Frame& f) {
  for (const Vec3& v : {f.origin, f.x, f.y, f.z})
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  for (const Vec3& v : {f.x, f.y, f.z})
    if (!(std::fabs(v.length() - 1.0) <= 1e-6)) return false;
  if (!(std::fabs(f.x.dot(f.y)) < 1e-6)) return false;
  // x cross y has to equal z, which settles z's right angles and the handedness together. With x
  // and y along the world axes, a z of (0, 0, -1) is 2 away from (0, 0, 1) and fails.
  return (f.x.cross(f.y) - f.z).length() < 1e-6;
}

// Takes the name of the first schema, with a default when none is loaded. Only the letters a to z
// are changed, so the result does not depend on the locale.
std::string file_schema_name(const orvalinth_express::model::Model& model) {
  if (model.schema_count() == 0) return "CONFIG_CONTROL_DESIGN";
  std::string name(model.schema_name(0));
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// Every listed entity has to be in the first schema; one missing is enough to answer no.
bool carries_colour(const orvalinth_express::model::Model& model) {
  for (const char* e : {"colour_rgb", "curve_style", "draughting_pre_defined_curve_font", "fill_area_style_colour",
                        "fill_area_style", "surface_style_fill_area", "surface_side_style", "surface_style_usage",
                        "presentation_style_assignment", "styled_item",
                        "mechanical_design_geometric_presentation_representation"})
    if (model.entity(0, e) == nullptr) return false;
  return true;
}

bool carries_kinematics(const orvalinth_express::model::Model& model) {
  for (const char* e : {"kinematic_link", "rigid_link_representation", "kinematic_link_representation_association",
                        "product_definition_relationship_kinematics", "context_dependent_kinematic_link_representation",
                        "kinematic_joint", "kinematic_topology_structure"})
    if (model.entity(0, e) == nullptr) return false;
  return true;
}

namespace {
// Both ends of the range are allowed. The negated form also refuses NaN, which fails every
// comparison.
bool in_unit_range(const Rgb& c) {
  for (double v : c)
    if (!(v >= 0.0 && v <= 1.0)) return false;
  return true;
}
}  // namespace

Written<std::monostate> check_colours(std::uint64_t trims, std::uint64_t faces, const Colours& colours,
                                      const orvalinth_express::model::Model& model) {
  using orvalinth::unexpected;
  // This test comes first so that a body without colours passes under any schema; only a coloured
  // one needs the colour entities.
  if (colours.is_empty()) return std::monostate{};
  if (!carries_colour(model)) return unexpected(refusal::NoColourEntities{});
  if (colours.body && !in_unit_range(*colours.body)) return unexpected(refusal::BadColour{});
  // The list may be longer than the brep has faces as long as the extra slots are empty. With 6
  // faces, a colour in slot 6 is refused and the error carries that index.
  for (std::size_t i = 0; i < colours.faces.size(); ++i)
    if (colours.faces[i] && (i >= faces || !in_unit_range(*colours.faces[i])))
      return unexpected(refusal::BadColour{std::uint64_t{i}});
  // Edge colours are indexed by trim, so the trim count is the limit.
  for (std::size_t i = 0; i < colours.edges.size(); ++i)
    if (colours.edges[i] && (i >= trims || !in_unit_range(*colours.edges[i])))
      return unexpected(refusal::BadEdgeColour{std::uint64_t{i}});
  return std::monostate{};
}

}  // namespace orvalinth_step_ap::write
