/*
 * Builds the ruled body between two placed profiles. Each profile is turned into sides, a side
 * being a run of cubic rational Bezier pieces; the second profile's sides are then reordered to
 * follow the first's, and the piece counts of paired sides are evened out. Each pair of pieces
 * becomes one face, straight from one profile to the other, and a solid gets a planar cap at both
 * ends. The steps must run in that order, because faces are paired purely by side and piece index.
 * Lofting through more sections uses the same side, alignment and plane helpers.
 */
#include "orvalinth_dravelmont/loft.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "orvalinth_dravelmont/crossing.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "sweep/sweep_common.hpp"

namespace orvalinth_dravelmont::loft {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;
using profile::Arc;
using Kind = BuildError::Kind;

// Identifies the arc a side came from, in profile coordinates. The radius is left out: consecutive
// segments share an end point, so arcs about one centre also share their radius.
struct ArcKey {
  Vec2 centre;
  bool ccw;
};

// A missing key matches nothing, not even another missing key. The allowed distance grows with the
// centres' distance from the profile origin: about 1e-2 for centres near (99,0).
bool same_arc(const std::optional<ArcKey>& p, const std::optional<ArcKey>& q) {
  if (!p || !q || p->ccw != q->ccw) return false;
  const double reach = (std::fmax(p->centre.length(), q->centre.length()) + 1) * 1e-4;
  return p->centre.distance(q->centre) < reach;
}

Vec3 chord(const RationalBezier& piece) { return piece.points[3] - piece.points[0]; }

// Weights are reversed together with their points, so the piece traces the same curve from its
// other end.
RationalBezier reversed_piece(const RationalBezier& piece) {
  return {{piece.points[3], piece.points[2], piece.points[1], piece.points[0]},
          {piece.weights[3], piece.weights[2], piece.weights[1], piece.weights[0]}};
}

std::vector<Vec2> ring_samples(const Profile& profile) { return profile.points(extrude::sample_steps); }

// Whether every sample of a ring placed by `frame` lies strictly on one side of `plane`'s plane.
bool on_one_side(const std::vector<Vec2>& ring, const Frame& frame, const Frame& plane) {
  bool above = false, below = false;
  for (const Vec2& p : ring) {
    const double h = (frame.place(p.x, p.y) - plane.origin).dot(plane.z);
    // Both tests are negated, so a sample exactly on the plane, or a NaN height, sets both flags.
    // Touching the plane therefore counts as cutting it.
    if (!(h > 0)) below = true;
    if (!(h < 0)) above = true;
  }
  return !(above && below);
}

}  // namespace

// The knots are clamped at 0 and 1, which makes the curve identical to the piece, with the same
// parameter. Face edges can therefore be sampled on the piece and still match the curve.
NurbsCurve bezier_curve(const RationalBezier& piece) {
  return NurbsCurve::make(3, {piece.points.begin(), piece.points.end()},
                          std::vector<double>(piece.weights.begin(), piece.weights.end()), {0, 0, 0, 0, 1, 1, 1, 1});
}

