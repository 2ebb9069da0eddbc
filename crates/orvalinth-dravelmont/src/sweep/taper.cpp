// Tapered extrusion: the far end's loops are the profile's loops offset sideways by
// height tan(taper), each offset piece tied to the stretch of the segment it comes from, and the
// walls are ruled between the two (planes, cones, ruled NURBS for Beziers).

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "orvalinth_dravelmont/crossing.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/shell_fit.hpp"
#include "sweep/sweep_common.hpp"

namespace orvalinth_dravelmont::extrude {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth::Unit;
using orvalinth::bezier::RationalBezier;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using profile::Arc;
using profile::Bezier;
using profile::Line;
using Kind = BuildError::Kind;

// Sample index over steps gives a Bezier parameter; being a double, it also keeps expressions such
// as (i - 1) / steps out of integer division.
constexpr double steps = double(sample_steps);

BuildError sweep_error(StaticText text) { return BuildError::fixed(Kind::degenerate_sweep, text); }
BuildError kinds_error() {
  return BuildError::fixed(Kind::invalid_segment, "extrude: a tapered profile must be lines, arcs and Beziers");
}
BuildError closes_profile() { return sweep_error("extrude: the taper closes the profile before the top"); }

// Positive when b lies counter-clockwise of a, and zero when the two are parallel.
double cross(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }

// The unit normal to the right of travel: direction (1, 0) gives (0, -1). On a counter-clockwise
// loop it points outwards, so a positive offset distance grows such a loop and shrinks a clockwise
// one.
Vec2 unit_normal(const Vec2& v) {
  const double length = v.length();
  // The negated test also catches a NaN length. A zero normal is returned instead of dividing by a
  // vanishing length.
  if (!(length > 1e-12)) return {0, 0};
  return Vec2{v.y, -v.x} / length;
}

// The first of the candidates longer than 1e-12, the last one when none is.
Vec2 first_long(std::initializer_list<Vec2> candidates) {
  Vec2 last{0, 0};
  for (const Vec2& v : candidates) {
    if (v.length() > 1e-12) return v;
    last = v;
  }
  return last;
}

// The directions in which a segment drawn from p leaves its start and reaches its end.
orvalinth::Result<std::pair<Vec2, Vec2>, BuildError> end_directions(const Segment& segment, const Vec2& p) {
  if (const auto* line = std::get_if<Line>(&segment.kind)) return std::pair{line->to - p, line->to - p};
  if (const auto* arc = std::get_if<Arc>(&segment.kind)) {
    // An arc's tangent is its radius turned a quarter turn towards the direction of travel: the
    // radius (1, 0) gives (0, 1) on a counter-clockwise arc and (0, -1) on a clockwise one.
    auto turned = [&](const Vec2& r) { return arc->ccw ? Vec2{-r.y, r.x} : Vec2{r.y, -r.x}; };
    return std::pair{turned(p - arc->centre), turned(arc->to - arc->centre)};
  }
  // A control point lying on an end gives no direction there, so the next one along is tried. The
  // candidates for the end point backwards from it, hence the factor -1.
  if (const auto* b = std::get_if<Bezier>(&segment.kind))
    return std::pair{first_long({b->c1 - p, b->c2 - p, b->to - p}),
                     first_long({b->c2 - b->to, b->c1 - b->to, p - b->to}) * -1.0};
  return unexpected(kinds_error());
}

std::vector<Vec3> lifted_at(const Frame& frame, std::span<const Vec2> ring, double h) {
  std::vector<Vec3> out;
  out.reserve(ring.size());
  for (const Vec2& p : ring) out.push_back(lift(frame, p, h));
  return out;
}

// One piece of a refitted Bezier offset: its control points and its ends' bottom parameters.
struct Piece {
  // The four points are on the offset side in profile coordinates, while ta and tb are parameters
  // of the original Bezier, so a piece knows which stretch of the bottom it stands over.
  Vec2 p0, p1, p2, p3;
  double ta, tb;
};

// A straight cubic with its inner control points at the thirds, which makes the parameter run
// evenly: from (0, 0) to (3, 0) they are (1, 0) and (2, 0). The result can then sit in one list
// with the fitted cubics.
Piece straight(const Vec2& a, const Vec2& b, double ta, double tb) {
  return {a, a + (b - a) / 3.0, a + (b - a) * (2.0 / 3.0), b, ta, tb};
}

// A loop of the offset replaced by the point where it crosses itself. The samples at positions
// first to last, both included, are dropped in favour of that point.
struct Cut {
  Vec2 point;
  std::size_t first, last;
};

// A polyline edge between two entries, an entry being a sample (at its position) or a cut.
struct Entry {
  Vec2 point;
  bool cut = false;
  std::size_t index = 0;  // the position, or the cut's index
};

// The first crossing (a, b), b >= a + 2, in the order a ascending then b ascending, of the
// polyline's edges, found by sweeping the edges sorted by their least x; (none) when no pair
// crosses. Edge k joins entry k to entry k + 1 (the closing edge joins the last to the first).
std::optional<std::tuple<std::size_t, std::size_t, double>> first_crossing(const std::vector<Entry>& entries,
                                                                           bool closed) {
  const std::size_t count = entries.size();
  // An open polyline has one edge fewer than entries; the zero case is split off because count - 1
  // would wrap round.
  const std::size_t edges = closed ? count : (count == 0 ? 0 : count - 1);
  auto from = [&](std::size_t k) { return entries[k].point; };
  auto to = [&](std::size_t k) { return entries[(k + 1) % count].point; };
  std::vector<std::size_t> order(edges);
  for (std::size_t k = 0; k < edges; ++k) order[k] = k;
  auto low_x = [&](std::size_t k) { return std::fmin(from(k).x, to(k).x); };
  auto high_x = [&](std::size_t k) { return std::fmax(from(k).x, to(k).x); };
  // With edges taken by rising least x, an active edge that ends left of the current one cannot
  // meet a later edge either, so it can be dropped for good.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return low_x(a) < low_x(b); });
  std::optional<std::tuple<std::size_t, std::size_t, double>> best;
  std::vector<std::size_t> active;
  for (std::size_t k : order) {
    const double x = low_x(k);
    active.erase(std::remove_if(active.begin(), active.end(), [&](std::size_t e) { return high_x(e) < x; }),
                 active.end());
    for (std::size_t other : active) {
      const std::size_t a = std::min(k, other), b = std::max(k, other);
      // Neighbouring edges share an entry, which is no crossing. The next test does the same for
      // the closing edge and edge 0, which meet at entry 0.
      if (b < a + 2) continue;
      if (closed && a == 0 && b == edges - 1) continue;
      // The sweep meets pairs in x order, not in index order, so it cannot stop at the first hit.
      // It keeps the smallest pair found so far and skips those that could not improve on it.
      if (best && std::pair{a, b} >= std::pair{std::get<0>(*best), std::get<1>(*best)}) continue;
      const Vec2 s1 = from(a), d1 = to(a) - s1, s2 = from(b), d2 = to(b) - s2;
      const double den = cross(d1, d2);
      // Parallel and zero-length edges have no single meeting point, and the negated form drops a
      // NaN as well.
      if (!(std::fabs(den) >= 1e-14)) continue;
      // Solves s1 + s d1 = s2 + u d2, with s the fraction along edge a and u the fraction along
      // edge b. Only s is returned, so the caller must place the point on edge a.
      const double s = cross(s2 - s1, d2) / den;
      const double u = cross(s2 - s1, d1) / den;
      // Both fractions must be strictly inside their edges, so polylines that merely touch at an
      // entry do not count as crossing.
      if (s > 1e-9 && s < 0.999999999 && u > 1e-9 && u < 0.999999999) best = std::tuple{a, b, s};
    }
    active.push_back(k);
  }
  return best;
}

}  // namespace

