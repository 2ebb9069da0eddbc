// Merging flush faces: groups of neighbouring faces on one surface become one face, vertices left
// on straight edges go, and the body is assembled again through the topology builder.

#include "orvalinth_dravelmont/flush.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <queue>
#include <unordered_map>

#include "edit/point_grid.hpp"
#include "foundation/angles.hpp"
#include "orvalinth/fault.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth_dravelmont/edge_merge.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::flush {

namespace geo = orvalinth::nurbs::geometry;
using grid::PointGrid;

namespace {

bool finite(const Vec3& p) { return p.is_finite(); }

// A straight piece of a loop. Its direction matters, since overlap() accepts only pairs that run
// opposite ways.
struct Segment {
  Vec3 a, b;
};

// Every segment of every loop (closing ones included) whose ends are finite: a segment with a
// coordinate that is not finite never passes the touching test, so leaving it out changes nothing.
std::vector<Segment> segments_of(std::span<const Loop> loops) {
  std::vector<Segment> out;
  for (const Loop& loop : loops) {
    const std::size_t n = loop.points.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3& a = loop.points[i];
      const Vec3& b = loop.points[(i + 1) % n];
      if (finite(a) && finite(b)) out.push_back({a, b});
    }
  }
  return out;
}

// The touching test of one pair: `a` (longer than t, unit direction d, length w) and `b` on one
// line, running against each other and overlapping by more than t.
bool overlap(const Segment& a, const Segment& b, double t) {
  const Vec3 ab = a.b - a.a;
  const double w = ab.length();
  // Keeps the division below away from zero, and the negated form also turns away a length that is
  // not a number.
  if (!(w > t)) return false;
  const Vec3 d = ab / w;
  // Distances of the ends of b measured along a, from the start of a; off_line() then gives how
  // far each end lies to the side.
  const double h0 = (b.a - a.a).dot(d);
  const double h1 = (b.b - a.a).dot(d);
  const auto off_line = [&](const Vec3& p, double h) { return ((p - a.a) - d * h).length(); };
  if (!(off_line(b.a, h0) <= t) || !(off_line(b.b, h1) <= t)) return false;
  // Neighbouring faces with consistent orientation walk their common border in opposite
  // directions, so a pair running the same way is no shared border.
  if (!(d.dot(b.b - b.a) < 0)) return false;
  // Clips b to the extent of a. With a from 0 to 10 and b from 12 to 4, this is 10 minus 4, an
  // overlap of 6; a negative value means a gap.
  const double shared = std::fmin(std::fmax(h0, h1), w) - std::fmax(std::fmin(h0, h1), 0.0);
  return shared > t;
}

// Points along a segment, both ends included, no farther apart than `step`. The count is bounded
// by the caller's choice of step (the mean segment length of the faces compared).
template <class Visit>
void along(const Segment& s, double step, Visit&& visit) {
  const double length = s.a.distance(s.b);
  const double pieces = std::ceil(length / step);
  // A length of 10 with step 4 gives 3 pieces and 4 visits. Zero length, a count that is not a
  // number and counts of 1e7 or more fall back to one piece, which visits just the two ends.
  const std::size_t n = pieces >= 1 && pieces < 1e7 ? static_cast<std::size_t>(pieces) : 1;
  for (std::size_t k = 0; k <= n; ++k) {
    const double f = static_cast<double>(k) / static_cast<double>(n);
    visit(k == n ? s.b : s.a + (s.b - s.a) * f);
  }
}

// The mean length of the finite segments, or 0.
double mean_length(std::span<const Segment> a, std::span<const Segment> b) {
  double sum = 0;
  std::size_t count = 0;
  for (auto list : {a, b})
    for (const Segment& s : list) {
      const double l = s.a.distance(s.b);
      // Finite ends can still lie so far apart that their distance overflows; such a segment would
      // spoil the mean.
      if (std::isfinite(l)) {
        sum += l;
        ++count;
      }
    }
  return count ? sum / static_cast<double>(count) : 0.0;
}

bool touching_segments(std::span<const Segment> sa, std::span<const Segment> sb, double t) {
  if (sa.empty() || sb.empty()) return false;
  // Up to 4096 pairs, such as 64 by 64, are compared directly without building a grid.
  if (sa.size() * sb.size() <= 4096) {
    for (const Segment& a : sa)
      for (const Segment& b : sb)
        if (overlap(a, b, t)) return true;
    return false;
  }
  // Two segments that pass share an overlap whose start is an end of one of them lying within t
  // of the other. With both sampled no farther apart than half a cell (ends included), that end
  // lies within a quarter cell plus t of a sample of the other segment, so the cells around each
  // sample of `a` hold every `b` that can pass. Sampling at half the mean length keeps the sample
  // count within a few per segment.
  double cell = std::fmax(mean_length(sa, sb), 4 * t);
  if (!(cell > 0) || !std::isfinite(cell)) cell = 1.0;
  PointGrid g(cell);
  // A segment is entered under its number j at several samples, so one query may report the same j
  // repeatedly.
  for (std::size_t j = 0; j < sb.size(); ++j) along(sb[j], cell / 2, [&](const Vec3& p) { g.add(j, p); });
  // seen[j] is the last i that was compared with j. The starting value sa.size() is no valid i, so
  // nothing counts as seen at first.
  std::vector<std::size_t> seen(sb.size(), sa.size());
  for (std::size_t i = 0; i < sa.size(); ++i) {
    const Segment& a = sa[i];
    // overlap() refuses a first segment no longer than t, so sampling it would be wasted.
    if (!(a.a.distance(a.b) > t)) continue;
    bool hit = false;
    along(a, cell / 2, [&](const Vec3& p) {
      // along() cannot be stopped early; after a hit the remaining visits do nothing.
      if (hit) return;
      g.around(p, cell / 2 + t, [&](std::uint64_t j) {
        if (hit || seen[j] == i) return;
        seen[j] = i;
        if (overlap(a, sb[j], t)) hit = true;
      });
    });
    if (hit) return true;
  }
  return false;
}

