// The geometry records of the SAT writer: numbers, straight, ellipse and spline curves, plane,
// cone, sphere, torus and spline surfaces, and the conversions of swept and sum surfaces to
// splines before writing.

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth/format.hpp"
#include "orvalinth/nurbs/curve_edit.hpp"
#include "orvalinth_acis/write.hpp"

namespace orvalinth_acis::write {

namespace {

namespace core = orvalinth::nurbs::geometry;

// The visitors below pair typed lambdas with a const auto& fallback. Overload resolution prefers
// the typed one on an equal match, so the fallback takes just the kinds that have no lambda of
// their own.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// The sign of the triple product of the axes. A degenerate frame, with a product of 0, counts as
// left-handed.
bool right_handed(const core::Frame& f) { return f.x.cross(f.y).dot(f.z) > 0; }

// Builds a record, noting any number that is not finite.
struct Text {
  // Once finite turns false it stays false; Writer::body reads it to refuse the surface or curve.
  RecordText out;

  // Appends text unchecked. Copying another Text's content through here loses its finite flag, so
  // the caller has to carry the flag over itself.
  Text& raw(std::string_view s) {
    out.text += s;
    return *this;
  }
  Text& real(double x) {
    if (!std::isfinite(x)) out.finite = false;
    out.text += number(x);
    return *this;
  }
  Text& point(const Vec3& v) {
    real(v.x).raw(" ").real(v.y).raw(" ").real(v.z);
    return *this;
  }
  Text& count(std::uint64_t n) { return raw(std::to_string(n)); }
};

// Tests for weights that differ from exactly 1, so an equal weight of 2 throughout still counts as
// rational. Empty weights do not.
bool rational(std::span<const double> weights) {
  return std::any_of(weights.begin(), weights.end(), [](double w) { return !(w == 1.0); });
}

// The knot line of a clamped vector, the end multiplicities lowered to the degree; the number of
// distinct values.
std::size_t knots_into(Text& t, std::span<const double> knots, std::size_t degree) {
  // The file's convention holds one knot fewer at each end than the full clamped vector. A cubic
  // with knots 0 0 0 0 1 1 1 1 has runs of 4 and 4, written as "0 3 1 3", and the function returns
  // 2.
  auto [values, multiplicities] = orvalinth::nurbs::knot_runs(knots);
  if (!multiplicities.empty()) {
    multiplicities.front() = std::min(multiplicities.front(), degree);
    multiplicities.back() = std::min(multiplicities.back(), degree);
  }
  for (double v : values)
    if (!std::isfinite(v)) t.out.finite = false;
  t.raw(knot_line(values, multiplicities));
  return values.size();
}

// Describes the first fault in a knot vector, or returns nothing. Four points of degree 3 need 4 +
// 3 + 1 = 8 knots. Repeated knots pass and decreasing ones do not. The direction text brings its
// own trailing space, as in "u ".
std::optional<std::string> knots_problem(std::span<const double> knots, std::size_t degree, std::size_t points,
                                         std::string_view direction) {
  if (knots.size() != points + degree + 1)
    return std::to_string(knots.size()) + " " + std::string(direction) + "knots for " + std::to_string(points) +
           " points of degree " + std::to_string(degree);
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i])) return "a " + std::string(direction) + "knot that is not finite";
    if (i > 0 && knots[i] < knots[i - 1]) return "decreasing " + std::string(direction) + "knots";
  }
  return std::nullopt;
}

// Requires a degree of at least 1 and at least degree + 1 points. Here the direction text brings a
// leading space, as in " in u".
std::optional<std::string> points_problem(std::size_t degree, std::size_t points, std::string_view direction) {
  if (degree < 1) return "degree 0" + std::string(direction);
  if (points < degree + 1)
    return std::to_string(points) + " points" + std::string(direction) + " for degree " + std::to_string(degree);
  return std::nullopt;
}

// Empty weights pass, since with_weights fills them in later. Writing the test as !(w > 0) also
// catches NaN.
std::optional<std::string> weights_problem(std::span<const double> weights, std::size_t points) {
  if (!weights.empty() && weights.size() != points)
    return std::to_string(weights.size()) + " weights for " + std::to_string(points) + " points";
  for (double w : weights)
    if (!(w > 0) || !std::isfinite(w)) return std::string("a weight that is not positive and finite");
  return std::nullopt;
}

