// Points, directions, placements, vertices, curves and B-spline surfaces.

#include "orvalinth_step_ap/write.hpp"

#include <bit>
#include <cmath>

#include "orvalinth/nurbs/curve_edit.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth_step_ap::write {

namespace {

using orvalinth::unexpected;
using orvalinth_step::emit::Named;
using orvalinth_step::emit::Part;

// Keys are the exact bit patterns, so two triples share a record only when all three doubles are
// identical bit for bit. No tolerance applies: 0.0 and -0.0 compare equal as numbers yet give
// different keys.
BitsKey bits(double a, double b, double c) {
  return {std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b), std::bit_cast<std::uint64_t>(c)};
}

// Carries an emitter result over to the writer's own result type: an error is wrapped in
// WriteError, a value is moved through unchanged.
template <class T>
Written<T> lift(Emitted<T> r) {
  if (!r) return unexpected(WriteError(std::move(r).error()));
  return std::move(*r);
}

const Curve& innermost(const Curve& c) { return c.untrimmed(); }

// Multiplicities and distinct knots of one knot vector.
std::pair<Val, Val> knot_values(const std::vector<double>& knots) {
  // The runs come back as values first, while the pair returned puts multiplicities first. Knots
  // 0, 0, 0, 1, 1, 1 give multiplicities 3, 3 and values 0, 1.
  auto [values, counts] = orvalinth::nurbs::knot_runs(knots);
  std::vector<std::int64_t> mult(counts.begin(), counts.end());
  return {Val::integers(mult), Val::reals(values)};
}

// The comparison is exact, and an empty list counts as all ones. Weights that are equal but not 1,
// such as 2, 2, 2, return false and so take the rational form.
bool all_weights_one(const std::vector<double>& weights) {
  for (double w : weights)
    if (w != 1.0) return false;
  return true;
}

}  // namespace

// Only the address of the model is kept in model_, so the model must outlive the writer.
Writer::Writer(const orvalinth_express::model::Model& model, std::string schema_name)
    : emitter_(model, std::move(schema_name)), model_(&model) {}

// Equal points share one record, which is found again by its bits. The id is remembered only after
// the emitter accepted it, so a failed add leaves no entry behind.
Emitted<Id> Writer::point(const Vec3& p) {
  const BitsKey key = bits(p.x, p.y, p.z);
  if (auto it = points_.find(key); it != points_.end()) return it->second;
  auto id = add("cartesian_point", {{"name", Val::str("")}, {"coordinates", Val::reals(std::vector{p.x, p.y, p.z})}});
  if (id) points_.emplace(key, *id);
  return id;
}

// Works as point() does but with a map of its own, since a direction and a point with the same
// three numbers are different entities. The ratios are written as given, without normalising.
Emitted<Id> Writer::direction(const Vec3& d) {
  const BitsKey key = bits(d.x, d.y, d.z);
  if (auto it = directions_.find(key); it != directions_.end()) return it->second;
  auto id = add("direction", {{"name", Val::str("")}, {"direction_ratios", Val::reals(std::vector{d.x, d.y, d.z})}});
  if (id) directions_.emplace(key, *id);
  return id;
}

// Splits v into a unit direction and a length: (3, 4, 0) becomes direction (0.6, 0.8, 0) with
// magnitude 5. The direction may be a shared record, but each successful call adds a new vector.
Emitted<Id> Writer::vector(const Vec3& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A vector of almost no length has no usable direction and dividing by it would blow up, so z
  // stands in while the measured length is still written as the magnitude.
  const Vec3 orientation = length > 1e-30 ? Vec3{v.x / length, v.y / length, v.z / length} : Vec3{0, 0, 1};
  auto d = direction(orientation);
  if (!d) return d;
  return add("vector", {{"name", Val::str("")}, {"orientation", Val::ref(*d)}, {"magnitude", Val::real(length)}});
}

// Only z and x of the frame are written. A STEP reader derives y as z cross x, so a left-handed
// frame would come back with its y reversed; callers have to pass right-handed ones. Placements
// are not shared: each successful call adds a new one, even for the same frame.
Emitted<Id> Writer::placement(const Frame& f) {
  auto location = point(f.origin);
  if (!location) return location;
  auto axis = direction(f.z);
  if (!axis) return axis;
  auto ref = direction(f.x);
  if (!ref) return ref;
  return add("axis2_placement_3d", {{"name", Val::str("")},
                                    {"location", Val::ref(*location)},
                                    {"axis", Val::ref(*axis)},
                                    {"ref_direction", Val::ref(*ref)}});
}

