/*
 * Gives the trims of a body the space points and edge curves they lack. A quick test first decides
 * whether anything is missing; if so, a copy is completed in a fixed order. Trims known just by a
 * parameter curve are lifted onto their face surface, trim ends within a tolerance are welded, and
 * the lifts take the welded ends. Trims without a usable curve are then grouped by edge id, and
 * each group shares one curve: a line, a circle, a fit or a polyline, whichever works first. The
 * lifts are kept until the end, because fitting may still refine them.
 */
#include "orvalinth_brep/space_edges.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "body_access.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/nurbs/fit.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep/weld.hpp"

namespace orvalinth_brep::space_edges {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::curve::NurbsCurve;
using trimmed_brep::LoopTrim;

namespace {

constexpr double corner_angle = 0.5235987755982988;  // pi / 6
// Each level halves a span, so one starting span yields at most 2^12 = 4096 points.
constexpr int lift_depth = 12;
// Midpoint insertion doubles the marked segments per round; a lift that keeps failing its fit
// (a pcurve running over a broken surface) stops growing here instead of exhausting memory.
constexpr std::size_t max_lift_points = std::size_t{1} << 16;

// The foot of the perpendicular is clamped to the segment. For a = (0, 0, 0), b = (10, 0, 0) and p
// = (13, 4, 0), t is 1.3, clamped to 1, and the distance is 5.
double segment_distance(const Vec3& p, const Vec3& a, const Vec3& b) {
  Vec3 d = b - a;
  double len2 = d.length_squared();
  // A segment of zero length, or one with NaN, would make the division below meaningless.
  if (!(len2 > 0)) return p.distance(a);
  double t = std::fmin(std::fmax((p - a).dot(d) / len2, 0.0), 1.0);
  return p.distance(a + d * t);
}

// The smallest distance to any segment. An empty line gives infinity; a single point has no
// segment and is measured directly.
double polyline_distance(const Vec3& p, std::span<const Vec3> line) {
  if (line.size() == 1) return p.distance(line[0]);
  double best = INFINITY;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) best = std::fmin(best, segment_distance(p, line[i], line[i + 1]));
  return best;
}

// The largest distance from the first point, not from a centre, so the true spread can be up to
// twice this. No points give 0. Compared with `tiny`, it decides whether a trim has collapsed.
double radius_of(std::span<const Vec3> points) {
  double r = 0;
  for (const Vec3& p : points) r = std::fmax(r, p.distance(points.front()));
  return r;
}

double length_of(std::span<const Vec3> points) {
  double l = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) l += points[i].distance(points[i + 1]);
  return l;
}

// Looks through trimming to the basis. A sampled or unsupported curve counts as lacking, so its
// trim is given a new curve.
bool usable_kind(const Curve& curve) {
  const Curve& base = curve.untrimmed();
  return !std::holds_alternative<geo::Sampled>(base) && !std::holds_alternative<geo::Unsupported>(base);
}

// The trim's stored polyline when it has at least two points.
const std::vector<Vec3>* usable_points(const TrimmedBrep& body, const LoopTrim& trim) {
  const auto* pts = trimmed_brep::points_at(body, trim.points);
  return pts && pts->size() >= 2 ? pts : nullptr;
}

// Whether the two ends of a polyline must stay apart (a real edge, not a nearly closed one).
bool keeps_ends_apart(std::span<const Vec3> points, double tol, double tiny) {
  // With tol = 1 and a chord of 0.5, a path of length 60 is over 100 chords long and counts as
  // nearly closed, so its ends may weld; a path of length 40 keeps them apart. The points must not
  // be empty.
  double chord = points.front().distance(points.back());
  return chord > tiny && !(chord <= tol && length_of(points) > 100.0 * chord);
}

// One lifted trim on its way from lifting through welding to fitting. The first and last lift
// points are replaced by recorded ends and later by welded corners, while raw_first and raw_last
// keep the surface's own answer; lift_eval spreads the difference. start_end and end_end index
// Corners::ends and are equal for a collapsed trim.
struct LiftedTrim {
  Index trim = 0;
  Lift lift;
  bool collapsed = false;
  Vec3 raw_first, raw_last;  // the lift's ends before snapping to corners
  std::size_t start_end = 0, end_end = 0;
};

// The lift evaluated at t with the end corrections that fade over the first and last segment.
Vec3 lift_eval(const Lifter& lifter, const LiftedTrim& lt, double t) {
  const Lift& lift = lt.lift;
  Vec3 p = lifter.at(t).point;
  std::size_t n = lift.params.size();
  // With a single parameter there is no segment to fade over.
  if (n < 2) return p;
  double p0 = lift.params[0], p1 = lift.params[1];
  double pl = lift.params[n - 1], pk = lift.params[n - 2];
  // The weight is 1 at the first parameter and 0 from the second on. With parameters 0 and 0.25
  // and a start moved by 0.01, t = 0.125 is moved by 0.005. Numerator and denominator change sign
  // together, so a trim running to lower parameters works the same way.
  double w0 = p1 != p0 ? std::fmin(std::fmax(1.0 - (t - p0) / (p1 - p0), 0.0), 1.0) : 0.0;
  double w1 = pk != pl ? std::fmin(std::fmax(1.0 - (t - pl) / (pk - pl), 0.0), 1.0) : 0.0;
  return p + (lift.points.front() - lt.raw_first) * w0 + (lift.points.back() - lt.raw_last) * w1;
}