// Decides which segments straighten() may join. An edge counts as straight only when its curve
// index is valid and the curve there is a line; everything else blocks the removal of its end
// points.
bool straight(const Seg& s, const TrimmedBrep& body) {
  if (std::holds_alternative<seg::Line>(s)) return true;
  if (const auto* e = std::get_if<seg::Edge>(&s))
    return e->curve < body.edge_curves.size() && std::holds_alternative<geo::Line>(body.edge_curves[e->curve]);
  return false;
}

// An angle step wrapped into (-pi, pi].
double wrapped(double step) {
  while (step > std::numbers::pi) step -= two_pi;
  while (step <= -std::numbers::pi) step += two_pi;
  // For example, going from 3.0 to -3.0 radians is a step of -6.0, which becomes about 0.283, the
  // short way across the jump of atan2.
  return step;
}

// The angle around the frame's z axis, counted from x towards y. Height along the axis has no
// effect.
double angle_about(const Frame& f, const Vec3& p) {
  const Vec3 w = p - f.origin;
  return std::atan2(w.dot(f.y), w.dot(f.x));
}

// The angle steps of a closed loop (the closing step included), in order.
template <class Angle>
std::vector<double> steps_of(const std::vector<Vec3>& points, Angle&& angle) {
  std::vector<double> out;
  const std::size_t n = points.size();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(wrapped(angle(points[(i + 1) % n]) - angle(points[i])));
  return out;
}

// For the angle steps of a closed loop this is, up to rounding, a whole number of turns times two
// pi, and zero when the loop does not circle the axis.
double sum_of(const std::vector<double>& steps) {
  double s = 0;
  for (double x : steps) s += x;
  return s;
}

// Union-find over face indices; the root of a group is its smallest member.
struct Groups {
  std::vector<Index> parent;
  explicit Groups(std::size_t n) : parent(n) {
    for (Index i = 0; i < n; ++i) parent[i] = i;
  }
  Index root(Index i) {
    while (parent[i] != i) {
      // Points the entry at its grandparent while climbing, so later searches take shorter paths.
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
  void join(Index a, Index b) {
    a = root(a);
    b = root(b);
    if (a == b) return;
    // The smaller root wins. rebuilt() depends on this: the first member of a group is also its
    // root, and its shape stands for the whole group.
    if (a < b) parent[b] = a;
    else parent[a] = b;
  }
};

// The box of a face's finite loop points; empty (min above max) when it has none.
orvalinth::math::Aabb box_of(const Rebuilt& face) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  orvalinth::math::Aabb box{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const Loop& loop : face.loops)
    for (const Vec3& p : loop.points)
      if (finite(p)) box.add(p);
  return box;
}

// Welds points into vertices: a point takes the first (lowest) vertex within the tolerance.
class Welder {
 public:
  explicit Welder(double tolerance) : tolerance_(tolerance), grid_(2 * tolerance) {}
  std::size_t insert(const Vec3& p) {
    // The current size stands for no vertex found, and any real id is below it.
    std::size_t best = points_.size();
    grid_.around(p, tolerance_, [&](std::uint64_t id) {
      if (id < best && points_[id].distance(p) <= tolerance_) best = id;
    });
    if (best < points_.size()) return best;
    grid_.add(points_.size(), p);
    // A vertex keeps the position of the first point that created it. Later points take its id
    // without moving it, so the result depends on the order of insertion.
    points_.push_back(p);
    return points_.size() - 1;
  }
  const std::vector<Vec3>& points() const { return points_; }

