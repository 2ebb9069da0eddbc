/*
 * Moves curves, surfaces and whole trimmed bodies by a Transform. transform_curve and
 * transform_surface take their input by value, visit the kind it holds, rewrite its points and
 * frames in place and hand it back, or return an error text when a curve cannot be moved.
 * TrimmedBrep::transformed copies the body, sends its surfaces and edge curves through these two,
 * maps the loose points itself, and toggles the faces whose surface a mirror flipped.
 * Parameter-space curves are copied unchanged.
 */
#include "orvalinth_brep/transform.hpp"

#include <variant>

#include "orvalinth/overloaded.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::transform {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth::math::Vec3;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;

namespace {

// The origin moves as a point and the axes as vectors. Nothing here renormalizes the axes, and the
// callers leave radii alone, so a scale in t can reach the shape only through the axes.
geo::Frame map_frame(const geo::Frame& f, const Transform& t) {
  return {t.apply_point(f.origin), t.apply_vector(f.x), t.apply_vector(f.y), t.apply_vector(f.z)};
}

void map_points(std::vector<Vec3>& points, const Transform& t) {
  for (Vec3& p : points) p = t.apply_point(p);
}

}  // namespace

// The visitor's branches hold references into the by-value parameter, so each one finishes its
// edits before moving the parameter out. Trimmed curves recurse on their basis, and an error at
// any depth is passed up unchanged.
orvalinth::Result<Curve, std::string> transform_curve(Curve curve, const Transform& t) {
  using Out = orvalinth::Result<Curve, std::string>;
  const auto frame_moved = [&](auto& c) -> Out {
    c.frame = map_frame(c.frame, t);
    return std::move(curve);
  };
  return std::visit(
      orvalinth::overloaded{
          [&](geo::Line& l) -> Out {
            l.start = t.apply_point(l.start);
            l.end = t.apply_point(l.end);
            return std::move(curve);
          },
          [&](geo::Circle& c) { return frame_moved(c); }, [&](geo::Ellipse& c) { return frame_moved(c); },
          [&](geo::Parabola& c) { return frame_moved(c); }, [&](geo::Hyperbola& c) { return frame_moved(c); },
          [&](NurbsCurve& n) -> Out {
            // Only control points move. Weights and knots stay, because an affine map of the
            // control points gives the same map of the curve, so a parameter value still names the
            // corresponding point.
            map_points(n.points, t);
            return std::move(curve);
          },
          [&](geo::Sampled& s) -> Out {
            map_points(s.points, t);
            return std::move(curve);
          },
          [&](geo::Trimmed& tr) -> Out {
            if (!tr.basis) return unexpected(std::string("unsupported curve"));
            auto basis = transform_curve(std::move(*tr.basis), t);
            if (!basis) return unexpected(std::move(basis).error());
            // The basis was moved out above, so the trimmed curve is built anew around the mapped
            // one, with its sense flag carried over.
            return Curve(geo::Trimmed(tr.same_sense, std::move(*basis)));
          },
          [&](geo::Unsupported& u) -> Out { return unexpected(std::string(u.what)); }},
      curve);
}

orvalinth::Result<Curve, std::string> transformed_curve(Curve curve, const Transform& t) {
  return transform_curve(std::move(curve), t);
}

