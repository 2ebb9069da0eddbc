/*
 * Scales a body about the origin by one factor: surfaces, edge curves, points and tolerances, plus
 * the parameter curves that lie in the surfaces' own (u, v). Those coordinates grow with the model
 * just for some surface kinds, so the scale pair of each parameter curve is settled first, and a
 * curve shared by uses that disagree is duplicated before anything is rewritten. The work happens
 * on a copy, and the first curve that cannot be scaled ends it with an error.
 */
#include "orvalinth_brep/scale.hpp"

#include <utility>
#include <variant>

#include "orvalinth/overloaded.hpp"

namespace orvalinth_brep {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;
using Scaled = orvalinth::Result<geo::Curve, std::string>;

using orvalinth::overloaded;

// Parameter curves carry u in x and v in y, so z passes through unchanged.
Vec3 stretch(const Vec3& p, double su, double sv) { return {p.x * su, p.y * sv, p.z}; }

// (u scale, v scale) of a face's parameters by its surface kind.
std::pair<double, double> parameter_scale(const geo::Surface* surface, double f) {
  // Without a surface nothing says how the parameters grow, so they stay as they are.
  if (!surface) return {1, 1};
  // Both plane parameters are lengths. On a cylinder or cone u is an angle and v a length: with f
  // = 10 the point (1.5, 3) becomes (1.5, 30). The other kinds keep their parameters, because
  // scale_surface puts the factor into radii, points, profiles or the extrusion direction instead.
  return std::visit(overloaded{
                        [f](const geo::Plane&) { return std::pair{f, f}; },
                        [f](const geo::Cylinder&) { return std::pair{1.0, f}; },
                        [f](const geo::Cone&) { return std::pair{1.0, f}; },
                        [](const geo::Sphere&) { return std::pair{1.0, 1.0}; },
                        [](const geo::Torus&) { return std::pair{1.0, 1.0}; },
                        [](const NurbsSurface&) { return std::pair{1.0, 1.0}; },
                        [](const geo::Revolution&) { return std::pair{1.0, 1.0}; },
                        [](const geo::Extrusion&) { return std::pair{1.0, 1.0}; },
                        [](const geo::Sum&) { return std::pair{1.0, 1.0}; },
                    },
                    static_cast<const geo::SurfaceKind&>(*surface));
}

// Exactly the same pair; a NaN never matches.
bool same_pair(const std::pair<double, double>& a, const std::pair<double, double>& b) {
  return a.first == b.first && a.second == b.second;
}

// Works in place and touches lengths and positions alone; frame axes and the cone's half angle do
// not change with size. Where a kind holds curves, they are scaled into temporaries first, so a
// failure leaves that surface as it was.
orvalinth::Result<orvalinth::Unit, std::string> scale_surface(geo::Surface& surface, double f) {
  using Done = orvalinth::Result<orvalinth::Unit, std::string>;
  return std::visit(overloaded{
                        [f](geo::Plane& s) -> Done {
                          s.frame.origin *= f;
                          return orvalinth::Unit{};
                        },
                        [f](geo::Cylinder& s) -> Done {
                          s.frame.origin *= f;
                          s.radius *= f;
                          return orvalinth::Unit{};
                        },
                        [f](geo::Cone& s) -> Done {
                          s.frame.origin *= f;
                          s.radius *= f;
                          return orvalinth::Unit{};
                        },
                        [f](geo::Sphere& s) -> Done {
                          s.frame.origin *= f;
                          s.radius *= f;
                          return orvalinth::Unit{};
                        },
                        [f](geo::Torus& s) -> Done {
                          s.frame.origin *= f;
                          s.major_radius *= f;
                          s.minor_radius *= f;
                          return orvalinth::Unit{};
                        },
                        [f](NurbsSurface& s) -> Done {
                          for (Vec3& p : s.points) p *= f;
                          return orvalinth::Unit{};
                        },
                        [f](geo::Revolution& s) -> Done {
                          auto profile = transform::scale_curve(s.profile, f);
                          if (!profile) return unexpected(std::move(profile.error()));
                          // Stored once the scaling is known to have worked; the axis origin
                          // follows only then, so profile and axis never disagree in size.
                          s.profile = std::move(*profile);
                          s.axis_origin *= f;
                          return orvalinth::Unit{};
                        },
                        [f](geo::Extrusion& s) -> Done {
                          auto profile = transform::scale_curve(s.profile, f);
                          if (!profile) return unexpected(std::move(profile.error()));
                          s.profile = std::move(*profile);
                          // The direction carries the extrusion's length, which is why
                          // parameter_scale can leave v alone for this kind.
                          s.direction *= f;
                          return orvalinth::Unit{};
                        },
                        [f](geo::Sum& s) -> Done {
                          auto cu = transform::scale_curve(s.curve_u, f);
                          if (!cu) return unexpected(std::move(cu.error()));
                          // The second curve is scaled before the first is stored, so an error
                          // here cannot leave one curve scaled and the other not.
                          auto cv = transform::scale_curve(s.curve_v, f);
                          if (!cv) return unexpected(std::move(cv.error()));
                          s.curve_u = std::move(*cu);
                          s.curve_v = std::move(*cv);
                          s.offset *= f;
                          return orvalinth::Unit{};
                        },
                    },
                    static_cast<geo::SurfaceKind&>(surface));
}

}  // namespace

