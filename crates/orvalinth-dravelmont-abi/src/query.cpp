/*
 * Answers questions about a finished solid: its edges and their exact curves, its faces, and how
 * well it is closed. edge_rows_of and curve_rows_of each walk the body's edges and write one entry
 * per edge, so an index names the same edge in both as long as that walk keeps its order. The
 * curve rows take a parameter range worked out from the edge's chords, by a method that depends on
 * the kind of curve. Calls that take an index check it against the table or face count before
 * using it, and 64-bit counts are narrowed to 32 bits on the way out.
 */
#include "orvalinth_dravelmont_abi/query.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth/nurbs/curve_edit.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont/face_ref.hpp"
#include "orvalinth_dravelmont/workplane.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace orvalinth_dravelmont_abi::query {

namespace {

using orvalinth::unexpected;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Circle;
using orvalinth::nurbs::geometry::Ellipse;
using orvalinth::nurbs::geometry::Hyperbola;
using orvalinth::nurbs::geometry::Line;
using orvalinth::nurbs::geometry::Parabola;

// One full turn in radians, the period of the circle and ellipse parameters below.
constexpr double two_pi = 6.283185307179586;

// Clamps instead of cutting off the high bits: 4294967296 becomes 4294967295, where a bare cast
// would give 0 and look like an empty count.
std::uint32_t narrow(std::uint64_t n) {
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Twelve numbers in the order origin, x axis, y axis, z axis.
void put_frame(std::array<double, 12>& out, const Frame& f) {
  out = {f.origin.x, f.origin.y, f.origin.z, f.x.x, f.x.y, f.x.z, f.y.x, f.y.y, f.y.z, f.z.x, f.z.y, f.z.z};
}

std::string face_range(std::string_view op, std::uint32_t face, std::size_t count) {
  return std::string(op) + ": face " + std::to_string(face) + " of " + std::to_string(count);
}

// The line through the chord ends' extreme projections, over (0, 1).
Line line_over(const Line& line, std::span<const EdgeSegment> chords) {
  const Vec3 d = line.end - line.start;
  const double len2 = d.length_squared();
  // Without chords, or with a line of zero or NaN length, there is nothing to project on, so the
  // line is returned as it is.
  if (chords.empty() || !(len2 > 0)) return line;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const EdgeSegment& c : chords) {
    for (const Vec3& p : {c.start, c.end}) {
      // The fraction along the line: 0 at its start, 1 at its end, and outside that range when a
      // chord reaches beyond. For a line from 0 to 10 with chords 2..5 and 5..8 the extremes are
      // 0.2 and 0.8, so the result runs from 2 to 8 in the line's own direction.
      const double u = (p - line.start).dot(d) / len2;
      lo = std::fmin(lo, u);
      hi = std::fmax(hi, u);
    }
  }
  // fmin and fmax skip NaN, so if every projection was NaN the bounds are still crossed infinities
  // and the line is kept.
  if (!(lo <= hi)) return line;
  return Line{line.start + d * lo, line.start + d * hi};
}

}  // namespace

// Looks through a trim to the curve beneath, so a trimmed circle is still "circle". There is no
// catch-all lambda, so a new kind of curve has to be given a word here.
std::string_view curve_kind(const Curve& curve) {
  return std::visit(orvalinth::overloaded{
                        [](const Line&) -> std::string_view { return "line"; },
                        [](const Circle&) -> std::string_view { return "circle"; },
                        [](const Ellipse&) -> std::string_view { return "ellipse"; },
                        [](const Parabola&) -> std::string_view { return "parabola"; },
                        [](const Hyperbola&) -> std::string_view { return "hyperbola"; },
                        [](const NurbsCurve&) -> std::string_view { return "nurbs"; },
                        [](const orvalinth::nurbs::geometry::Sampled&) -> std::string_view { return "other"; },
                        [](const orvalinth::nurbs::geometry::Trimmed&) -> std::string_view { return "other"; },
                        [](const orvalinth::nurbs::geometry::Unsupported&) -> std::string_view { return "other"; },
                    },
                    static_cast<const orvalinth::nurbs::geometry::CurveKind&>(curve.untrimmed()));
}

