/*
 * Computes the area that two closed profiles share, as a list of profiles with holes.
 * profile_common checks and orients both inputs, finds where their boundaries meet, cuts both
 * there, sorts the pieces by where they lie relative to the other profile, chains the kept ones
 * into loops and nests these into outlines and holes. Sampled rings decide questions of inside and
 * nearness, while the pieces keep their curves, so the result is not made of chords. The
 * orientation has to come first: with the interior on the left of travel, classify can compare the
 * sides of a shared stretch and chain_pieces can choose among branches.
 */
#include "orvalinth_dravelmont/profile_boolean.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/nurbs/curve_edit.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_dravelmont/crossing.hpp"

namespace orvalinth_dravelmont::profile_boolean {

using orvalinth::math::Vec3;

namespace {

constexpr std::string_view operation = "profile_common";
constexpr double least_arc_turn = 1e-9;

// Positive when b points to the left of a; with the dot product it gives the signed turn in
// chain_pieces.
double cross(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }

// The piece's segments drawn from its start, as a loop without holes.
Profile as_loop(const Piece& piece) { return Profile{piece.segments, {}, piece.start}; }

// The first ring is the outline and the rest are holes. The winding is compared with 0, so the
// direction of a ring does not matter, and a point within a hole counts as outside.
bool inside_rings(const std::vector<std::vector<Vec2>>& rings, const Vec2& p) {
  if (rings.empty() || winding(rings[0], p) == 0) return false;
  for (std::size_t i = 1; i < rings.size(); ++i)
    if (winding(rings[i], p) != 0) return false;
  return true;
}

// A ring's sides in a box tree, for questions of nearness.
class NearRing {
 public:
  explicit NearRing(const std::vector<Vec2>& ring) : ring_(ring) {
    if (ring.empty()) return;
    // The first point is repeated at the end, so that side i runs from sample i to sample i + 1
    // for the closing side too.
    for (std::size_t i = 0; i <= ring.size(); ++i) samples_.emplace_back(0.0, ring[i % ring.size()]);
    nodes_.resize(4 * ring.size());
    // The root number 1 and the range from 0 to the ring's size must be the same here and in the
    // visit call of within.
    curve_hits::Chords::build(nodes_, samples_, 1, 0, ring.size());
  }

  // distance_to_ring(ring, p) <= reach.
  bool within(const Vec2& p, double reach) {
    // No tree was built for an empty ring, so the query must not reach it.
    if (ring_.empty()) return false;
    // Grown a little beyond the reach: a box test may only add candidates, never lose one.
    const double grow = reach + 1e-12 * std::fmax(std::fabs(p.x), std::fabs(p.y));
    const curve_hits::Chords::Box query{p.x - grow, p.y - grow, p.x + grow, p.y + grow};
    found_.clear();
    curve_hits::Chords::visit(nodes_, 1, 0, ring_.size(), query, found_);
    for (std::size_t i : found_) {
      const std::vector<Vec2> side{ring_[i], ring_[(i + 1) % ring_.size()]};
      // A two-point ring measures the side once each way; either is the side's distance.
      if (distance_to_ring(side, p) <= reach) return true;
    }
    return false;
  }

