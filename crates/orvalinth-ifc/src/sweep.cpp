/*
 * Sweeps closed profiles along a polyline or around an axis, giving either triangle meshes or
 * exact faces with boundary loops. Both directrix sweeps share the same frames: the profile is
 * carried from segment to segment and cut on a mitre plane at each joint, so neighbouring pieces
 * meet. Walls are made segment by segment, and the rows at the two ends become the caps. The mesh
 * routines fix the outward direction at the end from the signed volume, while the exact faces get
 * it from ring winding, which is set before any face is made.
 */
#include "sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth_brep/fill_planar.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_ifc::sweep {

using orvalinth::bezier::RationalBezier;
using orvalinth_brep::brep::PlanarFace;

// The result points along the normal about which the ring runs counter-clockwise, and its length
// is twice the enclosed area. The unit square (0,0), (1,0), (1,1), (0,1) gives (0, 0, 2). An empty
// ring gives zero, and slightly non-planar rings still give a usable average.
Vec3 newell(const std::vector<Vec3>& ring) {
  Vec3 n{0, 0, 0};
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec3& a = ring[i];
    const Vec3& b = ring[(i + 1) % ring.size()];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

namespace {

// The corners must follow each other round the quad; both triangles share the diagonal from a to c
// and so keep the same winding.
void quad(Mesh& m, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  m.push_flat_triangle(a, b, c);
  m.push_flat_triangle(a, c, d);
}

// The first ring is the outline and the others are holes. Reversing turns outline and holes
// together, which flips the cap's facing but keeps their relative winding.
void cap(Mesh& m, const std::vector<std::vector<Vec3>>& rings, bool reverse) {
  if (rings.empty() || rings.front().size() < 3) return;
  PlanarFace face;
  face.outer.points = rings.front();
  for (std::size_t i = 1; i < rings.size(); ++i)
    if (rings[i].size() >= 3) face.holes.push_back({rings[i]});
  if (reverse) {
    face.outer = face.outer.reversed();
    for (auto& h : face.holes) h = h.reversed();
  }
  orvalinth_brep::brep::append_face(m, face, orvalinth_brep::brep::uv_zero);
}

// Turns the mesh outward when its volume came out negative (a left-handed frame or a profile
// turned the other way).
void outward(Mesh& m) {
  // The sign of the volume is meaningful only for a closed mesh, so this runs after any caps have
  // been added.
  if (m.signed_volume() < 0) m.flip_winding();
}

}  // namespace

namespace {

// The frames of a directrix: kept points p, segment tangents t, joint directions d, and per
// segment the normal n and binormal b (profile (x, y) maps to p + x n + y b).
struct Frames {
  // The points and joint directions have one entry more than the tangents, normals and binormals:
  // joint k starts segment k and joint k + 1 ends it.
  std::vector<Vec3> p, t, d, n, b;

  std::size_t segments() const { return t.size(); }

  // Profile point q of segment k moved along the segment onto the mitre plane of joint `joint`.
  Vec3 place(const Vec3& q, std::size_t k, std::size_t joint) const {
    Vec3 x = p[k] + n[k] * q.x + b[k] * q.y;
    // Solves for the distance along t at which the point meets the plane through the joint normal
    // to d. For a segment from (0,0,0) to (10,0,0) that then turns to +y, a profile point at y = 1
    // ends at x = 9 and one at y = -1 at x = 11. A segment nearly parallel to the plane has no
    // stable solution, and the point is left unmoved.
    double denom = t[k].dot(d[joint]);
    if (std::fabs(denom) < 1e-12) return x;
    return x + t[k] * ((p[joint] - x).dot(d[joint]) / denom);
  }
};

// Nothing for a directrix of fewer than two distinct points or one that doubles back.
std::optional<Frames> frames_of(const std::vector<Vec3>& directrix, const Vec3& reference) {
  if (directrix.empty()) return std::nullopt;
  orvalinth::math::Aabb box = orvalinth::math::Aabb::of_point(directrix.front());
  for (const auto& q : directrix) box.add(q);
  // Relative to the diagonal of the directrix's box, so the same path in metres or millimetres
  // keeps the same points. If all points coincide it is 0, and the strict comparison below still
  // drops the repeats.
  double tol = 1e-9 * (box.max - box.min).length();
  Frames f;
  auto& p = f.p;
  // Each point is measured against the last one kept, not the last one read, so a run of tiny
  // steps is kept once it adds up to more than the tolerance.
  for (const auto& q : directrix)
    if (p.empty() || (q - p.back()).length() > tol) p.push_back(q);
  if (p.size() < 2) return std::nullopt;
  const std::size_t segs = p.size() - 1;
  auto& t = f.t;
  auto& d = f.d;
  auto& n = f.n;
  auto& b = f.b;
  t.resize(segs);
  d.resize(p.size());
  n.resize(segs);
  b.resize(segs);
  for (std::size_t k = 0; k < segs; ++k) t[k] = (p[k + 1] - p[k]).normalized_or(Vec3{0, 0, 1});
  // The two ends have no neighbouring segment, so they are cut square to their own tangent.
  d[0] = t[0];
  for (std::size_t k = 1; k < segs; ++k) {
    Vec3 s = t[k - 1] + t[k];
    // The tangents of a path that turns straight back cancel out, leaving no direction for a mitre
    // plane.
    if (!(s.length() > 1e-6)) return std::nullopt;
    d[k] = s / s.length();
  }
  d[segs] = t[segs - 1];
  // Only the part of the reference at right angles to the first segment can serve as a normal. If
  // almost nothing is left, because the reference is zero or parallel, a normal is made up below.
  Vec3 r0 = reference - t[0] * reference.dot(t[0]);
  if (r0.length() > 1e-6) {
    n[0] = r0 / r0.length();
  } else {
    // Picks a coordinate axis other than the one the tangent leans on most, so the cross product
    // cannot vanish. A tangent of (0,0,1) takes (1,0,0) and yields the normal (0,1,0).
    Vec3 e = std::fabs(t[0].x) >= std::fabs(t[0].y) && std::fabs(t[0].x) >= std::fabs(t[0].z) ? Vec3{0, 1, 0}
             : std::fabs(t[0].y) >= std::fabs(t[0].z)                                          ? Vec3{0, 0, 1}
                                                                                                : Vec3{1, 0, 0};
    n[0] = t[0].cross(e).normalized_or(Vec3{0, 0, 1});
  }
  for (std::size_t k = 1; k < segs; ++k) {
    // Reflects the previous normal in the mitre plane. The reflection leaves points of that plane
    // in place and turns the old segment line into the new one, so a profile point reaches the
    // same spot on the joint from both sides and the sweep does not twist. Turning from +x to +y
    // carries the normal (0,1,0) to (-1,0,0).
    Vec3 m = n[k - 1] - d[k] * (2 * n[k - 1].dot(d[k]));
    // Removes the small part along the tangent that rounding leaves, which would otherwise build
    // up over many segments.
    m = m - t[k] * m.dot(t[k]);
    n[k] = m.normalized_or(Vec3{0, 0, 1});
  }
  // With this order n, b and t are right-handed, so a counter-clockwise profile runs
  // counter-clockwise about the direction of travel.
  for (std::size_t k = 0; k < segs; ++k) b[k] = t[k].cross(n[k]);
  return f;
}

}  // namespace

// Profile coordinates are x along n and y along b. Walls take their winding from their ring and
// the final flip turns the whole mesh at once, so holes need to be wound opposite to the outline.
std::optional<Mesh> along(const std::vector<Vec3>& outer, const std::vector<std::vector<Vec3>>& holes,
                          const std::vector<Vec3>& directrix, const Vec3& reference) {
  if (outer.size() < 3) return std::nullopt;
  auto frames = frames_of(directrix, reference);
  if (!frames) return std::nullopt;
  const std::size_t segs = frames->segments();
  auto place = [&](const Vec3& q, std::size_t k, std::size_t joint) { return frames->place(q, k, joint); };
  std::vector<std::vector<Vec3>> rings;
  rings.push_back(outer);
  for (const auto& h : holes)
    if (h.size() >= 3) rings.push_back(h);
  Mesh mesh;
  std::vector<std::vector<Vec3>> start_cap, end_cap;
  for (const auto& ring : rings) {
    std::vector<Vec3> first_row, last_row;
    for (std::size_t k = 0; k < segs; ++k) {
      std::vector<Vec3> a, c;
      for (const auto& q : ring) {
        // The two rows lie on the mitre planes at the start and end of the segment; the end row
        // coincides with the next segment's start row up to rounding.
        a.push_back(place(q, k, k));
        c.push_back(place(q, k, k + 1));
      }
      for (std::size_t i = 0; i < ring.size(); ++i) {
        std::size_t j = (i + 1) % ring.size();
        quad(mesh, a[i], a[j], c[j], c[i]);
      }
      if (k == 0) first_row = a;
      if (k + 1 == segs) last_row = c;
    }
    start_cap.push_back(first_row);
    end_cap.push_back(last_row);
  }
  // A counter-clockwise ring faces forward along the path, which suits the end; the start cap has
  // to face backward and is reversed.
  cap(mesh, start_cap, true);
  cap(mesh, end_cap, false);
  outward(mesh);
  return mesh;
}

namespace {

using orvalinth::nurbs::geometry::Surface;

// A plane through a ring's first point, normal to the ring's Newell normal: the ring winds
// counter-clockwise about it. Nothing when the ring encloses no area.
std::optional<Surface> plane_of(const std::vector<Vec3>& ring) {
  Vec3 n = newell(ring);
  if (ring.empty() || !(n.length() > 1e-30)) return std::nullopt;
  n = n * (1.0 / n.length());
  orvalinth::nurbs::geometry::Frame frame;
  frame.origin = ring.front();
  frame.z = n;
  // The helper axis must not be nearly parallel to the normal, or its projection onto the plane
  // would vanish; y replaces x once the normal leans 0.9 or more towards x.
  Vec3 helper = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  frame.x = (helper - n * helper.dot(n)).normalized_or(Vec3{1, 0, 0});
  frame.y = n.cross(frame.x);
  return Surface(orvalinth::nurbs::geometry::Plane{frame});
}

// Twice the signed area of a profile ring, its Beziers flattened coarsely.
double ring_orientation(const std::vector<RationalBezier>& ring) {
  // Starting from infinities, an empty ring ends with a side that is not finite, takes the
  // smallest tolerance and sums to 0.
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  for (const auto& bz : ring)
    for (const auto& q : bz.points) {
      lo_x = std::min(lo_x, q.x), hi_x = std::max(hi_x, q.x);
      lo_y = std::min(lo_y, q.y), hi_y = std::max(hi_y, q.y);
    }
  double side = std::max(hi_x - lo_x, hi_y - lo_y);
  double tol = std::isfinite(side) ? std::max(side * 0.001, 1e-12) : 1e-12;
  double sum = 0;
  for (const auto& bz : ring) {
    auto pts = bz.flatten(tol);
    // Sums the shoelace terms within each curve and adds no closing edge, so the curves themselves
    // must form a closed ring. The sum is positive for a counter-clockwise ring.
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) sum += pts[i].x * pts[i + 1].y - pts[i].y * pts[i + 1].x;
  }
  return sum;
}

// Weights are reversed along with their points so that each stays with its own, and the curves are
// reversed too so that each still starts where the one before it ends.
void reverse_ring(std::vector<RationalBezier>& ring) {
  for (auto& bz : ring) {
    std::reverse(bz.points.begin(), bz.points.end());
    std::reverse(bz.weights.begin(), bz.weights.end());
  }
  std::reverse(ring.begin(), ring.end());
}

// Expects a cubic with four control points. It counts as straight when both inner points lie
// within 1e-9 of the chord length from the chord's line; a curve whose ends coincide does not.
bool straight(const RationalBezier& bz) {
  Vec3 chord = bz.points[3] - bz.points[0];
  double len = chord.length();
  if (!(len > 2.220446049250313e-16)) return false;
  Vec3 u = chord * (1.0 / len);
  for (int i = 1; i < 3; ++i) {
    Vec3 v = bz.points[i] - bz.points[0];
    if ((v - u * v.dot(u)).length() > 1e-9 * len) return false;
  }
  return true;
}

}  // namespace

