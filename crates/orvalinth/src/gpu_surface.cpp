/*
 * Samples trimmed parametric faces to find their bounds, build a coarse proxy mesh and pick the
 * surface hit by a segment; thin_line separately simplifies polylines. face_samples evaluates a
 * grid and the loop points, and FaceSamples::bounds_under maps them through a placement and widens
 * the box for curvature between samples. Picking uses those boxes to shorten the segment before it
 * marches along it. A face's uv_box must match its loops, since the grids, the mesh and the choice
 * of parameter branch are laid out from it.
 */
#include "orvalinth/gpu_surface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "orvalinth/numeric.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth::gpu_surface {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Testing x alone is enough for boxes that began as empty_box, because adding a point sets the
// three axes together.
bool is_empty(const Aabb& box) { return box.min.x > box.max.x; }

// Grid intervals (along u, along v) of a face's samples, fixed per surface kind.
std::pair<std::uint64_t, std::uint64_t> grid_size(const nurbs::geometry::Surface& surface) {
  namespace geo = nurbs::geometry;
  using Grid = std::pair<std::uint64_t, std::uint64_t>;
  return std::visit(
      overloaded{[](const geo::Plane&) { return Grid{1, 1}; },
                 [](const geo::Cylinder&) { return Grid{32, 1}; },
                 [](const geo::Cone&) { return Grid{32, 1}; },
                 [](const geo::Sphere&) { return Grid{32, 16}; },
                 [](const geo::Torus&) { return Grid{32, 32}; },
                 [](const nurbs::surface::NurbsSurface& n) {
                   auto steps = [](std::uint64_t count) {
                     // Four intervals per unit of count, held between 8 and 128; the saturating
                     // product keeps a huge count from wrapping to a small one.
                     return std::min<std::uint64_t>(std::max<std::uint64_t>(sat_mul<std::uint64_t>(4, count), 8), 128);
                   };
                   std::uint64_t nu = steps(n.count_u), nv = steps(n.count_v);
                   if (nu * nv > 400) {
                     // Scales both directions alike towards 400 cells: counts 10 and 20 give 40 by
                     // 80, the factor is about 0.354, and the result is 14 by 28. The floor of 8
                     // can leave more than 400, as 128 by 8 becomes 80 by 8.
                     const double s = std::sqrt(400.0 / static_cast<double>(nu * nv));
                     nu = std::max<std::uint64_t>(static_cast<std::uint64_t>(static_cast<double>(nu) * s), 8);
                     nv = std::max<std::uint64_t>(static_cast<std::uint64_t>(static_cast<double>(nv) * s), 8);
                   }
                   return Grid{nu, nv};
                 },
                 [](const geo::Revolution& r) { return r.transposed ? Grid{64, 32} : Grid{32, 64}; },
                 [](const geo::Extrusion&) { return Grid{64, 1}; },
                 [](const geo::Sum&) { return Grid{64, 64}; }},
      surface);
}

// Crossings of the loops (of 3 or more points) with the line v = V, ascending.
void row_crossings(const GpuSurface& face, double v, std::vector<double>& out) {
  out.clear();
  auto add_loop = [&](const std::vector<Vec2>& loop) {
    if (loop.size() < 3) return;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const Vec2& a = loop[i];
      const Vec2& b = loop[i == 0 ? loop.size() - 1 : i - 1];
      // An end lying exactly on the line counts as below it, so a vertex where the loop passes
      // through is counted once. Horizontal edges fail the test as well, which keeps the division
      // away from zero.
      if ((a.y > v) != (b.y > v)) out.push_back(a.x + (v - a.y) * (b.x - a.x) / (b.y - a.y));
    }
  };
  add_loop(face.outer);
  for (const auto& hole : face.holes) add_loop(hole);
  std::sort(out.begin(), out.end(), total_less);
}

