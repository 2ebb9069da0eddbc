// Rounding one full circular rim between a flat cap and a cylinder or cone wall square to it: the
// cap gets a new circle in place of its rim loop, the walls' rim points slide along the wall to a
// parallel circle, and a torus band (fillet) or cone (chamfer) closes the gap, its seam at the
// walls' first rim point.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/fillet.hpp"

namespace orvalinth_dravelmont::fillet {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;

constexpr double two_pi = 2 * std::numbers::pi;

BuildError refused(StaticText text) { return BuildError::fixed(BuildError::Kind::fillet, text); }

double wrap(double angle) {
  double r = std::fmod(angle, two_pi);
  return r < 0 ? r + two_pi : r;
}

const Surface* surface_of(const TrimmedBrep& body, Index face) {
  const auto& f = body.faces[face];
  if (!f.surface || *f.surface >= body.surfaces.size() || !body.surfaces[*f.surface]) return nullptr;
  return &*body.surfaces[*f.surface];
}

struct Rim {
  geo::Frame frame;  // the rim circle's frame: origin C, axes x, y, z
  double radius = 0;  // R

  bool on(const Vec3& p) const {
    const double e = std::fmax(radius, 1.0) * 1e-6;
    const Vec3 q = p - frame.origin;
    const double h = q.dot(frame.z);
    return std::fabs(h) < e && std::fabs((q - frame.z * h).length() - radius) < e;
  }
  double angle(const Vec3& p) const {
    const Vec3 q = p - frame.origin;
    return wrap(std::atan2(q.dot(frame.y), q.dot(frame.x)));
  }
};

bool touches_rim(const TrimmedBrep& body, Index face, const Rim& rim) {
  for (Index loop : body.faces[face].loops) {
    auto read = boolean::loop_points_with_params(body, loop);
    if (!read) continue;
    std::size_t on = 0;
    for (const Vec3& p : read->points)
      if (rim.on(p)) ++on;
    if (on > 2) return true;
  }
  return false;
}

std::vector<Vec3> rim_circle_points(std::size_t n, const geo::Frame& frame, const Vec3& centre, double radius,
                                    bool counter_clockwise, double theta0) {
  std::vector<Vec3> out;
  out.reserve(n);
  const double s = counter_clockwise ? 1.0 : -1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = theta0 + s * static_cast<double>(i) * two_pi / static_cast<double>(n);
    out.push_back(centre + (frame.x * std::cos(t) + frame.y * std::sin(t)) * radius);
  }
  return out;
}

std::vector<Vec3> seam_points(BlendKind kind, const Vec3& b0, double r, const Vec3& wp, const Vec3& kp) {
  std::vector<Vec3> out;
  if (kind == BlendKind::chamfer) return out;
  for (int k = 1; k <= 7; ++k) {
    const double t = k / 8.0;
    Vec3 v = (wp - b0) * (1 - t) + (kp - b0) * t;
    const double len = v.length();
    out.push_back(len > 1e-30 ? b0 + v * (r / len) : b0 + (wp - b0));
  }
  return out;
}

}  // namespace

