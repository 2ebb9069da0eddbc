// Profiles: the path builder, the builder wrappers and the editing wrappers.
#include "orvalinth_dravelmont_abi/profile.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>
#include <utility>

#include "orvalinth/format.hpp"
#include "orvalinth_dravelmont/conic.hpp"
#include "orvalinth_dravelmont/profile_boolean.hpp"
#include "orvalinth_dravelmont/text.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi {

using orvalinth::unexpected;

namespace profile {

namespace {

namespace kp = orvalinth_dravelmont::profile;
using orvalinth::plain;

// A single plain function with one signature, so its name can be handed to std::all_of;
// std::isfinite itself is overloaded and could not be deduced there.
bool finite(double v) { return std::isfinite(v); }
// Zero, negative values, infinities and NaN all fail, so a length that passes can be divided by
// and compared without further checks.
bool positive(double v) { return std::isfinite(v) && v > 0; }

// Joins wrapper name and reason as "op: text", the form the literal messages in this file also
// use.
std::string fail(std::string_view op, std::string_view text) { return std::string(op) + ": " + std::string(text); }

// A kernel refusal under the wrapper's own name.
std::string named(const orvalinth_dravelmont::BuildError& error, std::string_view op) { return solid::once(error, op); }

// The success value of the builder steps, which have nothing to return except a possible error.
Made<std::monostate> done() { return std::monostate{}; }

Profile plain_profile(Kernel k) { return Profile{std::nullopt, std::move(k)}; }

// The kernel calls take a contiguous list of kernels while the callers hold pointers to coloured
// profiles, so the kernels are copied out in the same order and the colours are left behind. Every
// pointer is dereferenced, so none may be null.
std::vector<Kernel> kernels_of(std::span<const Profile* const> list) {
  std::vector<Kernel> out;
  out.reserve(list.size());
  for (const Profile* p : list) out.push_back(p->profile);
  return out;
}

// Takes the list by value so that each kernel can be moved into its profile instead of copied.
// Order is kept, and an empty list gives an empty result.
std::vector<Profile> uncoloured(std::vector<Kernel> list) {
  std::vector<Profile> out;
  out.reserve(list.size());
  for (auto& k : list) out.push_back(plain_profile(std::move(k)));
  return out;
}

// Reads x y pairs: {1, 2, 3, 4} becomes (1, 2), (3, 4). Testing i + 1 < size drops an odd last
// number and also holds for an empty span, where size - 1 would wrap round. The callers refuse odd
// counts beforehand, so nothing is dropped silently.
std::vector<Vec2> pairs(std::span<const double> numbers) {
  std::vector<Vec2> points;
  points.reserve(numbers.size() / 2);
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) points.push_back(Vec2{numbers[i], numbers[i + 1]});
  return points;
}

Vec2 moved(const Vec2& p, double dx, double dy) { return Vec2{p.x + dx, p.y + dy}; }

}  // namespace

// ---- path builder ----

// Every segment made here ends at a stored point (a free-form one holds at least one control
// point), so the last segment's end does not depend on where it starts.
Vec2 PathBuilder::current() const noexcept { return segments_.empty() ? start_ : segments_.back().end(start_); }

// The start is stored apart from the segments, because a segment records only where it ends;
// current() returns this point until the first segment is added.
Made<PathBuilder> PathBuilder::begin(double x, double y) {
  if (!finite(x) || !finite(y)) return unexpected(std::string("path_begin: the start is not finite"));
  PathBuilder b;
  b.start_ = Vec2{x, y};
  return b;
}

// The kernel returns the arc's start point together with its segment, so the builder comes back
// with one segment already in it and later steps continue from the arc's end. The arguments are
// not tested here; a refusal comes from the kernel under this wrapper's name.
Made<PathBuilder> PathBuilder::parabola(double vx, double vy, double ax, double ay, double focal, double from,
                                        double to) {
  auto arc = orvalinth_dravelmont::conic::parabola_arc(Vec2{vx, vy}, Vec2{ax, ay}, focal, from, to);
  if (!arc) return unexpected(named(arc.error(), "path_parabola"));
  PathBuilder b;
  b.start_ = arc->first;
  b.segments_.push_back(std::move(arc->second));
  return b;
}

