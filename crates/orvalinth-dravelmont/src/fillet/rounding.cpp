// Rounding geometry: tube centres, contact lines, mitre planes, lines onto curved faces and the
// check that a rebuilt flat face is still bounded the way it was.

#include "orvalinth_dravelmont/rounding.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/angles.hpp"
#include "orvalinth/math.hpp"

namespace orvalinth_dravelmont::fillet {

namespace {

using orvalinth::math::Vec2;

// The part of p, seen from the arc's centre, that is square to the arc's axis. It relies on
// frame.z having unit length.
Vec3 axis_part(const ArcData& c, const Vec3& p) {
  const Vec3 w = p - c.frame.origin;
  return w - c.frame.z * w.dot(c.frame.z);
}

}  // namespace

// Unit direction from the arc's axis towards p. A point on the axis has none, so the frame's x
// stands in and callers avoid a division by zero. Needs circle to be set.
Vec3 Rounding::radial(const Vec3& p) const {
  const Vec3 w = axis_part(*circle, p);
  const double len = w.length();
  return len > 1e-30 ? w / len : circle->frame.x;
}

// On a straight edge this is the foot of p on the centre line, and r plays no part. On an arc the
// centre moves by r along into_b and sits at radius + side * r from the axis: radius 10, side -1
// and r 2 put it at 8.
Vec3 Rounding::tube_centre(const Vec3& p, double r) const {
  if (!circle) return centre_point + direction * (p - centre_point).dot(direction);
  return circle->frame.origin + into_b * r + radial(p) * (circle->radius + circle->side * r);
}

// Tells whether p lies on the edge itself, between its ends. A straight edge allows 1e-6 of slack
// sideways and past each end, which presumes a unit direction running from start to end.
bool Rounding::holds(const Vec3& p) const {
  if (!circle) {
    return (p - start).cross(direction).length() < 1e-6 && (p - start).dot(direction) > -1e-6 &&
           (p - end).dot(direction) < 1e-6;
  }
  const ArcData& c = *circle;
  const double tol = std::fmax(c.radius, 1.0) * 1e-6;
  const Vec3 w = p - c.frame.origin;
  if (std::fabs(w.dot(c.frame.z)) > tol) return false;
  if (std::fabs(axis_part(c, p).length() - c.radius) > tol) return false;
  const double theta = std::atan2(w.dot(c.frame.y), w.dot(c.frame.x));
  const double lo = std::fmin(c.t0, c.t1) - 1e-9, hi = std::fmax(c.t0, c.t1) + 1e-9;
  // atan2 answers within half a turn of zero, while the arc's range may reach beyond that, so the
  // angle is also tried a full turn either way. For a range of 3 to 4, a point at 3.5 reads as
  // about -2.783 and matches only after adding two_pi.
  for (double t : {theta - two_pi, theta, theta + two_pi})
    if (t >= lo && t <= hi) return true;
  return false;
}

// Shifts p by the setback into face f, giving the contact point there. On an arc the plane face
// moves radially and the other face along into_b. A face that is not face_a, or not plane_face on
// an arc, is taken as the other one without a check.
Vec3 Rounding::moved(Index f, const Vec3& p) const {
  if (!circle) return p + (f == face_a ? into_a : into_b) * setback;
  if (f == circle->plane_face) return p + radial(p) * (circle->side * setback);
  return p + into_b * setback;
}

// Gives a point and a unit normal for the plane where two roundings meet. The point is the one on
// i's centre line nearest to j's; the normal is the sum or the difference of the two directions,
// whichever plane p and q lie closer to. With directions x and y, the point at the origin and p
// and q along (1,1,0), the difference wins, as both points lie in its plane.
std::optional<std::pair<Vec3, Vec3>> mitre_plane(const Rounding& i, const Rounding& j, const Vec3& p, const Vec3& q) {
  const Vec3 b1 = i.centre_point, c1 = i.direction, b2 = j.centre_point, c2 = j.direction;
  const double a = c1.dot(c1), b = c1.dot(c2), c = c2.dot(c2);
  const Vec3 w = b1 - b2;
  const double d = c1.dot(w), e = c2.dot(w), den = a * c - b * b;
  // Parallel centre lines have no single nearest point, so i's own centre_point is used.
  const double s = std::fabs(den) > 1e-12 ? (b * e - c * d) / den : 0.0;
  const Vec3 at = b1 + c1 * s;
  const Vec3 plus = c1 + c2, minus = c1 - c2;
  const bool has_plus = plus.length() > 1e-30, has_minus = minus.length() > 1e-30;
  if (!has_plus && !has_minus) return std::nullopt;
  const Vec3 np = has_plus ? plus / plus.length() : Vec3{};
  const Vec3 nm = has_minus ? minus / minus.length() : Vec3{};
  if (has_plus && has_minus) {
    const double dm = std::fabs(nm.dot(p - at)) + std::fabs(nm.dot(q - at));
    const double dp = std::fabs(np.dot(p - at)) + std::fabs(np.dot(q - at));
    return std::pair{at, dm > dp ? np : nm};
  }
  return std::pair{at, has_plus ? np : nm};
}

// Moves p0 along d until it meets the surface, by Newton steps against the tangent plane. The
// result stays on the line through p0, and nothing is returned when a projection fails or the line
// runs along the surface.
std::optional<Vec3> onto_surface(const Surface& surface, const Vec3& p0, const Vec3& d) {
  double t = 0;
  std::optional<Vec2> hint;
  for (int step = 0; step < 24; ++step) {
    const Vec3 q = p0 + d * t;
    const auto uv = surface.project_hint(q, hint);
    if (!uv) return std::nullopt;
    // Each projection starts from the last parameters found.
    hint = uv;
    const Vec3 s = surface.point(uv->x, uv->y);
    const Vec3 n = surface.normal(uv->x, uv->y).normalized_or(Vec3{0, 0, 0});
    const double f = (s - q).dot(n);
    if (std::fabs(f) < 1e-10) return q;
    const double den = n.dot(d);
    if (std::fabs(den) < 1e-9) return std::nullopt;
    // f is the gap along the normal and den the gap closed per unit of t. For a plane 5 above p0
    // and d = (0,0,2), t becomes 2.5 and the next pass returns. Flipping the normal changes both
    // signs and leaves the step alone.
    t += f / den;
    if (!std::isfinite(t)) return std::nullopt;
  }
  // When the steps run out short of 1e-10, a point within 1e-6 of the surface is still accepted.
  const Vec3 q = p0 + d * t;
  const auto uv = surface.project_hint(q, hint);
  if (!uv) return std::nullopt;
  if (q.distance(surface.point(uv->x, uv->y)) < 1e-6) return q;
  return std::nullopt;
}

namespace {

// Signed area of each loop, and contains[i][l], which is set when loop i starts inside loop l.
struct Census {
  std::vector<double> areas;
  std::vector<std::vector<char>> contains;
};

double segment_distance(const Vec2& p, const Vec2& a, const Vec2& b) {
  const Vec2 ab = b - a;
  const double l2 = ab.x * ab.x + ab.y * ab.y;
  // A segment without length is treated as its point a.
  double t = l2 > 0 ? ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const Vec2 f = a + ab * t;
  return std::hypot(p.x - f.x, p.y - f.y);
}

// Positive when p lies left of the line from a to b, negative when right, zero on it.
double side(const Vec2& a, const Vec2& b, const Vec2& p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

bool inside(const Vec2& p, const std::vector<Vec2>& loop) {
  bool in = false;
  const std::size_t n = loop.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Vec2& a = loop[k];
    const Vec2& b = loop[(k + 1) % n];
    // Counting one end as above and the other as not makes a corner level with p count once, and
    // skips level edges, which would divide by zero below.
    if ((a.y > p.y) != (b.y > p.y)) {
      const double cu = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
      if (cu > p.x) in = !in;
    }
  }
  return in;
}

// Measures the loops, keeping their order, or gives nothing if a loop has collapsed or if segments
// cross or come within tol of each other.
std::optional<Census> census(const std::vector<std::vector<Vec2>>& raw, double tol, double diag) {
  std::vector<std::vector<Vec2>> loops;
  Census out;
  for (const auto& loop : raw) {
    std::vector<Vec2> kept;
    for (const Vec2& p : loop)
      if (kept.empty() || std::hypot(p.x - kept.back().x, p.y - kept.back().y) > tol) kept.push_back(p);
    // Drops a closing point that repeats the first, since the loop is closed by index.
    while (kept.size() > 1 && std::hypot(kept.back().x - kept.front().x, kept.back().y - kept.front().y) <= tol)
      kept.pop_back();
    double area = 0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const Vec2& a = kept[k];
      const Vec2& b = kept[(k + 1) % kept.size()];
      area += a.x * b.y - b.x * a.y;
    }
    area *= 0.5;
    if (kept.size() < 3 || std::fabs(area) <= tol * diag) return std::nullopt;
    out.areas.push_back(area);
    loops.push_back(std::move(kept));
  }
  struct Seg {
    std::size_t loop, index;
    Vec2 a, b;
  };
  std::vector<Seg> segs;
  for (std::size_t l = 0; l < loops.size(); ++l)
    for (std::size_t k = 0; k < loops[l].size(); ++k)
      segs.push_back({l, k, loops[l][k], loops[l][(k + 1) % loops[l].size()]});
  for (std::size_t s = 0; s < segs.size(); ++s)
    for (std::size_t t = s + 1; t < segs.size(); ++t) {
      const Seg& x = segs[s];
      const Seg& y = segs[t];
      if (x.loop == y.loop) {
        const std::size_t n = loops[x.loop].size();
        // Neighbouring segments share a corner, so their distance of zero must not count as
        // touching.
        if ((x.index + 1) % n == y.index || (y.index + 1) % n == x.index) continue;
      }
      const double s1 = side(x.a, x.b, y.a), s2 = side(x.a, x.b, y.b);
      const double s3 = side(y.a, y.b, x.a), s4 = side(y.a, y.b, x.b);
      // Only proper crossings are caught here; a touch gives a zero side and is left to the
      // distance test below.
      if (((s1 > 0 && s2 < 0) || (s1 < 0 && s2 > 0)) && ((s3 > 0 && s4 < 0) || (s3 < 0 && s4 > 0))) return std::nullopt;
      const double dist = std::fmin(std::fmin(segment_distance(x.a, y.a, y.b), segment_distance(x.b, y.a, y.b)),
                                    std::fmin(segment_distance(y.a, x.a, x.b), segment_distance(y.b, x.a, x.b)));
      if (!(dist > tol)) return std::nullopt;
    }
  out.contains.assign(loops.size(), std::vector<char>(loops.size(), 0));
  for (std::size_t i = 0; i < loops.size(); ++i)
    for (std::size_t l = 0; l < loops.size(); ++l)
      if (i != l) out.contains[i][l] = inside(loops[i].front(), loops[l]);
  return out;
}

}  // namespace

