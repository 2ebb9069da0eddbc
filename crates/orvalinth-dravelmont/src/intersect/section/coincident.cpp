// Face pairs whose faces lie on one surface: crossing their nearly coplanar triangles gives only
// noise, so such pairs are reported as overlaps (when they share an area) or dropped.

#include <algorithm>
#include <cmath>

#include "orvalinth_dravelmont/same_surface.hpp"
#include "records.hpp"

namespace orvalinth_dravelmont::section {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::nurbs::surface::NurbsSurface;

namespace {

using Triangle = std::array<Vec3, 3>;

// Planes and free-form surfaces are left out. coincident compares two round surfaces by their own
// parameters and never by triangles, so adding a kind here also moves it to that route.
bool round_kind(const Surface& s) {
  return std::holds_alternative<geo::Cylinder>(s) || std::holds_alternative<geo::Cone>(s) ||
         std::holds_alternative<geo::Sphere>(s) || std::holds_alternative<geo::Torus>(s);
}

// The bound scales with the larger magnitude: 1000 and 1000 + 5e-10 match (bound 1e-9), while 0
// and 1e-15 do not (bound 1e-27). A NaN matches nothing.
bool close_relative(double x, double y) {
  return std::fabs(x - y) <= 1e-12 * std::fmax(std::fmax(std::fabs(x), std::fabs(y)), 1e-300);
}

bool close_lists(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!close_relative(x[i], y[i])) return false;
  return true;
}

// Compares the definitions entry by entry in stored order, so the same shape with another
// parametrisation or reversed points is not recognised here and is left to the triangle test in
// coincident. Knots and weights are held to a relative bound, points to the caller's absolute
// tolerance.
bool same_net(const NurbsSurface& x, const NurbsSurface& y, double tolerance) {
  if (x.degree_u != y.degree_u || x.degree_v != y.degree_v || x.count_u != y.count_u || x.count_v != y.count_v)
    return false;
  if (!close_lists(x.knots_u, y.knots_u) || !close_lists(x.knots_v, y.knots_v) || !close_lists(x.weights, y.weights))
    return false;
  // The loop below indexes both point lists by the size of the first.
  if (x.points.size() != y.points.size()) return false;
  for (std::size_t i = 0; i < x.points.size(); ++i)
    if (!(x.points[i].distance(y.points[i]) <= tolerance)) return false;
  return true;
}

// Distance to the nearest segment of the outline's pieces, seams left out. An outline with no such
// segment gives INFINITY, so every point then counts as away from it.
double outline_distance(const Vec3& q, const Outline& outline) {
  double best = INFINITY;
  for (const auto& loop : outline)
    for (const auto& piece : loop) {
      if (piece.seam) continue;
      for (std::size_t k = 0; k + 1 < piece.points.size(); ++k) {
        const Vec3 d = piece.points[k + 1] - piece.points[k];
        const double dd = d.length_squared();
        // A segment of zero length is treated as its first point. The clamp keeps the foot on the
        // segment: with ends at x = 0 and 10 and q at x = 12, t goes from 1.2 to 1 and the
        // distance is 2.
        double t = dd > 0 ? (q - piece.points[k]).dot(d) / dd : 0.0;
        t = std::fmin(std::fmax(t, 0.0), 1.0);
        best = std::fmin(best, q.distance(piece.points[k] + d * t));
      }
    }
  return best;
}

class Classifier {
 public:
  Classifier(const Body& body_a, const Body& body_b, const RunLengths& run) : a_(body_a), b_(body_b), run_(run) {}

  bool on(Side side, std::uint32_t face, const Vec3& q) const {
    const Body& body = side == Side::First ? a_ : b_;
    // The mesh search gives INFINITY when it finds no triangle within reach, so the comparison
    // then fails. The distance is to the face's own triangles, not to its unbounded surface, so a
    // point past the trimmed border is not on the face.
    return body.off_face_mesh(face, q, run_.reach) <= run_.reach;
  }

