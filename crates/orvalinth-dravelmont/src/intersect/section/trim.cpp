// Chain ends at face boundaries: the edge curve a chain end lies on, and the joining of chain
// ends that face each other across a dip in a face's mesh boundary.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "foundation/angles.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "records.hpp"

namespace orvalinth_dravelmont::section {

namespace geo = orvalinth::nurbs::geometry;

namespace {

// An edge bounds a face when no triangle lies across it or the one across belongs to another face.
bool boundary_edge(const Body& body, std::uint32_t triangle, std::uint8_t edge) {
  const auto across = body.opposite(triangle, edge);
  return !across || body.face_of[across->first] != body.face_of[triangle];
}

// The clamp keeps the foot within the segment, and a segment of zero length is treated as the
// point p.
double segment_distance(const Vec3& q, const Vec3& p, const Vec3& p2) {
  const Vec3 d = p2 - p;
  const double dd = d.length_squared();
  double t = dd > 0 ? (q - p).dot(d) / dd : 0.0;
  t = std::fmin(std::fmax(t, 0.0), 1.0);
  return q.distance(p + d * t);
}

}  // namespace

// Works on the untrimmed form of the curve: lines and circles in closed form, ellipses and splines
// through a parameter search. Empty for other kinds of curve, for a circle whose range is not
// finite, and for an ellipse with no spline form.
std::optional<Vec3> nearest_on_curve(const Curve& curve, const Vec3& p) {
  const Curve& c = curve.untrimmed();
  if (const auto* line = std::get_if<geo::Line>(&c)) {
    const Vec3 d = line->end - line->start;
    const double dd = d.length_squared();
    double t = dd > 0 ? (p - line->start).dot(d) / dd : 0.0;
    t = std::fmin(std::fmax(t, 0.0), 1.0);
    return line->start + d * t;
  }
  if (const auto* circle = std::get_if<geo::Circle>(&c)) {
    const geo::Frame& f = circle->frame;
    const Vec3 v = p - f.origin;
    double a = std::atan2(v.dot(f.y), v.dot(f.x));
    // The range may run downwards, so its bounds are put in order first.
    const double lo = std::fmin(circle->range.first, circle->range.second);
    const double hi = std::fmax(circle->range.first, circle->range.second);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    // Whole turns at once for a range far from the angle; the loops then settle the last turn.
    if (a < lo - 1e-9) a += std::ceil((lo - 1e-9 - a) / two_pi) * two_pi;
    while (a < lo - 1e-9) a += two_pi;
    // Brings the angle to the lowest turn that is not below lo, so that one comparison with hi
    // tells whether it lies on the arc.
    if (a - two_pi >= lo - 1e-9) a -= std::floor((a - (lo - 1e-9)) / two_pi) * two_pi;
    while (a - two_pi >= lo - 1e-9) a -= two_pi;
    // Off the arc, the end nearer by angle wins. For a range of 1 to 2 and an angle of -0.5, a is
    // now about 5.78; lo is 1.5 away and hi about 3.78, so lo is taken.
    if (a > hi + 1e-9) a = (lo + two_pi - a) < (a - hi) ? lo : hi;
    return f.origin + f.x * (circle->radius * std::cos(a)) + f.y * (circle->radius * std::sin(a));
  }
  if (std::holds_alternative<geo::Ellipse>(c)) {
    const auto n = c.as_nurbs();
    if (!n) return std::nullopt;
    return n->point(n->nearest_parameter(p));
  }
  if (const auto* n = std::get_if<NurbsCurve>(&c)) return n->point(n->nearest_parameter(p));
  return std::nullopt;
}

// First asks whether any event puts the chain end on this side's face boundary, and only then
// searches the face's trims for the nearest edge curve. The result points into solid.edge_curves,
// so it is valid only while that list is left alone; null means the end should stay on the
// surface.
const Curve* trim_curve_at(const TrimmedBrep& solid, const Body& body, Side side, std::uint32_t face,
                           const std::vector<Event>& events, double tolerance, const Vec3& point) {
  bool marked = false;
  for (const Event& ev : events) {
    if (const auto* edge = std::get_if<EdgeEvent>(&ev)) {
      // The side is tested first because the triangle index has meaning only in the body of that
      // side.
      if (edge->side == side && boundary_edge(body, edge->key.triangle, edge->key.edge)) marked = true;
    } else if (const auto* vertex = std::get_if<VertexEvent>(&ev)) {
      if (vertex->side == side && body.face_boundary(face).vertices.contains(vertex->vertex)) marked = true;
    }
    if (marked) break;
  }
  if (!marked || face >= solid.faces.size()) return nullptr;
  const Curve* best = nullptr;
  double best_d = INFINITY;
  for (auto l : solid.faces[face].loops) {
    if (l >= solid.loops.size()) continue;
    for (auto t : solid.loops[l].trims) {
      if (t >= solid.trims.size()) continue;
      const auto& ci = solid.trims[t].curve;
      if (!ci || *ci >= solid.edge_curves.size()) continue;
      const Curve& curve = solid.edge_curves[*ci];
      const auto on = nearest_on_curve(curve, point);
      if (!on) continue;
      const double d = on->distance(point);
      // A curve further than 4 tolerance is no match, even if it is the nearest. On a tie the
      // first one found stays.
      if (d <= 4 * tolerance && d < best_d) {
        best = &curve;
        best_d = d;
      }
    }
  }
  return best;
}

namespace {

// One chain end on the face boundary of one side. An end that lies on the boundaries of both faces
// is listed twice, once per side.
struct FreeEnd {
  std::size_t chain;
  int end;
  Vec3 point;
  // The longest boundary length found at this end, which sets how wide a gap may be bridged from
  // it.
  double spacing;
  Side side;
};

// Collects points from the given end inwards until the length walked reaches the limit, including
// the point that reaches it. With points 1 apart and a limit of 2.5, it returns four. A limit of
// zero returns the end point alone.
std::vector<Vec3> end_stretch(double limit, const std::vector<Vec3>& points, int end) {
  std::vector<Vec3> out;
  if (points.empty()) return out;
  const std::size_t n = points.size();
  auto at = [&](std::size_t k) { return end == 0 ? points[k] : points[n - 1 - k]; };
  out.push_back(at(0));
  double sum = 0;
  for (std::size_t k = 1; k < n && sum < limit; ++k) {
    sum += at(k).distance(at(k - 1));
    out.push_back(at(k));
  }
  return out;
}

// The geometric tests for one face pair, each asked for one side at a time. It holds references to
// both bodies and changes neither.
class Bridger {
 public:
  Bridger(const Body& first, const Body& second, FacePair faces, double tolerance)
      : first_(first), second_(second), faces_(faces), tolerance_(tolerance) {}

