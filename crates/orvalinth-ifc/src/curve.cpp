/*
 * Turns a curve entity of the STEP model into points in the curve's own coordinates, or into one
 * failure text. points_at picks the converter by type name; trimmed and composite curves can call
 * back into it one level deeper for the curves they refer to, and the depth argument ends
 * reference cycles. Conics are sampled by angle, while B-splines are sampled by parameter and then
 * refined. curve_ring starts the walk at depth 0 and strips the closing repeat for callers that
 * need a boundary.
 */
#include "curve.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "access.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/polyline.hpp"
#include "placement.hpp"

namespace orvalinth_ifc::curve {

using orvalinth::math::Transform;
using orvalinth_step::Value;
using orvalinth_step::ValueKind;

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

// Two points count as one within 1e-10 file units, since the limit of 1e-20 is on the squared
// distance. A NaN coordinate makes the comparison false, so such points stay separate.
bool same_point(const Vec3& a, const Vec3& b) { return (a - b).length_squared() <= 1e-20; }

void push_unique(std::vector<Vec3>& out, const Vec3& p) {
  if (out.empty() || !same_point(out.back(), p)) out.push_back(p);
}

Transform position_of(const StepModel& model, const EntityRef& e) {
  auto p = access::ref_of(e, "Position");
  return p ? placement::axis_placement(model, *p) : Transform::identity();
}

// One end of a trimmed curve. A file may give it as a parameter, a point or both, so the two are
// kept side by side and the reader of the trim decides which wins: lines look at the points first,
// conics at the parameter.
struct Trim {
  bool has_param = false;
  double param = 0;
  std::optional<Vec3> point;
};

// A reference is read as a point, a bare number or a typed value wrapping a number as the
// parameter. A later value of the same sort replaces an earlier one, and a typed value without a
// leading number clears has_param.
void read_trim_value(const StepModel& model, const Value& v, Trim& t) {
  if (auto r = v.as_ref()) {
    if (auto p = placement::point(model, *r)) t.point = p;
  } else if (auto n = v.as_number()) {
    t.has_param = true;
    t.param = *n;
  } else if (v.kind() == ValueKind::typed) {
    auto inner = model.values(*v.as_span());
    if (!inner.empty() && inner.front().as_number()) {
      t.has_param = true;
      t.param = *inner.front().as_number();
    } else {
      t.has_param = false;
    }
  }
}

Trim read_trim(const StepModel& model, const EntityRef& e, std::string_view name) {
  Trim t;
  auto v = e.attr(name);
  if (!v) return t;
  if (v->kind() == ValueKind::list) {
    for (const auto& m : model.values(*v->as_span())) read_trim_value(model, m, t);
  } else {
    read_trim_value(model, *v, t);
  }
  return t;
}

std::optional<double> trim_angle(const Trim& t, const Transform& frame, double angle_scale) {
  if (t.has_param) {
    double a = t.param * angle_scale;
    if (!std::isfinite(a)) return std::nullopt;
    return a;
  }
  if (t.point) {
    Vec3 d = *t.point - frame.origin;
    double a = std::atan2(d.dot(frame.y), d.dot(frame.x));
    if (!std::isfinite(a)) return std::nullopt;
    return a;
  }
  return std::nullopt;
}

// The sweep between two trims in closed form: brought into (0, 2 pi] (forward) or [-2 pi, 0)
// (reversed) when it points the wrong way; one that points the right way is kept up to two
// turns, and longer ones lose whole turns down to one, so that a file cannot ask for millions.
double conic_sweep(double a1, double a2, bool reversed) {
  // Forward from 3 pi/2 to pi/2 the difference is -pi and becomes pi. Equal angles mean a full
  // turn, not an empty arc: 0 becomes 2 pi forward and -2 pi reversed. A forward 5 pi is over two
  // turns and drops to pi.
  double s = a2 - a1;
  if (!reversed) {
    if (s <= 0) {
      s = std::fmod(s, two_pi) + two_pi;
      if (s > two_pi) s -= two_pi;
      if (s <= 0) s += two_pi;
    } else if (s > 2 * two_pi) {
      s = std::fmod(s, two_pi);
      if (s <= 0) s += two_pi;
    }
  } else {
    if (s >= 0) {
      s = std::fmod(s, two_pi) - two_pi;
      if (s < -two_pi) s += two_pi;
      if (s >= 0) s -= two_pi;
    } else if (s < -2 * two_pi) {
      s = std::fmod(s, two_pi);
      if (s >= 0) s -= two_pi;
    }
  }
  return s;
}

Points trimmed(const StepModel& model, const EntityRef& e, const geometry::ConversionSettings& settings,
               std::uint32_t depth) {
  auto basis_id = access::ref_of(e, "BasisCurve");
  if (!basis_id) return orvalinth::unexpected("IfcTrimmedCurve has no BasisCurve");
  auto basis = model.entity(*basis_id);
  if (!basis) return orvalinth::unexpected("IfcTrimmedCurve BasisCurve is dangling");
  Trim t1 = read_trim(model, e, "Trim1");
  Trim t2 = read_trim(model, e, "Trim2");
  bool reversed = access::is_false(e, "SenseAgreement");
  std::string_view type = basis->type_name();
  if (type == "IFCLINE") {
    if (t1.point && t2.point) {
      if (reversed) return std::vector<Vec3>{*t2.point, *t1.point};
      return std::vector<Vec3>{*t1.point, *t2.point};
    }
    auto pnt_id = access::ref_of(*basis, "Pnt");
    auto pnt = pnt_id ? placement::point(model, *pnt_id) : std::nullopt;
    if (!pnt) return orvalinth::unexpected("IfcLine has no Pnt");
    auto dir_id = access::ref_of(*basis, "Dir");
    auto dir = dir_id ? model.entity(*dir_id) : std::nullopt;
    if (!dir) return orvalinth::unexpected("IfcLine has no Dir");
    double magnitude = dir->attr_f64("Magnitude").value_or(1.0);
    auto orientation = placement::direction(model, *dir, "Orientation");
    if (!orientation) return orvalinth::unexpected("IfcVector has no Orientation");
    if (!t1.has_param || !t2.has_param) return orvalinth::unexpected("IfcTrimmedCurve on a line needs parameter or point trims");
    // A line parameter counts in lengths of the IfcVector: direction returns a unit vector, so
    // Magnitude has to be multiplied back in. With Magnitude 2 a parameter of 3 lies 6 units from
    // Pnt.
    Vec3 a = *pnt + *orientation * (t1.param * magnitude);
    Vec3 b = *pnt + *orientation * (t2.param * magnitude);
    if (reversed) return std::vector<Vec3>{b, a};
    return std::vector<Vec3>{a, b};
  }
  if (type == "IFCCIRCLE" || type == "IFCELLIPSE") {
    Transform frame = position_of(model, *basis);
    auto a1 = trim_angle(t1, frame, settings.angle_scale);
    if (!a1) return orvalinth::unexpected("IfcTrimmedCurve: unusable Trim1");
    auto a2 = trim_angle(t2, frame, settings.angle_scale);
    if (!a2) return orvalinth::unexpected("IfcTrimmedCurve: unusable Trim2");
    // SenseAgreement acts through the sign of the sweep here: the arc starts at Trim1 in both
    // senses and runs towards negative angles when reversed.
    return conic_arc(model, *basis, settings.circle_segments, *a1, conic_sweep(*a1, *a2, reversed));
  }
  return points_at(model, *basis_id, settings, depth + 1);
}

Points composite(const StepModel& model, const EntityRef& e, const geometry::ConversionSettings& settings,
                 std::uint32_t depth) {
  std::vector<Vec3> out;
  for (EntityId s : access::ref_list(e, "Segments")) {
    auto seg = model.entity(s);
    if (!seg) continue;
    auto parent = access::ref_of(*seg, "ParentCurve");
    if (!parent) continue;
    auto pts = points_at(model, *parent, settings, depth + 1);
    if (!pts) return pts;
    // The reversal has to come before the points are appended, so that this segment's first point
    // meets the previous one's last. A-B followed by C-B with SameSense false gives A, B, C.
    if (access::is_false(*seg, "SameSense") && pts->size() > 1) std::reverse(pts->begin(), pts->end());
    for (const auto& p : *pts) push_unique(out, p);
  }
  if (out.size() < 2) return orvalinth::unexpected("IfcCompositeCurve produced fewer than two points");
  return out;
}

// Points that cannot be read are left out, so the result can be shorter than the reference list;
// bspline checks the remaining count against its knots.
std::vector<Vec3> readable_points(const StepModel& model, const EntityRef& e, std::string_view name) {
  std::vector<Vec3> out;
  for (EntityId id : access::ref_list(e, name))
    if (auto p = placement::point(model, id)) out.push_back(*p);
  return out;
}

// An unsigned count from a file number: negative and NaN give 0, huge values saturate.
std::uint64_t count_of(double v) {
  // The negated test is what sends NaN to 0. The upper limit lies just under 2^64, so the cast
  // stays in range; converting a larger double would be undefined.
  if (!(v > 0)) return 0;
  if (v >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

Points bspline(const StepModel& model, const EntityRef& e, const geometry::ConversionSettings& settings) {
  auto degree_value = e.attr_f64("Degree");
  if (!degree_value) return orvalinth::unexpected("IfcBSplineCurve has no Degree");
  if (!(*degree_value >= 1)) return orvalinth::unexpected("IfcBSplineCurve has a degree below one");
  std::uint64_t degree = count_of(*degree_value);
  std::vector<Vec3> points = readable_points(model, e, "ControlPointsList");
  std::vector<double> knots = access::f64_list(e, "Knots");
  std::vector<double> mult_values = access::f64_list(e, "KnotMultiplicities");
  if (points.size() < 2 || knots.empty() || mult_values.size() != knots.size())
    return orvalinth::unexpected("IfcBSplineCurveWithKnots is missing its control points or knots");
  // The multiplicities are summed (saturating) and checked before the knot vector is expanded:
  // a multiplicity of 4e9 would otherwise take 32 GB before the count check refused it.
  std::vector<std::size_t> mults;
  std::uint64_t total = 0;
  for (double m : mult_values) {
    std::uint64_t c = count_of(m);
    mults.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(c, std::numeric_limits<std::size_t>::max())));
    // Unsigned addition wraps, and a sum smaller than total shows that it did.
    total = total + c < total ? std::numeric_limits<std::uint64_t>::max() : total + c;
  }
  const std::uint64_t n = points.size();
  // The knots, repeats counted, must number control points + degree + 1: four points of degree 3
  // need 8, as in knots 0 and 1 with multiplicity 4 each. Testing degree >= n first also keeps
  // that sum from wrapping.
  if (degree >= n || total != n + degree + 1) return orvalinth::unexpected("IfcBSplineCurveWithKnots does not hold together");
  std::optional<std::vector<double>> weights;
  auto w = access::f64_list(e, "WeightsData");
  if (w.size() == points.size()) weights = std::move(w);
  // The box has to be measured before points is moved into the curve below; its longest side sets
  // the tolerance.
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(points.front());
  for (const auto& p : points) box.add(p);
  Vec3 side = box.max - box.min;
  double extent = std::max({side.x, side.y, side.z});
  auto full = orvalinth::nurbs::expand_knots(knots, mults);
  auto curve = orvalinth::nurbs::curve::NurbsCurve::make(static_cast<std::size_t>(degree), std::move(points),
                                                         std::move(weights), std::move(full));
  if (!curve.is_valid()) return orvalinth::unexpected("IfcBSplineCurveWithKnots does not hold together");
  auto [t0, t1] = curve.domain();
  std::uint64_t k = curve.interior_knots().size();
  // The starting grid has at least four steps. One interior knot and span_segments 8 give 16
  // steps, hence 17 parameters with both ends.
  std::uint64_t count = std::max<std::uint64_t>((k + 1) * std::max<std::uint32_t>(settings.span_segments, 2), 4);
  std::vector<double> params;
  for (std::uint64_t i = 0; i <= count; ++i) params.push_back(t0 + (t1 - t0) * static_cast<double>(i) / count);
  // The tolerance follows the size of the curve: a box 10 units wide gives 0.003. The floor keeps
  // it above zero when the control points coincide.
  double tol = std::max(extent, 2.220446049250313e-16) * 3e-4;
  auto refined = orvalinth::flatten::refine_params(
      params, [&](double t) { return curve.point(t); }, [](double a, double b) { return 0.5 * (a + b); }, tol);
  std::vector<Vec3> out;
  for (const auto& [t, p] : refined) out.push_back(p);
  return out;
}

Points indexed_poly_curve(const StepModel& model, const EntityRef& e, std::uint32_t span_segments) {
  auto pts_id = access::ref_of(e, "Points");
  if (!pts_id) return orvalinth::unexpected("IfcIndexedPolyCurve has no Points");
  auto list = point_list(model, *pts_id);
  if (!list) return orvalinth::unexpected("unreadable IfcCartesianPointList");
  if (list->empty()) return orvalinth::unexpected("empty IfcCartesianPointList");
  auto segments = e.attr("Segments");
  if (!segments || segments->kind() != ValueKind::list) return *list;
  std::vector<Vec3> out;
  auto at = [&](double index) -> std::optional<Vec3> {
    // File indices start at 1, so index 1 reads element 0. The range is tested on the double,
    // before the cast, and the negated form also refuses NaN.
    if (!(index >= 1) || index > static_cast<double>(list->size())) return std::nullopt;
    return (*list)[static_cast<std::size_t>(index) - 1];
  };
  for (const auto& seg : model.values(*segments->as_span())) {
    if (seg.kind() != ValueKind::typed) continue;
    std::string_view name = model.type_name(*seg.as_sym());
    std::vector<double> numbers;
    auto inner = model.values(*seg.as_span());
    if (!inner.empty())
      for (const auto& m : access::list_members(model, inner.front()))
        if (auto n = m.as_number()) numbers.push_back(*n);
    if (name == "IFCLINEINDEX") {
      for (double i : numbers)
        if (auto p = at(i)) push_unique(out, *p);
    } else if (name == "IFCARCINDEX") {
      if (numbers.size() < 3) continue;
      auto a = at(numbers[0]), b = at(numbers[1]), c = at(numbers[2]);
      if (!a || !b || !c) continue;
      // arc_through returns its end points exactly, so a line ending at point 2 and an arc
      // starting there share a single point in the output.
      for (const auto& p : arc_through(*a, *b, *c, span_segments)) push_unique(out, p);
    } else {
      return orvalinth::unexpected("unsupported IfcIndexedPolyCurve segment type");
    }
  }
  if (out.size() < 2) return orvalinth::unexpected("IfcIndexedPolyCurve produced fewer than two points");
  return out;
}

}  // namespace