// The crossing rule of the proxy mesh and the pick: an odd number of loop edges crossing v = V
// strictly to the right of U.
bool inside_loops(const GpuSurface& face, double u, double v) {
  // Outer loop and holes share one count, so a point within a hole gets an even total and is
  // outside. The direction in which a loop runs has no effect.
  std::uint64_t count = 0;
  auto add_loop = [&](const std::vector<Vec2>& loop) {
    if (loop.size() < 3) return;
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Vec2& a = loop[k];
      const Vec2& b = loop[k == 0 ? loop.size() - 1 : k - 1];
      if ((a.y > v) != (b.y > v) && a.x + (v - a.y) * (b.x - a.x) / (b.y - a.y) > u) ++count;
    }
  };
  add_loop(face.outer);
  for (const auto& hole : face.holes) add_loop(hole);
  return count % 2 == 1;
}

bool has_loop(const GpuSurface& face) {
  if (face.outer.size() >= 3) return true;
  return std::any_of(face.holes.begin(), face.holes.end(), [](const auto& h) { return h.size() >= 3; });
}

void union_into(Aabb& total, const Aabb& box) {
  // An empty box holds inverted infinities, which must not reach the total.
  if (is_empty(box)) return;
  total.add(box);
}

}  // namespace

// Minimum above maximum marks the box as empty, and the first point added replaces both corners.
Aabb empty_box() noexcept { return {{inf, inf, inf}, {-inf, -inf, -inf}}; }

// Gives {u_min, v_min, u_max, v_max}. std::fmin and std::fmax pass over a NaN coordinate, and
// without any points the inverted infinities remain.
std::array<double, 4> GpuSurface::trim_bounds(const std::vector<Vec2>& outer,
                                              const std::vector<std::vector<Vec2>>& holes) noexcept {
  std::array<double, 4> box{inf, inf, -inf, -inf};
  auto add = [&](const Vec2& p) {
    box[0] = std::fmin(box[0], p.x);
    box[1] = std::fmin(box[1], p.y);
    box[2] = std::fmax(box[2], p.x);
    box[3] = std::fmax(box[3], p.y);
  };
  for (const auto& p : outer) add(p);
  for (const auto& hole : holes) {
    for (const auto& p : hole) add(p);
  }
  return box;
}

// The grid is stored row by row with u running fastest, so node (r, k) is at r * (u_steps + 1) +
// k, as bounds_under expects.
FaceSamples face_samples(const GpuSurface& face) {
  const auto [nu, nv] = grid_size(face.surface);
  const double u_min = face.uv_box[0], v_min = face.uv_box[1], u_max = face.uv_box[2], v_max = face.uv_box[3];
  FaceSamples out;
  out.u_steps = nu;
  out.grid.reserve((nu + 1) * (nv + 1));
  // Without a usable outer loop there is nothing to trim against, so the whole grid counts as
  // inside.
  const bool test = face.outer.size() >= 3;
  std::vector<double> crossings;
  for (std::uint64_t r = 0; r <= nv; ++r) {
    const double v = v_min + (static_cast<double>(r) / static_cast<double>(nv)) * (v_max - v_min);
    // Crossings depend only on v, so one list serves the whole row, and each node just counts
    // those to its right.
    if (test) row_crossings(face, v, crossings);
    for (std::uint64_t k = 0; k <= nu; ++k) {
      const double u = u_min + (static_cast<double>(k) / static_cast<double>(nu)) * (u_max - u_min);
      bool inside = true;
      if (test) {
        std::size_t greater = 0;
        for (double x : crossings) greater += x > u ? 1 : 0;
        inside = greater % 2 == 1;
      }
      if (inside) {
        out.grid.push_back({true, face.surface.point(u, v)});
      } else {
        // A node outside the loops still takes its slot, flagged false; leaving it out would shift
        // the nodes after it.
        out.grid.push_back({false, Vec3{}});
      }
    }
  }
  auto add_loop = [&](const std::vector<Vec2>& loop) {
    for (const auto& p : loop) out.boundary.push_back(face.surface.point(p.x, p.y));
  };
  add_loop(face.outer);
  for (const auto& hole : face.holes) add_loop(hole);
  return out;
}