// Empty weights stand for weights of 1.
template <class N>
N with_weights(N n) {
  if (n.weights.empty()) n.weights.assign(n.points.size(), 1.0);
  return n;
}

// The spline curve record of a clamped, consistent curve.
RecordText spline_curve(const NurbsCurve& c) {
  Text t;
  const bool weighted = rational(c.weights);
  // The knot line is built apart because the count of distinct knots has to be written ahead of
  // it.
  Text k;
  const std::size_t distinct = knots_into(k, c.knots, c.degree);
  t.raw("intcurve-curve $-1 forward { exactcur ").raw(weighted ? "nurbs" : "nubs").raw(" ").count(c.degree);
  t.raw(" open ").count(distinct).raw("\n").raw(k.out.text);
  if (!k.out.finite) t.out.finite = false;
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    t.raw("        ").point(c.points[i]);
    // A weight follows its point only in the "nurbs" form; a "nubs" record has three numbers a
    // line.
    if (weighted) t.raw(" ").real(c.weights[i]);
    t.raw(" \n");
  }
  t.raw(
      "        0\n        null_surface\n        null_surface\n        nullbs\n        nullbs\n        I I\n        "
      "0\n        0\n        0\n");
  Text r;
  // The parameter range runs from knot number degree to knot number points.size(). With degree 3,
  // five points and knots 0 0 0 0 0.5 1 1 1 1, these are knots[3] = 0 and knots[5] = 1. Both were
  // already tested for finiteness in knots_into, so this text's flag need not be carried over.
  r.raw("F ").real(c.knots[c.degree]).raw(" F ").real(c.knots[c.points.size()]);
  t.raw("        ").raw(r.out.text).raw(" } ").raw(r.out.text);
  return t.out;
}

// Checks first, then fills the weights, then clamps: the later steps index the arrays on the
// strength of the first. An empty result reaches the user as a CurveKind refusal.
std::optional<RecordText> nurbs_curve_record(const NurbsCurve& n) {
  if (nurbs_problem(n)) return std::nullopt;
  auto c = clamped_curve(with_weights(n));
  if (!c) return std::nullopt;
  return spline_curve(*c);
}

// Clamping of a surface in both directions, row by row; none unless every row agrees.
std::optional<NurbsSurface> clamped_surface(const NurbsSurface& s) {
  // The net is stored with v running fastest, so point (i, j) is at i * nv + j. The weights are
  // read the same way and must already be filled, which nurbs_surface_record does.
  const std::size_t nu = s.count_u, nv = s.count_v;
  std::vector<NurbsCurve> rows;
  for (std::size_t j = 0; j < nv; ++j) {
    NurbsCurve row;
    row.degree = s.degree_u;
    row.knots = s.knots_u;
    for (std::size_t i = 0; i < nu; ++i) {
      row.points.push_back(s.points[i * nv + j]);
      row.weights.push_back(s.weights[i * nv + j]);
    }
    auto c = clamped_curve(row);
    // A surface has a single u knot vector for all its rows, so rows that clamp to different knots
    // cannot be joined again; the comparison is exact.
    if (!c || (!rows.empty() && c->knots != rows.front().knots)) return std::nullopt;
    rows.push_back(std::move(*c));
  }
  if (rows.empty()) return std::nullopt;
  // Clamping may change the number of points, so the second pass runs over the clamped rows and
  // the columns are cut from them.
  const std::size_t nu2 = rows.front().points.size();
  std::vector<NurbsCurve> columns;
  for (std::size_t k = 0; k < nu2; ++k) {
    NurbsCurve column;
    column.degree = s.degree_v;
    column.knots = s.knots_v;
    for (const auto& row : rows) {
      if (k >= row.points.size()) return std::nullopt;
      column.points.push_back(row.points[k]);
      column.weights.push_back(row.weights[k]);
    }
    auto c = clamped_curve(column);
    if (!c || (!columns.empty() && c->knots != columns.front().knots)) return std::nullopt;
    columns.push_back(std::move(*c));
  }
  if (columns.empty()) return std::nullopt;
  const std::size_t nv2 = columns.front().points.size();
  std::vector<Vec3> points;
  std::vector<double> weights;
  // Appending column after column, each holding the v points for one u index, restores the storage
  // order with v fastest.
  for (const auto& column : columns) {
    if (column.points.size() != nv2) return std::nullopt;
    points.insert(points.end(), column.points.begin(), column.points.end());
    weights.insert(weights.end(), column.weights.begin(), column.weights.end());
  }
  auto out = NurbsSurface::make(s.degree_u, s.degree_v, nu2, nv2, std::move(points), std::move(weights),
                                rows.front().knots, columns.front().knots);
  // Confirms that the rebuilt surface is consistent before spline_surface indexes it unchecked.
  if (s.degree_u < 1 || s.degree_v < 1 || nu2 < s.degree_u + 1 || nv2 < s.degree_v + 1 ||
      out.points.size() != nu2 * nv2 || out.weights.size() != out.points.size() ||
      out.knots_u.size() != nu2 + s.degree_u + 1 || out.knots_v.size() != nv2 + s.degree_v + 1)
    return std::nullopt;
  return out;
}