std::optional<std::vector<Vec3>> point_list(const StepModel& model, EntityId id) {
  auto e = model.entity(id);
  if (!e) return std::nullopt;
  auto coords = e->attr("CoordList");
  if (!coords || coords->kind() != ValueKind::list) return std::nullopt;
  std::vector<Vec3> out;
  for (const auto& m : model.values(*coords->as_span())) {
    auto c = access::list_members(model, m);
    if (c.empty()) continue;
    // A 2-D point keeps z at 0, and an entry that is not a number also reads as 0.
    double v[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3 && i < c.size(); ++i) v[i] = c[i].as_number().value_or(0.0);
    out.push_back({v[0], v[1], v[2]});
  }
  return out;
}

std::vector<Vec3> arc_through(const Vec3& p1, const Vec3& p2, const Vec3& p3, std::uint32_t segments) {
  // The circle through the three points in their own plane: a rebar's bent directrix is a 3-D
  // curve, and an arc drawn in the XY plane at z1 would flatten it.
  Vec3 a = p1 - p3, b = p2 - p3;
  Vec3 axb = a.cross(b);
  double cross2 = axb.length_squared();
  // The ratio of cross2 to the two squared lengths is the squared sine of the angle at p3, so the
  // collinearity limit is a sine of 1e-12 whatever the scale. Coincident points and NaN fail the
  // test as well and come back unchanged.
  if (!(cross2 > 1e-24 * a.length_squared() * b.length_squared()) || !(cross2 > 0)) return {p1, p2, p3};
  // For (1,0,0), (0,1,0), (-1,0,0): a is (2,0,0), b is (1,1,0), axb is (0,0,2) and cross2 is 4, so
  // the offset from p3 is (8,0,0) / 8 and the centre is the origin.
  Vec3 centre = p3 + (b * a.length_squared() - a * b.length_squared()).cross(axb) / (2 * cross2);
  // The normal follows the order p1, p2, p3, so angles growing from p1 pass p2 before p3. That is
  // why p2's own angle is not needed, even for arcs over half a turn.
  Vec3 w = (p2 - p1).cross(p3 - p1).normalized_or(Vec3{0, 0, 1});
  Vec3 u0 = p1 - centre;
  double r = u0.length();
  if (!(r > 0) || !std::isfinite(r)) return {p1, p2, p3};
  Vec3 u = u0 / r;
  Vec3 v = w.cross(u);
  auto angle = [&](const Vec3& p) {
    Vec3 d = p - centre;
    double t = std::atan2(d.dot(v), d.dot(u));
    return t < 0 ? t + two_pi : t;
  };
  double end = angle(p3);
  if (!(end > 0)) end += two_pi;
  std::uint32_t n = std::max<std::uint32_t>(segments, 2);
  std::vector<Vec3> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    double t = end * i / n;
    out.push_back(centre + u * (r * std::cos(t)) + v * (r * std::sin(t)));
  }
  out.push_back(p3);
  // Both ends are the given points rather than computed ones, so rounding cannot leave a near
  // repeat where segments meet.
  out.front() = p1;
  return out;
}

