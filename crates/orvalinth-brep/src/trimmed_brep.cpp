/*
 * Measures a trimmed body and lifts its face loops into the (u, v) plane of their surfaces.
 * TrimmedBrep::extent boxes the edge points, leaves out surfaces that cannot enlarge that box,
 * asks loop_lifted for the outer loops of the remaining faces and samples the surfaces over the
 * resulting parameter boxes; collapse_length derives a tolerance from it. Indices may be absent or
 * out of range, so they are checked before use. A loop that cannot be lifted gives no value, and
 * extent then samples the whole surface domain.
 */
#include "orvalinth_brep/trimmed_brep.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <variant>

#include "body_access.hpp"
#include "orvalinth_brep/trims.hpp"
#include "orvalinth/threads.hpp"

// A full specialization is an ordinary function, not a template, so it needs exactly one
// definition in the program and must be declared before any use that would instantiate the general
// one.
template <>
void orvalinth::counted_destroy<orvalinth_brep::trimmed_brep::TrimmedBrep>(void* block) noexcept {
  orvalinth::counted_destroy_default<orvalinth_brep::trimmed_brep::TrimmedBrep>(block);
}

namespace orvalinth_brep {

// The body comes back as a counted handle to const, so a holder cannot change it through this
// handle; TrimmedBrep::transformed returns a changed copy instead.
orvalinth::Counted<const TrimmedBrep> brep_of(const orvalinth::CadDocument& document, orvalinth::NodeIndex node) {
  orvalinth::BodyHandle handle = document.get_brep(node);
  return handle.take<TrimmedBrep>();
}

namespace trimmed_brep {

namespace geo = orvalinth::nurbs::geometry;

namespace {

// The largest finite double, used to start boxes inside out. Being finite, it passes an isfinite
// test, so code that may have seen no points must also compare low with high.
constexpr double big = std::numeric_limits<double>::max();

bool plane_cylinder_or_cone(const Surface& s) {
  return std::holds_alternative<geo::Plane>(s) || std::holds_alternative<geo::Cylinder>(s) ||
         std::holds_alternative<geo::Cone>(s);
}

// The largest of 0 and the three sides; NaN sides passed over.
double largest_side(const Vec3& lo, const Vec3& hi) {
  // Starting from 0 makes an untouched inside-out box measure 0, since its sides come out
  // negative.
  double s = 0;
  s = std::fmax(s, hi.x - lo.x);
  s = std::fmax(s, hi.y - lo.y);
  s = std::fmax(s, hi.z - lo.z);
  return s;
}

// An axis-aligned box in (u, v) that starts inside out, so the first point added becomes both
// corners. Adding an empty box changes nothing.
struct Box2 {
  Vec2 min{big, big};
  Vec2 max{-big, -big};
  void add(const Vec2& p) {
    min = min.min(p);
    max = max.max(p);
  }
  void add(const Box2& b) {
    min = min.min(b.min);
    max = max.max(b.max);
  }
};

// Shoelace sum over the closed polygon: positive when it runs counterclockwise, 0 for an empty
// list. The unit square (0,0), (1,0), (1,1), (0,1) sums to 2 and gives 1. Repeated neighbouring
// points add nothing.
double signed_area(const std::vector<Vec2>& p) {
  double a = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Vec2& q = p[i];
    const Vec2& r = p[(i + 1) % p.size()];
    a += q.x * r.y - r.x * q.y;
  }
  return 0.5 * a;
}

// A box every point of the surface lies in, rounding included, when one is cheap to tell: a
// sphere's or a torus's from its frame and radii, a spline's from its control net (its points are
// weighted means of the net's when the knots ascend and the weights are positive). Nothing for
// other kinds, or where a number is not finite or too large for the bound to hold.
std::optional<std::pair<Vec3, Vec3>> surface_bound(const Surface& s) {
  constexpr double limit = 1e100;
  // Written as <= so that NaN fails along with infinities and huge values; the other limit tests
  // here are phrased the same way.
  const auto finite = [](const Vec3& p) {
    return std::fabs(p.x) <= limit && std::fabs(p.y) <= limit && std::fabs(p.z) <= limit;
  };
  // origin +- reach per coordinate, widened by far more than the evaluation's rounding.
  const auto around = [&](const Vec3& origin, const Vec3& reach) -> std::optional<std::pair<Vec3, Vec3>> {
    if (!finite(origin) || !finite(reach)) return std::nullopt;
    const Vec3 margin{1e-9 * (std::fabs(origin.x) + reach.x), 1e-9 * (std::fabs(origin.y) + reach.y),
                      1e-9 * (std::fabs(origin.z) + reach.z)};
    return std::pair{origin - reach - margin, origin + reach + margin};
  };
  // Reach per world coordinate, taking sine and cosine as at most 1 each. A sphere of radius 2 on
  // an aligned frame gets exactly 2; with x and y turned 45 degrees it gets about 2.83, which is
  // looser but still covers it.
  const auto axes = [](const geo::Frame& f, double radial, double axial) {
    const auto one = [&](double x, double y, double z) { return radial * (std::fabs(x) + std::fabs(y)) + axial * std::fabs(z); };
    return Vec3{one(f.x.x, f.y.x, f.z.x), one(f.x.y, f.y.y, f.z.y), one(f.x.z, f.y.z, f.z.z)};
  };
  if (const auto* sphere = std::get_if<geo::Sphere>(&static_cast<const geo::SurfaceKind&>(s))) {
    const double r = std::fabs(sphere->radius);
    if (!(r <= limit)) return std::nullopt;
    return around(sphere->frame.origin, axes(sphere->frame, r, r));
  }
  if (const auto* torus = std::get_if<geo::Torus>(&static_cast<const geo::SurfaceKind&>(s))) {
    const double big_r = std::fabs(torus->major_radius), small_r = std::fabs(torus->minor_radius);
    if (!(big_r <= limit && small_r <= limit)) return std::nullopt;
    // The tube's outer rim sets the radial reach and the tube radius alone the axial one: radii 5
    // and 1 reach 6 outward and 1 along the axis.
    return around(torus->frame.origin, axes(torus->frame, big_r + small_r, small_r));
  }
  const auto* n = std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&static_cast<const geo::SurfaceKind&>(s));
  if (n == nullptr || !n->is_valid() || n->points.empty()) return std::nullopt;
  // The weighted-mean argument needs ascending knots and positive weights, so a spline that fails
  // either test gets no bound and will be sampled.
  for (const std::vector<double>* knots : {&n->knots_u, &n->knots_v})
    for (std::size_t k = 0; k < knots->size(); ++k)
      if (!(std::fabs((*knots)[k]) <= limit) || (k > 0 && !((*knots)[k - 1] <= (*knots)[k]))) return std::nullopt;
  for (const double w : n->weights)
    if (!(w >= 1e-6 && w <= limit)) return std::nullopt;
  Vec3 lo = n->points.front(), hi = lo;
  double largest = 0;
  for (const Vec3& p : n->points) {
    if (!finite(p)) return std::nullopt;
    lo = lo.min(p);
    hi = hi.max(p);
    largest = std::fmax(largest, std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
  }
  // Rounding grows with the size of the coordinates, not of the net, so the margin follows the
  // largest absolute coordinate.
  const double margin = 1e-9 * largest;
  return std::pair{lo - Vec3{margin, margin, margin}, hi + Vec3{margin, margin, margin}};
}

// u brought into [lo, hi]: wrapped when the direction is closed, clamped otherwise.
double into_range(double u, bool closed, double lo, double hi) {
  if (closed && hi > lo) {
    // fmod keeps the sign of its first argument, so a negative remainder is moved up one period.
    // With the range [0, 6], -1 becomes 5 and 7 becomes 1, while 6 itself becomes 0, the same
    // place on a closed surface.
    double r = std::fmod(u - lo, hi - lo);
    if (r < 0) r += std::abs(hi - lo);
    return lo + r;
  }
  return std::fmax(lo, std::fmin(u, hi));
}

}  // namespace

// Null for an absent index, one past the end, or an empty slot. The pointer refers into the body
// and lasts only as long as its surfaces list is left alone.
const Surface* surface_at(const TrimmedBrep& body, std::optional<Index> index) {
  if (!index || *index >= body.surfaces.size() || !body.surfaces[*index]) return nullptr;
  return &*body.surfaces[*index];
}

const Curve* pcurve_at(const TrimmedBrep& body, std::optional<Index> index) {
  if (!index || *index >= body.pcurves.size() || !body.pcurves[*index]) return nullptr;
  return &*body.pcurves[*index];
}

// A stored box with a finite, positive side answers at once. Otherwise the size comes from edge
// points and surface samples, and is 0 when nothing usable was found.
double TrimmedBrep::extent() const {
  if (bounds) {
    double s = largest_side(bounds->min, bounds->max);
    if (std::isfinite(s) && s > 0) return s;
  }
  Vec3 lo{big, big, big}, hi{-big, -big, -big};
  bool has_points = false;
  for (const auto& list : edge_points) {
    if (!list.empty()) has_points = true;
    for (const Vec3& p : list) {
      lo = lo.min(p);
      hi = hi.max(p);
    }
  }
  // A surface whose every point lies within the edge points' box can only leave the box as it is
  // (the box takes the least and the largest of each coordinate): its faces are neither lifted
  // nor sampled.
  std::vector<char> inside(surfaces.size(), 0);
  if (has_points)
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
      // Planes, cylinders and cones are skipped further down whenever edge points exist, so a
      // bound for them would go unused.
      if (!surfaces[i] || plane_cylinder_or_cone(*surfaces[i])) continue;
      const auto bound = surface_bound(*surfaces[i]);
      inside[i] = bound && bound->first.x >= lo.x && bound->first.y >= lo.y && bound->first.z >= lo.z &&
                  bound->second.x <= hi.x && bound->second.y <= hi.y && bound->second.z <= hi.z;
    }
  std::map<Index, std::vector<Box2>> face_boxes;
  if (has_points) {
    // The faces' parameter boxes, from their lifted outer loops: each face on its own (spread
    // over the calling thread's shared run, when it has one), then gathered in face order.
    const auto counted = [&](std::size_t f) {
      const TrimmedFace& face = faces[f];
      if (!face.surface) return false;
      const Surface* s = surface_at(*this, face.surface);
      if (s && inside[*face.surface]) return false;
      return !(s && plane_cylinder_or_cone(*s));
    };
    // Each worker writes only the slot of its own face, so the parallel loop needs no lock and the
    // result does not depend on scheduling.
    std::vector<std::optional<Box2>> boxes(faces.size());
    orvalinth::parallel_for(faces.size(), [&](std::size_t f) {
      if (!counted(f)) return;
      const TrimmedFace& face = faces[f];
      std::optional<Box2>& face_box = boxes[f];
      for (Index loop : face.loops) {
        auto lifted = loop_lifted(f, loop, false);
        if (!lifted || !lifted->outer) continue;
        Box2 b;
        for (const Vec2& p : lifted->points) b.add(p);
        double a = signed_area(lifted->points);
        // Drops loops that enclose almost nothing compared with their box, such as a path that
        // runs out and back along one line, whose sign would be noise.
        if (std::abs(a) > 1e-9 * ((b.max.x - b.min.x) * (b.max.y - b.min.y))) {
          // In a body with oriented loops an outer loop has positive area once a reversed face's
          // sign is turned, so a negative one is ignored. Without that promise the sign tells
          // nothing and the loop counts either way.
          if (face.reversed) a = -a;
          if (!oriented || a >= 0) {
            if (face_box) {
              face_box->add(b);
            } else {
              face_box = b;
            }
          }
        }
      }
    });
    for (std::size_t f = 0; f < faces.size(); ++f) {
      if (!counted(f)) continue;
      auto& list = face_boxes[*faces[f].surface];
      // A face without a box adds nothing, which leaves the list shorter than the face count; the
      // size comparison below relies on that.
      if (boxes[f]) list.push_back(*boxes[f]);
    }
  }
  // Faces per surface slot, counted in one pass (bodies often give every face its own surface).
  std::vector<std::size_t> faces_on(surfaces.size(), 0);
  for (const auto& face : faces)
    if (face.surface && *face.surface < surfaces.size()) ++faces_on[*face.surface];
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    if (!surfaces[i]) continue;
    const Surface& s = *surfaces[i];
    if (has_points && (plane_cylinder_or_cone(s) || inside[i])) continue;
    auto [ur, vr] = s.domain();
    auto [cu, cv] = s.closed();
    // A domain may run downward, so its ends are sorted before they serve as limits for
    // into_range.
    double umin = std::fmin(ur.first, ur.second), umax = std::fmax(ur.first, ur.second);
    double vmin = std::fmin(vr.first, vr.second), vmax = std::fmax(vr.first, vr.second);
    std::size_t n = faces_on[i];
    std::vector<Box2> boxes;
    auto found = face_boxes.find(i);
    // The boxes are used only when every face on this surface has one. With three faces and two
    // boxes, the third face's region would be missed, so the whole domain is sampled.
    if (found != face_boxes.end() && !found->second.empty() && found->second.size() == n) {
      boxes = found->second;
    } else {
      Box2 whole;
      whole.min = {ur.first, vr.first};
      whole.max = {ur.second, vr.second};
      boxes.push_back(whole);
    }
    for (const Box2& b : boxes) {
      // Seven steps each way include both ends, 49 points per box. Over a u range from 0 to 3,
      // step 2 lands on 1.
      for (int a = 0; a <= 6; ++a) {
        for (int c = 0; c <= 6; ++c) {
          double u = ((b.max.x - b.min.x) * a) / 6.0 + b.min.x;
          double v = (c * (b.max.y - b.min.y)) / 6.0 + b.min.y;
          // A lifted loop may run past the seam of a closed surface, so its box can leave the
          // domain; the samples are wrapped or clamped back before evaluation.
          u = into_range(u, cu, umin, umax);
          v = into_range(v, cv, vmin, vmax);
          Vec3 p = s.point(u, v);
          lo = lo.min(p);
          hi = hi.max(p);
        }
      }
    }
  }
  double s = largest_side(lo, hi);
  return std::isfinite(s) && s > 0 ? s : 0.0;
}