// Offsets a run of consecutive Beziers in four stages: sample and shift the curves, mark steps
// that run backwards, cut away the loops those folds cause, and refit what remains as cubics. The
// result holds one list of spans per member of the run. An open run needs an entry in offsets
// after its last segment; a closed run must be the whole loop, because its samples wrap round.
orvalinth::Result<std::vector<std::vector<Span>>, BuildError> offset_beziers(const Profile& loop,
                                                                             std::span<const Vec2> vertices,
                                                                             std::span<const Vec2> offsets,
                                                                             double distance,
                                                                             std::span<const std::size_t> run,
                                                                             bool closed) {
  const std::size_t members = run.size();
  std::vector<std::array<Vec2, 4>> curves;
  for (std::size_t index : run) {
    const auto* b = std::get_if<Bezier>(&loop.segments.at(index).kind);
    if (b == nullptr) throw std::logic_error("internal error: entered unreachable code");
    curves.push_back({vertices[index], b->c1, b->c2, b->to});
  }
  // Samples: 24 a member, and the last member's end for an open run.
  std::vector<Vec2> q, tangent;
  for (std::size_t k = 0; k < members; ++k) {
    const auto& [p0, p1, p2, p3] = curves[k];
    // A member's last sample is the next one's first, so it is stored once. Sample i of member k
    // therefore sits at sample_steps * k + i, which the span stage below relies on.
    const std::size_t last = (!closed && k + 1 == members) ? sample_steps : sample_steps - 1;
    for (std::size_t i = 0; i <= last; ++i) {
      const double t = double(i) / steps, s = 1 - t;
      const Vec2 point = p0 * (s * s * s) + p1 * (3 * s * s * t) + p2 * (3 * s * t * t) + p3 * (t * t * t);
      Vec2 d = (p1 - p0) * (3 * s * s) + (p2 - p1) * (6 * s * t) + (p3 - p2) * (3 * t * t);
      // The derivative vanishes where control points coincide, for instance at t = 0 when p1
      // equals p0. The direction then comes from a chord to the nearest distinct control point,
      // taken from the start in the first half and from the end in the second.
      if (!(d.length() > 1e-12)) {
        auto chord = [](std::initializer_list<Vec2> candidates) {
          for (const Vec2& v : candidates)
            if (v.length() > 1e-30) return v / v.length();
          return Vec2{0, 0};
        };
        d = t < 0.5 ? chord({p1 - p0, p2 - p0, p3 - p0}) : chord({p3 - p2, p3 - p1, p3 - p0});
      }
      const double length = d.length();
      // The shift is to the right of travel, as in unit_normal, so the samples agree with the
      // vertex offsets worked out by offset_walk. A sample without a usable direction stays where
      // it is.
      q.push_back(length > 1e-300 ? point + Vec2{d.y, -d.x} * (distance / length) : point);
      tangent.push_back(d);
    }
  }
  const std::size_t n = q.size();
  const std::size_t step_count = closed ? n : n - 1;
  std::vector<bool> folded(step_count);
  for (std::size_t j = 0; j < step_count; ++j) {
    const std::size_t k = (j + 1) % n;
    // A step is folded when the offset moves against the curve's own direction or does not move at
    // all. Offsetting an arc-like bend of radius 1 by 2 towards its inside lands beyond the
    // centre, where the samples travel backwards.
    folded[j] = (tangent[j] + tangent[k]).dot(q[k] - q[j]) <= 0;
  }
  // Where positions begin: as far from every fold as a closed run allows.
  std::size_t start = 0;
  // A cut is a plain range with first <= last and cannot wrap past the last position. Starting far
  // from the folds keeps the loops around them away from that seam.
  if (closed && std::find(folded.begin(), folded.end(), true) != folded.end()) {
    std::size_t best = 0, best_clearance = 0;
    for (std::size_t j = 0; j < n; ++j) {
      std::size_t clearance = 0;
      // Clearance is the number of steps to the nearest fold on either side. A sample touching a
      // folded step keeps 0, and on a tie the earlier sample wins.
      if (!folded[j] && !folded[(j + n - 1) % n]) {
        clearance = n;
        for (std::size_t a = 1; a < n; ++a)
          if (folded[(j + a) % n] || folded[(j + 2 * n - 1 - a) % n]) {
            clearance = a;
            break;
          }
      }
      if (clearance > best_clearance) best = j, best_clearance = clearance;
    }
    start = best;
  }
  // Samples are numbered from the run's first vertex and positions from start. Cuts and entries
  // use positions, q and folded use samples; these two lambdas are each other's inverse.
  auto sample_at = [&](std::size_t position) { return (start + position) % n; };
  auto position_of = [&](std::size_t sample) { return (sample + n - start) % n; };
  auto step_folded = [&](std::size_t position) { return folded[sample_at(position) % step_count]; };

  std::vector<Cut> cuts;
  // The pointer returned goes into cuts, so it must not be kept across the erase and push_back
  // further down.
  auto cut_holding = [&](std::size_t position) -> const Cut* {
    for (const Cut& cut : cuts)
      if (cut.first <= position && position <= cut.last) return &cut;
    return nullptr;
  };
  // Each pass rebuilds the polyline with every cut shrunk to one entry and then removes its first
  // crossing. A crossing has b >= a + 2, so at least two entries give way to one and the loop must
  // end.
  for (;;) {
    std::vector<Entry> entries;
    for (std::size_t p = 0; p < n;) {
      if (const Cut* cut = cut_holding(p)) {
        entries.push_back({cut->point, true, std::size_t(cut - cuts.data())});
        p = cut->last + 1;
      } else {
        entries.push_back({q[sample_at(p)], false, p});
        ++p;
      }
    }
    const auto crossing = first_crossing(entries, closed);
    if (!crossing) break;
    const auto [a, b, s] = *crossing;
    // A crossing on the closing edge would need a cut that runs across the seam, so it is reported
    // as the profile closing.
    if (closed && b == entries.size() - 1) return unexpected(closes_profile());
    const Entry& a_start = entries[a];
    const Entry& b_end = entries[b + 1];
    // The cut takes the positions strictly between the outer ends of the two crossing edges. If
    // edge a joins positions 4 and 5 and edge b joins 9 and 10, it covers 5 to 9. An outer end
    // that is itself a cut is swallowed whole, so cuts stay disjoint.
    const std::size_t first = a_start.cut ? cuts[a_start.index].first : a_start.index + 1;
    const std::size_t last = b_end.cut ? cuts[b_end.index].last : (b_end.index == 0 ? 0 : b_end.index - 1);
    if (last < first) return unexpected(closes_profile());
    // The steps into, within and out of the range are searched for a fold. A loop with no fold is
    // not the local curl of a tight bend but two separate parts of the offset running into each
    // other, and cutting it would throw away real shape.
    bool any_fold = false;
    for (std::size_t p = first == 0 ? 0 : first - 1; p <= last && p < step_count; ++p) any_fold = any_fold || step_folded(p);
    if (!any_fold) return unexpected(closes_profile());
    const Vec2 point = a_start.point + (entries[(a + 1) % entries.size()].point - a_start.point) * s;
    // Older cuts overlapping the new range are replaced by it. This comes after their indices were
    // read through the entries, since erasing shifts them.
    std::erase_if(cuts, [&](const Cut& c) { return c.first <= last && first <= c.last; });
    cuts.push_back({point, first, last});
  }
  // A fold next to no cut has no crossing that would remove it, so the offset would still run
  // backwards there; the taper is refused.
  for (std::size_t p = 0; p < step_count; ++p) {
    if (!step_folded(p)) continue;
    bool touched = false;
    for (const Cut& cut : cuts) touched = touched || (cut.first <= p + 1 && p <= cut.last);
    if (!touched) return unexpected(sweep_error("extrude: the taper closes a curve of the profile before the top"));
  }

  std::vector<std::vector<Span>> result(members);
  for (std::size_t k = 0; k < members; ++k) {
    const std::size_t index = run[k];
    // After the last member of a closed run comes the first member's vertex, not the entry after
    // its own index.
    const Vec2 end_offset = (closed && k + 1 == members) ? offsets[run[0]] : offsets[index + 1];
    // For i equal to sample_steps this is the next member's first sample, and on the last member
    // of a closed run the modulo brings it back to sample 0.
    auto sample_of = [&](std::size_t i) { return (sample_steps * k + i) % n; };
    auto cut_of = [&](std::size_t i) { return cut_holding(position_of(sample_of(i))); };
    std::vector<Span>& spans = result[k];
    // A member with all its samples inside cuts has no top edge left. It becomes a single apex
    // span over its full parameter range, and its wall narrows to a point.
    bool all_cut = !cuts.empty();
    for (std::size_t i = 0; i <= sample_steps && all_cut; ++i) all_cut = cut_of(i) != nullptr;
    if (all_cut) {
      spans.push_back(Span{true, cut_of(0)->point, {}, {}, {0, 0}, 0, 1});
      continue;
    }
    // Cut stretches and uncut windows alternate along the member. Together their spans cover the
    // parameters from 0 to 1 without gaps, because the straight pieces at a window's ends fill the
    // step between a cut sample and its uncut neighbour.
    for (std::size_t i = 0; i <= sample_steps;) {
      if (const Cut* cut = cut_of(i)) {
        std::size_t e = i;
        while (e < sample_steps && cut_of(e + 1) != nullptr) ++e;
        // Samples 7 to 9 of 24 in a cut give an apex span from 7/24 to 9/24. A lone cut sample
        // covers no length and gets no span; the straight pieces on both sides simply meet at the
        // cut's point.
        if (i < e) spans.push_back(Span{true, cut->point, {}, {}, {0, 0}, double(i) / steps, double(e) / steps});
        i = e + 1;
        continue;
      }
      std::size_t e = i;
      while (e < sample_steps && cut_of(e + 1) == nullptr) ++e;
      const bool ends_at_cut = e < sample_steps;
      std::vector<Piece> pieces;
      // Windows are as long as possible, so when one starts after sample 0 the sample before it
      // lies in a cut, and cut_of cannot return null here.
      if (i > 0) pieces.push_back(straight(cut_of(i - 1)->point, q[sample_of(i)], (i - 1) / steps, i / steps));
      const std::size_t count = e - i + 1;
      auto qw = [&](std::size_t j) { return q[sample_of(j)]; };
      // The fit takes every third sample and the last; under four points, or where the window
      // ends at a cut, the samples are chained piece by piece instead.
      std::vector<std::size_t> chosen;
      for (std::size_t j = i; j <= e; j += 3) chosen.push_back(j);
      // The window's end must be among the fitted points or the curve would stop short. A full
      // window of 25 samples gives 0, 3, up to 24, nine points; seven samples give only 0, 3 and
      // 6, too few, and are chained.
      if (chosen.back() != e) chosen.push_back(e);
      if (ends_at_cut || count < 4 || chosen.size() < 4) {
        for (std::size_t j = i; j < e; ++j) {
          // Derivatives come from the samples on both sides, or from the single step at a window's
          // end. Each inner sample gets the same derivative in the two pieces that meet there, so
          // the chain has no corners; a third of it places the control point.
          const Vec2 dj = j == i ? qw(j + 1) - qw(j) : (qw(j + 1) - qw(j - 1)) / 2.0;
          const Vec2 dk = j + 1 == e ? qw(j + 1) - qw(j) : (qw(j + 2) - qw(j)) / 2.0;
          pieces.push_back({qw(j), qw(j) + dj / 3.0, qw(j + 1) - dk / 3.0, qw(j + 1), j / steps, (j + 1) / steps});
        }
      } else {
        // Fitted over the window's own parameters mapped onto [0, 1], so that the curve runs
        // from the window's first sample to its last.
        const double p_first = i / steps, p_last = e / steps;
        std::vector<Vec3> points;
        std::vector<double> params;
        for (std::size_t j : chosen) {
          points.push_back({qw(j).x, qw(j).y, 0});
          params.push_back((j - i) / double(e - i));
        }
        const std::optional<NurbsCurve> curve = shell::fit_cubic(points, params);
        if (!curve) return unexpected(sweep_error("extrude: a curve's offset cannot be fitted"));
        const double u0 = curve->domain().first, u1 = curve->domain().second;
        for (const auto& [piece, range] : curve->beziers()) {
          // Carries a parameter of the fitted curve back to one of the original Bezier. For a
          // window from 6/24 to 24/24 and a domain of 0 to 1, u = 0.5 gives 0.25 + 0.5 * 0.75 =
          // 0.625. The fmax guards against an empty domain.
          auto bottom = [&](double u) { return p_first + (u - u0) * (p_last - p_first) / std::fmax(u1 - u0, 1e-300); };
          auto xy = [](const Vec3& v) { return Vec2{v.x, v.y}; };
          pieces.push_back({xy(piece.points[0]), xy(piece.points[1]), xy(piece.points[2]), xy(piece.points[3]),
                            bottom(range.first), bottom(range.second)});
        }
      }
      if (ends_at_cut) pieces.push_back(straight(qw(e), cut_of(e + 1)->point, e / steps, (e + 1) / steps));
      if (!pieces.empty()) {
        Span span;
        // At the member's own ends the exact vertex offset replaces the sampled or fitted point,
        // here and in end_offset below, so neighbouring segments of the top loop share the same
        // coordinates.
        span.start = i == 0 ? offsets[index] : pieces.front().p0;
        // params has one entry more than segments: piece m stands over params[m] to params[m + 1],
        // which is how bezier_wall splits the bottom.
        span.params.push_back(pieces.front().ta);
        for (std::size_t m = 0; m < pieces.size(); ++m) {
          const Piece& piece = pieces[m];
          const bool last_piece = m + 1 == pieces.size();
          const Vec2 to = (last_piece && e == sample_steps) ? end_offset : piece.p3;
          span.segments.push_back(Bezier{piece.p1, piece.p2, to});
          span.params.push_back(piece.tb);
        }
        span.t0 = span.params.front();
        span.t1 = span.params.back();
        spans.push_back(std::move(span));
      }
      i = e + 1;
    }
  }
  return result;
}