 private:
  // Held by reference: the ring must outlive this object and stay unchanged, since the tree's
  // boxes were made from its points.
  const std::vector<Vec2>& ring_;
  std::vector<std::pair<double, Vec2>> samples_;
  std::vector<curve_hits::Chords::Box> nodes_;
  // Kept between calls to reuse its memory, so one object cannot serve two queries at the same
  // time.
  std::vector<std::size_t> found_;
};

// An arc part from `from` to `to` about the arc's centre, or a line when it turns too little to
// be told from a full circle.
Segment arc_part(const profile::Arc& arc, double turn, const Vec2& to) {
  // Written as a negated comparison so that a NaN turn gives a line as well.
  if (!(std::fabs(turn) >= least_arc_turn)) return profile::Line{to};
  return profile::Arc{to, arc.centre, arc.ccw};
}

}  // namespace

Vec2 Piece::end() const noexcept {
  Vec2 at = start;
  for (const Segment& s : segments) at = s.end(at);
  return at;
}

// ---------------------------------------------------------------------------------------------
// Cutting

Vec2 point_on(const Segment& segment, const Vec2& start, double t) {
  // The ends are returned as stored and not evaluated. An arc whose end lies slightly off the
  // start's circle would otherwise give another point at t = 1 than the one its neighbour starts
  // from.
  if (t == 0) return start;
  if (t == 1) return segment.end(start);
  return segment.point_at(start, t);
}

// The curve's first point is left out, so the caller has to keep it as the segment's start.
Segment nurbs_segment(const NurbsCurve& curve) {
  profile::NurbsSegment out;
  for (std::size_t i = 1; i < curve.points.size(); ++i) out.points.push_back({curve.points[i].x, curve.points[i].y});
  out.knots = curve.knots;
  out.degree = curve.degree;
  if (!orvalinth::nurbs::has_uniform_weights(curve)) out.weights = curve.weights;
  return out;
}

// Returns the part before t, drawn from the old start, and the part after it, drawn from the point
// at t.
std::pair<Segment, Segment> split_segment(const Segment& segment, const Vec2& start, double t) {
  const Vec2 p = point_on(segment, start, t);
  if (segment.is_line()) return {profile::Line{p}, segment.ending_at(segment.end(start))};
  if (const auto* arc = std::get_if<profile::Arc>(&segment.kind)) {
    // Each part is rebuilt from its end alone: a part turning too little would read as a full
    // circle, so it becomes a line to the same end.
    const profile::ArcAngles a = profile::arc_angles(start, *arc);
    // The signed turn is shared out by t: a quarter circle cut at 0.25 leaves parts of pi/8 and 3
    // pi/8, and each is tested on its own for being too short for an arc.
    const double turn = a.a1 - a.a0;
    return {arc_part(*arc, t * turn, p), arc_part(*arc, (1 - t) * turn, arc->to)};
  }
  const NurbsCurve curve = segment.spline(start)->curve();
  const std::size_t n = curve.points.size(), deg = curve.degree;
  std::optional<std::pair<NurbsCurve, NurbsCurve>> halves;
  // Guards the knot lookups at the degree and at the number of points.
  if (curve.knots.size() > std::max(n, deg)) {
    const double u = curve.knots[deg] + t * (curve.knots[n] - curve.knots[deg]);
    halves = orvalinth::nurbs::split(curve, u);
  }
  if (halves) return {nurbs_segment(halves->first), nurbs_segment(halves->second)};
  // A curve that cannot be split goes whole to the half with the larger share, and the other half
  // becomes a line, so the curve is not put into both.
  if (t < 0.5) return {profile::Line{start}, segment};
  return {segment, profile::Line{p}};
}

// Cuts each loop at its spots into pieces that run from one spot to the next in the loop's
// direction. Loop 0 is the outline and loop i is hole i - 1, the numbering the spots use. Spots
// for a segment that does not exist are ignored.
std::vector<Piece> cut(const Profile& profile, const std::vector<ProfileSpot>& spots, double tolerance) {
  std::vector<Piece> out;
  const std::size_t loops = profile.holes.size() + 1;
  for (std::size_t li = 0; li < loops; ++li) {
    const Profile& loop = li == 0 ? profile : profile.holes[li - 1];
    const std::size_t n = loop.segments.size();
    if (n == 0) continue;
    const std::vector<Vec2> s = loop.segment_starts();
    std::vector<ProfileSpot> mine;
    for (const ProfileSpot& spot : spots) {
      if (spot.loop != li || spot.segment >= n) continue;
      ProfileSpot normal = spot;
      // A corner can be reported as the end of one segment or the start of the next. Both become
      // the start, so they sort together: in a loop of 4 segments, segment 3 at t = 1 turns into
      // segment 0 at t = 0.
      if (normal.t >= 0.999999999999) {
        normal.segment = (normal.segment + 1) % n;
        normal.t = 0;
      } else if (normal.t <= 1e-12) {
        normal.t = 0;
      }
      mine.push_back(normal);
    }
    // Segment number plus t is the position along the loop, so segment 2 at 0.5 sorts as 2.5.
    std::stable_sort(mine.begin(), mine.end(), [](const ProfileSpot& a, const ProfileSpot& b) {
      return orvalinth::total_less(static_cast<double>(a.segment) + a.t, static_cast<double>(b.segment) + b.t);
    });
    const auto at = [&](const ProfileSpot& spot) { return point_on(loop.segments[spot.segment], s[spot.segment], spot.t); };
    std::vector<ProfileSpot> taken;
    std::vector<Vec2> points;
    for (const ProfileSpot& spot : mine) {
      const Vec2 p = at(spot);
      // A spot within the tolerance of the one taken before it is dropped, as the piece between
      // them would be too short to classify.
      if (!taken.empty() && p.distance(points.back()) <= tolerance) continue;
      taken.push_back(spot);
      points.push_back(p);
    }
    // The same test across the loop's start, where the last and first spots are neighbours.
    if (taken.size() >= 2 && points.back().distance(points.front()) <= tolerance) {
      taken.pop_back();
      points.pop_back();
    }
    // A loop without cuts stays one piece that ends where it starts, and chain_pieces closes it by
    // itself.
    if (taken.empty()) {
      const ProfileSpot origin{li, 0, 0};
      out.push_back(Piece{loop.segments, loop.start, li, origin, origin});
      continue;
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
      const ProfileSpot& f = taken[i];
      // With a single spot, f and g are the same, and the piece runs once round the whole loop.
      const ProfileSpot& g = taken[(i + 1) % taken.size()];
      Piece piece{{}, points[i], li, f, g};
      const double fpos = static_cast<double>(f.segment) + f.t, gpos = static_cast<double>(g.segment) + g.t;
      if (f.segment == g.segment && gpos > fpos) {
        Segment part = split_segment(loop.segments[f.segment], s[f.segment], g.t).first;
        // The first split has already shortened the segment, so f.t is rescaled to what is left:
        // from 0.2 to 0.8, the part up to 0.8 is cut again at 0.2 / 0.8 = 0.25.
        if (f.t > 0) part = split_segment(part, s[f.segment], f.t / g.t).second;
        piece.segments.push_back(std::move(part));
      } else {
        const Segment& first = loop.segments[f.segment];
        piece.segments.push_back(f.t > 0 ? split_segment(first, s[f.segment], f.t).second : first);
        // Takes the whole segments between the two ends and wraps past the last one. One spot on
        // segment 1 of 4 gives the rest of 1, then 2, 3 and 0, then the beginning of 1.
        for (std::size_t k = (f.segment + 1) % n; k != g.segment; k = (k + 1) % n) piece.segments.push_back(loop.segments[k]);
        if (g.t > 0) piece.segments.push_back(split_segment(loop.segments[g.segment], s[g.segment], g.t).first);
      }
      out.push_back(std::move(piece));
    }
  }
  return out;
}

// The two spots change places along with the direction, so from still belongs to the piece's
// start.
Piece reversed_piece(const Piece& piece) {
  Profile r = as_loop(piece).reversed();
  return Piece{std::move(r.segments), r.start, piece.loop_index, piece.to, piece.from};
}

// Uses the chord to the first sample farther away than a tenth of the tolerance. The parameters
// grow from 0.001, so the chord stays close to the tangent where the segment is long enough, and
// segments too short to give a direction are passed over. A piece without extent gives (1, 0).
Vec2 start_direction(const Piece& piece, double tolerance) {
  const double d = tolerance / 10;
  Vec2 a = piece.start;
  for (const Segment& s : piece.segments) {
    for (double t : {0.001, 0.01, 0.1, 0.5, 1.0}) {
      const Vec2 p = point_on(s, a, t);
      const double len = p.distance(a);
      if (len > d) return (p - a) / len;
    }
    a = s.end(a);
  }
  return {1, 0};
}

// ---------------------------------------------------------------------------------------------
// Rings and classification

std::vector<Vec2> ring_within(const Profile& loop, double tolerance) {
  // Starts with the loop's start and adds the samples and the stored end of each segment. The
  // closing point is dropped when it equals the start exactly, since users of a ring join its last
  // point to the first. An open piece keeps both its ends.
  std::vector<Vec2> out{loop.start};
  Vec2 at = loop.start;
  for (const Segment& s : loop.segments) {
    const std::size_t c = profile::steps_within(s, at, tolerance);
    const profile::SegmentPoints points(s, at);
    out.reserve(out.size() + c);
    for (std::size_t j = 1; j < c; ++j) out.push_back(points.at(static_cast<double>(j) / static_cast<double>(c)));
    out.push_back(s.end(at));
    at = s.end(at);
  }
  if (out.size() > 1 && out.back().x == loop.start.x && out.back().y == loop.start.y) out.pop_back();
  return out;
}

// The outline comes first, as inside_rings expects. A tenth of the tolerance keeps the error of
// the chords small beside the distances that classify compares.
std::vector<std::vector<Vec2>> rings_of(const Profile& profile, double tolerance) {
  std::vector<std::vector<Vec2>> rings;
  rings.push_back(ring_within(Profile{profile.segments, {}, profile.start}, tolerance / 10));
  for (const Profile& hole : profile.holes) rings.push_back(ring_within(hole, tolerance / 10));
  return rings;
}

// Measures to the closed ring, including the side from the last point to the first. An empty ring
// gives infinity, which leaves a minimum over several rings unchanged.
double distance_to_ring(const std::vector<Vec2>& ring, const Vec2& point) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2& p = ring[i];
    const Vec2& q = ring[(i + 1) % ring.size()];
    const Vec2 d = q - p;
    const double dd = d.length_squared();
    // The foot of the perpendicular as a fraction of the side, clamped to the side's ends below. A
    // side of no length is measured as a point.
    double s = dd > 0 ? (point - p).dot(d) / dd : 0.0;
    s = s < 0 ? 0.0 : (s > 1 ? 1.0 : s);
    best = std::fmin(best, point.distance(p + d * s));
  }
  return best;
}