// "none", "low", "high" or "both": whether the first and the last line of the net collapse.
std::string singularity(const NurbsSurface& s, bool along_u) {
  const std::size_t nu = s.count_u, nv = s.count_v;
  auto collapsed = [&](std::size_t fixed) {
    const std::size_t length = along_u ? nv : nu;
    if (length == 0) return false;
    auto at = [&](std::size_t k) { return along_u ? s.points[fixed * nv + k] : s.points[k * nv + fixed]; };
    const Vec3 first = at(0);
    for (std::size_t k = 0; k < length; ++k)
      if (!(at(k).distance(first) <= 1e-12)) return false;
    return true;
  };
  const std::size_t lines = along_u ? nu : nv;
  if (lines == 0) return "none";
  const bool low = collapsed(0), high = collapsed(lines - 1);
  return low && high ? "both" : low ? "low" : high ? "high" : "none";
}

// Writes a surface whose two knot vectors are clamped and whose weights are filled. Both
// distinct-knot counts come before both knot lines, so the lines are built separately and their
// finite flags copied over.
RecordText spline_surface(const NurbsSurface& s) {
  Text t;
  const bool weighted = rational(s.weights);
  Text ku, kv;
  const std::size_t distinct_u = knots_into(ku, s.knots_u, s.degree_u);
  const std::size_t distinct_v = knots_into(kv, s.knots_v, s.degree_v);
  t.raw("spline-surface $-1 forward { exactsur ").raw(weighted ? "nurbs" : "nubs").raw(" ").count(s.degree_u);
  t.raw(" ").count(s.degree_v).raw(weighted ? " both" : "").raw(" open open ");
  t.raw(singularity(s, true)).raw(" ").raw(singularity(s, false)).raw(" ").count(distinct_u).raw(" ");
  t.count(distinct_v).raw("\n").raw(ku.out.text).raw(kv.out.text);
  if (!ku.out.finite || !kv.out.finite) t.out.finite = false;
  // The file wants u running fastest while the net is stored with v fastest, so the loops
  // transpose it. A net of 2 by 3 is written in the storage order 0, 3, 1, 4, 2, 5.
  for (std::size_t j = 0; j < s.count_v; ++j)
    for (std::size_t i = 0; i < s.count_u; ++i) {
      t.raw("        ").point(s.points[i * s.count_v + j]);
      if (weighted) t.raw(" ").real(s.weights[i * s.count_v + j]);
      t.raw(" \n");
    }
  Text r;
  // The u range and then the v range, each found as for a curve. The text is used twice, inside
  // the braces and after them.
  r.raw("F ").real(s.knots_u[s.degree_u]).raw(" F ").real(s.knots_u[s.count_u]);
  r.raw(" F ").real(s.knots_v[s.degree_v]).raw(" F ").real(s.knots_v[s.count_v]);
  t.raw("        0\n        0\n        0\n        0\n        0\n        0\n        0\n");
  t.raw("        ").raw(r.out.text).raw(" } ").raw(r.out.text);
  return t.out;
}

std::optional<RecordText> nurbs_surface_record(const NurbsSurface& given) {
  if (nurbs_problem(given)) return std::nullopt;
  const NurbsSurface n = with_weights(given);
  // A surface already clamped in both directions is written with its own knots and points, without
  // the row and column passes.
  if (is_clamped(n.knots_u, n.degree_u) && is_clamped(n.knots_v, n.degree_v)) return spline_surface(n);
  auto c = clamped_surface(n);
  if (!c) return std::nullopt;
  return spline_surface(*c);
}

}  // namespace