  const Body& body(Side s) const { return s == Side::First ? first_ : second_; }
  std::uint32_t face(Side s) const { return s == Side::First ? faces_.first : faces_.second; }

  static const std::vector<Event>& events(const RawChain& c, int end) { return end == 0 ? c.start_events : c.end_events; }
  static const Vec3& point(const RawChain& c, int end) { return end == 0 ? c.points.front() : c.points.back(); }

  // An empty result means that the end does not touch this side's face boundary, so the call both
  // finds the free ends and measures them. Of several lengths the largest counts.
  std::optional<double> spacing(const std::vector<Event>& evs, Side side) const {
    const Body& b = body(side);
    std::optional<double> best;
    auto offer = [&](double length) { best = best ? std::fmax(*best, length) : length; };
    for (const Event& ev : evs) {
      if (const auto* edge = std::get_if<EdgeEvent>(&ev)) {
        if (edge->side != side || !boundary_edge(b, edge->key.triangle, edge->key.edge)) continue;
        const auto& t = b.triangles[edge->key.triangle];
        offer(t[edge->key.edge].distance(t[(edge->key.edge + 1) % 3]));
      } else if (const auto* vertex = std::get_if<VertexEvent>(&ev)) {
        if (vertex->side != side) continue;
        const auto& around = b.face_boundary(face(side)).around;
        if (const auto it = around.find(vertex->vertex); it != around.end()) offer(it->second.first);
      }
    }
    return best;
  }

  // True when each chain point in the stretch at this end lies within 2 tolerance of some boundary
  // segment. This tells an end that runs along the boundary from one that merely arrives there.
  // Only the points are tested, not the lines between them.
  bool hugs_boundary(double limit, const RawChain& chain, int end, Side side) const {
    const auto& segments = body(side).face_boundary(face(side)).segments;
    if (segments.empty()) return false;
    for (const Vec3& p : end_stretch(limit, chain.points, end)) {
      double best = INFINITY;
      for (const auto& s : segments) best = std::fmin(best, segment_distance(p, s[0], s[1]));
      if (!(best <= 2 * tolerance_)) return false;
    }
    return true;
  }

