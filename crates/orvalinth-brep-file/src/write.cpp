/*
 * Turns curves, surfaces, placements and shape records into the text of a .brep file, or into a
 * WriteError that says why it cannot. Numbers from the geometry pass through real, which refuses a
 * value that is not finite, and WRITE_TRY carries the first refusal up to the caller. A curve or
 * surface may be changed to fit its record, so WrittenCurve and SurfaceRecord describe the
 * geometry as the file will hold it, with the file's parameters. File::render then joins the
 * finished records into tables and numbers the shapes.
 */
#include "orvalinth_brep_file/write.hpp"

#include <cmath>
#include <numbers>

#include "orvalinth/format.hpp"
#include "read_support.hpp"

namespace orvalinth_brep_file::write {

namespace {

namespace core = orvalinth::nurbs::geometry;
using detail::cat;
using detail::overloaded;
using orvalinth::unexpected;

constexpr double two_pi = 2 * std::numbers::pi;

std::string num(std::uint64_t n) { return std::to_string(n); }

// Propagates a refusal.
#define WRITE_TRY(name, expression)                                          \
  auto name##_written = (expression);                                        \
  if (!name##_written) return unexpected(std::move(name##_written).error()); \
  auto name = std::move(*name##_written)

Written<std::string> point_entry(const Vec3& p, std::string_view what) { return reals(what, {p.x, p.y, p.z}); }

// The sign of the triple product decides: axes (1,0,0), (0,1,0), (0,0,1) give 1 and pass, while
// turning z round gives -1. A flat frame gives 0 and counts as not right-handed.
bool right_handed(const Frame& f) { return f.x.cross(f.y).dot(f.z) > 0; }

// The comparison is exact. An empty list or weights that are all 1 need no weights in the record;
// a list of equal weights such as 2, 2, 2 still counts as rational.
bool rational(const std::vector<double>& weights) {
  for (double w : weights)
    if (!(w == 1.0)) return true;
  return false;
}

// Returns the first fault found, or nothing. The length is checked first because the domain test
// indexes the list: 4 poles of degree 3 need 8 knots, and the domain then runs from knots[3] to
// knots[4]. The direction is glued in front of "knots", so callers pass it with its trailing
// space, or empty for a curve.
std::optional<std::string> knots_problem(const std::vector<double>& knots, std::size_t degree, std::size_t poles,
                                         std::string_view direction) {
  if (knots.size() != poles + degree + 1)
    return cat({num(knots.size()), " ", direction, "knots for ", num(poles), " poles of degree ", num(degree)});
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i])) return cat({"a ", direction, "knot that is not finite"});
    if (i > 0 && knots[i] < knots[i - 1]) return cat({"decreasing ", direction, "knots"});
  }
  if (!(knots[degree] < knots[poles])) return cat({"an empty ", direction, "knot domain"});
  return std::nullopt;
}

// Here the direction stands alone in the message, so it is passed without a trailing space and is
// empty for a curve. A cubic needs at least 4 poles.
std::optional<std::string> poles_problem(std::size_t degree, std::size_t poles, std::string_view direction) {
  if (degree < 1) return cat({"degree 0 in ", direction.empty() ? "the curve" : direction});
  if (poles < 2) return cat({num(poles), direction.empty() ? " pole" : " pole along it"});
  if (poles < degree + 1) return cat({num(poles), " poles for degree ", num(degree)});
  return std::nullopt;
}

std::optional<std::string> weights_problem(const std::vector<double>& weights, std::size_t count) {
  if (weights.size() != count) return cat({num(weights.size()), " weights for ", num(count), " poles"});
  // Written as a negated comparison so that NaN is refused together with zero and negative
  // weights.
  for (double w : weights)
    if (!(w > 0) || !std::isfinite(w)) return std::string("a weight that is not positive");
  return std::nullopt;
}

}  // namespace

