/*
 * Tests whether geometry holds only finite numbers, with no NaN or infinity. Small overloads for a
 * number, a range and a list do the work, and the overloads for frames, curves, surfaces and
 * meshes combine them. Surfaces call the curve test for their profiles, and a trimmed curve calls
 * it again on its basis. Finite is all that is promised: sizes, ordering and degenerate values are
 * not looked at.
 */
#include "orvalinth/nurbs/finite.hpp"

#include <cmath>

#include "orvalinth/overloaded.hpp"

namespace orvalinth::nurbs::geometry {

namespace {

bool finite(double x) noexcept { return std::isfinite(x); }
// A descending or empty range still passes, since only its two ends are tested.
bool finite(const Range& r) noexcept { return std::isfinite(r.first) && std::isfinite(r.second); }
// An empty list counts as finite.
bool finite(std::span<const double> values) noexcept {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

bool is_finite(std::span<const math::Vec3> points) noexcept {
  for (const auto& p : points)
    if (!p.is_finite()) return false;
  return true;
}

// Weights are tested beside the points, as a finite point with a NaN weight would still evaluate
// to NaN.
bool is_finite(std::span<const bezier::RationalBezier> segments) noexcept {
  for (const auto& b : segments)
    if (!is_finite(b.points) || !finite(b.weights)) return false;
  return true;
}

// Covers texture coordinates, positions and normals; empty lists pass.
bool is_finite(const mesh::Mesh& mesh) noexcept {
  for (const auto& uv : mesh.uvs)
    if (!finite(uv)) return false;
  return is_finite(mesh.positions) && is_finite(mesh.normals);
}

// Polylines come first, then the mesh and the Bezier segments; one bad value anywhere fails the
// whole result.
bool is_finite(const Built& built) noexcept {
  for (const auto& line : built.edge_polylines)
    if (!is_finite(line)) return false;
  return is_finite(built.mesh) && is_finite(built.edge_beziers);
}

// Doesn't check that the axes are unit length or perpendicular.
bool is_finite(const Frame& frame) noexcept {
  return frame.origin.is_finite() && frame.x.is_finite() && frame.y.is_finite() && frame.z.is_finite();
}

// Visits the curve as it stands instead of calling untrimmed(), so nested trims are followed by
// recursion. A trim without a basis passes, as does an unsupported curve, because neither has
// coordinates to test.
bool is_finite(const Curve& curve) noexcept {
  return std::visit(overloaded{
                        [](const Line& l) { return l.start.is_finite() && l.end.is_finite(); },
                        [](const Circle& c) { return finite(c.radius) && finite(c.range) && is_finite(c.frame); },
                        [](const Ellipse& e) {
                          return finite(e.semi_x) && finite(e.semi_y) && finite(e.range) && is_finite(e.frame);
                        },
                        [](const Parabola& p) { return finite(p.focal) && finite(p.range) && is_finite(p.frame); },
                        [](const Hyperbola& h) {
                          return finite(h.semi_x) && finite(h.semi_y) && finite(h.range) && is_finite(h.frame);
                        },
                        [](const curve::NurbsCurve& n) {
                          // Array sizes are not compared here; is_consistent does that.
                          return is_finite(n.points) && finite(n.weights) && finite(n.knots);
                        },
                        [](const Sampled& s) { return is_finite(s.points) && finite(s.params); },
                        [](const Trimmed& t) { return !t.basis || is_finite(*t.basis); },
                        [](const Unsupported&) { return true; },
                    },
                    static_cast<const CurveKind&>(curve));
}

// There is no catch-all branch, so a new surface kind needs its own test here before std::visit
// accepts it.
bool is_finite(const Surface& surface) noexcept {
  return std::visit(overloaded{
                        [](const Plane& p) { return is_finite(p.frame); },
                        [](const Cylinder& c) { return is_finite(c.frame) && finite(c.radius); },
                        [](const Cone& c) { return is_finite(c.frame) && finite(c.radius) && finite(c.half_angle); },
                        [](const Sphere& s) { return is_finite(s.frame) && finite(s.radius); },
                        [](const Torus& t) {
                          return is_finite(t.frame) && finite(t.major_radius) && finite(t.minor_radius);
                        },
                        [](const surface::NurbsSurface& n) {
                          return is_finite(n.points) && finite(n.weights) && finite(n.knots_u) && finite(n.knots_v);
                        },
                        [](const Revolution& r) {
                          // The profile goes through the curve overload, so a bad number deep
                          // inside a trimmed profile also fails the surface.
                          return is_finite(r.profile) && r.axis_origin.is_finite() && r.axis_direction.is_finite() &&
                                 finite(r.profile_range) && finite(r.spin_range) && finite(r.angle_range);
                        },
                        [](const Extrusion& e) { return is_finite(e.profile) && e.direction.is_finite(); },
                        [](const Sum& s) {
                          return is_finite(s.curve_u) && is_finite(s.curve_v) && s.offset.is_finite();
                        },
                    },
                    static_cast<const SurfaceKind&>(surface));
}

}  // namespace orvalinth::nurbs::geometry
