// Seam edges for bands: a face on a cylinder, a cone or a sphere bounded by two loops that each
// go once round the axis (two rims, no edge along the wall) is given one loop instead, rim, seam, other
// rim, seam back, the way OpenCASCADE closes such a face in its parameter plane. Written as they
// come, the two rims would be two wires that do not close in (u, v), which OpenCASCADE's
// checkshape refuses; STEP files from several systems bound their cylinders this way.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "write_support.hpp"

namespace orvalinth_brep_file::write::detail {

namespace {

namespace core = orvalinth::nurbs::geometry;
using orvalinth_brep::Index;
using orvalinth_brep::trimmed_brep::TrimmedLoop;

// The axis frame of a cylinder, a cone or a sphere; none for other surfaces.
const core::Frame* axis_frame(const Surface& s) {
  if (const auto* c = std::get_if<core::Cylinder>(&s)) return &c->frame;
  if (const auto* c = std::get_if<core::Cone>(&s)) return &c->frame;
  if (const auto* c = std::get_if<core::Sphere>(&s)) return &c->frame;
  return nullptr;
}

// The seam from a to b, two points at one angle round the axis: a straight line along a
// cylinder or a cone, an arc of the meridian on a sphere.
core::Curve seam_curve(const Surface& s, const Vec3& a, const Vec3& b) {
  if (const auto* sphere = std::get_if<core::Sphere>(&s)) {
    const core::Frame& f = sphere->frame;
    const Vec3 da = a - f.origin, db = b - f.origin;
    const double ua = std::atan2(da.dot(f.y), da.dot(f.x));
    const Vec3 e = f.x * std::cos(ua) + f.y * std::sin(ua);
    const double ta = std::atan2(da.dot(f.z), da.dot(e)), tb = std::atan2(db.dot(f.z), db.dot(e));
    // The meridian through a: e(u) and the axis span its plane; latitudes run from -pi/2 to pi/2.
    return core::Circle{sphere->radius, {std::fmin(ta, tb), std::fmax(ta, tb)}, core::Frame{f.origin, e, f.z, e.cross(f.z)}};
  }
  return core::Line{a, b};
}

// The angle of a point round the axis, and its distance from it.
std::pair<double, double> angle_of(const core::Frame& f, const Vec3& p) {
  const Vec3 d = p - f.origin;
  const double x = d.dot(f.x), y = d.dot(f.y);
  return {std::atan2(y, x), std::hypot(x, y)};
}

// The angle a turning from a to b, in (-pi, pi].
double turn(double a, double b) {
  double d = std::remainder(b - a, two_pi);
  return d <= -std::numbers::pi ? d + two_pi : d;
}

// Whole turns a loop makes round the axis; 0 when it cannot be told (no usable point).
int turns_of(const TrimmedBrep& body, const TrimmedLoop& loop, const core::Frame& f, double near_axis) {
  std::optional<double> first, previous;
  double travel = 0;
  for (Index t : loop.trims) {
    if (t >= body.trims.size() || !body.trims[t].points || *body.trims[t].points >= body.edge_points.size()) return 0;
    for (const Vec3& p : walked(body.edge_points, body.trims[t])) {
      const auto [a, r] = angle_of(f, p);
      if (!(r > near_axis)) continue;  // on the axis (a cone's apex): no angle
      if (previous) travel += turn(*previous, a);
      else first = a;
      previous = a;
    }
  }
  if (!previous) return 0;
  travel += turn(*previous, *first);
  const double turns = rounded(travel / two_pi);
  // Each step turns by at most half a turn, so a finite sum stays far inside int.
  return std::isfinite(turns) && std::fabs(turns) < 1e6 ? static_cast<int>(turns) : 0;
}

// Whether the loop is one closed trim on a circle: such a rim can start anywhere on its circle.
bool circle_rim(const TrimmedBrep& body, const TrimmedLoop& loop, double tol) {
  if (loop.trims.size() != 1) return false;
  const LoopTrim& t = body.trims[loop.trims.front()];
  if (!t.curve || *t.curve >= body.edge_curves.size()) return false;
  if (!std::holds_alternative<core::Circle>(body.edge_curves[*t.curve].untrimmed())) return false;
  const auto& points = body.edge_points[*t.points];
  return points.size() >= 3 && (points.front() - points.back()).length() <= tol;
}

// The closed point list started at q, a point on it: q is put into the segment nearest to it.
std::vector<Vec3> started_at(const std::vector<Vec3>& points, const Vec3& q) {
  const std::size_t n = points.size();
  std::size_t k = 0;
  double best = INFINITY;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Vec3 a = points[i], ab = points[i + 1] - points[i];
    const double len2 = ab.dot(ab);
    const double s = len2 > 0 ? std::clamp((q - a).dot(ab) / len2, 0.0, 1.0) : 0.0;
    const double d = (a + ab * s - q).length();
    if (d < best) {
      best = d;
      k = i;
    }
  }
  std::vector<Vec3> out{q};
  for (std::size_t i = k + 1; i + 1 < n; ++i) out.push_back(points[i]);
  for (std::size_t i = 0; i <= k; ++i) out.push_back(points[i]);
  if (!(out.back() == q)) out.push_back(q);
  // Drop a neighbour that repeats q.
  if (out.size() > 2 && out[1] == q) out.erase(out.begin() + 1);
  if (out.size() > 2 && out[out.size() - 2] == q) out.erase(out.end() - 2);
  return out;
}

// Moves the vertex of the closed circle edge of `rim` to the point of its circle at angle `at`
// round the axis; every use of the edge starts there afterwards. False when the edge's uses do
// not all walk closed lists of the circle.
bool reseat(TrimmedBrep& body, const TrimmedLoop& rim, const core::Frame& f, double at, double tol) {
  const LoopTrim trim = body.trims[rim.trims.front()];
  const auto& circle = std::get<core::Circle>(body.edge_curves[*trim.curve].untrimmed());
  const Vec3& first = body.edge_points[*trim.points].front();
  const Vec3 d = first - f.origin;
  const double r = std::hypot(d.dot(f.x), d.dot(f.y));
  const Vec3 aim = f.origin + f.z * d.dot(f.z) + (f.x * std::cos(at) + f.y * std::sin(at)) * r;
  const Vec3 c = aim - circle.frame.origin;
  const double t = std::atan2(c.dot(circle.frame.y), c.dot(circle.frame.x));
  const Vec3 q = circle.frame.origin + (circle.frame.x * std::cos(t) + circle.frame.y * std::sin(t)) * circle.radius;
  // Every point list of the edge, once.
  std::vector<Index> lists;
  for (const LoopTrim& other : body.trims) {
    const bool same = trim.edge ? other.edge == trim.edge : other.points == trim.points;
    if (!same || !other.points || *other.points >= body.edge_points.size()) continue;
    const auto& points = body.edge_points[*other.points];
    if (points.size() < 3 || !((points.front() - points.back()).length() <= tol)) return false;
    if (std::find(lists.begin(), lists.end(), *other.points) == lists.end()) lists.push_back(*other.points);
  }
  for (Index l : lists) body.edge_points[l] = started_at(body.edge_points[l], q);
  return true;
}

// The position of the trim of `loop` that starts at angle `at` (within `match` of it), or none.
std::optional<std::size_t> trim_at(const TrimmedBrep& body, const TrimmedLoop& loop, const core::Frame& f, double at,
                                   double match) {
  for (std::size_t i = 0; i < loop.trims.size(); ++i) {
    const auto w = walked(body.edge_points, body.trims[loop.trims[i]]);
    if (w.empty()) continue;
    const auto [a, r] = angle_of(f, w.front());
    if (std::fabs(turn(at, a)) * r <= match) return i;
  }
  return std::nullopt;
}

std::vector<Index> rotated(const std::vector<Index>& trims, std::size_t first) {
  std::vector<Index> out(trims.begin() + static_cast<std::ptrdiff_t>(first), trims.end());
  out.insert(out.end(), trims.begin(), trims.begin() + static_cast<std::ptrdiff_t>(first));
  return out;
}

}  // namespace