// Splits an outline into sides, merging consecutive segments that carry on in the same direction
// or on the same arc. Without the merging, an edge drawn in two parts would count as two sides and
// fail the equal-count check against a profile that draws it in one. The returned flag tells
// whether the outline is closed.
std::pair<bool, std::vector<Side>> sides(const Profile& profile, const Frame& frame, bool close) {
  std::vector<Side> lists;
  std::vector<std::optional<ArcKey>> keys;
  Vec2 current = profile.start;
  for (const profile::Segment& segment : profile.segments) {
    lists.push_back(segment.beziers(current, frame));
    if (const auto* arc = std::get_if<Arc>(&segment.kind))
      keys.push_back(ArcKey{arc->centre, arc->ccw});
    else
      keys.push_back(std::nullopt);
    current = segment.end(current);
  }
  const double gap = current.distance(profile.start);
  // An outline that must close gets a straight side across a gap of 1e-9 or more. A smaller gap is
  // taken as already closed, since a line across it would be a degenerate side.
  if (close && gap >= 1e-9) {
    lists.push_back(
        {RationalBezier::line(frame.place(current.x, current.y), frame.place(profile.start.x, profile.start.y))});
    keys.push_back(std::nullopt);
  }
  std::vector<Side> out;
  std::vector<std::optional<ArcKey>> side_keys;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].empty()) continue;
    bool join = false;
    if (!out.empty() && !out.back().empty()) {
      // Sides that are not arcs are compared by the chords that meet at the joint. Chords (1,0,0)
      // and (2,0,0) have a zero cross product and a positive dot product, so they join. A chord
      // that doubles back is just as parallel, but its negative dot product keeps it a separate
      // side.
      if (!side_keys.back() && !keys[i]) {
        const Vec3 p = chord(out.back().back()), c = chord(lists[i].front());
        const double limit = std::fmax(p.length(), 1e-300) * std::fmax(c.length(), 1e-300) * 1e-9;
        join = p.cross(c).length() < limit && p.dot(c) > 0;
      } else {
        join = same_arc(side_keys.back(), keys[i]);
      }
    }
    if (join) {
      // The joined side keeps the key of its first segment, so later segments are compared with
      // that arc rather than with the latest one.
      out.back().insert(out.back().end(), lists[i].begin(), lists[i].end());
    } else {
      out.push_back(lists[i]);
      side_keys.push_back(keys[i]);
    }
  }
  const bool closed = close || gap < 1e-9;
  // An arc may have been split by the profile's start point, leaving its halves first and last in
  // the list. The first is appended to the last, so that side then runs across the start and the
  // list begins at what was the second side. A full circle has already become a single side, and
  // the size test keeps it from being joined to itself.
  if (closed && out.size() >= 2 && same_arc(side_keys.back(), side_keys.front())) {
    out.back().insert(out.back().end(), out.front().begin(), out.front().end());
    out.erase(out.begin());
  }
  return {closed, out};
}

// Order is reversed at three levels: the sides, the pieces within a side and the points within a
// piece. Reversing fewer would break the end-to-start continuity of the outline.
std::vector<Side> reversed_sides(const std::vector<Side>& sides) {
  std::vector<Side> out;
  for (auto side = sides.rbegin(); side != sides.rend(); ++side) {
    Side reversed;
    for (auto piece = side->rbegin(); piece != side->rend(); ++piece) reversed.push_back(reversed_piece(*piece));
    out.push_back(std::move(reversed));
  }
  return out;
}

namespace {

// The candidate walk of `candidates` (each tried at every shift when closed, at none otherwise)
// whose side starts lie nearest to the reference's; ties keep the earlier candidate and shift.
std::vector<Side> nearest_walk(const std::vector<Side>& reference, std::span<const std::vector<Side>* const> candidates,
                               bool closed) {
  // Candidates must be non-empty and each must hold as many sides as the reference, because they
  // are indexed modulo n. Two candidates for a closed outline of four sides give eight walks to
  // cost.
  const std::size_t n = reference.size();
  const std::vector<Side>* best = candidates.front();
  std::size_t best_shift = 0;
  double best_cost = INFINITY;
  bool first = true;
  for (const std::vector<Side>* candidate : candidates) {
    for (std::size_t shift = 0; shift < (closed ? n : 1); ++shift) {
      double cost = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const Side& side = (*candidate)[(shift + k) % n];
        if (side.empty() || reference[k].empty()) continue;
        cost += side.front().points[0].distance(reference[k].front().points[0]);
      }
      // The first walk is accepted whatever its cost, so there is a result even when the costs are
      // not comparable. Later ones must win by more than 1e-12, which keeps rounding from changing
      // the choice between symmetrical starts.
      if (first || cost < best_cost - 1e-12) {
        best = candidate, best_shift = shift, best_cost = cost;
        first = false;
      }
    }
  }
  std::vector<Side> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back((*best)[(best_shift + k) % n]);
  return out;
}

