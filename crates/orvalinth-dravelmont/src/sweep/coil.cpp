/*
 * Builds the solid swept by a section that turns about an axis while rising along it. The section
 * is checked, cut into cubic Bezier pieces and placed with its x running out from the axis and its
 * y along it. Each piece then sweeps one surface per pair of stations, cubic across the section
 * and of degree five along the helix. Helix supplies the geometry: stations divide the whole angle
 * evenly, and the surfaces, edge curves and loop points all derive from the same spline, so they
 * fit each other. Walls go into the topology first and the two caps last.
 */
#include "orvalinth_dravelmont/coil.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvalinth/basis.hpp"
#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth_dravelmont/crossing.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/loft.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "sweep/sweep_common.hpp"

namespace orvalinth_dravelmont::coil {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth::math::Vec2;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;
using Kind = BuildError::Kind;

constexpr double pi = std::numbers::pi;
constexpr std::size_t cap_steps = 12;

BuildError sweep_error(StaticText text) { return BuildError::fixed(Kind::degenerate_sweep, text); }

// The path's position, first and second derivative at t for the point's radial part r and
// height w.
struct PathPoint {
  Vec3 p, d1, d2;
};

}  // namespace

// The last station returns the angle itself and not a rounded product, so the walls end at the
// same angle as the end cap's plane.
double Helix::at(std::size_t k) const { return k >= stations ? angle : angle * double(k) / double(stations); }

// Turns without rising, which suits directions; point does the same for positions and adds the
// climb.
Vec3 Helix::turn(const Vec3& v, double t) const {
  const double h = v.dot(direction);
  const Vec3 r = v - direction * h;
  return r * std::cos(t) + direction.cross(r) * std::sin(t) + direction * h;
}

// rise is height per radian: with a pitch of 5 it is 5 / (2 pi), and a full turn of t = 2 pi lifts
// the point by 5.
Vec3 Helix::point(const Vec3& p, double t) const {
  const Vec3 offset = p - origin;
  const double w = offset.dot(direction);
  const Vec3 r = offset - direction * w;
  return origin + direction * w + r * std::cos(t) + direction.cross(r) * std::sin(t) + direction * (t * rise);
}

// A rational curve follows a rigid motion of its control points exactly, so the weights stay as
// they are.
RationalBezier Helix::moved(const RationalBezier& piece, std::size_t k) const {
  if (k == 0) return piece;
  RationalBezier out = piece;
  for (Vec3& p : out.points) p = point(p, at(k));
  return out;
}

namespace {

// The height grows linearly with t, so the climb adds a constant to the first derivative and
// nothing to the second.
PathPoint path_at(const Helix& helix, const Vec3& p, double t) {
  const Vec3 offset = p - helix.origin;
  const double w = offset.dot(helix.direction);
  const Vec3 r = offset - helix.direction * w;
  const Vec3 side = helix.direction.cross(r);
  const double c = std::cos(t), s = std::sin(t);
  return {helix.origin + helix.direction * w + r * c + side * s + helix.direction * (t * helix.rise),
          r * -s + side * c + helix.direction * helix.rise, r * -c - side * s};
}

}  // namespace

// Each gap between stations becomes a Bezier run of degree five that matches the helix in
// position, first and second derivative at both ends; in between it approximates the helix. For a
// gap d the inner points follow from those derivatives as d1 d / 5 and d1 2d / 5 + d2 d^2 / 20.
// Neighbouring runs share a point, so two gaps give 11 points.
std::vector<Vec3> Helix::spline(const Vec3& p, std::size_t a, std::size_t b) const {
  std::vector<Vec3> out;
  for (std::size_t i = a; i < b; ++i) {
    const double t0 = at(i), t1 = at(i + 1), d = t1 - t0;
    const PathPoint s = path_at(*this, p, t0), e = path_at(*this, p, t1);
    if (i == a) out.push_back(s.p);
    out.push_back(s.p + s.d1 * (d / 5));
    out.push_back(s.p + s.d1 * (2 * d / 5) + s.d2 * (d * d / 20));
    out.push_back(e.p - e.d1 * (2 * d / 5) + e.d2 * (d * d / 20));
    out.push_back(e.p - e.d1 * (d / 5));
    out.push_back(e.p);
  }
  return out;
}