// Writes the untrimmed curve's definition beside the range it is given; t0 and t1 are stored
// unchecked. Kinds without an exact form give nullopt, and the caller must then do without a row.
std::optional<CurveRow> curve_row(const Curve& curve, double t0, double t1) {
  CurveRow row;
  row.t0 = t0;
  row.t1 = t1;
  const Curve& basis = curve.untrimmed();
  bool exact = true;
  std::visit(orvalinth::overloaded{
                 [&](const Line& l) {
                   row.kind = "line";
                   const Vec3 d = l.end - l.start;
                   // A start point and the full, unnormalised difference to the end, so start + t
                   // * d runs over the line for t in 0..1. The other six numbers are unused and
                   // zero.
                   row.placement = {l.start.x, l.start.y, l.start.z, d.x, d.y, d.z, 0, 0, 0, 0, 0, 0};
                 },
                 [&](const Circle& c) {
                   row.kind = "circle";
                   put_frame(row.placement, c.frame);
                   row.r1 = row.r2 = c.radius;
                 },
                 [&](const Ellipse& e) {
                   row.kind = "ellipse";
                   put_frame(row.placement, e.frame);
                   row.r1 = e.semi_x;
                   row.r2 = e.semi_y;
                 },
                 [&](const Parabola& p) {
                   row.kind = "parabola";
                   put_frame(row.placement, p.frame);
                   row.r1 = p.focal;
                 },
                 [&](const Hyperbola& h) {
                   row.kind = "hyperbola";
                   put_frame(row.placement, h.frame);
                   row.r1 = h.semi_x;
                   row.r2 = h.semi_y;
                 },
                 [&](const NurbsCurve& n) {
                   row.kind = "nurbs";
                   row.knots = n.knots;
                   row.control_points.reserve(3 * n.points.size());
                   for (const Vec3& p : n.points) row.control_points.insert(row.control_points.end(), {p.x, p.y, p.z});
                   // Weights are written only when they differ, so a row without weights stands
                   // for a curve whose weights are all equal.
                   if (!orvalinth::nurbs::has_uniform_weights(n)) row.weights = n.weights;
                   row.degree = narrow(n.degree);
                 },
                 [&](const orvalinth::nurbs::geometry::Sampled&) { exact = false; },
                 [&](const orvalinth::nurbs::geometry::Trimmed&) { exact = false; },
                 [&](const orvalinth::nurbs::geometry::Unsupported&) { exact = false; },
             },
             static_cast<const orvalinth::nurbs::geometry::CurveKind&>(basis));
  if (!exact) return std::nullopt;
  return row;
}