// One billionth of the body's size, but never under 1e-12: an extent of 200 gives 2e-7, and an
// extent of 0 gives the floor.
double TrimmedBrep::collapse_length() const {
  double v = extent() * 1e-9;
  return std::isnan(v) ? 1e-12 : std::fmax(v, 1e-12);
}

// The range of the second surface parameter covered by the face's pcurves, for cylinders and cones
// only. Bad indices and missing pcurves are skipped, and a range without width, or no samples at
// all, gives nothing.
std::optional<std::pair<double, double>> TrimmedBrep::axis_extent(const TrimmedFace& face) const {
  const Surface* s = surface_at(*this, face.surface);
  if (!s || !(std::holds_alternative<geo::Cylinder>(*s) || std::holds_alternative<geo::Cone>(*s))) {
    return std::nullopt;
  }
  double lo = big, hi = -big;
  for (Index l : face.loops) {
    if (l >= loops.size()) continue;
    for (Index t : loops[l].trims) {
      if (t >= trims.size()) continue;
      const LoopTrim& trim = trims[t];
      const Curve* pc = pcurve_at(*this, trim.pcurve);
      if (!pc) continue;
      for (const Vec3& p : pc->between(trim.t0, trim.t1)) {
        lo = std::fmin(lo, p.y);
        hi = std::fmax(hi, p.y);
      }
    }
  }
  if (std::isfinite(lo) && std::isfinite(hi) && lo < hi) return std::pair{lo, hi};
  return std::nullopt;
}

