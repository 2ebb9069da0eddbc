// Curve records. Every field goes through the archive's checked reads; counts only drive reads
// that fail once the chunk runs out, and nesting is capped at curve::max_depth, so every record
// ends on any input.
#include "curve.hpp"

#include <cmath>
#include <numbers>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/polyline.hpp"
#include "records.hpp"
#include "support.hpp"

namespace orvalinth_rhino3dm::curve {

using detail::cat;
using detail::parse_error;
using orvalinth::unexpected;
using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;

namespace {

// The last eight bytes shared by four of the class ids below. The arc id and the second nurbs id
// differ from it in their second byte, so they are spelled out.
constexpr std::array<std::uint8_t, 8> bfe = {0xBF, 0xE5, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0};
constexpr Uuid line_class{0x4ED7D4DB, 0xE947, 0x11D3, bfe};
constexpr Uuid arc_class{0xCF33BE2A, 0x09B4, 0x11D4, {0xBF, 0xFB, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0}};
constexpr Uuid polyline_class{0x4ED7D4E6, 0xE947, 0x11D3, bfe};
constexpr Uuid nurbs_class{0x4ED7D4DD, 0xE947, 0x11D3, bfe};
constexpr Uuid nurbs_class_2{0x5EAF1119, 0x0B51, 0x11D4, {0xBF, 0xFE, 0x00, 0x10, 0x83, 0x01, 0x22, 0xF0}};
constexpr Uuid poly_class{0x4ED7D4E0, 0xE947, 0x11D3, bfe};

// The high four bits are the major version and must be 1: 0x11 passes, 0x20 is refused. The byte
// is consumed either way, so this must be the first read of a record.
Read<std::uint8_t> major_version(Archive& a, std::string_view kind) {
  RHINO_TRY(version, a.byte());
  const int major = version >> 4;
  if (major != 1) return unexpected(parse_error(cat({kind, " written as version ", std::to_string(major)})));
  return version;
}

Read<Sampled> line(Archive a) {
  RHINO_CHECK(major_version(a, "a line curve"));
  RHINO_TRY(start, a.point3());
  RHINO_TRY(end, a.point3());
  RHINO_TRY(t0, a.f64());
  RHINO_TRY(t1, a.f64());
  Sampled s;
  s.points = {start, end};
  s.params = {t0, t1};
  // A degree 1 curve with doubled end knots runs from start to end over t0 to t1. It carries the
  // stored parameter range, which the exact line below does not hold, and exact_pieces and profile
  // look at it first.
  s.nurbs = NurbsCurve::make(1, {start, end}, std::nullopt, {t0, t0, t1, t1});
  s.exact = orvalinth::nurbs::geometry::Curve(orvalinth::nurbs::geometry::Line{start, end});
  return s;
}

// Keeps the arc in three forms: flattened points with parameters, Bezier pieces, and an exact
// circle with its angle range. No nurbs form is set, so exact_pieces has to derive one from the
// exact circle.
Read<Sampled> arc(Archive a) {
  RHINO_CHECK(major_version(a, "an arc curve"));
  orvalinth::nurbs::geometry::Frame frame;
  RHINO_TRY(origin, a.point3());
  RHINO_TRY(x, a.point3());
  RHINO_TRY(y, a.point3());
  RHINO_TRY(z, a.point3());
  frame.origin = origin;
  frame.x = x;
  frame.y = y;
  frame.z = z;
  RHINO_CHECK(a.skip(32));
  RHINO_TRY(radius, a.f64());
  RHINO_CHECK(a.skip(72));
  RHINO_TRY(a0, a.f64());
  RHINO_TRY(a1, a.f64());
  RHINO_TRY(t0, a.f64());
  RHINO_TRY(t1, a.f64());
  // The Bezier conversion makes one piece per quarter turn: a range that is not finite, or wider
  // than a whole turn (a stored full turn may be an ulp over), is not an arc.
  const double sweep = std::fabs(a1 - a0);
  if (!std::isfinite(a0) || !std::isfinite(a1) || !(sweep <= 2 * std::numbers::pi + 1e-9))
    return unexpected(parse_error("an arc curve whose angles are not an arc"));
  Sampled s;
  for (const auto& [angle, p] : orvalinth::nurbs::geometry::flatten_arc(frame, radius, radius, a0, a1)) {
    s.points.push_back(p);
    // Maps the angle linearly onto the curve's own parameters: with angles 0 to 2 and parameters 0
    // to 10, angle 0.5 gives 2.5. Equal end angles would divide by zero, so every point then takes
    // t0.
    s.params.push_back(a1 == a0 ? t0 : (angle - a0) / (a1 - a0) * (t1 - t0) + t0);
  }
  s.beziers = orvalinth::bezier::arc_to_beziers(origin, x, y, radius, radius, a0, a1);
  orvalinth::nurbs::geometry::Circle circle;
  circle.radius = radius;
  circle.range = {a0, a1};
  circle.frame = frame;
  s.exact = orvalinth::nurbs::geometry::Curve(circle);
  return s;
}

Read<Sampled> polyline(Archive a) {
  RHINO_CHECK(major_version(a, "a polyline curve"));
  RHINO_TRY(n, a.count("a polyline"));
  Sampled s;
  // A point takes 24 bytes, so the reservation is bounded by what the bytes left could hold, not
  // by the stated count.
  s.points.reserve(std::min<std::uint64_t>(n, a.left() / 24));
  for (std::uint32_t i = 0; i < n; ++i) {
    RHINO_TRY(p, a.point3());
    s.points.push_back(p);
  }
  RHINO_TRY(m, a.count("a polyline's parameters"));
  std::vector<double> params;
  params.reserve(std::min<std::uint64_t>(m, a.left() / 8));
  for (std::uint32_t i = 0; i < m; ++i) {
    RHINO_TRY(t, a.f64());
    params.push_back(t);
  }
  // Parameters that do not pair up with the points are replaced by even steps from 0 to 1: five
  // points get 0, 0.25, 0.5, 0.75 and 1. Taking at least 2 points for the divisor keeps it from
  // being zero for a single point.
  if (params.size() != s.points.size()) {
    params.clear();
    const double last = static_cast<double>(std::max<std::size_t>(s.points.size(), 2) - 1);
    for (std::size_t i = 0; i < s.points.size(); ++i) params.push_back(static_cast<double>(i) / last);
  }
  s.params = std::move(params);
  return s;
}

}  // namespace

// Reads count control points of dim coordinates, each followed by a weight when rational, and
// returns plain points with the weights beside them. A rational point in 3-D takes four doubles,
// 32 bytes.
Read<Poles> poles(Archive& a, std::uint32_t dim, bool rational, std::uint64_t count) {
  const std::uint64_t width = std::uint64_t{dim} + (rational ? 1 : 0);
  // Each control point takes width doubles: the whole block must be there before anything is
  // reserved for it (with no values per point, a byte a point at least).
  if (count != 0 && count * std::max<std::uint64_t>(width, 1) * 8 > a.left())
    RHINO_CHECK(a.skip(count * std::max<std::uint64_t>(width, 1) * 8));
  Poles out;
  out.points.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    double v[4] = {0, 0, 0, 1};
    for (std::uint64_t k = 0; k < width; ++k) {
      RHINO_TRY(value, a.f64());
      // Values past the fourth are read but dropped, which keeps the archive in step with the next
      // point.
      if (k < 4) v[k] = value;
    }
    Vec3 p{v[0], dim >= 2 ? v[1] : 0.0, dim >= 3 ? v[2] : 0.0};
    if (rational) {
      // The weight follows the coordinates: for dim 2 the values are x, y, w, so it is v[2], and z
      // was already set to 0 above.
      const double w = v[std::min<std::uint32_t>(dim, 3)];
      // Points are stored multiplied by their weight: (2, 4, 6) with weight 2 becomes (1, 2, 3). A
      // zero weight leaves the point as read, since dividing would give infinities.
      if (w != 0) p = p / w;
      out.weights.push_back(w);
    }
    out.points.push_back(p);
  }
  return out;
}

