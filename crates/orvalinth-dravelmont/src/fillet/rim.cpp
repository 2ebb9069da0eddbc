// Rounding one full circular rim between a flat cap and a cylinder or cone wall square to it: the
// cap gets a new circle in place of its rim loop, the walls' rim points slide along the wall to a
// parallel circle, and a torus band (fillet) or cone (chamfer) closes the gap, its seam at the
// walls' first rim point.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "fillet/refusals.hpp"
#include "foundation/angles.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/fillet.hpp"

namespace orvalinth_dravelmont::fillet {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;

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
    return wrap_angle(std::atan2(q.dot(frame.y), q.dot(frame.x)));
  }
};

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

// Every face's loops read once, for the rims planned on one body.
struct BodyLoops {
  std::vector<std::vector<std::optional<boolean::LoopPoints>>> faces;

  explicit BodyLoops(const TrimmedBrep& body) : faces(body.faces.size()) {
    for (Index f = 0; f < body.faces.size(); ++f)
      for (Index loop : body.faces[f].loops) faces[f].push_back(boolean::loop_points_with_params(body, loop));
  }
};

bool all_on(const Rim& rim, const std::vector<Vec3>& pts) {
  return std::all_of(pts.begin(), pts.end(), [&](const Vec3& x) { return rim.on(x); });
}

// One rim worked out against the body, before anything is built.
struct RimPlan {
  Rim rim;
  BlendKind kind = BlendKind::fillet;
  double r = 0;
  Index cap = 0;
  std::vector<Index> walls;
  Vec3 a, u, p, d_cap;
  double d = 0, h = 0, r_wall = 0, r_cap = 0, rho = 0, theta0 = 0;
  Vec3 wall_centre, torus_centre, dir0;
  Surface band_surface = geo::Plane{};
  bool band_reversed = false;
  bool ccw = false;           // the cap's rim loop turns counter-clockwise about the rim's axis
  bool no_cap_loop = false;   // no cap loop lies wholly on the rim
  std::vector<Vec3> k_points;  // the new cap circle
};

