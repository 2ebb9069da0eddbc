// The exact surface kinds: points, domains, normals, closedness, bend lines and the two
// conversions to NURBS form.
#include "orvalinth/nurbs/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "nurbs/geometry_detail.hpp"
#include "orvalinth/fault.hpp"

namespace orvalinth::nurbs::geometry {

using curve::NurbsCurve;
using detail::overloaded;
using math::Vec3;
using surface::NurbsSurface;

// Spelled out: the compiler pairs a cos and a sin call on its own only now and then.
CosSin cos_sin(double a) {
  // The C library's sincos writes the sine through its first pointer and the cosine through its
  // second, so the two addresses have to keep this order.
  CosSin r;
  ::sincos(a, &r.sin, &r.cos);
  return r;
}

// Direction at angle u (radians) in the frame's x-y plane, turning from x towards y: u = 0 gives
// f.x, u = pi/2 gives f.y up to rounding. Nothing is normalised here, and Surface::normal hands
// the result out as the cylinder's normal, so the length is right only when x and y are
// perpendicular unit vectors.
Vec3 radial(const Frame& f, double u) {
  const CosSin at = cos_sin(u);
  return f.x * at.cos + f.y * at.sin;
}

// Maps s linearly from spin_range onto angle_range and returns the cosine and sine of that angle.
// With spin_range 0..1 and angle_range 0..pi, s = 0.5 gives pi/2. There is no clamping, so an s
// outside the range carries on past the end angle.
CosSin revolution_turn(const Revolution& r, double s) {
  auto [s0, s1] = r.spin_range;
  auto [a0, a1] = r.angle_range;
  // A spin range of zero width maps to the start angle instead of dividing by zero.
  double f = (s1 - s0) == 0 ? 0.0 : (s - s0) / (s1 - s0);
  double theta = a0 + f * (a1 - a0);
  return cos_sin(theta);
}

// Maps t from profile_range onto the profile curve's own domain, then splits the point found there
// into parts that a turn can combine. With the z axis through the origin and a profile point
// (3,0,5), the foot is (0,0,5), the arm (3,0,0) and the side (0,3,0).
RevolutionPart revolution_profile(const Revolution& r, double t) {
  auto [p0, p1] = r.profile_range;
  auto [d0, d1] = r.profile.domain();
  double g = (p1 - p0) == 0 ? 0.0 : (t - p0) / (p1 - p0);
  Vec3 q = r.profile.point(d0 + g * (d1 - d0));
  const Vec3& axis = r.axis_direction;
  // Projects the point onto the axis. The dot product is not divided by the axis' squared length,
  // so axis_direction has to be a unit vector for the arm to come out perpendicular to it.
  Vec3 foot = r.axis_origin + axis * (q - r.axis_origin).dot(axis);
  Vec3 arm = q - foot;
  return {foot, arm, axis.cross(arm)};
}

// Turns the arm about the axis, while the foot, which lies on the axis, stays put. For foot
// (0,0,5), arm (3,0,0) and side (0,3,0), a quarter turn gives (0,3,5). A profile point on the axis
// has a zero arm and lands on the same spot at any angle.
Vec3 revolution_node(const RevolutionPart& at, const CosSin& turn) {
  return at.foot + at.arm * turn.cos + at.side * turn.sin;
}

namespace {

// In the stored ranges s turns and t runs along the profile; a transposed revolution swaps which
// of u and v plays which part.
Vec3 revolution_point(const Revolution& r, double u, double v) {
  auto [s, t] = r.transposed ? std::pair{v, u} : std::pair{u, v};
  return revolution_node(revolution_profile(r, t), revolution_turn(r, s));
}

// The central-difference step and the parameter moved one step inside [lo, hi]. Where the range
// is narrower than two steps (or not a number) the value is the lower inner bound.
struct InsideStep {
  // The differences are taken from at - step to at + step, so step is half the span they cover.
  double at, step;
};
// For the range 0..10 the step is 0.001: a value of 0 moves to 0.001 and a value of 10 to 9.999,
// so the samples on both sides stay within the range.
InsideStep inside(Range range, double value) {
  double lo = std::fmin(range.first, range.second), hi = std::fmax(range.first, range.second);
  // The floor on the width keeps the step above zero on a range of no width, where it is 1e-13.
  double step = std::fmax(std::fabs(range.second - range.first), 1e-9) * 1e-4;
  // The lower bound is applied last, which is why it wins on a narrow range. A NaN value is
  // dropped by fmin and becomes hi - step.
  double at = std::fmax(lo + step, std::fmin(value, hi - step));
  return {at, step};
}

// Normal from central differences, for the kinds with no closed formula here. The differences are
// not divided by their spans, since scaling du or dv by a positive number changes only the length
// of the cross product, which is normalised away. Where one of them vanishes, as at a collapsed
// edge, the result falls back to (0,0,1).
Vec3 difference_normal(const Surface& s, double u, double v) {
  auto [ur, vr] = s.domain();
  auto [uc, hu] = inside(ur, u);
  auto [vc, hv] = inside(vr, v);
  Vec3 du, dv;
  // On an extrusion direction * v cancels out of a difference along u, and the profile point
  // cancels out of one along v. That leaves the curve's own displacement and an exact multiple of
  // the direction, so no two nearby surface points need subtracting and vc plays no part.
  if (const auto* e = std::get_if<Extrusion>(&s)) {
    du = e->profile.displacement(uc - hu, uc + hu);
    dv = e->direction * (2.0 * hv);
  } else {
    du = s.point(uc + hu, vc) - s.point(uc - hu, vc);
    dv = s.point(uc, vc + hv) - s.point(uc, vc - hv);
  }
  return du.cross(dv).normalized_or({0, 0, 1});
}

// Tells closedness by measuring: a direction counts as closed when the surface moves along it and
// its two end edges meet at three probe stations. The 5 by 5 grid gives both the size that sets
// the tolerance and the evidence of movement.
Closedness sampled_closedness(const Surface& s) {
  auto [ur, vr] = s.domain();
  auto [u0, u1] = ur;
  auto [v0, v1] = vr;
  Vec3 grid[5][5];
  detail::BoxDiagonal box;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      grid[i][j] = s.point(u0 + i * (u1 - u0) * 0.25, v0 + j * (v1 - v0) * 0.25);
      box.add(grid[i][j]);
    }
  // The tolerance is a millionth of the sampled size, so a surface with a diagonal of 200 may
  // leave a gap of 0.0002. The floor keeps the tolerance above zero when the samples fall on one
  // point.
  double tol = std::fmax(box.diagonal(), 1e-9) * 1e-6;
  // Without these flags a surface squeezed to a point or a line along one direction would pass as
  // closed there, because its end edges coincide trivially.
  bool varies_u = false, varies_v = false;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      // Each sample is compared with the one on the first edge along the same line. A single
      // sample further off than the tolerance is enough to show movement.
      if (i > 0 && (grid[i][j] - grid[0][j]).length() > tol) varies_u = true;
      if (j > 0 && (grid[i][j] - grid[i][0]).length() > tol) varies_v = true;
    }
  // The outer two fractions fall between the quarter stations of the grid, so the edges are
  // compared at places the grid did not visit.
  static constexpr double probes[3] = {0.2, 0.5, 0.8};
  bool closed_u = varies_u, closed_v = varies_v;
  for (double f : probes) {
    // A direction that does not vary, or that failed an earlier probe, skips the remaining
    // evaluations.
    if (closed_u) {
      double v = v0 + f * (v1 - v0);
      closed_u = (s.point(u0, v) - s.point(u1, v)).length() <= tol;
    }
  }
  for (double f : probes) {
    if (closed_v) {
      double u = u0 + f * (u1 - u0);
      closed_v = (s.point(u, v0) - s.point(u, v1)).length() <= tol;
    }
  }
  return {closed_u, closed_v};
}

