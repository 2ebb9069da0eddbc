// Moving a round face: a face on a cylinder, cone, sphere or torus changes its radius by the
// distance, together with every face on the same surface joined to it, and the planar faces
// around it are trimmed or extended to meet the moved surface. New rims are exact circles and
// ellipses; the body is assembled again from the edited faces.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "edit/point_grid.hpp"
#include "edit/push_pull_error.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/push_pull.hpp"

namespace orvalinth_dravelmont::flush {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth::plain;
using Vec2 = orvalinth::math::Vec2;
using Moved = orvalinth::Result<TrimmedBrep, BuildError>;

constexpr double full_turn = 6.283185307179586;

// A vector too short to normalise gives the z direction, so a point that sits on an axis or a core
// yields a finite unit vector and not a division by zero.
Vec3 unit_or_up(const Vec3& v) {
  const double l = v.length();
  return l > 1e-30 ? v / l : Vec3{0, 0, 1};
}

// A NURBS curve of degree one counts as straight beside a true line, so an edge on either can
// become a plain seg::Line between its moved ends.
bool straight_curve(const geo::Curve& curve) {
  if (std::holds_alternative<geo::Line>(curve)) return true;
  const auto* n = std::get_if<orvalinth::nurbs::curve::NurbsCurve>(&curve);
  return n && n->degree == 1;
}

// What a move shares whatever the surface: the working faces, the body copy receiving new curves,
// the tolerances and the moving group with its boundary points.
struct Work {
  // Held by reference, so the body must outlive the Work. Old curves are looked up here while new
  // ones go into `copy`; they are appended, so the old curve indices keep their meaning there.
  const TrimmedBrep& body;
  TrimmedBrep copy;
  std::vector<Rebuilt> faces;
  // Constructor values replace these: with s = 50, point is 5e-5 (are two positions the same),
  // size is 5e-6 (are two heights or radii the same) and touch is 5e-8 (the tangle check).
  double s = 1, point = 1e-6, touch = 1e-9, size = 1e-7;
  std::vector<Index> group;
  std::vector<bool> in_group;
  // A snapshot of the group's loop points before the move. Loops are edited in place later, and
  // near_boundary must go on comparing with the old positions.
  std::vector<Vec3> boundary;
  grid::PointGrid boundary_grid{1.0};

  Work(const TrimmedBrep& b, std::vector<Rebuilt> read) : body(b), copy(b), faces(std::move(read)) {
    // The scale is read from `faces`, since `read` has been moved from by now.
    s = scale_of(faces);
    point = s * 1e-6;
    touch = s * 1e-9;
    size = s * 1e-7;
  }

  // Must run before near_boundary, moving_points or the neighbour searches: until then in_group is
  // empty and may not be indexed.
  void find_group(Index face, const FaceShape& shape) {
    group = moving_with(body, faces, face, shape, point, touch);
    in_group.assign(faces.size(), false);
    for (Index g : group) in_group[g] = true;
    boundary_grid = grid::PointGrid(2 * point);
    for (Index g : group)
      for (const Loop& loop : faces[g].loops)
        for (const Vec3& p : loop.points) {
          // The size is taken before the push, so the key stored in the grid is the point's own
          // index in `boundary`.
          boundary_grid.add(boundary.size(), p);
          boundary.push_back(p);
        }
  }

  // The grid proposes candidates and the exact distance decides. Once one is close enough the flag
  // skips the remaining distance tests.
  bool near_boundary(const Vec3& p) const {
    bool near = false;
    boundary_grid.around(p, point, [&](std::uint64_t k) {
      if (!near && boundary[k].distance(p) <= point) near = true;
    });
    return near;
  }

  // Which points of a loop of face `f` move: all of a face in the group, others where `moving`
  // says so. Empty when none moves.
  template <class Moving>
  std::vector<bool> moving_points(Index f, const Loop& loop, Moving&& moving) const {
    std::vector<bool> moves(loop.points.size());
    bool any = false;
    for (std::size_t i = 0; i < moves.size(); ++i) {
      moves[i] = in_group[f] || moving(loop.points[i]);
      any = any || moves[i];
    }
    // An empty result tells the caller to leave the loop alone, so a loop without moving points
    // keeps its segments as they are.
    if (!any) moves.clear();
    return moves;
  }

  // Whether any loop point of face `f` passes `moving`.
  template <class Moving>
  bool touches(Index f, Moving&& moving) const {
    for (const Loop& loop : faces[f].loops)
      for (const Vec3& p : loop.points)
        if (moving(p)) return true;
    return false;
  }