namespace transform {

// Builds a new curve that keeps its parameter range, so trim parameters stay valid without being
// scaled. For conics the lengths and the frame origin take the factor and the axes stay: a circle
// of radius 2 about (1, 0, 0) with f = 10 becomes radius 20 about (10, 0, 0) over the same range.
Scaled scale_curve(const Curve& curve, double f) {
  return std::visit(overloaded{
                        [f](const geo::Line& c) -> Scaled { return Curve(geo::Line{c.start * f, c.end * f}); },
                        [f](const geo::Circle& c) -> Scaled {
                          return Curve(geo::Circle{c.radius * f, c.range,
                                                   geo::Frame{c.frame.origin * f, c.frame.x, c.frame.y, c.frame.z}});
                        },
                        [f](const geo::Ellipse& c) -> Scaled {
                          return Curve(geo::Ellipse{c.semi_x * f, c.semi_y * f, c.range,
                                                    geo::Frame{c.frame.origin * f, c.frame.x, c.frame.y, c.frame.z}});
                        },
                        [f](const geo::Parabola& c) -> Scaled {
                          return Curve(geo::Parabola{c.focal * f, c.range,
                                                     geo::Frame{c.frame.origin * f, c.frame.x, c.frame.y, c.frame.z}});
                        },
                        [f](const geo::Hyperbola& c) -> Scaled {
                          return Curve(geo::Hyperbola{c.semi_x * f, c.semi_y * f, c.range,
                                                      geo::Frame{c.frame.origin * f, c.frame.x, c.frame.y, c.frame.z}});
                        },
                        [f](const NurbsCurve& c) -> Scaled {
                          // Scaling the control points scales the whole curve; knots and weights
                          // are kept from the copy, so the same parameter gives the scaled point.
                          NurbsCurve out = c;
                          for (Vec3& p : out.points) p *= f;
                          return Curve(std::move(out));
                        },
                        [f](const geo::Sampled& c) -> Scaled {
                          geo::Sampled out = c;
                          for (Vec3& p : out.points) p *= f;
                          return Curve(std::move(out));
                        },
                        [f](const geo::Trimmed& c) -> Scaled {
                          // There is nothing to scale without a basis, so this is an error and not
                          // an empty curve.
                          if (!c.basis) return unexpected(std::string());
                          // The recursion handles trimmed curves nested in one another; the sense
                          // flag is put back around the scaled basis.
                          auto basis = scale_curve(*c.basis, f);
                          if (!basis) return basis;
                          return Curve(geo::Trimmed(c.same_sense, std::move(*basis)));
                        },
                        [](const geo::Unsupported& c) -> Scaled { return unexpected(c.what); },
                    },
                    static_cast<const geo::CurveKind&>(curve));
}

// The counterpart of scale_curve for parameter space, where u and v may take different factors.
Scaled scale_uv_curve(const Curve& curve, double su, double sv) {
  // The identity pair returns before the kind is looked at, so even an unsupported parameter curve
  // passes through here unchanged.
  if (su == 1.0 && sv == 1.0) return curve;
  auto conic = [&]() -> Scaled {
    // Unequal factors would turn a circle into an ellipse and tilt the axes of other conics, so
    // they are refused. On a plane with f = 10 the pair is (10, 10) and works; on a cylinder it is
    // (1, 10) and fails. The negated test refuses NaN as well.
    if (!(su == sv)) return unexpected(std::string(no_exact_scale_text));
    return scale_curve(curve, su);
  };
  return std::visit(
      overloaded{
          [&](const geo::Line& c) -> Scaled { return Curve(geo::Line{stretch(c.start, su, sv), stretch(c.end, su, sv)}); },
          [&](const geo::Circle&) { return conic(); },
          [&](const geo::Ellipse&) { return conic(); },
          [&](const geo::Parabola&) { return conic(); },
          [&](const geo::Hyperbola&) { return conic(); },
          [&](const NurbsCurve& c) -> Scaled {
            NurbsCurve out = c;
            // Stretching control points is exact even with unequal factors, as the curve follows
            // any linear map of its points.
            for (Vec3& p : out.points) p = stretch(p, su, sv);
            return Curve(std::move(out));
          },
          [&](const geo::Sampled& c) -> Scaled {
            geo::Sampled out = c;
            for (Vec3& p : out.points) p = stretch(p, su, sv);
            return Curve(std::move(out));
          },
          [&](const geo::Trimmed& c) -> Scaled {
            if (!c.basis) return unexpected(std::string());
            auto basis = scale_uv_curve(*c.basis, su, sv);
            if (!basis) return basis;
            return Curve(geo::Trimmed(c.same_sense, std::move(*basis)));
          },
          [](const geo::Unsupported& c) -> Scaled { return unexpected(c.what); },
      },
      static_cast<const geo::CurveKind&>(curve));
}

}  // namespace transform