// Welds vertices by tolerance, unlike point(), which matches bits. The registry hands back an
// index, and the same index is used to look up the id in vertex_points_.
Emitted<Id> Writer::vertex(const Vec3& p) {
  const std::uint64_t before = vertices_.points.size();
  const std::uint64_t index = vertices_.insert(p);
  // An index below the old size means that the registry matched an earlier vertex and added
  // nothing, so the id already written is reused.
  if (index < before) return vertex_points_[index];
  auto pt = point(p);
  if (!pt) {
    // Keep the registry and the vertex list in step: forget the point just registered.
    vertices_ = [&] {
      // The replacement is built aside because the loop still reads the old points. Replaying them
      // in their old order, under the same tolerance, is meant to give each the index its id
      // already has.
      orvalinth_brep::weld::VertexRegistry again(vertices_.tolerance);
      for (std::uint64_t i = 0; i < before; ++i) again.insert(vertices_.points[i]);
      return again;
    }();
    return pt;
  }
  auto id = add("vertex_point", {{"name", Val::str("")}, {"vertex_geometry", Val::ref(*pt)}});
  if (id) vertex_points_.push_back(*id);
  return id;
}

// Writes the underlying curve without its trimming and returns its id. The trim number has no
// effect on what is written; it only tells a refusal which trim the curve belongs to.
Written<Id> Writer::curve_entity(const Curve& curve, std::uint64_t trim) {
  using namespace orvalinth::nurbs::geometry;
  const Curve& c = innermost(curve);
  // The frame of a conic, made right-handed with the curve's own y kept.
  const auto conic_frame = [](Frame f) {
    // The sign of (x cross y) dot z tells the handedness. With x = (1,0,0), y = (0,1,0) and z =
    // (0,0,-1) it is -1, so z becomes (0,0,1), and the y that a reader derives from z and x is
    // again (0,1,0). Without the flip the conic would run the other way round.
    const double d = f.x.cross(f.y).dot(f.z);
    if (!(d > 0)) f.z = Vec3{-f.z.x, -f.z.y, -f.z.z};
    return f;
  };
  // There is no catch-all handler, so a new kind of curve needs a handler of its own here before
  // this compiles.
  return std::visit(
      orvalinth::overloaded{
          [&](const Line& l) -> Written<Id> {
            // The direction vector keeps the full length from start to end, so parameter 0 of the
            // written line is the start and parameter 1 is the end.
            auto p = point(l.start);
            if (!p) return lift(std::move(p));
            auto v = vector(l.end - l.start);
            if (!v) return lift(std::move(v));
            return lift(add("line", {{"name", Val::str("")}, {"pnt", Val::ref(*p)}, {"dir", Val::ref(*v)}}));
          },
          [&](const Circle& k) -> Written<Id> {
            // The circle is written whole, and its range is not part of the record. generatrix()
            // adds the range where the bounds matter; the other conics are handled alike.
            auto pl = placement(conic_frame(k.frame));
            if (!pl) return lift(std::move(pl));
            return lift(add("circle", {{"name", Val::str("")}, {"position", Val::ref(*pl)}, {"radius", Val::real(k.radius)}}));
          },
          [&](const Ellipse& k) -> Written<Id> {
            // The first semi-axis lies along the frame's x and the second along its y, which is
            // why conic_frame must leave both of these directions alone.
            auto pl = placement(conic_frame(k.frame));
            if (!pl) return lift(std::move(pl));
            return lift(add("ellipse", {{"name", Val::str("")},
                                        {"position", Val::ref(*pl)},
                                        {"semi_axis_1", Val::real(k.semi_x)},
                                        {"semi_axis_2", Val::real(k.semi_y)}}));
          },
          [&](const Parabola& k) -> Written<Id> {
            auto pl = placement(conic_frame(k.frame));
            if (!pl) return lift(std::move(pl));
            return lift(add("parabola",
                            {{"name", Val::str("")}, {"position", Val::ref(*pl)}, {"focal_dist", Val::real(k.focal)}}));
          },
          [&](const Hyperbola& k) -> Written<Id> {
            auto pl = placement(conic_frame(k.frame));
            if (!pl) return lift(std::move(pl));
            return lift(add("hyperbola", {{"name", Val::str("")},
                                          {"position", Val::ref(*pl)},
                                          {"semi_axis", Val::real(k.semi_x)},
                                          {"semi_imag_axis", Val::real(k.semi_y)}}));
          },
          [&](const NurbsCurve& n) -> Written<Id> { return bspline(n, trim); },
          [&](const Sampled&) -> Written<Id> { return unexpected(refusal::CurveKind{trim, "Curve::Sampled"}); },
          [&](const Trimmed&) -> Written<Id> {
            // untrimmed() only stops at a trimmed curve without a basis.
            return unexpected(refusal::CurveKind{trim, "Curve::Unsupported"});
          },
          [&](const Unsupported&) -> Written<Id> {
            return unexpected(refusal::CurveKind{trim, "Curve::Unsupported"});
          }},
      static_cast<const CurveKind&>(c));
}

