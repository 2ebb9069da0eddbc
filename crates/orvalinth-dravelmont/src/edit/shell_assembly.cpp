// The offset body shared by shell and thicken: welded point loops, passing vertices, images on
// offsets, near-tangent refinement and the finishing touches.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "orvalinth_brep/space_edges.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/nearest.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/shell.hpp"

namespace orvalinth_dravelmont::shell {

namespace {

namespace geo = orvalinth::nurbs::geometry;

// The nearest point on the surface and the unit normal there.
std::optional<std::pair<Vec3, Vec3>> foot_and_normal(const Surface& s, const Vec3& x) {
  // The projection only supplies the starting parameters; point and normal are both taken at the
  // polished parameters, so they belong together.
  const auto uv = s.project_hint(x, std::nullopt);
  if (!uv) return std::nullopt;
  const auto p = boolean::nearest_on_polished(s, x, uv->x, uv->y);
  return std::pair{p.point, unit_or_z(s.normal(p.u, p.v))};
}

}  // namespace

// A normal of practically zero length, as at a degenerate point, gives the z axis, so callers
// never divide by zero but may get a direction unrelated to the surface.
Vec3 unit_or_z(const Vec3& n) {
  const double len = n.length();
  return len > 1e-30 ? n / len : Vec3{0, 0, 1};
}

double twice_area(std::span<const Vec2> ring) { return profile::twice_signed_area(ring); }

// Projects onto each surface in turn and repeats until a whole round moves x by no more than 1e-9
// of the tolerance, or 200 rounds are over. A surface that gives no nearest point is passed over
// for that round. Convergence is not reported, so callers must check the distance themselves.
Vec3 snap_onto(Vec3 x, std::span<const Surface* const> surfaces, double tolerance) {
  for (int i = 0; i < 200; ++i) {
    const Vec3 before = x;
    for (const Surface* s : surfaces)
      if (const auto p = boolean::nearest_on(*s, x)) x = *p;
    // Alternating projections creep where two surfaces are nearly tangent; this step moves x
    // straight towards the place where their normals agree.
    x = untangled(x, surfaces, tolerance);
    if (x.distance(before) <= 1e-9 * tolerance) break;
  }
  return x;
}

// Returns the body itself if every trim in range has valid edge points, and otherwise a completed
// copy placed in storage. The reference is then valid only as long as storage is.
const TrimmedBrep& with_edge_points(const TrimmedBrep& body, std::optional<TrimmedBrep>& storage) {
  bool complete = true;
  for (const auto& face : body.faces)
    for (Index l : face.loops) {
      if (l >= body.loops.size()) continue;
      for (Index t : body.loops[l].trims)
        if (t < body.trims.size() &&
            (!body.trims[t].points || *body.trims[t].points >= body.edge_points.size()))
          complete = false;
    }
  if (complete) return body;
  auto ready = body.with_space_edges_for_writing();
  storage.emplace(ready.body());
  return *storage;
}

// Points within w share a vertex id, while each loop keeps its own unwelded coordinates beside the
// ids. Empty as soon as one loop cannot be read as points.
std::optional<Gathered> gathered(const TrimmedBrep& body, double w) {
  Gathered g{orvalinth_brep::weld::VertexRegistry(w), {}, {}, {}};
  g.loops.resize(body.faces.size());
  g.params.resize(body.faces.size());
  for (std::size_t f = 0; f < body.faces.size(); ++f)
    for (Index l : body.faces[f].loops) {
      auto read = boolean::loop_points_with_params(body, l);
      if (!read) return std::nullopt;
      PointLoop loop;
      loop.points = std::move(read->points);
      loop.tags = std::move(read->curves);
      for (const Vec3& p : loop.points) {
        const std::uint64_t id = g.registry.insert(p);
        if (g.faces_at.size() <= id) g.faces_at.resize(id + 1);
        auto& at = g.faces_at[id];
        // A face can reach the same vertex more than once, through a seam or a second loop, but is
        // listed there only once.
        if (std::find(at.begin(), at.end(), f) == at.end()) at.push_back(f);
        loop.ids.push_back(id);
      }
      std::optional<std::vector<Vec2>> params;
      // Parameters are kept only when there is one for each point; the list still gets an empty
      // entry otherwise, so it stays aligned with the loops.
      if (read->params && read->params->size() == loop.points.size()) params = std::move(read->params);
      g.loops[f].push_back(std::move(loop));
      g.params[f].push_back(std::move(params));
    }
  return g;
}

// Splits a segment wherever a registered vertex lies on its inside, so that neighbours which
// divide a shared edge differently end up with the same vertices. No vertex is created; loops,
// params and faces_at are changed in place.
void passing_vertices_inserted(std::vector<std::vector<PointLoop>>& loops, ParamLists& params,
                               std::span<const Vec3> registry, double w,
                               std::vector<std::vector<std::uint64_t>>& faces_at) {
  const double e = 10 * w;
  // Vertices by x, so that a segment looks only at those within its x range instead of at every
  // vertex.
  std::vector<std::uint64_t> by_x(registry.size());
  std::iota(by_x.begin(), by_x.end(), 0);
  std::stable_sort(by_x.begin(), by_x.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return registry[a].x < registry[b].x; });
  std::vector<double> xs;
  xs.reserve(by_x.size());
  for (auto j : by_x) xs.push_back(registry[j].x);