Points conic_arc(const StepModel& model, const EntityRef& conic, std::uint32_t circle_segments, double start,
                 double sweep) {
  double ra = 0, rb = 0;
  if (conic.type_name() == "IFCCIRCLE") {
    auto r = conic.attr_f64("Radius");
    if (!r) return orvalinth::unexpected("IfcCircle has no Radius");
    ra = rb = *r;
  } else {
    auto a = conic.attr_f64("SemiAxis1");
    if (!a) return orvalinth::unexpected("IfcEllipse has no SemiAxis1");
    auto b = conic.attr_f64("SemiAxis2");
    if (!b) return orvalinth::unexpected("IfcEllipse has no SemiAxis2");
    ra = *a;
    rb = *b;
  }
  Transform f = position_of(model, conic);
  double m = std::max<std::uint32_t>(circle_segments, 3);
  // Segments are shared out in proportion to the sweep: with circle_segments 24 a quarter turn
  // takes 6, which is 7 points. At least two are used, and a non-finite count falls back to two.
  double count = std::ceil(std::fabs(sweep) / two_pi * m);
  // Sweeps stay within two turns (the trims' closed form), so this is at most 2 m.
  std::uint64_t n = std::isfinite(count) ? std::max<std::uint64_t>(static_cast<std::uint64_t>(std::min(count, 2 * m)), 2) : 2;
  std::vector<Vec3> out;
  out.reserve(n + 1);
  for (std::uint64_t i = 0; i <= n; ++i) {
    double t = start + sweep * static_cast<double>(i) / static_cast<double>(n);
    out.push_back(f.origin + f.x * (ra * std::cos(t)) + f.y * (rb * std::sin(t)));
  }
  return out;
}