std::string number(double x) {
  // Negative zero also equals 0, so it is written as "0" without a sign.
  if (x == 0) return "0";
  return orvalinth::plain(x);
}

// Does no finiteness check, unlike Text::point; Writer::body tests an edge's end points before
// they get here as vertices.
std::string vec(const Vec3& v) { return number(v.x) + " " + number(v.y) + " " + number(v.z); }

// Writes pairs of value and multiplicity on one indented line, stopping at the shorter of the two
// lists.
std::string knot_line(std::span<const double> values, std::span<const std::size_t> multiplicities) {
  std::string out = "        ";
  for (std::size_t i = 0; i < std::min(values.size(), multiplicities.size()); ++i)
    out += number(values[i]) + " " + std::to_string(multiplicities[i]) + " ";
  out += "\n";
  return out;
}

// Returns what is wrong with the curve, or nothing if it is consistent, so a value that tests true
// means a fault. Sizes are checked before knots.
std::optional<std::string> nurbs_problem(const NurbsCurve& c) {
  if (auto p = points_problem(c.degree, c.points.size(), "")) return p;
  if (auto p = weights_problem(c.weights, c.points.size())) return p;
  return knots_problem(c.knots, c.degree, c.points.size(), "");
}

std::optional<std::string> nurbs_problem(const NurbsSurface& s) {
  if (auto p = points_problem(s.degree_u, s.count_u, " in u")) return p;
  if (auto p = points_problem(s.degree_v, s.count_v, " in v")) return p;
  // Dividing the limit by count_v finds an overflow before the product on the next line could wrap
  // round and match the size by accident.
  if (s.count_v != 0 && s.count_u > std::numeric_limits<std::size_t>::max() / s.count_v)
    return std::string("a net too large to hold");
  if (s.points.size() != s.count_u * s.count_v)
    return std::to_string(s.points.size()) + " points for a net of " + std::to_string(s.count_u) + " by " +
           std::to_string(s.count_v);
  if (auto p = weights_problem(s.weights, s.points.size())) return p;
  if (auto p = knots_problem(s.knots_u, s.degree_u, s.count_u, "u ")) return p;
  return knots_problem(s.knots_v, s.degree_v, s.count_v, "v ");
}

// True when the first p + 1 knots are equal and the last p + 1 are equal. At least 2p + 2 knots
// are required, so the two runs cannot overlap and n - 1 - i cannot wrap: a cubic needs 8.
bool is_clamped(std::span<const double> knots, std::size_t p) {
  const std::size_t n = knots.size();
  if (n <= 2 * p + 1) return false;
  for (std::size_t i = 0; i <= p; ++i)
    if (!(knots[i] == knots.front()) || !(knots[n - 1 - i] == knots.back())) return false;
  return true;
}

// Returns a clamped curve as it came. Otherwise the library's result is tested again, and one that
// is still not clamped or is inconsistent gives nothing, so callers can index the knots freely.
std::optional<NurbsCurve> clamped_curve(const NurbsCurve& curve) {
  if (is_clamped(curve.knots, curve.degree)) return curve;
  NurbsCurve c = orvalinth::nurbs::clamped(curve);
  if (!is_clamped(c.knots, c.degree) || nurbs_problem(c)) return std::nullopt;
  return c;
}