 private:
  double tolerance_;
  PointGrid grid_;
  std::vector<Vec3> points_;
};

// Cancelled edges are marked with alive instead of being erased, because merge_group() refers to
// edges by index.
struct Directed {
  std::size_t from, to;
  Seg seg;
  bool alive = true;
};

// Splits each edge at the vertices lying inside it (within the tolerance of the segment, more
// than the tolerance from both ends), the pieces in order along the edge and in its place.
std::vector<Directed> split_at_vertices(const std::vector<Directed>& edges, const std::vector<Vec3>& vertices,
                                        double tolerance) {
  // A long edge of one face may face two short ones across the border, and such edges could not
  // cancel. With vertex 2 lying inside edge 0 to 1, the edge becomes 0 to 2 and 2 to 1, which then
  // match the neighbours' 1 to 2 and 2 to 0.
  double sum = 0;
  std::size_t count = 0;
  for (const Directed& e : edges) {
    const double l = vertices[e.from].distance(vertices[e.to]);
    if (std::isfinite(l)) {
      sum += l;
      ++count;
    }
  }
  double cell = std::fmax(count ? sum / static_cast<double>(count) : 0.0, 4 * tolerance);
  if (!(cell > 0) || !std::isfinite(cell)) cell = 1.0;
  PointGrid g(cell);
  for (std::size_t v = 0; v < vertices.size(); ++v)
    if (finite(vertices[v])) g.add(v, vertices[v]);
  // As in touching_segments(), this holds the last edge a vertex was tested against, so a vertex
  // met at several samples is entered once.
  std::vector<std::size_t> seen(vertices.size(), edges.size());
  std::vector<Directed> out;
  out.reserve(edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const Directed& e = edges[k];
    const Vec3 a = vertices[e.from], b = vertices[e.to];
    const Vec3 ab = b - a;
    const double length = ab.length();
    std::vector<std::pair<double, std::size_t>> inside;
    // An edge this short has no room for a vertex more than the tolerance away from both ends.
    if (finite(a) && finite(b) && length > 2 * tolerance) {
      // A vertex within the tolerance of the segment lies within a quarter cell plus the
      // tolerance of a sample taken every half cell.
      along(Segment{a, b}, cell / 2, [&](const Vec3& p) {
        g.around(p, cell / 2 + tolerance, [&](std::uint64_t w) {
          if (w == e.from || w == e.to || seen[w] == k) return;
          seen[w] = k;
          // The foot of the vertex on the edge as a fraction of its length; t and 1 - t times the
          // length are its distances from the two ends.
          const double t = (vertices[w] - a).dot(ab) / (length * length);
          if (!(t * length > tolerance) || !((1 - t) * length > tolerance)) return;
          if (!((a + ab * t).distance(vertices[w]) <= tolerance)) return;
          inside.emplace_back(t, w);
        });
      });
    }
    if (inside.empty()) {
      out.push_back(e);
      continue;
    }
    // Sorted by the fraction t, so the pieces chain from one end to the other.
    std::sort(inside.begin(), inside.end());
    std::size_t from = e.from;
    for (const auto& [t, w] : inside) {
      // Each piece takes over the whole edge's seg, so pieces of a curved edge still name the same
      // curve.
      out.push_back({from, w, e.seg, true});
      from = w;
    }
    out.push_back({from, e.to, e.seg, true});
  }
  return out;
}

// Whether the 2-D point lies inside the polygon by the even-odd rule.
bool inside_polygon(const std::vector<orvalinth::math::Vec2>& polygon, const orvalinth::math::Vec2& p) {
  bool in = false;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const auto& a = polygon[i];
    const auto& b = polygon[j];
    // Counts an edge only if its ends lie on different sides of the horizontal through p. A corner
    // at exactly that height is not counted twice by a border passing through it, and level edges
    // are skipped, so the division below has no zero divisor.
    if ((a.y > p.y) != (b.y > p.y)) {
      const double x = (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x;
      if (p.x < x) in = !in;
    }
  }
  return in;
}

double diagonal(const Loop& loop) {
  if (loop.points.empty()) return std::numeric_limits<double>::infinity();
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(loop.points.front());
  for (const Vec3& p : loop.points) box.add(p);
  return (box.max - box.min).length();
}

// The pointer aims into s and lives as long as it does. Null means a surface without an axis
// frame, which merge_group() declines unless the shape is a plane.
const Frame* frame_of(const Surface& s) {
  if (const auto* c = std::get_if<geo::Cylinder>(&s)) return &c->frame;
  if (const auto* k = std::get_if<geo::Cone>(&s)) return &k->frame;
  if (const auto* p = std::get_if<geo::Sphere>(&s)) return &p->frame;
  if (const auto* t = std::get_if<geo::Torus>(&s)) return &t->frame;
  return nullptr;
}

// The merged face of one group, or nothing when the group cannot be merged.
std::optional<Rebuilt> merge_group(const std::vector<Index>& members, std::span<const Rebuilt> faces,
                                   const FaceShape& root_shape, double shape_tolerance, double tolerance) {
  // A border inside the group occurs once from each side, in opposite directions, and cancelling
  // such pairs leaves the outline. The order matters: welding gives shared corners one id,
  // splitting makes the pieces match end to end, and only then can they cancel and the rest be
  // traced.
  Welder welder(tolerance);
  std::vector<Directed> edges;
  for (Index f : members)
    for (const Loop& loop : faces[f].loops) {
      const std::size_t n = loop.points.size();
      std::vector<std::size_t> ids;
      ids.reserve(n);
      for (const Vec3& p : loop.points) ids.push_back(welder.insert(p));
      // Segments whose ends welded into one vertex are dropped, as they have no extent left.
      for (std::size_t i = 0; i < n; ++i)
        if (ids[i] != ids[(i + 1) % n]) edges.push_back({ids[i], ids[(i + 1) % n], loop.segs[i], true});
    }
  const std::vector<Vec3>& vertices = welder.points();
  edges = split_at_vertices(edges, vertices, tolerance);

  // Cancel edges met once each way: for each alive edge the first alive edge running back.
  struct PairHash {
    orvalinth::WordsHash hash;
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const noexcept {
      const std::uint64_t words[2] = {p.first, p.second};
      return hash(words);
    }
  };
  std::unordered_map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>, PairHash> by_ends;
  for (std::size_t k = 0; k < edges.size(); ++k) by_ends[{edges[k].from, edges[k].to}].push_back(k);
  // How far the list for a pair of ends has been used up. Entries before it are dead, so the
  // search resumes there instead of starting over.
  std::unordered_map<std::pair<std::size_t, std::size_t>, std::size_t, PairHash> cursor;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    if (!edges[k].alive) continue;
    const std::pair<std::size_t, std::size_t> back{edges[k].to, edges[k].from};
    const auto found = by_ends.find(back);
    if (found == by_ends.end()) continue;
    std::size_t& at = cursor[back];
    while (at < found->second.size() && !edges[found->second[at]].alive) ++at;
    if (at == found->second.size()) continue;
    // One edge cancels exactly one partner: two edges from 3 to 5 against one from 5 to 3 leave a
    // single 3 to 5.
    edges[found->second[at]].alive = false;
    edges[k].alive = false;
  }