// Boxes the placed samples first, then widens that box by the largest bulge estimated between
// neighbouring samples. Estimating after the placement matters, because a rotation changes which
// samples are extreme on an axis.
Aabb FaceSamples::bounds_under(const Transform& placement) const {
  Aabb box = empty_box();
  std::vector<Vec3> mapped(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (!grid[i].first) continue;
    mapped[i] = placement.apply_point(grid[i].second);
    box.add(mapped[i]);
  }
  for (const auto& p : boundary) box.add(placement.apply_point(p));

  double high[3] = {0, 0, 0}, low[3] = {0, 0, 0};
  // Fits a parabola through three evenly spaced samples when the middle one is an extreme. Its
  // peak exceeds b by (p - n)² / (8d), enlarged here by a quarter: values 0, 10, 8 give d = 12 and
  // a rise of 1.25 * 64 / 96, about 0.83. Three equal values give d = 0 and are skipped.
  auto triple = [&](const Vec3& p, const Vec3& b, const Vec3& n) {
    for (int axis = 0; axis < 3; ++axis) {
      const double pa = p[axis], ba = b[axis], na = n[axis];
      if (ba >= pa && ba >= na) {
        const double d = 2 * ba - pa - na;
        if (d > 0) {
          const double rise = 1.25 * (pa - na) * (pa - na) / (8 * d);
          if (rise > high[axis]) high[axis] = rise;
        }
      }
      if (ba <= pa && ba <= na) {
        const double d = pa + na - 2 * ba;
        if (d > 0) {
          const double fall = 1.25 * (pa - na) * (pa - na) / (8 * d);
          if (fall > low[axis]) low[axis] = fall;
        }
      }
    }
  };
  const std::uint64_t cols = u_steps + 1;
  if (grid.size() >= cols) {
    const std::uint64_t rows = grid.size() / cols;
    auto valid = [&](std::uint64_t r, std::uint64_t k) { return grid[r * cols + k].first; };
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (std::uint64_t k = 0; k < cols; ++k) {
        if (!valid(r, k)) continue;
        const Vec3& b = mapped[r * cols + k];
        // Both neighbours must be inside the loops, since an outside node has no mapped point to
        // fit.
        if (k >= 1 && k + 1 < cols && valid(r, k - 1) && valid(r, k + 1)) {
          triple(mapped[r * cols + k - 1], b, mapped[r * cols + k + 1]);
        }
        if (r >= 1 && r + 1 < rows && valid(r - 1, k) && valid(r + 1, k)) {
          triple(mapped[(r - 1) * cols + k], b, mapped[(r + 1) * cols + k]);
        }
      }
    }
  }
  if (!is_empty(box)) {
    box.min -= Vec3{low[0], low[1], low[2]};
    box.max += Vec3{high[0], high[1], high[2]};
  }
  return box;
}

Aabb BoundSamples::bounds_under(const Transform& placement) const {
  Aabb total = empty_box();
  for (const auto& face : faces) union_into(total, face.bounds_under(placement));
  return total;
}

// Keeps samples before any placement, so bounds under several placements need no new surface
// evaluations.
std::optional<BoundSamples> bound_samples(const std::vector<GpuSurface>& faces) {
  if (faces.empty()) return std::nullopt;
  BoundSamples out;
  out.faces.reserve(faces.size());
  for (const auto& face : faces) out.faces.push_back(face_samples(face));
  return out;
}

// Nothing is returned only for an empty list; faces that yield no samples leave an empty box
// instead. The samples are discarded, so repeated placements are cheaper through bound_samples.
std::optional<Aabb> surface_bounds_placed(const std::vector<GpuSurface>& faces, const Transform& placement) {
  if (faces.empty()) return std::nullopt;
  Aabb total = empty_box();
  for (const auto& face : faces) union_into(total, face_samples(face).bounds_under(placement));
  return total;
}

