// The exact B-rep of a straight extrusion.

#include <algorithm>
#include <cmath>

#include "orvalinth_brep/patch.hpp"
#include "orvalinth_extrusion/extrusion.hpp"

namespace orvalinth_extrusion {

namespace brep {

using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;

// Appends one face, with its surface and a fresh trim and edge polyline for each loop, so faces
// share no edges. Every index is the size of its list read just before the push, so each read must
// stay ahead of its push_back. An empty surface still takes a slot, which keeps the face's index
// valid.
void push_face(TrimmedBrep& body, std::optional<orvalinth::nurbs::geometry::Surface> surface,
               std::vector<FaceLoop> loops, bool reversed) {
  TrimmedFace face;
  face.surface = body.surfaces.size();
  face.reversed = reversed;
  body.surfaces.push_back(std::move(surface));
  for (auto& [points, kind] : loops) {
    LoopTrim trim;
    trim.points = body.edge_points.size();
    body.edge_points.push_back(std::move(points));
    TrimmedLoop loop;
    loop.trims.push_back(body.trims.size());
    loop.kind = kind;
    body.trims.push_back(trim);
    face.loops.push_back(body.loops.size());
    body.loops.push_back(std::move(loop));
  }
  body.faces.push_back(std::move(face));
}

}  // namespace brep

namespace {

namespace geometry = orvalinth::nurbs::geometry;
using orvalinth_brep::solid::LoopKind;

constexpr double machine_epsilon = 2.220446049250313e-16;

Vec3 unit(const Vec3& v) { return v.normalized_or({0, 0, 1}); }

Vec2 flat(const Vec3& p) { return {p.x, p.y}; }

}  // namespace

// Each profile segment becomes one wall face with a plane, cylinder or swept curve as its surface,
// and the caps are added last. The result is empty when the sweep is twisted, scaled or of no
// usable length, or when the outer ring is empty or too small. The quality only sets how finely
// the border polylines are flattened; the surfaces come from the segments themselves.
std::optional<orvalinth_brep::trimmed_brep::TrimmedBrep> Extrusion::to_brep(float quality) const {
  const Vec3& e = extrusion_vector;
  const double e_length = e.length();
  if (twist != 0 || end_scale.x != 1 || end_scale.y != 1 || !std::isfinite(e_length) || e_length < machine_epsilon) {
    return std::nullopt;
  }
  const Vec3 n = unit(z_axis);
  const Vec3 d = unit(e);
  // Zero when the sweep runs along the normal in either direction. For a small tilt a it is about
  // a²/2, so the limit of 1e-9 used below admits roughly 4.5e-5 radians.
  const double obliqueness = 1 - std::fabs(d.dot(n));
  // Only the sign matters: it is negative when the sweep runs against n, which swaps the outward
  // sides of plane walls, swept walls and caps.
  const double h = e.dot(n);
  // Whether the profile's own counter-clockwise sense is counter-clockwise about n.
  const bool profile_turns_with_n = x_axis.cross(y_axis).dot(n) >= 0;

  double lx = INFINITY, hx = -INFINITY, ly = INFINITY, hy = -INFINITY;
  std::vector<const std::vector<RationalBezier>*> rings{&outer};
  for (const auto& hole : holes) rings.push_back(&hole);
  for (const auto* ring : rings) {
    for (const RationalBezier& s : *ring) {
      for (const Vec3& p : s.points) {
        lx = std::fmin(lx, p.x);
        hx = std::fmax(hx, p.x);
        ly = std::fmin(ly, p.y);
        hy = std::fmax(hy, p.y);
      }
    }
  }
  double extent = std::fmax(hx - lx, hy - ly);
  // The negated comparison also catches a NaN extent and the minus infinity left when no control
  // point was seen.
  if (!(extent >= machine_epsilon)) extent = machine_epsilon;
  const double tol = std::fmax(orvalinth_brep::trimmed::curvature_tolerance(quality, extent), 1e-12);

  auto placed = [&](const Vec3& p) { return origin + x_axis * p.x + y_axis * p.y; };
  orvalinth_brep::trimmed_brep::TrimmedBrep body;
  body.nurbs_only_grid = true;
  std::vector<std::vector<Vec3>> cap_rings;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const std::vector<RationalBezier>& ring = *rings[r];
    if (ring.empty()) {
      if (r == 0) return std::nullopt;
      continue;
    }
    // The walls below face outward when the outer ring turns counter-clockwise about n and a
    // hole clockwise; a ring that turns the other way (drawn clockwise, or on a left-handed
    // frame) has every wall flag turned round, so that walls and caps agree.
    double turn = 0;
    // Sums the cross products of successive points, twice the signed area in profile coordinates,
    // so a positive turn is counter-clockwise there.
    for (const RationalBezier& s : ring) {
      const std::vector<Vec3> pts = s.flatten(tol);
      for (std::size_t i = 0; i + 1 < pts.size(); ++i) turn += pts[i].x * pts[i + 1].y - pts[i].y * pts[i + 1].x;
    }
    // On a right-handed frame a counter-clockwise outer ring gives true != true, so nothing is
    // turned round, and a clockwise hole gives false != false. A zero or non-finite turn tells no
    // direction and leaves the flags alone.
    const bool wrong_way = std::isfinite(turn) && turn != 0 && ((turn > 0) == profile_turns_with_n) != (r == 0);
    std::vector<Vec3> cap;
    for (const RationalBezier& s : ring) {
      const std::vector<Vec3> pts = s.flatten(tol);
      if (pts.size() < 2) continue;
      std::vector<Vec3> bottom;
      for (const Vec3& p : pts) bottom.push_back(placed(p));
      const std::size_t k = bottom.size();

      const Vec2 start = flat(s.point(0));
      double spread = 0;
      // Measures the segment's reach from its start at several parameters, because a segment that
      // closes on itself has no chord to measure. The tolerance is relative to this reach, so the
      // shape tests below do not depend on the model's scale.
      for (double t : {0.2, 0.4, 0.5, 0.6, 0.8, 1.0}) spread = std::fmax(spread, flat(s.point(t)).distance(start));
      spread = std::fmax(spread, machine_epsilon);
      const double tiny = spread * 1e-9;

      std::optional<geometry::Surface> surface;
      bool straight = false;
      const Vec3 chord = s.points[3] - s.points[0];
      const double chord_length = chord.length();
      // Both inner control points must lie on the chord and project between its ends, so a segment
      // that overshoots and doubles back is not taken for a line. On a chord of length 3, points
      // at 1 and 2 pass and a point at 4 fails. NaN fails the negated comparisons too.
      if (chord_length > tiny) {
        straight = true;
        for (int i = 1; i <= 2; ++i) {
          const Vec3 w = s.points[i] - s.points[0];
          const double m = w.dot(chord) / chord_length;
          if (!(m >= -tiny && m <= chord_length + tiny) || !((w - chord * (m / chord_length)).length() <= tiny)) {
            straight = false;
          }
        }
      }
      // The outward side of the solid at a wall is a x n (a along the ring); a wall whose surface
      // normal points the other way is reversed.
      bool reversed = h < 0;
      if (straight) {
        const Vec3 along = bottom[k - 1] - bottom[0];
        const Vec3 side = along.normalized_or({0, 0, 1}).cross(e);
        // An edge parallel to the sweep spans no plane; its face then keeps an empty surface and
        // only its border.
        if (along.length() > 1e-30 && side.length() > 1e-30) {
          const Vec3 a = along / along.length();
          const Vec3 normal = side / side.length();
          // The normal follows a x e, which agrees with the outward a x n only while e runs along
          // n. That is why the flag starts out as h < 0.
          surface = geometry::Surface{geometry::Plane{{bottom[0], a, normal.cross(a), normal}}};
        }
      } else {
        // A full circle in one segment has the same point at 0, and at 1, so the three points for
        // the circle fit are taken at 0.2, 0.5 and 0.8 instead.
        const bool ends_meet = flat(s.point(1)).distance(start) <= tiny;
        const Vec2 pa = flat(s.point(ends_meet ? 0.2 : 0.0)), pb = flat(s.point(0.5)),
                   pc = flat(s.point(ends_meet ? 0.8 : 1.0));
        // Zero when the three points are collinear and no circle passes through them. For (1,0),
        // (0,1) and (-1,0) it is 4, and the formulas below give centre (0,0) and radius 1.
        const double den = 2 * (pa.x * (pb.y - pc.y) + pb.x * (pc.y - pa.y) + pc.x * (pa.y - pb.y));
        bool circle = false;
        Vec2 centre;
        double radius = 0;
        if (!(std::fabs(den) < machine_epsilon)) {
          const double a2 = pa.length_squared(), b2 = pb.length_squared(), c2 = pc.length_squared();
          centre = {(a2 * (pb.y - pc.y) + b2 * (pc.y - pa.y) + c2 * (pa.y - pb.y)) / den,
                    (a2 * (pc.x - pb.x) + b2 * (pa.x - pc.x) + c2 * (pb.x - pa.x)) / den};
          radius = pa.distance(centre);
          if (radius > tiny) {
            double deviation = 0;
            // A circle fits any three non-collinear points, so further samples must confirm the
            // radius before the segment counts as an arc. The sweep must also run along n, since a
            // circle swept obliquely is not a right circular cylinder.
            for (double t : {0.2, 0.4, 0.5, 0.6, 0.8, 0.0, 1.0}) {
              deviation = std::fmax(deviation, std::fabs(flat(s.point(t)).distance(centre) - radius));
            }
            circle = deviation <= tiny && obliqueness <= 1e-9;
          }
        }
        if (circle) {
          surface = geometry::Surface{geometry::Cylinder{
              {placed({centre.x, centre.y, 0}), unit(x_axis), unit(y_axis), n}, radius}};
          // A cylinder's normal points away from its axis whichever way the arc runs: the wall is
          // reversed exactly when the arc turns clockwise about n.
          const Vec2 radial = flat(s.point(0.5)) - centre;
          const Vec2 tangent = flat(s.point(0.55)) - flat(s.point(0.45));
          // On a right-handed frame, radial (1,0) with tangent (0,1) has cross product 1, so the
          // arc is counter-clockwise. The sign of h plays no part here, because the cylinder's
          // normal does not depend on the sweep direction.
          const bool counter_clockwise = (radial.cross(tangent) > 0) == profile_turns_with_n;
          reversed = !counter_clockwise;
        } else {
          std::vector<Vec3> control;
          for (const Vec3& p : s.points) control.push_back(placed(p));
          // With these clamped knots and the segment's own weights, the single cubic span is
          // exactly the placed Bezier segment.
          auto curve = orvalinth::nurbs::curve::NurbsCurve::make(
              3, std::move(control), std::vector<double>(s.weights.begin(), s.weights.end()), {0, 0, 0, 0, 1, 1, 1, 1});
          surface = geometry::Surface{geometry::Extrusion{geometry::Curve{std::move(curve)}, e}};
        }
      }
      // The border runs along the bottom and back along the top: a straight wall from A to B gives
      // A, B, B+e, A+e, without repeating A.
      std::vector<Vec3> loop = bottom;
      for (auto it = bottom.rbegin(); it != bottom.rend(); ++it) loop.push_back(*it + e);
      // The two flags combine as an exclusive or, so a wall turned round for both reasons ends up
      // not reversed.
      brep::push_face(body, std::move(surface), {{std::move(loop), LoopKind::outer}}, reversed != wrong_way);
      // The last point is left out because the next segment starts there; a square whose sides
      // flatten to two points each gives four cap points.
      cap.insert(cap.end(), bottom.begin(), bottom.end() - 1);
    }
    // Fewer than three points bound no area, so without a usable outer ring there is no body.
    // Returning here also guarantees that the first cap ring is the outer one, which cap_loops
    // relies on for the loop kinds.
    if (cap.size() < 3) {
      if (r == 0) return std::nullopt;
      continue;
    }
    cap_rings.push_back(std::move(cap));
  }

  // Both caps use the same points, shifted by the offset; the start cap walks them backwards
  // because it faces the other way.
  auto cap_loops = [&](const Vec3& offset, bool reverse) {
    std::vector<brep::FaceLoop> loops;
    for (std::size_t i = 0; i < cap_rings.size(); ++i) {
      std::vector<Vec3> points;
      for (const Vec3& p : cap_rings[i]) points.push_back(p + offset);
      if (reverse) std::reverse(points.begin(), points.end());
      loops.emplace_back(std::move(points), i == 0 ? LoopKind::outer : LoopKind::inner);
    }
    return loops;
  };
  // Both cap planes have normal n. With the sweep along n the solid lies above the start plane, so
  // the start face is the reversed one; against n the end face is.
  if (cap_start) {
    brep::push_face(body, geometry::Surface{geometry::Plane{{origin, unit(x_axis), unit(y_axis), n}}},
                    cap_loops({}, true), !(h < 0));
  }
  if (cap_end) {
    brep::push_face(body, geometry::Surface{geometry::Plane{{origin + e, unit(x_axis), unit(y_axis), n}}},
                    cap_loops(e, false), h < 0);
  }
  return body;
}

}  // namespace orvalinth_extrusion