// The vector area of a closed outline in space (its normal, as long as the area it encloses),
// from four points a piece taken about the outline's first point.
Vec3 vector_area(const std::vector<Side>& sides) {
  // Parameter 1 is not sampled because the next piece starts there.
  std::vector<Vec3> ring;
  for (const Side& side : sides)
    for (const RationalBezier& piece : side)
      for (double t : {0.0, 0.25, 0.5, 0.75}) ring.push_back(piece.point(t));
  Vec3 area{0, 0, 0};
  if (ring.empty()) return area;
  // Sums a fan of triangles about the first point, wrapping from the last sample to the first. A
  // unit square walked counterclockwise about z gives (0,0,1) after halving, and walked clockwise
  // (0,0,-1).
  for (std::size_t i = 0; i < ring.size(); ++i)
    area = area + (ring[i] - ring[0]).cross(ring[i + 1 == ring.size() ? 0 : i + 1] - ring[0]);
  return area * 0.5;
}

}  // namespace

// Tries both directions and judges them by distance alone; on a tie the given direction wins. An
// open outline cannot change its start, so it is merely kept or reversed. Lists of different
// length come back unchanged, and callers must refuse those themselves.
std::vector<Side> walked_like(const std::vector<Side>& reference, const std::vector<Side>& other, bool closed) {
  if (reference.empty() || other.size() != reference.size()) return other;
  const std::vector<Side> reversed = reversed_sides(other);
  const std::vector<Side>* candidates[] = {&other, &reversed};
  return nearest_walk(reference, candidates, closed);
}

std::vector<Side> aligned_to(const std::vector<Side>& reference, bool reference_closed, const std::vector<Side>& other,
                             bool closed) {
  if (reference.empty() || other.size() != reference.size()) return other;
  if (reference_closed && closed) {
    // Outlines of one side each (a circle, an ellipse) start where their reversal starts, so the
    // distances of the side starts cannot tell the two ways round apart, and outlines that run
    // opposite ways round the lofting direction twist the faces through each other. The way
    // round is taken from the outlines' areas when their planes are not square to each other;
    // only the start is then chosen by the distances.
    const Vec3 a = vector_area(reference), b = vector_area(other);
    const double along = a.dot(b);
    // The test is relative to both areas, so it does not depend on the profiles' size. Nearly
    // perpendicular planes, or an outline enclosing no area, fail it and fall through to the
    // distance comparison.
    if (std::fabs(along) > 1e-6 * a.length() * b.length()) {
      const std::vector<Side> reversed = reversed_sides(other);
      const std::vector<Side>* candidates[] = {along > 0 ? &other : &reversed};
      return nearest_walk(reference, candidates, true);
    }
  }
  return walked_like(reference, other, closed);
}

// Gives both sides the same number of pieces without changing their shape. At most one of the two
// calls splits anything, because after the first the counts agree unless a side is empty, and an
// empty side cannot be grown.
std::pair<Side, Side> matched(Side first, Side second) {
  auto grow = [](Side& shorter, std::size_t length) {
    while (!shorter.empty() && shorter.size() < length) {
      std::size_t longest = 0;
      // On equal lengths the later piece is taken. Straight pieces of lengths 4 and 2 grown to
      // four pieces become 2, 2, 2 and then 2, 2, 1, 1.
      for (std::size_t i = 0; i < shorter.size(); ++i)
        if (chord(shorter[i]).length() >= chord(shorter[longest]).length()) longest = i;
      // A copy is needed because the slot is overwritten with the first half before the second
      // half is cut.
      const RationalBezier piece = shorter[longest];
      shorter[longest] = piece.subsegment(0, 0.5);
      shorter.insert(shorter.begin() + std::ptrdiff_t(longest) + 1, piece.subsegment(0.5, 1));
    }
  };
  grow(first, second.size());
  grow(second, first.size());
  return {std::move(first), std::move(second)};
}

// Measures how far b's samples rise from a's plane, relative to the reach of both profiles from
// a's origin. With a reach of 100, a height up to 1e-7 still counts as one plane. The negated
// comparison makes a NaN height count as one plane too, so callers refuse it.
bool in_one_plane(const Profile& a, const Frame& frame_a, const Profile& b, const Frame& frame_b) {
  double size = 0, height = 0;
  for (const Vec2& p : a.points(extrude::sample_steps)) size = std::fmax(size, frame_a.place(p.x, p.y).distance(frame_a.origin));
  for (const Vec2& p : b.points(extrude::sample_steps)) {
    const Vec3 placed = frame_b.place(p.x, p.y);
    size = std::fmax(size, placed.distance(frame_a.origin));
    height = std::fmax(height, std::fabs((placed - frame_a.origin).dot(frame_a.z)));
  }
  return !(height > 1e-9 * std::fmax(size, 1e-300));
}