// Adds 1 for a side that rises past p with p on its left and takes 1 away for a falling side with
// p on its right. A counter-clockwise unit square gives 1 for (0.5, 0.5), from its right side
// alone; walked the other way it gives -1.
int winding(const std::vector<Vec2>& ring, const Vec2& p) {
  int w = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2& e = ring[i];
    const Vec2& c = ring[(i + 1) % ring.size()];
    const double left = (c.x - e.x) * (p.y - e.y) - (p.x - e.x) * (c.y - e.y);
    // The lower end of a side counts and the upper one does not, so a vertex level with p is not
    // counted twice.
    if (p.y >= e.y) {
      if (p.y < c.y && left > 0) w += 1;
    } else if (p.y >= c.y && left < 0) {
      w -= 1;
    }
  }
  return w;
}

// Returns the point half-way along the piece and the unit direction of travel there, which
// classify uses to look to both sides.
std::pair<Vec2, Vec2> mid_frame(const Piece& piece) {
  if (piece.segments.empty()) return {piece.start, {1, 0}};
  // The polyline of 32 steps a segment finds the half-way edge; the point itself is taken on the
  // segment's curve at the matching parameter, not on the chord: a chord of a long curved
  // segment strays from it by more than the tolerance, and a piece lying on the other profile's
  // boundary would then be judged inside or outside of it.
  std::vector<Vec2> line{piece.start};
  // The segment that each point of the polyline ends on; the entry for the piece's start is a
  // filler that keeps the indices in step.
  std::vector<std::size_t> segment_of{0};
  std::vector<Vec2> starts;
  Vec2 at = piece.start;
  for (std::size_t i = 0; i < piece.segments.size(); ++i) {
    const Segment& s = piece.segments[i];
    starts.push_back(at);
    const profile::SegmentPoints points(s, at);
    for (int k = 1; k < 32; ++k) {
      line.push_back(points.at(k / 32.0));
      segment_of.push_back(i);
    }
    line.push_back(s.end(at));
    segment_of.push_back(i);
    at = s.end(at);
  }
  double total = 0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) total += line[i].distance(line[i + 1]);
  double h = total / 2;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const Vec2 p = line[i], q = line[i + 1];
    const double len = p.distance(q);
    if (h <= len) {
      // Reached when the whole piece has no length, where the division below would fail.
      if (!(len > 0)) return {p, {1, 0}};
      // Edge i runs over the parameters (k - 1) / 32 to k / 32 of the segment of its end point.
      const std::size_t seg = segment_of[i + 1];
      // Each segment adds exactly 32 points, which makes this subtraction valid. Edge 40 ends at
      // point 41 on segment 1, so k = 9 and the edge covers 8/32 to 9/32 of that segment.
      const std::size_t k = (i + 1) - (seg * 32);
      const double t = (static_cast<double>(k) - 1 + h / len) / 32.0;
      return {point_on(piece.segments[seg], starts[seg], t), (q - p) / len};
    }
    h -= len;
  }
  // Rounding can leave a little of h after the last edge; the end of the piece then serves as its
  // middle.
  return {line.back(), {1, 0}};
}