  // Gathers this side's triangles named by the end's events and the ones across their edges,
  // sorted and without duplicates.
  std::vector<std::uint32_t> triangles_near_end(const RawChain& chain, int end, Side side) const {
    const Body& b = body(side);
    std::vector<std::uint32_t> found;
    for (const Event& ev : events(chain, end)) {
      if (const auto* edge = std::get_if<EdgeEvent>(&ev)) {
        // An edge event of the other side names the triangle of this body that it met in `other`.
        found.push_back(edge->side == side ? edge->key.triangle : edge->other);
      } else if (const auto* vertex = std::get_if<VertexEvent>(&ev)) {
        if (vertex->side != side) continue;
        const auto& around = b.face_boundary(face(side)).around;
        if (const auto it = around.find(vertex->vertex); it != around.end())
          found.insert(found.end(), it->second.second.begin(), it->second.second.end());
      }
    }
    // The count is fixed before neighbours are appended to the same list, so the search stops
    // after one ring.
    const std::size_t own = found.size();
    for (std::size_t k = 0; k < own; ++k) {
      const std::uint32_t t = found[k];
      if (t >= b.triangles.size()) continue;
      for (std::uint8_t e = 0; e < 3; ++e)
        if (const auto across = b.opposite(t, e)) found.push_back(across->first);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // An `other` triangle names the other body's triangle; keep only what this body holds.
    found.erase(std::remove_if(found.begin(), found.end(), [&](std::uint32_t t) { return t >= b.triangles.size(); }),
                found.end());
    return found;
  }

 private:
  const Body& first_;
  const Body& second_;
  FacePair faces_;
  double tolerance_;
};

}  // namespace

// Lists the chain ends on a face boundary, pairs those on the same side that are close enough, and
// joins the pairs greedily from the shortest gap up. Each end is bridged at most once. A pair may
// be the two ends of one chain, which then closes. Chains with no accepted partner come back
// unchanged.
std::vector<RawChain> bridge_dips(const Body& first, const Body& second, std::vector<RawChain> chains, FacePair faces,
                                  double tolerance, double eps) {
  const Bridger ctx(first, second, faces, tolerance);
  std::vector<FreeEnd> free;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    if (chains[c].closed || chains[c].points.empty()) continue;
    for (int end = 0; end < 2; ++end)
      for (Side side : {Side::First, Side::Second})
        if (const auto spacing = ctx.spacing(Bridger::events(chains[c], end), side))
          free.push_back({c, end, Bridger::point(chains[c], end), *spacing, side});
  }
  if (free.size() < 2) return chains;
  struct Candidate {
    double d;
    std::size_t i, j;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < free.size(); ++i)
    for (std::size_t j = i + 1; j < free.size(); ++j) {
      if (free[i].side != free[j].side) continue;
      if (free[i].chain == free[j].chain && free[i].end == free[j].end) continue;
      const double d = free[i].point.distance(free[j].point);
      // The reach follows the mesh: with boundary spacings of 1 and 3, gaps up to 6 are
      // considered.
      if (d <= 2 * std::fmax(free[i].spacing, free[j].spacing)) candidates.push_back({d, i, j});
    }
  // Equal gaps keep the order in which they were listed, so the outcome does not vary between
  // runs.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) { return x.d < y.d; });