// The reverse of the mapping in revolution_profile: takes the curve's interior parameters from its
// own domain to profile_range, the scale on which the surface is evaluated. With domain 0..2 and
// profile_range 10..20, a parameter of 0.5 becomes 12.5.
std::vector<double> mapped_profile_params(const Revolution& r) {
  auto [d0, d1] = r.profile.domain();
  auto [p0, p1] = r.profile_range;
  std::vector<double> out = r.profile.interior_params();
  for (double& q : out) q = (d1 - d0) == 0 ? p0 : p0 + (q - d0) / (d1 - d0) * (p1 - p0);
  return out;
}

}  // namespace

namespace detail {

// Has to run before around(), along_u() or along_v(), which combine the parts and parameters
// stored here with a neighbour's. Each call overwrites the parts of the centre before it.
Vec3 CrossPoints::centre(double u, double v) {
  u_ = u;
  v_ = v;
  return std::visit(overloaded{
                        [&](const Revolution& s) {
                          turn_ = revolution_turn(s, s.transposed ? v : u);
                          const RevolutionPart at = revolution_profile(s, s.transposed ? u : v);
                          a_ = at.foot;
                          b_ = at.arm;
                          c_ = at.side;
                          return revolution_node(at, turn_);
                        },
                        [&](const Extrusion& s) {
                          a_ = s.profile.point(u);
                          // The multiple of the direction is not stored; the neighbours work it
                          // out again from v_.
                          return a_ + s.direction * v;
                        },
                        [&](const Sum& s) {
                          a_ = s.curve_u.point(u);
                          b_ = s.curve_v.point(v);
                          // The sum runs in the same order as in Surface::point. Floating-point
                          // addition is not associative, so regrouping it, say as offset + (a +
                          // b), could change the last bits and break the promise of identical
                          // values.
                          return s.offset + a_ + b_;
                        },
                        [&](const auto&) { return s_.point(u, v); },
                    },
                    static_cast<const SurfaceKind&>(s_));
}

namespace {

// Stricter than ==, which takes 0.0 and -0.0 for equal although a function can tell them apart. A
// mismatch only costs a fresh evaluation. Two NaNs with the same bits do match here.
bool same_bits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

}  // namespace

std::array<Vec3, 4> CrossPoints::around(double u_hi, double u_lo, double v_hi, double v_lo) const {
  using Four = std::array<Vec3, 4>;
  return std::visit(
      overloaded{
          [&](const Revolution& s) {
            // Filled in the order foot, arm, side, matching how centre() stored them in a_, b_ and
            // c_.
            const RevolutionPart kept{a_, b_, c_};
            // The parts are functions of their parameter alone: a neighbour at the centre's very
            // parameter (the centre on the domain's edge) takes the centre's part.
            const auto turn = [&](double at, double centre) {
              return same_bits(at, centre) ? turn_ : revolution_turn(s, at);
            };
            const auto profile = [&](double at, double centre) {
              return same_bits(at, centre) ? kept : revolution_profile(s, at);
            };
            if (s.transposed) {
              // u runs along the profile, v turns.
              const CosSin hi = turn(v_hi, v_), lo = turn(v_lo, v_);
              // The results are listed as u_hi, u_lo, v_hi, v_lo whichever parameter turns. Here
              // the u neighbours keep the centre's turn and the v neighbours keep its profile
              // point.
              return Four{revolution_node(profile(u_hi, u_), turn_), revolution_node(profile(u_lo, u_), turn_),
                          revolution_node(kept, hi), revolution_node(kept, lo)};
            }
            // The plain layout, with the roles swapped: u neighbours differ only in their turn, v
            // neighbours only in their profile point.
            const CosSin hi = turn(u_hi, u_), lo = turn(u_lo, u_);
            return Four{revolution_node(kept, hi), revolution_node(kept, lo), revolution_node(profile(v_hi, v_), turn_),
                        revolution_node(profile(v_lo, v_), turn_)};
          },
          [&](const Extrusion& s) {
            // Only the u neighbours need the curve evaluated again; the v neighbours slide the
            // stored point a_ along the direction.
            return Four{s.profile.point(u_hi) + s.direction * v_, s.profile.point(u_lo) + s.direction * v_,
                        a_ + s.direction * v_hi, a_ + s.direction * v_lo};
          },
          [&](const Sum& s) {
            return Four{s.offset + s.curve_u.point(u_hi) + b_, s.offset + s.curve_u.point(u_lo) + b_,
                        s.offset + a_ + s.curve_v.point(v_hi), s.offset + a_ + s.curve_v.point(v_lo)};
          },
          [&](const auto&) {
            return Four{s_.point(u_hi, v_), s_.point(u_lo, v_), s_.point(u_, v_hi), s_.point(u_, v_lo)};
          },
      },
      static_cast<const SurfaceKind&>(s_));
}

// Replaces just the part that depends on u. On a transposed revolution that is the profile point,
// otherwise the turn; on an extrusion or a sum it is the point on the u curve. Unlike around(), it
// evaluates that part even when u_other equals the centre's u.
Vec3 CrossPoints::along_u(double u_other) const {
  return std::visit(overloaded{
                        [&](const Revolution& s) {
                          const RevolutionPart kept{a_, b_, c_};
                          return s.transposed ? revolution_node(revolution_profile(s, u_other), turn_)
                                              : revolution_node(kept, revolution_turn(s, u_other));
                        },
                        [&](const Extrusion& s) { return s.profile.point(u_other) + s.direction * v_; },
                        [&](const Sum& s) { return s.offset + s.curve_u.point(u_other) + b_; },
                        [&](const auto&) { return s_.point(u_other, v_); },
                    },
                    static_cast<const SurfaceKind&>(s_));
}

// The counterpart of along_u(). On an extrusion it evaluates no curve, since v only scales the
// direction.
Vec3 CrossPoints::along_v(double v_other) const {
  return std::visit(overloaded{
                        [&](const Revolution& s) {
                          const RevolutionPart kept{a_, b_, c_};
                          return s.transposed ? revolution_node(kept, revolution_turn(s, v_other))
                                              : revolution_node(revolution_profile(s, v_other), turn_);
                        },
                        [&](const Extrusion& s) { return a_ + s.direction * v_other; },
                        [&](const Sum& s) { return s.offset + a_ + s.curve_v.point(v_other); },
                        [&](const auto&) { return s_.point(u_, v_other); },
                    },
                    static_cast<const SurfaceKind&>(s_));
}

}  // namespace detail