orvalinth::Result<RimPlan, BuildError> plan_rim(const TrimmedBrep& body, const BodyLoops& loops, const Edge& row,
                                                BlendKind kind, double r,
                                                const std::vector<const RimPlan*>& earlier) {
  const auto* circle = std::get_if<geo::Circle>(&row.curve);
  if (!circle) return unexpected(refused("a rim to round must lie on a plane"));
  RimPlan plan;
  plan.rim = Rim{circle->frame, circle->radius};
  plan.kind = kind;
  plan.r = r;
  const Rim& rim = plan.rim;
  const Vec3 c = rim.frame.origin;
  const double big_r = rim.radius;

  // 1. Cap and walls.
  std::vector<Index> touching;
  for (Index f = 0; f < body.faces.size(); ++f)
    for (const auto& loop : loops.faces[f]) {
      if (!loop) continue;
      std::size_t on = 0;
      for (const Vec3& x : loop->points)
        if (rim.on(x)) ++on;
      if (on > 2) {
        touching.push_back(f);
        break;
      }
    }
  std::optional<Index> cap;
  for (Index f : touching) {
    const Surface* s = face_surface(body, f);
    if (s && std::holds_alternative<geo::Plane>(*s)) {
      cap = f;
      break;
    }
  }
  if (!cap) return unexpected(refused("a rim to round must lie on a plane"));
  plan.cap = *cap;
  for (Index f : touching)
    if (f != *cap) plan.walls.push_back(f);
  const auto& walls = plan.walls;
  if (walls.empty()) return unexpected(refused("a rim to round must lie between a plane and a cylinder or a cone"));

  // 2. Wall kind.
  const Surface* first = face_surface(body, walls.front());
  geo::Frame wall_frame;
  if (first && std::holds_alternative<geo::Cylinder>(*first)) {
    const auto& cyl = std::get<geo::Cylinder>(*first);
    wall_frame = cyl.frame;
    for (Index w : walls) {
      const Surface* s = face_surface(body, w);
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
      const Surface* s = face_surface(body, w);
      const auto* other = s ? std::get_if<geo::Cone>(s) : nullptr;
      if (!other || !(std::fabs(other->half_angle - cone.half_angle) < 1e-9))
        return unexpected(refused("the rim's walls are not one cone"));
    }
  } else {
    return unexpected(refused("a rim to round must lie between a plane and a cylinder or a cone"));
  }

  // 3. Squareness.
  const Vec3 a = wall_frame.z;
  plan.a = a;
  if (a.cross(rim.frame.z).length() > 1e-6) return unexpected(refused("a rim to round must be square to its wall's axis"));

  // 4. Reference point.
  if (row.segments.empty()) return unexpected(refused("the rim has no segments"));
  const EdgeSegment* seg = &row.segments.front();
  for (const auto& sg : row.segments)
    if (std::find(walls.begin(), walls.end(), sg.face) != walls.end()) {
      seg = &sg;
      break;
    }
  const Vec3 m = (seg->start + seg->end) * 0.5;
  const double phi = std::atan2((m - c).dot(rim.frame.y), (m - c).dot(rim.frame.x));
  const Vec3 p = c + (rim.frame.x * std::cos(phi) + rim.frame.y * std::sin(phi)) * big_r;
  plan.p = p;
  Vec3 t = rim.frame.y * std::cos(phi) - rim.frame.x * std::sin(phi);
  if (!(t.length() > 1e-30)) return unexpected(refused("the rim has no length"));
  t = t / t.length();

  // 5. Normals and directions into the faces.
  const Surface& cap_surface = *face_surface(body, *cap);
  const Vec3 n_cap = outward(cap_surface, body.faces[*cap].reversed, p);
  const Vec3 n_wall = outward(*first, body.faces[walls.front()].reversed, p);
  auto d_cap = into_face(body, *cap, p, t, n_cap);
  if (!d_cap) return unexpected(d_cap.error());
  auto d_wall = into_face(body, walls.front(), p, t, n_wall);
  if (!d_wall) return unexpected(d_wall.error());
  plan.d_cap = *d_cap;

  // 6. Radial direction.
  const Vec3 q = (p - c) - a * (p - c).dot(a);
  if (!(q.length() > 1e-30)) return unexpected(refused("the rim is on its axis"));
  const Vec3 u = q / q.length();
  plan.u = u;

  // 7, 8. Angle and setback.
  const double theta = std::acos(std::clamp(d_cap->dot(*d_wall), -1.0, 1.0));
  if (theta <= 1e-6 || theta >= 3.141591653589793)
    return unexpected(refused("the faces are flat across this rim: nothing to round"));
  const double d = kind == BlendKind::fillet ? r / std::tan(theta / 2) : r;
  // A setback the builders' weld would swallow gives faces without area.
  if (!(d >= smallest_setback)) return unexpected(refused("the radius is too small to build at the weld tolerance"));
  plan.d = d;

  // 9. Circles.
  const double h = d * d_wall->dot(a);
  const double r_wall = big_r + d * d_wall->dot(u);
  const double r_cap = big_r + d * d_cap->dot(u);
  if (r_wall <= 1e-9 || r_cap <= 1e-9) return unexpected(refused("the radius is larger than the rim's"));
  plan.h = h;
  plan.r_wall = r_wall;
  plan.r_cap = r_cap;
  plan.wall_centre = c + a * h;

  // 10. Cap clearance: the cap's other loops, with the new circles of rims planned before on the
  // same cap in place of their loops, as rounding them one by one would leave them.
  {
    const double outer = std::fmax(big_r, r_cap), inner = std::fmin(big_r, r_cap);
    const double eps = std::fmax(outer, 1.0) * 1e-9;
    auto clear = [&](const std::vector<Vec3>& pts) {
      for (std::size_t i = 0; i < pts.size(); ++i) {
        const Vec3& a0 = pts[i];
        const Vec3& b0 = pts[(i + 1) % pts.size()];
        const Vec3 ab = b0 - a0;
        const double l2 = ab.dot(ab);
        const double s = l2 > 0 ? std::clamp((c - a0).dot(ab) / l2, 0.0, 1.0) : 0.0;
        const Vec3 near = a0 + ab * s;
        const double far = std::fmax(a0.distance(c), b0.distance(c));
        if (near.distance(c) < outer - eps && far > inner + eps) return false;
      }
      return true;
    };
    for (const auto& loop : loops.faces[*cap]) {
      if (!loop || loop->points.empty() || all_on(rim, loop->points)) continue;
      const RimPlan* replaced = nullptr;
      for (const RimPlan* e : earlier)
        if (e->cap == *cap && loop->points.size() > 2 && all_on(e->rim, loop->points)) replaced = e;
      if (!clear(replaced ? replaced->k_points : loop->points))
        return unexpected(refused("the rim's rounding runs off its face"));
    }
  }

  // 11. Wall clearance.
  {
    const double eps = std::fmax(big_r, 1.0) * 1e-9;
    const double sign = h < 0 ? -1.0 : 1.0;
    for (Index w : walls)
      for (const auto& loop : loops.faces[w]) {
        if (!loop) continue;
        for (const Vec3& x : loop->points) {
          if (rim.on(x)) continue;
          const double sa = (x - c).dot(a) * sign;
          if (-eps < sa && sa < std::fabs(h) + eps) return unexpected(refused("the rim's rounding runs off its wall"));
        }
      }
  }

  // 12. Bisector.
  const Vec3 mvec = *d_cap + *d_wall;
  if (!(mvec.length() > 1e-30)) return unexpected(refused("the faces fold back on each other"));

  // 13. Ball and band surface.
  const Vec3 ball = p + mvec / mvec.length() * (r / std::sin(theta / 2));
  const double hq = (ball - c).dot(a);
  plan.torus_centre = c + a * hq;
  plan.rho = ((ball - c) - a * hq).length();
  if (kind == BlendKind::fillet)
    plan.band_surface = geo::Torus{geo::Frame{plan.torus_centre, rim.frame.x, rim.frame.y, a}, plan.rho, r};
  else
    plan.band_surface =
        geo::Cone{geo::Frame{plan.wall_centre, rim.frame.x, rim.frame.y, a}, r_wall, std::atan((r_cap - r_wall) / -h)};

  // 14. Seam angle: the least angle of the walls' rim points.
  std::optional<double> theta0;
  for (Index w : walls)
    for (const auto& loop : loops.faces[w]) {
      if (!loop) continue;
      for (const Vec3& x : loop->points)
        if (rim.on(x)) theta0 = theta0 ? std::fmin(*theta0, rim.angle(x)) : rim.angle(x);
    }
  if (!theta0) return unexpected(refused("the walls have no points on the rim"));
  plan.theta0 = *theta0;
  plan.dir0 = rim.frame.x * std::cos(*theta0) + rim.frame.y * std::sin(*theta0);

  // 17 (the new cap circle), 19 (the rim loop's sense).
  const std::size_t n = std::max<std::size_t>(row.segments.size(), 48);
  for (const auto& loop : loops.faces[*cap]) {
    if (!loop) continue;
    std::size_t on = 0;
    for (const Vec3& x : loop->points)
      if (rim.on(x)) ++on;
    if (on > 2 && on == loop->points.size())
      plan.k_points = rim_circle_points(n, rim.frame, c, r_cap, turning(rim.frame, loop->points) > 0, *theta0);
  }
  std::optional<bool> ccw;
  for (const auto& loop : loops.faces[*cap])
    if (loop && all_on(rim, loop->points)) {
      ccw = turning(rim.frame, loop->points) > 0;
      break;
    }
  plan.ccw = ccw.value_or(false);

  // 23. Orientation of the band.
  plan.band_reversed = kind == BlendKind::fillet
                           ? d_cap->dot(n_wall) >= 0
                           : bevel_cone_reversed(plan.band_surface, p + *d_cap * (d / 2), *d_cap, d_cap->dot(n_wall) < 0);
  plan.no_cap_loop = !ccw;
  return plan;
}

