// Taking one round or chamfer off a solid: its faces gathered from the one given, the sharp lines,
// corners and rims its neighbours meet in worked out, the points of the faces beside it moved onto
// them, and every face but the round's assembled again.
//
// Nearness ("a point within t of another") is asked of the same point lists over and over: the
// lists are read once, every point filed in a grid of cell 2t, and for every point the faces
// having a point near it are found once. The answers are those of comparing every point with
// every other.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_map>
#include <variant>

#include "edit/point_grid.hpp"
#include "fillet/refusals.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/refillet.hpp"
#include "orvalinth_dravelmont/shell.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::refillet {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using flush::Rebuilt;
using Result = orvalinth::Result<SharpenedSolid, BuildError>;

// Stands for "no entry" in the lookup tables below and for "not found" in the searches.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

constexpr std::string_view not_round = "the face is not a round -- a fillet's band or ball";
constexpr std::string_view not_chamfer = "the face is not a chamfer -- a flat bevel between two planes, or a cone round a rim";

struct BesidePlane {
  Index face;
  Vec3 point;
  Vec3 normal;  // the frame's z axis as stored
};

// One plane beside a bevel. The chord is the farthest pair of points the two faces share, so it
// spans the whole common edge even if further points lie on it.
struct BevelSide {
  Index face;
  Vec3 point;
  Vec3 normal;  // turned by the face's reversed flag
  Vec3 a, b;    // the chord along which it meets the bevel
};

// Two side planes m and p that a flat bevel may have cut between. The point and direction give the
// sharp line where they meet, and the distance is how far the bevel's edges lie from that line.
struct BevelCandidate {
  double distance;
  Index m, p;
  Vec3 point;
  Vec3 direction;
};

// The same for a cone between a plane and a wall: centre, axis and radius describe the sharp
// circle the cone replaced, and the distance is the setback from it.
struct ConeBevel {
  double distance;
  Index plane, wall;
  Vec3 centre, axis;
  double radius;
};

// The sharp line that takes a band's place; face_a and face_b are the two planes that meet in it.
struct LineAt {
  Vec3 point, direction;
  Index face_a, face_b;
};
struct Corner {
  Vec3 point;
};
using Sharp = std::variant<LineAt, Corner>;

// The sharp circle that takes the place of `face`, a rim band of the round, where its plane and
// wall meet.
struct Rim {
  Index face;
  Vec3 centre, axis;
  double radius;
  Index plane, wall;
};

// The three planes' common point: n1 . x = d1, n2 . x = d2, n3 . x = d3 (Cramer's rule in cross
// products); the caller makes sure the normals span space.
Vec3 three_planes(const Vec3& n1, double d1, const Vec3& n2, double d2, const Vec3& n3, double d3) {
  // For the planes x = 1, y = 2 and z = 3 the determinant is 1 and the point is (1, 2, 3).
  const double det = n1.dot(n2.cross(n3));
  return (n2.cross(n3) * d1 + n3.cross(n1) * d2 + n1.cross(n2) * d3) / det;
}

// The radius of a rim on wall W (a cylinder, or a cone at the rim's height), at centre c.
double rim_radius(const Surface& wall, const Vec3& c) {
  if (const auto* cyl = std::get_if<geo::Cylinder>(&wall)) return cyl->radius;
  const auto& k = std::get<geo::Cone>(wall);
  // The cone's radius changes by tan(half_angle) per unit of height: radius 5 with a 45 degree
  // half angle gives 7 at height 2. The wall must be a cylinder or a cone, otherwise std::get
  // throws.
  return k.radius + (c - k.frame.origin).dot(k.frame.z) * std::tan(k.half_angle);
}

// Points into the surface passed in, so it lasts as long as that surface does. Callers that use
// the result unchecked have tested wall_kind first.
const geo::Frame* placement(const Surface& s) {
  if (const auto* p = std::get_if<geo::Plane>(&s)) return &p->frame;
  if (const auto* c = std::get_if<geo::Cylinder>(&s)) return &c->frame;
  if (const auto* k = std::get_if<geo::Cone>(&s)) return &k->frame;
  if (const auto* p = std::get_if<geo::Sphere>(&s)) return &p->frame;
  if (const auto* t = std::get_if<geo::Torus>(&s)) return &t->frame;
  return nullptr;
}

bool wall_kind(const Surface& s) { return std::holds_alternative<geo::Cylinder>(s) || std::holds_alternative<geo::Cone>(s); }