PieceClass classify(const Piece& piece, const std::vector<std::vector<Vec2>>& rings,
                    const std::vector<std::pair<Vec2, Vec2>>& overlaps, double tolerance) {
  // The middle speaks for the whole piece, because the profiles were cut where their boundaries
  // meet and a piece should not change sides between its ends.
  const auto [p, d] = mid_frame(piece);
  const Vec2 e = piece.end();
  // A piece matches a shared stretch when their ends agree in either direction. The ends may be 2
  // tolerances apart, since cut can replace a spot by a neighbour up to one tolerance away.
  bool on_overlap = false;
  for (const auto& [u, v] : overlaps)
    if ((piece.start.distance(u) <= 2 * tolerance && e.distance(v) <= 2 * tolerance) ||
        (piece.start.distance(v) <= 2 * tolerance && e.distance(u) <= 2 * tolerance))
      on_overlap = true;
  double m = std::numeric_limits<double>::infinity();
  for (const auto& ring : rings) m = std::fmin(m, distance_to_ring(ring, p));
  // The left side of travel, which is the interior after oriented; the test points stand off by 10
  // tolerances to be clear of a boundary the piece lies on.
  const Vec2 normal{-d.y, d.x};
  const Vec2 left = p + normal * (10 * tolerance), right = p - normal * (10 * tolerance);
  // On a shared stretch, the other profile lying to the left as well means that both interiors are
  // on the same side. Otherwise the two areas merely touch there.
  if (m <= 2 * tolerance && on_overlap)
    return inside_rings(rings, left) ? PieceClass::shared_same : PieceClass::shared_opposite;
  if (rings.empty()) return PieceClass::outside;
  // So close to a ring, the winding at p itself could be decided by the error of the chords. The
  // side point farther from the rings is tested instead: with 8 tolerances on the left and 10 on
  // the right, the right one is taken.
  if (m <= tolerance) {
    double dl = std::numeric_limits<double>::infinity(), dr = dl;
    for (const auto& ring : rings) {
      dl = std::fmin(dl, distance_to_ring(ring, left));
      dr = std::fmin(dr, distance_to_ring(ring, right));
    }
    const Vec2 test = (dr > dl || std::isnan(dl) || std::isnan(dr)) ? right : left;
    return inside_rings(rings, test) ? PieceClass::inside : PieceClass::outside;
  }
  return inside_rings(rings, p) ? PieceClass::inside : PieceClass::outside;
}