// The reference formulas: grid(), point_and_normal() and CrossPoints repeat them operation for
// operation to give the same bits, so a change to the arithmetic here has to be made in those
// places too. The parameters are not clamped to domain() in this function.
Vec3 Surface::point(double u, double v) const {
  return std::visit(
      overloaded{
          [&](const Plane& s) { return s.frame.origin + s.frame.x * u + s.frame.y * v; },
          [&](const Cylinder& s) { return s.frame.origin + radial(s.frame, u) * s.radius + s.frame.z * v; },
          [&](const Cone& s) {
            // v is the height along the frame's z, not the distance along the slope. With radius 2
            // and a half angle of pi/4, v = 3 gives rho = 5. Past the apex rho turns negative and
            // the point lies on the opposite side of the axis: v = -3 gives -1.
            double rho = s.radius + v * std::tan(s.half_angle);
            return s.frame.origin + radial(s.frame, u) * rho + s.frame.z * v;
          },
          [&](const Sphere& s) {
            // v is the latitude: 0 on the equator, and plus or minus pi/2 at the poles, where the
            // radial part shrinks to nearly nothing and u hardly matters.
            const CosSin at = cos_sin(v);
            return s.frame.origin + (radial(s.frame, u) * at.cos + s.frame.z * at.sin) * s.radius;
          },
          [&](const Torus& s) {
            // v runs round the tube, starting at its outermost point. With major radius 5 and
            // minor radius 1 the distance from the axis is 6 at v = 0 and 4 at v = pi.
            const CosSin at = cos_sin(v);
            return s.frame.origin + radial(s.frame, u) * (s.major_radius + s.minor_radius * at.cos) +
                   s.frame.z * (s.minor_radius * at.sin);
          },
          [&](const NurbsSurface& s) { return s.point(u, v); },
          [&](const Revolution& s) { return revolution_point(s, u, v); },
          [&](const Extrusion& s) { return s.profile.point(u) + s.direction * v; },
          [&](const Sum& s) { return s.offset + s.curve_u.point(u) + s.curve_v.point(v); },
      },
      static_cast<const SurfaceKind&>(*this));
}