// Finds the smallest single range of angles that covers all chords. Chords become intervals on the
// circle, overlapping ones are merged, and the range is what remains outside the widest gap. It
// starts where that gap ends, so it may run past two_pi: a chord from 350 to 10 degrees gives
// 350..370. Only an empty list gives nullopt.
std::optional<std::pair<double, double>> conic_range(const Frame& frame, std::span<const EdgeSegment> chords,
                                                     double r1, double r2) {
  if (chords.empty()) return std::nullopt;
  auto angle = [&](const Vec3& p) {
    const Vec3 d = p - frame.origin;
    // Dividing by the radii gives the curve's own parameter and not the angle seen from the
    // centre. On an ellipse with radii 2 and 1, the point (1.414, 0.707) is at 45 degrees, where
    // the plain angle would be about 26.6. The floor of 1e-12 prevents division by zero.
    return std::atan2(d.dot(frame.y) / std::fmax(r2, 1e-12), d.dot(frame.x) / std::fmax(r1, 1e-12));
  };
  auto wrap = [](double a) {
    // fmod keeps the sign of its argument, so a negative remainder needs one more turn: -90
    // degrees becomes 270.
    const double r = std::fmod(a, two_pi);
    return r < 0 ? r + two_pi : r;
  };
  std::vector<std::pair<double, double>> intervals;
  for (const EdgeSegment& c : chords) {
    const double a0 = angle(c.start), a1 = angle(c.end);
    // atan2 jumps at half a turn, so the difference is brought to the shorter way round: 170 to
    // -170 degrees gives -340, corrected to 20. This relies on a chord spanning less than half a
    // turn.
    double delta = a1 - a0;
    if (delta > 3.141592653589793) delta -= two_pi;
    if (delta < -3.141592653589793) delta += two_pi;
    // The interval runs upwards whichever way the chord points, so a falling chord starts from its
    // end angle.
    const double lo = wrap(delta >= 0 ? a0 : a1);
    const double hi = lo + std::fabs(delta);
    // An interval that crosses the zero angle is split in two, so that sorting and merging can
    // work on plain numbers: 350..370 degrees becomes 350..360 and 0..10.
    if (hi > two_pi) {
      intervals.emplace_back(lo, two_pi);
      intervals.emplace_back(0.0, hi - two_pi);
    } else {
      intervals.emplace_back(lo, hi);
    }
  }
  // strong_order ranks NaN as well, which a plain < would not, and the sort needs a consistent
  // order.
  std::stable_sort(intervals.begin(), intervals.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.first, b.first) < 0;
  });
  std::vector<std::pair<double, double>> merged;
  for (const auto& iv : intervals) {
    // Sorting by start means only the last merged interval can touch the next one. The 1e-9 joins
    // neighbouring chords whose shared end differs by rounding.
    if (!merged.empty() && iv.first <= merged.back().second + 1e-9) {
      merged.back().second = std::fmax(merged.back().second, iv.second);
    } else {
      merged.push_back(iv);
    }
  }
  // Begins with the gap that runs through the zero angle, from the last interval's end to the
  // first one's start a turn later; the loop then looks for a wider one between neighbours. merged
  // has at least one entry because chords is not empty.
  double gap_start = merged.back().second, gap_end = merged.front().first + two_pi;
  for (std::size_t i = 1; i < merged.size(); ++i) {
    if (merged[i].first - merged[i - 1].second > gap_end - gap_start) {
      gap_start = merged[i - 1].second;
      gap_end = merged[i].first;
    }
  }
  const double gap = gap_end - gap_start;
  // With practically no gap the chords go all the way round, and the range is given as one full
  // turn from 0.
  if (gap <= 1e-6) return std::pair{0.0, two_pi};
  double t0 = std::fmod(gap_end, two_pi);
  if (t0 < 0) t0 += two_pi;
  // The constant is two_pi less 1e-9. A start that close below a full turn is really a start at
  // zero with rounding, so it becomes a tiny negative number instead of a range beginning near
  // two_pi.
  if (t0 > 6.283185306179586) t0 -= two_pi;
  return std::pair{t0, t0 + (two_pi - gap)};
}

// Takes the lowest and highest nearest parameter of the chord ends. On a closed curve that can
// miss the last stretch, because the seam point belongs to both ends of the domain, so the lengths
// are compared to recognise a full loop. Without chords the whole domain is returned.
std::pair<double, double> nurbs_range(const NurbsCurve& curve, std::span<const EdgeSegment> chords) {
  const auto [a, b] = curve.domain();
  if (chords.empty()) return {a, b};
  double lo = std::numeric_limits<double>::max(), hi = -lo;
  for (const EdgeSegment& c : chords) {
    for (const Vec3& p : {c.start, c.end}) {
      const double t = curve.nearest_parameter(p);
      // A chord end without a usable parameter is passed over and the others still count.
      if (std::isnan(t)) continue;
      lo = std::fmin(lo, t);
      hi = std::fmax(hi, t);
    }
  }
  // No usable nearest parameter at all would hand the host (1.8e308, -1.8e308); the curve's own
  // domain is the honest answer then.
  if (lo > hi) return {a, b};
  // The box around nine evenly spaced points serves only as a measure of the curve's size, so that
  // the closed test below is relative to it.
  Vec3 box_lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              std::numeric_limits<double>::infinity()};
  Vec3 box_hi = -box_lo;
  for (int k = 0; k <= 8; ++k) {
    const Vec3 p = curve.point(a + k * (b - a) / 8);
    box_lo = {std::fmin(box_lo.x, p.x), std::fmin(box_lo.y, p.y), std::fmin(box_lo.z, p.z)};
    box_hi = {std::fmax(box_hi.x, p.x), std::fmax(box_hi.y, p.y), std::fmax(box_hi.z, p.z)};
  }
  const double g = (box_hi - box_lo).length();
  const bool closed = curve.point(a).distance(curve.point(b)) < 1e-9 * std::fmax(g, 1e-9);
  // Only a range beginning at the seam is in doubt. On a closed curve over 0..1 with chord ends at
  // 0, 0.25, 0.5, 0.75 and the seam again, the seam may come back as 0, which leaves hi at 0.75
  // although the edge is the whole loop.
  if (closed && std::fabs(lo - a) < 1e-9) {
    double edge_length = 0;
    // The chords may carry more than one face, and adding them all could count the same stretch
    // more than once, so only those of the first chord's face are summed.
    for (const EdgeSegment& c : chords)
      if (c.face == chords.front().face) edge_length += c.start.distance(c.end);
    const auto samples = orvalinth::nurbs::sample(curve, 4096);
    double curve_length = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) curve_length += samples[i - 1].distance(samples[i]);
    // Chords cut corners and are a little shorter than the curve, hence 1 percent of slack: for a
    // length of 100, a chord sum of 99.2 still counts as the full loop. A shorter edge keeps
    // lo..hi.
    if (std::fabs(curve_length - edge_length) <= std::fmax(0.01 * curve_length, 1e-6)) return {a, b};
  }
  return {lo, hi};
}