// Only the end is stored, since the line starts wherever the path stands. The check comes before
// the push, so a refused step leaves the path as it was.
Made<std::monostate> PathBuilder::line_to(double x, double y) {
  if (!finite(x) || !finite(y)) return unexpected(std::string("path_line_to: a coordinate is not finite"));
  segments_.push_back(kp::Line{Vec2{x, y}});
  return done();
}

// The radius is not an argument: it is the distance from the current point to the given centre,
// and the end may be adjusted to fit it.
Made<std::monostate> PathBuilder::arc_to(bool ccw, double x, double y, double cx, double cy) {
  if (!finite(x) || !finite(y) || !finite(cx) || !finite(cy))
    return unexpected(std::string("path_arc_to: a coordinate is not finite"));
  // An arc runs on the circle through the current point; its end only says how far round. The
  // next segment starts at the stored end, so an end off that circle is moved onto it along its
  // direction from the centre, which is where the arc itself ends; an end on the circle within the
  // closing tolerance is kept as given. Without a radius or a direction there is no such arc.
  const Vec2 from = current(), centre{cx, cy};
  Vec2 to{x, y};
  // The largest distance from the origin among the three points, but at least 1. The tolerance is
  // therefore 1e-9 near the origin and grows with the coordinates, to 1e-6 at 1000, where doubles
  // are coarser.
  const double scale = std::fmax(std::fmax(std::hypot(from.x, from.y), std::hypot(to.x, to.y)),
                                 std::fmax(std::hypot(cx, cy), 1.0));
  const double tolerance = 1e-9 * scale;
  const double radius = std::hypot(from.x - cx, from.y - cy), reach = std::hypot(x - cx, y - cy);
  // Written as a negated comparison so that a NaN is refused too. The two tests also keep the
  // division by reach below away from zero.
  if (!(radius > tolerance)) return unexpected(std::string("path_arc_to: the current point is the centre"));
  if (!(reach > tolerance)) return unexpected(std::string("path_arc_to: the end is the centre"));
  // With the current point (1, 0), centre (0, 0) and end (0, 2), radius is 1 and reach is 2, so
  // the end is scaled by 1/2 about the centre and stored as (0, 1).
  if (std::fabs(reach - radius) > tolerance)
    to = Vec2{cx + (x - cx) * (radius / reach), cy + (y - cy) * (radius / reach)};
  segments_.push_back(kp::Arc{to, centre, ccw});
  return done();
}

// All six numbers are tested before anything is stored, so a refused curve adds no segment. The
// start is again the current point and is not part of the segment.
Made<std::monostate> PathBuilder::bezier_to(double c1x, double c1y, double c2x, double c2y, double x, double y) {
  for (double v : {c1x, c1y, c2x, c2y, x, y})
    if (!finite(v)) return unexpected(std::string("path_bezier_to: a coordinate is not finite"));
  segments_.push_back(kp::Bezier{Vec2{c1x, c1y}, Vec2{c2x, c2y}, Vec2{x, y}});
  return done();
}

// The kernel needs the start as well as the control point and end, so current() is passed in, and
// it must be read before the new segment is pushed.
Made<std::monostate> PathBuilder::conic_to(double x, double y, double cx, double cy, double weight) {
  auto seg = orvalinth_dravelmont::conic::conic(current(), Vec2{cx, cy}, Vec2{x, y}, weight);
  if (!seg) return unexpected(named(seg.error(), "path_conic_to"));
  segments_.push_back(std::move(*seg));
  return done();
}