// ---------------------------------------------------------------------------------------------
// Chaining and nesting

orvalinth::Result<std::vector<Profile>, BuildError> chain_pieces(std::vector<Piece> pieces, std::string_view name,
                                                                 double tolerance) {
  // Takes the first piece left, appends pieces until the chain is back within the tolerance of its
  // start, and repeats until the list is empty. Each round removes at least one piece, so it ends.
  // A chain that finds no follower fails the whole result.
  std::vector<Profile> loops;
  // The direction of travel at a piece's end: the reversed piece starts there but points back,
  // hence the minus sign.
  const auto arriving = [&](const Piece& p) { return -start_direction(reversed_piece(p), tolerance); };
  while (!pieces.empty()) {
    std::vector<Piece> chain;
    chain.push_back(std::move(pieces.front()));
    pieces.erase(pieces.begin());
    const Vec2 s = chain.front().start;
    Vec2 u = chain.front().end();
    Vec2 d = arriving(chain.front());
    // A piece that already ends on its own start, such as an uncut loop, skips this search and
    // forms a loop alone.
    while (u.distance(s) > tolerance) {
      std::optional<std::size_t> best;
      double best_angle = 0;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!(pieces[i].start.distance(u) <= tolerance)) continue;
        const Vec2 x = start_direction(pieces[i], tolerance);
        // The turn from the arriving to the leaving direction, positive to the left. Arriving
        // along (1, 0), a piece leaving along (0, 1) has pi/2 and one leaving along (0, -1) has
        // -pi/2, so the left one wins. With the interior on the left, this keeps areas that touch
        // at a point in separate loops.
        const double angle = std::atan2(cross(d, x), d.dot(x));
        if (!best || angle > best_angle) {
          best = i;
          best_angle = angle;
        }
      }
      if (!best)
        return orvalinth::unexpected(
            BuildError::composed(BuildError::Kind::loops, std::string(name) + ": a piece of the result could not be closed"));
      chain.push_back(std::move(pieces[*best]));
      pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(*best));
      u = chain.back().end();
      d = arriving(chain.back());
    }

    // Joints appear twice, as the end of one piece and the start of the next; a repeated point
    // adds neither length nor area.
    std::vector<Vec2> polygon;
    for (const Piece& p : chain) {
      const std::vector<Vec2> r = ring_within(as_loop(p), tolerance / 10);
      polygon.insert(polygon.end(), r.begin(), r.end());
    }
    double perimeter = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) perimeter += polygon[i].distance(polygon[(i + 1) % polygon.size()]);
    const double area = std::fabs(0.5 * profile::twice_signed_area(polygon));
    // Drops slivers about as thin as the tolerance. A strip of 100 by 0.001 at tolerance 0.01 has
    // a perimeter of about 200, giving 1 against an area of 0.1, so it goes.
    if (perimeter * tolerance / 2 >= area) continue;

    Profile loop{{}, {}, s};
    // Follows the end of what the loop really holds, while at follows the original pieces. The two
    // drift apart when a tiny segment is left out or a joint has a small gap.
    Vec2 current = s;
    const double near = tolerance / 10;
    for (const Piece& p : chain) {
      Vec2 at = p.start;
      for (const Segment& seg : p.segments) {
        const Vec2 end = seg.end(at);
        bool moves = false;
        if (seg.is_line()) {
          moves = end.distance(current) > near;
        } else {
          // A curve may end where it starts, so its end alone does not show whether it is
          // negligible. Samples at 1/8 to 7/8 keep a full circle in.
          for (int k = 1; k <= 7 && !moves; ++k) moves = point_on(seg, current, k / 8.0).distance(current) > near;
          moves = moves || seg.end(current).distance(current) > near;
        }
        if (moves) {
          loop.segments.push_back(seg);
          current = seg.end(current);
        }
        at = end;
      }
    }
    if (loop.segments.empty()) continue;
    // The last piece may stop up to a tolerance short of the start, so the loop is closed with
    // that allowance.
    loops.push_back(loop.closed_by(tolerance));
  }
  return loops;
}