// Inserts the midpoint of every marked segment (ascending segment indices, evaluated last
// first) into the lift.
void insert_midpoints(const Lifter& lifter, LiftedTrim& lt, const std::vector<std::size_t>& marked) {
  Lift& lift = lt.lift;
  // At the limit the lift stays as it is; the loops in fit_lift then repeat without progress until
  // their own round limits end them.
  if (lift.points.size() + marked.size() > max_lift_points) return;
  // The end corrections of lift_eval read only the first two and the last two parameters. Of
  // the insertions, only one into the last segment changes those before a later evaluation, so
  // it goes in at once; the others are evaluated against the same ends and merged in one pass
  // (inserting them one by one would move the whole tail each time).
  std::vector<std::pair<std::size_t, LiftSample>> mids;
  // Going backwards keeps the smaller indices valid after an insertion. For parameters 0, 1, 2, 3
  // with segments 0 and 2 marked, 2.5 goes in at once and 0.5 is merged later, giving 0, 0.5, 1,
  // 2, 2.5, 3.
  for (std::size_t k = marked.size(); k-- > 0;) {
    std::size_t i = marked[k];
    double a = lift.params[i], b = lift.params[i + 1];
    double m = (a + b) / 2.0;
    // The two parameters are neighbouring doubles, so no value lies between them.
    if (m == a || m == b) continue;
    LiftSample s = lifter.at(m);
    // The uv stays the plain lift; just the space point takes the end correction, so it agrees
    // with the snapped ends.
    s.point = lift_eval(lifter, lt, m);
    if (i + 2 == lift.params.size()) {
      lift.params.insert(lift.params.begin() + i + 1, m);
      lift.uv.insert(lift.uv.begin() + i + 1, s.uv);
      lift.points.insert(lift.points.begin() + i + 1, s.point);
    } else {
      mids.emplace_back(i, s);
    }
  }
  if (mids.empty()) return;
  // They were gathered from last to first; the merge below consumes them in ascending order.
  std::reverse(mids.begin(), mids.end());
  Lift merged;
  std::size_t n = lift.params.size() + mids.size();
  merged.params.reserve(n);
  merged.uv.reserve(n);
  merged.points.reserve(n);
  std::size_t next = 0;
  for (std::size_t i = 0; i < lift.params.size(); ++i) {
    merged.params.push_back(lift.params[i]);
    merged.uv.push_back(lift.uv[i]);
    merged.points.push_back(lift.points[i]);
    if (next < mids.size() && mids[next].first == i) {
      const LiftSample& s = mids[next++].second;
      merged.params.push_back(s.t);
      merged.uv.push_back(s.uv);
      merged.points.push_back(s.point);
    }
  }
  lift = std::move(merged);
}

// Fits a curve to the lift and doubles the points of segments that miss, for up to eight rounds.
// If the fit fails or never settles, the lift is refined as a polyline instead. Either way lt may
// gain points, so the caller must store its polyline again.
std::optional<Curve> fit_lift(const Lifter& lifter, LiftedTrim& lt, double tol) {
  double fit_tol = 0.5 * tol;
  Lift& lift = lt.lift;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto fitted = orvalinth::nurbs::fit::fit_points_with_params(lift.points, corner_angle);
    if (!fitted) break;
    const auto& [curve, params] = *fitted;
    std::vector<std::size_t> marked;
    for (std::size_t i = 0; i + 1 < lift.points.size() && i + 1 < params.size(); ++i) {
      double ta = params[i], tb = params[i + 1];
      // The fit gave this segment no parameter length, so there is nothing to sample on it.
      if (ta == tb) continue;
      double pa = lift.params[i], pb = lift.params[i + 1];
      std::array<Vec3, 9> ls, fs;
      ls[0] = lift.points[i];
      ls[8] = lift.points[i + 1];
      // Lift and fit are sampled at the same eighths of the segment. The seven inner samples of
      // each are measured against the other's polyline, so a bulge on either side counts, while a
      // mere difference in pace along the same path does not.
      for (int k = 1; k <= 7; ++k) ls[k] = lift_eval(lifter, lt, pa + k * (pb - pa) / 8.0);
      for (int k = 0; k <= 8; ++k) fs[k] = curve.point(ta + k * (tb - ta) / 8.0);
      double worst = 0;
      for (int k = 1; k <= 7; ++k) {
        worst = std::fmax(worst, polyline_distance(fs[k], ls));
        worst = std::fmax(worst, polyline_distance(ls[k], fs));
      }
      if (worst > fit_tol) marked.push_back(i);
    }
    if (marked.empty()) return Curve(curve);
    insert_midpoints(lifter, lt, marked);
  }
  // Here the chords themselves are the curve, so each segment is held against the lift at its
  // seven inner eighths and halved where it strays.
  for (int pass = 0; pass < 8; ++pass) {
    std::vector<std::size_t> marked;
    for (std::size_t i = 0; i + 1 < lift.points.size(); ++i) {
      double pa = lift.params[i], pb = lift.params[i + 1];
      for (int k = 1; k <= 7; ++k) {
        Vec3 p = lift_eval(lifter, lt, pa + k * (pb - pa) / 8.0);
        if (segment_distance(p, lift.points[i], lift.points[i + 1]) > fit_tol) {
          marked.push_back(i);
          break;
        }
      }
    }
    if (marked.empty()) break;
    insert_midpoints(lifter, lt, marked);
  }
  // A gap of 0 drops just repeated points; fewer than two distinct points give no curve.
  return polyline(lift.points, 0);
}