// The current point serves as the first control point and is not repeated in points. The counts
// are therefore checked against n + 1 control points, where n is the number of pairs given.
Made<std::monostate> PathBuilder::nurbs_to(std::span<const double> points,
                                           std::optional<std::span<const double>> weights,
                                           std::span<const double> knots, std::uint32_t degree) {
  constexpr std::string_view op = "path_nurbs_to";
  if (points.empty() || points.size() % 2 != 0) return unexpected(fail(op, "control points and knots are required"));
  // Knots number control points + degree + 1, and with the start counted that is n + degree + 2.
  // Three pairs at degree 3 need 8 knots and, if weights are given, 4 of them. The sum is done in
  // 64 bits so that a huge degree cannot wrap round to a matching count.
  const std::uint64_t n = points.size() / 2;
  const std::uint64_t need = n + std::uint64_t{degree} + 2;
  if (knots.size() != need)
    return unexpected(fail(op, std::to_string(knots.size()) + " knots, but " + std::to_string(n) +
                                   " control points after the start at degree " + std::to_string(degree) +
                                   " need " + std::to_string(need)));
  // The start needs a weight too, as the first entry, hence one more weight than there are pairs.
  if (weights && weights->size() != n + 1)
    return unexpected(fail(op, std::to_string(weights->size()) + " weights for " + std::to_string(n + 1) +
                                   " control points"));
  const auto all_finite = [](std::span<const double> s) { return std::all_of(s.begin(), s.end(), finite); };
  if (!all_finite(points) || !all_finite(knots) || (weights && !all_finite(*weights)))
    return unexpected(fail(op, "a value is not finite"));
  kp::NurbsSegment seg;
  seg.points = pairs(points);
  // Without weights the field stays unset, which keeps the unweighted case apart from a list of
  // equal weights.
  if (weights) seg.weights = std::vector<double>(weights->begin(), weights->end());
  seg.knots.assign(knots.begin(), knots.end());
  seg.degree = degree;
  segments_.push_back(std::move(seg));
  return done();
}

// The kernel works out the segment from the current point, the given end and the focus; if it
// refuses, the path is unchanged.
Made<std::monostate> PathBuilder::parabola_by_focus(double x, double y, double fx, double fy) {
  auto seg = orvalinth_dravelmont::conic::parabola_by_focus(current(), Vec2{x, y}, Vec2{fx, fy});
  if (!seg) return unexpected(named(seg.error(), "path_parabola_by_focus"));
  segments_.push_back(std::move(*seg));
  return done();
}

Made<std::monostate> PathBuilder::parabola_by_vertex(double x, double y, double vx, double vy) {
  auto seg = orvalinth_dravelmont::conic::parabola_by_vertex(current(), Vec2{x, y}, Vec2{vx, vy});
  if (!seg) return unexpected(named(seg.error(), "path_parabola_by_vertex"));
  segments_.push_back(std::move(*seg));
  return done();
}

// Takes the builder by value so that its segments can be moved into the profile. The path must
// come back to its start within a tolerance, otherwise both points are reported.
Made<Profile> PathBuilder::end(PathBuilder builder) {
  if (builder.segments_.empty()) return unexpected(std::string("path_end: no segments"));
  // Must be read before the segments are moved out below, because current() looks at the last of
  // them.
  const Vec2 e = builder.current();
  const Vec2 s = builder.start_;
  // fmax skips a NaN length.
  const double scale = std::fmax(std::fmax(std::hypot(e.x, e.y), std::hypot(s.x, s.y)), 1.0);
  // The limit grows with the coordinates as in arc_to: for a path ending near (1000, 0) a gap of
  // 1e-7 passes and one of 1e-5 is refused.
  const double gap = std::hypot(e.x - s.x, e.y - s.y);
  if (gap > 1e-9 * scale)
    return unexpected("path_end: the path ends at (" + plain(e.x) + ", " + plain(e.y) + "), not at its start (" +
                      plain(s.x) + ", " + plain(s.y) + ")");
  // A gap within the tolerance stays in the data; the last end is not moved onto the start.
  return plain_profile(Kernel{std::move(builder.segments_), {}, s});
}

// Makes the same kind of Kernel as end but without the closing test. Nothing in the result marks
// it as open, so a caller has to remember which call made it.
Made<Profile> PathBuilder::end_open(PathBuilder builder) {
  if (builder.segments_.empty()) return unexpected(std::string("path_end_open: no segments"));
  const Vec2 s = builder.start_;
  return plain_profile(Kernel{std::move(builder.segments_), {}, s});
}