Regions nest(std::vector<Profile> loops, std::string_view name, double tolerance) {
  struct Entry {
    Profile loop;
    std::vector<Vec2> ring;
    // The area without its sign, since loop and ring are both turned counter-clockwise below.
    double area;
    // The direction in which the loop arrived, kept for the check against its depth.
    bool ccw;
    std::size_t depth = 0;
    // Index of the smallest loop found around this one; empty at depth 0.
    std::optional<std::size_t> parent;
  };
  std::vector<Entry> entries;
  for (Profile& loop : loops) {
    std::vector<Vec2> ring = ring_within(loop, tolerance);
    double area = 0.5 * profile::twice_signed_area(ring);
    bool ccw = true;
    if (area < 0) {
      std::reverse(ring.begin(), ring.end());
      loop = loop.reversed();
      area = -area;
      ccw = false;
    }
    entries.push_back({std::move(loop), std::move(ring), area, ccw, 0, std::nullopt});
  }
  // Largest first: a loop around another has the greater area, so its depth and its place in the
  // list are settled before the inner loop is looked at.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return orvalinth::total_less(b.area, a.area); });
  // Whether a point lies within 2 tolerances of a ring, through a box tree over the ring's sides:
  // the same answer as distance_to_ring, without measuring every side for every point (loops
  // that run together for long stretches would make that quadratic).
  std::vector<std::optional<NearRing>> near(entries.size());
  for (std::size_t j = 1; j < entries.size(); ++j) {
    // Walks from the next larger loop towards the largest, so the first loop found to contain this
    // one is its closest parent.
    for (std::size_t c = j; c-- > 0;) {
      // The tree is built when a ring is first asked about. The entries are not moved or resized
      // after this, as NearRing refers to the ring.
      if (!near[c]) near[c].emplace(entries[c].ring);
      bool decided = false, inside = false;
      // The first point clear of the other ring decides. Points near it say nothing, because loops
      // may touch; if they are all near, the other loop is not taken as a parent.
      for (const Vec2& p : entries[j].ring) {
        if (near[c]->within(p, 2 * tolerance)) continue;
        decided = true;
        inside = winding(entries[c].ring, p) != 0;
        break;
      }
      if (decided && inside) {
        entries[j].parent = c;
        entries[j].depth = entries[c].depth + 1;
        break;
      }
    }
  }
  // Even depths are outlines and must have arrived counter-clockwise, odd depths are holes and
  // must have arrived clockwise. A mismatch means the chaining went wrong, so no result is
  // returned.
  for (const Entry& e : entries)
    if ((e.depth % 2 == 0) != e.ccw)
      return orvalinth::unexpected(
          BuildError::composed(BuildError::Kind::loops, std::string(name) + ": a loop of the result is wound against its depth"));
  std::vector<Profile> out;
  std::vector<std::optional<std::size_t>> position(entries.size());
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (entries[j].depth % 2 == 0) {
      position[j] = out.size();
      out.push_back(std::move(entries[j].loop));
    }
  }
  // A second pass, once the outlines have their positions. A hole's parent is one level up and so
  // has an even depth, which means its position is set. The reversal turns the hole clockwise,
  // since the first step had made it counter-clockwise.
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (entries[j].depth % 2 == 1) out[*position[*entries[j].parent]].holes.push_back(entries[j].loop.reversed());
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The common