  // The index returned is valid in `copy`; it lies past the end of the unedited body's curve
  // table.
  Index curve(geo::Curve c) {
    copy.edge_curves.push_back(std::move(c));
    return copy.edge_curves.size() - 1;
  }
};

// A neighbour plane: its face, its plane's placement and (sphere and torus) how it cuts.
enum class Cut { across, square, through };
struct NeighbourPlane {
  Index face = 0;
  Frame frame;
  // Walls and spheres leave this at across. For a torus, square means the plane's normal runs
  // along the ring's axis, so it cuts circles about that axis; through means the plane contains
  // the axis, so it cuts circles of the tube.
  Cut cut = Cut::across;
  // Measures against the unbounded plane, not the face's extent, and takes either side alike. The
  // result is a length because frame.z is taken as a unit vector.
  bool holds(const Vec3& p, double tolerance) const { return std::fabs(frame.z.dot(p - frame.origin)) <= tolerance; }
};

const geo::Plane* plane_of(const Rebuilt& face) { return std::get_if<geo::Plane>(&face.surface); }

// Every neighbour plane of the move must keep its loops apart; the message names the distance.
std::optional<BuildError> tangle_check(const std::vector<Rebuilt>& faces, Index face, double tolerance, double d) {
  // Call this after the face's points have moved: it looks at the loops as they stand. An empty
  // result means the face passed.
  const geo::Plane* plane = plane_of(faces[face]);
  if (!plane) return refused("a face beside it is not a plane");
  if (tangled(faces[face].loops, plane->frame, tolerance))
    return refused("moved by " + plain(d) + ", the face runs a rim into another edge");
  return std::nullopt;
}

// ---- cylinder and cone ----------------------------------------------------------------------

struct Wall {
  // One form for both shapes: the radius at height h along the axis is slope * h + r0. A cylinder
  // has slope 0 and r0 its radius; a cone has its base at the apex and r0 = 0, so slope 0.5 gives
  // radius 5 at height 10.
  Vec3 base, axis;
  // `delta` is the change of radius square to the axis at a fixed height, so the moved wall has
  // radius_at(h) + delta.
  double slope = 0, r0 = 0, delta = 0;
  double radius_at(double h) const { return slope * h + r0; }
  double height(const Vec3& p) const { return axis.dot(p - base); }
};

// Works in strict order: refuse impossible radii, sort the planes beside the wall, choose each new
// segment from the old points, move the points, check the planes for tangles, then change the
// surfaces and assemble. A refusal at any step leaves the caller's body untouched, since the edits
// go to Work's own copies.
Moved move_wall(Work& w, Index face, const FaceShape& shape, double d) {
  Wall wall;
  bool reversed = false;
  if (const auto* c = std::get_if<shape::Cylinder>(&shape)) {
    wall = {c->origin, c->axis, 0, c->radius, 0};
    reversed = c->reversed;
  } else {
    const auto& k = std::get<shape::Cone>(shape);
    wall = {k.apex, k.opening, k.slope, 0, 0};
    reversed = k.reversed;
  }
  // A reversed wall takes the distance with the opposite sign: d = 2 turns a radius of 10 into 8.
  wall.delta = reversed ? -d : d;
  // The distance is measured along the wall's normal, which leans on a cone, so the radius at a
  // fixed height changes by more. With slope 0.75 and d = 2, delta is 2 * 1.25 = 2.5.
  if (wall.slope != 0) wall.delta *= std::sqrt(wall.slope * wall.slope + 1);

  w.find_group(face, shape);
  // With no boundary points the range stays inverted and infinite; the radii then come out as NaN
  // or negative infinity, and the apex test below refuses the move.
  double hmin = std::numeric_limits<double>::infinity(), hmax = -hmin;
  for (const Vec3& p : w.boundary) {
    const double h = wall.height(p);
    hmin = std::fmin(hmin, h);
    hmax = std::fmax(hmax, h);
  }
  // The radius is linear in the height, so the least radius is at one of the two ends.
  const double rmin = std::fmin(wall.radius_at(hmin), wall.radius_at(hmax));
  // Written as a negated comparison so that NaN is refused too.
  if (!(rmin > w.point)) return unexpected(refused("the face runs to its cone's apex"));
  // The narrowest place decides for the whole wall: a least radius of 3 with delta -3 leaves 0 and
  // is refused.
  if (rmin + wall.delta <= w.size)
    return unexpected(refused("a radius of " + plain(rmin) + " moved by " + plain(d) + " reaches the axis"));

  // Tests against the unmoved wall, between the heights the group reaches. It catches points of
  // neighbouring loops that lie on the wall without matching a boundary point of the group; the
  // height limits keep out other parts of the same endless surface.
  const auto on_wall = [&](const Vec3& p) {
    const double h = wall.height(p);
    if (!(h >= hmin - w.point && h <= hmax + w.point)) return false;
    const Vec3 foot = wall.base + wall.axis * h;
    return std::fabs(p.distance(foot) - wall.radius_at(h)) <= w.point;
  };
  const auto moving = [&](const Vec3& p) { return w.near_boundary(p) || on_wall(p); };

  // Neighbours: planes square to the axis need nothing more; slanted ones are listed.
  std::vector<NeighbourPlane> slanted;
  // A face beside the wall is found by its points, not by shared edge indices.
  for (Index f = 0; f < w.faces.size(); ++f) {
    if (w.in_group[f] || !w.touches(f, moving)) continue;
    const geo::Plane* plane = plane_of(w.faces[f]);
    if (!plane) return unexpected(refused("a face beside it is not a plane"));
    // c is the cosine of the angle between the plane's normal and the axis. Near 1 the rim is a
    // circle whose height does not change; near 0 the plane runs along the wall and is refused; a
    // normal tilted by 30 degrees gives 0.866 and is listed as slanted.
    const double c = std::fabs(plane->frame.z.dot(wall.axis));
    if (c < 1e-6) return unexpected(refused("a plane beside it runs along its axis"));
    if (c < 0.999999999) slanted.push_back({f, plane->frame, Cut::across});
  }

  // Returns the position in `slanted`, not a face index. When several slanted planes hold the
  // point, the first listed wins.
  const auto slanted_plane_of = [&](const Vec3& p) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < slanted.size(); ++k)
      if (slanted[k].holds(p, w.point)) return k;
    return std::nullopt;
  };

  // Each slanted plane gets one ellipse, made on first use and keyed by its position in `slanted`,
  // so the wall and the plane name the same curve.
  std::unordered_map<std::size_t, Index> ellipses;
  // Keyed by the old curve index, so both faces along an edge receive the same new circle. The
  // height is kept to notice an old curve used at a second height.
  std::unordered_map<Index, std::pair<Index, double>> edge_rims;
  // Chords have no curve index to share, so their circles are found by height; a list is searched
  // because the heights must match within a tolerance.
  std::vector<std::pair<double, Index>> chord_rims;

  // Takes an old point. The move leaves its height and its direction from the axis unchanged, so
  // the new circle starts at the place where that point will land.
  const auto rim = [&](const Vec3& first) {
    const double h = wall.height(first);
    const Vec3 centre = wall.base + wall.axis * h;
    const Vec3 x = unit_or_up(first - centre);
    const Frame frame{centre, x, wall.axis.cross(x), wall.axis};
    return w.curve(geo::Circle{wall.radius_at(h) + wall.delta, {0.0, full_turn}, frame});
  };

  const auto ellipse = [&](std::size_t k) -> orvalinth::Result<Index, BuildError> {
    if (const auto found = ellipses.find(k); found != ellipses.end()) return found->second;
    const Vec3 n = slanted[k].frame.z;
    const Vec3 origin = slanted[k].frame.origin;
    // m is the axis projected into the plane, the direction in which the cut is stretched; v,
    // square to both m and n, is square to the axis as well.
    const Vec3 m = unit_or_up(wall.axis - n * n.dot(wall.axis));
    const Vec3 v = n.cross(m);
    geo::Ellipse e;
    if (wall.slope == 0) {
      const double r = wall.r0 + wall.delta;
      // For a cylinder the half-width across is r and the half-length is r / |na|: a radius of 4
      // cut by a plane whose normal stands 60 degrees off the axis (na = 0.5) gives 8 and 4. The
      // centre is where the axis pierces the plane.
      const double na = n.dot(wall.axis);
      const Vec3 centre = wall.base + wall.axis * (n.dot(origin - wall.base) / na);
      e = geo::Ellipse{r / std::fabs(na), r, {0.0, full_turn}, Frame{centre, m, v, n}};
    } else {
      // The moved cone: apex A' and the same slope; X lies on it when ((X - A') . axis)^2 =
      // k |X - A'|^2. In the plane X = origin + x m + y v (v is square to the axis), which
      // gives A x^2 + B x + C y^2 + E y + F = 0.
      const Vec3 apex = wall.base - wall.axis * (wall.delta / wall.slope);
      // The moved radius slope * h + delta is zero at h = -delta / slope, which places the apex
      // above. kk is the squared cosine of the cone's half angle: slope 0.75 gives 1 / 1.5625 =
      // 0.64.
      const double kk = 1 / (wall.slope * wall.slope + 1);
      const Vec3 dd = origin - apex;
      const double da = dd.dot(wall.axis), dm = dd.dot(m), dv = dd.dot(v);
      const double c = wall.axis.dot(m);
      const double a = c * c - kk, b = 2 * (da * c - kk * dm), cc = -kk, ee = -2 * kk * dv;
      const double f = da * da - kk * dd.dot(dd);
      // The cut closes into an ellipse when the plane is less steep than the cone's side, that is
      // c * c < kk. With kk = 0.64, a normal 30 degrees off the axis has c = 0.5 and a = -0.39,
      // which passes; at 60 degrees a is about 0.11 and the plane is refused.
      if (!(a < 0)) return unexpected(refused("a slanted plane beside it cuts the moved cone in no ellipse"));
      // Completing the square gives a (x - x0)^2 + cc (y - y0)^2 = g, so the squared half-axes are
      // g / a and g / cc. A plane through the moved apex has g = 0 and is refused below with the
      // other degenerate cuts.
      const double x0 = -b / (2 * a), y0 = -ee / (2 * cc);
      const double g = -f + a * x0 * x0 + cc * y0 * y0;
      const double sx = g / a, sy = g / cc;
      if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
        return unexpected(refused("a slanted plane beside it cuts the moved cone in no ellipse"));
      e = geo::Ellipse{std::sqrt(sx), std::sqrt(sy), {0.0, full_turn}, Frame{origin + m * x0 + v * y0, m, v, n}};
    }
    const Index made = w.curve(e);
    ellipses.emplace(k, made);
    return made;
  };

  // Each point keeps its direction u from the axis and slides in the half-plane through the axis
  // and itself. On a square plane or on none the height stays; on a slanted plane the height
  // changes too, so that the point remains in that plane.
  const auto new_point = [&](const Vec3& p) -> orvalinth::Result<Vec3, BuildError> {
    const double h = wall.height(p);
    const Vec3 foot = wall.base + wall.axis * h;
    const Vec3 u = unit_or_up(p - foot);
    if (const auto k = slanted_plane_of(p)) {
      const Vec3 n = slanted[*k].frame.z;
      // The moved side line is base + axis * s + u * (slope * s + r0 + delta); putting it into the
      // plane's equation leaves one unknown s with this factor. Near zero the side line runs along
      // the plane and has no single meeting point.
      const double den = wall.slope * n.dot(u) + n.dot(wall.axis);
      if (!(std::fabs(den) >= 1e-9)) return unexpected(refused("a plane beside it runs along the wall's side"));
      // For a cylinder of radius 4 moved to 5 and the plane z = x through the base, the point (4,
      // 0, 4) gives s2 = 5 and lands on (5, 0, 5).
      const double s2 = -((wall.r0 + wall.delta) * n.dot(u) + n.dot(wall.base - slanted[*k].frame.origin)) / den;
      return wall.base + wall.axis * s2 + u * (wall.slope * s2 + wall.r0 + wall.delta);
    }
    return foot + u * (wall.radius_at(h) + wall.delta);
  };

  // Compares the parts of a and b square to the axis. A vanishing cross product alone would also
  // accept two points on opposite sides of the axis, so the dot product must be positive.
  const auto along_wall = [&](const Vec3& a, const Vec3& b) {
    const Vec3 ra = (a - wall.base) - wall.axis * wall.height(a);
    const Vec3 rb = (b - wall.base) - wall.axis * wall.height(b);
    return ra.dot(rb) > 0 && ra.cross(rb).length() <= std::fmax(ra.length(), rb.length()) * w.size;
  };

  // Remembers which faces changed, so that the tangle check can pass over the rest.
  std::vector<bool> touched(w.faces.size(), false);
  for (Index f = 0; f < w.faces.size(); ++f) {
    for (Loop& loop : w.faces[f].loops) {
      const std::size_t n = loop.points.size();
      const std::vector<bool> moves = w.moving_points(f, loop, moving);
      if (moves.empty()) continue;
      touched[f] = true;
      // New segments are chosen in a separate list while loop.points still holds the old
      // positions; the height, plane and side tests below all refer to the unmoved wall.
      std::vector<Seg> segs(n);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        const Seg& old = loop.segs[i];
        const Vec3& a = loop.points[i];
        const Vec3& b = loop.points[j];
        segs[i] = old;
        if (!moves[i] && !moves[j]) continue;
        const auto* edge = std::get_if<seg::Edge>(&old);
        // Checked against the unedited body's table, because old segments refer to that one. An
        // index beyond it is not taken for a straight curve.
        const bool known = edge && edge->curve < w.body.edge_curves.size();
        // A straight edge stays straight between its new ends, but the old curve no longer passes
        // through them, so the segment drops its curve.
        if (std::holds_alternative<seg::Line>(old) || (known && straight_curve(w.body.edge_curves[edge->curve]))) {
          segs[i] = seg::Line{};
          continue;
        }
        const bool chord = !edge;
        // With one end fixed, a chord can simply follow its points, but a curved edge would need a
        // new shape that nothing here determines.
        if (moves[i] != moves[j]) {
          if (chord) continue;
          return unexpected(refused("an edge running onto the face is not straight"));
        }
        const auto pa = slanted_plane_of(a);
        // The first test is needed because two empty optionals compare equal, which would send
        // points on no slanted plane to the ellipse.
        if (pa && pa == slanted_plane_of(b)) {
          auto e = ellipse(*pa);
          if (!e) return unexpected(std::move(e.error()));
          segs[i] = seg::Edge{*e};
          continue;
        }
        const double ha = wall.height(a);
        const bool level = std::fabs(ha - wall.height(b)) <= w.size;
        if (chord) {
          // A chord between two heights is no rim and needs no curve, so it stays a chord.
          if (!level) continue;
          std::optional<Index> made;
          for (const auto& [h, c] : chord_rims)
            if (std::fabs(h - ha) <= w.size) {
              made = c;
              break;
            }
          if (!made) {
            made = rim(a);
            chord_rims.emplace_back(ha, *made);
          }
          segs[i] = seg::Edge{*made};
          continue;
        }
        if (level) {
          // The second loop to reach this edge finds the circle the first one made. One old curve
          // at two heights would need two circles, so that is refused.
          const auto found = edge_rims.find(edge->curve);
          if (found != edge_rims.end()) {
            if (std::fabs(found->second.second - ha) > w.size)
              return unexpected(refused("an edge of the face runs round it at two heights"));
            segs[i] = seg::Edge{found->second.first};
          } else {
            const Index made = rim(a);
            edge_rims.emplace(edge->curve, std::make_pair(made, ha));
            segs[i] = seg::Edge{made};
          }
          continue;
        }
        // An edge that is neither level nor on a slanted plane may still be a side line of the
        // wall, such as a seam; the move carries it to a parallel straight line.
        if (along_wall(a, b)) {
          segs[i] = seg::Line{};
          continue;
        }
        return unexpected(refused("an edge of the face runs neither round it nor along it"));
      }
      // The points change after all segments of the loop are settled; moving them earlier would
      // make the later tests measure a mix of old and new positions.
      for (std::size_t i = 0; i < n; ++i) {
        if (!moves[i]) continue;
        auto p = new_point(loop.points[i]);
        if (!p) return unexpected(std::move(p.error()));
        loop.points[i] = *p;
      }
      loop.segs = std::move(segs);
    }
  }
  // Runs once all loops are final. Faces of the group are left out because the check accepts
  // planes and nothing else.
  for (Index f = 0; f < w.faces.size(); ++f)
    if (!w.in_group[f] && touched[f])
      if (auto bad = tangle_check(w.faces, f, w.touch, d)) return unexpected(std::move(*bad));

  for (Index g : w.group) {
    Surface& surface = w.faces[g].surface;
    // The slope is unchanged and the radius grows by the same delta at each height, so the stored
    // radius can be raised by delta wherever along the axis it is measured.
    if (auto* c = std::get_if<geo::Cylinder>(&surface)) c->radius += wall.delta;
    else if (auto* k = std::get_if<geo::Cone>(&surface)) k->radius += wall.delta;
  }
  return assemble(w.copy, w.faces);
}