// Writes point(us[i], vs[j]) to out[i * nv + j], so v varies fastest. An empty list of stations
// leaves the output untouched, and an output longer than the grid keeps its tail.
void Surface::grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const {
  const std::size_t nu = us.size(), nv = vs.size();
  if (nu == 0 || nv == 0) return;
  // Dividing avoids the product nu * nv, which could overflow. Whole-number division keeps the
  // test exact: for 3 by 4 stations an output of 11 gives 3 < 4 and faults, while 12 gives 4 and
  // passes.
  if (out.size() / nu < nv) fault("surface grid: the output holds fewer points than the grid");
  // Each node by point()'s own formula, from per-station parts that are the very values point()
  // works out on the way (the same operations on the same operands).
  const auto fill = [&](auto&& per_u, auto&& per_v, auto&& node) {
    using U = std::decay_t<decltype(per_u(0.0))>;
    using V = std::decay_t<decltype(per_v(0.0))>;
    // Short lines (an isoline's few stations) keep their parts on the stack.
    constexpr std::size_t inline_count = 16;
    std::array<U, inline_count> a_inline;
    std::array<V, inline_count> b_inline;
    // These vectors stay empty when the line fits the stack array. The two directions are decided
    // separately, so a long u list can go with a short v list.
    std::vector<U> a_heap(nu > inline_count ? nu : 0);
    std::vector<V> b_heap(nv > inline_count ? nv : 0);
    U* a = nu > inline_count ? a_heap.data() : a_inline.data();
    V* b = nv > inline_count ? b_heap.data() : b_inline.data();
    // The costly parts are worked out nu + nv times instead of nu * nv times; the double loop
    // below only combines them.
    for (std::size_t i = 0; i < nu; ++i) a[i] = per_u(us[i]);
    for (std::size_t j = 0; j < nv; ++j) b[j] = per_v(vs[j]);
    for (std::size_t i = 0; i < nu; ++i)
      for (std::size_t j = 0; j < nv; ++j) out[i * nv + j] = node(a[i], b[j], us[i], vs[j]);
  };
  // For kinds where v enters the formula directly, there is no part to prepare per v station.
  const auto same = [](double x) { return x; };
  std::visit(
      overloaded{
          [&](const Cylinder& s) {
            fill([&](double u) { return radial(s.frame, u); }, same,
                 [&](const Vec3& r, double, double, double v) {
                   return s.frame.origin + r * s.radius + s.frame.z * v;
                 });
          },
          [&](const Cone& s) {
            // The tangent depends on the cone alone, so one value serves the whole grid and equals
            // what point() computes for each node.
            const double slope = std::tan(s.half_angle);
            fill([&](double u) { return radial(s.frame, u); }, same, [&](const Vec3& r, double, double, double v) {
              double rho = s.radius + v * slope;
              return s.frame.origin + r * rho + s.frame.z * v;
            });
          },
          [&](const Sphere& s) {
            fill([&](double u) { return radial(s.frame, u); }, [](double v) { return cos_sin(v); },
                 [&](const Vec3& r, const CosSin& at, double, double) {
                   return s.frame.origin + (r * at.cos + s.frame.z * at.sin) * s.radius;
                 });
          },
          [&](const Torus& s) {
            fill([&](double u) { return radial(s.frame, u); }, [](double v) { return cos_sin(v); },
                 [&](const Vec3& r, const CosSin& at, double, double) {
                   return s.frame.origin + r * (s.major_radius + s.minor_radius * at.cos) +
                          s.frame.z * (s.minor_radius * at.sin);
                 });
          },
          [&](const NurbsSurface& s) { s.grid(us, vs, out); },
          [&](const Revolution& s) {
            // Both branches combine the same two parts. Only the list that supplies the turns and
            // the list that supplies the profile points change places, and the node's arguments
            // with them.
            if (s.transposed) {
              fill([&](double u) { return revolution_profile(s, u); }, [&](double v) { return revolution_turn(s, v); },
                   [](const RevolutionPart& at, const CosSin& turn, double, double) { return revolution_node(at, turn); });
            } else {
              fill([&](double u) { return revolution_turn(s, u); }, [&](double v) { return revolution_profile(s, v); },
                   [](const CosSin& turn, const RevolutionPart& at, double, double) { return revolution_node(at, turn); });
            }
          },
          [&](const Extrusion& s) {
            fill([&](double u) { return s.profile.point(u); }, same,
                 [&](const Vec3& p, double, double, double v) { return p + s.direction * v; });
          },
          [&](const Sum& s) {
            fill([&](double u) { return s.curve_u.point(u); }, [&](double v) { return s.curve_v.point(v); },
                 [&](const Vec3& a, const Vec3& b, double, double) { return s.offset + a + b; });
          },
          [&](const auto&) {
            // The plane is the one kind left for this branch; its formula has no part worth
            // sharing.
            for (std::size_t i = 0; i < nu; ++i)
              for (std::size_t j = 0; j < nv; ++j) out[i * nv + j] = point(us[i], vs[j]);
          },
      },
      static_cast<const SurfaceKind&>(*this));
}