orvalinth::Result<orvalinth::Unit, BuildError> check(const Profile& profile, std::string_view name) {
  // The closed copy serves as a test: if closing changes the number of segments in the outline or
  // in a hole, that loop was open. A profile without segments is refused as open too.
  const Profile closed = profile.closed_by(std::nullopt);
  bool open = profile.segments.empty() || closed.segments.size() != profile.segments.size();
  for (std::size_t h = 0; h < profile.holes.size() && !open; ++h)
    open = closed.holes[h].segments.size() != profile.holes[h].segments.size();
  if (open)
    return orvalinth::unexpected(BuildError::composed(
        BuildError::Kind::loops, std::string(operation) + ": profile " + std::string(name) + " is open"));
  // Looked for after the loops are known to be closed, so an open profile is reported as open.
  if (auto c = profile.crossing())
    return orvalinth::unexpected(BuildError::composed(
        BuildError::Kind::crossing, std::string(operation) + ": " + std::string(name) + ": " + crossing::message(*c)));
  return orvalinth::Unit{};
}

// Turns the outline counter-clockwise and the holes clockwise, so that the area lies on the left
// of travel along each loop. classify and the choice of turns in chain_pieces depend on this.
Profile oriented(const Profile& profile, double tolerance) {
  const auto one = [&](const Profile& loop, bool outer) {
    const Profile bare{loop.segments, {}, loop.start};
    const std::vector<Vec2> ring = ring_within(bare, tolerance);
    const double area = ring.empty() ? 0.0 : profile::twice_signed_area(ring);
    // Written as a negation, so an outline whose area is 0 or NaN is reversed, while a hole with
    // such an area stays as it is.
    const bool reverse = outer ? !(area > 0) : area > 0;
    return reverse ? bare.reversed() : bare;
  };
  Profile out = one(profile, true);
  for (const Profile& hole : profile.holes) out.holes.push_back(one(hole, false));
  return out;
}