// With solid set, open outlines are closed, self-crossing ones are refused and caps are added;
// otherwise only the side faces are built. The refusals come before any topology exists, so a
// failure leaves nothing half built.
Lofted loft_with(const Profile& a, const Frame& frame_a, const Profile& b, const Frame& frame_b, bool solid) {
  if (!a.holes.empty() || !b.holes.empty())
    return unexpected(sweep_error("loft: profiles with holes are not lofted yet"));
  if (a.segments.empty() || b.segments.empty()) return unexpected(sweep_error("loft: a profile has no sides"));
  if (sweep_common::any_invalid_spline(a) || sweep_common::any_invalid_spline(b))
    return unexpected(
        BuildError::fixed(Kind::invalid_segment, "loft: a free-form segment is not an evaluable NURBS curve"));
  // A left-handed frame would turn its cap inside out.
  for (const Frame* frame : {&frame_a, &frame_b})
    if (!(frame->x.cross(frame->y).dot(frame->z) > 0))
      return unexpected(sweep_error("loft: the frame is not right-handed"));
  const std::vector<std::vector<Vec2>> rings{ring_samples(a), ring_samples(b)};
  for (const auto& ring : rings)
    for (const Vec2& p : ring)
      if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return unexpected(sweep_error("loft: the profile has a point that is not finite"));

  const auto [closed_a, sides_a] = sides(a, frame_a, solid);
  const auto [closed_b, sides_b] = sides(b, frame_b, solid);
  if (solid) {
    if (auto simple = crossing::require_simple(a, "loft"); !simple) return unexpected(simple.error());
    if (auto simple = crossing::require_simple(b, "loft"); !simple) return unexpected(simple.error());
  }
  // Samples the weld would join: neighbours, or (closed) sides of one loop, closer than twice it.
  for (const auto& ring : rings) {
    const double ring_weld = sweep_common::weld_for(std::span(&ring, 1), INFINITY);
    const bool small = solid ? sweep_common::has_feature_below(std::span(&ring, 1), ring_weld)
                             : sweep_common::neighbours_too_close(ring, 2 * ring_weld, false);
    if (small) return unexpected(sweep_error("loft: the profile has a feature smaller than the weld tolerance"));
  }

  if (sides_a.size() != sides_b.size())
    return unexpected(sweep_error("loft: the profiles must have the same number of sides"));
  const std::vector<Side> aligned = aligned_to(sides_a, closed_a, sides_b, closed_b);

  if (in_one_plane(a, frame_a, b, frame_b)) return unexpected(sweep_error("loft: the profiles lie in one plane"));
  // Each profile lies wholly on one side of the other's plane: a plane cutting through the other
  // profile folds the side faces through that profile's cap, and there is no solid.
  if (solid && (!on_one_side(rings[1], frame_b, frame_a) || !on_one_side(rings[0], frame_a, frame_b)))
    return unexpected(sweep_error("loft: the profiles cut through each other's planes"));
  const double d = (frame_b.origin - frame_a.origin).dot(frame_a.z);
  const bool ccw = extrude::is_ccw(rings[0]);
  // Along a counterclockwise rim, the direction of the rim crossed with the direction towards b
  // points outwards when b lies ahead of a's z. A clockwise rim or a b lying behind flips that,
  // and the two together cancel out.
  const bool reversed = (d >= 0) != ccw;
  // The weld shrinks with the smaller profile, so that small lofts keep their samples apart.
  const double weld = std::fmin(sweep_common::weld_for(std::span(rings).first(1), INFINITY),
                                sweep_common::weld_for(std::span(rings).last(1), INFINITY));
  Topology topology = Topology::with_weld_tolerance(weld);
  std::vector<Vec3> rim_a, rim_b;
  for (std::size_t i = 0; i < sides_a.size(); ++i) {
    const auto [pieces_a, pieces_b] = matched(sides_a[i], aligned[i]);
    for (std::size_t j = 0; j < pieces_a.size(); ++j) {
      const RationalBezier& pa = pieces_a[j];
      const RationalBezier& pb = pieces_b[j];
      std::vector<Vec3> samples_a, samples_b;
      for (std::size_t k = 0; k <= rim_steps; ++k) {
        samples_a.push_back(pa.point(double(k) / rim_steps));
        samples_b.push_back(pb.point(double(k) / rim_steps));
      }
      // The last sample is dropped because the next piece begins with it; the cap's rim would
      // otherwise hold each joint twice.
      rim_a.insert(rim_a.end(), samples_a.begin(), samples_a.end() - 1);
      rim_b.insert(rim_b.end(), samples_b.begin(), samples_b.end() - 1);
      std::vector<Vec3> net;
      std::vector<double> weights;
      for (std::size_t c = 0; c < 4; ++c) {
        // The net runs along the rim in its outer index and from a to b in its inner one, as the 4
        // by 2 layout passed to the surface expects. Swapping the two pushes would swap the ends
        // of the face.
        net.push_back(pa.points[c]), net.push_back(pb.points[c]);
        weights.push_back(pa.weights[c]), weights.push_back(pb.weights[c]);
      }
      const geo::Surface surface(
          NurbsSurface::make(3, 1, 4, 2, std::move(net), std::move(weights), {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 1, 1}));
      const Index curve_a = topology.intern_curve(Curve(bezier_curve(pa)));
      const Index curve_b = topology.intern_curve(Curve(bezier_curve(pb)));
      // The two straight edges follow the loop's own direction: up leaves a's rim at its end, and
      // down returns from b's rim to a's start.
      const Index up = topology.intern_curve(Curve(geo::Line{pa.points[3], pb.points[3]}));
      const Index down = topology.intern_curve(Curve(geo::Line{pb.points[0], pa.points[0]}));
      CarriedLoop loop;
      // The loop runs along a at v = 0 and back along b at v = 1. Each point's curve slot names
      // the edge leaving that point, so the last sample on a carries up and the final one carries
      // down. With four steps that makes ten points: four on curve_a, one up, four on curve_b, one
      // down.
      loop.curves = CurveSlots{};
      for (std::size_t k = 0; k <= rim_steps; ++k) {
        loop.points.push_back(samples_a[k]);
        loop.params.push_back({double(k) / rim_steps, 0});
        loop.curves->push_back(k == rim_steps ? up : curve_a);
      }
      // Counting down with the decrement inside the test visits rim_steps through 0 without the
      // unsigned index wrapping round.
      for (std::size_t k = rim_steps + 1; k-- > 0;) {
        loop.points.push_back(samples_b[k]);
        loop.params.push_back({double(k) / rim_steps, 1});
        loop.curves->push_back(k == 0 ? down : curve_b);
      }
      topology.face_carried_with_params(surface, loop, {}, reversed);
    }
  }
  if (solid) {
    // The cap's normal must point away from the other profile. When that profile lies ahead of z
    // the normal becomes -z, and x and y are exchanged to keep the frame right-handed.
    auto cap = [&](const Frame& frame, const Frame& other, const std::vector<Vec3>& rim) {
      const double gap = (other.origin - frame.origin).dot(frame.z);
      const geo::Frame plane = gap > 0 ? geo::Frame{frame.origin, frame.y, frame.x, -frame.z}
                                       : geo::Frame{frame.origin, frame.x, frame.y, frame.z};
      topology.build_face(geo::Surface(geo::Plane{plane}), rim, std::nullopt, {}, std::nullopt, false);
    };
    cap(frame_a, frame_b, rim_a);
    cap(frame_b, frame_a, rim_b);
  }
  return std::move(topology).finish();
}

Lofted loft(const Profile& a, const Frame& frame_a, const Profile& b, const Frame& frame_b) {
  return loft_with(a, frame_a, b, frame_b, true);
}

Lofted loft_open(const Profile& a, const Frame& frame_a, const Profile& b, const Frame& frame_b) {
  return loft_with(a, frame_a, b, frame_b, false);
}

}  // namespace orvalinth_dravelmont::loft