// ---- sphere and torus -----------------------------------------------------------------------

struct Ball {
  // `axis` and `major` are read for a torus alone. `radius` is that of the sphere or the tube
  // before the move, `moved` the one after it.
  bool torus = false;
  Vec3 centre, axis;
  double major = 0, radius = 0, moved = 0;
  // The point of the unmoved surface's core nearest p: the centre, or the ring circle's point.
  Vec3 core(const Vec3& p) const {
    if (!torus) return centre;
    // For a ring of major radius 10 about z at the origin, p = (12, 0, 1) loses its height and is
    // scaled to (10, 0, 0). The core does not depend on the tube's radius, so moved points give
    // the same core.
    const Vec3 w = p - centre;
    return centre + unit_or_up(w - axis * w.dot(axis)) * major;
  }
};

// Follows the course of move_wall, but computes each loop's new points before its segments,
// because a new circle takes its radius from a moved point. The new curves are all circles; planes
// that would cut a torus otherwise are refused.
Moved move_ball(Work& w, Index face, const FaceShape& shape, double d) {
  Ball ball;
  bool reversed = false;
  if (const auto* s = std::get_if<shape::Sphere>(&shape)) {
    ball.centre = s->centre;
    ball.radius = s->radius;
    reversed = s->reversed;
  } else {
    const auto& t = std::get<shape::Torus>(shape);
    ball = {true, t.centre, t.axis, t.major, t.minor, 0};
    reversed = t.reversed;
  }
  const double r = ball.radius;
  // With r = 5 and d = 2 this gives 7, or 3 on a reversed face.
  ball.moved = reversed ? r - d : r + d;
  const double moved = ball.moved;
  if (moved <= w.size) return unexpected(refused("a radius of " + plain(r) + " moved by " + plain(d) + " reaches the centre"));
  // A tube as thick as its ring's radius closes the hole: major 10 and a tube of 8 moved by 3
  // gives 11 and is refused.
  if (ball.torus && ball.major <= moved)
    return unexpected(refused("a tube of " + plain(r) + " moved by " + plain(d) + " reaches the ring's axis"));

  w.find_group(face, shape);
  const auto on_ball = [&](const Vec3& p) { return std::fabs(p.distance(ball.core(p)) - r) <= w.point; };
  const auto moving = [&](const Vec3& p) { return w.near_boundary(p) || on_ball(p); };

  std::vector<NeighbourPlane> planes;
  for (Index f = 0; f < w.faces.size(); ++f) {
    if (w.in_group[f] || !w.touches(f, moving)) continue;
    const geo::Plane* plane = plane_of(w.faces[f]);
    if (!plane) return unexpected(refused("a face beside it is not a plane"));
    Cut cut = Cut::across;
    if (ball.torus) {
      const double c = std::fabs(plane->frame.z.dot(ball.axis));
      // These two placements cut a torus in circles with a centre on the axis or on the ring, the
      // kind `circle` can build. For the second the axis must lie in the plane, so the ring's
      // centre is tested as well as the direction.
      if (c > 0.999999999) cut = Cut::square;
      else if (c < 1e-9 && std::fabs(plane->frame.z.dot(ball.centre - plane->frame.origin)) <= w.point) cut = Cut::through;
      else return unexpected(refused("a plane beside it is neither square to the ring's axis nor through it"));
    }
    planes.push_back({f, plane->frame, cut});
  }

  struct Made {
    Vec3 centre, normal;
    double radius;
    Index curve;
  };
  std::vector<Made> circles;
  // p is a moved point and sets the radius. An equal circle made earlier is reused, so faces
  // sharing an edge get one curve. The cross product also vanishes for opposite normals, so planes
  // facing each other's way share it too.
  const auto circle = [&](const Vec3& c, const Vec3& n, const Vec3& p) {
    const double radius = p.distance(c);
    for (const Made& m : circles)
      if (m.centre.distance(c) <= w.point && m.normal.cross(n).length() <= 1e-9 && std::fabs(m.radius - radius) <= w.point)
        return m.curve;
    const Vec3 x = unit_or_up(p - c);
    const Index made = w.curve(geo::Circle{radius, {0.0, full_turn}, Frame{c, x, n.cross(x), n}});
    circles.push_back({c, n, radius, made});
    return made;
  };

  // The planes holding the old point decide its path: with none it moves along the surface normal,
  // with one it stays in that plane, and on a sphere with two it stays on the line where they
  // meet.
  const auto new_point = [&](const Vec3& p) -> orvalinth::Result<Vec3, BuildError> {
    std::vector<const NeighbourPlane*> holding;
    for (const NeighbourPlane& plane : planes)
      if (plane.holds(p, w.point)) holding.push_back(&plane);
    const auto along_normal = [&] {
      const Vec3 k = ball.core(p);
      return k + unit_or_up(p - k) * moved;
    };
    if (holding.empty()) return along_normal();
    if (ball.torus) {
      const auto square = std::find_if(holding.begin(), holding.end(), [](const NeighbourPlane* q) { return q->cut == Cut::square; });
      if (square != holding.end()) {
        const Vec3 k = ball.core(p);
        // v is the signed height of the plane above the ring's circle. In the tube's section the
        // moved circle meets the plane at sqrt(moved^2 - v^2) from the core: v = 3 and moved = 5
        // give 4, so a ring of 10 puts the point 14 or 6 from the axis.
        const double v = ball.axis.dot((*square)->frame.origin - k);
        if (moved <= std::fabs(v) + w.point)
          return unexpected(refused("a tube of " + plain(moved) + " no longer meets a plane across it"));
        const Vec3 rho = unit_or_up(k - ball.centre);
        // Keeps the point on the outer or inner half of the tube where it was. The result also
        // stays in the half-plane through the axis, so a through plane holding the same point is
        // still met.
        const double sigma = (p - k).dot(rho) < 0 ? -1.0 : 1.0;
        return k + ball.axis * v + rho * (sigma * std::sqrt(moved * moved - v * v));
      }
      // The core and the point both lie in a plane through the axis, so moving along the normal
      // does not leave it.
      if (holding.size() == 1 && holding.front()->cut == Cut::through) return along_normal();
      return unexpected(refused("more planes meet at a point of it than it can follow"));
    }
    if (holding.size() == 1) {
      const Frame& f = holding.front()->frame;
      // The sphere meets the plane in a circle about the foot of its centre. A plane 3 away and a
      // moved radius of 5 give a circle of radius 4, and the point keeps its direction from the
      // foot.
      const double off = f.z.dot(ball.centre - f.origin);
      const Vec3 foot = ball.centre - f.z * off;
      const double g = std::fabs(off);
      if (moved <= g + w.point) return unexpected(refused("a radius of " + plain(moved) + " no longer meets a plane beside it"));
      return foot + unit_or_up(p - foot) * std::sqrt(moved * moved - g * g);
    }
    if (holding.size() == 2) {
      // The corner must stay on the line common to both planes, whose direction is the cross
      // product of their normals; normals along each other give no such line.
      const Vec3 t = holding[0]->frame.z.cross(holding[1]->frame.z);
      const double tl = t.length();
      if (tl < 1e-9) return unexpected(refused("two planes beside it lie along each other"));
      const Vec3 dir = t / tl;
      // p lies on that line, so this is the line's nearest point to the centre. With g = 6 and a
      // moved radius of 10 the new corner is 8 away from it, on the side where p was, as sigma
      // records.
      const Vec3 near = p + dir * dir.dot(ball.centre - p);
      const double g = near.distance(ball.centre);
      if (moved <= g + w.point) return unexpected(refused("a radius of " + plain(moved) + " no longer meets a corner beside it"));
      const double sigma = (p - near).dot(t) < 0 ? -1.0 : 1.0;
      return near + dir * (sigma * std::sqrt(moved * moved - g * g));
    }
    return unexpected(refused("more planes meet at a point of it than it can follow"));
  };

  for (Index f = 0; f < w.faces.size(); ++f) {
    for (Loop& loop : w.faces[f].loops) {
      const std::size_t n = loop.points.size();
      const std::vector<bool> moves = w.moving_points(f, loop, moving);
      if (moves.empty()) continue;
      // New positions go into a copy: the plane tests for the segments still need the old ones in
      // loop.points.
      std::vector<Vec3> points = loop.points;
      for (std::size_t i = 0; i < n; ++i) {
        if (!moves[i]) continue;
        auto p = new_point(loop.points[i]);
        if (!p) return unexpected(std::move(p.error()));
        points[i] = *p;
      }
      std::vector<Seg> segs = loop.segs;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        if (!moves[i] && !moves[j]) continue;
        const Seg& old = loop.segs[i];
        const auto* edge = std::get_if<seg::Edge>(&old);
        const geo::Curve* curve = edge && edge->curve < w.body.edge_curves.size() ? &w.body.edge_curves[edge->curve] : nullptr;
        if (std::holds_alternative<seg::Line>(old) || (curve && straight_curve(*curve))) {
          segs[i] = seg::Line{};
          continue;
        }
        if (moves[i] != moves[j]) {
          if (!edge) continue;
          return unexpected(refused("an edge running onto the face is not straight"));
        }
        const Vec3& a = loop.points[i];
        const Vec3& b = loop.points[j];
        // a and b are old positions and tell which plane holds the edge; `at` is the moved start
        // and fixes the new circle's radius.
        const Vec3& at = points[i];
        const auto both = std::find_if(planes.begin(), planes.end(), [&](const NeighbourPlane& q) { return q.holds(a, w.point) && q.holds(b, w.point); });
        if (both != planes.end()) {
          const Frame& pf = both->frame;
          Vec3 c;
          // The circle's centre by kind of cut: the sphere's centre dropped onto the plane, the
          // point of the ring's axis in the plane, or the point of the ring's circle nearest to
          // the moved start.
          if (!ball.torus) c = ball.centre - pf.z * pf.z.dot(ball.centre - pf.origin);
          else if (both->cut == Cut::square) c = ball.centre + ball.axis * ball.axis.dot(pf.origin - ball.centre);
          else c = ball.core(at);
          segs[i] = seg::Edge{circle(c, pf.z, at)};
          continue;
        }
        if (!edge) continue;
        // An edge in no neighbour plane runs between faces of the moving surface itself, as a seam
        // does. Its old circle tells which kind of seam it is.
        const auto* known = curve ? std::get_if<geo::Circle>(curve) : nullptr;
        if (!known) return unexpected(refused("an edge of the face is neither a line nor a circle"));
        const Vec3 cc = known->frame.origin;
        const Vec3 nn = known->frame.z;
        const auto unknown = [] { return refused("an edge of the face is a circle it does not know"); };
        if (!ball.torus) {
          // A seam on a sphere must be a great circle: centred on the sphere, it keeps its plane
          // and grows with the radius.
          if (cc.distance(ball.centre) > w.point) return unexpected(unknown());
          segs[i] = seg::Edge{circle(cc, nn, at)};
          continue;
        }
        const Vec3 k = ball.core(cc);
        // A tube circle has its centre on the ring and keeps it, while its radius follows the
        // moved point. A circle tilted against the axis with its centre elsewhere is refused.
        if (nn.cross(ball.axis).length() > 1e-9 || cc.distance(k) <= w.point) {
          if (cc.distance(k) > w.point) return unexpected(unknown());
          segs[i] = seg::Edge{circle(ball.core(at), nn, at)};
          continue;
        }
        // What remains must be a circle around the ring's axis. It may shift along the axis: the
        // top circle of a tube of 2 moved to 3 goes from height 2 to height 3, so the centre is
        // taken level with the moved point.
        const Vec3 off = cc - ball.centre;
        if ((off - ball.axis * off.dot(ball.axis)).length() > w.point) return unexpected(unknown());
        const Vec3 foot = ball.centre + ball.axis * ball.axis.dot(at - ball.centre);
        segs[i] = seg::Edge{circle(foot, ball.axis, at)};
      }
      loop.points = std::move(points);
      loop.segs = std::move(segs);
    }
  }

  for (Index g : w.group) {
    Surface& surface = w.faces[g].surface;
    // The radius is set rather than added to, since all faces of the group end on the same moved
    // surface.
    if (auto* s = std::get_if<geo::Sphere>(&surface)) s->radius = moved;
    else if (auto* t = std::get_if<geo::Torus>(&surface)) t->minor_radius = moved;
  }
  for (const NeighbourPlane& plane : planes)
    if (auto bad = tangle_check(w.faces, plane.face, w.touch, d)) return unexpected(std::move(*bad));
  return assemble(w.copy, w.faces);
}

}  // namespace