TrimmedBrep with_band_seams(TrimmedBrep body, double size) {
  const double tol = size > 0 ? size * 1e-9 : 1e-9;
  const double match = std::fmax(size * 1e-6, 1e-9);
  std::optional<orvalinth_brep::EdgeId> top;
  for (const LoopTrim& t : body.trims)
    if (t.edge && (!top || *t.edge > *top)) top = *t.edge;
  orvalinth_brep::EdgeId next_id = top ? *top + 1 : 0;
  // Rims whose vertex already bounds a seam keep it where it is.
  std::vector<Index> settled;
  auto settled_rim = [&](const TrimmedLoop& rim) {
    const LoopTrim& t = body.trims[rim.trims.front()];
    return std::find(settled.begin(), settled.end(), *t.points) != settled.end();
  };
  for (std::size_t fi = 0; fi < body.faces.size(); ++fi) {
    const auto& face = body.faces[fi];
    if (!face.surface || *face.surface >= body.surfaces.size() || !body.surfaces[*face.surface]) continue;
    const core::Frame* f = axis_frame(*body.surfaces[*face.surface]);
    if (!f) continue;
    std::vector<std::size_t> bands;  // positions in the face's loop list
    bool usable = true;
    for (std::size_t k = 0; k < face.loops.size() && usable; ++k) {
      const Index l = face.loops[k];
      if (l >= body.loops.size() || body.loops[l].trims.empty()) {
        usable = false;
        break;
      }
      for (Index t : body.loops[l].trims)
        if (t >= body.trims.size() || !body.trims[t].points || *body.trims[t].points >= body.edge_points.size() ||
            body.edge_points[*body.trims[t].points].size() < 2)
          usable = false;
      if (usable && turns_of(body, body.loops[l], *f, match) != 0) bands.push_back(k);
    }
    if (!usable || bands.size() != 2) continue;
    const Index la = face.loops[bands[0]], lb = face.loops[bands[1]];
    // A pair of trims, one of each rim, starting on one line along the wall.
    std::optional<std::pair<std::size_t, std::size_t>> pair;
    for (std::size_t i = 0; i < body.loops[la].trims.size() && !pair; ++i) {
      const auto w = walked(body.edge_points, body.trims[body.loops[la].trims[i]]);
      const auto [a, r] = angle_of(*f, w.front());
      if (!(r > match)) continue;
      if (auto j = trim_at(body, body.loops[lb], *f, a, match)) pair = {i, *j};
    }
    if (!pair) {
      // A circle rim can be started on the other rim's first vertex instead.
      auto angle_at_start = [&](Index l) {
        return angle_of(*f, walked(body.edge_points, body.trims[body.loops[l].trims.front()]).front());
      };
      const auto [aa, ra] = angle_at_start(la);
      const auto [ab, rb] = angle_at_start(lb);
      if (ra > match && circle_rim(body, body.loops[lb], tol) && !settled_rim(body.loops[lb]) &&
          reseat(body, body.loops[lb], *f, aa, tol))
        pair = {0, 0};
      else if (rb > match && circle_rim(body, body.loops[la], tol) && !settled_rim(body.loops[la]) &&
               reseat(body, body.loops[la], *f, ab, tol))
        pair = {0, 0};
    }
    if (!pair) continue;
    for (Index l : {la, lb})
      for (Index t : body.loops[l].trims) settled.push_back(*body.trims[t].points);
    const auto trims_a = rotated(body.loops[la].trims, pair->first);
    const auto trims_b = rotated(body.loops[lb].trims, pair->second);
    const Vec3 a = walked(body.edge_points, body.trims[trims_a.front()]).front();
    const Vec3 b = walked(body.edge_points, body.trims[trims_b.front()]).front();
    // The seam along the wall from one rim to the other, used both ways.
    body.edge_curves.push_back(seam_curve(*body.surfaces[*face.surface], a, b));
    body.edge_points.push_back({a, b});
    LoopTrim up;
    up.points = body.edge_points.size() - 1;
    up.curve = body.edge_curves.size() - 1;
    up.edge = next_id++;
    LoopTrim down = up;
    down.against_edge = true;
    body.trims.push_back(up);
    const Index up_index = body.trims.size() - 1;
    body.trims.push_back(down);
    const Index down_index = body.trims.size() - 1;
    TrimmedLoop joined;
    joined.kind = orvalinth_brep::solid::LoopKind::outer;
    joined.trims = trims_a;
    joined.trims.push_back(up_index);
    joined.trims.insert(joined.trims.end(), trims_b.begin(), trims_b.end());
    joined.trims.push_back(down_index);
    body.loops.push_back(std::move(joined));
    auto& loops = body.faces[fi].loops;
    loops[bands[0]] = body.loops.size() - 1;
    loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(bands[1]));
    // The other loops of the face are holes in the wall.
    for (std::size_t k = 0; k < loops.size(); ++k)
      if (k != bands[0]) body.loops[loops[k]].kind = orvalinth_brep::solid::LoopKind::inner;
  }
  return body;
}

}  // namespace orvalinth_brep_file::write::detail