// Normals for chosen nodes of a grid. A node number counts as in grid(), i * nv + j, while the
// output follows the order of the node list, so repeated or unsorted nodes are fine.
void Surface::normals_at_nodes(std::span<const double> us, std::span<const double> vs,
                               std::span<const std::uint32_t> nodes, std::span<Vec3> out) const {
  const std::size_t nu = us.size(), nv = vs.size();
  if (nodes.empty()) return;
  if (out.size() < nodes.size()) fault("surface normals: the output holds fewer normals than the nodes");
  // The list is checked in full before anything is written. Testing nv == 0 first keeps the
  // division defined, and with no u stations any node fails the second test.
  for (std::uint32_t k : nodes)
    if (nv == 0 || k / nv >= nu) fault("surface normals: a node lies past the grid");
  // Each normal by normal()'s own formula, from per-station parts that are the very values
  // normal() works out on the way.
  const auto fill = [&](auto&& per_u, auto&& per_v, auto&& node) {
    using U = std::decay_t<decltype(per_u(0.0))>;
    using V = std::decay_t<decltype(per_v(0.0))>;
    std::vector<U> a(nu);
    std::vector<V> b(nv);
    for (std::size_t i = 0; i < nu; ++i) a[i] = per_u(us[i]);
    for (std::size_t j = 0; j < nv; ++j) b[j] = per_v(vs[j]);
    // Splits a node number back into its stations: with nv = 4, node 6 is u station 1 and v
    // station 2.
    for (std::size_t n = 0; n < nodes.size(); ++n) out[n] = node(a[nodes[n] / nv], b[nodes[n] % nv]);
  };
  // Placeholder part for the cylinder and the cone, whose normals do not depend on v.
  const auto none = [](double) { return 0; };
  std::visit(
      overloaded{
          [&](const Cylinder& s) {
            fill([&](double u) { return radial(s.frame, u); }, none, [](const Vec3& r, int) { return r; });
          },
          [&](const Cone& s) {
            const CosSin half = cos_sin(s.half_angle);
            fill([&](double u) { return radial(s.frame, u); }, none, [&](const Vec3& r, int) {
              return (r * half.cos - s.frame.z * half.sin).normalized_or({0, 0, 1});
            });
          },
          [&](const Sphere& s) {
            fill([&](double u) { return radial(s.frame, u); }, [](double v) { return cos_sin(v); },
                 [&](const Vec3& r, const CosSin& at) {
                   return (r * at.cos + s.frame.z * at.sin).normalized_or({0, 0, 1});
                 });
          },
          [&](const Torus& s) {
            fill([&](double u) { return radial(s.frame, u); }, [](double v) { return cos_sin(v); },
                 [&](const Vec3& r, const CosSin& at) {
                   return (r * at.cos + s.frame.z * at.sin).normalized_or({0, 0, 1});
                 });
          },
          [&](const NurbsSurface& s) { s.normals_at_nodes(us, vs, nodes, out); },
          [&](const auto&) {
            // Serves the plane and the three kinds whose normals come from differences, where each
            // node is worked out on its own.
            for (std::size_t n = 0; n < nodes.size(); ++n) out[n] = normal(us[nodes[n] / nv], vs[nodes[n] % nv]);
          },
      },
      static_cast<const SurfaceKind&>(*this));
}