// On a cylinder or cone a path of constant v is a circle about the axis. The lift supplies v and
// the angles; p0 and pn are the trim's ends after welding and must still lie on that circle.
std::optional<Curve> circle_curve(const Surface& surface, const Lift& lift, const Vec3& p0, const Vec3& pn,
                                  double tol) {
  if (lift.uv.empty()) return std::nullopt;
  double vs = lift.uv.front().y;
  for (const Vec2& uv : lift.uv)
    if (!(std::abs(uv.y - vs) <= tol)) return std::nullopt;
  const geo::Frame* frame = nullptr;
  double r = 0;
  if (const auto* cyl = std::get_if<geo::Cylinder>(&surface)) {
    frame = &cyl->frame;
    r = cyl->radius;
  } else if (const auto* cone = std::get_if<geo::Cone>(&surface)) {
    frame = &cone->frame;
    // The radius changes linearly along the axis: radius 2, a half angle of 45 degrees and v = 3
    // give 2 + 1 * 3 = 5.
    r = cone->radius + std::tan(cone->half_angle) * vs;
  } else {
    return std::nullopt;
  }
  Vec3 c = frame->origin + frame->z * vs;
  for (const Vec3& p : {p0, pn}) {
    // Each end is split into height above the circle's plane and distance from the axis, and both
    // must match within tol. A radius below zero by more than tol cannot match a length, so it is
    // refused here too.
    double h = (p - c).dot(frame->z);
    if (!(std::abs(h) <= tol)) return std::nullopt;
    if (!(std::abs((p - c - frame->z * h).length() - r) <= tol)) return std::nullopt;
  }
  double ua = lift.uv.front().x, ub = lift.uv.back().x;
  geo::Circle circle;
  circle.radius = r;
  circle.frame = {c, frame->x, frame->y, frame->z};
  // The range always ascends, even when the trim runs the other way round.
  circle.range = {std::fmin(ua, ub), std::fmax(ua, ub)};
  return Curve(circle);
}

// Accepts the points when each lies within tol of the line through the first and last. A closed
// path has no chord to give a direction and is refused. The line takes the end points exactly, so
// welded corners are kept.
std::optional<Curve> line_through(std::span<const Vec3> points, double tol, double tiny) {
  const Vec3& a = points.front();
  const Vec3& b = points.back();
  Vec3 d = b - a;
  double chord = d.length();
  if (!(chord > tiny)) return std::nullopt;
  Vec3 u = d / chord;
  for (const Vec3& p : points) {
    Vec3 q = p - a;
    if (!((q - u * q.dot(u)).length() <= tol)) return std::nullopt;
  }
  return Curve(geo::Line{a, b});
}

}  // namespace

// Sends a curve parameter through the parameter curve to uv and on to the surface, and keeps all
// three for later subdivision.
LiftSample Lifter::at(double t) const {
  Vec3 c = pcurve_->point(t);
  Vec2 uv{c.x, c.y};
  return {t, uv, surface_->point(uv.x, uv.y)};
}

// Appends the start of each accepted span but never the final end b, so neighbouring spans join
// without a doubled point. The caller must append the last sample itself.
void Lifter::refine(const LiftSample& a, const LiftSample& b, int depth, Lift& out, double tolerance) const {
  refine_with(a, b, nullptr, depth, out, tolerance);
}

// A half's midpoint is usually its parent's quarter point: that sample is reused when its
// parameter is the very same number, so the answers do not change.
void Lifter::refine_with(const LiftSample& a, const LiftSample& b, const LiftSample* known_mid, int depth, Lift& out,
                         double tolerance) const {
  double m = (a.t + b.t) / 2.0;
  if (depth > 0 && m != a.t && m != b.t) {
    LiftSample mid = known_mid != nullptr && known_mid->t == m ? *known_mid : at(m);
    LiftSample q1 = at(a.t + 0.25 * (b.t - a.t));
    LiftSample q3 = at(a.t + 0.75 * (b.t - a.t));
    // The midpoint is held against the chord's own midpoint, so a straight span with uneven pace
    // is split as well. The quarter points need only lie near the chord; they catch an S shape
    // whose middle happens to sit on it.
    if (mid.point.distance((a.point + b.point) * 0.5) > tolerance ||
        segment_distance(q1.point, a.point, b.point) > tolerance ||
        segment_distance(q3.point, a.point, b.point) > tolerance) {
      // The first half goes first, which keeps the output in the order of travel.
      refine_with(a, mid, &q1, depth - 1, out, tolerance);
      refine_with(mid, b, &q3, depth - 1, out, tolerance);
      return;
    }
  }
  out.params.push_back(a.t);
  out.uv.push_back(a.uv);
  out.points.push_back(a.point);
}