  for (std::size_t f = 0; f < loops.size(); ++f)
    for (std::size_t l = 0; l < loops[f].size(); ++l) {
      PointLoop& loop = loops[f][l];
      auto& list = params[f][l];
      const std::size_t n = loop.points.size();
      PointLoop out;
      std::vector<Vec2> out_params;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t k1 = (k + 1) % n;
        out.points.push_back(loop.points[k]);
        out.ids.push_back(loop.ids[k]);
        out.tags.push_back(loop.tags[k]);
        if (list) out_params.push_back((*list)[k]);
        const Vec3 a = loop.points[k], d = loop.points[k1] - a;
        const double len = d.length();
        // Short segments are left whole, since an inserted vertex must be more than e away from
        // both ends.
        if (!(len > 3 * e)) continue;
        std::vector<std::pair<double, std::uint64_t>> passing;
        const double lo = std::min(a.x, a.x + d.x) - e, hi = std::max(a.x, a.x + d.x) + e;
        const auto first = std::lower_bound(xs.begin(), xs.end(), lo) - xs.begin();
        for (std::size_t i = first; i < xs.size() && xs[i] <= hi; ++i) {
          const std::uint64_t j = by_x[i];
          if (j == loop.ids[k] || j == loop.ids[k1]) continue;
          // q is the vertex's fraction along the segment. From (0,0,0) to (10,0,0), a vertex at
          // (4,0,0) gives 40 / 100 = 0.4 and lies 4 and 6 from the ends.
          const double q = (registry[j] - a).dot(d) / (len * len);
          if (q * len > e && (1 - q) * len > e && registry[j].distance(a + d * q) <= e) passing.emplace_back(q, j);
        }
        std::stable_sort(passing.begin(), passing.end(), [](const auto& x, const auto& y) {
          return x.first < y.first || (x.first == y.first && x.second < y.second);
        });
        for (const auto& [q, j] : passing) {
          out.points.push_back(registry[j]);
          out.ids.push_back(j);
          // Both pieces of a split segment still lie on the same edge curve, so the tag is
          // repeated.
          out.tags.push_back(loop.tags[k]);
          if (list) out_params.push_back((*list)[k] + ((*list)[k1] - (*list)[k]) * q);
          auto& at = faces_at[j];
          if (std::find(at.begin(), at.end(), f) == at.end()) at.push_back(f);
        }
      }
      // Replaced only after the last segment, which reads the loop's first point again.
      loop = std::move(out);
      if (list) *list = std::move(out_params);
    }
}

// On a NURBS surface the image is the foot point moved by d along the normal, so neighbours that
// share point and normal get the same image. For other kinds d is unused and the nearest point on
// the offset surface is taken.
std::optional<Vec3> moved_image(const Surface& own, const Surface& offset, const Vec3& x, double d) {
  if (const auto* nurbs = std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&own)) {
    const auto uv = own.project(x);
    if (!uv) return std::nullopt;
    return nurbs->point(uv->x, uv->y) + nurbs->normal(uv->x, uv->y) * d;
  }
  return boolean::nearest_on(offset, x);
}

// Keeps the first of several alike faces whose images coincide, so the result depends on the order
// of faces. A face without an image or not alike is always kept. With a tolerance of 0.01, images
// within 1e-5 coincide.
std::vector<std::uint64_t> alike_once(std::span<const std::uint64_t> faces,
                                      const std::function<std::optional<Vec3>(std::uint64_t)>& image,
                                      const std::function<bool(std::uint64_t)>& alike, double tolerance) {
  std::vector<std::uint64_t> out;
  std::vector<std::pair<std::optional<Vec3>, bool>> joined;
  for (std::uint64_t f : faces) {
    const auto p = image(f);
    const bool a = alike(f);
    bool dropped = false;
    if (p && a)
      for (const auto& [q, qa] : joined)
        if (q && qa && q->distance(*p) <= 0.001 * tolerance) {
          dropped = true;
          break;
        }
    if (dropped) continue;
    out.push_back(f);
    joined.emplace_back(p, a);
  }
  return out;
}