// The points are taken on the spline, not on the true helix, so that they lie on the edge curves.
// 1, 5, 10, 10, 5, 1 over 32 are the Bernstein weights at the middle of a run. Two gaps give five
// points. a must be below b, or there is no first point to take.
std::vector<Vec3> Helix::samples(const Vec3& p, std::size_t a, std::size_t b) const {
  const std::vector<Vec3> q = spline(p, a, b);
  std::vector<Vec3> out{q.front()};
  for (std::size_t i = 0; i + 5 < q.size(); i += 5) {
    out.push_back((q[i] + q[i + 1] * 5 + q[i + 2] * 10 + q[i + 3] * 10 + q[i + 4] * 5 + q[i + 5]) / 32.0);
    out.push_back(q[i + 5]);
  }
  return out;
}

Coiled coil(const Profile& section, const Vec3& axis_point, const Vec3& axis_direction, double pitch, double turns) {
  if (!(turns > 0) || !std::isfinite(turns)) return unexpected(sweep_error("coil: the turns must be positive and finite"));
  // Each turn asks for eight stations of faces; a count past this would exhaust memory.
  if (turns > most_turns) return unexpected(sweep_error("coil: too many turns (at most 125000)"));
  if (!std::isfinite(pitch)) return unexpected(sweep_error("coil: the pitch must be finite"));
  if (!section.holes.empty()) return unexpected(sweep_error("coil: a section with holes is not coiled yet"));
  if (section.segments.empty()) return unexpected(sweep_error("coil: the section has no sides"));
  if (profile::has_invalid_spline(section.segments, section.start))
    return unexpected(
        BuildError::fixed(Kind::invalid_segment, "coil: a free-form segment is not an evaluable NURBS curve"));
  const double length = axis_direction.length();
  if (!(length > 1e-30) || !std::isfinite(length)) return unexpected(BuildError::degenerate_direction());
  for (double v : {axis_point.x, axis_point.y, axis_point.z})
    if (!std::isfinite(v)) return unexpected(BuildError::degenerate_direction());

  const std::vector<Vec2> samples = section.points(extrude::sample_steps);
  // Infinite samples would pass the side and height tests and coil into NaN.
  for (const Vec2& p : samples)
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
      return unexpected(sweep_error("coil: the profile has a point that is not finite"));
  double min_x = INFINITY, min_y = INFINITY, max_y = -INFINITY, reach = 0;
  for (const Vec2& p : samples) {
    min_x = std::fmin(min_x, p.x);
    min_y = std::fmin(min_y, p.y);
    max_y = std::fmax(max_y, p.y);
    reach = std::fmax(reach, p.length());
  }
  // The clearance from the axis scales with the section: one that reaches 20 out must keep more
  // than 2e-8 away. The negated form also refuses a NaN.
  if (!(min_x > std::fmax(reach, 1.0) * 1e-9))
    return unexpected(sweep_error("coil: the section must lie off the axis, on the side its x runs out to"));
  // Turns can only meet once a full turn has been made, so a shorter coil may have a pitch below
  // the section's height, or even zero. The sign of the pitch only sets which way the coil climbs,
  // hence the absolute value.
  if (turns >= 0.999999999 && max_y - min_y >= std::fabs(pitch))
    return unexpected(
        sweep_error("coil: the pitch must be taller than the section, or the turns run into each other"));
  if (auto simple = crossing::require_simple(section, "coil"); !simple) return unexpected(simple.error());
  // An open section is closed by a straight side; one that bounds nothing (a single line, or an
  // outline running out and back) would coil into a body of no volume reported as built.
  if (auto ok = extrude::require_sweepable(section, "coil: the profile encloses no area -- it samples to fewer than three points",
                                           "coil: a hole in the profile encloses no area -- it samples to fewer than three points");
      !ok)
    return unexpected(ok.error());
  const std::vector<std::vector<Vec2>> rings{samples};
  const double weld = sweep_common::weld_for(rings, INFINITY);
  if (sweep_common::has_feature_below(rings, weld))
    return unexpected(sweep_error("coil: the profile has a feature smaller than the weld tolerance"));

  const Vec3 d = axis_direction / length;
  const Vec3 e1 = orvalinth::math::orthonormal_basis(d).first;
  const geo::Frame placement{axis_point, e1, d, e1.cross(d)};
  std::vector<RationalBezier> pieces;
  for (const loft::Side& side : loft::sides(section, placement, true).second)
    pieces.insert(pieces.end(), side.begin(), side.end());

  Helix helix;
  helix.origin = axis_point;
  helix.direction = d;
  helix.rise = pitch / (2 * pi);
  helix.angle = 2 * pi * turns;
  // Eight stations a turn keep each gap at 45 degrees or less: 2.5 turns give 20 stations, and 0.1
  // turn gives one gap of 36 degrees.
  const double wanted = std::ceil(8 * turns);
  helix.stations = std::max<std::size_t>(1, wanted >= 1e18 ? std::size_t(1e18) : std::size_t(wanted));
  const std::size_t n = helix.stations;
  const bool ccw = extrude::is_ccw(samples);

  Topology topology = Topology::with_weld_tolerance(weld);
  {
    // Sized once: a face per piece of the section and pair of stations, its loop the two
    // section pieces and the two helix runs (five samples a pair), then the two caps.
    const std::size_t faces = (n + 1) / 2 * pieces.size();
    // For a full pair of stations the loop below has 13 + 3 + 13 + 3 = 32 points, which is what
    // this formula gives.
    const std::size_t loop = 2 * (cap_steps + 1) + 6;
    topology.reserve(TopologyRoom{faces + 2, faces + 2, faces * loop + 2 * cap_steps * pieces.size(), faces * loop,
                                  4 * faces});
  }
  std::vector<Vec3> start_cap, end_cap;
  for (const RationalBezier& piece : pieces) {
    const RationalBezier last = helix.moved(piece, n);
    // The parameter stops short of 1, because the next piece begins at that point and would repeat
    // it in the cap's outline.
    for (std::size_t i = 0; i < cap_steps; ++i) {
      start_cap.push_back(piece.point(double(i) / cap_steps));
      end_cap.push_back(last.point(double(i) / cap_steps));
    }
  }
  // A face spans two gaps, and an odd count leaves a last face of one: five stations give 0-2, 2-4
  // and 4-5.
  for (std::size_t s = 0; s < n; s += 2) {
    const std::size_t e = std::min(s + 2, n);
    // Degree five takes six equal knots at each end. Five more at the middle station keep the two
    // Bezier runs separate within one spline: 17 knots for 11 control points, or 12 for 6 when
    // only one gap is left.
    std::vector<double> knots_v(6, helix.at(s));
    if (e == s + 2) knots_v.insert(knots_v.end(), 5, helix.at(s + 1));
    knots_v.insert(knots_v.end(), 6, helix.at(e));
    // The spline parameter is the angle itself, so these are the parameters of the points from
    // Helix::samples, in the same order: a station, a middle, a station.
    std::vector<double> angles{helix.at(s)};
    for (std::size_t i = s; i < e; ++i) {
      angles.push_back((helix.at(i) + helix.at(i + 1)) / 2);
      angles.push_back(helix.at(i + 1));
    }
    for (const RationalBezier& b : pieces) {
      const RationalBezier bs = helix.moved(b, s), be = helix.moved(b, e);
      const std::size_t along = 5 * (e - s) + 1;
      std::vector<Vec3> net;
      std::vector<double> weights;
      // Each of the four control points of the section piece contributes one row, its own run
      // along the helix, with its weight repeated over the row.
      for (std::size_t k = 0; k < 4; ++k) {
        const std::vector<Vec3> row = helix.spline(b.points[k], s, e);
        net.insert(net.end(), row.begin(), row.end());
        weights.insert(weights.end(), along, b.weights[k]);
      }
      const geo::Surface surface(
          NurbsSurface::make(3, 5, 4, along, std::move(net), std::move(weights), {0, 0, 0, 0, 1, 1, 1, 1}, knots_v));
      const std::vector<Vec3> h3 = helix.samples(b.points[3], s, e);
      const std::vector<Vec3> h0 = helix.samples(b.points[0], s, e);
      // c0 and c1 are the section piece at the two stations, c2 and c3 the helix runs of its last
      // and first control point. The runs repeat the surface's border rows and knots; a weight
      // that is constant along a row cancels out, so they need none.
      const Index c0 = topology.intern_curve(Curve(loft::bezier_curve(bs)));
      const Index c1 = topology.intern_curve(Curve(loft::bezier_curve(be)));
      const Index c2 =
          topology.intern_curve(Curve(NurbsCurve::make(5, helix.spline(b.points[3], s, e), std::nullopt, knots_v)));
      const Index c3 =
          topology.intern_curve(Curve(NurbsCurve::make(5, helix.spline(b.points[0], s, e), std::nullopt, knots_v)));
      CarriedLoop loop;
      loop.curves = CurveSlots{};
      // The loop goes round the parameter rectangle: across the section at station s, along the
      // helix at 1, back across at station e and back along the helix at 0. Each point names the
      // curve of the edge that leaves it, which is why the last point of this run already carries
      // c2.
      for (std::size_t i = 0; i <= cap_steps; ++i) {
        loop.points.push_back(bs.point(double(i) / cap_steps));
        loop.params.push_back({double(i) / cap_steps, helix.at(s)});
        loop.curves->push_back(i == cap_steps ? c2 : c0);
      }
      // The first and last samples are skipped, since the section runs already supply the corners.
      for (std::size_t i = 1; i + 1 < h3.size(); ++i) {
        loop.points.push_back(h3[i]);
        loop.params.push_back({1, angles[i]});
        loop.curves->push_back(c2);
      }
      for (std::size_t i = 0; i <= cap_steps; ++i) {
        loop.points.push_back(be.point(1 - double(i) / cap_steps));
        loop.params.push_back({1 - double(i) / cap_steps, helix.at(e)});
        loop.curves->push_back(i == cap_steps ? c3 : c1);
      }
      // Counts down over the inner samples only: with five of them it visits 3, 2 and 1.
      for (std::size_t i = h0.size() - 1; i-- > 1;) {
        loop.points.push_back(h0[i]);
        loop.params.push_back({0, angles[i]});
        loop.curves->push_back(c3);
      }
      topology.face_carried_with_params(surface, loop, {}, ccw);
    }
  }
  topology.build_face(geo::Surface(geo::Plane{geo::Frame{axis_point, e1, d, e1.cross(d)}}), start_cap, std::nullopt,
                      {}, std::nullopt, false);
  // The end cap faces along d x x', out of the solid. Its plane's axes are (d, x'): with x' first
  // the frame would be left-handed, which exact writers cannot place.
  const Vec3 x_end = helix.turn(e1, helix.angle);
  topology.build_face(
      geo::Surface(geo::Plane{geo::Frame{axis_point + d * (pitch * turns), d, x_end, d.cross(x_end)}}), end_cap,
      std::nullopt, {}, std::nullopt, false);
  return std::move(topology).finish();
}

}  // namespace orvalinth_dravelmont::coil