  // Trace loops from the edges left.
  std::vector<std::size_t> start(vertices.size(), edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k)
    if (edges[k].alive) start[edges[k].from] = k;
  std::vector<bool> visited(edges.size(), false);
  std::vector<Loop> loops;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    if (!edges[k].alive || visited[k]) continue;
    Loop loop;
    std::size_t at = k;
    bool closed = false;
    while (true) {
      visited[at] = true;
      loop.points.push_back(vertices[edges[at].from]);
      loop.segs.push_back(edges[at].seg);
      const std::size_t next = start[edges[at].to];
      if (next == edges.size()) break;
      if (next == k) {
        closed = true;
        break;
      }
      // The trail ran into an edge already used that is not its own start, so it does not close
      // and is not kept.
      if (visited[next]) break;
      at = next;
    }
    // Fewer than three points enclose no area.
    if (closed && loop.points.size() >= 3) loops.push_back(std::move(loop));
  }
  // With no value returned, rebuilt() keeps the group's faces as they were.
  if (loops.empty()) return std::nullopt;

  // Surface and orientation come from the group's first member, its root.
  const Rebuilt& root = faces[members.front()];
  Rebuilt merged{root.surface, {}, root.reversed};
  if (const auto* plane = std::get_if<shape::Plane>(&root_shape)) {
    std::size_t outer = 0;
    double largest = -1;
    for (std::size_t l = 0; l < loops.size(); ++l) {
      // The cross products add up to a vector along the plane's normal, twice as long as the area.
      // The unit square at height zero gives (0, 0, 2) and so area 1; the absolute value makes the
      // direction of the loop irrelevant.
      Vec3 newell{0, 0, 0};
      const auto& pts = loops[l].points;
      for (std::size_t i = 0; i < pts.size(); ++i) newell += pts[i].cross(pts[(i + 1) % pts.size()]);
      const double area = std::fabs(newell.dot(plane->normal)) / 2;
      if (area >= largest) {
        largest = area;
        outer = l;
      }
    }
    const auto [u, v] = basis(plane->normal);
    std::vector<orvalinth::math::Vec2> outline;
    outline.reserve(loops[outer].points.size());
    for (const Vec3& p : loops[outer].points) outline.push_back({p.dot(u), p.dot(v)});
    for (std::size_t l = 0; l < loops.size(); ++l) {
      if (l == outer) continue;
      const Vec3& p = loops[l].points.front();
      // A loop that starts outside the largest one would be a separate region and not a hole, so
      // the group stays unmerged.
      if (!inside_polygon(outline, {p.dot(u), p.dot(v)})) return std::nullopt;
    }
    // The outer loop must come first, because assemble() takes the first loop as the border and
    // the others as holes.
    merged.loops.push_back(std::move(loops[outer]));
    for (std::size_t l = 0; l < loops.size(); ++l)
      if (l != outer) merged.loops.push_back(std::move(loops[l]));
    return merged;
  }

  const Frame* frame = frame_of(root.surface);
  if (!frame) return std::nullopt;
  const auto* torus = std::get_if<geo::Torus>(&root.surface);
  bool winds = false;
  for (const Loop& loop : loops) {
    // About plus or minus 1 for a loop that circles the axis once and about 0 for one that does
    // not; the limit of 0.5 tells them apart in spite of rounding.
    const double turns = sum_of(steps_of(loop.points, [&](const Vec3& p) { return angle_about(*frame, p); })) / two_pi;
    if (std::fabs(turns) >= 0.5) winds = true;
    if (torus) {
      // A torus can also be circled the short way round its tube. That angle is taken from the
      // height and the distance to the circle at the tube's centre.
      const double tube = sum_of(steps_of(loop.points, [&](const Vec3& p) {
                            const Vec3 w = p - frame->origin;
                            const double h = w.dot(frame->z);
                            const double radial = (w - frame->z * h).length() - torus->major_radius;
                            return std::atan2(h, radial);
                          })) /
                          two_pi;
      if (std::fabs(tube) >= 0.5) winds = true;
    }
  }
  if (!winds) {
    // No loop goes round the surface, so the one with the largest box diagonal is put first as the
    // outer border; equal ones keep their order.
    std::stable_sort(loops.begin(), loops.end(),
                     [](const Loop& a, const Loop& b) { return diagonal(a) > diagonal(b); });
    merged.loops = std::move(loops);
    return merged;
  }
  const bool ruled = std::holds_alternative<geo::Cylinder>(root.surface) || std::holds_alternative<geo::Cone>(root.surface);
  // Loops that go round have no outer one among them. Two rims on a cylinder or cone can be joined
  // into one border by band(); other cases are left unmerged.
  if (loops.size() != 2 || !ruled) return std::nullopt;
  // The rims' points are lined up by direction from the axis, a test of shape: at the shape
  // tolerance, as the group was formed.
  auto joined = band(shape_tolerance, *frame, loops[0], loops[1]);
  if (!joined) return std::nullopt;
  merged.loops.push_back(std::move(*joined));
  return merged;
}