mesh::Mesh proxy_mesh(const std::vector<GpuSurface>& faces, std::uint64_t divisions) {
  mesh::Mesh out;
  const std::uint64_t n = divisions;
  if (n == 0 || faces.empty()) return out;
  // (n + 1)^2 vertices per face must stay addressable by 32-bit indices.
  constexpr std::uint64_t index_limit = std::uint64_t{1} << 32;
  // Capping the side avoids n + 1 wrapping to zero for the largest 64-bit request, and the
  // saturating products then keep such a request above the budget.
  const std::uint64_t side = n < index_limit ? n + 1 : index_limit;
  const std::uint64_t per_face = sat_mul(side, side);
  // A request past the vertex budget answers nothing rather than allocating gigabytes.
  if (sat_mul<std::uint64_t>(per_face, faces.size()) > proxy_vertex_budget) return out;
  const double dn = static_cast<double>(n);
  for (const auto& face : faces) {
    if (!has_loop(face)) continue;
    const std::uint64_t base = out.positions.size();
    if (per_face > index_limit || base + per_face > index_limit) break;
    const double u_min = face.uv_box[0], v_min = face.uv_box[1], u_max = face.uv_box[2], v_max = face.uv_box[3];
    const std::size_t first_index = out.indices.size();
    auto vertex = [&](std::uint64_t r, std::uint64_t c) { return static_cast<std::uint32_t>(base + r * (n + 1) + c); };
    for (std::uint64_t g = 0; g < n; ++g) {
      // Cells are tested at their centre and kept or dropped whole: with n = 4 over [0, 1] the
      // centres are 0.125, 0.375, 0.625 and 0.875. The mesh edge is therefore stepped along the
      // trim loops.
      const double v = v_min + (static_cast<double>(g) + 0.5) / dn * (v_max - v_min);
      for (std::uint64_t i = 0; i < n; ++i) {
        const double u = u_min + (static_cast<double>(i) + 0.5) / dn * (u_max - u_min);
        if (!inside_loops(face, u, v)) continue;
        const std::uint32_t sw = vertex(g, i), se = vertex(g, i + 1), nw = vertex(g + 1, i), ne = vertex(g + 1, i + 1);
        // A reversed face swaps the winding of both triangles to agree with the negated normals
        // below.
        if (face.reversed) {
          out.indices.insert(out.indices.end(), {sw, ne, se, sw, nw, ne});
        } else {
          out.indices.insert(out.indices.end(), {sw, se, ne, sw, ne, nw});
        }
      }
    }
    // Indices come first because they need only base. A face without a kept cell then adds no
    // vertices.
    if (out.indices.size() == first_index) continue;
    // The full vertex grid is written, including corners no triangle uses, because vertex()
    // computes indices by row and column.
    for (std::uint64_t r = 0; r <= n; ++r) {
      const double v = v_min + static_cast<double>(r) / dn * (v_max - v_min);
      for (std::uint64_t c = 0; c <= n; ++c) {
        const double u = u_min + static_cast<double>(c) / dn * (u_max - u_min);
        Vec3 normal = face.surface.normal(u, v);
        if (face.reversed) normal = -normal;
        out.positions.push_back(face.surface.point(u, v));
        out.normals.push_back(normal);
      }
    }
  }
  return out;
}