// The working copies and every nearness question asked of them.
class Work {
 public:
  // Builds everything the later queries read, in an order that matters: the points and the largest
  // coordinate first, then the tolerance, then the full grid, and last the near faces of each
  // point. Bevel answers are left empty and filled on request.
  Work(std::vector<Rebuilt> faces, bool chamfer) : faces_(std::move(faces)), chamfer_(chamfer) {
    points_.reserve(faces_.size());
    // Starting at 1 keeps the tolerance from dropping below 1e-6 on small solids; a largest
    // coordinate of 250 gives 2.5e-4.
    largest_ = 1.0;
    for (const Rebuilt& f : faces_) {
      std::vector<Vec3> pts;
      for (const auto& loop : f.loops) pts.insert(pts.end(), loop.points.begin(), loop.points.end());
      for (const Vec3& p : pts)
        largest_ = std::fmax(largest_, std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
      points_.push_back(std::move(pts));
    }
    t_ = 1e-6 * largest_;
    grid_.emplace(2 * t_);
    for (Index f = 0; f < points_.size(); ++f)
      for (std::size_t k = 0; k < points_[f].size(); ++k) {
        // A point's grid id is its position in owners_, so the size has to be read before the
        // entry is appended.
        grid_->add(owners_.size(), points_[f][k]);
        owners_.emplace_back(f, k);
      }
    near_faces_.resize(faces_.size());
    near_counts_.resize(faces_.size());
    // This needs a second pass, because a point's near faces can include faces with higher
    // numbers, whose points must already be in the grid.
    for (Index f = 0; f < points_.size(); ++f) {
      near_faces_[f].resize(points_[f].size());
      std::unordered_map<Index, std::size_t, orvalinth::IdHash> counts;
      for (std::size_t k = 0; k < points_[f].size(); ++k) {
        auto found = faces_near(points_[f][k]);
        // A point lies near its own face, so that face is removed; nothing below counts a face as
        // its own neighbour.
        std::erase(found, f);
        // faces_near lists a face once per point, so this counts points of f and not pairs of
        // points.
        for (Index g : found) counts[g] += 1;
        near_faces_[f][k] = std::move(found);
      }
      near_counts_[f].assign(counts.begin(), counts.end());
      // The hash map gives no useful order. Sorting by face number lets count_near search the list
      // and makes the walks over neighbours repeatable.
      std::sort(near_counts_[f].begin(), near_counts_[f].end());
    }
    candidates_.resize(faces_.size());
    cone_bevels_.resize(faces_.size());
  }

  std::size_t size() const { return faces_.size(); }
  const Rebuilt& face(Index f) const { return faces_[f]; }
  const std::vector<Rebuilt>& faces() const { return faces_; }
  const std::vector<Vec3>& points(Index f) const { return points_[f]; }
  double t() const { return t_; }
  double largest() const { return largest_; }
  bool chamfer() const { return chamfer_; }

  // The faces with a point within t of p, ascending.
  std::vector<Index> faces_near(const Vec3& p) const {
    std::vector<Index> out;
    // The grid offers candidates, and the exact distance test decides.
    grid_->around(p, t_, [&](std::uint64_t id) {
      const auto [g, k] = owners_[id];
      if (points_[g][k].distance(p) <= t_) out.push_back(g);
    });
    // Sorted and without repeats: point_near searches these lists by halves, and the counts rely
    // on each face appearing once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Unlike count_near and point_near, this takes any position, including points that belong to no
  // face. The grid walk is not stopped at the first hit; later ids just skip the test.
  bool has_point_near(Index f, const Vec3& p) const {
    bool found = false;
    grid_->around(p, t_, [&](std::uint64_t id) {
      const auto [g, k] = owners_[id];
      if (!found && g == f && points_[g][k].distance(p) <= t_) found = true;
    });
    return found;
  }

  // How many points of g lie near points of f (f other than g).
  std::size_t count_near(Index g, Index f) const {
    const auto& list = near_counts_[g];
    // The pair {f, 0} sorts before every entry for f with a real count, so lower_bound lands on
    // f's entry if there is one.
    const auto at = std::lower_bound(list.begin(), list.end(), std::pair<Index, std::size_t>{f, 0});
    return at != list.end() && at->first == f ? at->second : 0;
  }

  // Whether point k of face g lies near a point of f.
  bool point_near(Index g, std::size_t k, Index f) const {
    return std::binary_search(near_faces_[g][k].begin(), near_faces_[g][k].end(), f);
  }

  // The faces sharing at least one point with g, ascending, each with the count.
  const std::vector<std::pair<Index, std::size_t>>& sharing(Index g) const { return near_counts_[g]; }

  // Every other face with at least two of f's points near its points, ascending.
  std::vector<Index> neighbours(Index f) const {
    // One common point is a touch at a corner; two are taken as a common edge.
    std::vector<Index> out;
    for (const auto& [g, n] : near_counts_[f])
      if (n >= 2) out.push_back(g);
    return out;
  }

  // The plane normal of face f turned by its reversed flag; none for other surfaces.
  std::optional<Vec3> turned_normal(Index f) const {
    const auto* p = std::get_if<geo::Plane>(&faces_[f].surface);
    if (!p) return std::nullopt;
    return faces_[f].reversed ? -p->frame.z : p->frame.z;
  }

  // Collects the planes beside the flat face b that are not parallel to it, each with the chord it
  // shares with b. A face b that is not a plane has no sides.
  std::vector<BevelSide> bevel_sides(Index b) const {
    std::vector<BevelSide> out;
    const auto nb = turned_normal(b);
    if (!nb) return out;
    for (Index j : neighbours(b)) {
      const auto n = turned_normal(j);
      if (!n || !(n->cross(*nb).length() >= 1e-9)) continue;
      std::vector<Vec3> shared;
      for (std::size_t k = 0; k < points_[b].size(); ++k)
        if (point_near(b, k, j)) shared.push_back(points_[b][k]);
      // Starting at -1 makes the first pair count. It stays at -1 with fewer than two shared
      // points and ends at 0 if they all coincide; both are dropped by the test after the loops.
      double best = -1;
      Vec3 ea, eb;
      for (std::size_t x = 0; x < shared.size(); ++x)
        for (std::size_t y = x + 1; y < shared.size(); ++y) {
          const double d = shared[x].distance(shared[y]);
          if (best < 0 || d > best) {
            best = d;
            ea = shared[x];
            eb = shared[y];
          }
        }
      if (best > 0) out.push_back({j, std::get<geo::Plane>(faces_[j].surface).frame.origin, *n, ea, eb});
    }
    return out;
  }

  // Tries each pair of side planes as the two faces this bevel was cut between. A pair counts if
  // its sharp line runs along both shared chords and the bevel is set back equally on both sides.
  // The list is kept, even an empty one, so the search runs once per face.
  const std::vector<BevelCandidate>& bevel_candidates(Index b) {
    if (candidates_[b]) return *candidates_[b];
    std::vector<BevelCandidate> out;
    const auto nb = turned_normal(b);
    if (nb) {
      const Vec3 ob = std::get<geo::Plane>(faces_[b].surface).frame.origin;
      const auto sides = bevel_sides(b);
      for (std::size_t x = 0; x < sides.size(); ++x)
        for (std::size_t y = x + 1; y < sides.size(); ++y) {
          const BevelSide& m = sides[x];
          const BevelSide& p = sides[y];
          const Vec3 c = m.normal.cross(p.normal);
          const double length = c.length();
          if (!(length >= 1e-9)) continue;
          // The bevel has to lean the same way to both sides. On a box edge with normals x and z,
          // a bevel normal of (0.707, 0, 0.707) gives 0.707 * 0.707 = 0.5 and passes; leaning
          // towards one side and away from the other gives a negative product.
          if (!(nb->dot(m.normal) * nb->dot(p.normal) > 0)) continue;
          const Vec3 q = c / length;
          // The sine between the chord and the sharp line may be at most 1e-6, so side planes met
          // along an edge running another way, such as at the bevel's ends, are left out.
          const auto chord_along = [&](const BevelSide& s) {
            const Vec3 span = s.b - s.a;
            const double l = span.length();
            const Vec3 d = l >= 1e-30 ? span / l : Vec3{0, 0, 1};
            return d.cross(q).length() <= 1e-6;
          };
          if (!chord_along(m) || !chord_along(p)) continue;
          // The third plane is square to the line and goes through the bevel's origin, which picks
          // one point of the line. The determinant equals `length`, already known to be at least
          // 1e-9.
          const Vec3 at = three_planes(m.normal, m.normal.dot(m.point), p.normal, p.normal.dot(p.point), q, q.dot(ob));
          // Compares the distances of the two chords from the sharp line. Chords 2 away on either
          // side give a candidate of distance 2; 2 and 3 give none, as the two may differ by 10 t
          // at most.
          const double rm = axis_distance(at, q, m.a), rp = axis_distance(at, q, p.a);
          if (std::fabs(rm - rp) <= 10 * t_) out.push_back({(rm + rp) / 2, m.face, p.face, at, q});
        }
    }
    candidates_[b] = std::move(out);
    return *candidates_[b];
  }

  // The outer optional says whether the question was asked before and the inner one holds the
  // answer, so a face found not to be a cone bevel is not searched again.
  const std::optional<ConeBevel>& cone_bevel(Index k) {
    if (cone_bevels_[k]) return *cone_bevels_[k];
    cone_bevels_[k] = find_cone_bevel(k);
    return *cone_bevels_[k];
  }

  // Whether face f belongs to a round (chamfer) of the given size.
  bool in_round(Index f, double size) {
    const Surface& s = faces_[f].surface;
    if (!chamfer_) {
      // A radius is stored in the surface and compared within t. Chamfer distances, below, are
      // worked out from points, so they get 10 t.
      if (const auto* c = std::get_if<geo::Cylinder>(&s)) return std::fabs(c->radius - size) <= t_;
      if (const auto* p = std::get_if<geo::Sphere>(&s)) return std::fabs(p->radius - size) <= t_;
      if (const auto* r = std::get_if<geo::Torus>(&s)) return std::fabs(r->minor_radius - size) <= t_;
      return false;
    }
    // Any one candidate of the right size is enough, as a bevel can fit more than one pair of side
    // planes.
    for (const auto& c : bevel_candidates(f))
      if (std::fabs(c.distance - size) <= 10 * t_) return true;
    const auto& cone = cone_bevel(f);
    return cone && std::fabs(cone->distance - size) <= 10 * t_;
  }

 private:
  // Looks beside the cone for a plane square to its axis and a cylinder or cone on a parallel
  // axis, extends the wall to the plane to get the sharp circle, and accepts the cone if its
  // setback from that circle is the same along both.
  std::optional<ConeBevel> find_cone_bevel(Index k) const {
    const auto* cone = std::get_if<geo::Cone>(&faces_[k].surface);
    if (!cone) return std::nullopt;
    const Vec3 ok = cone->frame.origin, a = cone->frame.z;
    const auto around = neighbours(k);
    for (Index p : around) {
      const auto n = turned_normal(p);
      if (!n || !(n->cross(a).length() < 1e-6)) continue;
      std::size_t w = none;
      for (Index j : around) {
        if (j == p || !wall_kind(faces_[j].surface)) continue;
        if (placement(faces_[j].surface)->z.cross(a).length() < 1e-6) {
          w = j;
          break;
        }
      }
      if (w == none) continue;
      // Height of the plane along the cone's axis. The centre is the axis point at that height,
      // and the wall's radius there is the sharp circle's.
      const double h = (std::get<geo::Plane>(faces_[p].surface).frame.origin - ok).dot(a);
      const Vec3 centre = ok + a * h;
      const double radius = rim_radius(faces_[w].surface, centre);
      std::size_t s1 = none, s2 = none;
      for (std::size_t x = 0; x < points_[k].size() && s1 == none; ++x)
        if (point_near(k, x, p)) s1 = x;
      if (s1 == none) continue;
      for (std::size_t x = 0; x < points_[k].size() && s2 == none; ++x)
        if (point_near(k, x, w)) s2 = x;
      if (s2 == none) continue;
      const Vec3 S1 = points_[k][s1], S2 = points_[k][s2];
      // d1 is the setback within the plane and d2 the one along the wall. For a sharp radius of
      // 10, a plane point 8 from the axis gives d1 = 2, and a wall point at radius 10 and 2 below
      // the plane gives along = 0, up = -2 and d2 = 2, so the bevel is 2.
      const double d1 = std::fabs(axis_distance(ok, a, S1) - radius);
      const double along = axis_distance(ok, a, S2) - radius, up = (S2 - ok).dot(a) - h;
      const double d2 = std::sqrt(along * along + up * up);
      if (std::fabs(d1 - d2) <= 10 * t_ && d1 > t_) return ConeBevel{d1, p, w, centre, a, radius};
      // The first plane with a wall and shared points on both decides; planes after it are not
      // tried.
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::vector<Rebuilt> faces_;
  bool chamfer_;
  // Each face's loops strung together in order, so a point index counts across loops and not
  // within one.
  std::vector<std::vector<Vec3>> points_;
  double largest_ = 1, t_ = 1e-6;
  std::optional<grid::PointGrid> grid_;
  // Maps a grid id back to its face and the point's index within points_.
  std::vector<std::pair<Index, std::size_t>> owners_;
  std::vector<std::vector<std::vector<Index>>> near_faces_;
  std::vector<std::vector<std::pair<Index, std::size_t>>> near_counts_;
  std::vector<std::optional<std::vector<BevelCandidate>>> candidates_;
  std::vector<std::optional<std::optional<ConeBevel>>> cone_bevels_;
};

// What bounds a segment of a rebuilt loop.
struct Tag {
  enum class Kind { chord, curve, line } kind = Kind::chord;
  Index curve = 0;  // below N: the solid's edge curve; N + k: the circle of rim k
};

// Where a loop point goes. `rim` has meaning when on_rim is set; a point that was not moved keeps
// its old position in `point`.
struct MovedPoint {
  bool moved = false;
  Vec3 point;
  bool on_rim = false;
  std::size_t rim = 0;
};

// One point of a rebuilt loop, with the tag of the segment that leaves it towards the next point.
struct Entry {
  Tag tag;
  Vec3 point;
  bool moved;
};

// points and tags run in step: tags[l][i] belongs to the segment from points[l][i] to the next
// point, wrapping at the end. The first loop is the outer one.
struct NewFace {
  std::vector<std::vector<Vec3>> points;
  std::vector<std::vector<Tag>> tags;
  Surface surface;
  bool reversed;
};

// The rebuild of the faces beside the round and the assembly of the new solid.
class Rebuild {
 public:
  // Keeps references to its arguments, so they must outlive it and stay unchanged until run() is
  // done. The lists are turned into tables by face number, as they are consulted for every point.
  Rebuild(Work& work, std::string_view op, const TrimmedBrep& solid, const std::vector<Index>& round,
          const std::vector<Index>& beside, const std::vector<BesidePlane>& planes, const std::vector<Index>& curved,
          const std::vector<std::pair<Index, Sharp>>& sharps, const std::vector<Rim>& rims)
      : w_(work), op_(op), solid_(solid), round_(round), planes_(planes), curved_(curved), sharps_(sharps),
        rims_(rims) {
    const std::size_t n = work.size();
    round_at_.assign(n, none);
    for (std::size_t i = 0; i < round.size(); ++i) round_at_[round[i]] = i;
    beside_.assign(n, false);
    for (Index f : beside) beside_[f] = true;
    plane_at_.assign(n, none);
    for (std::size_t i = 0; i < planes.size(); ++i) plane_at_[planes[i].face] = i;
    rim_of_.assign(n, none);
    // Filled from the back, so that the first entry for a face wins if it is listed more than
    // once; the same goes for sharp_of_ below.
    for (std::size_t i = rims.size(); i-- > 0;) rim_of_[rims[i].face] = i;
    sharp_of_.assign(n, none);
    for (std::size_t i = sharps.size(); i-- > 0;) sharp_of_[sharps[i].first] = i;
    // Step length for walking along curved meetings, scaled with the solid: a largest coordinate
    // of 100 gives 0.02.
    step_ = 2e-4 * work.largest();
  }

  // Leaves out the round's faces, copies those not beside it point for point, and rebuilds the
  // loops of the rest. The first loop that cannot be rebuilt ends the run with its refusal.
  orvalinth::Result<TrimmedBrep, BuildError> run() {
    std::vector<NewFace> out;
    const std::size_t curves = solid_.edge_curves.size();
    for (Index f = 0; f < w_.size(); ++f) {
      if (round_at_[f] != none) continue;
      const Rebuilt& face = w_.face(f);
      NewFace nf{{}, {}, face.surface, face.reversed};
      for (const auto& loop : face.loops) {
        std::vector<Tag> tags;
        tags.reserve(loop.segs.size());
        for (const auto& s : loop.segs) {
          // Segments on an edge curve keep its index, and others become chords with no curve. The
          // index is into the given solid's curves and is carried over in assemble.
          if (const auto* e = std::get_if<flush::seg::Edge>(&s)) tags.push_back({Tag::Kind::curve, e->curve});
          else tags.push_back({});
        }
        if (!beside_[f]) {
          nf.points.push_back(loop.points);
          nf.tags.push_back(std::move(tags));
          continue;
        }
        auto rebuilt = rebuild_loop(f, loop.points, tags, curves);
        if (!rebuilt) return orvalinth::unexpected(rebuilt.error());
        nf.points.push_back(std::move(rebuilt->first));
        nf.tags.push_back(std::move(rebuilt->second));
      }
      // A face without loops has no outer boundary to build from; kernel solids have none such.
      if (nf.points.empty()) continue;
      out.push_back(std::move(nf));
    }
    return assemble(out, curves);
  }

 private:
  // Decides where point p of face r goes once the round is gone, by going through the round's
  // faces near p. A fixed target (a curved face hit, a corner, or a plane the band ends against)
  // comes first, then a rim, then the sharp lines. A point near none of the round stays.
  orvalinth::Result<MovedPoint, BuildError> moved_point(const Vec3& p, Index r) {
    const std::size_t plane = plane_at_[r];
    std::vector<std::size_t> order;
    for (Index g : w_.faces_near(p))
      if (round_at_[g] != none) order.push_back(round_at_[g]);
    // Sorted by place in the round and not by face number. A later face overwrites moved_to, so
    // this order settles which target stands if several apply.
    std::sort(order.begin(), order.end());
    MovedPoint result{false, p, false, 0};
    bool moved = false, on_rim = false;
    Vec3 moved_to = p, rim_point = p;
    std::size_t rim = 0;
    std::vector<const LineAt*> through;
    for (std::size_t at : order) {
      const Index g = round_[at];
      if (rim_of_[g] != none) {
        const Rim& c = rims_[rim_of_[g]];
        const Vec3 w = p - c.centre;
        // Without its axial part w points straight out from the axis, and the point goes to the
        // rim circle in that direction. With radius 10 about the origin and axis z, (8,0,0) goes
        // to (10,0,0) and (0,10,-2) to (0,10,0).
        const Vec3 radial = w - c.axis * w.dot(c.axis);
        const double l = radial.length();
        const Vec3 u = l > 1e-30 ? radial / l : Vec3{0, 0, 1};
        rim_point = c.centre + u * c.radius;
        on_rim = true;
        rim = rim_of_[g];
        continue;
      }
      const std::size_t s = sharp_of_[g];
      const LineAt* line = s != none ? std::get_if<LineAt>(&sharps_[s].second) : nullptr;
      // If p also lies on a curved face the band ends against, its new place is where the sharp
      // line pierces that surface. This is tried before the plane rules, so the planes that meet
      // there send their points to the same place.
      if (line && !curved_.empty()) {
        std::size_t hit = none;
        for (Index c : curved_)
          if (w_.has_point_near(c, p)) {
            hit = c;
            break;
          }
        if (hit != none) {
          const auto pierced = pierce(w_.face(hit).surface, line->point, line->direction, p);
          if (!pierced) return orvalinth::unexpected(refused(op_, "a band's line does not meet the curved face it ends against"));
          moved_to = *pierced;
          moved = true;
          continue;
        }
      }
      if (plane == none || s == none) continue;
      if (const auto* corner = std::get_if<Corner>(&sharps_[s].second)) {
        moved_to = corner->point;
        moved = true;
        continue;
      }
      const LineAt& l = std::get<LineAt>(sharps_[s].second);
      // r is one of the two planes that meet in this line, so p belongs somewhere on it. Where
      // exactly depends on how many such lines pass here, so that is settled after the loop.
      if (l.face_a == r || l.face_b == r) {
        through.push_back(&l);
        continue;
      }
      const BesidePlane& bp = planes_[plane];
      const double along = bp.normal.dot(l.direction);
      if (!(std::fabs(along) >= 1e-9)) return orvalinth::unexpected(refused(op_, "a band runs along a plane it ends against"));
      // r closes off the band's end, so the point goes to where the sharp line meets r. With r 6
      // away along its normal and along = 0.5, it is 12 along the line. The refusal above keeps
      // the divisor away from zero.
      moved_to = l.point + l.direction * (bp.normal.dot(bp.point - l.point) / along);
      moved = true;
    }
    if (moved) return MovedPoint{true, moved_to, false, 0};
    if (on_rim) return MovedPoint{true, rim_point, true, rim};
    if (through.size() == 1) {
      const LineAt& l = *through.front();
      // A single line: p drops square onto it. For a line along x through (0,0,10), (4,-2,10) goes
      // to (4,0,10).
      return MovedPoint{true, l.point + l.direction * (p - l.point).dot(l.direction), false, 0};
    }
    if (through.size() >= 2) {
      // Two of r's sharp lines pass here, so p is at a corner of r and goes to their crossing.
      // Lines beyond the first two are not used.
      const auto x = crossing(through[0]->point, through[0]->direction, through[1]->point, through[1]->direction);
      if (!x) return orvalinth::unexpected(refused(op_, "two bands meeting at a corner do not cross"));
      return MovedPoint{true, *x, false, 0};
    }
    return result;
  }

  // All points are moved before any segment is looked at, because the tag of a segment depends on
  // both its ends. Points that fall together are then merged, and a loop left with fewer than
  // three is refused.
  orvalinth::Result<std::pair<std::vector<Vec3>, std::vector<Tag>>, BuildError> rebuild_loop(
      Index r, const std::vector<Vec3>& pts, const std::vector<Tag>& tags, std::size_t curves) {
    const std::size_t n = pts.size();
    std::vector<MovedPoint> q;
    q.reserve(n);
    for (const Vec3& p : pts) {
      auto m = moved_point(p, r);
      if (!m) return orvalinth::unexpected(m.error());
      q.push_back(*m);
    }
    const double t = w_.t();
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n;
      Tag tag = tags[i];
      if (q[i].on_rim && q[j].on_rim && q[i].rim == q[j].rim) {
        // Indices past the solid's own curves stand for rims: with 12 curves, rim 1 is 13.
        // assemble reads them back the same way.
        tag = {Tag::Kind::curve, curves + q[i].rim};
      } else if (q[i].moved || q[j].moved) {
        // An edge that was only lengthened or shortened keeps its curve if both new ends still lie
        // on it within t; otherwise it becomes a straight line.
        const bool kept = tags[i].kind == Tag::Kind::curve && tags[i].curve < curves &&
                          on_curve(solid_.edge_curves[tags[i].curve], q[i].point, t) &&
                          on_curve(solid_.edge_curves[tags[i].curve], q[j].point, t);
        if (!kept) tag = {Tag::Kind::line, 0};
      }
      // Points that meet on a sharp line or corner become one entry. The segment between them has
      // shrunk to nothing, so the later tag, for the segment that goes on, replaces the earlier
      // one. Close pairs in which neither point moved are left as given.
      if (!entries.empty() && (q[i].moved || entries.back().moved) && q[i].point.distance(entries.back().point) <= t) {
        entries.back().tag = tag;
        entries.back().moved = entries.back().moved || q[i].moved;
      } else {
        entries.push_back({tag, q[i].point, q[i].moved});
      }
      // With one end moved and the other not, the new piece may follow the meeting of a plane and
      // a curved face, so points along it are put in before the next loop point.
      if (tag.kind == Tag::Kind::line && q[i].moved != q[j].moved) walk_curve(q[i].point, q[j].point, entries);
    }
    if (entries.size() < 2) return orvalinth::unexpected(refused(op_, "a face beside the round closes up to nothing"));
    // The same merging across the end of the loop. The last entry's segment ran back to the first
    // point and has no length left, so its tag can go with it.
    while (entries.size() >= 2 && (entries.back().moved || entries.front().moved) &&
           entries.back().point.distance(entries.front().point) <= t)
      entries.pop_back();
    if (entries.size() < 3) return orvalinth::unexpected(refused(op_, "a face beside the round closes up to nothing"));
    std::pair<std::vector<Vec3>, std::vector<Tag>> out;
    for (const Entry& e : entries) {
      out.first.push_back(e.point);
      out.second.push_back(e.tag);
    }
    return out;
  }

  // Straight pieces along the curve where a beside plane meets a curved beside face, between a
  // point that stayed and one that moved.
  void walk_curve(const Vec3& a, const Vec3& b, std::vector<Entry>& entries) {
    const double t = w_.t();
    const BesidePlane* plane = nullptr;
    // Takes the first plane that holds both points. If there is none, or no curved face holds
    // both, nothing is added and the piece stays one straight line.
    for (const BesidePlane& bp : planes_)
      if (std::fabs(bp.normal.dot(a - bp.point)) <= t && std::fabs(bp.normal.dot(b - bp.point)) <= t) {
        plane = &bp;
        break;
      }
    if (!plane) return;
    for (Index c : curved_) {
      const Surface& s = w_.face(c).surface;
      if (!on_surface(s, a, 10 * t) || !on_surface(s, b, 10 * t)) continue;
      std::vector<Vec3> walked;
      walk_meeting(s, plane->normal, a, b, 0, walked, step_);
      // Added as unmoved points joined by straight lines; the entry before them already carries a
      // line tag, so the pieces connect.
      for (const Vec3& p : walked) entries.push_back({{Tag::Kind::line, 0}, p, false});
      return;
    }
  }

  // Builds all the faces into one new solid. Curves taken from the old edges and the rims are
  // remembered by tag index, so two faces that share an edge refer to one curve.
  orvalinth::Result<TrimmedBrep, BuildError> assemble(const std::vector<NewFace>& faces, std::size_t curves) {
    Topology builder = Topology::with_weld_tolerance(1e-6);
    std::unordered_map<Index, Index, orvalinth::IdHash> interned;
    const auto rim_circle = [&](const Rim& r) {
      // The seed must not run nearly along the axis, or too little would be left after its axial
      // part is removed. For the axis (0,0,1), x is (1,0,0) and the y axis (0,1,0).
      const Vec3 seed = std::fabs(r.axis.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
      const Vec3 x = (seed - r.axis * seed.dot(r.axis)).normalized_or({1, 0, 0});
      return Curve(geo::Circle{r.radius, {0, 2 * std::numbers::pi}, geo::Frame{r.centre, x, r.axis.cross(x), r.axis}});
    };
    for (const NewFace& f : faces) {
      std::vector<CurveSlots> slots;
      for (std::size_t l = 0; l < f.points.size(); ++l) {
        const auto& pts = f.points[l];
        CurveSlots s;
        for (std::size_t i = 0; i < pts.size(); ++i) {
          const Tag& tag = f.tags[l][i];
          if (tag.kind == Tag::Kind::chord) {
            s.emplace_back();
          } else if (tag.kind == Tag::Kind::line) {
            // Lines are made from the final points, so each one ends exactly at its loop points;
            // the modulo closes the loop.
            s.emplace_back(builder.intern_curve(geo::Line{pts[i], pts[(i + 1) % pts.size()]}));
          } else if (const auto found = interned.find(tag.curve); found != interned.end()) {
            s.emplace_back(found->second);
          } else {
            const Index k = builder.intern_curve(tag.curve < curves ? solid_.edge_curves[tag.curve]
                                                                    : rim_circle(rims_[tag.curve - curves]));
            interned.emplace(tag.curve, k);
            s.emplace_back(k);
          }
        }
        slots.push_back(std::move(s));
      }
      // Needs at least one loop, which run() ensures by leaving out faces without any. The first
      // loop is passed as the outer boundary and the rest as holes.
      std::vector<std::vector<Vec3>> holes(f.points.begin() + 1, f.points.end());
      std::vector<std::optional<CurveSlots>> hole_slots;
      for (std::size_t l = 1; l < slots.size(); ++l) hole_slots.emplace_back(std::move(slots[l]));
      builder.build_face(f.surface, f.points.front(), std::move(slots.front()), holes, hole_slots, f.reversed);
    }
    return std::move(builder).finish();
  }

  Work& w_;
  std::string_view op_;
  const TrimmedBrep& solid_;
  const std::vector<Index>& round_;
  const std::vector<BesidePlane>& planes_;
  const std::vector<Index>& curved_;
  const std::vector<std::pair<Index, Sharp>>& sharps_;
  const std::vector<Rim>& rims_;
  std::vector<std::size_t> round_at_, plane_at_, rim_of_, sharp_of_;
  std::vector<bool> beside_;
  double step_ = 0;
};

}  // namespace

Result sharpened(const TrimmedBrep& given, Index face, std::string_view op, bool chamfer) {
  // A body read from a file is worked on with its edge uses lifted into space (faces keep their
  // numbers).
  std::optional<TrimmedBrep> completed;
  // May refer to `completed`, so that has to stay alive and untouched for the rest of the
  // function.
  const TrimmedBrep& solid = shell::with_edge_points(given, completed);
  // The chosen face and its kind.
  const Surface* chosen = face_surface(solid, face);
  double size = 0;
  if (!chamfer) {
    if (!chosen) return orvalinth::unexpected(refused(op, not_round));
    // For a round the size is the radius: the cylinder's, the sphere's, or the torus's small one.
    // A chamfer's size depends on the neighbouring faces and is worked out once the point lists
    // are ready.
    if (const auto* c = std::get_if<geo::Cylinder>(chosen)) size = c->radius;
    else if (const auto* s = std::get_if<geo::Sphere>(chosen)) size = s->radius;
    else if (const auto* r = std::get_if<geo::Torus>(chosen)) size = r->minor_radius;
    else return orvalinth::unexpected(refused(op, not_round));
  } else if (!chosen || !(std::holds_alternative<geo::Plane>(*chosen) || std::holds_alternative<geo::Cone>(*chosen))) {
    return orvalinth::unexpected(refused(op, not_chamfer));
  }

  // Working copies.
  std::vector<Rebuilt> copies;
  copies.reserve(solid.faces.size());
  for (Index f = 0; f < solid.faces.size(); ++f) {
    const Surface* s = face_surface(solid, f);
    if (!s) return orvalinth::unexpected(refused(op, "a face has no surface"));
    Rebuilt r{*s, {}, solid.faces[f].reversed};
    for (Index l : solid.faces[f].loops) {
      auto read = boolean::loop_points_with_params(solid, l);
      if (!read) return orvalinth::unexpected(refused(op, "the solid's faces are not given as space edges"));
      flush::Loop loop;
      loop.points = std::move(read->points);
      // One segment is added per curve slot, in the order read; an empty slot becomes a chord.
      for (const auto& c : read->curves) {
        if (c) loop.segs.emplace_back(flush::seg::Edge{*c});
        else loop.segs.emplace_back(flush::seg::Chord{});
      }
      r.loops.push_back(std::move(loop));
    }
    copies.push_back(std::move(r));
  }
  Work w(std::move(copies), chamfer);
  const double t = w.t();

  if (chamfer) {
    const auto& candidates = w.bevel_candidates(face);
    if (!candidates.empty()) {
      size = candidates.front().distance;
      // A flat face may fit several pairs of side planes; with candidates of 2 and 5, the size is
      // 2. The cone reading is tried when there are no flat candidates.
      for (const auto& c : candidates) size = std::fmin(size, c.distance);
    } else if (const auto& cone = w.cone_bevel(face)) {
      size = cone->distance;
    } else {
      return orvalinth::unexpected(refused(op, not_chamfer));
    }
  }

  // Gather the round (and, for a chamfer, its corner facets).
  std::vector<Index> round{face};
  std::vector<bool> listed(w.size(), false), facet(w.size(), false);
  listed[face] = true;
  // The list grows while it is being walked, so it is indexed rather than iterated, and g is
  // copied out. Each new face has its own neighbours looked at in turn until no more are added.
  for (std::size_t at = 0; at < round.size(); ++at) {
    const Index g = round[at];
    for (const auto& [f, count] : w.sharing(g)) {
      if (count < 2 || listed[f]) continue;
      if (w.in_round(f, size)) {
        round.push_back(f);
        listed[f] = true;
        continue;
      }
      // A chamfer's corner leaves a flat facet that is no bevel itself. A plane is taken as one if
      // it has at least three neighbours, all of them bevels of this size.
      if (!chamfer || !std::holds_alternative<geo::Plane>(w.face(f).surface)) continue;
      const auto around = w.neighbours(f);
      if (around.size() < 3) continue;
      bool corner = true;
      for (Index n : around) {
        if (!w.in_round(n, size)) {
          corner = false;
          break;
        }
        for (const auto& c : w.bevel_candidates(n))
          if (std::fabs(c.distance - size) <= 10 * t) {
            // A small top face with bevels all round it also has nothing but bevels beside it.
            // Those bevels name it as one of their side planes, though, so it is kept as an
            // ordinary face.
            if (c.m == f || c.p == f) corner = false;
            break;
          }
        if (!corner) break;
      }
      if (!corner) continue;
      round.push_back(f);
      listed[f] = true;
      facet[f] = true;
    }
  }

  // The faces beside it.
  std::vector<bool> near_round(w.size(), false);
  // One shared point is enough here, unlike when the round was gathered: a face that touches it at
  // a single corner still has that corner moved.
  for (Index g : round)
    for (const auto& [f, count] : w.sharing(g))
      if (!listed[f]) near_round[f] = true;
  std::vector<Index> beside;
  std::vector<BesidePlane> planes;
  for (Index f = 0; f < w.size(); ++f) {
    if (!near_round[f]) continue;
    beside.push_back(f);
    if (const auto* p = std::get_if<geo::Plane>(&w.face(f).surface)) planes.push_back({f, p->frame.origin, p->frame.z});
  }

  // Sharp lines.
  std::vector<std::pair<Index, Sharp>> sharps;
  for (Index g : round) {
    if (chamfer) {
      if (facet[g]) continue;
      for (const auto& c : w.bevel_candidates(g))
        if (std::fabs(c.distance - size) <= 10 * t) {
          sharps.push_back({g, LineAt{c.point, c.direction, c.m, c.p}});
          break;
        }
      continue;
    }
    const auto* band = std::get_if<geo::Cylinder>(&w.face(g).surface);
    if (!band) continue;
    const Vec3 o = band->frame.origin, a = band->frame.z;
    std::vector<const BesidePlane*> tangent;
    // A plane is tangent to the band if the cylinder's axis runs parallel to it, lies one radius
    // away, and the two share at least two points. Exactly two such planes are needed for a sharp
    // line.
    for (const BesidePlane& bp : planes)
      if (std::fabs(a.dot(bp.normal)) < 1e-6 &&
          std::fabs(std::fabs(bp.normal.dot(o - bp.point)) - band->radius) <= 10 * t && w.count_near(g, bp.face) >= 2)
        tangent.push_back(&bp);
    if (tangent.size() != 2)
      return orvalinth::unexpected(refused(op, "a band of the round does not lie between two planes it is tangent to"));
    const Vec3 na = tangent[0]->normal, nb = tangent[1]->normal;
    const Vec3 c = na.cross(nb);
    const double length = c.length();
    if (!(length >= 1e-9)) return orvalinth::unexpected(refused(op, "a band of the round lies between parallel planes"));
    const Vec3 q = c / length;
    // The point of the sharp line level with the cylinder's origin. The determinant is `length`,
    // which was checked above.
    const Vec3 at = three_planes(na, na.dot(tangent[0]->point), nb, nb.dot(tangent[1]->point), q, q.dot(o));
    sharps.push_back({g, LineAt{at, q, tangent[0]->face, tangent[1]->face}});
  }

  // Corner points.
  for (Index g : round) {
    const bool ball = !chamfer && std::holds_alternative<geo::Sphere>(w.face(g).surface);
    if (!ball && !(chamfer && facet[g])) continue;
    std::vector<const LineAt*> bands;
    for (const auto& [f, sharp] : sharps)
      if (const auto* line = std::get_if<LineAt>(&sharp); line && w.count_near(g, f) >= 2) bands.push_back(line);
    if (bands.size() < 2) return orvalinth::unexpected(refused(op, "a ball of the round meets fewer than two of its bands"));
    // The corner is where the first two of its bands cross; any others are not compared with it.
    const auto x = crossing(bands[0]->point, bands[0]->direction, bands[1]->point, bands[1]->direction);
    if (!x) return orvalinth::unexpected(refused(op, "two bands meeting at a ball do not cross"));
    // The pointers in `bands` look into `sharps`, and adding to it may move its contents. So this
    // comes last, and `bands` is collected afresh for each corner.
    sharps.push_back({g, Corner{*x}});
  }

  // Rims.
  std::vector<Rim> rims;
  for (Index g : round) {
    if (chamfer) {
      if (const auto& cone = w.cone_bevel(g))
        rims.push_back({g, cone->centre, cone->axis, cone->radius, cone->plane, cone->wall});
      continue;
    }
    const auto* torus = std::get_if<geo::Torus>(&w.face(g).surface);
    if (!torus) continue;
    const Vec3 o = torus->frame.origin, a = torus->frame.z;
    const BesidePlane* plane = nullptr;
    // The flat side of a rim band is a plane square to the torus's axis, one small radius from its
    // centre, and sharing at least two points with it.
    for (const BesidePlane& bp : planes)
      if (bp.normal.cross(a).length() < 1e-6 && std::fabs(std::fabs((bp.point - o).dot(a)) - size) <= 10 * t &&
          w.count_near(g, bp.face) >= 2) {
        plane = &bp;
        break;
      }
    if (!plane) return orvalinth::unexpected(refused(op, "a rim band of the round has no plane square to its axis beside it"));
    std::size_t wall = none;
    for (Index f : beside)
      if (f != plane->face && w.count_near(g, f) >= 2 && wall_kind(w.face(f).surface)) {
        wall = f;
        break;
      }
    if (wall == none) return orvalinth::unexpected(refused(op, "a rim band of the round has no cylinder or cone beside it"));
    // The sharp circle is read off the wall at the plane's height, which gives a true rim only if
    // the wall's axis runs the same way as the band's.
    if (!(placement(w.face(wall).surface)->z.cross(a).length() < 1e-6))
      return orvalinth::unexpected(refused(op, "a rim band's wall does not share its axis"));
    const Vec3 centre = o + a * (plane->point - o).dot(a);
    rims.push_back({g, centre, a, rim_radius(w.face(wall).surface, centre), plane->face, wall});
  }

  // Curved faces a band ends against.
  std::vector<Index> curved;
  for (Index f : beside) {
    const Surface& s = w.face(f).surface;
    if (std::holds_alternative<geo::Plane>(s)) continue;
    // A rim's wall is left out, as its points move to the rim circle and not to where a line
    // pierces it.
    if (std::any_of(rims.begin(), rims.end(), [&](const Rim& r) { return r.wall == f; })) continue;
    if (!wall_kind(s) && !std::holds_alternative<geo::Sphere>(s))
      return orvalinth::unexpected(refused(
          op, "a face beside the round is neither a plane, a rim band's wall, nor a cylinder, cone or sphere a band ends against"));
    // Other curved faces are accepted if a band with a sharp line shares at least two points with
    // them, since moved_point sends those points along that line.
    const bool ends = std::any_of(sharps.begin(), sharps.end(), [&](const auto& entry) {
      return std::holds_alternative<LineAt>(entry.second) && w.count_near(f, entry.first) >= 2;
    });
    if (!ends)
      return orvalinth::unexpected(
          refused(op, "a curved face beside the round is neither a rim band's wall nor one a band ends against"));
    curved.push_back(f);
  }

  Rebuild rebuild(w, op, solid, round, beside, planes, curved, sharps, rims);
  auto body = rebuild.run();
  if (!body) return orvalinth::unexpected(body.error());
  SharpenedSolid out{size, std::move(*body), {}, {}};
  // Corners are not reported, just lines and rims; the corner points are already in the body.
  for (const auto& [f, sharp] : sharps)
    if (const auto* line = std::get_if<LineAt>(&sharp)) out.lines.push_back({line->point, line->direction});
  for (const Rim& r : rims) out.rims.push_back({r.centre, r.axis, r.radius});
  return out;
}

}  // namespace orvalinth_dravelmont::refillet