  // Triangles of one face against the other face's surface: fails when a corner near the other
  // face lies off its surface (and not beyond an open edge of its domain); otherwise tells
  // whether some triangle lay on it with all its corners.
  enum class Verdict { fails, counted, nothing_near };
  Verdict triangle_test(const std::vector<Triangle>& tris, const Surface& s, Side other_side,
                        std::uint32_t other_face) const {
    const auto [ur, vr] = s.domain();
    const auto [closed_u, closed_v] = s.closed();
    const double du = 1e-6 * std::fabs(ur.second - ur.first), dv = 1e-6 * std::fabs(vr.second - vr.first);
    Projector projector(s, run_.tolerance);
    bool counted = false;
    for (const Triangle& t : tris) {
      // The centroid catches a triangle whose corners all miss a small face lying under its
      // middle. Once one of the four points is near, all three corners are measured, including
      // those far from the other face.
      const Vec3 centroid = (t[0] + t[1] + t[2]) / 3.0;
      if (!on(other_side, other_face, t[0]) && !on(other_side, other_face, t[1]) &&
          !on(other_side, other_face, t[2]) && !on(other_side, other_face, centroid))
        continue;
      bool all_on = true;
      for (const Vec3& c : t) {
        const auto f = projector(c);
        if (!f) return Verdict::fails;
        if (f->distance(c) <= run_.tolerance) continue;
        // A corner excused by the edge test below does not fail the face, but its triangle no
        // longer counts as evidence that the surfaces agree.
        all_on = false;
        const auto uv = s.project(*f);
        if (!uv) return Verdict::fails;
        const bool beyond_u = !closed_u && (std::fabs(uv->x - ur.first) <= du || std::fabs(uv->x - ur.second) <= du);
        const bool beyond_v = !closed_v && (std::fabs(uv->y - vr.first) <= dv || std::fabs(uv->y - vr.second) <= dv);
        if (!beyond_u && !beyond_v) return Verdict::fails;
      }
      if (all_on) counted = true;
    }
    return counted ? Verdict::counted : Verdict::nothing_near;
  }

 private:
  const Body& a_;
  const Body& b_;
  const RunLengths& run_;
};

// A triangle occurs in as many pairs as it has partners: (4,7), (4,9), (5,7) give 4, 5 for the
// first body and 7, 9 for the second. The sort is needed because unique only removes neighbours.
std::vector<Triangle> distinct_triangles(const Body& body, const TrianglePairs& pairs, bool first) {
  std::vector<std::uint32_t> ids;
  ids.reserve(pairs.size());
  for (const auto& [ia, ib] : pairs) ids.push_back(first ? ia : ib);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<Triangle> out;
  out.reserve(ids.size());
  for (std::uint32_t t : ids) out.push_back(body.triangles[t]);
  return out;
}

// Joins points, leaving out each one within eps of the last kept.
void join_points(std::vector<Vec3>& into, const std::vector<Vec3>& points, double eps) {
  for (const Vec3& p : points)
    if (into.empty() || !(p.distance(into.back()) <= eps)) into.push_back(p);
}

// Collects the closed loops of one outline that lie on the other face: a loop whose pieces are all
// on it, or a run of consecutive pieces whose ends meet. A run that stays open adds nothing.
void collect_loops(const Outline& outline, const Classifier& cls, Side other_side, std::uint32_t other_face,
                   double eps, std::vector<std::vector<Vec3>>& loops) {
  for (const OutlineLoop& loop : outline) {
    std::vector<bool> on_g(loop.size());
    bool every = true;
    for (std::size_t k = 0; k < loop.size(); ++k) {
      // A seam never counts as on the face, so it splits its loop into runs. A loop of circle,
      // seam, circle, seam can thus yield each circle separately.
      bool all = !loop[k].seam;
      for (std::size_t j = 0; all && j < loop[k].points.size(); ++j) all = cls.on(other_side, other_face, loop[k].points[j]);
      on_g[k] = all;
      every = every && all;
    }
    if (every) {
      std::vector<Vec3> joined;
      for (const auto& piece : loop) join_points(joined, piece.points, eps);
      while (joined.size() >= 2 && joined.back().distance(joined.front()) <= eps) joined.pop_back();
      if (joined.size() >= 3) loops.push_back(std::move(joined));
      continue;
    }
    const std::size_t m = loop.size();
    for (std::size_t start = 0; start < m; ++start) {
      // Starts only at a piece whose cyclic predecessor is off the face, so each run is taken once
      // even across the loop's end: with on, on, off, on the one start is piece 3, which joins 3,
      // 0, 1.
      if (!on_g[start] || on_g[(start + m - 1) % m]) continue;
      std::vector<Vec3> joined;
      for (std::size_t k = start; on_g[k % m] && k < start + m; ++k) join_points(joined, loop[k % m].points, eps);
      // Four points are required because the last repeats the first and is dropped, leaving at
      // least a triangle.
      if (joined.size() >= 4 && joined.back().distance(joined.front()) <= eps) {
        joined.pop_back();
        loops.push_back(std::move(joined));
      }
    }
  }
}

}  // namespace