namespace {

// Marches along the segment from origin to target, face by face, looking for a change of side,
// then halves the interval to locate it. Positions are fractions s from 0 at the origin to 1 at
// the target, so nothing beyond the target is found.
std::optional<PickHit> pick_with(const std::vector<GpuSurface>& faces, const BoundSamples* samples,
                                 const Vec3& origin, const Vec3& target) {
  // Samples are matched to faces by index, so a differing count makes them unusable and each face
  // is sampled afresh.
  if (samples != nullptr && samples->faces.size() != faces.size()) samples = nullptr;
  const Vec3 d = target - origin;
  const double length = d.length();
  if (!(length > 0) || !std::isfinite(length) || faces.empty()) return std::nullopt;

  std::optional<std::pair<double, PickHit>> best;
  auto at = [&](double s) { return origin + d * s; };
  for (std::size_t index = 0; index < faces.size(); ++index) {
    const GpuSurface& face = faces[index];
    const Aabb box = samples != nullptr ? samples->faces[index].bounds_under(Transform::identity())
                                        : face_samples(face).bounds_under(Transform::identity());
    if (is_empty(box)) continue;
    const double diagonal = (box.max - box.min).length();
    const double big = diagonal > 1e-9 ? diagonal : 1e-9;
    // The padding of 1% of the diagonal gives flat boxes some thickness and leaves room to step
    // from one side of the surface to the other.
    const double pad = 0.01 * big;

    double s0 = 0, s1 = 1;
    bool skip = false;
    for (int axis = 0; axis < 3 && !skip; ++axis) {
      const double o = origin[axis], di = d[axis];
      const double lo = box.min[axis] - pad, hi = box.max[axis] + pad;
      // Nearly parallel to this pair of planes, the segment is either between them throughout or
      // misses the box; dividing by di would be meaningless.
      if (std::fabs(di) < 1e-12) {
        if (o < lo || o > hi) skip = true;
        continue;
      }
      double a = (lo - o) / di, b = (hi - o) / di;
      if (a > b) std::swap(a, b);
      if (a > s0) s0 = a;
      if (b < s1) s1 = b;
      if (s0 > s1) skip = true;
    }
    if (skip) continue;
    // Only hits nearer than the best so far matter, so the march ends there.
    if (best && best->first < s1) s1 = best->first;
    if (!(s0 < s1)) continue;

    // A step covers about 2% of the box diagonal: a length of 100 over half its range with a
    // diagonal of 10 gives 50 / 0.2 = 250 steps. The negated test below also turns a NaN into 32.
    double steps = std::ceil(length * (s1 - s0) / (0.02 * big));
    if (!(steps >= 32)) steps = 32;
    if (steps > 4096) steps = 4096;
    const auto count = static_cast<std::uint64_t>(steps);

    const auto& surface = face.surface;
    // Projections follow their own branch of a periodic parameter, while the loops lie on one
    // branch around their box's centre: a crossing is moved onto that branch before the inside
    // test. The periods are the closed directions' domain widths, found at the first crossing.
    std::optional<std::pair<std::optional<double>, std::optional<double>>> periods;
    auto on_loop_branch = [&](Vec2 uv) {
      if (!periods) {
        const auto [closed_u, closed_v] = surface.closed();
        const auto [range_u, range_v] = surface.domain();
        const auto width = [](bool closed, const nurbs::geometry::Range& range) {
          return closed ? std::optional<double>(range.second - range.first) : std::nullopt;
        };
        periods.emplace(width(closed_u, range_u), width(closed_v, range_v));
      }
      uv.x = nurbs::geometry::branch_by(periods->first, uv.x, 0.5 * (face.uv_box[0] + face.uv_box[2]));
      uv.y = nurbs::geometry::branch_by(periods->second, uv.y, 0.5 * (face.uv_box[1] + face.uv_box[3]));
      return uv;
    };
    // Signed distance from the surface along its normal at the projected point; a sign change
    // between two steps suggests the segment passed through.
    auto offset = [&](double s, const Vec2& uv) {
      const Vec3 q = surface.point(uv.x, uv.y);
      const Vec3 m = surface.normal(uv.x, uv.y).normalized_or({0, 0, 1});
      return (at(s) - q).dot(m);
    };
    std::optional<Vec2> hint;
    bool have_previous = false;
    double previous_s = 0, previous_f = 0;
    for (std::uint64_t k = 0; k <= count; ++k) {
      const double s = s0 + (static_cast<double>(k) / steps) * (s1 - s0);
      const auto uv = surface.project_hint(at(s), hint);
      if (!uv) {
        // Without a projection the side is unknown, so the next sample must not be compared with
        // one from before the gap.
        have_previous = false;
        continue;
      }
      hint = uv;
      const double f = offset(s, *uv);
      // Forty halvings shrink the bracket to about 1e-12 of one step. If a projection fails
      // midway, the last midpoint that worked is still used.
      if (have_previous && std::signbit(f) != std::signbit(previous_f)) {
        double lo = previous_s, hi = s, f_lo = previous_f;
        std::optional<double> mid_s;
        Vec2 mid_uv;
        for (int halving = 0; halving < 40; ++halving) {
          const double mid = (lo + hi) * 0.5;
          const auto muv = surface.project_hint(at(mid), hint);
          if (!muv) break;
          hint = muv;
          mid_s = mid;
          mid_uv = *muv;
          const double fm = offset(mid, *muv);
          if (std::signbit(fm) == std::signbit(f_lo)) {
            lo = mid;
            f_lo = fm;
          } else {
            hi = mid;
          }
        }
        if (mid_s) {
          const Vec3 on_surface = surface.point(mid_uv.x, mid_uv.y);
          const Vec2 in_loops = on_loop_branch(mid_uv);
          // The sign can also flip where the projection jumps or the normal turns over, so the
          // point must lie within 1e-4 of the diagonal from the surface as well as inside the
          // loops. A rejected crossing lets the march go on.
          if (at(*mid_s).distance(on_surface) <= 1e-4 * big && inside_loops(face, in_loops.x, in_loops.y)) {
            // On equal distance the earlier face stays. The march runs outward from the origin, so
            // the first accepted crossing ends the work on this face.
            if (!best || !(best->first <= *mid_s)) best = {*mid_s, PickHit{on_surface, index}};
            break;
          }
        }
      }
      have_previous = true;
      previous_s = s;
      previous_f = f;
    }
  }
  if (!best) return std::nullopt;
  return best->second;
}

}  // namespace