Blended round_rim(const TrimmedBrep& body, const Edge& row, BlendKind kind, double r) {
  const auto* circle = std::get_if<geo::Circle>(&row.curve);
  if (!circle) return unexpected(refused("a rim to round must lie on a plane"));
  Rim rim{circle->frame, circle->radius};
  const Vec3 c = rim.frame.origin;
  const double big_r = rim.radius;

  // 1. Cap and walls.
  std::vector<Index> touching;
  for (Index f = 0; f < body.faces.size(); ++f)
    if (touches_rim(body, f, rim)) touching.push_back(f);
  std::optional<Index> cap;
  for (Index f : touching) {
    const Surface* s = surface_of(body, f);
    if (s && std::holds_alternative<geo::Plane>(*s)) {
      cap = f;
      break;
    }
  }
  if (!cap) return unexpected(refused("a rim to round must lie on a plane"));
  std::vector<Index> walls;
  for (Index f : touching)
    if (f != *cap) walls.push_back(f);
  if (walls.empty()) return unexpected(refused("a rim to round must lie between a plane and a cylinder or a cone"));

  // 2. Wall kind.
  const Surface* first = surface_of(body, walls.front());
  geo::Frame wall_frame;
  if (first && std::holds_alternative<geo::Cylinder>(*first)) {
    const auto& cyl = std::get<geo::Cylinder>(*first);
    wall_frame = cyl.frame;
    for (Index w : walls) {
      const Surface* s = surface_of(body, w);
      const auto* other = s ? std::get_if<geo::Cylinder>(s) : nullptr;
      if (!other || !(std::fabs(other->radius - cyl.radius) < 1e-6))
        return unexpected(refused("the rim's walls are not one cylinder"));
    }
    if (!(std::fabs(cyl.radius - big_r) <= std::fmax(big_r, 1.0) * 1e-6))
      return unexpected(refused("the rim's walls are not one cylinder"));
  } else if (first && std::holds_alternative<geo::Cone>(*first)) {
    const auto& cone = std::get<geo::Cone>(*first);
    wall_frame = cone.frame;
    for (Index w : walls) {
      const Surface* s = surface_of(body, w);
      const auto* other = s ? std::get_if<geo::Cone>(s) : nullptr;
      if (!other || !(std::fabs(other->half_angle - cone.half_angle) < 1e-9))
        return unexpected(refused("the rim's walls are not one cone"));
    }
  } else {
    return unexpected(refused("a rim to round must lie between a plane and a cylinder or a cone"));
  }

  // 3. Squareness.
  const Vec3 a = wall_frame.z;
  if (a.cross(rim.frame.z).length() > 1e-6) return unexpected(refused("a rim to round must be square to its wall's axis"));

  // 4. Reference point.
  if (row.segments.empty()) return unexpected(refused("the rim has no segments"));
  const EdgeSegment* seg = &row.segments.front();
  for (const auto& s : row.segments)
    if (std::find(walls.begin(), walls.end(), s.face) != walls.end()) {
      seg = &s;
      break;
    }
  const Vec3 m = (seg->start + seg->end) * 0.5;
  const double phi = std::atan2((m - c).dot(rim.frame.y), (m - c).dot(rim.frame.x));
  const Vec3 p = c + (rim.frame.x * std::cos(phi) + rim.frame.y * std::sin(phi)) * big_r;
  Vec3 t = rim.frame.y * std::cos(phi) - rim.frame.x * std::sin(phi);
  if (!(t.length() > 1e-30)) return unexpected(refused("the rim has no length"));
  t = t / t.length();

  // 5. Normals and directions into the faces.
  const Surface cap_surface = *surface_of(body, *cap);
  const Surface wall_surface = *first;
  const Vec3 n_cap = outward(cap_surface, body.faces[*cap].reversed, p);
  const Vec3 n_wall = outward(wall_surface, body.faces[walls.front()].reversed, p);
  auto d_cap = into_face(body, *cap, p, t, n_cap);
  if (!d_cap) return unexpected(d_cap.error());
  auto d_wall = into_face(body, walls.front(), p, t, n_wall);
  if (!d_wall) return unexpected(d_wall.error());

  // 6. Radial direction.
  const Vec3 q = (p - c) - a * (p - c).dot(a);
  if (!(q.length() > 1e-30)) return unexpected(refused("the rim is on its axis"));
  const Vec3 u = q / q.length();

  // 7, 8. Angle and setback.
  const double theta = std::acos(std::clamp(d_cap->dot(*d_wall), -1.0, 1.0));
  if (theta <= 1e-6 || theta >= 3.141591653589793)
    return unexpected(refused("the faces are flat across this rim: nothing to round"));
  const double d = kind == BlendKind::fillet ? r / std::tan(theta / 2) : r;
  if (!(d >= smallest_setback)) return unexpected(refused("the radius is too small to build at the weld tolerance"));

  // 9. Circles.
  const double h = d * d_wall->dot(a);
  const double r_wall = big_r + d * d_wall->dot(u);
  const double r_cap = big_r + d * d_cap->dot(u);
  if (r_wall <= 1e-9 || r_cap <= 1e-9) return unexpected(refused("the radius is larger than the rim's"));
  const Vec3 wall_centre = c + a * h;

  // 10. Cap clearance.
  {
    const double outer = std::fmax(big_r, r_cap), inner = std::fmin(big_r, r_cap);
    const double eps = std::fmax(outer, 1.0) * 1e-9;
    for (Index loop : body.faces[*cap].loops) {
      auto read = boolean::loop_points(body, loop);
      if (!read || read->first.empty()) continue;
      const auto& pts = read->first;
      if (std::all_of(pts.begin(), pts.end(), [&](const Vec3& x) { return rim.on(x); })) continue;
      for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vec3& a0 = pts[i];
        const Vec3& b0 = pts[(i + 1) % pts.size()];
        const Vec3 ab = b0 - a0;
        const double l2 = ab.dot(ab);
        const double s = l2 > 0 ? std::clamp((c - a0).dot(ab) / l2, 0.0, 1.0) : 0.0;
        const Vec3 near = a0 + ab * s;
        const double far = std::fmax(a0.distance(c), b0.distance(c));
        if (near.distance(c) < outer - eps && far > inner + eps)
          return unexpected(refused("the rim's rounding runs off its face"));
      }
    }
  }

  // 11. Wall clearance.
  {
    const double eps = std::fmax(big_r, 1.0) * 1e-9;
    const double sign = h < 0 ? -1.0 : 1.0;
    for (Index w : walls)
      for (Index loop : body.faces[w].loops) {
        auto read = boolean::loop_points(body, loop);
        if (!read) continue;
        for (const Vec3& x : read->first) {
          if (rim.on(x)) continue;
          const double s = (x - c).dot(a) * sign;
          if (-eps < s && s < std::fabs(h) + eps) return unexpected(refused("the rim's rounding runs off its wall"));
        }
      }
  }

  // 12. Bisector.
  const Vec3 mvec = *d_cap + *d_wall;
  if (!(mvec.length() > 1e-30)) return unexpected(refused("the faces fold back on each other"));

  // 13. Ball and band surface.
  const Vec3 ball = p + mvec / mvec.length() * (r / std::sin(theta / 2));
  const double hq = (ball - c).dot(a);
  const Vec3 torus_centre = c + a * hq;
  const double rho = ((ball - c) - a * hq).length();
  Surface band_surface = geo::Plane{};
  if (kind == BlendKind::fillet) {
    band_surface = geo::Torus{geo::Frame{torus_centre, rim.frame.x, rim.frame.y, a}, rho, r};
  } else {
    band_surface = geo::Cone{geo::Frame{wall_centre, rim.frame.x, rim.frame.y, a}, r_wall, std::atan((r_cap - r_wall) / -h)};
  }

  // 14. Seam angle: the least angle of the walls' rim points.
  std::optional<double> theta0;
  for (Index w : walls)
    for (Index loop : body.faces[w].loops) {
      auto read = boolean::loop_points_with_params(body, loop);
      if (!read) continue;
      for (const Vec3& x : read->points)
        if (rim.on(x)) theta0 = theta0 ? std::fmin(*theta0, rim.angle(x)) : rim.angle(x);
    }
  if (!theta0) return unexpected(refused("the walls have no points on the rim"));
  const Vec3 dir0 = rim.frame.x * std::cos(*theta0) + rim.frame.y * std::sin(*theta0);

  // 15. Builder and carried faces.
  Topology builder = Topology::with_weld_tolerance(1e-6);
  boolean::CurveMap curve_map;
  for (Index f = 0; f < body.faces.size(); ++f) {
    if (f == *cap || std::find(walls.begin(), walls.end(), f) != walls.end()) continue;
    if (!boolean::carry(builder, body, f, body.faces[f].reversed, curve_map))
      return unexpected(refused("a face could not be carried"));
  }
  auto mapped = [&](std::optional<Index> source) -> std::optional<Index> {
    if (!source || *source >= body.edge_curves.size()) return std::nullopt;
    auto it = curve_map.find(*source);
    if (it != curve_map.end()) return it->second;
    const Index made = builder.intern_curve(body.edge_curves[*source]);
    curve_map.emplace(*source, made);
    return made;
  };

  // 16. The two circles.
  const geo::Frame cap_frame{c, rim.frame.x, rim.frame.y, rim.frame.z};
  const Index cap_circle = builder.intern_curve(geo::Circle{r_cap, {0, two_pi}, cap_frame});
  const Index wall_circle =
      builder.intern_curve(geo::Circle{r_wall, {0, two_pi}, geo::Frame{wall_centre, rim.frame.x, rim.frame.y, rim.frame.z}});

  // 17. Cap.
  const std::size_t n = std::max<std::size_t>(row.segments.size(), 48);
  std::vector<Vec3> k_points;
  {
    std::vector<BlendLoop> loops;
    for (Index loop : body.faces[*cap].loops) {
      auto read = boolean::loop_points(body, loop);
      if (!read) continue;
      const auto& pts = read->first;
      std::size_t on = 0;
      for (const Vec3& x : pts)
        if (rim.on(x)) ++on;
      BlendLoop out;
      if (on > 2 && on == pts.size()) {
        k_points = rim_circle_points(n, rim.frame, c, r_cap, turning(rim.frame, pts) > 0, *theta0);
        out.points = k_points;
        out.curves.assign(k_points.size(), cap_circle);
      } else {
        out.points = pts;
        for (const auto& slot : read->second) out.curves.push_back(mapped(slot));
      }
      loops.push_back(std::move(out));
    }
    push_face(builder, cap_surface, std::move(loops), body.faces[*cap].reversed);
  }

  // 18. Walls.
  std::vector<Vec3> w_points;
  for (Index w : walls) {
    std::vector<BlendLoop> loops;
    for (Index loop : body.faces[w].loops) {
      auto read = boolean::loop_points(body, loop);
      if (!read) continue;
      const auto& pts = read->first;
      std::vector<char> marked(pts.size());
      BlendLoop out;
      for (std::size_t i = 0; i < pts.size(); ++i) {
        marked[i] = rim.on(pts[i]);
        if (!marked[i]) {
          out.points.push_back(pts[i]);
          continue;
        }
        const Vec3 rel = pts[i] - c;
        const Vec3 radial = rel - a * rel.dot(a);
        const Vec3 wdir = radial.length() > 1e-30 ? radial / radial.length() : u;
        const Vec3 moved = pts[i] + a * h + wdir * (r_wall - big_r);
        out.points.push_back(moved);
        if (std::none_of(w_points.begin(), w_points.end(), [&](const Vec3& x) { return x.distance(moved) < 1e-9; }))
          w_points.push_back(moved);
      }
      for (std::size_t i = 0; i < pts.size(); ++i) {
        if (marked[i] && marked[(i + 1) % pts.size()])
          out.curves.push_back(wall_circle);
        else
          out.curves.push_back(mapped(read->second[i]));
      }
      loops.push_back(std::move(out));
    }
    push_face(builder, *surface_of(body, w), std::move(loops), body.faces[w].reversed);
  }

  // 19. Sense of the rim loop on the cap.
  std::optional<bool> ccw;
  for (Index loop : body.faces[*cap].loops) {
    auto read = boolean::loop_points_with_params(body, loop);
    if (!read) continue;
    if (std::all_of(read->points.begin(), read->points.end(), [&](const Vec3& x) { return rim.on(x); })) {
      ccw = turning(rim.frame, read->points) > 0;
      break;
    }
  }
  if (!ccw) return unexpected(refused("the cap has no loop on the rim"));

  // 20. Both circles from the seam, the band's way round.
  auto from_seam = [&](const Vec3& x) { return wrap(rim.angle(x) - *theta0); };
  auto by_angle = [&](const Vec3& l, const Vec3& rr) { return from_seam(l) < from_seam(rr); };
  std::stable_sort(w_points.begin(), w_points.end(), by_angle);
  std::stable_sort(k_points.begin(), k_points.end(), by_angle);
  if (*ccw) {
    if (w_points.size() > 1) std::reverse(w_points.begin() + 1, w_points.end());
  } else {
    if (k_points.size() > 1) std::reverse(k_points.begin() + 1, k_points.end());
  }
  if (w_points.size() < 3 || k_points.size() < 3) return unexpected(refused("the rim has too few points"));

  // 21. Seam.
  const Vec3 b0 = torus_centre + dir0 * rho;
  const auto seam = seam_points(kind, b0, r, w_points.front(), k_points.front());
  const Index seam_curve =
      kind == BlendKind::fillet
          ? builder.intern_curve(geo::Circle{r, {0, two_pi}, geo::Frame{b0, dir0, a, dir0.cross(a)}})
          : builder.intern_curve(geo::Line{w_points.front(), k_points.front()});

  // 22. Band loop.
  BlendLoop band;
  for (const Vec3& x : w_points) band.points.push_back(x), band.curves.push_back(wall_circle);
  band.points.push_back(w_points.front()), band.curves.push_back(seam_curve);
  for (const Vec3& x : seam) band.points.push_back(x), band.curves.push_back(seam_curve);
  for (const Vec3& x : k_points) band.points.push_back(x), band.curves.push_back(cap_circle);
  band.points.push_back(k_points.front()), band.curves.push_back(seam_curve);
  for (auto it = seam.rbegin(); it != seam.rend(); ++it) band.points.push_back(*it), band.curves.push_back(seam_curve);

  // 23, 24. Orientation, band, finish.
  const bool reversed = kind == BlendKind::fillet
                            ? d_cap->dot(n_wall) >= 0
                            : bevel_cone_reversed(band_surface, p + *d_cap * (d / 2), *d_cap, d_cap->dot(n_wall) < 0);
  std::vector<BlendLoop> loops;
  loops.push_back(std::move(band));
  push_face(builder, std::move(band_surface), std::move(loops), reversed);
  return std::move(builder).finish();
}

}  // namespace orvalinth_dravelmont::fillet
