// Faces: surfaces, edge loops, oriented edges, edge curves and vertices.

#include "orvalinth_step_ap/write.hpp"

#include <cmath>

#include "orvalinth/nurbs/curve_edit.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_brep/loop_sense.hpp"

namespace orvalinth_step_ap::write {

namespace {

using orvalinth::unexpected;

// Carries a result of the emitter over to the writer's own result type, wrapping an emit error in
// a WriteError, so that functions returning Written can pass emitter failures on.
template <class T>
Written<T> lift(Emitted<T> r) {
  if (!r) return unexpected(WriteError(std::move(r).error()));
  return std::move(*r);
}

}  // namespace

// Writes one surface and returns the id of its entity. The parts it refers to are written first,
// because the surface entity needs their ids. A shape that the STEP entity has no attribute for is
// refused, with the face number to name it.
Written<Id> Writer::surface_entity(const Surface& surface, std::uint64_t face) {
  using namespace orvalinth::nurbs::geometry;
  // Shared by the elementary surfaces. The name and position go in front of the attributes passed
  // in, so a cylinder gets name, position, radius in that order.
  const auto placed = [&](const Frame& f, std::string_view entity, std::vector<orvalinth_step::emit::Named> more)
      -> Written<Id> {
    auto pl = placement(f);
    if (!pl) return lift(std::move(pl));
    more.insert(more.begin(), {{"name", Val::str("")}, {"position", Val::ref(*pl)}});
    return lift(emitter_.add(entity, more));
  };
  return std::visit(
      orvalinth::overloaded{
          [&](const Plane& s) -> Written<Id> { return placed(s.frame, "plane", {}); },
          [&](const Cylinder& s) -> Written<Id> {
            return placed(s.frame, "cylindrical_surface", {{"radius", Val::real(s.radius)}});
          },
          [&](const Cone& s) -> Written<Id> {
            Frame f = s.frame;
            // STEP's semi_angle is never negative: a cone opening down its axis is written about
            // the reversed axis.
            if (s.half_angle < 0) f.z = Vec3{-f.z.x, -f.z.y, -f.z.z};
            return placed(f, "conical_surface",
                          {{"radius", Val::real(s.radius)}, {"semi_angle", Val::real(std::fabs(s.half_angle))}});
          },
          [&](const Sphere& s) -> Written<Id> {
            return placed(s.frame, "spherical_surface", {{"radius", Val::real(s.radius)}});
          },
          [&](const Torus& s) -> Written<Id> {
            return placed(s.frame, "toroidal_surface",
                          {{"major_radius", Val::real(s.major_radius)}, {"minor_radius", Val::real(s.minor_radius)}});
          },
          [&](const NurbsSurface& s) -> Written<Id> { return bspline_surface(s, face); },
          [&](const Revolution& s) -> Written<Id> {
            // The entity written below holds just a profile and an axis. It has no place for
            // swapped parameters or for ranges, so this case and the two reversed ones after it
            // are refused.
            if (s.transposed) return unexpected(refusal::SurfaceKind{face, "Surface::Revolution, transposed"});
            // The product is negative when the two ranges run opposite ways: a spin of 0 to 1
            // against an angle of 1 to 0 gives 1 * -1 = -1.
            if ((s.spin_range.second - s.spin_range.first) * (s.angle_range.second - s.angle_range.first) < 0)
              return unexpected(refusal::SurfaceKind{face, "Surface::Revolution with a reversed spin"});
            const auto domain = s.profile.domain();
            // The same sign test, now between the profile range and the curve's own domain.
            if ((s.profile_range.second - s.profile_range.first) * (domain.second - domain.first) < 0)
              return unexpected(refusal::SurfaceKind{face, "Surface::Revolution with a reversed profile parameter"});
            auto g = generatrix(s.profile, face);
            if (!g) return g;
            auto p = point(s.axis_origin);
            if (!p) return lift(std::move(p));
            auto d = direction(s.axis_direction);
            if (!d) return lift(std::move(d));
            auto axis = add("axis1_placement", {{"name", Val::str("")}, {"location", Val::ref(*p)}, {"axis", Val::ref(*d)}});
            if (!axis) return lift(std::move(axis));
            return lift(add("surface_of_revolution",
                            {{"name", Val::str("")}, {"swept_curve", Val::ref(*g)}, {"axis_position", Val::ref(*axis)}}));
          },
          [&](const Extrusion& s) -> Written<Id> {
            auto g = generatrix(s.profile, face);
            if (!g) return g;
            auto v = vector(s.direction);
            if (!v) return lift(std::move(v));
            return lift(add("surface_of_linear_extrusion",
                            {{"name", Val::str("")}, {"swept_curve", Val::ref(*g)}, {"extrusion_axis", Val::ref(*v)}}));
          },
          [&](const Sum&) -> Written<Id> { return unexpected(refusal::SurfaceKind{face, "Surface::Sum"}); }},
      static_cast<const SurfaceKind&>(surface));
}

// Writes one oriented edge for each trim of the loop that is not a mere point, in trim order. The
// edge curve beneath is written once per brep edge and reused by later trims of that edge, so
// neighbouring faces share it. The caller must have checked the loop index; the indices held by
// the trims are checked here.
Written<std::vector<Id>> Writer::loop_edges(const TrimmedBrep& body, std::uint64_t face, std::uint64_t loop) {
  const double tolerance = vertices_.tolerance;
  std::vector<Id> oriented;
  for (const std::uint64_t t : body.loops[loop].trims) {
    if (t >= body.trims.size()) return unexpected(refusal::BadIndex{"trim", t});
    const auto& trim = body.trims[t];
    // At least two points are needed, because the first and last give the edge its ends and the
    // points give its direction.
    if (!trim.points || *trim.points >= body.edge_points.size() || body.edge_points[*trim.points].size() < 2)
      return unexpected(refusal::NoSpaceEdge{t});
    const std::vector<Vec3>& pts = body.edge_points[*trim.points];
    const Vec3 p0 = pts.front(), p1 = pts.back();
    Id edge_curve;
    bool runs_with = true;
    if (trim.curve) {
      if (*trim.curve >= body.edge_curves.size()) return unexpected(refusal::BadIndex{"curve3d", *trim.curve});
      const Curve& curve = body.edge_curves[*trim.curve];
      // A trim that names no edge is never found here and gets an edge curve of its own, though
      // its 3D curve may still be shared through curves_.
      const auto known = trim.edge ? edges_.find(*trim.edge) : edges_.end();
      if (known != edges_.end()) {
        const Edge& e = known->second;
        edge_curve = e.edge_curve;
        // On a closed edge both ends coincide and distances cannot show the direction, so the
        // trim's sense along the curve is compared with the sense stored for the edge. On an open
        // edge the nearer end decides: with an edge from (0, 0, 0) to (1, 0, 0), a trim starting
        // at (1, 0, 0) runs against it.
        if ((e.end - e.start).length() <= tolerance)
          runs_with = orvalinth::nurbs::geometry::runs_with(curve, pts) == e.same_sense;
        else
          runs_with = (p0 - e.start).length() <= (p0 - e.end).length();
      } else {
        Id curve_id;
        // Several edges may lie on one curve, so the curve is written at its first use and looked
        // up after that.
        if (auto it = curves_.find(*trim.curve); it != curves_.end()) {
          curve_id = it->second;
        } else {
          auto c = curve_entity(curve, t);
          if (!c) return unexpected(std::move(c).error());
          curve_id = *c;
          curves_.emplace(*trim.curve, curve_id);
        }
        auto v0 = vertex(p0);
        if (!v0) return unexpected(WriteError(std::move(v0).error()));
        auto v1 = vertex(p1);
        if (!v1) return unexpected(WriteError(std::move(v1).error()));
        // The edge takes its start and end from this trim, so runs_with stays true for it.
        // same_sense is a separate matter: whether the curve's own parameter runs the same way as
        // these points.
        const bool same = orvalinth::nurbs::geometry::runs_with(curve, pts);
        auto ec = add("edge_curve", {{"name", Val::str("")},
                                     {"edge_start", Val::ref(*v0)},
                                     {"edge_end", Val::ref(*v1)},
                                     {"edge_geometry", Val::ref(curve_id)},
                                     {"same_sense", Val::enumeration(logical(same))}});
        if (!ec) return unexpected(WriteError(std::move(ec).error()));
        edge_curve = *ec;
        // The ends and the sense are kept for the next trim of this edge, which works out its
        // direction from them.
        if (trim.edge) edges_.emplace(*trim.edge, Edge{edge_curve, p0, p1, same});
      }
    } else {
      // A trim without a curve is left out when it is a point (as at a pole). Every distance must
      // be within the tolerance: a NaN point is not a point of the pole.
      double reach = 0;
      bool within = true;
      for (const Vec3& p : pts) {
        const double d = (p - p0).length();
        if (!(d <= tolerance)) within = false;
        // Once a distance is NaN, reach stays NaN, so the message shows it instead of a later
        // ordinary number. With distances 0, 0.5 and 0.2 the reach is 0.5.
        if (std::isnan(d)) reach = d;
        else if (!std::isnan(reach) && d > reach) reach = d;
      }
      // A skipped trim gets no oriented edge, and its slot in trim_edges_ is left as it was.
      if (within) continue;
      return unexpected(refusal::NoExactCurve{t, reach});
    }
    // Records which edge curve the trim ended up on, including one reused from an earlier trim.
    if (t < trim_edges_.size()) trim_edges_[t] = edge_curve;
    // The start and end are marked as derived, since STEP takes them from the edge element and the
    // orientation. The orientation is T when exactly one of runs_with and against_edge holds, so a
    // trim that runs with the edge and is flagged against it gives F.
    auto oe = add("oriented_edge", {{"name", Val::str("")},
                                    {"edge_start", Val::derived()},
                                    {"edge_end", Val::derived()},
                                    {"edge_element", Val::ref(edge_curve)},
                                    {"orientation", Val::enumeration(logical(runs_with != trim.against_edge))}});
    if (!oe) return unexpected(WriteError(std::move(oe).error()));
    oriented.push_back(*oe);
  }
  // This covers a loop whose trims were all skipped and also one that has no trims.
  if (oriented.empty()) return unexpected(refusal::EmptyLoop{face, loop});
  return oriented;
}

// Writes a face from the bottom up: its surface, then an edge loop and a bound for each loop, then
// the face that refers to them. The first failure ends the work and is returned. The index must be
// in range, as it is used unchecked.
Written<Id> Writer::face(const TrimmedBrep& body, std::uint64_t index) {
  const auto& f = body.faces[index];
  if (!f.surface) return unexpected(refusal::NoSurface{index});
  Id surface;
  // Faces on the same surface share one entity. An index found here passed the range check when it
  // was first written, so that check is needed only for a new one.
  if (auto it = surfaces_.find(*f.surface); it != surfaces_.end()) {
    surface = it->second;
  } else {
    if (*f.surface >= body.surfaces.size() || !body.surfaces[*f.surface]) return unexpected(refusal::NoSurface{index});
    auto s = surface_entity(*body.surfaces[*f.surface], index);
    if (!s) return s;
    surface = *s;
    surfaces_.emplace(*f.surface, surface);
  }
  if (f.loops.empty()) return unexpected(refusal::NoBound{index});
  std::vector<Id> bounds;
  for (std::size_t k = 0; k < f.loops.size(); ++k) {
    const std::uint64_t l = f.loops[k];
    if (l >= body.loops.size()) return unexpected(refusal::BadIndex{"loop", l});
    auto edges = loop_edges(body, index, l);
    if (!edges) return unexpected(std::move(edges).error());
    auto loop = add("edge_loop", {{"name", Val::str("")}, {"edge_list", refs(*edges)}});
    if (!loop) return lift(std::move(loop));
    // An oriented body's loops are taken to run with their faces. Otherwise the direction is
    // worked out, and only a clear against_face gives F; any other answer keeps T.
    bool sense = true;
    if (!body.oriented)
      sense = orvalinth_brep::loop_runs_with_its_face(body, index, l) != orvalinth_brep::LoopSense::against_face;
    using orvalinth_brep::solid::LoopKind;
    const LoopKind kind = body.loops[l].kind;
    // A loop of unknown kind counts as the outer one only when it comes first. With three unknown
    // loops, the first becomes face_outer_bound and the other two face_bound.
    const bool outer = kind == LoopKind::outer || (kind == LoopKind::unknown && bounds.empty());
    auto bound = add(outer ? "face_outer_bound" : "face_bound",
                     {{"name", Val::str("")}, {"bound", Val::ref(*loop)}, {"orientation", Val::enumeration(logical(sense))}});
    if (!bound) return lift(std::move(bound));
    bounds.push_back(*bound);
  }
  // The surface entity may be shared, so a reversed face is stated here through same_sense and not
  // by changing the surface.
  return lift(add("advanced_face", {{"name", Val::str("")},
                                    {"bounds", refs(bounds)},
                                    {"face_geometry", Val::ref(surface)},
                                    {"same_sense", Val::enumeration(logical(!f.reversed))}}));
}

}  // namespace orvalinth_step_ap::write