// Offsets a loop by d to the right of travel. Vertices are moved first, lines and arcs are then
// redrawn between the moved vertices, and runs of Beziers go to offset_beziers. The segments
// returned are the spans' segments in order; spans that shrank to a point add none, so callers
// must match top to bottom through the spans, not by index.
orvalinth::Result<Offset, BuildError> offset_walk(double d, const Profile& loop, bool closed) {
  std::vector<Segment> segments = loop.segments;
  std::vector<Vec2> v{loop.start};
  for (const Segment& segment : segments) v.push_back(segment.end(v.back()));
  // The closing side must exist as a segment, or the vertices at its ends would be offset without
  // regard to it. elements_of adds the same line when the walls are built.
  if (closed && !(v.back().distance(v.front()) < 1e-9)) {
    segments.push_back(Line{loop.start});
    v.push_back(loop.start);
  }
  const std::size_t n = segments.size();
  if (n == 0) return Offset{{}, loop.start, {}};
  const std::size_t visited = closed ? n : n + 1;
  std::vector<Vec2> o(visited);
  auto curved = [&](std::size_t i) { return !segments[i].is_line(); };
  for (std::size_t m = 0; m < visited; ++m) {
    std::optional<std::size_t> previous, next;
    // Each vertex of a closed loop has a segment on both sides, vertex 0 having the last one
    // before it. The two ends of an open profile have only one neighbour.
    if (closed) {
      previous = (m + n - 1) % n, next = m % n;
    } else {
      if (m > 0) previous = m - 1;
      if (m < n) next = m;
    }
    Vec2 n1, n2;
    if (previous) {
      auto dirs = end_directions(segments[*previous], v[*previous]);
      if (!dirs) return unexpected(dirs.error());
      n1 = unit_normal(dirs->second);
    }
    if (next) {
      auto dirs = end_directions(segments[*next], v[*next]);
      if (!dirs) return unexpected(dirs.error());
      n2 = unit_normal(dirs->first);
    }
    // With one neighbour its normal serves for both, so an open end moves square to its segment.
    if (!previous) n1 = n2;
    if (!next) n2 = n1;
    const double c = n1.dot(n2);
    if (previous && next) {
      // An offset arc keeps its centre, and its moved end lies on the widened or narrowed circle
      // only if the vertex moves along the radius. That holds when the two normals agree, so
      // corners are allowed between lines only.
      if ((curved(*previous) || curved(*next)) && !(c >= 0.999999))
        return unexpected(BuildError::fixed(
            Kind::invalid_segment, "extrude: a tapered profile's arcs and curves must meet their neighbours tangent"));
      // The divisor 1 + c goes to zero as the normals become opposite, which would send the vertex
      // off to infinity.
      if (!(c >= -0.999999999)) return unexpected(sweep_error("extrude: the profile doubles back on itself"));
      // Mitre point, at distance d from both sides. At a square corner with normals (1, 0) and (0,
      // 1), c is 0 and d = 2 moves the vertex by (2, 2).
      o[m] = v[m] + (n1 + n2) * (d / (1 + c));
    } else {
      o[m] = v[m] + n1 * d;
    }
  }
  auto o_at = [&](std::size_t i) { return o[i % visited]; };

  std::vector<std::vector<Span>> spans(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 a = o_at(i), b = closed ? o_at((i + 1) % n) : o_at(i + 1);
    if (const auto* line = std::get_if<Line>(&segments[i].kind)) {
      // The offset side must still run the way the original did. A side of length 2 that loses 1.5
      // at each end comes out as -1, and the product is -2.
      if (!((b - a).dot(line->to - v[i]) > 1e-12))
        return unexpected(sweep_error("extrude: the taper closes a side of the profile before the top"));
      spans[i].push_back(Span{false, {0, 0}, {Line{b}}, {0, 1}, a, 0, 1});
    } else if (const auto* arc = std::get_if<Arc>(&segments[i].kind)) {
      // An arc is lost when its end reaches the centre or its start passes to the other side:
      // radius 3 moved 4 inwards lands at -1, and the product is -3.
      if (!(b.distance(arc->centre) > 1e-9) || !((a - arc->centre).dot(v[i] - arc->centre) > 0))
        return unexpected(sweep_error("extrude: the taper closes an arc of the profile before the top"));
      spans[i].push_back(Span{false, {0, 0}, {Arc{b, arc->centre, arc->ccw}}, {0, 1}, a, 0, 1});
    }
  }
  const bool appended = segments.size() != loop.segments.size();
  const bool all_beziers =
      std::all_of(segments.begin(), segments.end(), [](const Segment& s) { return std::holds_alternative<Bezier>(s.kind); });
  std::vector<std::vector<std::size_t>> runs;
  // Only a loop made wholly of Beziers wraps round as one run. Otherwise runs are split at index 0
  // too, even when the last and first segments are both Beziers.
  if (closed && !appended && all_beziers) {
    runs.emplace_back();
    for (std::size_t i = 0; i < n; ++i) runs.back().push_back(i);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::holds_alternative<Bezier>(segments[i].kind)) continue;
      if (i == 0 || !std::holds_alternative<Bezier>(segments[i - 1].kind)) runs.emplace_back();
      runs.back().push_back(i);
    }
  }
  // Built from the local segments, including any closing line, so that the indices in run fit this
  // profile, v and o_full alike.
  Profile walked{segments, {}, loop.start};
  std::vector<Vec2> o_full(o.begin(), o.end());
  if (closed) o_full.push_back(o.front());  // O after the last vertex is O_0
  for (const auto& run : runs) {
    const bool run_closed = closed && !appended && all_beziers;
    auto made = offset_beziers(walked, v, o_full, d, run, run_closed);
    if (!made) return unexpected(made.error());
    for (std::size_t k = 0; k < run.size(); ++k) spans[run[k]] = std::move((*made)[k]);
  }
  Offset result;
  bool have_start = false;
  for (const auto& list : spans)
    for (const Span& span : list) {
      if (span.apex) continue;
      // The top loop begins where its first surviving span does. If the first Bezier's beginning
      // was cut away, that is the cut's point and not the offset of vertex 0.
      if (!have_start) result.start = span.start, have_start = true;
      result.segments.insert(result.segments.end(), span.segments.begin(), span.segments.end());
    }
  if (!have_start) result.start = o.front();
  result.spans = std::move(spans);
  return result;
}