// Writes the record of the underlying curve. Trimming is dropped because the edge record's
// vertices mark where the curve is used. An empty result means the kind cannot be written; a
// number that is not finite is reported through the record's flag instead.
std::optional<RecordText> curve_record(const Curve& given) {
  const Curve& curve = given.untrimmed();
  return std::visit(
      overloaded{
          [](const core::Line& l) -> std::optional<RecordText> {
            const Vec3 d = l.end - l.start;
            const double length = d.length();
            // A line with coinciding ends has no direction of its own, so the z axis is written to
            // avoid dividing by zero.
            const Vec3 direction = length > 1e-30 ? d / length : Vec3{0, 0, 1};
            Text t;
            t.raw("straight-curve $-1 ").point(l.start).raw(" ").point(direction).raw(" I I");
            return t.out;
          },
          [](const core::Circle& c) -> std::optional<RecordText> {
            // The file's ellipse turns counterclockwise about its normal. In a left-handed frame
            // the turn from x to y is counterclockwise about -z, so the normal is negated to keep
            // the curve's direction.
            const Vec3 normal = right_handed(c.frame) ? c.frame.z : -c.frame.z;
            Text t;
            t.raw("ellipse-curve $-1 ").point(c.frame.origin).raw(" ").point(normal).raw(" ");
            // The major axis is written as a vector whose length is the radius; the 1 after it is
            // the ratio of the axes, equal for a circle.
            t.point(c.frame.x * c.radius).raw(" 1 I I");
            return t.out;
          },
          [](const core::Ellipse& e) -> std::optional<RecordText> {
            const Vec3 normal = right_handed(e.frame) ? e.frame.z : -e.frame.z;
            Text t;
            t.raw("ellipse-curve $-1 ").point(e.frame.origin).raw(" ").point(normal).raw(" ");
            // A semi_x of 0 makes this ratio infinite or NaN, which real flags, so the curve is
            // refused.
            t.point(e.frame.x * e.semi_x).raw(" ").real(e.semi_y / e.semi_x).raw(" I I");
            return t.out;
          },
          [&](const core::Parabola&) -> std::optional<RecordText> {
            // A parabola or hyperbola has no record of its own here and goes out as a spline, or
            // is refused if it has no NURBS form.
            auto n = curve.as_nurbs();
            if (!n) return std::nullopt;
            return nurbs_curve_record(*n);
          },
          [&](const core::Hyperbola&) -> std::optional<RecordText> {
            auto n = curve.as_nurbs();
            if (!n) return std::nullopt;
            return nurbs_curve_record(*n);
          },
          [](const NurbsCurve& n) { return nurbs_curve_record(n); },
          [](const auto&) -> std::optional<RecordText> { return std::nullopt; },
      },
      static_cast<const core::CurveKind&>(curve));
}

// Writes the surfaces that need no knowledge of the face. Revolution, extrusion and sum surfaces
// end in the fallback here, so they must come through face_surface_record, which converts them
// first.
std::optional<RecordText> surface_record(const Surface& surface) {
  return std::visit(
      overloaded{
          [](const core::Plane& p) -> std::optional<RecordText> {
            Text t;
            t.raw("plane-surface $-1 ").point(p.frame.origin).raw(" ").point(p.frame.z).raw(" ");
            // The v direction is not written as a vector, so this word records whether it follows
            // from the normal and x by the right-hand rule.
            t.point(p.frame.x).raw(right_handed(p.frame) ? " forward_v" : " reverse_v").raw(" I I I I");
            return t.out;
          },
          [](const core::Cylinder& c) -> std::optional<RecordText> {
            Text t;
            t.raw("cone-surface $-1 ").point(c.frame.origin).raw(" ").point(c.frame.z).raw(" ");
            // A cylinder is written as a cone whose half angle has sine 0 and cosine 1.
            t.point(c.frame.x * c.radius).raw(" 1 I I 0 1 forward_v I I I I");
            return t.out;
          },
          [](const core::Cone& c) -> std::optional<RecordText> {
            // A cone that narrows along z widens along -z, so a negative half angle is made
            // positive and the axis turned round. The radius at the origin is the same either way.
            const bool flip = c.half_angle < 0;
            const double a = flip ? -c.half_angle : c.half_angle;
            Text t;
            t.raw("cone-surface $-1 ").point(c.frame.origin).raw(" ").point(flip ? -c.frame.z : c.frame.z).raw(" ");
            t.point(c.frame.x * c.radius).raw(" 1 I I ").real(std::sin(a)).raw(" ").real(std::cos(a));
            t.raw(" forward_v I I I I");
            return t.out;
          },
          [](const core::Sphere& s) -> std::optional<RecordText> {
            Text t;
            t.raw("sphere-surface $-1 ").point(s.frame.origin).raw(" ").real(s.radius).raw(" ");
            t.point(s.frame.x).raw(" ").point(s.frame.z).raw(" forward_v I I I I");
            return t.out;
          },
          [](const core::Torus& s) -> std::optional<RecordText> {
            Text t;
            t.raw("torus-surface $-1 ").point(s.frame.origin).raw(" ").point(s.frame.z).raw(" ");
            t.real(s.major_radius).raw(" ").real(s.minor_radius).raw(" ").point(s.frame.x);
            t.raw(" forward_v I I I I");
            return t.out;
          },
          [](const NurbsSurface& n) { return nurbs_surface_record(n); },
          [](const auto&) -> std::optional<RecordText> { return std::nullopt; },
      },
      static_cast<const core::SurfaceKind&>(surface));
}