// Each curve of each ring gives one face per segment, followed by one start and one end cap face.
// The rings are taken by value because they may be reversed here.
std::optional<std::vector<SweptFace>> faces(std::vector<RationalBezier> outer, std::vector<std::vector<RationalBezier>> holes,
                                            const std::vector<Vec3>& directrix, const Vec3& reference,
                                            const orvalinth::math::Transform& placement) {
  if (outer.empty()) return std::nullopt;
  auto frames = frames_of(directrix, reference);
  if (!frames) return std::nullopt;
  const std::size_t segs = frames->segments();
  // Flattening tolerance from the size of the whole profile.
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  auto widen = [&](const std::vector<RationalBezier>& ring) {
    for (const auto& bz : ring)
      for (const auto& q : bz.points) {
        lo_x = std::min(lo_x, q.x), hi_x = std::max(hi_x, q.x);
        lo_y = std::min(lo_y, q.y), hi_y = std::max(hi_y, q.y);
      }
  };
  widen(outer);
  for (const auto& h : holes) widen(h);
  double size = std::max(hi_x - lo_x, hi_y - lo_y);
  // A profile without extent or with values that are not finite gets a tiny positive size, so that
  // the tolerance is still computed from a usable number.
  if (!(size >= 2.220446049250313e-16) || !std::isfinite(size)) size = 2.220446049250313e-16;
  const double tol = std::max(orvalinth_brep::trimmed::curvature_tolerance(0.5f, size), 1e-12);
  // Under a mirroring placement every placed ring winds the other way about the outward normal.
  const bool mirrored = placement.x.cross(placement.y).dot(placement.z) < 0;
  // Sweeping is done in profile space and the placement comes last; reversing under a mirror
  // restores the winding that the plane normals are taken from.
  auto placed = [&](std::vector<Vec3> ring) {
    for (auto& q : ring) q = placement.apply_point(q);
    if (mirrored) std::reverse(ring.begin(), ring.end());
    return ring;
  };

  std::vector<SweptFace> out;
  std::vector<std::vector<Vec3>> start_cap, end_cap;
  std::vector<std::vector<RationalBezier>> rings;
  rings.push_back(std::move(outer));
  for (auto& h : holes) rings.push_back(std::move(h));
  for (std::size_t r = 0; r < rings.size(); ++r) {
    auto& ring = rings[r];
    double turn = ring_orientation(ring);
    // The outline is made counter-clockwise and holes clockwise. With that, the loops built below
    // wind counter-clockwise seen from outside the solid, on hole walls as well.
    if (r == 0 ? !(turn > 0) : turn > 0) reverse_ring(ring);
    std::vector<Vec3> first_cap, last_cap;
    for (const auto& bz : ring) {
      auto pts = bz.flatten(tol);
      if (pts.size() < 2) continue;
      const bool flat = straight(bz);
      for (std::size_t k = 0; k < segs; ++k) {
        std::vector<Vec3> first, second;
        for (const auto& q : pts) {
          first.push_back(frames->place(q, k, k));
          second.push_back(frames->place(q, k, k + 1));
        }
        // Each curve leaves out its last point because the next one begins there; keeping it would
        // repeat every corner in the cap.
        if (k == 0) first_cap.insert(first_cap.end(), first.begin(), first.end() - 1);
        if (k + 1 == segs) last_cap.insert(last_cap.end(), second.begin(), second.end() - 1);
        // Where the surface starts and ends along the segment: the rows' reach before and past it.
        // A surface starting at the segment's start point would leave the part of a mitred row
        // that lies before it at negative heights, outside the surface's domain.
        double s_lo = std::numeric_limits<double>::infinity(), s_hi = -s_lo;
        for (std::size_t i = 0; i < pts.size(); ++i) {
          // The unmitred position of the profile point at the segment's start, from which heights
          // along the segment are measured. A start cut square gives s_lo = 0, and a segment of
          // length 10 whose end row reaches 9 and 11 gives s_hi = 11.
          Vec3 base = frames->p[k] + frames->n[k] * pts[i].x + frames->b[k] * pts[i].y;
          s_lo = std::min(s_lo, (first[i] - base).dot(frames->t[k]));
          s_hi = std::max(s_hi, (second[i] - base).dot(frames->t[k]));
        }
        // Runs forward along the start row and back along the end row, so the outline closes
        // without crossing itself.
        std::vector<Vec3> loop = first;
        loop.insert(loop.end(), second.rbegin(), second.rend());
        loop = placed(std::move(loop));
        SweptFace face;
        // Flat faces on the plane of their own loop and curved ones flagged by their normal, so
        // that every face faces out of the solid whichever way the profile and placement turn.
        if (flat) {
          auto plane = plane_of(loop);
          if (!plane) return std::nullopt;
          face.surface = std::move(*plane);
        } else {
          // The profile's own curve at the start of the surface, extruded along the segment.
          std::vector<Vec3> control;
          for (const auto& q : bz.points)
            control.push_back(placement.apply_point(frames->p[k] + frames->n[k] * q.x + frames->b[k] * q.y +
                                                    frames->t[k] * s_lo));
          // Four control points with a fully repeated knot at each end make the spline identical
          // to the cubic Bezier, so the face keeps the exact profile curve although its loop is
          // flattened.
          auto curve = orvalinth::nurbs::curve::NurbsCurve::make(
              3, std::move(control), std::vector<double>(bz.weights.begin(), bz.weights.end()), {0, 0, 0, 0, 1, 1, 1, 1});
          // Transformed as a vector, without the placement's translation; its length spans the
          // whole reach from s_lo to s_hi.
          Vec3 g = placement.apply_vector(frames->t[k] * (s_hi - s_lo));
          if (!(g.length() > 1e-30)) return std::nullopt;
          face.surface = Surface(orvalinth::nurbs::geometry::Extrusion{orvalinth::nurbs::geometry::Curve{std::move(curve)}, g});
          // The loop already winds about the outward direction, so a surface normal that opposes
          // it at the sample point marks the face as reversed.
          face.reversed = face.surface.normal(0.5, 0.5).dot(newell(loop)) < 0;
        }
        face.loops.push_back(std::move(loop));
        out.push_back(std::move(face));
      }
    }
    // An outline that leaves fewer than three cap points encloses nothing, and the whole sweep is
    // given up.
    if (first_cap.size() < 3) {
      if (r == 0) return std::nullopt;
      continue;
    }
    // Only the start cap is reversed, so that it faces against the direction of travel while the
    // end cap faces along it.
    std::reverse(first_cap.begin(), first_cap.end());
    start_cap.push_back(placed(std::move(first_cap)));
    end_cap.push_back(placed(std::move(last_cap)));
  }
  for (auto* cap : {&start_cap, &end_cap}) {
    // The first ring is the outline, since the function returns early when the outline is too
    // small. Its winding alone sets the cap's normal, and the holes become further loops on the
    // same plane.
    auto plane = plane_of(cap->front());
    if (!plane) return std::nullopt;
    SweptFace face;
    face.surface = std::move(*plane);
    face.loops = std::move(*cap);
    out.push_back(std::move(face));
  }
  return out;
}