// --- walls ---

using orvalinth::bezier::RationalBezier;

// Builds the ruled wall over the stretch t0 to t1 of one Bezier. The bottom is split at the same
// parameters as the top's pieces, so both curves have matching control points to rule between; the
// face's boundary is then a polyline of rim samples whose edges are tied to the exact curves.
void bezier_wall(Topology& topology, const Frame& frame, const std::array<Vec2, 4>& bezier, const BezierTop& top,
                 double t0, double t1, double height, bool forward) {
  auto placed = [&](const Vec2& p, double h) { return lift(frame, p, h); };
  const RationalBezier whole{
      {placed(bezier[0], 0), placed(bezier[1], 0), placed(bezier[2], 0), placed(bezier[3], 0)}, {1, 1, 1, 1}};
  std::vector<RationalBezier> bottom_pieces, top_pieces;
  if (top.apex) {
    bottom_pieces.push_back(whole.subsegment(t0, t1));
    const Vec3 apex = placed(*top.apex, height);
    // Four equal control points keep an apex the same degree as the bottom piece, so the two nets
    // still pair up.
    top_pieces.push_back(RationalBezier{{apex, apex, apex, apex}, {1, 1, 1, 1}});
  } else {
    for (std::size_t k = 0; k < top.pieces.size(); ++k) {
      bottom_pieces.push_back(whole.subsegment(top.params.at(k), top.params.at(k + 1)));
      const auto& [from, segment] = top.pieces[k];
      const Vec2 to = segment.end(from);
      if (const auto* b = std::get_if<Bezier>(&segment.kind))
        top_pieces.push_back(RationalBezier{
            {placed(from, height), placed(b->c1, height), placed(b->c2, height), placed(to, height)}, {1, 1, 1, 1}});
      else
        top_pieces.push_back(RationalBezier::line(placed(from, height), placed(to, height)));
    }
  }
  const NurbsCurve bottom_curve = beziers_curve(bottom_pieces);
  const NurbsCurve top_curve = beziers_curve(top_pieces);
  std::vector<Vec3> net;
  for (std::size_t i = 0; i < bottom_curve.points.size(); ++i) {
    // Bottom and top points alternate, the order expected for two points across and the bottom's
    // count along. The bottom's knots serve both rows.
    net.push_back(bottom_curve.points[i]);
    net.push_back(top_curve.points.at(i));
  }
  const geo::Surface surface(orvalinth::nurbs::surface::NurbsSurface::make(
      3, 1, bottom_curve.points.size(), 2, std::move(net), std::nullopt, bottom_curve.knots, {0, 0, 1, 1}));

  const std::vector<Vec2> rim = one_segment_rim(Bezier{bezier[1], bezier[2], bezier[3]}, bezier[0]);
  auto nearest = [&](double t) {
    // Maps a parameter to the rim sample nearest to it, so i / steps gives i back. Adjacent spans,
    // which share a parameter, thus share the same boundary sample.
    return std::size_t(std::clamp(std::round(steps * t), 0.0, double(rim.size() - 1)));
  };
  std::vector<Vec3> loop;
  for (std::size_t i = nearest(t0); i <= nearest(t1); ++i) loop.push_back(placed(rim[i], 0));
  const std::size_t bottom_count = loop.size();
  std::vector<Vec3> upper;
  if (top.apex) {
    upper.push_back(placed(*top.apex, height));
  } else {
    for (std::size_t k = 0; k < top.pieces.size(); ++k) {
      const std::vector<Vec2> piece_rim = one_segment_rim(top.pieces[k].second, top.pieces[k].first);
      // Every piece after the first skips its first rim point, which is the previous piece's last.
      for (std::size_t i = k == 0 ? 0 : 1; i < piece_rim.size(); ++i) upper.push_back(placed(piece_rim[i], height));
    }
  }
  const Index bottom_slot = topology.intern_curve(Curve(bottom_curve));
  // Both side edges must be made before the upper points are appended, while loop.back() is still
  // the bottom's end.
  const Index up = topology.intern_curve(Curve(geo::Line{loop.back(), upper.back()}));
  const Index down = topology.intern_curve(Curve(geo::Line{upper.front(), loop.front()}));
  std::optional<Index> top_slot;
  // An apex leaves a single upper point and so no top edge; the face closes through up and down
  // alone.
  if (upper.size() >= 2) top_slot = topology.intern_curve(Curve(top_curve));
  // One slot per boundary edge, in loop order. Three bottom points and two upper ones make five
  // edges: two along the bottom, up, one along the top, and down.
  CurveSlots slots(bottom_count - 1, bottom_slot);
  slots.push_back(up);
  for (std::size_t i = 0; i + 1 < upper.size(); ++i) slots.push_back(top_slot);
  slots.push_back(down);
  loop.insert(loop.end(), upper.rbegin(), upper.rend());
  topology.build_face(surface, loop, slots, {}, std::nullopt, !forward);
}