// Returns the end of the first span that refine would accept, without building the rest, so a
// coarse lift has the same second point as a full one.
LiftSample Lifter::first_step(const LiftSample& a, const LiftSample& b, int depth, double tolerance) const {
  // refine_with's leftmost path: a span that is split goes on with its first half.
  LiftSample end = b;
  LiftSample known;
  bool has_known = false;
  for (;;) {
    double m = (a.t + end.t) / 2.0;
    if (!(depth > 0 && m != a.t && m != end.t)) return end;
    LiftSample mid = has_known && known.t == m ? known : at(m);
    LiftSample q1 = at(a.t + 0.25 * (end.t - a.t));
    LiftSample q3 = at(a.t + 0.75 * (end.t - a.t));
    // The exact negation of the test in refine_with; the two must change together, or the coarse
    // and full lifts would begin differently.
    if (!(mid.point.distance((a.point + end.point) * 0.5) > tolerance ||
          segment_distance(q1.point, a.point, end.point) > tolerance ||
          segment_distance(q3.point, a.point, end.point) > tolerance))
      return end;
    end = mid;
    known = q1;
    has_known = true;
    --depth;
  }
}

// Merges nearby ends, closest pairs first, and returns one position for each entry of `ends`, in
// the same order. Groups are kept as a union-find forest; a merge is refused if it would move a
// fixed end by more than tiny, join the two ends of a listed pair, or put a member further than
// tol from the group's chosen point.
std::vector<Vec3> Corners::weld(double tol, double tiny) const {
  std::size_t n = ends.size();
  using Cell = weld::Cell;
  // Cells are tol wide, so two points within tol of each other are at most one cell apart on each
  // axis and the 27 cells around a point suffice. Very large coordinates saturate instead of
  // overflowing.
  auto cell_of = [&](const Vec3& p) {
    return Cell{orvalinth::saturating_cast<std::int64_t>(std::floor(p.x / tol)),
                orvalinth::saturating_cast<std::int64_t>(std::floor(p.y / tol)),
                orvalinth::saturating_cast<std::int64_t>(std::floor(p.z / tol))};
  };
  std::unordered_map<Cell, std::vector<std::size_t>, weld::CellHash> grid;
  grid.reserve(n);
  std::vector<Cell> cells(n);
  for (std::size_t i = 0; i < n; ++i) {
    cells[i] = cell_of(ends[i].point);
    grid[cells[i]].push_back(i);
  }
  struct Candidate {
    double d;
    std::size_t i, j;
  };
  std::vector<Candidate> candidates;
  auto step = [](std::int64_t k, int d) -> std::int64_t {
    if (d < 0) return k == INT64_MIN ? k : k - 1;
    if (d > 0) return k == INT64_MAX ? k : k + 1;
    return k;
  };
  std::vector<std::size_t> seen;
  for (std::size_t i = 0; i < n; ++i) {
    const Cell& c = cells[i];
    seen.clear();
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          Cell k{step(c[0], dx), step(c[1], dy), step(c[2], dz)};
          auto found = grid.find(k);
          if (found == grid.end()) continue;
          for (std::size_t j : found->second) {
            // Each pair is taken from its lower index alone.
            if (j <= i) continue;
            seen.push_back(j);
          }
        }
    // Saturated cells can repeat; each pair counts once.
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (std::size_t j : seen) {
      double d = ends[i].point.distance(ends[j].point);
      if (d <= tol) candidates.push_back({d, i, j});
    }
  }
  // Ties in distance are broken by the indices, so the order of merges, and with it the result,
  // does not hang on the hash map.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (int c = orvalinth::total_cmp(a.d, b.d)) return c < 0;
    if (a.i != b.i) return a.i < b.i;
    return a.j < b.j;
  });

  // Meaningful just while its index is a root. `members` stays ascending, `rep` is the end whose
  // position the group takes, and `pair_ids` lists the pairs that touch the group.
  struct Root {
    bool fixed = false;
    std::size_t rep = 0;
    std::vector<std::size_t> members;
    std::vector<std::size_t> pair_ids;
  };
  std::vector<std::size_t> parent(n);
  std::vector<Root> roots(n);
  for (std::size_t i = 0; i < n; ++i) {
    parent[i] = i;
    roots[i].fixed = ends[i].fixed;
    roots[i].rep = i;
    roots[i].members = {i};
  }
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    auto [a, b] = pairs[p];
    if (a < n) roots[a].pair_ids.push_back(p);
    if (b < n && b != a) roots[b].pair_ids.push_back(p);
  }
  // Finds the root, then points each index passed on the way straight at it, which keeps later
  // searches short.
  auto find = [&](std::size_t a) {
    std::size_t r = a;
    while (parent[r] != r) r = parent[r];
    while (parent[a] != r) a = std::exchange(parent[a], r);
    return r;
  };
  for (const Candidate& c : candidates) {
    std::size_t a = find(c.i), b = find(c.j);
    if (a == b) continue;
    Root& ra = roots[a];
    Root& rb = roots[b];
    bool fixed = ra.fixed || rb.fixed;
    std::size_t rep;
    if (ra.fixed && rb.fixed) {
      // Two fixed positions may become one only if they practically coincide.
      if (ends[ra.rep].point.distance(ends[rb.rep].point) > tiny) continue;
      rep = std::min(ra.rep, rb.rep);
    } else if (ra.fixed) {
      rep = ra.rep;
    } else if (rb.fixed) {
      rep = rb.rep;
    } else {
      // Neither side is fixed, so the lowest index wins; both lists are ascending, so it stands at
      // the front.
      rep = std::min(ra.members.front(), rb.members.front());
    }
    bool shares_pair = false;
    // A common pair id means the two groups hold opposite ends of one edge, and merging them would
    // close it.
    for (std::size_t id : ra.pair_ids)
      if (std::find(rb.pair_ids.begin(), rb.pair_ids.end(), id) != rb.pair_ids.end()) {
        shares_pair = true;
        break;
      }
    if (shares_pair) continue;
    // Checked against the chosen point for both whole groups, which stops chains from creeping.
    // With tol = 1 and loose ends at 0, 0.75 and 1.5, the first two merge at 0; the third is 1.5
    // from there and stays out.
    const Vec3& rp = ends[rep].point;
    bool too_far = false;
    for (const auto* list : {&ra.members, &rb.members})
      for (std::size_t m : *list)
        if (ends[m].point.distance(rp) > tol) too_far = true;
    if (too_far) continue;
    std::size_t keep = std::min(a, b), gone = std::max(a, b);
    Root& rk = roots[keep];
    Root& rg = roots[gone];
    std::vector<std::size_t> members;
    // A sorted merge, because front() must remain the lowest member.
    std::merge(rk.members.begin(), rk.members.end(), rg.members.begin(), rg.members.end(), std::back_inserter(members));
    rk.members = std::move(members);
    rk.pair_ids.insert(rk.pair_ids.end(), rg.pair_ids.begin(), rg.pair_ids.end());
    rk.fixed = fixed;
    rk.rep = rep;
    rg = Root{};
    parent[gone] = keep;
  }
  std::vector<Vec3> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Root& r = roots[find(k)];
    // The result is one of the given positions, never an average.
    out[k] = r.fixed ? ends[r.rep].point : ends[r.members.front()].point;
  }
  return out;
}