Moved offset_face(const TrimmedBrep& body, Index face, double distance) {
  // The index is tested before `on` is called, so a face number out of range gets the same refusal
  // as a flat face.
  const auto shape = face < body.faces.size() ? on(body, face) : std::nullopt;
  if (!shape || std::holds_alternative<shape::Plane>(*shape))
    return unexpected(refused("face " + std::to_string(face) + " is not on a cylinder, a cone, a sphere or a torus"));
  // A zero distance is refused as well as an infinite or NaN one, before any face is read.
  if (!std::isfinite(distance) || distance == 0)
    return unexpected(refused("the distance must be finite and not zero, not " + plain(distance)));
  auto read = read_faces(body);
  if (!read) return unexpected(refused("the solid's faces are not given as space edges"));
  Work work(body, std::move(*read));
  if (std::holds_alternative<shape::Cylinder>(*shape) || std::holds_alternative<shape::Cone>(*shape))
    return move_wall(work, face, *shape, distance);
  return move_ball(work, face, *shape, distance);
}

// Flattens the loops into the plane and looks first for two sides that cross, then for a hole that
// has left the outline. The first loop is taken as the outline and the others as holes. A curved
// edge is judged by the straight sides between its loop points.
bool tangled(std::span<const Loop> loops, const Frame& placement, double tolerance) {
  struct Flat {
    Vec2 a, b;
  };
  const auto flat = [&](const Vec3& p) {
    const Vec3 w = p - placement.origin;
    return Vec2{w.dot(placement.x), w.dot(placement.y)};
  };
  std::vector<std::vector<Vec2>> rings;
  std::vector<Flat> segments;
  for (const Loop& loop : loops) {
    std::vector<Vec2> ring;
    ring.reserve(loop.points.size());
    for (const Vec3& p : loop.points) ring.push_back(flat(p));
    // The last point joins back to the first, so the closing side is tested like the others.
    for (std::size_t i = 0; i < ring.size(); ++i) segments.push_back({ring[i], ring[(i + 1) % ring.size()]});
    rings.push_back(std::move(ring));
  }
  // Twice the signed area of p, q, r: positive when r lies left of the line from p to q. For
  // (0,0), (2,0), (1,1) it is 2.
  const auto orient = [](const Vec2& p, const Vec2& q, const Vec2& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
  };
  const auto apart = [&](const Vec2& p, const Vec2& q) { return std::hypot(p.x - q.x, p.y - q.y) > tolerance; };
  const auto crossing = [&](const Flat& s, const Flat& t) {
    // Sides that meet at an end are not crossings; without this test neighbouring sides of one
    // ring would count as tangled.
    if (!(apart(s.a, t.a) && apart(s.a, t.b) && apart(s.b, t.a) && apart(s.b, t.b))) return false;
    const double t1 = orient(s.a, s.b, t.a), t2 = orient(s.a, s.b, t.b);
    const double s1 = orient(t.a, t.b, s.a), s2 = orient(t.a, t.b, s.b);
    // Each segment must have its ends on different sides of the other, or on it. For (0,0)-(2,2)
    // and (0,2)-(2,0) the values are 4, -4 and -4, 4, so they cross. Two segments on one line are
    // not counted.
    return t1 * t2 <= 0 && s1 * s2 <= 0 && !(t1 == 0 && t2 == 0);
  };
  // Pairs are tried only where the segments' x ranges overlap: sorted by their least x, each
  // segment meets the later ones until their least x passes its greatest.
  std::vector<std::size_t> order(segments.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto lo = [&](std::size_t i) { return std::fmin(segments[i].a.x, segments[i].b.x); };
  const auto hi = [&](std::size_t i) { return std::fmax(segments[i].a.x, segments[i].b.x); };
  // A NaN would break the ordering std::sort requires, so such input goes through the plain loop
  // over all pairs instead.
  const bool finite_all = std::all_of(segments.begin(), segments.end(), [](const Flat& f) {
    return std::isfinite(f.a.x) && std::isfinite(f.a.y) && std::isfinite(f.b.x) && std::isfinite(f.b.y);
  });
  if (finite_all) {
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lo(a) < lo(b); });
    for (std::size_t x = 0; x < order.size(); ++x)
      for (std::size_t y = x + 1; y < order.size() && lo(order[y]) <= hi(order[x]); ++y)
        if (crossing(segments[order[x]], segments[order[y]])) return true;
  } else {
    for (std::size_t x = 0; x < segments.size(); ++x)
      for (std::size_t y = x + 1; y < segments.size(); ++y)
        if (crossing(segments[x], segments[y])) return true;
  }
  // With crossings ruled out, one point is tested for each ring. A hole is misplaced when its
  // first point is outside the outline, or when the outline's first point is inside it, as when
  // the hole has grown around the outline.
  if (rings.size() < 2 || rings.front().empty()) return false;
  const auto inside = [](const std::vector<Vec2>& ring, const Vec2& p) { return profile::inside_ring(ring, p); };
  for (std::size_t h = 1; h < rings.size(); ++h) {
    if (rings[h].empty()) continue;
    if (!inside(rings.front(), rings[h].front()) || inside(rings[h], rings.front().front())) return true;
  }
  return false;
}

}  // namespace orvalinth_dravelmont::flush