namespace {

struct Element {
  Vec2 start;
  Segment segment;
};

// Pairs each segment with the point it starts from. The closing line is added only on request and
// only for a gap above 1e-9.
std::vector<Element> elements_of(const Profile& loop, bool close) {
  std::vector<Element> out;
  Vec2 from = loop.start;
  for (const Segment& segment : loop.segments) {
    out.push_back({from, segment});
    from = segment.end(from);
  }
  if (close && !out.empty() && from.distance(loop.start) > 1e-9) out.push_back({from, Line{loop.start}});
  return out;
}

}  // namespace

// Walks the bottom's segments and takes the matching top elements in step, laying a plane for a
// line, a cone for an arc and ruled walls for a Bezier. The height must be positive, with base at
// the lower end. forward means the material lies to the left of travel, and decides which way the
// faces look.
orvalinth::Result<Unit, BuildError> tapered_walls_walk(Topology& topology, const Frame& base, const Profile& bottom,
                                                       const Profile& top, const std::vector<std::vector<Span>>& spans,
                                                       double height, bool forward, bool close) {
  const std::vector<Element> lower = elements_of(bottom, close);
  const std::vector<Element> upper = elements_of(top, close);
  std::size_t cursor = 0;
  // The offset gives one top element per bottom line or arc and one per run segment of a
  // Bezier; running out means the two lists disagree, an internal fault.
  auto next_top = [&]() -> const Element& {
    if (cursor >= upper.size()) throw std::logic_error("tapered walls: the top ran out of elements");
    return upper[cursor++];
  };
  for (std::size_t l = 0; l < lower.size(); ++l) {
    const Element& element = lower[l];
    if (const auto* b = std::get_if<Bezier>(&element.segment.kind)) {
      if (l >= spans.size()) throw std::logic_error("tapered walls: a Bezier without spans");
      for (const Span& span : spans[l]) {
        BezierTop wall_top;
        // An apex has no segment in the top loop, so the cursor must not advance for it.
        if (span.apex) {
          wall_top.apex = span.point;
        } else {
          for (std::size_t m = 0; m < span.segments.size(); ++m) {
            const Element& piece = next_top();
            wall_top.pieces.push_back({piece.start, piece.segment});
          }
          wall_top.params = span.params;
        }
        bezier_wall(topology, base, {element.start, b->c1, b->c2, b->to}, wall_top, span.t0, span.t1, height, forward);
      }
    } else if (const auto* line = std::get_if<Line>(&element.segment.kind)) {
      const Element& t = next_top();
      const auto* top_line = std::get_if<Line>(&t.segment.kind);
      if (top_line == nullptr) return unexpected(kinds_error());
      const Vec3 p0 = lift(base, element.start, 0), p1 = lift(base, line->to, 0);
      const Vec3 q0 = lift(base, t.start, height), q1 = lift(base, top_line->to, height);
      // The normal is u cross w. On a forward walk along x with w straight up it is (0, -1, 0), to
      // the right and out of the material; reversing u turns it round.
      const Vec3 u = forward ? p1 - p0 : p0 - p1;
      const Vec3 w = q0 - p0;
      const Vec3 normal = u.cross(w);
      // A side too short to define a plane gets no face. Its top element has been taken already,
      // so the following pairs stay aligned.
      if (!(u.length() > 1e-30) || !(normal.length() > 1e-30)) continue;
      const Vec3 u_hat = u / u.length(), n_hat = normal / normal.length();
      const geo::Frame plane{p0, u_hat, n_hat.cross(u_hat), n_hat};
      const std::vector<Vec3> corners{p0, p1, q1, q0};
      topology.face_with_straight_edges(geo::Surface(geo::Plane{plane}), corners);
    } else if (const auto* arc = std::get_if<Arc>(&element.segment.kind)) {
      const Element& t = next_top();
      const auto* top_arc = std::get_if<Arc>(&t.segment.kind);
      if (top_arc == nullptr) return unexpected(kinds_error());
      const Vec2 c = arc->centre;
      const double r0 = element.start.distance(c), r1 = t.start.distance(c);
      // The radius changes by r1 - r0 over the height: from 2 to 3 over a height of 1 gives 45
      // degrees, and a negative angle means the cone narrows upwards.
      const double half_angle = std::atan((r1 - r0) / height);
      const std::vector<Vec2> bottom_rim = one_segment_rim(element.segment, element.start);
      const std::vector<Vec2> top_rim = one_segment_rim(t.segment, t.start);
      const double a0 = std::atan2(element.start.y - c.y, element.start.x - c.x);
      double a1 = std::atan2(arc->to.y - c.y, arc->to.x - c.x);
      constexpr double two_pi = 6.283185307179586;
      // atan2 jumps at half a turn, so the end angle is moved to the side the arc travels towards:
      // counter-clockwise from 170 to -170 degrees becomes 170 to 190. Equal angles become a full
      // circle.
      if (arc->ccw && a1 <= a0) a1 += two_pi;
      if (!arc->ccw && a1 >= a0) a1 -= two_pi;
      const Index lower_circle = topology.intern_curve(
          Curve(geo::Circle{r0, {a0, a1}, geo::Frame{lift(base, c, 0), base.x, base.y, base.z}}));
      const Index upper_circle = topology.intern_curve(
          Curve(geo::Circle{r1, {a0, a1}, geo::Frame{lift(base, c, height), base.x, base.y, base.z}}));
      const Index up = topology.intern_curve(Curve(geo::Line{lift(base, arc->to, 0), lift(base, top_arc->to, height)}));
      const Index down = topology.intern_curve(Curve(geo::Line{lift(base, t.start, height), lift(base, element.start, 0)}));
      std::vector<Vec3> loop = lifted_at(base, bottom_rim, 0);
      // The top rim is added backwards so that the boundary runs along the bottom, up, back along
      // the top and down. The slots below follow the same order.
      for (std::size_t k = top_rim.size(); k-- > 0;) loop.push_back(lift(base, top_rim[k], height));
      CurveSlots slots(bottom_rim.size() - 1, lower_circle);
      slots.push_back(up);
      slots.insert(slots.end(), top_rim.size() - 1, upper_circle);
      slots.push_back(down);
      const geo::Surface cone(geo::Cone{geo::Frame{lift(base, c, 0), base.x, base.y, base.z}, r0, half_angle});
      // A counter-clockwise arc on a forward walk bulges out of the material. Changing either the
      // turn or the walk flips the face; changing both leaves it as it was.
      topology.build_face(cone, loop, slots, {}, std::nullopt, arc->ccw != forward);
    } else {
      return unexpected(kinds_error());
    }
  }
  return Unit{};
}