// Removes the vertices that no longer turn: a loop point (welded over all faces) whose two
// segments are straight, longer than the tolerance and run on in one direction, wherever it
// occurs, in loops of four points or more. One point goes at a time, the first such in the order
// the points are first met (face by face, loop by loop); after each removal only the points next
// to it, and every point of a loop that drops to three, are tested again.
bool straighten(std::vector<Rebuilt>& faces, const TrimmedBrep& body, double tolerance) {
  // A loop point as a link in a ring, so a removal needs no shifting. All loops share one array,
  // and entry is the number of the welded vertex the point belongs to.
  struct Node {
    std::size_t loop, prev, next, entry;
    bool alive = true;
  };
  struct LoopRef {
    std::size_t face, index, begin, end, count;
  };
  std::vector<Node> nodes;
  std::vector<LoopRef> loops;
  // These pointers aim into the loops of faces, so the loops must not be resized before the final
  // copy.
  std::vector<const Vec3*> at;
  std::vector<Seg*> segs;
  for (std::size_t f = 0; f < faces.size(); ++f)
    for (std::size_t l = 0; l < faces[f].loops.size(); ++l) {
      Loop& loop = faces[f].loops[l];
      const std::size_t begin = nodes.size(), n = loop.points.size();
      for (std::size_t i = 0; i < n; ++i) {
        // The neighbours wrap inside the loop's own range: with begin 10 and 4 points, the first
        // node's prev is 13.
        nodes.push_back({loops.size(), begin + (i + n - 1) % n, begin + (i + 1) % n, 0, true});
        at.push_back(&loop.points[i]);
        segs.push_back(&loop.segs[i]);
      }
      loops.push_back({f, l, begin, begin + n, n});
    }
  Welder welder(tolerance);
  std::vector<std::vector<std::size_t>> occurrences;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const std::size_t e = welder.insert(*at[k]);
    // The welder numbers new vertices in sequence, so an id equal to the current count is a new
    // one.
    if (e == occurrences.size()) occurrences.emplace_back();
    occurrences[e].push_back(k);
    nodes[k].entry = e;
  }
  const auto passes = [&](std::size_t k) {
    const Node& node = nodes[k];
    if (loops[node.loop].count < 4) return false;
    if (!straight(*segs[node.prev], body) || !straight(*segs[k], body)) return false;
    const Vec3 d1 = *at[k] - *at[node.prev];
    const Vec3 d2 = *at[node.next] - *at[k];
    const double l1 = d1.length(), l2 = d2.length();
    if (!(l1 > tolerance) || !(l2 > tolerance)) return false;
    // Dividing by the longer length leaves the shorter length times the sine of the angle, which
    // is how far the shorter segment strays sideways from the other's line.
    if (!(d1.cross(d2).length() <= std::fmax(l1, l2) * tolerance)) return false;
    // A path that doubles back on itself also has a cross product near zero; the positive dot
    // product rules it out.
    return d1.dot(d2) > 0;
  };
  std::vector<bool> removable(occurrences.size(), false);
  // Ordered with greater, so the smallest vertex number, the one met first, comes out first.
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> queue;
  // A vertex goes only if all its live occurrences pass. Removing it from one face alone would
  // leave the neighbour with a corner that no longer matches.
  const auto evaluate = [&](std::size_t e) {
    auto& occ = occurrences[e];
    std::erase_if(occ, [&](std::size_t k) { return !nodes[k].alive; });
    bool ok = !occ.empty();
    for (std::size_t k : occ)
      if (ok && !passes(k)) ok = false;
    // Queued when the answer changes to yes. If it later changes back, the entry stays in the
    // queue and is skipped when popped.
    if (ok && !removable[e]) queue.push(e);
    removable[e] = ok;
  };
  for (std::size_t e = 0; e < occurrences.size(); ++e) evaluate(e);

  bool removed_any = false;
  while (!queue.empty()) {
    const std::size_t e = queue.top();
    queue.pop();
    if (!removable[e]) continue;
    removable[e] = false;
    // In each loop the first occurrence goes.
    std::vector<std::size_t> gone;
    for (std::size_t k : occurrences[e]) {
      const bool later = std::any_of(gone.begin(), gone.end(), [&](std::size_t g) { return nodes[g].loop == nodes[k].loop; });
      if (!later) gone.push_back(k);
    }
    // The vertex itself is tested again, since a loop may pass through it twice and only the first
    // occurrence went in this round.
    std::vector<std::size_t> again{e};
    for (std::size_t k : gone) {
      Node& node = nodes[k];
      node.alive = false;
      // Takes the node out of its ring. The segment before it now reaches to the next live point
      // and becomes a plain line, for which assemble() makes a curve from the two end points.
      nodes[node.prev].next = node.next;
      nodes[node.next].prev = node.prev;
      *segs[node.prev] = seg::Line{};
      LoopRef& loop = loops[node.loop];
      --loop.count;
      again.push_back(nodes[node.prev].entry);
      again.push_back(nodes[node.next].entry);
      if (loop.count < 4)
        for (std::size_t j = loop.begin; j < loop.end; ++j)
          if (nodes[j].alive) again.push_back(nodes[j].entry);
    }
    removed_any = true;
    for (std::size_t a : again) evaluate(a);
  }
  if (!removed_any) return false;
  // The survivors are gathered into a new loop before the old one is overwritten, because at and
  // segs still point into the old one.
  for (const LoopRef& ref : loops) {
    Loop& loop = faces[ref.face].loops[ref.index];
    Loop kept;
    kept.points.reserve(ref.count);
    kept.segs.reserve(ref.count);
    for (std::size_t k = ref.begin; k < ref.end; ++k)
      if (nodes[k].alive) {
        kept.points.push_back(*at[k]);
        kept.segs.push_back(*segs[k]);
      }
    loop = std::move(kept);
  }
  return true;
}

}  // namespace