// Builds the body with every planned rim rounded: faces that are no rim's cap or wall carried, each
// cap once with every planned rim loop replaced by its new circle, then per rim its walls and band.
Blended build_rims(const TrimmedBrep& body, const BodyLoops& loops, const std::vector<RimPlan>& plans) {
  Topology builder = Topology::with_weld_tolerance(1e-6);
  boolean::CurveMap curve_map;
  std::vector<char> rebuilt(body.faces.size(), 0);
  for (const RimPlan& plan : plans) {
    rebuilt[plan.cap] = 1;
    for (Index w : plan.walls) rebuilt[w] = 1;
  }
  for (Index f = 0; f < body.faces.size(); ++f) {
    if (rebuilt[f]) continue;
    if (!boolean::carry(builder, body, f, body.faces[f].reversed, curve_map))
      return unexpected(refused("a face could not be carried"));
  }
  for (const RimPlan& plan : plans)
    if (plan.no_cap_loop) return unexpected(refused("the cap has no loop on the rim"));
  auto mapped = [&](std::optional<Index> source) -> std::optional<Index> {
    if (!source || *source >= body.edge_curves.size()) return std::nullopt;
    auto it = curve_map.find(*source);
    if (it != curve_map.end()) return it->second;
    const Index made = builder.intern_curve(body.edge_curves[*source]);
    curve_map.emplace(*source, made);
    return made;
  };

  std::vector<Index> cap_circles, wall_circles;
  for (const RimPlan& plan : plans) {
    const auto& f = plan.rim.frame;
    cap_circles.push_back(builder.intern_curve(geo::Circle{plan.r_cap, {0, two_pi}, geo::Frame{f.origin, f.x, f.y, f.z}}));
    wall_circles.push_back(builder.intern_curve(geo::Circle{plan.r_wall, {0, two_pi}, geo::Frame{plan.wall_centre, f.x, f.y, f.z}}));
  }

  std::vector<char> cap_done(body.faces.size(), 0);
  for (std::size_t k = 0; k < plans.size(); ++k) {
    const RimPlan& plan = plans[k];
    const Rim& rim = plan.rim;
    const Vec3 c = rim.frame.origin;

    // Cap: each planned rim's loop replaced by its circle, other loops kept.
    if (!cap_done[plan.cap]) {
      cap_done[plan.cap] = 1;
      std::vector<BlendLoop> out_loops;
      for (const auto& loop : loops.faces[plan.cap]) {
        if (!loop) continue;
        const auto& pts = loop->points;
        std::optional<std::size_t> owner;
        for (std::size_t j = 0; j < plans.size(); ++j) {
          if (plans[j].cap != plan.cap) continue;
          std::size_t on = 0;
          for (const Vec3& x : pts)
            if (plans[j].rim.on(x)) ++on;
          if (on > 2 && on == pts.size()) owner = j;
        }
        BlendLoop out;
        if (owner) {
          out.points = plans[*owner].k_points;
          out.curves.assign(out.points.size(), cap_circles[*owner]);
        } else {
          out.points = pts;
          for (const auto& slot : loop->curves) out.curves.push_back(mapped(slot));
        }
        out_loops.push_back(std::move(out));
      }
      push_face(builder, *face_surface(body, plan.cap), std::move(out_loops), body.faces[plan.cap].reversed);
    }

    // Walls: rim points slid along the wall to the wall circle.
    std::vector<Vec3> w_points;
    for (Index w : plan.walls) {
      std::vector<BlendLoop> out_loops;
      for (const auto& loop : loops.faces[w]) {
        if (!loop) continue;
        const auto& pts = loop->points;
        std::vector<char> marked(pts.size());
        BlendLoop out;
        for (std::size_t i = 0; i < pts.size(); ++i) {
          marked[i] = rim.on(pts[i]);
          if (!marked[i]) {
            out.points.push_back(pts[i]);
            continue;
          }
          const Vec3 rel = pts[i] - c;
          const Vec3 radial = rel - plan.a * rel.dot(plan.a);
          const Vec3 wdir = radial.length() > 1e-30 ? radial / radial.length() : plan.u;
          const Vec3 moved = pts[i] + plan.a * plan.h + wdir * (plan.r_wall - rim.radius);
          out.points.push_back(moved);
          if (std::none_of(w_points.begin(), w_points.end(), [&](const Vec3& x) { return x.distance(moved) < 1e-9; }))
            w_points.push_back(moved);
        }
        for (std::size_t i = 0; i < pts.size(); ++i) {
          if (marked[i] && marked[(i + 1) % pts.size()])
            out.curves.push_back(wall_circles[k]);
          else
            out.curves.push_back(mapped(loop->curves[i]));
        }
        out_loops.push_back(std::move(out));
      }
      push_face(builder, *face_surface(body, w), std::move(out_loops), body.faces[w].reversed);
    }

    // Both circles from the seam, the band's way round.
    std::vector<Vec3> k_points = plan.k_points;
    // A point at the seam's own angle can read back a rounding below it and wrap to a full turn:
    // it is the seam's point all the same, and the band's first (the seam circle passes through it).
    auto from_seam = [&](const Vec3& x) {
      const double s = wrap_angle(rim.angle(x) - plan.theta0);
      return s > two_pi - 1e-9 ? s - two_pi : s;
    };
    auto by_angle = [&](const Vec3& l, const Vec3& rr) { return from_seam(l) < from_seam(rr); };
    std::stable_sort(w_points.begin(), w_points.end(), by_angle);
    std::stable_sort(k_points.begin(), k_points.end(), by_angle);
    if (plan.ccw) {
      if (w_points.size() > 1) std::reverse(w_points.begin() + 1, w_points.end());
    } else {
      if (k_points.size() > 1) std::reverse(k_points.begin() + 1, k_points.end());
    }
    if (w_points.size() < 3 || k_points.size() < 3) return unexpected(refused("the rim has too few points"));

    // Seam and band.
    const Vec3 b0 = plan.torus_centre + plan.dir0 * plan.rho;
    const auto seam = seam_points(plan.kind, b0, plan.r, w_points.front(), k_points.front());
    const Index seam_curve =
        plan.kind == BlendKind::fillet
            ? builder.intern_curve(geo::Circle{plan.r, {0, two_pi}, geo::Frame{b0, plan.dir0, plan.a, plan.dir0.cross(plan.a)}})
            : builder.intern_curve(geo::Line{w_points.front(), k_points.front()});
    BlendLoop band;
    for (const Vec3& x : w_points) band.points.push_back(x), band.curves.push_back(wall_circles[k]);
    band.points.push_back(w_points.front()), band.curves.push_back(seam_curve);
    for (const Vec3& x : seam) band.points.push_back(x), band.curves.push_back(seam_curve);
    for (const Vec3& x : k_points) band.points.push_back(x), band.curves.push_back(cap_circles[k]);
    band.points.push_back(k_points.front()), band.curves.push_back(seam_curve);
    for (auto it = seam.rbegin(); it != seam.rend(); ++it) band.points.push_back(*it), band.curves.push_back(seam_curve);
    std::vector<BlendLoop> band_loops;
    band_loops.push_back(std::move(band));
    push_face(builder, plan.band_surface, std::move(band_loops), plan.band_reversed);
  }
  return std::move(builder).finish();
}

}  // namespace