orvalinth::Result<Unit, BuildError> tapered_walls(Topology& topology, const Frame& base, const Profile& bottom,
                                                  const Profile& top, const std::vector<std::vector<Span>>& spans,
                                                  double height, bool outer) {
  // Material lies to the left of a counter-clockwise outer loop and of a clockwise hole, so either
  // counts as forward. The loops can be drawn in either direction without being reversed first.
  const bool ccw = is_ccw(bottom.points(sample_steps));
  return tapered_walls_walk(topology, base, bottom, top, spans, height, outer == ccw, true);
}

namespace {

// 1e-9 short of half of pi, which keeps the tangent of an accepted taper bounded, at about 1e9.
constexpr double right_angle = 1.5707963257948965;

bool taper_ok(double taper) { return std::isfinite(taper) && std::fabs(taper) < right_angle; }

// For a negative height the origin moves down by that much, so the walls can be built upwards over
// the absolute height: at height -3 the base lies 3 below the frame's plane and the other end on
// it.
Frame base_of(const Frame& frame, double height) {
  Frame base = frame;
  base.origin = frame.origin + frame.z * std::fmin(height, 0.0);
  return base;
}

}  // namespace

Extruded extrude_tapered(const Profile& profile, const Frame& frame, double height, double taper) {
  if (!taper_ok(taper)) return unexpected(sweep_error("extrude: the taper must be less than a right angle"));
  // Without a taper there is nothing to offset, so the plain extrusion does the work; this also
  // admits profiles that offset_walk would refuse.
  if (taper == 0) {
    if (height == 0 || !std::isfinite(height))
      return unexpected(sweep_error("extrude: height must be nonzero and finite"));
    return extrude_between(profile, base_of(frame, height), Slant{0, 0, 0}, Slant{0, 0, std::fabs(height)});
  }
  if (height == 0 || !std::isfinite(height))
    return unexpected(sweep_error("extrude: height must be nonzero and finite"));
  // A left-handed frame would build every face inside out.
  if (!(frame.x.cross(frame.y).dot(frame.z) > 0)) return unexpected(sweep_error("extrude: the frame is not right-handed"));
  if (auto ok = require_sweepable(profile, "extrude: the profile encloses no area -- it samples to fewer than three points",
                                  "extrude: a hole in the profile encloses no area -- it samples to fewer than three "
                                  "points");
      !ok)
    return unexpected(ok.error());
  std::vector<std::vector<Vec2>> rings{profile.points(sample_steps)};
  for (const Profile& hole : profile.holes) rings.push_back(hole.points(sample_steps));
  for (const auto& ring : rings)
    for (const Vec2& p : ring)
      if (!finite(p)) return unexpected(sweep_error("extrude: the profile has a point that is not finite"));
  if (auto simple = crossing::require_simple(profile, "extrude"); !simple) return unexpected(simple.error());
  // A hole outside the outer loop (or in another hole) would leave the caps open.
  if (sweep_common::holes_misplaced(rings))
    return unexpected(sweep_error("extrude: a hole lies outside the profile's outer loop"));

  const Frame base = base_of(frame, height);
  // The sideways distance at the other end: a height of 10 and a tangent of 0.1 give 1.
  const double d = height * std::tan(taper);
  const double thick = std::fabs(height);
  const bool turn0 = is_ccw(rings[0]);
  Profile outer_loop{profile.segments, {}, profile.start};
  // offset_walk measures to the right of travel, which is outwards only on a counter-clockwise
  // loop, hence the sign change for a clockwise one.
  auto outer = offset_walk(turn0 ? d : -d, outer_loop, true);
  if (!outer) return unexpected(outer.error());
  Profile top{outer->segments, {}, outer->start};
  std::vector<std::vector<std::vector<Span>>> hole_spans;
  for (std::size_t i = 0; i < profile.holes.size(); ++i) {
    const Profile& hole = profile.holes[i];
    const bool ccw = profile::twice_signed_area(rings[i + 1]) * 0.5 > 0;
    // Holes take the opposite sign, so a positive d widens the outer loop and narrows the holes:
    // the material grows on both.
    auto offset = offset_walk(ccw ? -d : d, Profile{hole.segments, {}, hole.start}, true);
    if (!offset) return unexpected(offset.error());
    top.holes.push_back(Profile{offset->segments, {}, offset->start});
    hole_spans.push_back(std::move(offset->spans));
  }
  std::vector<std::vector<Vec2>> top_rings{top.points(sample_steps)};
  for (const Profile& hole : top.holes) top_rings.push_back(hole.points(sample_steps));
  // A taper far past the profile's size overflows the top.
  for (const auto& ring : top_rings)
    for (const Vec2& p : ring)
      if (!finite(p)) return unexpected(sweep_error("extrude: the profile has a point that is not finite"));
  // The tests in offset_walk look at single segments and runs. This one looks at the whole top,
  // catching an outer loop that has turned inside out and loops that now cross one another.
  if (is_ccw(top_rings[0]) != turn0 || top.crossing()) return unexpected(closes_profile());

  std::vector<std::vector<Vec2>> all = rings;
  all.insert(all.end(), top_rings.begin(), top_rings.end());
  // The tolerance is taken over both ends together, since one Topology welds them all. The
  // infinite floor leaves the size of the samples' box to decide.
  const double weld = sweep_common::weld_for(all, INFINITY);
  if (sweep_common::has_feature_below(rings, weld) || sweep_common::has_feature_below(top_rings, weld))
    return unexpected(sweep_error("extrude: the profile has a feature smaller than the weld tolerance"));

  Topology topology = Topology::with_weld_tolerance(weld);
  // Ring 0 is the cap's outer boundary and the others its holes. The points are samples of the
  // same loops the walls follow, so the edges of caps and walls can weld.
  auto add_cap = [&](const std::vector<std::vector<Vec2>>& caps, double h, const geo::Frame& plane) {
    std::vector<std::vector<Vec3>> holes;
    for (std::size_t i = 1; i < caps.size(); ++i) holes.push_back(lifted_at(base, caps[i], h));
    topology.build_face(geo::Surface(geo::Plane{plane}), lifted_at(base, caps[0], 0 + h), std::nullopt, holes,
                        std::nullopt, false);
  };
  // Swapping x and y and negating z keeps the plane's frame right-handed while the lower cap faces
  // down, away from the body.
  add_cap(rings, 0, geo::Frame{base.origin, base.y, base.x, -base.z});
  add_cap(top_rings, thick, geo::Frame{base.origin + base.z * thick, base.x, base.y, base.z});
  if (auto ok = tapered_walls(topology, base, outer_loop, top, outer->spans, thick, true); !ok)
    return unexpected(ok.error());
  // The offsets were pushed in the order of the holes, so one index picks a hole, its top loop and
  // its spans.
  for (std::size_t i = 0; i < profile.holes.size() && i < top.holes.size() && i < hole_spans.size(); ++i) {
    const Profile& hole = profile.holes[i];
    if (auto ok = tapered_walls(topology, base, Profile{hole.segments, {}, hole.start}, top.holes[i], hole_spans[i],
                                thick, false);
        !ok)
      return unexpected(ok.error());
  }
  return std::move(topology).finish();
}