// The nominal parameter ranges. For planes, cylinders, cones and extrusions the 0..1 ranges are
// not limits of the shape, as point() applies the same formula beyond them. The difference normals
// and the closedness test sample only inside these ranges.
std::pair<Range, Range> Surface::domain() const {
  using Domain = std::pair<Range, Range>;
  return std::visit(
      overloaded{
          [](const Plane&) { return Domain{{0, 1}, {0, 1}}; },
          [](const Cylinder&) { return Domain{{-detail::pi, detail::pi}, {0, 1}}; },
          [](const Cone&) { return Domain{{-detail::pi, detail::pi}, {0, 1}}; },
          [](const Sphere&) { return Domain{{-detail::pi, detail::pi}, {-detail::pi / 2, detail::pi / 2}}; },
          [](const Torus&) { return Domain{{-detail::pi, detail::pi}, {-detail::pi, detail::pi}}; },
          [](const NurbsSurface& s) { return Domain{s.domain_u(), s.domain_v()}; },
          [](const Revolution& s) {
            return s.transposed ? Domain{s.profile_range, s.spin_range} : Domain{s.spin_range, s.profile_range};
          },
          [](const Extrusion& s) { return Domain{s.profile.domain(), {0, 1}}; },
          [](const Sum& s) { return Domain{s.curve_u.domain(), s.curve_v.domain()}; },
      },
      static_cast<const SurfaceKind&>(*this));
}