// Evaluation and the Bezier split divide by knot differences and weights: knots must be finite
// and non-decreasing, points and weights finite. Zero and negative weights stay as stored.
bool Poles::finite() const {
  for (const Vec3& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  for (double w : weights)
    if (!std::isfinite(w)) return false;
  return true;
}

// Equal neighbours pass, as repeated knots are normal; an empty list passes too.
bool ordered_knots(const std::vector<double>& knots) {
  for (std::size_t i = 0; i < knots.size(); ++i)
    if (!std::isfinite(knots[i]) || (i > 0 && knots[i] < knots[i - 1])) return false;
  return true;
}

// The file holds order + poles - 2 knots, while the curve code wants order + poles, so the first
// and last are each repeated once. For order 3 and 4 poles, the five stored knots 0, 0, 0.5, 1, 1
// become 0, 0, 0, 0.5, 1, 1, 1.
Read<std::vector<double>> knots(Archive& a, std::uint32_t order, std::uint32_t poles) {
  RHINO_TRY(n, a.count("a knot count"));
  // Signed 64-bit arithmetic keeps the sum from wrapping: order 0 with no poles expects -2, which
  // no count can match.
  const std::int64_t expected = std::int64_t{order} + poles - 2;
  if (n != expected)
    return unexpected(parse_error(
        cat({"a surface has ", std::to_string(n), " knots where it should have ", std::to_string(expected)})));
  std::vector<double> out;
  // With order + poles equal to 2 there are no stored knots to repeat, and out.back() below needs
  // at least one. The two knots returned still make order + poles.
  if (n == 0) return std::vector<double>{0.0, 1.0};
  out.reserve(std::min<std::uint64_t>(std::uint64_t{n} + 2, a.left() / 8 + 2));
  for (std::uint32_t i = 0; i < n; ++i) {
    RHINO_TRY(k, a.f64());
    if (i == 0) out.push_back(k);
    out.push_back(k);
  }
  out.push_back(out.back());
  return out;
}

namespace {

// Reads and checks the whole record before building the curve, then derives flattened points,
// Bezier pieces and an exact form from it.
Read<Sampled> nurbs(Archive a) {
  RHINO_CHECK(major_version(a, "a nurbs curve"));
  RHINO_TRY(dim, a.count("a curve's dimension"));
  RHINO_TRY(rational_flag, a.i32());
  RHINO_TRY(order, a.count("an order"));
  RHINO_TRY(n, a.count("a pole count"));
  RHINO_CHECK(a.skip(8));
  RHINO_CHECK(a.skip(48));
  RHINO_TRY(knot_vector, knots(a, order, n));
  // The pole count is stored a second time after the knots. It is read only to reach the poles; n,
  // which the knots were checked against, stays in charge.
  RHINO_CHECK(a.count("a pole count"));
  const bool rational = rational_flag != 0;
  RHINO_TRY(read, poles(a, dim, rational, n));
  const auto fail = [] { return unexpected(parse_error("a nurbs curve that does not hold together")); };
  // These checks come before make, which is handed order - 1 as the degree: order 2 or more keeps
  // that at 1 or above, and there must be at least as many poles as the order.
  if (order < 2 || n < order || knot_vector.size() != std::uint64_t{order} + n) return fail();
  if (!ordered_knots(knot_vector) || !read.finite()) return fail();
  std::vector<Vec3> points = std::move(read.points);
  std::vector<double> weights = std::move(read.weights);
  NurbsCurve curve = NurbsCurve::make(order - 1, std::move(points),
                                      rational ? std::optional(std::move(weights)) : std::nullopt,
                                      std::move(knot_vector));
  Sampled s;
  const auto [t0, t1] = curve.domain();
  for (const auto& [t, p] : orvalinth::flatten::flatten_edge([&curve](double t) { return curve.point(t); }, t0, t1)) {
    s.params.push_back(t);
    s.points.push_back(p);
  }
  for (auto& [piece, range] : curve.beziers()) s.beziers.push_back(piece);
  // The exact form copies the curve, so this has to come before the move on the next line.
  s.exact = orvalinth::nurbs::geometry::Curve(curve);
  s.nurbs = std::move(curve);
  return s;
}

// Joins nested segments into one sampled curve, and into one NURBS curve when each segment has an
// exact form of low enough degree. Each segment is fitted into its own stretch of the parameter
// range.
Read<Sampled> poly(Archive a, int depth) {
  RHINO_CHECK(a.byte());
  RHINO_TRY(segments, a.count("a poly curve"));
  RHINO_CHECK(a.skip(8));
  RHINO_CHECK(a.skip(48));
  RHINO_TRY(m, a.count("a poly curve's parameters"));
  std::vector<double> breaks;
  breaks.reserve(std::min<std::uint64_t>(m, a.left() / 8));
  for (std::uint32_t i = 0; i < m; ++i) {
    RHINO_TRY(b, a.f64());
    breaks.push_back(b);
  }
  Sampled s;
  // Starts as an empty chain. The first segment without exact pieces resets it for good, as a
  // chain with a gap would not be the curve; the sampled points still cover it.
  std::optional<std::vector<orvalinth::nurbs::curve::BezierSpan>> chain{std::in_place};
  for (std::uint32_t i = 0; i < segments; ++i) {
    RHINO_TRY(segment, nested_curve(a, depth + 1));
    double t0 = i, t1 = i + 1.0;
    // Segment i runs from breaks[i] to breaks[i + 1]. When those are missing or do not increase,
    // it runs from i to i + 1 instead.
    if (i + 1 < breaks.size() && breaks[i + 1] > breaks[i]) {
      t0 = breaks[i];
      t1 = breaks[i + 1];
    }
    if (chain) {
      auto pieces = exact_pieces(segment, t0, t1);
      if (pieces)
        chain->insert(chain->end(), pieces->begin(), pieces->end());
      else
        chain.reset();
    }
    // The range 0 to 1 stands in when the segment's own parameters do not increase, so the
    // division below never has a zero divisor.
    double first = 0, last = 1;
    if (!segment.params.empty() && segment.params.front() < segment.params.back()) {
      first = segment.params.front();
      last = segment.params.back();
    }
    const std::size_t k = std::min(segment.points.size(), segment.params.size());
    for (std::size_t j = 0; j < k; ++j) {
      // Moves the sample from the segment's range to its stretch: 1 in a segment of 0 to 4, placed
      // on 2 to 3, becomes 2.25.
      const double t = (segment.params[j] - first) / (last - first) * (t1 - t0) + t0;
      // Only growing parameters are kept. A segment's first sample normally lands on the previous
      // one's last parameter, so the joint is stored once.
      if (s.params.empty() || t > s.params.back()) {
        s.params.push_back(t);
        s.points.push_back(segment.points[j]);
      }
    }
    s.beziers.insert(s.beziers.end(), segment.beziers.begin(), segment.beziers.end());
  }
  if (s.points.size() < 2) return unexpected(parse_error("a poly curve with nothing in it"));
  if (chain) s.joined = NurbsCurve::from_cubic_chain(*chain);
  return s;
}

Read<Sampled> decode(const Uuid& cls, Archive data, int depth) {
  if (cls == line_class) return line(data);
  if (cls == arc_class) return arc(data);
  if (cls == polyline_class) return polyline(data);
  if (cls == nurbs_class || cls == nurbs_class_2) return nurbs(data);
  if (cls == poly_class) {
    // Only poly curves nest, so only they are capped. At the limit the other classes still decode.
    if (depth >= max_depth) return unexpected(parse_error("curves nested deeper than this reader follows"));
    return poly(data, depth);
  }
  return unexpected(parse_error("not a curve"));
}

}  // namespace

// Returns the curve as Bezier pieces with their ranges moved onto t0 to t1, or none when there is
// no exact form, the degree is above 3, or the domain is empty. The degree limit matters because
// poly feeds the pieces to a cubic chain.
std::optional<std::vector<orvalinth::nurbs::curve::BezierSpan>> exact_pieces(const Sampled& s, double t0, double t1) {
  std::optional<NurbsCurve> form = s.nurbs ? s.nurbs : s.joined;
  if (!form && s.exact) form = s.exact->as_nurbs();
  if (!form || form->degree > 3) return std::nullopt;
  const auto [d0, d1] = form->domain();
  if (!(d0 < d1)) return std::nullopt;
  auto pieces = form->beziers();
  // A piece over 0 to 2 of a domain 0 to 4, placed on 10 to 20, gets the range 10 to 15.
  for (auto& [piece, range] : pieces)
    range = {(range.first - d0) / (d1 - d0) * (t1 - t0) + t0, (range.second - d0) / (d1 - d0) * (t1 - t0) + t0};
  return pieces;
}

// Only the nurbs form is kept exactly; arcs, polylines and poly curves become their sampled
// points, even when exact or joined is set.
orvalinth::nurbs::geometry::Curve profile(Sampled s) {
  if (s.nurbs) return orvalinth::nurbs::geometry::Curve(std::move(*s.nurbs));
  return orvalinth::nurbs::geometry::Curve(orvalinth::nurbs::geometry::Sampled{std::move(s.points), std::move(s.params)});
}

// Looks at the class alone and decodes nothing, so a true result does not promise a readable
// record. Its list has to match the classes decode handles.
bool reads(const Uuid& cls) {
  return cls == line_class || cls == arc_class || cls == polyline_class || cls == nurbs_class || cls == nurbs_class_2 ||
         cls == poly_class;
}

// Turns a decoding error into an empty result, so callers learn only that the curve failed, not
// why.
std::optional<Sampled> sampled(const Uuid& cls, Archive data, int depth) {
  auto decoded = decode(cls, data, depth);
  if (!decoded) return std::nullopt;
  Sampled s = std::move(*decoded);
  // Lines and polylines arrive without Bezier pieces, so each pair of neighbouring points becomes
  // a straight one: four points give three pieces.
  if (s.beziers.empty())
    for (std::size_t i = 0; i + 1 < s.points.size(); ++i) s.beziers.push_back(RationalBezier::line(s.points[i], s.points[i + 1]));
  return s;
}

Read<Sampled> nested_curve(Archive& a, int depth) {
  RHINO_TRY(found, geometry::class_of(a));
  if (!found) return unexpected(parse_error("a curve was expected here"));
  auto curve = sampled(found->first, found->second, depth);
  if (!curve) return unexpected(parse_error(cat({"a curve of class ", found->first.text()})));
  // One more chunk follows the curve's data. Reading it leaves the archive at the next record,
  // which poly relies on when it reads segments in a row.
  RHINO_CHECK(a.chunk());
  return std::move(*curve);
}

}  // namespace orvalinth_rhino3dm::curve