// Builds walls without caps. An open profile has no inside, so d is not adjusted for winding: a
// positive one moves the walls to the right of travel.
Extruded extrude_open_tapered(const Profile& profile, const Frame& frame, double height, double taper) {
  if (!taper_ok(taper)) return unexpected(sweep_error("extrude: the taper must be less than a right angle"));
  if (taper == 0) return extrude_open(profile, frame, height);
  if (height == 0 || !std::isfinite(height))
    return unexpected(sweep_error("extrude_open: height must be nonzero and finite"));
  if (profile.segments.empty()) return unexpected(sweep_error("extrude_open: the profile has no segment to sweep"));
  if (!(frame.x.cross(frame.y).dot(frame.z) > 0))
    return unexpected(sweep_error("extrude_open: the frame is not right-handed"));
  const Frame base = base_of(frame, height);
  const double d = height * std::tan(taper);
  const Profile loop{profile.segments, {}, profile.start};
  // A profile whose ends meet within 1e-9 is offset as a loop, so its first and last segments are
  // mitred together; otherwise each end moves along its own normal.
  const bool closed = profile.end().distance(profile.start) < 1e-9;
  auto offset = offset_walk(d, loop, closed);
  if (!offset) return unexpected(offset.error());
  const Profile top{offset->segments, {}, offset->start};
  const std::vector<std::vector<Vec2>> rings{loop.points(sample_steps), top.points(sample_steps)};
  for (const auto& ring : rings)
    for (const Vec2& p : ring)
      if (!finite(p)) return unexpected(sweep_error("extrude_open: the profile has a point that is not finite"));
  Topology topology = Topology::with_weld_tolerance(sweep_common::weld_for(rings, INFINITY));
  // The last argument is false so that no closing side is added; offset_walk added none either,
  // which keeps bottom and top elements paired.
  if (auto ok = tapered_walls_walk(topology, base, loop, top, offset->spans, std::fabs(height), true, false); !ok)
    return unexpected(ok.error());
  return std::move(topology).finish();
}

}  // namespace orvalinth_dravelmont::extrude