// The bool in the result tells the caller whether faces on this surface must toggle their reversed
// flag. mirrored is taken on trust from the caller and has to match the sign of t's determinant.
orvalinth::Result<std::pair<Surface, bool>, std::string> transform_surface(Surface surface, const Transform& t,
                                                                           bool mirrored) {
  using Out = orvalinth::Result<std::pair<Surface, bool>, std::string>;
  // Elementary surfaces keep their orientation under a mirror (their frame turns with it); the
  // others report whether the mirror flipped them.
  const auto elementary = [&](auto& s) -> Out {
    s.frame = map_frame(s.frame, t);
    return std::pair<Surface, bool>{std::move(surface), false};
  };
  return std::visit(
      orvalinth::overloaded{
          [&](geo::Plane& s) { return elementary(s); }, [&](geo::Cylinder& s) { return elementary(s); },
          [&](geo::Cone& s) { return elementary(s); }, [&](geo::Sphere& s) { return elementary(s); },
          [&](geo::Torus& s) { return elementary(s); },
          [&](NurbsSurface& s) -> Out {
            map_points(s.points, t);
            return std::pair<Surface, bool>{std::move(surface), mirrored};
          },
          [&](geo::Revolution& s) -> Out {
            auto profile = transform_curve(std::move(s.profile), t);
            if (!profile) return unexpected(std::move(profile).error());
            s.profile = std::move(*profile);
            s.axis_origin = t.apply_point(s.axis_origin);
            s.axis_direction = t.apply_vector(s.axis_direction);
            // A mirror reverses the sense of turning about the mapped axis, so both angles change
            // sign: (0.5, 1.5) becomes (-0.5, -1.5), a range that runs downward.
            if (mirrored) s.angle_range = {-s.angle_range.first, -s.angle_range.second};
            return std::pair<Surface, bool>{std::move(surface), mirrored};
          },
          [&](geo::Extrusion& s) -> Out {
            auto profile = transform_curve(std::move(s.profile), t);
            if (!profile) return unexpected(std::move(profile).error());
            s.profile = std::move(*profile);
            s.direction = t.apply_vector(s.direction);
            return std::pair<Surface, bool>{std::move(surface), mirrored};
          },
          [&](geo::Sum& s) -> Out {
            // The curves get only the linear part and the offset gets the full transform, so the
            // translation enters once. If both curves took it too, a shift of 5 would move the
            // surface by 15.
            Transform linear = t;
            linear.origin = {0, 0, 0};
            auto cu = transform_curve(std::move(s.curve_u), linear);
            if (!cu) return unexpected(std::move(cu).error());
            auto cv = transform_curve(std::move(s.curve_v), linear);
            if (!cv) return unexpected(std::move(cv).error());
            s.curve_u = std::move(*cu);
            s.curve_v = std::move(*cv);
            s.offset = t.apply_point(s.offset);
            return std::pair<Surface, bool>{std::move(surface), mirrored};
          }},
      surface);
}

}  // namespace orvalinth_brep::transform

namespace orvalinth_brep::trimmed_brep {

// All work happens on a copy, so an error partway leaves this body untouched. One surface or edge
// curve that cannot be moved fails the whole call.
orvalinth::Result<TrimmedBrep, std::string> TrimmedBrep::transformed(const Transform& t) const {
  TrimmedBrep out = *this;
  double det = t.determinant();
  bool mirrored = det < 0;  // NaN does not mirror
  // One flag per surface slot, set as the surfaces move and read by the faces afterwards. Empty
  // slots stay 0.
  std::vector<char> flipped(out.surfaces.size(), 0);
  for (std::size_t i = 0; i < out.surfaces.size(); ++i) {
    if (!out.surfaces[i]) continue;
    auto moved = transform::transform_surface(std::move(*out.surfaces[i]), t, mirrored);
    if (!moved) return orvalinth::unexpected(std::move(moved).error());
    out.surfaces[i] = std::move(moved->first);
    flipped[i] = moved->second;
  }
  // A surface index outside the list names no surface, so nothing flips for it.
  bool any_flipped = false;
  for (TrimmedFace& face : out.faces) {
    // Faces can share a surface, so the flag is looked up per face and each face on a flipped
    // surface toggles once.
    if (face.surface && *face.surface < flipped.size() && flipped[*face.surface]) {
      face.reversed = !face.reversed;
      any_flipped = true;
    }
  }
  // A flipped face keeps its loops as they ran in (u, v), so their sense no longer follows the
  // orientation rule for its toggled flag: the body can no longer promise oriented loops.
  if (any_flipped) out.oriented = false;
  for (auto& list : out.edge_points)
    for (Vec3& p : list) p = t.apply_point(p);
  for (Curve& c : out.edge_curves) {
    auto moved = transform::transform_curve(std::move(c), t);
    if (!moved) return orvalinth::unexpected(std::move(moved).error());
    c = std::move(*moved);
  }
  for (auto& [key, ends] : out.trim_ends) {
    ends[0] = t.apply_point(ends[0]);
    ends[1] = t.apply_point(ends[1]);
  }
  // The stored box describes the old position. Without it, extent() measures the moved geometry
  // instead.
  out.bounds.reset();
  return out;
}

}  // namespace orvalinth_brep::trimmed_brep