Blended round_rim(const TrimmedBrep& body, const Edge& row, BlendKind kind, double r) {
  const BodyLoops loops(body);
  auto plan = plan_rim(body, loops, row, kind, r, {});
  if (!plan) return unexpected(plan.error());
  std::vector<RimPlan> plans;
  plans.push_back(std::move(*plan));
  return build_rims(body, loops, plans);
}

Blended round_rims(const TrimmedBrep& body, std::span<const Edge* const> rows, BlendKind kind, double r) {
  // Rims that share no wall, and none of whose walls is another's cap, are worked out on the
  // body and built in one pass: rounding them one by one would rebuild the whole body per rim
  // and come to the same faces. Others are rounded one by one, each on the last result.
  const BodyLoops loops(body);
  std::vector<RimPlan> plans;
  std::vector<int> role(body.faces.size(), 0);  // 1 a cap, 2 a wall
  bool separate = true;
  for (const Edge* row : rows) {
    std::vector<const RimPlan*> earlier;
    for (const RimPlan& p : plans) earlier.push_back(&p);
    auto plan = plan_rim(body, loops, *row, kind, r, earlier);
    if (!plan) {
      if (plans.empty()) return unexpected(plan.error());
      separate = false;
      break;
    }
    if (role[plan->cap] == 2) separate = false;
    for (Index w : plan->walls)
      if (role[w] != 0) separate = false;
    if (!separate) break;
    role[plan->cap] = 1;
    for (Index w : plan->walls) role[w] = 2;
    plans.push_back(std::move(*plan));
  }
  if (separate) return build_rims(body, loops, plans);
  TrimmedBrep current = body;
  for (const Edge* row : rows) {
    auto rounded = round_rim(current, *row, kind, r);
    if (!rounded) return rounded;
    current = std::move(*rounded);
  }
  return current;
}

}  // namespace orvalinth_dravelmont::fillet