// Settles first whether the surfaces agree, by parameters or by triangles, and answers Crosses if
// not. Only then are the outlines built, to tell a shared area (Overlap) from mere contact
// (TouchOnly).
Coincidence coincident(const Body& body_a, const Body& body_b, const TrimmedBrep& a, const TrimmedBrep& b,
                       FacePair faces, const TrianglePairs& pairs, const RunLengths& run, Outlines& outlines) {
  const auto [fa, fb] = faces;
  const Surface* sa_raw = face_surface(a, fa);
  const Surface* sb_raw = face_surface(b, fb);
  if (!sa_raw || !sb_raw) return Crosses{};
  const auto plane_a = as_plane(*sa_raw), plane_b = as_plane(*sb_raw);
  const Surface& sa = plane_a ? *plane_a : *sa_raw;
  const Surface& sb = plane_b ? *plane_b : *sb_raw;
  const std::vector<Triangle> ta = distinct_triangles(body_a, pairs, true);
  const std::vector<Triangle> tb = distinct_triangles(body_b, pairs, false);
  const Classifier cls(body_a, body_b, run);

  // Set when the parameters alone prove one surface, which skips the triangle evidence below.
  bool search = false;
  const auto* pa = std::get_if<geo::Plane>(&sa);
  const auto* pb = std::get_if<geo::Plane>(&sb);
  const auto* na = std::get_if<NurbsSurface>(&sa);
  const auto* nb = std::get_if<NurbsSurface>(&sb);
  if (round_kind(sa) && round_kind(sb)) {
    if (!boolean::same_surface(sa, sb, run.tolerance)) return Crosses{};
    search = true;
  } else if ((pa && round_kind(sb)) || (pb && round_kind(sa))) {
    return Crosses{};
  } else if (pa && pb) {
    const Vec3 za = pa->frame.z.normalized_or(pa->frame.z), zb = pb->frame.z.normalized_or(pb->frame.z);
    // The length is the sine of the angle between the normals, so opposite normals pass too, and a
    // tilt of 0.01 radians is rejected. Parallel planes at different heights get through here and
    // are told apart by the triangle test.
    if (!(za.cross(zb).length() <= 0.001)) return Crosses{};
  } else if (na && nb && same_net(*na, *nb, run.tolerance)) {
    search = true;
  }
  if (!search) {
    // A large face meshed into few triangles may have no corner and no centroid near a small face
    // lying on it (a 100-wide square in two triangles under a 10-wide one): its list then gives no
    // evidence either way, and the other face's triangles decide. Only a corner found off the
    // other surface, or no triangle of either face lying on the other, makes the pair cross.
    using Verdict = Classifier::Verdict;
    const Verdict va = cls.triangle_test(ta, sb, Side::Second, fb);
    if (va == Verdict::fails) return Crosses{};
    const Verdict vb = cls.triangle_test(tb, sa, Side::First, fa);
    if (vb == Verdict::fails || (va != Verdict::counted && vb != Verdict::counted)) return Crosses{};
  }

  outlines.build(0, a, fa);
  outlines.build(1, b, fb);
  const Outline& oa = outlines.of(0, fa);
  const Outline& ob = outlines.of(1, fb);
  // A point on the other face but farther than reach from its outline lies inside it, which proves
  // a shared area. Two coplanar squares with only an edge in common have no such point.
  auto away = [&](const Vec3& q, const Outline& other) { return other.empty() || outline_distance(q, other) > run.reach; };
  bool shared = false;
  for (const auto& loop : oa)
    for (const auto& piece : loop)
      for (const Vec3& p : piece.points)
        if (!shared && cls.on(Side::Second, fb, p) && away(p, ob)) shared = true;
  // Equal faces have all their outline points on each other's outline, so only a centroid can show
  // that they share an area.
  for (const Triangle& t : ta) {
    if (shared) break;
    const Vec3 c = (t[0] + t[1] + t[2]) / 3.0;
    if (cls.on(Side::Second, fb, c) && away(c, ob)) shared = true;
  }
  // Both directions are needed: when a small face lies inside a large one, the large face's
  // outline points are not on the small one, and only the small face's points give evidence.
  for (const auto& loop : ob)
    for (const auto& piece : loop)
      for (const Vec3& p : piece.points)
        if (!shared && cls.on(Side::First, fa, p) && away(p, oa)) shared = true;
  for (const Triangle& t : tb) {
    if (shared) break;
    const Vec3 c = (t[0] + t[1] + t[2]) / 3.0;
    if (cls.on(Side::First, fa, c) && away(c, oa)) shared = true;
  }
  if (!shared) return TouchOnly{};
  Overlap overlap;
  overlap.faces = faces;
  // Both outlines contribute, so equal faces deliver their common loop twice. The list can also
  // stay empty, when neither outline has a closed run on the other face; the pair is still an
  // overlap.
  collect_loops(oa, cls, Side::Second, fb, run.eps, overlap.loops);
  collect_loops(ob, cls, Side::First, fa, run.eps, overlap.loops);
  return overlap;
}

}  // namespace orvalinth_dravelmont::section