  using End = std::pair<std::size_t, int>;
  // A slot emptied by a join stays in place, so the indices held in the tables below remain valid.
  std::vector<std::optional<RawChain>> slots(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) slots[c] = std::move(chains[c]);
  // Maps an end as first numbered to the slot and end where it sits now; slot_ends is the inverse.
  // Candidates keep naming the first numbering, so both tables must follow every reversal and
  // join.
  std::map<End, End> owner;
  std::vector<std::array<End, 2>> slot_ends(slots.size());
  for (std::size_t c = 0; c < slots.size(); ++c) {
    owner[{c, 0}] = {c, 0};
    owner[{c, 1}] = {c, 1};
    slot_ends[c] = {End{c, 0}, End{c, 1}};
  }
  std::set<End> bridged;
  auto reverse_chain = [&](std::size_t s) {
    RawChain& ch = *slots[s];
    std::reverse(ch.points.begin(), ch.points.end());
    std::swap(ch.start_events, ch.end_events);
    std::swap(slot_ends[s][0], slot_ends[s][1]);
    owner[slot_ends[s][0]] = {s, 0};
    owner[slot_ends[s][1]] = {s, 1};
  };
  for (const Candidate& cand : candidates) {
    const FreeEnd& fi = free[cand.i];
    const FreeEnd& fj = free[cand.j];
    const End ei{fi.chain, fi.end}, ej{fj.chain, fj.end};
    // An end that was bridged may now lie inside a joined chain, where its owner entry is no
    // longer kept up.
    if (bridged.contains(ei) || bridged.contains(ej)) continue;
    const auto [sa, a] = owner.at(ei);
    const auto [sb, b] = owner.at(ej);
    if (!slots[sa] || !slots[sb]) continue;
    // Both chains must follow the boundary for about the length of the gap. One side serves for
    // both, since candidates pair only ends of the same side.
    if (!ctx.hugs_boundary(cand.d, *slots[sa], a, fi.side) || !ctx.hugs_boundary(cand.d, *slots[sb], b, fi.side))
      continue;
    const Vec3 g = fj.point - fi.point;
    const double gl = g.length();
    // Ends that coincide leave no gap direction to test, so they are not joined here.
    if (!(gl > 1e-30)) continue;
    // The unit vector from the chain's end towards its inside, taken over a stretch as long as the
    // gap so that one short segment does not decide it.
    auto direction = [&](const RawChain& ch, int end) -> std::optional<Vec3> {
      const auto stretch = end_stretch(cand.d, ch.points, end);
      const Vec3 span = stretch.back() - stretch.front();
      const double len = span.length();
      if (!(len > 1e-30)) return std::nullopt;
      return span / len;
    };
    const auto ta = direction(*slots[sa], a);
    const auto tb = direction(*slots[sb], b);
    if (!ta || !tb) continue;
    const Vec3 gu = g / gl;
    // The gap must carry on both chains to within 60 degrees. For one chain ending at x = 1 and
    // another starting at x = 2, both along x, the products are -1 and 1.
    if (!(gu.dot(*ta) <= -0.5 && gu.dot(*tb) >= 0.5)) continue;
    bool on_meshes = true;
    for (Side side : {Side::First, Side::Second}) {
      std::vector<std::uint32_t> tris = ctx.triangles_near_end(*slots[sa], a, side);
      const auto more = ctx.triangles_near_end(*slots[sb], b, side);
      tris.insert(tris.end(), more.begin(), more.end());
      // A side with no triangles near either end is not tested and does not block the bridge.
      if (tris.empty()) continue;
      const Body& body = ctx.body(side);
      // The straight bridge is sampled at its quarter points, and each must lie within 2 tolerance
      // of the nearby triangles of both bodies.
      for (double f : {0.25, 0.5, 0.75}) {
        const Vec3 q = fi.point + g * f;
        double best = INFINITY;
        for (std::uint32_t t : tris) {
          const auto& tri = body.triangles[t];
          best = std::fmin(best, boolean::closest_on_triangle(q, tri[0], tri[1], tri[2]).distance);
        }
        if (!(best <= 2 * tolerance)) on_meshes = false;
      }
      if (!on_meshes) break;
    }
    if (!on_meshes) continue;
    bridged.insert(ei);
    bridged.insert(ej);
    // Both ends belong to one chain, so the bridge closes it. With two points or fewer it stays
    // open, though its ends still count as bridged.
    if (sa == sb) {
      RawChain& ch = *slots[sa];
      if (ch.points.size() > 2) {
        ch.closed = true;
        ch.start_events.clear();
        ch.end_events.clear();
      }
      continue;
    }
    // Turns the chains so that the first ends at the gap and the second starts there, which lets
    // the join be a plain append.
    if (a == 0) reverse_chain(sa);
    if (b == 1) reverse_chain(sb);
    RawChain joined = std::move(*slots[sa]);
    RawChain other = std::move(*slots[sb]);
    slots[sa].reset();
    slots[sb].reset();
    // A shared point at the joint is kept once.
    const bool skip_first = !other.points.empty() && !joined.points.empty() &&
                            other.points.front().distance(joined.points.back()) <= eps;
    joined.points.insert(joined.points.end(), other.points.begin() + (skip_first ? 1 : 0), other.points.end());
    joined.end_events = std::move(other.end_events);
    // The joined chain ends where the second one did, so that end must now lead to this slot;
    // otherwise a later candidate would look it up in the emptied one.
    slot_ends[sa][1] = slot_ends[sb][1];
    owner[slot_ends[sa][0]] = {sa, 0};
    owner[slot_ends[sa][1]] = {sa, 1};
    slots[sa] = std::move(joined);
  }
  std::vector<RawChain> out;
  for (auto& s : slots)
    if (s) out.push_back(std::move(*s));
  return out;
}

}  // namespace orvalinth_dravelmont::section