// Makes a curve of degree 1 through the points, parametrised by chord length from 0 to 1. A point
// within `gap` of the last one kept is dropped, and fewer than two left give no curve.
std::optional<Curve> polyline(std::span<const Vec3> points, double gap) {
  std::vector<Vec3> kept;
  for (const Vec3& p : points)
    if (kept.empty() || p.distance(kept.back()) > gap) kept.push_back(p);
  if (kept.size() < 2) return std::nullopt;
  std::vector<double> params(kept.size(), 0.0);
  for (std::size_t i = 1; i < kept.size(); ++i) params[i] = params[i - 1] + kept[i].distance(kept[i - 1]);
  double total = params.back();
  if (total > 0)
    for (double& t : params) t /= total;
  // Degree 1 needs two more knots than points, so the end values are doubled. Points at 0, 3 and
  // 10 on a line have parameters 0, 0.3, 1 and knots 0, 0, 0.3, 1, 1.
  std::vector<double> knots;
  knots.reserve(params.size() + 2);
  knots.push_back(params.front());
  knots.insert(knots.end(), params.begin(), params.end());
  knots.push_back(params.back());
  return Curve(NurbsCurve::make(1, std::move(kept), std::nullopt, std::move(knots)));
}

namespace {

// The body's extent, measured once (it lifts loops of curved faces) for the test and the
// completion.
struct Extent {
  const TrimmedBrep* body;
  std::optional<double> value;
  double get() {
    if (!value) value = body->extent();
    return *value;
  }
  // TrimmedBrep::collapse_length from the same extent.
  double collapse_length() {
    // An extent of 100 gives 1e-7; a zero or NaN extent gives the floor of 1e-12.
    double v = get() * 1e-9;
    return std::isnan(v) ? 1e-12 : std::fmax(v, 1e-12);
  }
};

bool needs_completing_with(const TrimmedBrep& body, Extent& extent);
TrimmedBrep complete_with(const TrimmedBrep& body, double tol, double tiny, Lifts lifts);

}  // namespace

bool needs_completing(const TrimmedBrep& body) {
  Extent extent{&body, std::nullopt};
  return needs_completing_with(body, extent);
}

