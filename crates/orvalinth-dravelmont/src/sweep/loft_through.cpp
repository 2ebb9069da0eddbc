// Lofting through three or more placed sections: every matched piece of the sections' outlines
// is interpolated across the sections in homogeneous coordinates, so that each side face holds
// every section's piece exactly.

#include <algorithm>
#include <cmath>

#include "orvalinth/nurbs/surface.hpp"
#include "orvalinth_dravelmont/crossing.hpp"
#include "orvalinth_dravelmont/extrude.hpp"
#include "orvalinth_dravelmont/loft.hpp"
#include "orvalinth_dravelmont/shell_fit.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "sweep/sweep_common.hpp"

namespace orvalinth_dravelmont::loft {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;
using Kind = BuildError::Kind;

}  // namespace

// Checks each section, lines up their sides, evens out the piece counts and then fits one surface
// per piece through the sections. Sections are taken in the order given, and the side, piece and
// section indices must stay in step from alignment to the last face. With solid unset, the
// outlines stay as drawn and no caps are added.
Lofted loft_through(const std::vector<std::pair<Profile, Frame>>& sections, bool solid) {
  const std::size_t n = sections.size();
  if (n < 2) return unexpected(sweep_error("loft: two profiles or more"));
  // Two sections leave nothing to interpolate, so they get the straight faces of the two-profile
  // loft along with its own checks.
  if (n == 2) return loft_with(sections[0].first, sections[0].second, sections[1].first, sections[1].second, solid);

  // One ring per section, in the same order, kept for the winding, the weld tolerance and the
  // later test of the sections' order.
  std::vector<std::vector<Vec2>> rings;
  for (const auto& [profile, frame] : sections) {
    if (!profile.holes.empty()) return unexpected(sweep_error("loft: profiles with holes are not lofted yet"));
    if (profile.segments.empty()) return unexpected(sweep_error("loft: a profile has no sides"));
    if (sweep_common::any_invalid_spline(profile))
      return unexpected(
          BuildError::fixed(Kind::invalid_segment, "loft: a free-form segment is not an evaluable NURBS curve"));
    // A left-handed frame would turn its cap inside out.
    if (!(frame.x.cross(frame.y).dot(frame.z) > 0)) return unexpected(sweep_error("loft: the frame is not right-handed"));
    std::vector<Vec2> ring = profile.points(extrude::sample_steps);
    for (const Vec2& p : ring)
      if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return unexpected(sweep_error("loft: the profile has a point that is not finite"));
    if (solid)
      if (auto simple = crossing::require_simple(profile, "loft"); !simple) return unexpected(simple.error());
    // Samples the weld would join: neighbours, or (closed) sides of one loop, closer than twice it.
    const double ring_weld = sweep_common::weld_for(std::span(&ring, 1), INFINITY);
    const bool small = solid ? sweep_common::has_feature_below(std::span(&ring, 1), ring_weld)
                             : sweep_common::neighbours_too_close(ring, 2 * ring_weld, false);
    if (small) return unexpected(sweep_error("loft: the profile has a feature smaller than the weld tolerance"));
    rings.push_back(std::move(ring));
  }

  // Neighbouring sections in one plane would enclose nothing between them.
  for (std::size_t k = 1; k < n; ++k)
    if (in_one_plane(sections[k - 1].first, sections[k - 1].second, sections[k].first, sections[k].second))
      return unexpected(sweep_error("loft: the profiles lie in one plane"));

  std::vector<std::vector<Side>> aligned;
  auto [closed_before, first_sides] = sides(sections[0].first, sections[0].second, solid);
  aligned.push_back(std::move(first_sides));
  for (std::size_t k = 1; k < n; ++k) {
    auto [closed, these] = sides(sections[k].first, sections[k].second, solid);
    if (these.size() != aligned.back().size())
      return unexpected(sweep_error("loft: the profiles must have the same number of sides"));
    // Each section is aligned to its already aligned predecessor, not to the first section. A
    // change of start or direction therefore carries down the chain, and outlines that turn
    // gradually stay matched to their nearest neighbour.
    aligned.push_back(aligned_to(aligned.back(), closed_before, these, closed));
    closed_before = closed;
  }
  // Every section's side c gets as many pieces as the most of any section, by halving its
  // longest pieces.
  const std::size_t side_count = aligned[0].size();
  // The fit reads piece j of side c from each section, so the counts must agree across all
  // sections, not just between neighbours. Sections with 1, 3 and 2 pieces on a side all end up
  // with 3.
  for (std::size_t c = 0; c < side_count; ++c) {
    std::size_t most = 0;
    for (const auto& section : aligned) most = std::max(most, section[c].size());
    for (auto& section : aligned) {
      Side& side = section[c];
      while (!side.empty() && side.size() < most) {
        std::size_t longest = 0;
        for (std::size_t i = 0; i < side.size(); ++i) {
          const double li = (side[i].points[3] - side[i].points[0]).length();
          const double ll = (side[longest].points[3] - side[longest].points[0]).length();
          // weak_order ranks NaN lengths too, so the choice stays well defined where a plain
          // comparison would be false both ways. Equal lengths pick the later piece.
          if (std::weak_order(li, ll) >= 0) longest = i;
        }
        const RationalBezier piece = side[longest];
        side[longest] = piece.subsegment(0, 0.5);
        side.insert(side.begin() + std::ptrdiff_t(longest) + 1, piece.subsegment(0.5, 1));
      }
    }
  }

  // Sections are placed along the loft in proportion to the distances between their frame origins.
  // Origins 2 and then 6 apart give the parameters 0, 0.25 and 1, so uneven spacing does not
  // distort the fit as equal steps would.
  std::vector<double> t(n, 0.0);
  for (std::size_t k = 1; k < n; ++k)
    t[k] = t[k - 1] + sections[k].second.origin.distance(sections[k - 1].second.origin);
  if (t[n - 1] > 1e-12) {
    const double total = t[n - 1];
    for (double& v : t) v /= total;
  } else {
    // Sections can differ in plane while sharing an origin, for instance when they are only
    // tilted. There is then no distance to divide by, and they are spaced evenly: five sections
    // give 0, 0.25, 0.5, 0.75 and 1.
    for (std::size_t k = 0; k < n; ++k) t[k] = double(k) / double(n - 1);
  }
  // Interpolating n points allows a degree of at most n - 1, so three sections are joined by
  // quadratics and four or more by cubics.
  const unsigned dv = unsigned(std::min<std::size_t>(n - 1, 3));
  const Frame& first = sections[0].second;
  // The step from the first section to the second stands for the whole loft's direction when the
  // faces are oriented.
  const double d = (sections[1].second.origin - first.origin).dot(first.z);
  const bool reversed = (d >= 0) != extrude::is_ccw(rings[0]);

  // Stations along the rails: eight a section step, and every section.
  std::vector<double> stations;
  for (std::size_t i = 0; i <= 8 * (n - 1); ++i) stations.push_back(double(i) / double(8 * (n - 1)));
  stations.insert(stations.end(), t.begin(), t.end());
  std::sort(stations.begin(), stations.end());
  // Section parameters often coincide with an even station. Three sections at 0, 0.25 and 1 give
  // 17 even stations plus 3, of which 17 remain; repeats would put coincident points on the rails.
  std::vector<double> kept;
  for (double v : stations)
    if (kept.empty() || v - kept.back() >= 1e-9) kept.push_back(v);

  double weld = INFINITY;
  // The smallest section decides the weld tolerance, so that its samples are not merged by a
  // tolerance suited to a larger one.
  for (const auto& ring : rings) weld = std::fmin(weld, sweep_common::weld_for(std::span(&ring, 1), INFINITY));
  Topology topology = Topology::with_weld_tolerance(weld);
  std::vector<Vec3> rim_first, rim_last;
  for (std::size_t c = 0; c < side_count; ++c) {
    for (std::size_t j = 0; j < aligned[0][c].size(); ++j) {
      // Each of the four control points contributes two rows, its weighted positions and then its
      // weights, with the weight carried in x. Fitting the eight rows in one call gives them a
      // common knot vector, which a single rational surface requires.
      std::vector<std::vector<Vec3>> rows;
      for (std::size_t p = 0; p < 4; ++p) {
        std::vector<Vec3> points, weights;
        for (std::size_t k = 0; k < n; ++k) {
          const RationalBezier& b = aligned[k][c][j];
          points.push_back(b.points[p] * b.weights[p]);
          weights.push_back({b.weights[p], 0, 0});
        }
        rows.push_back(std::move(points));
        rows.push_back(std::move(weights));
      }
      const auto fit = shell::fit_many(rows, t, dv);
      if (!fit) return unexpected(sweep_error("loft: the profiles cannot be interpolated"));
      // Named references, not a structured binding: the rail lambda below captures them.
      const std::vector<std::vector<Vec3>>& fitted = fit->first;
      const std::vector<double>& knots = fit->second;
      std::vector<Vec3> net;
      std::vector<double> net_weights;
      for (std::size_t p = 0; p < 4; ++p)
        for (std::size_t k = 0; k < n; ++k) {
          // Row 2p + 1 holds the fitted weights of control point p, and row 2p is divided by them
          // to return to ordinary points. Interpolation can overshoot, so a fitted weight may drop
          // to zero or below although the sections' weights are positive. The surface would then
          // have poles, and such a fit is refused, as is a NaN.
          const double w = fitted[2 * p + 1][k].x;
          if (!(w > 1e-9)) return unexpected(sweep_error("loft: the profiles are too unlike to blend (a weight turns negative)"));
          net.push_back(fitted[2 * p][k] / w);
          net_weights.push_back(w);
        }
      // Control points are stored n to a row, so rail p takes entries p * n up to (p + 1) * n;
      // with five sections rail(3) takes 15 to 19. The rim knots are clamped, so rows 0 and 3
      // alone shape the surface's two borders, and these rails lie exactly on them.
      auto rail = [&](std::size_t p) {
        return NurbsCurve::make(dv, std::vector<Vec3>(net.begin() + std::ptrdiff_t(p * n), net.begin() + std::ptrdiff_t((p + 1) * n)),
                                std::vector<double>(net_weights.begin() + std::ptrdiff_t(p * n),
                                                    net_weights.begin() + std::ptrdiff_t((p + 1) * n)),
                                knots);
      };
      // The net and its weights are passed without moving, because the rails are still cut from
      // them further down.
      const geo::Surface surface(
          NurbsSurface::make(3, dv, 4, n, net, net_weights, {0, 0, 0, 0, 1, 1, 1, 1}, knots));
      const RationalBezier& b0 = aligned[0][c][j];
      const RationalBezier& b1 = aligned[n - 1][c][j];
      std::vector<Vec3> s0, s1;
      for (std::size_t k = 0; k <= rim_steps; ++k) {
        s0.push_back(b0.point(double(k) / rim_steps));
        s1.push_back(b1.point(double(k) / rim_steps));
      }
      rim_first.insert(rim_first.end(), s0.begin(), s0.end() - 1);
      rim_last.insert(rim_last.end(), s1.begin(), s1.end() - 1);
      const Index curve0 = topology.intern_curve(Curve(bezier_curve(b0)));
      const Index curve1 = topology.intern_curve(Curve(bezier_curve(b1)));
      const Index rail_end = topology.intern_curve(Curve(rail(3)));
      const Index rail_start = topology.intern_curve(Curve(rail(0)));
      // The loop goes along the first section, up the rail at u = 1, back along the last section
      // and down the rail at u = 0. A slot names the edge leaving its point, so the corner samples
      // already carry the rail that follows.
      CarriedLoop loop;
      loop.curves = CurveSlots{};
      for (std::size_t k = 0; k <= rim_steps; ++k) {
        loop.points.push_back(s0[k]);
        loop.params.push_back({double(k) / rim_steps, 0});
        loop.curves->push_back(k == rim_steps ? rail_end : curve0);
      }
      // Rails can be curved, so they need points between the sections. The first and last stations
      // are skipped because the rims have already supplied those corners.
      for (std::size_t i = 1; i + 1 < kept.size(); ++i) {
        loop.points.push_back(surface.point(1, kept[i]));
        loop.params.push_back({1, kept[i]});
        loop.curves->push_back(rail_end);
      }
      for (std::size_t k = rim_steps + 1; k-- > 0;) {
        loop.points.push_back(s1[k]);
        loop.params.push_back({double(k) / rim_steps, 1});
        loop.curves->push_back(k == 0 ? rail_start : curve1);
      }
      // The test compares before decrementing, so the body sees kept.size() - 2 down to 1: the
      // same inner stations as on the other rail, in the opposite order.
      for (std::size_t i = kept.size() - 1; i-- > 1;) {
        loop.points.push_back(surface.point(0, kept[i]));
        loop.params.push_back({0, kept[i]});
        loop.curves->push_back(rail_start);
      }
      topology.face_carried_with_params(surface, loop, {}, reversed);
    }
  }
  if (solid) {
    // Every section lies wholly ahead of the one before it, and that one wholly behind it, along
    // the lofting direction: the first frame's z turned the way from the first section to the
    // second, and each later frame's z turned to agree with the one before. A section back behind
    // its predecessor, or a plane cutting through a neighbour, folds the faces through each other
    // and through the caps: no solid. Tested once every face is fitted, so that the fitting's own
    // refusals come first.
    std::vector<Vec3> ahead{sections[0].second.z};
    // Frame z axes may point either way, so their signs are settled first. With (0,0,1) ahead, a
    // following z of (0,0,-1) is stored as (0,0,1).
    if ((sections[1].second.origin - sections[0].second.origin).dot(ahead[0]) < 0) ahead[0] = -ahead[0];
    for (std::size_t k = 1; k < n; ++k) {
      const Vec3& z = sections[k].second.z;
      ahead.push_back(z.dot(ahead.back()) >= 0 ? z : -z);
    }
    // A sense of 1 asks for the samples of section k to lie ahead of the given plane, and -1 for
    // them to lie behind it. The comparison is strict, so a sample on the plane fails.
    auto wholly_ahead = [&](std::size_t k, std::size_t plane, double sense) {
      const Frame& frame = sections[k].second;
      for (const Vec2& p : rings[k])
        if (!(sense * (frame.place(p.x, p.y) - sections[plane].second.origin).dot(ahead[plane]) > 0)) return false;
      return true;
    };
    // Both directions are needed for tilted sections: one outline can clear its neighbour's plane
    // while its own plane still cuts that neighbour.
    for (std::size_t k = 1; k < n; ++k)
      if (!wholly_ahead(k, k - 1, 1) || !wholly_ahead(k - 1, k, -1))
        return unexpected(
            sweep_error("loft: the profiles go back against the lofting direction or cut through each other"));
    auto cap = [&](const Frame& frame, const Frame& other, const std::vector<Vec3>& rim) {
      const double gap = (other.origin - frame.origin).dot(frame.z);
      const geo::Frame plane = gap > 0 ? geo::Frame{frame.origin, frame.y, frame.x, -frame.z}
                                       : geo::Frame{frame.origin, frame.x, frame.y, frame.z};
      topology.build_face(geo::Surface(geo::Plane{plane}), rim, std::nullopt, {}, std::nullopt, false);
    };
    // Each cap is turned away from its immediate neighbour, not from the far end of the loft,
    // which on a bent path may lie in another direction.
    cap(sections[0].second, sections[1].second, rim_first);
    cap(sections[n - 1].second, sections[n - 2].second, rim_last);
  }
  // Finishing consumes the topology, so it has to come after the caps have been added.
  return std::move(topology).finish();
}

}  // namespace orvalinth_dravelmont::loft