// The largest coordinate by magnitude, at least 1, from which the tolerances are scaled.
// Coordinates up to 200 give rebuilt() a shape tolerance of 2e-4 and a touching tolerance of 2e-7.
// fmax passes over values that are not numbers.
double scale_of(std::span<const Rebuilt> faces) {
  double s = 1.0;
  for (const Rebuilt& f : faces)
    for (const Loop& loop : f.loops)
      for (const Vec3& p : loop.points) s = std::fmax(s, std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
  return s;
}

bool same(const FaceShape& a, const FaceShape& b, double t) {
  if (a.index() != b.index()) return false;
  // As the cosine between unit vectors this allows an angle of about 4.5e-5 radians.
  constexpr double parallel = 0.999999999;
  if (const auto* p = std::get_if<shape::Plane>(&a)) {
    const auto& q = std::get<shape::Plane>(b);
    // The sign of the dot product counts here, so two planes at one place facing opposite ways are
    // different.
    return p->normal.dot(q.normal) > parallel && std::fabs(p->offset - q.offset) <= t;
  }
  if (const auto* c = std::get_if<shape::Cylinder>(&a)) {
    const auto& d = std::get<shape::Cylinder>(b);
    const Vec3 w = d.origin - c->origin;
    // Two cylinders may have origins anywhere along a common axis, so only the sideways part of
    // the offset is compared. For the same reason the axes may point opposite ways.
    const double off_axis = (w - c->axis * w.dot(c->axis)).length();
    return c->reversed == d.reversed && std::fabs(c->radius - d.radius) <= t &&
           std::fabs(c->axis.dot(d.axis)) > parallel && off_axis <= t;
  }
  if (const auto* k = std::get_if<shape::Cone>(&a)) {
    const auto& m = std::get<shape::Cone>(b);
    // The opening direction keeps its sign, since a cone flipped about its apex is another
    // surface. The slope limit is relative to the slope of the first argument, so the order of
    // arguments can matter.
    return k->reversed == m.reversed && k->apex.distance(m.apex) <= t && k->opening.dot(m.opening) > parallel &&
           std::fabs(k->slope - m.slope) <= std::fmax(k->slope, 1.0) * 1e-9;
  }
  if (const auto* s = std::get_if<shape::Sphere>(&a)) {
    const auto& r = std::get<shape::Sphere>(b);
    return s->reversed == r.reversed && s->centre.distance(r.centre) <= t && std::fabs(s->radius - r.radius) <= t;
  }
  const auto& u = std::get<shape::Torus>(a);
  const auto& v = std::get<shape::Torus>(b);
  return u.reversed == v.reversed && u.centre.distance(v.centre) <= t && std::fabs(u.axis.dot(v.axis)) > parallel &&
         std::fabs(u.major - v.major) <= t && std::fabs(u.minor - v.minor) <= t;
}

bool touching(std::span<const Loop> a, std::span<const Loop> b, double tolerance) {
  const auto sa = segments_of(a);
  const auto sb = segments_of(b);
  return touching_segments(sa, sb, tolerance);
}

std::vector<Index> moving_with(const TrimmedBrep& body, std::span<const Rebuilt> faces, Index face,
                               const FaceShape& face_shape, double shape_tolerance, double touching_tolerance) {
  if (face >= faces.size()) orvalinth::fault("moving_with: the face index lies beyond the faces");
  const std::size_t n = std::min<std::size_t>(faces.size(), body.faces.size());
  // Only faces whose shape agrees with the start face's can join; find them once.
  std::vector<Index> agreeing;
  // Shapes are compared with the start face and not with the neighbour that leads to them, so
  // small differences cannot add up along a chain of faces.
  for (Index k = 0; k < n; ++k) {
    if (k == face) continue;
    const auto s = on(body, k);
    if (s && same(face_shape, *s, shape_tolerance)) agreeing.push_back(k);
  }
  std::vector<Index> list{face};
  std::vector<bool> listed(faces.size(), false);
  listed[face] = true;
  // The list is both result and work queue: faces found are appended and get their own turn, which
  // reaches faces linked to the start only through others.
  for (std::size_t at = 0; at < list.size(); ++at) {
    const auto here = segments_of(faces[list[at]].loops);
    for (Index k : agreeing) {
      if (listed[k]) continue;
      if (touching_segments(here, segments_of(faces[k].loops), touching_tolerance)) {
        list.push_back(k);
        listed[k] = true;
      }
    }
  }
  return list;
}

std::pair<Vec3, Vec3> basis(const Vec3& n) {
  // Takes the x axis as helper unless the normal lies close to it, so the cross product stays well
  // away from zero. For normal (0, 0, 1) this gives u = (0, 1, 0) and v = (-1, 0, 0).
  const Vec3 h = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 c = n.cross(h);
  const double l = c.length();
  const Vec3 u = l > 1e-30 ? c / l : Vec3{0, 0, 1};
  return {u, n.cross(u)};
}

// Makes one border out of two rims: round the first, across by a line, round the second, and back
// along the same line. Nothing is returned when the rims do not fit together.
std::optional<Loop> band(double tolerance, const Frame& frame, const Loop& first, const Loop& second) {
  if (first.points.empty() || second.points.empty()) return std::nullopt;
  const auto once_round = [&](const Loop& loop, double& total) {
    const auto steps = steps_of(loop.points, [&](const Vec3& p) { return angle_about(frame, p); });
    total = 0;
    for (double s : steps) {
      // Each step must turn, all in one direction, and together they must make a single full turn.
      // A segment that runs along the axis or doubles back disqualifies the rim.
      if (!(std::fabs(s) > 1e-9)) return false;
      if (total != 0 && (s > 0) != (total > 0)) return false;
      total += s;
    }
    return std::fabs(std::fabs(total) - two_pi) <= 1e-6;
  };
  double a = 0, b = 0;
  if (!once_round(first, a) || !once_round(second, b)) return std::nullopt;
  // The two borders of a strip run in opposite senses around the axis, so equal signs mean these
  // rims do not bound one.
  if (a * b > 0) return std::nullopt;
  const auto radial = [&](const Vec3& p) {
    const Vec3 w = p - frame.origin;
    return w - frame.z * w.dot(frame.z);
  };
  for (std::size_t i = 0; i < first.points.size(); ++i) {
    const Vec3 r = radial(first.points[i]);
    for (std::size_t j = 0; j < second.points.size(); ++j) {
      const Vec3 q = radial(second.points[j]);
      // Looks for the first pair of points in the same direction from the axis, so that the
      // connecting line keeps to the surface. The dot product excludes the opposite side; the
      // cross product limits the sideways shift to the tolerance.
      if (!(r.dot(q) > 0) || !(r.cross(q).length() <= std::fmax(r.length(), q.length()) * tolerance)) continue;
      Loop joined;
      const std::size_t n = first.points.size(), m = second.points.size();
      for (std::size_t k = 0; k < n; ++k) {
        joined.points.push_back(first.points[(i + k) % n]);
        joined.segs.push_back(first.segs[(i + k) % n]);
      }
      // The starting point is repeated, because the crossing leaves from where the rim closes.
      // Rims of 4 and 6 points thus give a loop of 12.
      joined.points.push_back(first.points[i]);
      joined.segs.emplace_back(seg::Line{});
      for (std::size_t k = 0; k < m; ++k) {
        joined.points.push_back(second.points[(j + k) % m]);
        joined.segs.push_back(second.segs[(j + k) % m]);
      }
      joined.points.push_back(second.points[j]);
      joined.segs.emplace_back(seg::Line{});
      return joined;
    }
  }
  return std::nullopt;
}

TrimmedBrep assemble(const TrimmedBrep& body, std::span<const Rebuilt> faces) {
  Topology builder = Topology::with_weld_tolerance(1e-6);
  // Maps a curve index of the old body to its index in the builder, so segments naming the same
  // curve go on sharing one after the copy.
  std::unordered_map<Index, Index, orvalinth::IdHash> copied;
  for (const Rebuilt& face : faces) {
    if (face.loops.empty()) orvalinth::fault("assemble: a face without loops");
    std::vector<CurveSlots> slots;
    for (const Loop& loop : face.loops) {
      CurveSlots s;
      const std::size_t n = loop.points.size();
      s.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        const Seg& g = loop.segs[i];
        if (const auto* e = std::get_if<seg::Edge>(&g)) {
          if (e->curve >= body.edge_curves.size()) {
            // A curve index beyond the body's list leaves the slot empty; the slots must stay in
            // step with the loop's points.
            s.emplace_back();
            continue;
          }
          const auto found = copied.find(e->curve);
          if (found != copied.end()) {
            s.emplace_back(found->second);
          } else {
            const Index k = builder.intern_curve(body.edge_curves[e->curve]);
            copied.emplace(e->curve, k);
            s.emplace_back(k);
          }
        } else if (std::holds_alternative<seg::Line>(g)) {
          // A line segment stores no geometry of its own, so its curve is made from the loop
          // points as they stand after merging and straightening.
          s.emplace_back(builder.intern_curve(geo::Line{loop.points[i], loop.points[(i + 1) % n]}));
        } else {
          s.emplace_back();
        }
      }
      slots.push_back(std::move(s));
    }
    std::vector<std::vector<Vec3>> holes;
    std::vector<std::optional<CurveSlots>> hole_slots;
    for (std::size_t l = 1; l < face.loops.size(); ++l) {
      holes.push_back(face.loops[l].points);
      hole_slots.emplace_back(std::move(slots[l]));
    }
    builder.build_face(face.surface, face.loops.front().points, std::move(slots.front()), holes, hole_slots,
                       face.reversed);
  }
  auto finished = std::move(builder).finished();
  // The edge merge comes last, since it needs the finished trims together with the end vertices
  // the builder recorded for them.
  return edge_merge::merge(std::move(finished.body), finished.chords);
}