TrimmedBrep complete(const TrimmedBrep& body, double tol, Lifts lifts) {
  return complete_with(body, tol, body.collapse_length(), lifts);
}

// One Extent serves both the test and the completion. The weld tolerance is 1e-5 of it, so an
// extent of 100 gives 1e-3, and it never falls below 1e-9.
ForWriting for_writing(const TrimmedBrep& body, Lifts lifts) {
  Extent extent{&body, std::nullopt};
  if (!needs_completing_with(body, extent)) return ForWriting::borrowed(body);
  return ForWriting::completed(complete_with(body, std::fmax(extent.get() * 1e-5, 1e-9), extent.collapse_length(), lifts));
}

namespace {

// Mirrors the work of complete_with: it answers yes when a trim must be lifted, lacks a usable
// curve, or carries a curve although its points have collapsed.
bool needs_completing_with(const TrimmedBrep& body, Extent& extent) {
  if (body.trims.empty()) return false;
  std::optional<double> tiny;
  // Measuring the extent is costly, so it waits until a comparison really needs it; a trim whose
  // points coincide never asks.
  auto tiny_value = [&] {
    if (!tiny) tiny = extent.collapse_length();
    return *tiny;
  };
  std::vector<double> remembered;
  double largest = 0;
  for (const LoopTrim& trim : body.trims) {
    if (const auto* pts = usable_points(body, trim)) {
      double r = radius_of(*pts);
      if (trim.curve) {
        if (*trim.curve < body.edge_curves.size()) {
          if (!usable_kind(body.edge_curves[*trim.curve])) return true;
          remembered.push_back(r);
          largest = std::fmax(largest, r);
        }
      } else if (r > 0 && r > tiny_value()) {
        return true;
      }
    } else if (trim.pcurve) {
      return true;
    }
  }
  // The ratio to the largest trim is tested first, so the extent is measured just for trims that
  // are small beside the others.
  for (double r : remembered)
    if (r <= 1e-6 * largest && r <= tiny_value()) return true;
  return false;
}

TrimmedBrep complete_with(const TrimmedBrep& source, double tol, double tiny, Lifts lifts) {
  TrimmedBrep body = source;
  // A tolerance of zero would drive each curved span down to the full lift_depth.
  const double lift_tol = std::fmax(tol, 1e-12);

  // 1. The face surface of every trim (a later face wins).
  std::vector<std::optional<std::optional<Index>>> face_surface(body.trims.size());
  for (const auto& face : body.faces)
    for (Index l : face.loops) {
      if (l >= body.loops.size()) continue;
      for (Index t : body.loops[l].trims)
        if (t < body.trims.size()) face_surface[t] = face.surface;
    }
  auto surface_of = [&](Index t) -> const Surface* {
    // The outer optional is empty when no face uses the trim; the inner one is the face's own
    // surface index, which may be missing as well.
    if (!face_surface[t]) return nullptr;
    return trimmed_brep::surface_at(body, *face_surface[t]);
  };

  // 2. Lift pcurve-only trims onto their surfaces. Each lift reads only the body, so a body with
  // many of them lifts them side by side; they are kept in trim order either way.
  std::vector<Index> to_lift;
  std::vector<char> coarse(body.trims.size(), 0);
  std::size_t refined = 0;
  for (Index t = 0; t < body.trims.size(); ++t) {
    const LoopTrim& trim = body.trims[t];
    if (usable_points(body, trim)) continue;
    if (!trimmed_brep::pcurve_at(body, trim.pcurve) || !surface_of(t)) continue;
    to_lift.push_back(t);
    // Such a trim already has a usable curve and needs only points, so a full refinement can be
    // skipped.
    coarse[t] = lifts == Lifts::coarse_where_exact && trim.curve && *trim.curve < body.edge_curves.size() &&
                usable_kind(body.edge_curves[*trim.curve]);
    if (!coarse[t]) ++refined;
  }
  // Sized beforehand so that each lift writes to its own slot and the workers need no lock.
  std::vector<LiftedTrim> lifted(to_lift.size());
  auto lift_one = [&](std::size_t k) {
    const Index t = to_lift[k];
    const LoopTrim& trim = body.trims[t];
    const Curve* pc = trimmed_brep::pcurve_at(body, trim.pcurve);
    const Surface* s = surface_of(t);
    Lifter lifter(*pc, *s);
    std::vector<double> ts;
    const Curve& base = pc->untrimmed();
    if (std::holds_alternative<geo::Line>(base) || std::holds_alternative<geo::Unsupported>(base)) {
      // The two ends are enough to start with; refinement adds points where the surface bends the
      // line.
      ts = {trim.t0, trim.t1};
    } else if (const auto* sampled = std::get_if<geo::Sampled>(&base)) {
      double lo = std::fmin(trim.t0, trim.t1), hi = std::fmax(trim.t0, trim.t1);
      ts.push_back(trim.t0);
      std::vector<double> inner;
      // The curve's own parameters are used so that its vertices are kept. Strict bounds avoid
      // doubling the ends. For t0 = 3, t1 = 1 and stored parameters 0, 1, 2, 2.5, 4 the result is
      // 3, 2.5, 2, 1.
      for (double p : sampled->params)
        if (p > lo && p < hi) inner.push_back(p);
      if (trim.t1 < trim.t0) std::reverse(inner.begin(), inner.end());
      ts.insert(ts.end(), inner.begin(), inner.end());
      ts.push_back(trim.t1);
    } else {
      for (int i = 0; i <= 16; ++i) ts.push_back(trim.t0 + (trim.t1 - trim.t0) * i / 16.0);
    }
    LiftedTrim& lt = lifted[k];
    lt.trim = t;
    std::vector<LiftSample> samples;
    samples.reserve(ts.size());
    for (double v : ts) samples.push_back(lifter.at(v));
    const auto keep = [&](const LiftSample& s) {
      lt.lift.params.push_back(s.t);
      lt.lift.uv.push_back(s.uv);
      lt.lift.points.push_back(s.point);
    };
    if (coarse[t]) {
      keep(samples.front());
      if (samples.size() >= 2) {
        LiftSample second = lifter.first_step(samples[0], samples[1], lift_depth, lift_tol);
        // If the first span was not split, this sample is samples[1], which the loop below adds
        // anyway.
        if (second.t != samples[1].t) keep(second);
      }
      for (std::size_t i = 1; i < samples.size(); ++i) keep(samples[i]);
    } else {
      for (std::size_t i = 0; i + 1 < samples.size(); ++i)
        lifter.refine(samples[i], samples[i + 1], lift_depth, lt.lift, lift_tol);
      // refine leaves out the end of its span, so the last sample closes the lift.
      keep(samples.back());
    }
    double r = radius_of(lt.lift.points);
    lt.collapsed = r <= tiny;
    // Must be taken before the recorded ends replace these points, since lift_eval works from the
    // difference.
    lt.raw_first = lt.lift.points.front();
    lt.raw_last = lt.lift.points.back();
    if (r > tiny) {
      if (auto ends = body.trim_ends.find(t); ends != body.trim_ends.end()) {
        // Recorded ends follow the edge's direction and the lift follows the trim's, so they swap
        // when the two are opposed.
        lt.lift.points.front() = trim.against_edge ? ends->second[1] : ends->second[0];
        lt.lift.points.back() = trim.against_edge ? ends->second[0] : ends->second[1];
      }
    }
  };
  // Lifting a few trims costs less than starting threads for them (a coarse lift costs little).
  constexpr std::size_t trims_per_worker = 32;
  // Integer division: 100 refined trims allow 3 workers, and fewer than 64 stay on the plain path.
  // Work already running under a shared pool does not start another.
  const std::size_t workers = std::min(orvalinth::available_parallelism(), refined / trims_per_worker);
  if (orvalinth::SharedWork::current() != nullptr || workers <= 1) {
    orvalinth::parallel_for(to_lift.size(), lift_one);
  } else {
    orvalinth::run_shared(workers, [&] { orvalinth::parallel_for(to_lift.size(), lift_one); });
  }
  std::vector<std::optional<std::size_t>> lift_of(body.trims.size());
  for (std::size_t k = 0; k < to_lift.size(); ++k) lift_of[to_lift[k]] = k;

  // 3. End points to weld.
  Corners corners;
  std::vector<Index> end_keys;
  for (const auto& [key, ends] : body.trim_ends) end_keys.push_back(key);
  // Corner indices settle ties and decide which loose end wins, so keys are taken in sorted order
  // and not in the map's.
  std::sort(end_keys.begin(), end_keys.end());
  for (Index key : end_keys) {
    const auto& ends = body.trim_ends.at(key);
    corners.add(ends[0], true);
    corners.add(ends[1], true);
  }
  // Stored points are added before the lifts, so in a group without a fixed end they have the
  // lower index and the lift moves to them.
  for (const LoopTrim& trim : body.trims) {
    const auto* pts = usable_points(body, trim);
    if (!pts) continue;
    std::size_t a = corners.add(pts->front(), false);
    std::size_t b = corners.add(pts->back(), false);
    if (radius_of(*pts) > tiny && keeps_ends_apart(*pts, tol, tiny)) corners.pairs.emplace_back(a, b);
  }
  for (LiftedTrim& lt : lifted) {
    // A collapsed lift never took the recorded ends, so it is not treated as fixed.
    bool fixed = body.trim_ends.count(lt.trim) != 0 && !lt.collapsed;
    if (lt.collapsed) {
      lt.start_end = lt.end_end = corners.add(lt.lift.points.front(), fixed);
    } else {
      lt.start_end = corners.add(lt.lift.points.front(), fixed);
      lt.end_end = corners.add(lt.lift.points.back(), fixed);
      if (keeps_ends_apart(lt.lift.points, tol, tiny)) corners.pairs.emplace_back(lt.start_end, lt.end_end);
    }
  }

  // 4, 5. Weld and give the lifted trims their polylines.
  std::vector<Vec3> corner = corners.weld(tol, tiny);
  std::vector<char> degenerate(body.trims.size(), 0);
  for (LiftedTrim& lt : lifted) {
    LoopTrim& trim = body.trims[lt.trim];
    if (lt.collapsed) {
      trim.curve.reset();
      degenerate[lt.trim] = 1;
      // The same corner twice: two points are the least that usable_points accepts.
      body.edge_points.push_back({corner[lt.start_end], corner[lt.start_end]});
    } else {
      lt.lift.points.front() = corner[lt.start_end];
      lt.lift.points.back() = corner[lt.end_end];
      body.edge_points.push_back(lt.lift.points);
    }
    trim.points = body.edge_points.size() - 1;
  }

  // 6. Classify.
  std::unordered_map<EdgeId, Index, orvalinth::IdHash> known;
  std::vector<Index> needing;
  for (Index t = 0; t < body.trims.size(); ++t) {
    LoopTrim& trim = body.trims[t];
    const auto* pts = usable_points(body, trim);
    if (!pts) continue;
    // A trim shrunk to a point carries no edge curve, even if it came with one.
    if (degenerate[t] || radius_of(*pts) <= tiny) {
      trim.curve.reset();
    } else if (trim.curve && *trim.curve < body.edge_curves.size()) {
      if (usable_kind(body.edge_curves[*trim.curve])) {
        // The first usable curve met for an edge is the one its other trims will share.
        if (trim.edge) known.try_emplace(*trim.edge, *trim.curve);
      } else {
        needing.push_back(t);
      }
    } else if (!trim.curve) {
      needing.push_back(t);
    }
  }

  // 7. Group by edge id, in order of first appearance.
  std::vector<std::vector<Index>> groups;
  std::unordered_map<EdgeId, std::size_t, orvalinth::IdHash> group_of;
  for (Index t : needing) {
    const auto& edge = body.trims[t].edge;
    if (!edge) {
      // Without an edge id nothing links this trim to another, so it stands alone.
      groups.push_back({t});
      continue;
    }
    auto [it, fresh] = group_of.try_emplace(*edge, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(t);
  }

  // 8. Give each group a curve.
  for (const auto& group : groups) {
    const auto& first_edge = body.trims[group.front()].edge;
    if (first_edge) {
      if (auto found = known.find(*first_edge); found != known.end()) {
        // Another trim of the edge already has a usable curve, and sharing its index keeps both
        // sides on the same geometry.
        for (Index t : group) body.trims[t].curve = found->second;
        continue;
      }
    }
    std::optional<Curve> made;
    for (Index t : group) {
      // The index is present because a trim enters `needing` just when it has usable points.
      const auto& pts = body.edge_points[*body.trims[t].points];
      made = line_through(pts, tol, tiny);
      if (made) break;
      const Surface* s = surface_of(t);
      if (s && (std::holds_alternative<geo::Cylinder>(*s) || std::holds_alternative<geo::Cone>(*s)) && lift_of[t] &&
          !lifted[*lift_of[t]].collapsed) {
        made = circle_curve(*s, lifted[*lift_of[t]].lift, pts.front(), pts.back(), tol);
        if (made) break;
      }
    }
    if (!made) {
      // Only the first trim in the group with a real lift is fitted; the loop ends there whether
      // or not a curve came out.
      for (Index t : group) {
        if (!lift_of[t] || lifted[*lift_of[t]].collapsed) continue;
        LiftedTrim& lt = lifted[*lift_of[t]];
        const Curve* pc = trimmed_brep::pcurve_at(body, body.trims[t].pcurve);
        const Surface* s = surface_of(t);
        if (!pc || !s) continue;
        made = fit_lift(Lifter(*pc, *s), lt, tol);
        // The fit may have inserted points, so the stored polyline is brought back in line with
        // the lift.
        body.edge_points[*body.trims[t].points] = lt.lift.points;
        break;
      }
    }
    if (!made) {
      // No lift was available or its fit gave nothing, so the first trim's points alone shape the
      // curve, with a polyline as last resort.
      const auto& pts = body.edge_points[*body.trims[group.front()].points];
      if (auto fitted = orvalinth::nurbs::fit::fit_points(pts, corner_angle)) {
        made = Curve(std::move(*fitted));
      } else {
        made = polyline(pts, tiny);
      }
    }
    // The group keeps whatever it had, which may be no curve at all.
    if (!made) continue;
    // Replaced curves stay in the list, so indices held elsewhere remain valid.
    body.edge_curves.push_back(std::move(*made));
    Index index = body.edge_curves.size() - 1;
    for (Index t : group) body.trims[t].curve = index;
    if (first_edge) known.try_emplace(*first_edge, index);
  }
  return body;
}

}  // namespace

}  // namespace orvalinth_brep::space_edges

namespace orvalinth_brep::trimmed_brep {

// Asks for full lifts, even for trims that already have a usable curve.
space_edges::ForWriting TrimmedBrep::with_space_edges_for_writing() const {
  return space_edges::for_writing(*this, space_edges::Lifts::refined);
}

}  // namespace orvalinth_brep::trimmed_brep