// For each pair of nearly tangent surfaces, takes one secant step towards the line where their
// normals agree. With a tolerance of 0.01, c is 0.001; if the misalignment falls from 0.02 to
// 0.019 over c, the slope is -1 and x moves by 0.02.
Vec3 untangled(Vec3 x, std::span<const Surface* const> surfaces, double tolerance) {
  const double c = 0.1 * tolerance;
  // The tangential misalignment of B's normal against A's at the foot of p on A.
  struct Probe {
    Vec3 foot, na, m;
  };
  const auto probe = [](const Surface& a, const Surface& b, const Vec3& p) -> std::optional<Probe> {
    const auto fa = foot_and_normal(a, p);
    if (!fa) return std::nullopt;
    const auto fb = foot_and_normal(b, fa->first);
    if (!fb) return std::nullopt;
    Vec3 nb = fb->second;
    // Surfaces may touch with opposite normals, so b's is turned to a's side before comparing.
    if (fa->second.dot(nb) < 0) nb = nb * -1.0;
    const Vec3 m = nb - fa->second;
    return Probe{fa->first, fa->second, m - fa->second * fa->second.dot(m)};
  };
  for (std::size_t i = 0; i < surfaces.size(); ++i)
    for (std::size_t j = i + 1; j < surfaces.size(); ++j) {
      const Surface& a = *surfaces[i];
      const Surface& b = *surfaces[j];
      const auto here = probe(a, b, x);
      if (!here) continue;
      const double big_j = here->m.length();
      // big_j is the sine of the angle between the normals. Below 1e-12 there is no direction to
      // follow; above 0.2, about 11.5 degrees, the surfaces cross clearly enough for plain
      // projection.
      if (!(big_j >= 1e-12 && big_j <= 0.2)) continue;
      const Vec3 dir = here->m / big_j;
      const auto there = probe(a, b, here->foot + dir * c);
      if (!there) continue;
      const double der = (there->m.dot(dir) - big_j) / c;
      if (!(std::fabs(der) >= 1e-9)) continue;
      // The clamp holds the step to 10 tolerances, as a small slope would otherwise throw x far
      // away.
      const double s = std::clamp(-big_j / der, -100 * c, 100 * c);
      if (const auto moved = boolean::nearest_on(a, here->foot + dir * s)) x = *moved;
    }
  return x;
}

// All or nothing: a single loop without parameters, or with a different number of points, makes
// the caller build the face without them.
std::optional<std::vector<std::vector<Vec2>>> twin_params(bool own_is_nurbs,
                                                          const std::vector<std::optional<std::vector<Vec2>>>& lists,
                                                          const std::vector<std::vector<Vec3>>& inner) {
  if (!own_is_nurbs || lists.size() != inner.size()) return std::nullopt;
  std::vector<std::vector<Vec2>> out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (!lists[i] || lists[i]->size() != inner[i].size()) return std::nullopt;
    out.push_back(*lists[i]);
  }
  return out;
}

void loosened(TrimmedBrep& body, std::span<const Index> faces, double value) {
  for (Index f : faces) {
    if (f >= body.faces.size()) continue;
    for (Index l : body.faces[f].loops) {
      if (l >= body.loops.size()) continue;
      for (Index t : body.loops[l].trims) {
        if (t >= body.trims.size() || !body.trims[t].edge) continue;
        // Tolerances are only ever raised, so an edge shared by several walls can be visited
        // repeatedly without harm.
        double& tol = body.edge_tolerances[*body.trims[t].edge];
        tol = std::max(tol, value);
      }
    }
  }
}

// One NURBS surface in the meeting is enough for the wider limit: with a tolerance of 0.01 it is
// 0.006, against 0.0001 otherwise.
double meeting_limit(std::span<const std::uint64_t> faces, std::span<const Surface> own, double tolerance) {
  for (auto f : faces)
    if (std::holds_alternative<orvalinth::nurbs::surface::NurbsSurface>(own[f])) return 0.6 * tolerance;
  return 0.01 * tolerance;
}

}  // namespace orvalinth_dravelmont::shell