// The elementary kinds have closed formulas, so their normals hold even where the parametrisation
// collapses, as at a sphere's poles. Revolutions, extrusions and sums go through
// difference_normal, which shifts a parameter at the domain's edge slightly inwards.
Vec3 Surface::normal(double u, double v) const {
  return std::visit(overloaded{
                        [](const Plane& s) { return s.frame.z; },
                        [&](const Cylinder& s) { return radial(s.frame, u); },
                        [&](const Cone& s) {
                          // Perpendicular to the cone's straight lines, which run along radial *
                          // tan(half) + z: the dot product is cos * tan - sin = 0. It does not
                          // depend on v, so the apex gets a normal as well.
                          const CosSin half = cos_sin(s.half_angle);
                          return (radial(s.frame, u) * half.cos - s.frame.z * half.sin)
                              .normalized_or({0, 0, 1});
                        },
                        [&](const Sphere& s) {
                          const CosSin at = cos_sin(v);
                          return (radial(s.frame, u) * at.cos + s.frame.z * at.sin).normalized_or({0, 0, 1});
                        },
                        [&](const Torus& s) {
                          // The same formula as on the sphere, because the tube's centre lies
                          // along the radial direction and the normal points from there to the
                          // surface. The radii drop out.
                          const CosSin at = cos_sin(v);
                          return (radial(s.frame, u) * at.cos + s.frame.z * at.sin).normalized_or({0, 0, 1});
                        },
                        [&](const NurbsSurface& s) { return s.normal(u, v); },
                        [&](const Revolution&) { return difference_normal(*this, u, v); },
                        [&](const Extrusion&) { return difference_normal(*this, u, v); },
                        [&](const Sum&) { return difference_normal(*this, u, v); },
                    },
                    static_cast<const SurfaceKind&>(*this));
}

// An empty result does not mean failure. It says that this kind has no shared shortcut, and the
// caller has to use point() and normal() separately; planes and cones are among these.
std::optional<std::pair<Vec3, Vec3>> Surface::point_and_normal(double u, double v) const {
  using Both = std::optional<std::pair<Vec3, Vec3>>;
  // point() and normal()'s own formulas, on the shared parts.
  return std::visit(overloaded{
                        [&](const Cylinder& s) -> Both {
                          const Vec3 r = radial(s.frame, u);
                          return std::pair{s.frame.origin + r * s.radius + s.frame.z * v, r};
                        },
                        [&](const Sphere& s) -> Both {
                          const CosSin at = cos_sin(v);
                          const Vec3 r = radial(s.frame, u);
                          return std::pair{s.frame.origin + (r * at.cos + s.frame.z * at.sin) * s.radius,
                                           (r * at.cos + s.frame.z * at.sin).normalized_or({0, 0, 1})};
                        },
                        [&](const Torus& s) -> Both {
                          const CosSin at = cos_sin(v);
                          const Vec3 r = radial(s.frame, u);
                          return std::pair{s.frame.origin + r * (s.major_radius + s.minor_radius * at.cos) +
                                               s.frame.z * (s.minor_radius * at.sin),
                                           (r * at.cos + s.frame.z * at.sin).normalized_or({0, 0, 1})};
                        },
                        [](const auto&) -> Both { return std::nullopt; },
                    },
                    static_cast<const SurfaceKind&>(*this));
}

Closedness Surface::closed() const {
  // The sampled kinds cost 25 grid points and up to 12 probe points, so the answer is kept after
  // the first call.
  if (std::optional<Closedness> known = closed_cache_.get()) return *known;
  const Closedness c = std::visit(overloaded{
                                      [](const Plane&) { return Closedness{false, false}; },
                                      [](const Cylinder&) { return Closedness{true, false}; },
                                      [](const Cone&) { return Closedness{true, false}; },
                                      [](const Sphere&) { return Closedness{true, false}; },
                                      [](const Torus&) { return Closedness{true, true}; },
                                      [&](const NurbsSurface&) { return sampled_closedness(*this); },
                                      [&](const Revolution&) { return sampled_closedness(*this); },
                                      [&](const Extrusion&) { return sampled_closedness(*this); },
                                      [&](const Sum&) { return sampled_closedness(*this); },
                                  },
                                  static_cast<const SurfaceKind&>(*this));
  closed_cache_.put(c);
  return c;
}