// There is one lambda for each kind of refusal and no catch-all, so a new kind will not compile
// until it has its message. The cast hands std::visit the variant that WriteError derives from.
std::string WriteError::message() const {
  using namespace refusal;
  return std::visit(
      overloaded{
          [](const UnsupportedSurface& e) {
            return cat({"face ", num(e.face), " is a ", e.kind, ", which a .brep cannot be written from here"});
          },
          [](const UnsupportedCurve& e) {
            return cat({"trim ", num(e.trim), " lies on a ", e.kind, ", which a .brep cannot be written from here"});
          },
          [](const UnsupportedGeneratrix& e) {
            return cat({"face ", num(e.face), " is a swept surface whose generatrix is a ", e.kind,
                        ", which a .brep cannot be written from here"});
          },
          [](const NotSingular& e) {
            return cat({"trim ", num(e.trim), " has no exact curve and is not singular (its points reach ",
                        orvalinth::plain(e.reach), " from their start)"});
          },
          [](const NoSurface& e) { return cat({"face ", num(e.face), " has no surface"}); },
          [](const NoSpaceEdge& e) { return cat({"trim ", num(e.trim), " carries no edge in space"}); },
          [](const LeftHanded& e) {
            return cat({"face ", num(e.face), " is a ", e.kind,
                        " on a left-handed frame, which OCCT's placement cannot express"});
          },
          [](const DanglingIndex& e) {
            return cat({"the brep's ", e.what, " index ", num(e.index), " points at nothing"});
          },
          [](const AllSingular& e) {
            return cat({"loop ", num(e.loop), " of face ", num(e.face),
                        " has no edge to write: every one of its trims is singular"});
          },
          [](const SeamElsewhere& e) {
            return cat({"loop ", num(e.loop), " of face ", num(e.face),
                        " crosses the seam of a closed spline surface with no edge along it -- the face's own seam "
                        "edge lies elsewhere on the wall"});
          },
          [](const NoBound& e) { return cat({"face ", num(e.face), " has no bound to write"}); },
          [](const NoFace&) { return std::string("the brep has no face to write"); },
          [](const NotFinite& e) { return cat({e.what, " is not a finite number"}); },
          [](const ScaledPlacement& e) {
            return cat({"body ", num(e.body), " is placed with a scale or a mirror, which a .brep location cannot carry"});
          },
          [](const MeshOnly&) { return std::string("no body in the scene kept its surfaces; a mesh is not a B-rep"); },
      },
      static_cast<const WriteErrorKind&>(*this));
}

Written<std::string> real(std::string_view what, double x) {
  if (!std::isfinite(x)) return unexpected(WriteError{refusal::NotFinite{std::string(what)}});
  // Catches zero before the magnitude test, which would send it to scientific form, and writes
  // negative zero without its sign.
  if (x == 0) return std::string("0");
  double magnitude = std::fabs(x);
  // Middling sizes are written plainly, the rest in scientific form: 0.0001 is plain, 0.00005 and
  // 1e15 are not.
  if (magnitude >= 1e-4 && magnitude < 1e15) return orvalinth::plain(x);
  return orvalinth::sci(x);
}