// Chooses between two forms after the check: a plain record when every weight is 1, otherwise a
// complex instance that also carries the weights. Degree, points and knots are the same in both.
Written<Id> Writer::bspline(const NurbsCurve& c, std::uint64_t trim) {
  // An imported curve may break the NURBS rules; writing it would drop or invent control points.
  if (nurbs_problem(c)) return unexpected(refusal::CurveKind{trim, "Curve::Nurbs"});
  std::vector<Id> points;
  points.reserve(c.points.size());
  // Coinciding control points get the same id from point(), but each is still listed, so the
  // number of entries keeps matching the knots and weights.
  for (const Vec3& p : c.points) {
    auto id = point(p);
    if (!id) return lift(std::move(id));
    points.push_back(*id);
  }
  auto [mult, knots] = knot_values(c.knots);
  if (all_weights_one(c.weights)) {
    return lift(add("b_spline_curve_with_knots", {{"name", Val::str("")},
                                                  {"degree", Val::integer(static_cast<std::int64_t>(c.degree))},
                                                  {"control_points_list", refs(points)},
                                                  {"curve_form", Val::enumeration("UNSPECIFIED")},
                                                  {"closed_curve", Val::enumeration("U")},
                                                  {"self_intersect", Val::enumeration("F")},
                                                  {"knot_multiplicities", mult},
                                                  {"knots", knots},
                                                  {"knot_spec", Val::enumeration("UNSPECIFIED")}}));
  }
  // Part 21 wants the parts of a complex instance in alphabetical order of their upper-case names.
  // There the letter O sorts before the underscore, so bounded_curve precedes b_spline_curve. Keep
  // that order when adding a part.
  const std::vector<Part> parts = {
      {"bounded_curve", {}},
      {"b_spline_curve",
       {{"degree", Val::integer(static_cast<std::int64_t>(c.degree))},
        {"control_points_list", refs(points)},
        {"curve_form", Val::enumeration("UNSPECIFIED")},
        {"closed_curve", Val::enumeration("U")},
        {"self_intersect", Val::enumeration("F")}}},
      {"b_spline_curve_with_knots",
       {{"knot_multiplicities", mult}, {"knots", knots}, {"knot_spec", Val::enumeration("UNSPECIFIED")}}},
      {"curve", {}},
      {"geometric_representation_item", {}},
      {"rational_b_spline_curve", {{"weights_data", Val::reals(c.weights)}}},
      {"representation_item", {{"name", Val::str("")}}}};
  return lift(emitter_.add_complex(parts));
}

// Writes the profile of a swept surface. Unlike curve_entity() it keeps the range of a conic, by
// wrapping the basis curve in a trimmed curve.
Written<Id> Writer::generatrix(const Curve& profile, std::uint64_t face) {
  using namespace orvalinth::nurbs::geometry;
  // A profile has no trim number, so 0 is passed as a filler. It never reaches the caller, because
  // a CurveKind refusal is replaced below by one that names the face.
  auto basis = curve_entity(profile, 0);
  if (!basis) {
    if (const auto* k = std::get_if<refusal::CurveKind>(&basis.error()))
      return unexpected(refusal::SweptGeneratrix{face, k->kind});
    return basis;
  }
  const Curve& c = innermost(profile);
  // Stays empty for lines and B-splines, which are then returned as they are: the line's vector
  // and the spline's knots already fix their extent.
  std::optional<Range> range;
  if (const auto* k = std::get_if<Circle>(&c)) range = k->range;
  else if (const auto* k = std::get_if<Ellipse>(&c)) range = k->range;
  else if (const auto* k = std::get_if<Parabola>(&c)) range = k->range;
  else if (const auto* k = std::get_if<Hyperbola>(&c)) range = k->range;
  if (!range) return basis;
  // Both ends are given as parameter values, not as points. A range from 0 to 1.5 is written with
  // a true sense, one from 1.5 to 0 with a false one.
  return lift(add("trimmed_curve", {{"name", Val::str("")},
                                    {"basis_curve", Val::ref(*basis)},
                                    {"trim_1", Val::list({Val::typed("PARAMETER_VALUE", Val::real(range->first))})},
                                    {"trim_2", Val::list({Val::typed("PARAMETER_VALUE", Val::real(range->second))})},
                                    {"sense_agreement", Val::enumeration(logical(range->second >= range->first))},
                                    {"master_representation", Val::enumeration("PARAMETER")}}));
}