std::optional<PickHit> pick(const std::vector<GpuSurface>& faces, const Vec3& origin, const Vec3& target) {
  return pick_with(faces, nullptr, origin, target);
}

// The samples must come from bound_samples on the same faces in the same order, as only the count
// is compared.
std::optional<PickHit> pick(const std::vector<GpuSurface>& faces, const BoundSamples& samples, const Vec3& origin,
                            const Vec3& target) {
  return pick_with(faces, &samples, origin, target);
}

// Keeps both ends and repeatedly splits at the point farthest from the chord while that distance
// exceeds the tolerance. For (0, 0), (1, 0.1), (2, 0) a tolerance of 0.2 drops the middle point
// and 0.05 keeps it. A zero, negative or NaN tolerance returns the points unchanged.
std::vector<Vec3> thin_line(std::vector<Vec3> points, double tolerance) {
  if (!(tolerance > 0) || points.size() < 3) return points;
  const std::size_t last = points.size() - 1;
  std::vector<bool> keep(points.size(), false);
  keep[0] = keep[last] = true;
  // An explicit stack replaces recursion, so a long line cannot exhaust the call stack.
  std::vector<std::pair<std::size_t, std::size_t>> spans{{0, last}};
  while (!spans.empty()) {
    const auto [j, b] = spans.back();
    if (j + 1 >= b) {
      spans.pop_back();
      continue;
    }
    const Vec3 a = points[j], e = points[b];
    const Vec3 chord = e - a;
    const double chord2 = chord.length_squared();
    double far = -1;
    std::size_t at = j;
    for (std::size_t i = j + 1; i < b; ++i) {
      double distance;
      // In a closed line the ends coincide and the chord has no direction, so distance is measured
      // from the shared end.
      if (chord2 <= 1e-30) {
        distance = points[i].distance(a);
      } else {
        double t = (points[i] - a).dot(chord) / chord2;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        distance = points[i].distance(a + chord * t);
      }
      if (distance > far) {
        far = distance;
        at = i;
      }
    }
    if (far > tolerance) {
      keep[at] = true;
      // The left part replaces the finished span and the right part goes on top; keep marks by
      // index, so processing order does not affect the order of the points.
      spans.back() = {j, at};
      spans.push_back({at, b});
    } else {
      spans.pop_back();
    }
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The write position never passes the read position, so compacting in place loses no unread
    // point.
    if (keep[i]) points[out++] = points[i];
  }
  points.resize(out);
  return points;
}

}  // namespace orvalinth::gpu_surface