// Joins the numbers with single spaces and none at either end, so callers add their own
// separators. The first number that is not finite ends the work.
Written<std::string> reals(std::string_view what, std::initializer_list<double> xs) {
  std::string out;
  for (double x : xs) {
    WRITE_TRY(text, real(what, x));
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

// The record wants the z axis ahead of x and y. The world frame at the origin becomes 0 0 0 0 0 1
// 1 0 0 0 1 0.
Written<std::string> frame_entry(const Frame& f, std::string_view what) {
  WRITE_TRY(origin, point_entry(f.origin, what));
  WRITE_TRY(z, point_entry(f.z, what));
  WRITE_TRY(x, point_entry(f.x, what));
  WRITE_TRY(y, point_entry(f.y, what));
  return cat({origin, " ", z, " ", x, " ", y});
}

// Folds the full knot list into distinct values with their multiplicities, and returns the text
// with the number of distinct values. Knots 0, 0, 1, 1 give " 0 2 1 2" and 2. Only equal
// neighbours are merged, so the list must already be in order. The text starts with a space and
// can be appended directly to a record.
Written<std::pair<std::string, std::uint64_t>> knots_entry(const std::vector<double>& knots, std::string_view what) {
  std::vector<std::pair<double, std::uint64_t>> distinct;
  for (double k : knots) {
    if (!distinct.empty() && distinct.back().first == k)
      ++distinct.back().second;
    else
      distinct.emplace_back(k, 1);
  }
  std::string text;
  for (const auto& [k, m] : distinct) {
    WRITE_TRY(value, real(what, k));
    text += cat({" ", value, " ", num(m)});
  }
  return std::pair{std::move(text), static_cast<std::uint64_t>(distinct.size())};
}

Written<std::string> nurbs_surface_entry(const NurbsSurface& s) {
  constexpr std::string_view what = "a B-spline surface";
  const bool weighted = rational(s.weights);
  // Both knot lists are encoded first because the header states how many distinct knots each has,
  // though their text goes at the end of the record.
  WRITE_TRY(knots_u, knots_entry(s.knots_u, what));
  WRITE_TRY(knots_v, knots_entry(s.knots_v, what));
  const std::string flag = weighted ? "1" : "0";
  // One flag serves both directions, so weights are written for the whole net or not at all. The
  // two zeros mark the surface as not periodic in u and v.
  std::string text = cat({"9 ", flag, " ", flag, " 0 0 ", num(s.degree_u), " ", num(s.degree_v), " ", num(s.count_u),
                          " ", num(s.count_v), " ", num(knots_u.second), " ", num(knots_v.second)});
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    WRITE_TRY(p, point_entry(s.points[i], what));
    text += cat({" ", p});
    if (weighted) {
      // A pole with no weight of its own in the list is written with weight 1, so each pole of a
      // weighted net keeps four numbers.
      WRITE_TRY(w, real(what, i < s.weights.size() ? s.weights[i] : 1.0));
      text += cat({" ", w});
    }
  }
  return cat({text, knots_u.first, knots_v.first});
}

// The axes are the columns of the matrix, so each row gathers one component from x, y, z and the
// origin. A plain move by (5, 0, 0) gives the rows 1 0 0 5, 0 1 0 0 and 0 0 1 0.
Written<std::string> location_entry(const Transform& t) {
  constexpr std::string_view what = "a location";
  WRITE_TRY(row1, reals(what, {t.x.x, t.y.x, t.z.x, t.origin.x}));
  WRITE_TRY(row2, reals(what, {t.x.y, t.y.y, t.z.y, t.origin.y}));
  WRITE_TRY(row3, reals(what, {t.x.z, t.y.z, t.z.z, t.origin.z}));
  return cat({"1\n", row1, "\n", row2, "\n", row3});
}

// The poles are checked first, so the later checks can rely on a degree of at least 1 and enough
// poles for it.
std::optional<std::string> nurbs_problem(const NurbsCurve& c) {
  if (auto p = poles_problem(c.degree, c.points.size(), "")) return p;
  if (auto p = weights_problem(c.weights, c.points.size())) return p;
  return knots_problem(c.knots, c.degree, c.points.size(), "");
}

std::optional<std::string> nurbs_problem(const NurbsSurface& s) {
  if (auto p = poles_problem(s.degree_u, s.count_u, "u")) return p;
  if (auto p = poles_problem(s.degree_v, s.count_v, "v")) return p;
  // The net must be full: counts of 3 by 4 need 12 points. The weights are then matched against
  // that same number.
  if (s.points.size() != s.count_u * s.count_v)
    return cat({num(s.points.size()), " poles for a net of ", num(s.count_u), " by ", num(s.count_v)});
  if (auto p = weights_problem(s.weights, s.points.size())) return p;
  if (auto p = knots_problem(s.knots_u, s.degree_u, s.count_u, "u ")) return p;
  return knots_problem(s.knots_v, s.degree_v, s.count_v, "v ");
}

// Builds the curve's record, which opens with the number of its kind. The trim index serves only
// to name the culprit in a refusal. A Trimmed curve is refused here, so a caller that may hold one
// has to unwrap it first, as profile_of does.
Written<std::string> WrittenCurve::entry(std::uint64_t trim) const {
  constexpr std::string_view what = "a curve";
  auto refuse = [&](std::string kind) -> Written<std::string> {
    return unexpected(WriteError{refusal::UnsupportedCurve{trim, std::move(kind)}});
  };
  // Turning z round makes a left-handed frame right-handed. A conic is traced by x and y alone,
  // and these stay as they are, so the points and their angles do not change.
  auto conic_frame = [](Frame f) {
    if (!right_handed(f)) f.z = -f.z;
    return f;
  };
  return std::visit(
      overloaded{
          [&](const core::Line& l) -> Written<std::string> {
            Vec3 d = l.end - l.start;
            double length = d.length();
            // The record holds a start and a unit direction, which makes the line's parameter a
            // distance. A line too short to have a direction gets the x axis, avoiding a division
            // by zero.
            Vec3 direction = length > 1e-30 ? d / length : Vec3{1, 0, 0};
            WRITE_TRY(start, point_entry(l.start, what));
            WRITE_TRY(dir, point_entry(direction, what));
            return cat({"1 ", start, " ", dir});
          },
          [&](const core::Circle& c) -> Written<std::string> {
            WRITE_TRY(f, frame_entry(conic_frame(c.frame), what));
            WRITE_TRY(r, real(what, c.radius));
            return cat({"2 ", f, " ", r});
          },
          [&](const core::Ellipse& e) -> Written<std::string> {
            WRITE_TRY(f, frame_entry(conic_frame(e.frame), what));
            WRITE_TRY(r1, real(what, e.semi_x));
            WRITE_TRY(r2, real(what, e.semi_y));
            return cat({"3 ", f, " ", r1, " ", r2});
          },
          [&](const NurbsCurve& n) -> Written<std::string> {
            // A reader drops or misreads an inconsistent record: it is refused here instead.
            if (auto problem = nurbs_problem(n)) return refuse(cat({"Curve::Nurbs with ", *problem}));
            const bool weighted = rational(n.weights);
            WRITE_TRY(knots, knots_entry(n.knots, what));
            // The second flag is written as 0, not periodic. The count of distinct knots stands in
            // the header, while the knots themselves follow the poles.
            std::string text = cat({"7 ", weighted ? "1" : "0", " 0 ", num(n.degree), " ", num(n.points.size()), " ",
                                    num(knots.second)});
            for (std::size_t i = 0; i < n.points.size(); ++i) {
              WRITE_TRY(p, point_entry(n.points[i], what));
              text += cat({" ", p});
              if (weighted) {
                // Indexing by pole is allowed because nurbs_problem has already matched the number
                // of weights to the poles.
                WRITE_TRY(w, real(what, n.weights[i]));
                text += cat({" ", w});
              }
            }
            return cat({text, knots.first});
          },
          [&](const core::Parabola&) { return refuse("Curve::Parabola"); },
          [&](const core::Hyperbola&) { return refuse("Curve::Hyperbola"); },
          [&](const core::Sampled&) { return refuse("Curve::Sampled"); },
          [&](const core::Trimmed&) { return refuse("Curve::Trimmed"); },
          [&](const core::Unsupported&) { return refuse("Curve::Unsupported"); },
      },
      static_cast<const core::CurveKind&>(curve));
}

// Takes the parameter of the written record. For a line that is the distance from its start: from
// (0,0,0) to (4,0,0), t = 1 gives (1,0,0). A line of no length answers with its start for every t.
Vec3 WrittenCurve::point(double t) const {
  if (const auto* l = std::get_if<core::Line>(&curve)) {
    double length = l->start.distance(l->end);
    if (!(length > 0)) return l->start;
    return l->start + (l->end - l->start) * (t / length);
  }
  return curve.point(t);
}

std::pair<double, double> WrittenCurve::domain() const {
  auto d = curve.domain();
  if (const auto* l = std::get_if<core::Line>(&curve)) {
    double length = l->start.distance(l->end);
    return {d.first * length, d.second * length};
  }
  return d;
}

// The inverse of point for a p on the curve. For a line it is the projection onto the direction,
// not clamped to the ends, so a point before the start gives a negative value. For circles and
// ellipses the angle lies between -pi and pi and is not moved into the curve's range.
Written<double> WrittenCurve::param_of(const Vec3& p, std::uint64_t trim) const {
  auto refuse = [&](std::string_view kind) -> Written<double> {
    return unexpected(WriteError{refusal::UnsupportedCurve{trim, std::string(kind)}});
  };
  return std::visit(
      overloaded{
          [&](const core::Line& l) -> Written<double> {
            double length = l.start.distance(l.end);
            if (length == 0) return 0.0;
            return (p - l.start).dot(l.end - l.start) / length;
          },
          [&](const core::Circle& c) -> Written<double> {
            Vec3 d = p - c.frame.origin;
            return std::atan2(d.dot(c.frame.y), d.dot(c.frame.x));
          },
          [&](const core::Ellipse& e) -> Written<double> {
            Vec3 d = p - e.frame.origin;
            // Dividing by the semi-axes gives the ellipse's parameter and not the plain angle.
            // With semi-axes 2 and 1, the point (1.414, 0.707) gives pi/4, where the plain angle
            // would be about 0.46. The tiny floor keeps a zero axis from dividing by zero.
            return std::atan2(d.dot(e.frame.y) / std::fmax(e.semi_y, 1e-300),
                              d.dot(e.frame.x) / std::fmax(e.semi_x, 1e-300));
          },
          [&](const NurbsCurve& n) -> Written<double> { return n.nearest_parameter(p); },
          [&](const core::Parabola&) { return refuse("Curve::Parabola"); },
          [&](const core::Hyperbola&) { return refuse("Curve::Hyperbola"); },
          [&](const core::Sampled&) { return refuse("Curve::Sampled"); },
          [&](const core::Trimmed&) { return refuse("Curve::Trimmed"); },
          [&](const core::Unsupported&) { return refuse("Curve::Unsupported"); },
      },
      static_cast<const core::CurveKind&>(curve));
}

// Prepares a sweep's profile for entry. Nested trims are peeled off down to the basis, whose own
// range is kept in place of the trim's; a trim without a basis ends the peeling and is later
// refused by entry.
WrittenCurve WrittenCurve::profile_of(const Curve& c) {
  const Curve* base = &c;
  while (const auto* t = std::get_if<core::Trimmed>(base)) {
    if (!t->basis) break;
    base = t->basis.get();
  }
  Curve out = *base;
  // Turns the frame so that the curve starts at angle 0. A range from pi/2 to pi becomes 0 to
  // pi/2, with the old y as the new x and the old -x as the new y. Both new axes are worked out
  // before either is stored, since each needs the old pair.
  auto turned = [](Frame& f, core::Range& range) {
    double s = range.first;
    if (s == 0) return;
    Vec3 x = f.x * std::cos(s) + f.y * std::sin(s);
    Vec3 y = f.y * std::cos(s) - f.x * std::sin(s);
    f.x = x;
    f.y = y;
    range = {0, range.second - s};
  };
  if (auto* circle = std::get_if<core::Circle>(&out)) turned(circle->frame, circle->range);
  // Only an ellipse with equal semi-axes can be turned like this; otherwise the turned axes would
  // no longer be the main axes and the shape would change.
  if (auto* ellipse = std::get_if<core::Ellipse>(&out); ellipse && ellipse->semi_x == ellipse->semi_y)
    turned(ellipse->frame, ellipse->range);
  return WrittenCurve{std::move(out)};
}

// Gives the profile in the parameters of its written record, for use inside a swept surface.
// Conics are opened to a full turn because their record holds no range.
Curve WrittenCurve::as_profile() const {
  if (const auto* l = std::get_if<core::Line>(&curve)) {
    double length = l->start.distance(l->end);
    // A degree 1 spline with knots 0, 0, length, length runs by distance, just as the written line
    // does. The third argument leaves the weights unset.
    return Curve{NurbsCurve::make(1, {l->start, l->end}, std::nullopt, {0, 0, length, length})};
  }
  if (const auto* c = std::get_if<core::Circle>(&curve)) {
    core::Circle whole = *c;
    whole.range = {0, two_pi};
    return Curve{whole};
  }
  if (const auto* e = std::get_if<core::Ellipse>(&curve)) {
    core::Ellipse whole = *e;
    whole.range = {0, two_pi};
    return Curve{whole};
  }
  return curve;
}

// Returns the record's text together with the surface that text describes, which can differ from
// the one passed in: cones, sweeps and sums may come back changed. Later parameters have to be
// taken from the returned surface. The face index is used only in refusals.
Written<SurfaceRecord> surface_entry(const Surface& surface, std::uint64_t face) {
  constexpr std::string_view what = "a surface";
  auto left = [&](std::string_view kind) -> Written<SurfaceRecord> {
    return unexpected(WriteError{refusal::LeftHanded{face, std::string(kind)}});
  };
  // A swept surface's profile record, its refusal of the curve kind turned into the face's.
  auto profile = [&](const Curve& c) -> Written<std::pair<std::string, Curve>> {
    // A profile belongs to no trim, so no_trim is passed. Refusals other than an unsupported
    // curve, such as a number that is not finite, are handed on unchanged.
    WrittenCurve written = WrittenCurve::profile_of(c);
    auto record = written.entry(no_trim);
    if (!record) {
      if (const auto* bad = std::get_if<refusal::UnsupportedCurve>(&record.error()))
        return unexpected(WriteError{refusal::UnsupportedGeneratrix{face, bad->kind}});
      return unexpected(std::move(record).error());
    }
    return std::pair{std::move(*record), written.as_profile()};
  };
  return std::visit(
      overloaded{
          [&](const core::Plane& p) -> Written<SurfaceRecord> {
            // Unlike a conic's frame in WrittenCurve::entry, a left-handed surface frame is
            // refused and not turned round. The same holds for the cylinder, cone, sphere and
            // torus below.
            if (!right_handed(p.frame)) return left("Surface::Plane");
            WRITE_TRY(f, frame_entry(p.frame, what));
            return SurfaceRecord{cat({"1 ", f}), surface, std::nullopt};
          },
          [&](const core::Cylinder& c) -> Written<SurfaceRecord> {
            if (!right_handed(c.frame)) return left("Surface::Cylinder");
            WRITE_TRY(f, frame_entry(c.frame, what));
            WRITE_TRY(r, real(what, c.radius));
            return SurfaceRecord{cat({"2 ", f, " ", r}), surface, std::nullopt};
          },
          [&](const core::Cone& c) -> Written<SurfaceRecord> {
            if (!right_handed(c.frame)) return left("Surface::Cone");
            Frame frame = c.frame;
            // A cone that narrows along z widens along -z, so a negative angle is written as a
            // positive one on a turned frame. Flipping y along with z is a half turn about x,
            // which keeps the frame right-handed. A half angle of -0.3 is written as 0.3.
            if (c.half_angle < 0) {
              frame.y = -frame.y;
              frame.z = -frame.z;
            }
            double angle = std::fabs(c.half_angle);
            WRITE_TRY(f, frame_entry(frame, what));
            WRITE_TRY(r, real(what, c.radius));
            WRITE_TRY(a, real(what, angle));
            // The returned cone carries the turned frame and positive angle, to match the text.
            // The cosine of the half angle, the ratio of height along the axis to length along the
            // slant, is filled in for cones alone.
            return SurfaceRecord{cat({"3 ", f, " ", r, " ", a}), Surface{core::Cone{frame, c.radius, angle}},
                                 std::cos(angle)};
          },
          [&](const core::Sphere& s) -> Written<SurfaceRecord> {
            if (!right_handed(s.frame)) return left("Surface::Sphere");
            WRITE_TRY(f, frame_entry(s.frame, what));
            WRITE_TRY(r, real(what, s.radius));
            return SurfaceRecord{cat({"4 ", f, " ", r}), surface, std::nullopt};
          },
          [&](const core::Torus& t) -> Written<SurfaceRecord> {
            if (!right_handed(t.frame)) return left("Surface::Torus");
            WRITE_TRY(f, frame_entry(t.frame, what));
            WRITE_TRY(r1, real(what, t.major_radius));
            WRITE_TRY(r2, real(what, t.minor_radius));
            return SurfaceRecord{cat({"5 ", f, " ", r1, " ", r2}), surface, std::nullopt};
          },
          [&](const NurbsSurface& n) -> Written<SurfaceRecord> {
            // Checked before encoding, as knots_entry and nurbs_surface_entry do not test the
            // counts themselves.
            if (auto problem = nurbs_problem(n))
              return unexpected(WriteError{refusal::UnsupportedSurface{face, cat({"Surface::Nurbs with ", *problem})}});
            WRITE_TRY(text, nurbs_surface_entry(n));
            return SurfaceRecord{std::move(text), surface, std::nullopt};
          },
          [&](const core::Revolution& r) -> Written<SurfaceRecord> {
            Vec3 axis = r.axis_direction.normalized_or({0, 0, 1});
            WRITE_TRY(at, point_entry(r.axis_origin, what));
            WRITE_TRY(dir, point_entry(axis, what));
            WRITE_TRY(p, profile(r.profile));
            // Must be read before the profile is moved into the surface on the next line, since a
            // moved-from curve no longer has a dependable domain.
            core::Range domain = p.second.domain();
            core::Revolution written{std::move(p.second), r.axis_origin, axis, domain, {0, two_pi}, {0, two_pi}, false};
            return SurfaceRecord{cat({"7 ", at, " ", dir, "\n", p.first}), Surface{std::move(written)}, std::nullopt};
          },
          [&](const core::Extrusion& e) -> Written<SurfaceRecord> {
            double length = e.direction.length();
            // The negated comparison also refuses a length that is NaN. The text and the returned
            // surface then share one unit direction: (0, 0, 5) becomes (0, 0, 1).
            if (!(length > 1e-30))
              return unexpected(WriteError{refusal::UnsupportedSurface{face, "Surface::Extrusion with no direction"}});
            Vec3 dir = e.direction / length;
            WRITE_TRY(d, point_entry(dir, what));
            WRITE_TRY(p, profile(e.profile));
            return SurfaceRecord{cat({"6 ", d, "\n", p.first}), Surface{core::Extrusion{std::move(p.second), dir}},
                                 std::nullopt};
          },
          [&](const core::Sum&) -> Written<SurfaceRecord> {
            // A sum is written as the B-spline surface it converts to, and that spline is returned
            // in its place so that text and surface agree. It is refused if no such spline comes
            // back.
            auto nurbs = surface.sum_as_nurbs();
            const auto* n = nurbs ? std::get_if<NurbsSurface>(&*nurbs) : nullptr;
            if (!n) return unexpected(WriteError{refusal::UnsupportedSurface{face, "Surface::Sum"}});
            WRITE_TRY(text, nurbs_surface_entry(*n));
            return SurfaceRecord{std::move(text), *nurbs, std::nullopt};
          },
      },
      static_cast<const core::SurfaceKind&>(surface));
}

// Writes the sections in the fixed order a .brep is read in. The root is an index into shapes,
// like the indices held by the subshapes.
std::string File::render(std::uint64_t root) const {
  std::string out = "DBRep_DrawableShape\n\nCASCADE Topology V1, (c) Matra-Datavision\n";
  // The heading counts records, not lines, because one record may span several lines, as those of
  // location_entry and the swept surfaces do.
  auto table = [&](std::string_view name, const std::vector<std::string>& records) {
    out += cat({name, " ", num(records.size()), "\n"});
    for (const auto& r : records) out += cat({r, "\n"});
  };
  table("Locations", locations);
  table("Curve2ds", curve2ds);
  table("Curves", curves);
  // No mesh is written, but the empty sections keep their headings so that the sections after them
  // stay in their expected places.
  out += "Polygon3D 0\nPolygonOnTriangulations 0\n";
  table("Surfaces", surfaces);
  out += "Triangulations 0\n\n";
  const std::uint64_t n = shapes.size();
  out += cat({"TShapes ", num(n), "\n"});
  for (const ShapeRecord& s : shapes) {
    out += cat({s.kind, "\n", s.text, "\n", s.flags, "\n"});
    // Shapes are numbered from the end of the list: among 5 shapes, index 0 is written as 5 and
    // index 4 as 1. The sign gives the orientation, the last number the location, and the star
    // closes the list even when it is empty.
    for (const auto& sub : s.subshapes)
      out += cat({sub.forward ? "+" : "-", num(n - sub.shape), " ", num(sub.location), " "});
    out += "*\n";
  }
  // The root is named by the same backward count, always forward and with location 0, which stands
  // for no placement. If it is the last of 5 shapes, the line reads +1 0.
  out += cat({"\n+", num(n - root), " 0"});
  return out;
}

}  // namespace orvalinth_brep_file::write