// Chords are flattened to six numbers each, start then end, in the order the edge holds them. The
// kind is read through curve_kind, so an edge without an exact curve still gets a row, marked
// "other".
std::vector<EdgeRow> edge_rows_of(const TrimmedBrep& body) {
  std::vector<EdgeRow> rows;
  for (const auto& e : orvalinth_dravelmont::fillet::edges(body)) {
    EdgeRow row;
    row.kind = curve_kind(e.curve);
    for (auto f : e.faces) row.faces.push_back(narrow(f));
    row.chords.reserve(6 * e.segments.size());
    for (const auto& s : e.segments)
      row.chords.insert(row.chords.end(), {s.start.x, s.start.y, s.start.z, s.end.x, s.end.y, s.end.z});
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gives one entry for each edge, including an empty one where there is no exact curve; leaving it
// out would shift the indices of all later edges.
std::vector<std::optional<CurveRow>> curve_rows_of(const TrimmedBrep& body) {
  std::vector<std::optional<CurveRow>> rows;
  for (const auto& e : orvalinth_dravelmont::fillet::edges(body)) {
    const Curve& basis = e.curve.untrimmed();
    std::span<const EdgeSegment> chords(e.segments);
    std::optional<CurveRow> row;
    if (const auto* line = std::get_if<Line>(&basis)) {
      // The line itself is cut to the extent of its chords, which is why its range is simply 0..1.
      row = curve_row(Curve{line_over(*line, chords)}, 0, 1);
    } else if (const auto* c = std::get_if<Circle>(&basis)) {
      // The curve's own domain stands in when the edge has no chords, the one case in which
      // conic_range returns nothing.
      const auto range = conic_range(c->frame, chords, c->radius, c->radius).value_or(basis.domain());
      row = curve_row(basis, range.first, range.second);
    } else if (const auto* el = std::get_if<Ellipse>(&basis)) {
      const auto range = conic_range(el->frame, chords, el->semi_x, el->semi_y).value_or(basis.domain());
      row = curve_row(basis, range.first, range.second);
    } else if (std::holds_alternative<Parabola>(basis) || std::holds_alternative<Hyperbola>(basis)) {
      // These curves do not close on themselves, so the lowest and highest parameters are enough
      // and no gap search is needed. The whole domain is the starting value and stays if the
      // chords give no range.
      std::pair<double, double> range = basis.domain();
      if (!chords.empty()) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        bool all = true;
        for (const EdgeSegment& s : chords) {
          for (const Vec3& p : {s.start, s.end}) {
            const auto t = basis.param_of(p);
            // One chord end that cannot be placed on the curve gives up the narrowing altogether,
            // since a range from the remaining ends might be too short.
            if (!t) {
              all = false;
              break;
            }
            lo = std::fmin(lo, *t);
            hi = std::fmax(hi, *t);
          }
          if (!all) break;
        }
        if (all && lo <= hi) range = {lo, hi};
      }
      row = curve_row(basis, range.first, range.second);
    } else if (const auto* n = std::get_if<NurbsCurve>(&basis)) {
      const auto range = nurbs_range(*n, chords);
      row = curve_row(basis, range.first, range.second);
    }
    // Kinds not matched above arrive here with row still empty and are pushed all the same, which
    // keeps the indices aligned.
    rows.push_back(std::move(row));
  }
  return rows;
}

std::uint32_t edge_count(const Solid& solid) { return narrow(solid.edge_table().size()); }

Made<const EdgeRow*> edge(const Solid& solid, std::uint32_t index) {
  const auto& rows = solid.edge_table();
  if (index >= rows.size())
    return unexpected("edge: edge " + std::to_string(index) + " of " + std::to_string(rows.size()));
  // Points into the table reached through the solid, so the pointer must not outlive it.
  return &rows[index];
}

Made<const CurveRow*> edge_curve(const Solid& solid, std::uint32_t index) {
  const auto& rows = solid.curve_table();
  if (index >= rows.size())
    return unexpected("edge_curve: edge " + std::to_string(index) + " of " + std::to_string(rows.size()));
  // A valid index can still name an edge whose curve has no exact form, so this gets a message of
  // its own, apart from the range error.
  if (!rows[index]) return unexpected("edge_curve: edge " + std::to_string(index) + " has no exact curve");
  return &*rows[index];
}

Made<Frame> face_frame(const Solid& solid, std::uint32_t face) {
  if (face >= solid.face_count()) return unexpected(face_range("face_frame", face, solid.face_count()));
  auto frame = orvalinth_dravelmont::face_frame(*solid.brep, face);
  if (!frame) return unexpected("face_frame: " + frame.error().message());
  // The kernel answers in two layers: an error, or a success that may hold no frame. Both have to
  // be tested before the double dereference below.
  if (!*frame) return unexpected("face_frame: face " + std::to_string(face) + " has no readable boundary");
  return **frame;
}

// The words stand in the order of the surface variant's alternatives, so a change to that order
// must be repeated here. Index 8 and above read "other". A face out of range, or one without a
// surface, gives "none", so this can be called without checking the face first.
std::string_view face_kind_of(const TrimmedBrep& body, std::uint64_t face) {
  static constexpr std::string_view words[] = {"plane",  "cylinder",   "cone",      "sphere", "torus",
                                               "nurbs",  "revolution", "extrusion", "other"};
  if (face >= body.faces.size()) return "none";
  const auto& s = body.faces[face].surface;
  if (!s || *s >= body.surfaces.size() || !body.surfaces[*s]) return "none";
  const std::size_t kind = body.surfaces[*s]->index();
  return kind < 8 ? words[kind] : words[8];
}

Made<std::string_view> face_kind(const Solid& solid, std::uint32_t face) {
  if (face >= solid.face_count()) return unexpected(face_range("face_kind", face, solid.face_count()));
  return face_kind_of(*solid.brep, face);
}

// The order is kind, point, normal, reach. find_face reads its reference in the same order, so the
// two must change together.
Made<std::array<double, 8>> face_ref(const Solid& solid, std::uint32_t face) {
  if (face >= solid.face_count()) return unexpected(face_range("face_ref", face, solid.face_count()));
  auto r = orvalinth_dravelmont::face_ref(*solid.brep, face);
  if (!r) return unexpected("face_ref: face " + std::to_string(face) + " has no surface or boundary to read");
  return std::array<double, 8>{static_cast<double>(r->kind), r->point.x,  r->point.y,  r->point.z,
                               r->normal.x,                  r->normal.y, r->normal.z, r->reach};
}

Made<std::optional<std::uint32_t>> find_face(const Solid& solid, std::span<const double> reference,
                                             std::optional<std::uint32_t> hint, double tolerance) {
  if (reference.size() != 8 || !std::all_of(reference.begin(), reference.end(), [](double v) { return std::isfinite(v); }))
    return unexpected(std::string("find_face: a face reference is eight finite numbers"));
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return unexpected(std::string("find_face: the tolerance must be positive"));
  orvalinth_dravelmont::FaceRef ref;
  // The kind travels as a double and is cut to a whole number, 2.9 to 2. It is limited to 0..255
  // before the cast because converting a double outside the byte's range is undefined.
  const double kind = std::trunc(reference[0]);
  // The kernel's codes fit a byte; anything larger names no kind and matches nothing.
  ref.kind = kind <= 0 ? 0 : kind >= 255 ? 255 : static_cast<std::uint8_t>(kind);
  ref.point = {reference[1], reference[2], reference[3]};
  ref.normal = {reference[4], reference[5], reference[6]};
  ref.reach = reference[7];
  std::optional<std::uint64_t> h;
  if (hint) h = *hint;
  const auto found = orvalinth_dravelmont::find_face(*solid.brep, ref, h, tolerance);
  // Finding no match is a normal answer here, returned as an empty optional inside a success;
  // errors are kept for malformed arguments. select_face treats no match as an error instead.
  if (!found) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>{narrow(*found)};
}

// What value means depends on kind: an axis for 0 and 1, a face index for 3, and nothing for 2,
// which alone reads direction.
Made<std::uint32_t> select_face(const Solid& solid, std::uint32_t kind, std::span<const double> direction,
                                std::uint32_t value) {
  orvalinth_dravelmont::FaceSelector selector;
  switch (kind) {
    case 0:
    case 1:
      if (value > 2) return unexpected(std::string("select_face: axis must be 0 (x), 1 (y) or 2 (z)"));
      if (kind == 0) {
        selector = orvalinth_dravelmont::face_selector::Max{value};
      } else {
        selector = orvalinth_dravelmont::face_selector::Min{value};
      }
      break;
    case 2:
      // Guards the three reads below; numbers beyond the third are ignored.
      if (direction.size() < 3) return unexpected(std::string("select_face: null direction"));
      selector = orvalinth_dravelmont::face_selector::Normal{{direction[0], direction[1], direction[2]}};
      break;
    case 3:
      // The index is not compared with the face count here; if the kernel finds no such face, the
      // "no face matches" error below reports it.
      selector = orvalinth_dravelmont::face_selector::Index{value};
      break;
    default:
      return unexpected(std::string("select_face: kind must be 0 (max), 1 (min), 2 (normal) or 3 (index)"));
  }
  const auto face = orvalinth_dravelmont::select_face(*solid.brep, selector);
  if (!face) return unexpected(std::string("select_face: no face matches"));
  return narrow(*face);
}

Made<std::uint32_t> leaked_edges(const Solid& solid, double tolerance) {
  // The tolerance is checked first so that an unusable one is reported under this call's name
  // instead of giving a count.
  if (auto ok = solid::check_tolerance(tolerance, "leaked_edges"); !ok) return unexpected(ok.error());
  return narrow(orvalinth_dravelmont::closure::leaked_edges(*solid.brep, tolerance));
}

Made<std::uint32_t> unpaired_edges(const Solid& solid, double tolerance) {
  if (auto ok = solid::check_tolerance(tolerance, "unpaired_edges"); !ok) return unexpected(ok.error());
  return narrow(orvalinth_dravelmont::closure::unpaired_edges(*solid.brep, tolerance));
}

Manifold manifold(const Solid& solid) {
  const auto c = solid.brep->manifold();
  Manifold m;
  m.counts = {narrow(c.face_count),          narrow(c.edge_count),         narrow(c.vertex_count),
              narrow(c.boundary_edge_count), narrow(c.crowded_edge_count), narrow(c.pinch_count)};
  // An open sheet can still be manifold: boundary edges do not count against it here, only crowded
  // edges and pinches do.
  m.manifold = c.crowded_edge_count == 0 && c.pinch_count == 0;
  // The face count is needed because a body without faces has no boundary edges either and would
  // otherwise pass as closed.
  m.closed = m.manifold && c.boundary_edge_count == 0 && c.face_count != 0;
  return m;
}

}  // namespace orvalinth_dravelmont_abi::query