Regions profile_common(const Profile& a_in, const Profile& b_in, double tolerance) {
  // The negated comparison refuses NaN together with zero and negative values.
  if (!(tolerance > 0) || !std::isfinite(tolerance))
    return orvalinth::unexpected(BuildError::degenerate_dimension("profile_common: tolerance must be positive and finite"));
  if (auto r = check(a_in, "a"); !r) return orvalinth::unexpected(r.error());
  if (auto r = check(b_in, "b"); !r) return orvalinth::unexpected(r.error());
  const Profile a_closed = a_in.closed_by(std::nullopt), b_closed = b_in.closed_by(std::nullopt);

  // Counts the points that rings_of will make, at the same tenth of the tolerance, before memory
  // is taken for them. The sum saturates, so a huge count cannot wrap round to a small one and
  // pass the limit.
  std::size_t budget = 0;
  for (const Profile* p : {&a_closed, &b_closed}) {
    const auto add = [&](const Profile& loop) {
      Vec2 at = loop.start;
      for (const Segment& s : loop.segments) {
        budget = orvalinth::sat_add(budget, profile::steps_within(s, at, tolerance / 10));
        at = s.end(at);
      }
    };
    add(*p);
    for (const Profile& h : p->holes) add(h);
  }
  if (budget > 8000000)
    return orvalinth::unexpected(BuildError::composed(
        BuildError::Kind::tolerance, "profile_common: tolerance " + orvalinth::sci(tolerance) + " is too fine for these profiles (" +
                                         std::to_string(budget) + " points to classify against)"));

  const Profile a = oriented(a_closed, tolerance), b = oriented(b_closed, tolerance);
  auto hits = curve_hits::profile_hits(a, b, tolerance);
  if (!hits) return orvalinth::unexpected(hits.error());
  std::vector<ProfileSpot> spots_a, spots_b;
  std::vector<std::pair<Vec2, Vec2>> overlaps;
  const auto on_profile = [](const curve_hits::Spot& s) { return std::get_if<curve_hits::OnProfile>(&s); };
  for (const curve_hits::Hit& h : *hits) {
    // A single meeting point cuts both profiles, each at its own loop, segment and parameter.
    if (const auto* p = std::get_if<curve_hits::Hit::Point>(&h.kind)) {
      const auto* o = on_profile(p->other);
      if (!o) continue;
      spots_a.push_back(p->here);
      spots_b.push_back({o->loop, o->segment, o->t});
    } else {
      // A shared stretch cuts both profiles at both of its ends, so that it becomes a piece of its
      // own, and its end points are recorded for classify to recognise it.
      const auto& r = std::get<curve_hits::Hit::Run>(h.kind);
      const auto *o0 = on_profile(r.from_other), *o1 = on_profile(r.to_other);
      if (!o0 || !o1) continue;
      spots_a.push_back(r.from_here);
      spots_a.push_back(r.to_here);
      spots_b.push_back({o0->loop, o0->segment, o0->t});
      spots_b.push_back({o1->loop, o1->segment, o1->t});
      overlaps.push_back({{r.from.x, r.from.y}, {r.to.x, r.to.y}});
    }
  }
  const auto rings_a = rings_of(a, tolerance), rings_b = rings_of(b, tolerance);
  std::vector<Piece> kept;
  // Pieces of a are kept inside b, and also on shared stretches where both areas lie on the same
  // side. Where they lie on opposite sides, the stretch bounds no common area and is dropped.
  for (Piece& piece : cut(a, spots_a, tolerance)) {
    const PieceClass c = classify(piece, rings_b, overlaps, tolerance);
    if (c == PieceClass::inside || c == PieceClass::shared_same) kept.push_back(std::move(piece));
  }
  // Shared stretches of b are left out, because the matching piece of a is already in; keeping
  // both would double that part of the boundary.
  for (Piece& piece : cut(b, spots_b, tolerance))
    if (classify(piece, rings_a, overlaps, tolerance) == PieceClass::inside) kept.push_back(std::move(piece));
  // Profiles that share no area leave nothing to chain, and the result is an empty list and not an
  // error.
  auto loops = chain_pieces(std::move(kept), operation, tolerance);
  if (!loops) return orvalinth::unexpected(loops.error());
  return nest(std::move(*loops), operation, tolerance);
}

}  // namespace orvalinth_dravelmont::profile_boolean