Points points_at(const StepModel& model, EntityId id, const geometry::ConversionSettings& settings,
                 std::uint32_t depth) {
  // The test comes before the entity is read, so a composite curve that contains itself ends here
  // after levels 0 to 7.
  if (depth >= 8) return orvalinth::unexpected("curve nested too deeply");
  auto e = model.entity(id);
  if (!e) return orvalinth::unexpected("dangling reference: no such curve");
  std::string_view type = e->type_name();
  if (type == "IFCPOLYLINE") return readable_points(model, *e, "Points");
  if (type == "IFCCIRCLE" || type == "IFCELLIPSE") return conic_arc(model, *e, settings.circle_segments, 0, two_pi);
  if (type == "IFCTRIMMEDCURVE") return trimmed(model, *e, settings, depth);
  if (type == "IFCCOMPOSITECURVE") return composite(model, *e, settings, depth);
  if (type == "IFCINDEXEDPOLYCURVE") return indexed_poly_curve(model, *e, settings.span_segments);
  if (type == "IFCBSPLINECURVEWITHKNOTS" || type == "IFCRATIONALBSPLINECURVEWITHKNOTS") return bspline(model, *e, settings);
  if (type == "IFCPCURVE") return orvalinth::unexpected("TODO curve: a curve defined in a surface's parameter space");
  if (type == "IFCOFFSETCURVE2D" || type == "IFCOFFSETCURVE3D")
    return orvalinth::unexpected("TODO curve: offset a basis curve by a distance");
  return orvalinth::unexpected("unsupported bounding curve type");
}

Points curve_ring(const StepModel& model, EntityId id, const geometry::ConversionSettings& settings) {
  auto pts = points_at(model, id, settings, 0);
  if (!pts) return pts;
  while (pts->size() > 1 && same_point(pts->back(), pts->front())) pts->pop_back();
  // The count is taken after the closing repeats are gone, so A, B, A is refused as two points.
  if (pts->size() < 3) return orvalinth::unexpected("bounding curve produced fewer than three points");
  return pts;
}

}  // namespace orvalinth_ifc::curve