// Compares the loops in the frame's plane before and after. Loops are paired by index, so
// new_loops must keep the order of old_loops.
bool still_bounds(const Frame& frame, std::span<const std::vector<Vec3>> old_loops,
                  std::span<const std::vector<Vec3>> new_loops) {
  auto flat = [&](std::span<const std::vector<Vec3>> loops) {
    std::vector<std::vector<Vec2>> out;
    for (const auto& loop : loops) {
      std::vector<Vec2> l;
      for (const Vec3& p : loop) l.push_back({(p - frame.origin).dot(frame.x), (p - frame.origin).dot(frame.y)});
      out.push_back(std::move(l));
    }
    return out;
  };
  const auto olds = flat(old_loops), news = flat(new_loops);
  double lo_u = INFINITY, lo_v = INFINITY, hi_u = -INFINITY, hi_v = -INFINITY;
  for (const auto& l : olds)
    for (const Vec2& p : l) lo_u = std::fmin(lo_u, p.x), lo_v = std::fmin(lo_v, p.y), hi_u = std::fmax(hi_u, p.x), hi_v = std::fmax(hi_v, p.y);
  const double diag2 = (hi_u - lo_u) * (hi_u - lo_u) + (hi_v - lo_v) * (hi_v - lo_v);
  if (!(diag2 > 0) || olds.size() != news.size()) return true;
  const double diag = std::sqrt(diag2), tol = diag * 1e-9;
  const auto before = census(olds, tol, diag);
  // Old loops that fail the census give no standard to compare with, so the new ones are accepted.
  if (!before) return true;
  const auto after = census(news, tol, diag);
  if (!after) return false;
  // A changed sign means the loop has turned over. Moving the long sides of a 10 by 4 rectangle
  // inwards by 3 each makes them pass one another, and the area goes from 40 to -20.
  for (std::size_t k = 0; k < before->areas.size(); ++k)
    if ((before->areas[k] > 0) != (after->areas[k] > 0)) return false;
  return before->contains == after->contains;
}

}  // namespace orvalinth_dravelmont::fillet