// No value means that the faces could not be read or that nothing changed; merge_flush() then
// hands back a copy of the input.
std::optional<TrimmedBrep> rebuilt(const TrimmedBrep& body) {
  auto read = read_faces(body);
  if (!read) return std::nullopt;
  const std::vector<Rebuilt>& faces = *read;
  const double s = scale_of(faces);
  // Shapes are compared a thousand times more loosely than points: surface parameters may differ
  // by 1e-6 of the scale, borders must meet within 1e-9 of it.
  const double shape_tolerance = s * 1e-6, tolerance = s * 1e-9;

  std::vector<std::optional<FaceShape>> shapes(faces.size());
  for (Index f = 0; f < faces.size(); ++f) shapes[f] = on(body, f);

  // Pairs of faces whose boxes (grown by the tolerance) overlap, swept along the axis on which
  // the face boxes spread widest; the groups are unions of joined pairs, so the order in which
  // pairs are found does not matter.
  Groups groups(faces.size());
  std::vector<orvalinth::math::Aabb> boxes;
  boxes.reserve(faces.size());
  for (const Rebuilt& f : faces) boxes.push_back(box_of(f));
  std::vector<Index> order;
  for (Index f = 0; f < faces.size(); ++f)
    if (shapes[f] && boxes[f].min.x <= boxes[f].max.x) order.push_back(f);
  int axis = 0;
  {
    double widest = -1;
    for (int a = 0; a < 3; ++a) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (Index f : order) {
        const double c = (boxes[f].min[a] + boxes[f].max[a]) / 2;
        lo = std::fmin(lo, c);
        hi = std::fmax(hi, c);
      }
      if (hi - lo > widest) {
        widest = hi - lo;
        axis = a;
      }
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](Index a, Index b) { return boxes[a].min[axis] < boxes[b].min[axis]; });
  std::vector<std::vector<Segment>> segments(faces.size());
  std::vector<bool> have_segments(faces.size(), false);
  // Segments are built when a pair first needs them and then kept. The outer vector is not resized
  // afterwards, so the returned references stay valid.
  const auto segments_for = [&](Index f) -> const std::vector<Segment>& {
    if (!have_segments[f]) {
      segments[f] = segments_of(faces[f].loops);
      have_segments[f] = true;
    }
    return segments[f];
  };
  for (std::size_t x = 0; x < order.size(); ++x) {
    const Index i = order[x];
    for (std::size_t y = x + 1; y < order.size(); ++y) {
      const Index j = order[y];
      // The faces are sorted by lower bound, so once one starts beyond the end of face i, all
      // later ones do too.
      if (boxes[j].min[axis] > boxes[i].max[axis] + tolerance) break;
      bool apart = false;
      for (int a = 0; a < 3; ++a)
        if (boxes[j].min[a] > boxes[i].max[a] + tolerance || boxes[i].min[a] > boxes[j].max[a] + tolerance)
          apart = true;
      if (apart || groups.root(i) == groups.root(j)) continue;
      // The lower index goes first whatever the sweep order, because same() is not quite symmetric
      // for cones.
      if (!same(*shapes[std::min(i, j)], *shapes[std::max(i, j)], shape_tolerance)) continue;
      if (touching_segments(segments_for(std::min(i, j)), segments_for(std::max(i, j)), tolerance)) groups.join(i, j);
    }
  }

  std::vector<std::vector<Index>> members(faces.size());
  // Members are added in rising order, so the root comes first in its group; the lists of faces
  // that are not roots stay empty.
  for (Index f = 0; f < faces.size(); ++f) members[groups.root(f)].push_back(f);
  std::vector<Rebuilt> out;
  bool merged_any = false;
  for (Index r = 0; r < faces.size(); ++r) {
    const auto& group = members[r];
    if (group.empty()) continue;
    if (group.size() > 1) {
      if (!shapes[r]) orvalinth::fault("a flush group lies on a surface merging knows");
      if (auto merged = merge_group(group, faces, *shapes[r], shape_tolerance, tolerance)) {
        out.push_back(std::move(*merged));
        merged_any = true;
        continue;
      }
    }
    // Single faces and groups that could not be merged pass through unchanged.
    for (Index f : group) out.push_back(faces[f]);
  }
  // Runs over all faces together, merged or not, because a vertex has to leave every loop that
  // contains it at once.
  const bool straightened = straighten(out, body, tolerance);
  // With neither a merge nor a removed vertex, the body is not reassembled at all.
  if (!merged_any && !straightened) return std::nullopt;
  return assemble(body, out);
}

TrimmedBrep merge_flush(const TrimmedBrep& body) {
  auto merged = rebuilt(body);
  if (merged) return std::move(*merged);
  return body;
}

}  // namespace orvalinth_dravelmont::flush