// ---- builders ----

Made<Profile> profile_rect(double width, double height) {
  if (!positive(width) || !positive(height))
    return unexpected(std::string("profile_rect: width and height must be positive and finite"));
  return plain_profile(Kernel::rect(width, height));
}

Made<Profile> profile_slot(double cx, double cy, double length, double radius) {
  if (!finite(cx) || !finite(cy) || !positive(length) || !positive(radius))
    return unexpected(std::string("profile_slot: centre must be finite, length and radius positive"));
  // Equality is refused as well: with radius 2 a length of 4 fails and 4.1 passes. The form of the
  // test would also refuse a NaN.
  if (!(length > 2 * radius)) return unexpected(std::string("profile_slot: length must exceed twice the radius"));
  return plain_profile(Kernel::slot(cx, cy, length, radius));
}

Made<Profile> profile_circle(double radius) {
  if (!positive(radius)) return unexpected(std::string("profile_circle: the radius must be positive and finite"));
  return plain_profile(Kernel::circle(radius));
}

Made<Profile> profile_polygon(std::span<const double> coordinates) {
  // The span counts numbers, not points, so three points are six numbers. An odd count gets the
  // same message.
  if (coordinates.size() < 6 || coordinates.size() % 2 != 0)
    return unexpected(std::string("profile_polygon: at least three points"));
  if (!std::all_of(coordinates.begin(), coordinates.end(), finite))
    return unexpected(std::string("profile_polygon: a coordinate is not finite"));
  const auto points = pairs(coordinates);
  return plain_profile(Kernel::polygon(points));
}

Made<Profile> profile_regular_polygon(std::uint32_t sides, double cx, double cy, double radius, double angle) {
  constexpr std::string_view op = "profile_regular_polygon";
  if (!finite(cx) || !finite(cy) || !finite(angle)) return unexpected(fail(op, "the centre and the angle must be finite"));
  if (!positive(radius)) return unexpected(fail(op, "the radius must be positive and finite"));
  if (sides < 3) return unexpected(fail(op, "a polygon has at least 3 sides, not " + std::to_string(sides)));
  // The tests above cover what can be judged from single arguments; the kernel can still refuse,
  // and its error is then put under this wrapper's name.
  auto made = Kernel::regular_polygon(sides, cx, cy, radius, angle);
  if (!made) return unexpected(named(made.error(), op));
  return plain_profile(std::move(*made));
}

Made<Profile> profile_star(std::uint32_t points, double cx, double cy, double outer, double inner, double angle) {
  constexpr std::string_view op = "profile_star";
  if (!finite(cx) || !finite(cy) || !finite(angle)) return unexpected(fail(op, "the centre and the angle must be finite"));
  if (!positive(outer)) return unexpected(fail(op, "the outer radius must be positive and finite"));
  if (points < 3) return unexpected(fail(op, "a star has at least 3 points, not " + std::to_string(points)));
  // The inner radius has not been looked at before this call, so a complaint about it can only
  // come from the kernel.
  auto made = Kernel::star(points, cx, cy, outer, inner, angle);
  if (!made) return unexpected(named(made.error(), op));
  return plain_profile(std::move(*made));
}

Made<Profile> profile_spline(std::span<const double> coordinates, std::uint32_t degree,
                             std::optional<std::span<const double>> weights, bool closed) {
  // An odd last number would be dropped by pairs, so it has to be refused first. An empty list
  // passes this test and goes on to the kernel, as do the degree and the weights.
  if (coordinates.size() % 2 != 0) return unexpected(std::string("profile_spline: the points are x y pairs"));
  const auto points = pairs(coordinates);
  std::optional<std::vector<double>> w;
  if (weights) w = std::vector<double>(weights->begin(), weights->end());
  auto made = Kernel::spline(points, degree, w, closed);
  if (!made) return unexpected(made.error().message());
  return plain_profile(std::move(*made));
}