// Returns the loop as one run of (u, v) points in trim order, or nothing for a slit, an empty loop
// or one that does not close in the plane. With from_pcurves set it reads the pcurves directly;
// otherwise, or if a trim lacks one, it gathers points in space and inverts them on the surface.
std::optional<LiftedLoop> TrimmedBrep::loop_lifted(Index face_index, Index loop_index, bool from_pcurves) const {
  if (face_index >= faces.size()) return std::nullopt;
  const TrimmedFace& face = faces[face_index];
  const Surface* surface = surface_at(*this, face.surface);
  if (!surface || loop_index >= loops.size()) return std::nullopt;
  const TrimmedLoop& loop = loops[loop_index];
  LiftedLoop out;
  switch (loop.kind) {
    case solid::LoopKind::outer: out.outer = true; break;
    // With no recorded kind, the first loop listed by the face is taken as the outer one.
    case solid::LoopKind::unknown: out.outer = !face.loops.empty() && face.loops.front() == loop_index; break;
    case solid::LoopKind::inner: out.outer = false; break;
    case solid::LoopKind::slit: return std::nullopt;
  }
  if (loop.trims.empty()) return std::nullopt;

  bool all_pcurves = from_pcurves;
  if (all_pcurves) {
    for (Index t : loop.trims) {
      if (t >= trims.size() || !pcurve_at(*this, trims[t].pcurve)) {
        all_pcurves = false;
        break;
      }
    }
  }
  if (all_pcurves) {
    auto [cu, cv] = surface->closed();
    auto [ur, vr] = surface->domain();
    double pu = std::abs(ur.second - ur.first), pv = std::abs(vr.second - vr.first);
    // A period that is zero or not a number switches shifting off.
    bool shift_u = cu && pu > 0 && std::isfinite(pu);
    bool shift_v = cv && pv > 0 && std::isfinite(pv);
    std::vector<Vec2>& pts = out.points;
    for (std::size_t k = 0; k < loop.trims.size(); ++k) {
      const LoopTrim& trim = trims[loop.trims[k]];
      std::vector<Vec3> samples = pcurve_at(*this, trim.pcurve)->between(trim.t0, trim.t1);
      if (trim.against_edge) std::reverse(samples.begin(), samples.end());
      if (samples.empty()) continue;
      double du = 0, dv = 0;
      if (!pts.empty()) {
        // Shifts each trim by whole periods so that it starts nearest to where the last one ended.
        // With a period of 6, an end at 5.9 and a start at 0.1, the rounded quotient is 1 and the
        // trim moves to start at 6.1.
        if (shift_u) du = std::round((pts.back().x - samples.front().x) / pu) * pu;
        if (shift_v) dv = std::round((pts.back().y - samples.front().y) / pv) * pv;
      }
      for (const Vec3& p : samples) pts.push_back({p.x + du, p.y + dv});
    }
    if (pts.size() <= 2) return std::nullopt;
    // If the ends are still more than half a period apart, the loop winds around the surface and
    // bounds no region in the plane.
    if (cu && std::abs(pts.back().x - pts.front().x) > pu / 2) return std::nullopt;
    if (cv && std::abs(pts.back().y - pts.front().y) > pv / 2) return std::nullopt;
    return out;
  }

  std::vector<Vec3> space;
  for (Index t : loop.trims) {
    if (t >= trims.size()) return std::nullopt;
    const LoopTrim& trim = trims[t];
    // Stored edge points are preferred and a pcurve evaluated on the surface is the substitute. A
    // trim with neither adds nothing, whereas a trim index out of range gives up the loop.
    if (trim.points && *trim.points < edge_points.size()) {
      const auto& list = edge_points[*trim.points];
      if (trim.against_edge) {
        space.insert(space.end(), list.rbegin(), list.rend());
      } else {
        space.insert(space.end(), list.begin(), list.end());
      }
    } else if (const Curve* pc = pcurve_at(*this, trim.pcurve)) {
      std::vector<Vec3> samples = pc->between(trim.t0, trim.t1);
      if (trim.against_edge) std::reverse(samples.begin(), samples.end());
      for (const Vec3& p : samples) space.push_back(surface->point(p.x, p.y));
    }
  }
  if (space.size() < 3) return std::nullopt;
  Aabb box = Aabb::of_point(space.front());
  for (const Vec3& p : space) box.add(p);
  // One hundredth of the loop's own diagonal, so the step follows the model's scale: a diagonal of
  // 50 gives 0.5.
  double step = 0.01 * box.diagonal();
  std::vector<Vec2> params;
  params.reserve(space.size());
  std::optional<Vec2> hint;
  // The corner every inversion measures its closeness from, evaluated once for the loop.
  const Vec3 corner = low_corner(*surface);
  for (const Vec3& p : space) {
    // Each result is the hint for the next point, so the points must be visited in loop order. The
    // first has no hint, and one failed inversion abandons the loop.
    hint = invert_for_normal(*surface, p, hint, step, corner);
    if (!hint) return std::nullopt;
    params.push_back(*hint);
  }
  // Edits the complete list in place, so it runs after the last inversion and before unwrapping
  // consumes the list.
  take_free_parameter_from_neighbours(*surface, params);
  auto unwrapped = unwrapped_unless_winding(*surface, std::move(params));
  if (!unwrapped) return std::nullopt;
  out.points = std::move(*unwrapped);
  return out;
}

// True when each edge is used by exactly two trims. A cube has 12 edges and 24 trims and passes;
// without one face, four edges are used once and it fails, as does an edge used three times. Trims
// without an edge are ignored, and if none has one the answer is false.
bool TrimmedBrep::encloses_a_solid(std::span<const LoopTrim> trims) {
  std::unordered_map<EdgeId, std::uint64_t, orvalinth::IdHash> counts;
  for (const LoopTrim& t : trims)
    if (t.edge) ++counts[*t.edge];
  if (counts.empty()) return false;
  for (const auto& [id, n] : counts)
    if (n != 2) return false;
  return true;
}

}  // namespace trimmed_brep
}  // namespace orvalinth_brep