// The angle is in radians and its sign gives the direction of turning; steps is the number of wall
// strips per profile edge. Zero steps or an angle that is not finite gives nothing.
std::optional<Mesh> revolve(const std::vector<Vec3>& outer, const std::vector<std::vector<Vec3>>& holes,
                            const Vec3& axis_point, const Vec3& axis, double angle, std::uint64_t steps) {
  if (outer.size() < 3 || steps == 0 || !std::isfinite(angle)) return std::nullopt;
  Vec3 k = axis.normalized_or(Vec3{0, 0, 1});
  std::vector<std::vector<Vec3>> rings{outer};
  for (const auto& h : holes)
    if (h.size() >= 3) rings.push_back(h);
  // Every point must lie on one side of the axis in the profile plane.
  Vec3 plane = newell(outer).normalized_or(Vec3{0, 0, 1});
  // Lies in the profile plane at right angles to the axis, so the dot product below tells on which
  // side a point is and how far away.
  Vec3 side_dir = k.cross(plane);
  int side = 0;
  for (const auto& ring : rings)
    for (const auto& q : ring) {
      double s = (q - axis_point).dot(side_dir);
      int sgn = s > 1e-9 ? 1 : s < -1e-9 ? -1 : 0;
      // Points on the axis fit either side and do not decide it. Offsets of 2, 0 and 5 pass, while
      // 2 and -1 fail, because such a profile would sweep through itself.
      if (sgn == 0) continue;
      if (side == 0) side = sgn;
      if (sgn != side) return std::nullopt;
    }
  auto rotate = [&](const Vec3& q, double a) {
    Vec3 v = q - axis_point;
    double c = std::cos(a), s = std::sin(a);
    // Rodrigues' rotation formula about the unit axis; the part of v along the axis stays
    // unchanged.
    return axis_point + v * c + k.cross(v) * s + k * (k.dot(v) * (1 - c));
  };
  // A full turn either way counts, and the small tolerance absorbs rounding from a conversion of
  // degrees.
  bool whole = std::fabs(std::fabs(angle) - 2 * std::numbers::pi) < 1e-9;
  Mesh mesh;
  std::vector<std::vector<Vec3>> start_cap, end_cap;
  for (const auto& ring : rings) {
    std::vector<Vec3> prev = ring;
    for (std::uint64_t i = 1; i <= steps; ++i) {
      // Each angle is computed from the start and each ring from the original profile, so rounding
      // does not build up. A quarter turn in 4 steps puts ring 2 at 45 degrees.
      double a = angle * static_cast<double>(i) / static_cast<double>(steps);
      std::vector<Vec3> next;
      if (whole && i == steps) {
        // The last ring reuses the original points, so the seam closes exactly instead of leaving
        // a gap the size of the rounding error.
        next = ring;
      } else {
        for (const auto& q : ring) next.push_back(rotate(q, a));
      }
      for (std::size_t j = 0; j < ring.size(); ++j) {
        std::size_t jn = (j + 1) % ring.size();
        quad(mesh, prev[j], prev[jn], next[jn], next[j]);
      }
      prev = std::move(next);
    }
    start_cap.push_back(ring);
    // After the loop prev holds the ring at the final angle, which bounds the open end.
    end_cap.push_back(prev);
  }
  // A full turn closes on itself, and caps would lie as walls inside the solid.
  if (!whole) {
    cap(mesh, start_cap, true);
    cap(mesh, end_cap, false);
  }
  // Points on the axis do not move when rotated, so quads touching it collapse to a triangle or to
  // nothing and leave triangles without area.
  mesh.remove_degenerate_triangles();
  outward(mesh);
  return mesh;
}

}  // namespace orvalinth_ifc::sweep
