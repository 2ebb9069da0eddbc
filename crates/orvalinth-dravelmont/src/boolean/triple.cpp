/*
 * Finds the points where an edge of one solid passes through a face of the other, so that three
 * surfaces meet, and sizes a zone round them. Surfaces are treated as equations giving a signed
 * distance and its gradient; kinds without such a form yield no value and take no part. Edge
 * polylines are scanned for sign changes against a face's surface, and Newton's method refines the
 * guess, which is then tested before it is kept. Radii are shrunk last, when the whole list is
 * known. The same solver, with a sphere as third equation, supplies points along the curve of two
 * surfaces.
 */
#include "orvalinth_dravelmont/triple.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "orvalinth/format.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_dravelmont/nearest.hpp"

namespace orvalinth_dravelmont::triple {

namespace geo = orvalinth::nurbs::geometry;

// The value is a signed distance, negative towards the axis, centre or tube circle, and the
// gradient has unit length, provided the frame's z axis does. Callers compare values with lengths
// and determinants with fixed limits, so a new kind must keep that scaling.
std::optional<ImplicitValue> implicit(const Surface& surface, const Vec3& p) {
  using Out = std::optional<ImplicitValue>;
  // d = p - o split into its part t along the axis and its part e across it.
  struct Split {
    Vec3 d, e;
    double t;
  };
  auto split = [&p](const geo::Frame& f) {
    const Vec3 d = p - f.origin;
    const double t = d.dot(f.z);
    return Split{d, d - f.z * t, t};
  };
  return std::visit(
      orvalinth::overloaded{
          [&](const geo::Plane& s) -> Out {
            return ImplicitValue{(p - s.frame.origin).dot(s.frame.z), s.frame.z};
          },
          [&](const geo::Cylinder& s) -> Out {
            const Split k = split(s.frame);
            const double h = k.e.length();
            // On the axis the outward direction is undefined, and the division below would give no
            // usable gradient.
            if (h <= 1e-30) return std::nullopt;
            return ImplicitValue{h - s.radius, k.e / h};
          },
          [&](const geo::Cone& s) -> Out {
            const Split k = split(s.frame);
            const double h = k.e.length();
            if (h <= 1e-30) return std::nullopt;
            const double c = std::cos(s.half_angle), sn = std::sin(s.half_angle);
            // The radial gap to the slanted line, times the cosine, becomes the perpendicular
            // distance. With half angle 60 degrees, radius 1, t 0 and h 3, the gap 2 gives the
            // value 1.
            return ImplicitValue{(h - (k.t * std::tan(s.half_angle) + s.radius)) * c, k.e / h * c - s.frame.z * sn};
          },
          [&](const geo::Sphere& s) -> Out {
            const Vec3 d = p - s.frame.origin;
            const double l = d.length();
            if (l <= 1e-30) return std::nullopt;
            return ImplicitValue{l - s.radius, d / l};
          },
          [&](const geo::Torus& s) -> Out {
            const Split k = split(s.frame);
            const double h = k.e.length();
            if (h <= 1e-30) return std::nullopt;
            const double r = h - s.major_radius;
            const double len = std::sqrt(k.t * k.t + r * r);
            if (len == 0) return std::nullopt;
            // Measured from the circle in the middle of the tube: major radius 5, minor radius 1,
            // h 5 and t 2 give len 2, value 1 and a gradient along the axis.
            return ImplicitValue{len - s.minor_radius, (s.frame.z * k.t + k.e / h * r) / len};
          },
          [](const orvalinth::nurbs::surface::NurbsSurface&) -> Out { return std::nullopt; },
          [](const geo::Revolution&) -> Out { return std::nullopt; },
          [](const geo::Extrusion&) -> Out { return std::nullopt; },
          [](const geo::Sum&) -> Out { return std::nullopt; }},
      static_cast<const geo::SurfaceKind&>(surface));
}

namespace {

// For unit normals its size runs from 0, when they lie in one plane, to 1, when they are mutually
// perpendicular.
double triple_product(const Vec3& a, const Vec3& b, const Vec3& c) { return a.dot(b.cross(c)); }

// Three equations with their gradients at a point; absent where one has no value.
struct System {
  std::array<double, 3> f;
  std::array<Vec3, 3> g;
};

// Newton's method on three equations in three unknowns, the step by Cramer's rule: at most 50
// steps, ending early once a step is no longer than 1e-9 x tolerance. The point receives every
// estimate. False when an equation has no value or the system is singular (|det| < 1e-12).
template <class Eval>
bool newton(Eval&& eval, Vec3& x, double tolerance) {
  const double eps = 1e-9 * tolerance;
  for (int i = 0; i < 50; ++i) {
    const std::optional<System> s = eval(x);
    if (!s) return false;
    const auto& [f, g] = *s;
    const double det = triple_product(g[0], g[1], g[2]);
    // Written as a negated comparison so that a NaN determinant is refused too.
    if (!(std::fabs(det) >= 1e-12)) return false;
    // Solves g[k].dot(step) = f[k] for the three k. With the gradients along x, y and z the
    // determinant is 1 and the step is simply f.
    const Vec3 step = (g[1].cross(g[2]) * f[0] + g[2].cross(g[0]) * f[1] + g[0].cross(g[1]) * f[2]) / det;
    x -= step;
    if (step.length() <= eps) break;
  }
  // Also reached when 50 steps did not converge, so callers must test the residuals themselves.
  return true;
}

}  // namespace

// Finds where the curve shared by two surfaces leaves a sphere of the given radius round the
// centre. The point brings in the starting guess and is overwritten even on failure; it must not
// start at the centre, where the sphere has no gradient.
std::optional<Vec3> curve_point(const Surface& first, const Surface& second, const Vec3& centre, const Vec3& direction,
                                Vec3& point, double radius, double tolerance) {
  auto eval = [&](const Vec3& x) -> std::optional<System> {
    const auto a = implicit(first, x), b = implicit(second, x);
    if (!a || !b) return std::nullopt;
    const Vec3 w = x - centre;
    const double l = w.length();
    if (l <= 1e-30) return std::nullopt;
    return System{{a->value, b->value, l - radius}, {a->gradient, b->gradient, w / l}};
  };
  if (!newton(eval, point, tolerance)) return std::nullopt;
  const auto a = implicit(first, point), b = implicit(second, point);
  if (!a || !b) return std::nullopt;
  const double l = (point - centre).length();
  if (l <= 1e-30) return std::nullopt;
  // Much looser than Newton's stopping step, yet far below the tolerance.
  const double limit = 1e-6 * tolerance;
  if (!(std::fabs(l - radius) <= limit) || !(std::fabs(a->value) <= limit) || !(std::fabs(b->value) <= limit))
    return std::nullopt;
  // A curve through the centre meets the sphere on both sides; only the side facing the direction
  // is accepted.
  if (!((point - centre).dot(direction) > 0)) return std::nullopt;
  return point;
}

namespace {

bool curved(const Surface& s) {
  return std::holds_alternative<geo::Cylinder>(s) || std::holds_alternative<geo::Cone>(s) ||
         std::holds_alternative<geo::Sphere>(s) || std::holds_alternative<geo::Torus>(s);
}

// The smallest radius of curvature at x of a curved surface; infinite for the others.
double curvature_radius(const Surface& s, const Vec3& x) {
  if (const auto* c = std::get_if<geo::Cylinder>(&s)) return c->radius;
  if (const auto* c = std::get_if<geo::Sphere>(&s)) return c->radius;
  if (const auto* c = std::get_if<geo::Torus>(&s)) return c->minor_radius;
  if (const auto* c = std::get_if<geo::Cone>(&s)) {
    const Vec3 d = x - c->frame.origin;
    // The length of the surface normal from x back to the axis: 3 from the axis at a half angle of
    // 60 degrees gives 6.
    return (d - c->frame.z * d.dot(c->frame.z)).length() / std::cos(c->half_angle);
  }
  return std::numeric_limits<double>::infinity();
}

// One topological edge of a solid: the faces using it (each once; a third one only marks the
// edge as shared by too many) and its points, from the first trim that supplies them.
struct EdgeRecord {
  std::vector<std::uint32_t> faces;
  std::vector<Vec3> points;
};

// The ordered map makes the walk over edges, and so the order of the triples found, repeatable.
std::map<orvalinth_brep::EdgeId, EdgeRecord> edge_records(const TrimmedBrep& solid) {
  std::map<orvalinth_brep::EdgeId, EdgeRecord> out;
  // Bodies may come from files: every index past its table counts as absent.
  for (std::size_t f = 0; f < solid.faces.size(); ++f) {
    const auto& face = solid.faces[f];
    const Surface* surface = face.surface && *face.surface < solid.surfaces.size() && solid.surfaces[*face.surface]
                                 ? &*solid.surfaces[*face.surface]
                                 : nullptr;
    for (const auto loop : face.loops) {
      if (loop >= solid.loops.size()) continue;
      for (const auto t : solid.loops[loop].trims) {
        if (t >= solid.trims.size() || !solid.trims[t].edge) continue;
        const auto& trim = solid.trims[t];
        EdgeRecord& record = out[*trim.edge];
        const auto face_index = static_cast<std::uint32_t>(f);
        // Only "exactly two faces" matters, so the list stops at three: a crafted body with many
        // faces on one edge stays linear.
        if (record.faces.size() < 3 &&
            std::find(record.faces.begin(), record.faces.end(), face_index) == record.faces.end())
          record.faces.push_back(face_index);
        // Comes after the face is noted, so later trims still add their faces. An empty stored
        // list leaves the record open for the next trim.
        if (!record.points.empty()) continue;
        if (trim.points && *trim.points < solid.edge_points.size()) {
          record.points = solid.edge_points[*trim.points];
        } else if (trim.pcurve && *trim.pcurve < solid.pcurves.size() && solid.pcurves[*trim.pcurve] && surface) {
          // Parameter points are lifted through this face's own surface, which is why a missing
          // surface rules this source out.
          for (const Vec3& uv : solid.pcurves[*trim.pcurve]->between(trim.t0, trim.t1))
            record.points.push_back(surface->point(uv.x, uv.y));
        }
      }
    }
  }
  return out;
}

// Boxes that just touch within the tolerance count as overlapping; a NaN bound does not.
bool overlaps(const Aabb& grown_from, double tol, const Aabb& box) {
  for (int axis = 0; axis < 3; ++axis)
    if (!(grown_from.max[axis] + tol >= box.min[axis] && box.max[axis] >= grown_from.min[axis] - tol)) return false;
  return true;
}

bool inside_grown(const Aabb& box, double tol, const Vec3& p) {
  for (int axis = 0; axis < 3; ++axis)
    if (!(p[axis] >= box.min[axis] - tol && p[axis] <= box.max[axis] + tol)) return false;
  return true;
}

}  // namespace

std::vector<Triple> crossings(const TrimmedBrep& first, const TrimmedBrep& second, const Candidates& first_candidates,
                              const Candidates& second_candidates, double tolerance) {
  std::vector<Triple> out;
  // The boolean checks its tolerance first; anything else finds no zone to size.
  if (!(tolerance > 0) || !std::isfinite(tolerance)) return out;
  const double tol = tolerance;
  const double small = 1e-6 * tol;
  // Both solids take a turn at supplying the edges while the other supplies the faces. The first
  // two tags of a triple therefore belong to one solid and the third to the other.
  for (std::uint8_t a_solid = 0; a_solid < 2; ++a_solid) {
    const TrimmedBrep& a_body = a_solid == 0 ? first : second;
    const Candidates& a_cands = a_solid == 0 ? first_candidates : second_candidates;
    const Candidates& b_cands = a_solid == 0 ? second_candidates : first_candidates;
    const auto b_solid = static_cast<std::uint8_t>(1 - a_solid);
    for (const auto& [id, record] : edge_records(a_body)) {
      // A crossing needs two faces along the edge and at least one segment to search.
      if (record.faces.size() != 2 || record.points.size() < 2) continue;
      const auto c0 = a_cands.find(record.faces[0]), c1 = a_cands.find(record.faces[1]);
      // An edge is searched only if both its faces are candidates, since their surfaces are read
      // from there.
      if (c0 == a_cands.end() || c1 == a_cands.end()) continue;
      Aabb edge_box = Aabb::of_point(record.points.front());
      for (const Vec3& p : record.points) edge_box.add(p);
      for (const auto& [g_face, cg] : b_cands) {
        if (!overlaps(cg.bounds, tol, edge_box)) continue;
        const std::array<const Surface*, 3> surfaces{&c0->second.surface, &c1->second.surface, &cg.surface};
        auto eval = [&](const Vec3& x) -> std::optional<System> {
          System s{};
          for (int k = 0; k < 3; ++k) {
            const auto v = implicit(*surfaces[k], x);
            if (!v) return std::nullopt;
            s.f[k] = v->value;
            s.g[k] = v->gradient;
          }
          return s;
        };
        for (std::size_t i = 0; i + 1 < record.points.size(); ++i) {
          const Vec3 pa = record.points[i], pb = record.points[i + 1];
          const auto va = implicit(cg.surface, pa), vb = implicit(cg.surface, pb);
          // Zero counts as positive, so values -1, 0, 1 cross in the first segment only. Opposite
          // signs also keep the divisor below from being zero.
          if (!va || !vb || (va->value < 0) == (vb->value < 0)) continue;
          // Linear interpolation gives the starting guess: values -1 and 3 put it a quarter of the
          // way along.
          const Vec3 x0 = pa + (pb - pa) * (va->value / (va->value - vb->value));
          Vec3 x = x0;
          if (!newton(eval, x, tol)) continue;
          // Evaluated afresh because Newton may have stopped without converging; the gradients
          // here also serve for the determinant below.
          const auto at = eval(x);
          if (!at || !std::all_of(at->f.begin(), at->f.end(), [&](double f) { return std::fabs(f) <= small; }))
            continue;
          // Surfaces extend past their faces, so a solution that wandered far from the segment or
          // out of the face's box belongs to another meeting.
          if (!(x.distance(x0) <= 40 * tol) || !inside_grown(cg.bounds, tol, x)) continue;
          const std::array<FaceTag, 3> tags{FaceTag{a_solid, record.faces[0]}, FaceTag{a_solid, record.faces[1]},
                                            FaceTag{b_solid, g_face}};
          // Neighbouring segments, or two edges between the same faces, can lead to one point; the
          // first is kept.
          if (std::any_of(out.begin(), out.end(),
                          [&](const Triple& t) { return t.faces == tags && t.point.distance(x) <= tol; }))
            continue;
          // The flatter the meeting (small determinant of the normals), the farther the mesh loops
          // stray from the exact curves: a wider zone.
          const double q = std::fmax(std::fabs(triple_product(at->g[0], at->g[1], at->g[2])), 1e-12);
          const double r0 = std::clamp(tol / q, 2 * tol, 40 * tol);
          // Drops steep meetings, where the determinant is about 0.5 or more. With tolerance 0.01,
          // a determinant of 0.1 gives 0.1 and stays, while 0.8 gives 0.0125, is raised to 0.02
          // and goes.
          if (r0 <= 1.000000001 * (2 * tol)) continue;
          if (!std::any_of(surfaces.begin(), surfaces.end(), [](const Surface* s) { return curved(*s); })) continue;
          // The equation knows nothing of the face's trimmed outline, so the point must also lie
          // near its triangles.
          if (!std::any_of(cg.triangles.begin(), cg.triangles.end(), [&](const std::array<Vec3, 3>& t) {
                return boolean::closest_on_triangle(x, t[0], t[1], t[2]).distance <= 2 * tol;
              }))
            continue;
          double rho = std::numeric_limits<double>::infinity();
          for (const Surface* s : surfaces) rho = std::fmin(rho, curvature_radius(*s, x));
          // The chord whose sagitta is the tolerance.
          const double spacing = std::isfinite(rho) ? std::fmax(std::sqrt(8 * rho * tol), 2 * tol) : 2 * tol;
          // The zone reaches at least one spacing out unless the cap of 150 tolerances cuts it;
          // the spacing itself is not capped.
          out.push_back({x, tags, std::fmin(std::fmax(r0, spacing), 150 * tol), spacing});
        }
      }
    }
  }
  // Overlapping zones are cut to half their distance: radii 0.3 and 0.1 at distance 0.3 become
  // 0.15 and 0.1. Radii only shrink, so pairs handled earlier stay apart. Two triples at one point
  // end with radius 0.
  for (std::size_t i = 0; i < out.size(); ++i)
    for (std::size_t j = i + 1; j < out.size(); ++j) {
      const double d = out[i].point.distance(out[j].point);
      if (out[i].radius + out[j].radius > d) {
        out[i].radius = std::fmin(out[i].radius, d / 2);
        out[j].radius = std::fmin(out[j].radius, d / 2);
      }
    }
  return out;
}

// Faces print as (solid, face) pairs in tag order, and the line carries its own newline.
std::string why_line(const Triple& triple) {
  std::string line = "[bool-why] triple point ";
  line += orvalinth::math::debug(triple.point);
  line += " r ";
  line += orvalinth::fixed(triple.radius, 3);
  line += " of [";
  for (std::size_t k = 0; k < triple.faces.size(); ++k) {
    if (k) line += ", ";
    line += '(';
    line += std::to_string(triple.faces[k].solid);
    line += ", ";
    line += std::to_string(triple.faces[k].face);
    line += ')';
  }
  line += "]\n";
  return line;
}

}  // namespace orvalinth_dravelmont::triple