// Parameter values at which the surface may bend, the u values first and the v values second. The
// elementary kinds have none.
std::pair<std::vector<double>, std::vector<double>> Surface::bend_lines() const {
  using Lines = std::pair<std::vector<double>, std::vector<double>>;
  return std::visit(overloaded{
                        [](const Plane&) { return Lines{}; },
                        [](const Cylinder&) { return Lines{}; },
                        [](const Cone&) { return Lines{}; },
                        [](const Sphere&) { return Lines{}; },
                        [](const Torus&) { return Lines{}; },
                        [](const NurbsSurface& s) { return s.interior_knots(); },
                        [](const Revolution& s) {
                          // The profile's parameters are on the curve's own scale, so they are
                          // mapped first. They belong to v, or to u when the revolution is
                          // transposed; the turning direction adds none.
                          return s.transposed ? Lines{mapped_profile_params(s), {}} : Lines{{}, mapped_profile_params(s)};
                        },
                        [](const Extrusion& s) { return Lines{s.profile.interior_params(), {}}; },
                        [](const Sum& s) { return Lines{s.curve_u.interior_params(), s.curve_v.interior_params()}; },
                    },
                    static_cast<const SurfaceKind&>(*this));
}

// Gives nothing unless the surface is a sum, both curves have a B-spline form and the two can be
// combined. The offset goes into the new surface, so it must not be added again.
std::optional<Surface> Surface::sum_as_nurbs() const {
  const auto* s = std::get_if<Sum>(this);
  if (!s) return std::nullopt;
  auto bu = s->curve_u.as_bspline();
  if (!bu) return std::nullopt;
  auto bv = s->curve_v.as_bspline();
  if (!bv) return std::nullopt;
  auto sum = bu->sum_surface(*bv, s->offset);
  if (!sum) return std::nullopt;
  return Surface{std::move(*sum)};
}

// Builds the part of an extrusion between v0 and v1 as a surface of degree 1 in v. It needs a
// profile that already is a valid NURBS curve; other curve kinds are not converted here.
std::optional<Surface> Surface::extrusion_as_nurbs_over(double v0, double v1) const {
  const auto* e = std::get_if<Extrusion>(this);
  if (!e) return std::nullopt;
  const auto* profile = std::get_if<NurbsCurve>(&e->profile);
  // The strict comparison rules out an empty span, for which the v knots would all coincide. The
  // profile pointer is tested before it is used.
  if (!profile || !profile->is_valid() || !std::isfinite(v0) || !std::isfinite(v1) || !(v1 > v0)) return std::nullopt;
  std::vector<Vec3> net;
  std::vector<double> weights;
  net.reserve(2 * profile->points.size());
  weights.reserve(2 * profile->points.size());
  for (std::size_t i = 0; i < profile->points.size(); ++i) {
    // Two control points per profile point, v0 before v1, so v varies fastest in the net.
    net.push_back(profile->points[i] + e->direction * v0);
    net.push_back(profile->points[i] + e->direction * v1);
    // Both ends carry the same weight, so the rational denominator does not vary with v and the
    // surface stays linear along it.
    weights.push_back(profile->weights[i]);
    weights.push_back(profile->weights[i]);
  }
  // Using v0 and v1 themselves as knots keeps the extrusion's own parameter. Over 0..10, v = 4
  // blends the two rows 0.6 to 0.4 and gives the profile point plus 4 times the direction.
  return Surface{NurbsSurface::make(profile->degree, 1, profile->points.size(), 2, std::move(net), std::move(weights),
                                    profile->knots, {v0, v0, v1, v1})};
}

}  // namespace orvalinth::nurbs::geometry

namespace orvalinth::nurbs::geometry {

// Names each kind instead of ending in a catch-all, so a kind added to the variant fails to
// compile here until someone decides which group it belongs to.
bool Surface::is_elementary() const noexcept {
  const auto yes = [](const auto&) { return true; };
  const auto no = [](const auto&) { return false; };
  return std::visit(overloaded{[&](const Plane& s) { return yes(s); }, [&](const Cylinder& s) { return yes(s); },
                               [&](const Cone& s) { return yes(s); }, [&](const Sphere& s) { return yes(s); },
                               [&](const Torus& s) { return yes(s); },
                               [&](const surface::NurbsSurface& s) { return no(s); },
                               [&](const Revolution& s) { return no(s); }, [&](const Extrusion& s) { return no(s); },
                               [&](const Sum& s) { return no(s); }},
                    static_cast<const SurfaceKind&>(*this));
}

}  // namespace orvalinth::nurbs::geometry