// Finds how far along the direction the extrusion must reach to cover the face, in multiples of
// the direction vector. Face points and profile points are projected on the unit direction d and
// their extremes compared. Without a usable direction, a NURBS profile or points on both sides, it
// falls back to 0 to 1.
std::pair<double, double> extrusion_range(const TrimmedBrep& body, std::uint64_t face, const Surface& surface,
                                          const Vec3& direction) {
  const double c = direction.length();
  if (!(c > 1e-30)) return {0, 1};
  const Vec3 d = direction / c;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double fmin = inf, fmax = -inf, pmin = inf, pmax = -inf;
  if (face < body.faces.size())
    for (auto l : body.faces[face].loops) {
      // Bad indices are passed over here because Writer::body asks for the surface before it
      // checks the face's loops and trims; it refuses them afterwards.
      if (l >= body.loops.size()) continue;
      for (auto t : body.loops[l].trims) {
        if (t >= body.trims.size() || !body.trims[t].points || *body.trims[t].points >= body.edge_points.size())
          continue;
        for (const Vec3& p : body.edge_points[*body.trims[t].points]) {
          fmin = std::min(fmin, p.dot(d));
          fmax = std::max(fmax, p.dot(d));
        }
      }
    }
  const auto* e = std::get_if<core::Extrusion>(&surface);
  const auto* profile = e ? std::get_if<NurbsCurve>(&e->profile) : nullptr;
  if (!profile) return {0, 1};
  // The control points stand in for the curve: with positive weights it lies within their hull, so
  // their extremes bound it.
  for (const Vec3& q : profile->points) {
    pmin = std::min(pmin, q.dot(d));
    pmax = std::max(pmax, q.dot(d));
  }
  if (fmin > fmax || pmin > pmax) return {0, 1};
  // A face point is a profile point plus v times the direction, so v lies between these two. With
  // direction (0,0,2), a face from z = 0 to 10 and a profile at z = 0, the range is 0 to 5.
  const double a = (fmin - pmax) / c, b = (fmax - pmin) / c;
  // Widens the range by a hundredth at each end, with a floor for a range of zero length, so the
  // face does not end on the surface's border. The range 0 to 5 becomes -0.05 to 5.05.
  const double m = std::max(0.01 * (b - a), 1e-9);
  return {a - m, b + m};
}

// Turns a swept or sum surface into a spline and passes other kinds straight to surface_record.
// The face matters for an extrusion, whose spline has to be given a finite length. An empty result
// becomes a SurfaceKind refusal in Writer::body.
std::optional<RecordText> face_surface_record(const TrimmedBrep& body, std::uint64_t face, const Surface& surface) {
  if (const auto* r = std::get_if<core::Revolution>(&surface)) {
    (void)r;
    auto n = orvalinth::nurbs::geometry::revolution_as_nurbs(surface);
    return n ? surface_record(*n) : std::nullopt;
  }
  if (std::holds_alternative<core::Sum>(surface)) {
    auto n = surface.sum_as_nurbs();
    return n ? surface_record(*n) : std::nullopt;
  }
  if (const auto* e = std::get_if<core::Extrusion>(&surface)) {
    std::optional<Surface> over;
    if (std::holds_alternative<NurbsCurve>(e->profile)) {
      auto [lo, hi] = extrusion_range(body, face, surface, e->direction);
      over = surface.extrusion_as_nurbs_over(lo, hi);
    } else if (auto profile = e->profile.as_nurbs()) {
      // extrusion_range reads the profile's control points and gives 0 to 1 for a profile that is
      // not NURBS, so the profile is converted first and the same converted surface is used for
      // both calls.
      const Surface nurbs_profiled{core::Extrusion{Curve{*profile}, e->direction}};
      auto [lo, hi] = extrusion_range(body, face, nurbs_profiled, e->direction);
      over = nurbs_profiled.extrusion_as_nurbs_over(lo, hi);
    }
    return over ? surface_record(*over) : std::nullopt;
  }
  return surface_record(surface);
}

}  // namespace orvalinth_acis::write