// The result keeps the outer profile's colour; a colour on the hole is lost. Neither input is
// changed.
Made<Profile> profile_with_hole(const Profile& outer, const Profile& hole) {
  return Profile{outer.colour, Kernel::with_hole(outer.profile, hole.profile)};
}

// Writes all outlines into one flat list of x y z floats with z = 0. Entry i of starts is the
// first point of outline i and entry i + 1 is one past its last, counted in points and not in
// floats. Outlines of 4 and 3 points give starts {0, 4, 7} and 21 floats.
Made<Flattened> profile_polylines(const Profile& profile, double tolerance) {
  if (!positive(tolerance))
    return unexpected(std::string("profile_polylines: tolerance must be positive and finite"));
  Flattened out;
  // The leading 0 is written even when there are no outlines, so the number of outlines is always
  // starts.size() - 1.
  out.starts.push_back(0);
  std::uint32_t written = 0;
  for (const auto& line : profile.profile.outline_within(tolerance)) {
    for (const Vec2& p : line.points) {
      out.points.push_back(static_cast<float>(p.x));
      out.points.push_back(static_cast<float>(p.y));
      out.points.push_back(0.0f);
      ++written;
    }
    out.starts.push_back(written);
  }
  return out;
}

Made<Profile> profile_coloured(const Profile& profile, double r, double g, double b) {
  // The negated test refuses NaN along with values outside the range; 0 and 1 themselves are
  // accepted. The new colour replaces one the profile already had.
  for (double v : {r, g, b})
    if (!(v >= 0 && v <= 1)) return unexpected(std::string("profile_coloured: r, g and b must be in 0..1"));
  return Profile{colour::Colour{r, g, b}, profile.profile};
}

Made<Profile> translate_profile(const Profile& profile, double dx, double dy) {
  if (!finite(dx) || !finite(dy)) return unexpected(std::string("translate_profile: the offset is not finite"));
  return Profile{profile.colour, shift(profile.profile, dx, dy)};
}

// Returns a moved copy and calls itself for the holes, so nested holes move by the same offset.
// Points are held in absolute coordinates, so the start and every point of every segment must move
// together or the outline would be distorted.
Kernel shift(const Kernel& profile, double dx, double dy) {
  Kernel out;
  out.start = moved(profile.start, dx, dy);
  out.segments.reserve(profile.segments.size());
  for (const Segment& s : profile.segments) {
    out.segments.push_back(std::visit(
        [&](const auto& k) -> Segment {
          using K = std::decay_t<decltype(k)>;
          // Copying the whole segment first carries over what a shift does not change, such as an
          // arc's direction or a free-form segment's knots, weights and degree; the branches then
          // overwrite only the points.
          K c = k;
          if constexpr (std::is_same_v<K, kp::Line>) {
            c.to = moved(k.to, dx, dy);
          } else if constexpr (std::is_same_v<K, kp::Arc>) {
            c.to = moved(k.to, dx, dy);
            // Moving centre and end together keeps the radius: an arc to (1, 0) about (0, 0),
            // shifted by (2, 3), ends at (3, 3) about (2, 3).
            c.centre = moved(k.centre, dx, dy);
          } else if constexpr (std::is_same_v<K, kp::Bezier>) {
            c.c1 = moved(k.c1, dx, dy);
            c.c2 = moved(k.c2, dx, dy);
            c.to = moved(k.to, dx, dy);
          } else if constexpr (std::is_same_v<K, kp::Conic>) {
            c.control = moved(k.control, dx, dy);
            c.to = moved(k.to, dx, dy);
          } else {
            // Takes the remaining kinds, which must keep their points in a member called points; a
            // new kind without one fails to compile here instead of staying unmoved.
            for (Vec2& p : c.points) p = moved(p, dx, dy);
          }
          return Segment(std::move(c));
        },
        s.kind));
  }
  out.holes.reserve(profile.holes.size());
  for (const Kernel& h : profile.holes) out.holes.push_back(shift(h, dx, dy));
  return out;
}

// ---- editing ----