// Follows the same two forms as bspline(), with the net as a list of rows. The face number serves
// only to name the face in a refusal.
Written<Id> Writer::bspline_surface(const NurbsSurface& s, std::uint64_t face) {
  // As for curves: an imported net that does not fit its counts, knots or weights would be read
  // past or cut short.
  if (nurbs_problem(s)) return unexpected(refusal::SurfaceKind{face, "Surface::Nurbs"});
  // A net is most of a large file: room for its points and their records at once.
  points_.reserve(points_.size() + s.points.size());
  emitter_.reserve(s.points.size() * 96);
  std::vector<Val> rows;
  rows.reserve(s.count_u);
  // The net is stored row by row with v running fastest: with count_v = 4, the point at i = 2, j =
  // 1 is at index 2 * 4 + 1 = 9. The outer list therefore runs along u, as the multiplicities and
  // knots of u expect.
  for (std::size_t i = 0; i < s.count_u; ++i) {
    std::vector<Id> row;
    row.reserve(s.count_v);
    for (std::size_t j = 0; j < s.count_v; ++j) {
      auto id = point(s.points[i * s.count_v + j]);
      if (!id) return lift(std::move(id));
      row.push_back(*id);
    }
    rows.push_back(refs(row));
  }
  auto [mult_u, knots_u] = knot_values(s.knots_u);
  auto [mult_v, knots_v] = knot_values(s.knots_v);
  const Val degree_u = Val::integer(static_cast<std::int64_t>(s.degree_u));
  const Val degree_v = Val::integer(static_cast<std::int64_t>(s.degree_v));
  // The rows are moved into whichever form is written. This branch returns, so the rational form
  // below still finds them intact.
  if (all_weights_one(s.weights)) {
    return lift(add("b_spline_surface_with_knots", {{"name", Val::str("")},
                                                    {"u_degree", degree_u},
                                                    {"v_degree", degree_v},
                                                    {"control_points_list", Val::list(std::move(rows))},
                                                    {"surface_form", Val::enumeration("UNSPECIFIED")},
                                                    {"u_closed", Val::enumeration("U")},
                                                    {"v_closed", Val::enumeration("U")},
                                                    {"self_intersect", Val::enumeration("F")},
                                                    {"u_multiplicities", mult_u},
                                                    {"v_multiplicities", mult_v},
                                                    {"u_knots", knots_u},
                                                    {"v_knots", knots_v},
                                                    {"knot_spec", Val::enumeration("UNSPECIFIED")}}));
  }
  // Weights are cut into rows with the same layout as the points, so that each weight stands at
  // the position of its control point.
  std::vector<Val> weight_rows;
  weight_rows.reserve(s.count_u);
  for (std::size_t i = 0; i < s.count_u; ++i)
    weight_rows.push_back(Val::reals(std::span<const double>(s.weights).subspan(i * s.count_v, s.count_v)));
  // The same alphabetical rule as for the curve applies here, with bounded_surface ahead of
  // b_spline_surface.
  const std::vector<Part> parts = {
      {"bounded_surface", {}},
      {"b_spline_surface",
       {{"u_degree", degree_u},
        {"v_degree", degree_v},
        {"control_points_list", Val::list(std::move(rows))},
        {"surface_form", Val::enumeration("UNSPECIFIED")},
        {"u_closed", Val::enumeration("U")},
        {"v_closed", Val::enumeration("U")},
        {"self_intersect", Val::enumeration("F")}}},
      {"b_spline_surface_with_knots",
       {{"u_multiplicities", mult_u},
        {"v_multiplicities", mult_v},
        {"u_knots", knots_u},
        {"v_knots", knots_v},
        {"knot_spec", Val::enumeration("UNSPECIFIED")}}},
      {"geometric_representation_item", {}},
      {"rational_b_spline_surface", {{"weights_data", Val::list(std::move(weight_rows))}}},
      {"representation_item", {{"name", Val::str("")}}},
      {"surface", {}}};
  return lift(emitter_.add_complex(parts));
}

}  // namespace orvalinth_step_ap::write