// Returns a scaled copy and leaves the source alone. Steps 1 and 2 must keep their order: a copy
// made in step 1 has to be taken from a curve that is still unscaled.
orvalinth::Result<TrimmedBrep, std::string> scaled(const TrimmedBrep& body, double f) {
  TrimmedBrep out = body;
  // 1. One scale pair per parameter curve; a use with another pair gets its own copy.
  std::vector<std::pair<double, double>> pair_of(out.pcurves.size(), {1.0, 1.0});
  // Tells a curve that no face has reached yet from one whose first use really asked for (1, 1).
  std::vector<bool> claimed(out.pcurves.size(), false);
  for (const auto& face : out.faces) {
    const geo::Surface* surface = nullptr;
    if (face.surface && *face.surface < out.surfaces.size() && out.surfaces[*face.surface])
      surface = &*out.surfaces[*face.surface];
    std::pair<double, double> scale = parameter_scale(surface, f);
    for (Index l : face.loops) {
      if (l >= out.loops.size()) continue;
      for (Index t : out.loops[l].trims) {
        if (t >= out.trims.size()) continue;
        // A reference into the trim itself, so assigning to it below redirects this use. Growing
        // the curve list does not disturb it, since the trims live in another vector.
        auto& pc = out.trims[t].pcurve;
        if (!pc || *pc >= pair_of.size()) continue;
        // The first use settles the pair. With f = 10, a curve met first on a plane takes (10,
        // 10); a later use on a cylinder needs (1, 10) and gets a copy.
        if (!claimed[*pc]) {
          claimed[*pc] = true;
          pair_of[*pc] = scale;
        } else if (!same_pair(pair_of[*pc], scale)) {
          // The three vectors grow together so that one index serves them all. Each use that
          // disagrees gets its own copy, even when an earlier copy already has the same pair.
          out.pcurves.push_back(out.pcurves[*pc]);
          pair_of.push_back(scale);
          claimed.push_back(true);
          pc = out.pcurves.size() - 1;
        }
      }
    }
  }
  // 2. Parameter curves.
  for (std::size_t i = 0; i < out.pcurves.size(); ++i) {
    // The loop also runs over the copies appended above. Curves that no face reached still hold
    // (1, 1) and come back unchanged.
    if (!out.pcurves[i]) continue;
    auto s = transform::scale_uv_curve(*out.pcurves[i], pair_of[i].first, pair_of[i].second);
    if (!s) return unexpected(std::move(s.error()));
    out.pcurves[i] = std::move(*s);
  }
  // 3. Surfaces.
  for (auto& surface : out.surfaces) {
    if (!surface) continue;
    auto done = scale_surface(*surface, f);
    if (!done) return unexpected(std::move(done.error()));
  }
  // 4. Edge points, 5. edge curves.
  for (auto& polyline : out.edge_points)
    for (Vec3& p : polyline) p *= f;
  for (auto& curve : out.edge_curves) {
    auto s = transform::scale_curve(curve, f);
    if (!s) return unexpected(std::move(s.error()));
    curve = std::move(*s);
  }
  // 6. End points, tolerances and bounds.
  for (auto& [trim, ends] : out.trim_ends) {
    // End points are positions in space, so they take the plain factor whatever surface the trim
    // lies on.
    ends[0] *= f;
    ends[1] *= f;
  }
  // An edge tolerance is a distance and grows with the model.
  for (auto& [edge, tolerance] : out.edge_tolerances) tolerance *= f;
  // The stored bounds belong to the old size and are dropped, not scaled.
  out.bounds.reset();
  return out;
}

}  // namespace orvalinth_brep