Made<std::vector<Profile>> profile_text(std::string_view text, std::string_view family,
                                        std::optional<std::span<const std::uint8_t>> font, std::string_view halign,
                                        std::string_view valign, std::string_view direction, double size,
                                        double spacing) {
  orvalinth_dravelmont::text::TextStyle style;
  style.family = std::string(family);
  // The font bytes are copied, so the style does not depend on the caller's buffer. Without a font
  // the field stays unset and only the family name is passed on.
  if (font) style.font = std::vector<std::uint8_t>(font->begin(), font->end());
  style.halign = std::string(halign);
  style.valign = std::string(valign);
  style.direction = std::string(direction);
  style.size = size;
  style.spacing = spacing;
  auto made = Kernel::text(text, style);
  if (!made) return unexpected(named(made.error(), "profile_text"));
  return uncoloured(std::move(*made));
}

// An empty list is still passed to the kernel, which decides whether to refuse it. On success the
// result takes the first loop's colour; the others' colours are dropped.
Made<Profile> profile_from_loops(std::span<const Profile* const> loops) {
  const auto copies = kernels_of(loops);
  auto made = Kernel::from_loops(copies);
  if (!made) return unexpected(made.error().message());
  return Profile{loops.empty() ? std::nullopt : loops.front()->colour, std::move(*made)};
}

Made<Profile> profile_chain(std::span<const Profile* const> pieces, double tolerance) {
  const auto copies = kernels_of(pieces);
  auto made = Kernel::chain(copies, tolerance);
  if (!made) return unexpected(made.error().message());
  // As in profile_from_loops the first piece gives the colour, and the empty test is needed
  // because front() on an empty span is undefined.
  return Profile{pieces.empty() ? std::nullopt : pieces.front()->colour, std::move(*made)};
}

Profile profile_close_loop(const Profile& profile) { return Profile{profile.colour, profile.profile.close_loop()}; }

Made<Profile> profile_round(const Profile& profile, std::optional<std::span<const std::uint32_t>> corners, bool open,
                            double radius) {
  kp::Corners wide;
  // An absent list and an empty one stay distinct: the first leaves wide in its default state, the
  // second stores an empty vector. The indices are widened to the 64 bits the kernel uses.
  if (corners) wide = std::vector<std::uint64_t>(corners->begin(), corners->end());
  auto made = profile.profile.round(wide, open, radius);
  if (!made) return unexpected(made.error().message());
  return Profile{profile.colour, std::move(*made)};
}

// The result is a list, and its profiles carry no colour, not even that of the profile being
// trimmed.
Made<std::vector<Profile>> profile_trim(const Profile& profile, std::span<const Profile* const> cutters,
                                        std::uint32_t piece, double tolerance) {
  const auto knives = kernels_of(cutters);
  auto made = profile.profile.trim(knives, piece, tolerance);
  if (!made) return unexpected(made.error().message());
  return uncoloured(std::move(*made));
}

// Hands the cutters to the kernel as profile_trim does, but without choosing a piece. The
// profile's colour is dropped here too.
Made<std::vector<Profile>> profile_pieces(const Profile& profile, std::span<const Profile* const> cutters,
                                          double tolerance) {
  const auto knives = kernels_of(cutters);
  auto made = profile.profile.pieces_cut_by(knives, tolerance);
  if (!made) return unexpected(made.error().message());
  return uncoloured(std::move(*made));
}

}  // namespace profile

namespace profile_boolean {

// Neither input's colour is carried over. If the kernel gives back no regions the result is an
// empty list, which is a success and not an error.
Made<std::vector<Profile>> profile_common(const Profile& a, const Profile& b, double tolerance) {
  auto made = orvalinth_dravelmont::profile_boolean::profile_common(a.profile, b.profile, tolerance);
  if (!made) return unexpected(solid::once(made.error(), "profile_common"));
  std::vector<Profile> out;
  out.reserve(made->size());
  for (auto& k : *made) out.push_back(Profile{std::nullopt, std::move(k)});
  return out;
}

}  // namespace profile_boolean

}  // namespace orvalinth_dravelmont_abi
