// The body mesher: ring pass, face pass with piece routes and finishing, and the entry points.
#include "orvalinth_brep/mesher.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/fault.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/polyline.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth/short_lock.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep/fem_quality.hpp"
#include "orvalinth_brep/fill_grid.hpp"
#include "orvalinth_brep/fill_pole.hpp"
#include "orvalinth_brep/grid.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "hole_fill.hpp"
#include "mesher_detail.hpp"
#include "scratch.hpp"
#include "orvalinth_brep/pinch.hpp"
#include "orvalinth_brep/ring_weld.hpp"
#include "orvalinth_brep/simple_fill.hpp"
#include "orvalinth_brep/solid_faces.hpp"
#include "orvalinth_brep/stations.hpp"

namespace orvalinth_brep::solid {

namespace {

using trimmed::Patch;
using trimmed::Surf;

using detail::list_text;
using detail::trace;

// What every piece of a body is filled with.
struct Settings {
  bool simple = false;
  std::uint8_t uv_mode = 3;
  double tolerance = 0;
  double fill_tolerance = 0;
  double ceiling = 0;
  double fem_size = 0;
  // The turn the filler's stations on a curved piece may make (grid::turn_limit; 0: no limit).
  double turn = 0;
  // The body's triangle budget: a piece whose filler alone would pass it gets no triangles.
  std::size_t triangle_limit = std::numeric_limits<std::size_t>::max();
};

std::string counts_text(const Mesh& m) {
  return std::to_string(m.positions.size()) + " vertices " + std::to_string(m.indices.size() / 3) + " triangles";
}

// The grid route: stations that follow the surface within the tolerance and the ceiling, refined
// where the lattice twists, over which the grid filler fills the piece.
Mesh grid_route(const Patch& surf, const FaceRings& piece, const PieceRing& outer, const std::vector<PieceRing>& holes,
                const Settings& s) {
  const auto [du, dv] = surf.param_domain();
  const auto [bu, bv] = surf.bend_lines();
  std::array<double, 7> cross_u{}, cross_v{};
  for (int k = 0; k <= 6; ++k) {
    cross_v[k] = dv.first + ((dv.second - dv.first) * k) / 6;
    cross_u[k] = du.first + ((du.second - du.first) * k) / 6;
  }
  const auto point_u = [&](double t, double c) { return surf.point(t, c); };
  const auto point_v = [&](double t, double c) { return surf.point(c, t); };
  // The remembered points' storage is borrowed from the meshing call's scratch when there is
  // one, so that surface after surface fills the same memory (RememberedPoints clears it).
  const auto as_is = [](grid::PointColumns&) {};
  const scratch::Borrowed<grid::PointColumns> columns_u(as_is), columns_v(as_is);
  const grid::RememberedPoints along_u(point_u, cross_v, *columns_u), along_v(point_v, cross_u, *columns_v);
  const auto u_stations = [&, bu = bu, du = du](double ceiling) {
    return grid::adaptive_stations_turning(along_u, cross_v, bu, du.first, du.second, ceiling, s.tolerance);
  };
  const auto v_stations = [&, bv = bv, dv = dv](double ceiling) {
    return grid::adaptive_stations_turning(along_v, cross_u, bv, dv.first, dv.second, ceiling, s.tolerance);
  };
  std::vector<double> us = u_stations(s.ceiling), vs = v_stations(s.ceiling);
  if (refused_for_cells(surf, us, vs, s.tolerance, s.triangle_limit)) return {};

  const auto [umin, vmin, umax, vmax] = detail::param_box(piece.outer);
  // The median length of three lines across the piece through the other direction's stations.
  const auto span = [&, umin = umin, vmin = vmin, umax = umax, vmax = vmax](bool across_v) {
    std::array<double, 3> lengths{};
    const double lo = across_v ? vmin : umin, hi = across_v ? vmax : umax;
    const std::vector<double>& inner = across_v ? vs : us;
    for (int k = 0; k < 3; ++k) {
      const double f = 0.25 * (k + 1);
      const double at = across_v ? umin + (umax - umin) * f : vmin + (vmax - vmin) * f;
      const auto point = [&](double t) { return across_v ? surf.point(at, t) : surf.point(t, at); };
      double length = 0;
      Vec3 last = point(lo);
      for (double t : inner)
        if (lo < t && t < hi) {
          const Vec3 p = point(t);
          length += (p - last).length();
          last = p;
        }
      length += (point(hi) - last).length();
      lengths[k] = std::isfinite(length) ? length : 0.0;
    }
    std::sort(lengths.begin(), lengths.end());
    return lengths[1];
  };
  const double span_v = span(true), span_u = span(false);
  const auto direction_ceiling = [&](double other_span) {
    if (!(2 * s.tolerance < other_span)) return s.ceiling;
    return s.ceiling <= 0 ? other_span : std::fmin(other_span, s.ceiling);
  };
  const double ceiling_u = direction_ceiling(span_v), ceiling_v = direction_ceiling(span_u);
  if (!(ceiling_u == s.ceiling)) us = u_stations(ceiling_u);
  if (!(ceiling_v == s.ceiling)) vs = v_stations(ceiling_v);

  refine_by_cells(surf, us, vs, s.tolerance, {});
  std::tie(us, vs) = cap_grid(std::move(us), std::move(vs));

  grid::GridFill fill;
  if (outer.params.size() >= 3) {
    std::vector<grid::Ring> grid_holes;
    grid_holes.reserve(holes.size());
    for (const PieceRing& h : holes) grid_holes.push_back({h.params, h.points});
    fill = grid::grid_fill_measured(surf, {outer.params, outer.points}, grid_holes, us, vs, s.tolerance, s.uv_mode,
                                    s.triangle_limit);
  }
  if (fill.mesh.indices.empty()) {
    Mesh m = simple_fill_judged(surf, outer, holes, s.fill_tolerance, s.fem_size, false, true, s.uv_mode, 0,
                                s.triangle_limit);
    trace([&] { return "route: grid came back empty, simple filler: " + counts_text(m); });
    return m;
  }
  trace([&] {
    return "route: grid, " + std::to_string(us.size()) + " x " + std::to_string(vs.size()) + " stations, " +
           counts_text(fill.mesh) + ", covered " + orvalinth::fixed(fill.fill_ratio, 4) +
           " of the trim's parametric area, " + orvalinth::fixed(fill.box_ratio, 4) + " of its box";
  });
  return std::move(fill.mesh);
}

// Fills one piece by the route its face and the settings choose.
Mesh fill_piece(const Patch& patch, const FaceRings& piece, const Settings& s) {
  const Surf surf(patch);
  std::vector<std::vector<Vec2>> rings{piece.outer};
  rings.insert(rings.end(), piece.holes.begin(), piece.holes.end());
  const bool flat = trimmed::face_is_flat_within(surf, rings, 0.9993);
  const PieceRing outer{piece.outer, piece.outer_points};
  std::vector<PieceRing> holes;
  const std::size_t n = std::min(piece.holes.size(), piece.holes_points.size());
  for (std::size_t k = 0; k < n; ++k) holes.push_back({piece.holes[k], piece.holes_points[k]});
  if (s.simple || flat) {
    Mesh m = simple_fill_judged(surf, outer, holes, s.fill_tolerance, s.fem_size, flat, false, s.uv_mode, 0,
                                s.triangle_limit);
    trace([&] { return std::string("route: ") + (flat ? "flat" : "simple") + " filler, " + counts_text(m); });
    return m;
  }
  if (!patch.grid_meshable()) {
    Mesh m = simple_fill_judged(surf, outer, holes, s.fill_tolerance, s.fem_size, false, true, s.uv_mode, s.turn,
                                s.triangle_limit);
    trace([&] { return "route: constrained filler (not grid-meshable), " + counts_text(m); });
    return m;
  }
  return grid_route(surf, piece, outer, holes, s);
}

// Welds the piece, splits its creases and poles, orients its sheets and appends it.
void finish_piece(Mesh& body, Mesh piece, bool reversed) {
  if (reversed) piece.flip_winding();
  double weld_tol = 0;
  if (!piece.positions.empty()) {
    Vec3 lo = piece.positions.front(), hi = lo;
    for (const Vec3& p : piece.positions) {
      lo = {orvalinth::inline_fmin(lo.x, p.x), orvalinth::inline_fmin(lo.y, p.y), orvalinth::inline_fmin(lo.z, p.z)};
      hi = {orvalinth::inline_fmax(hi.x, p.x), orvalinth::inline_fmax(hi.y, p.y), orvalinth::inline_fmax(hi.z, p.z)};
    }
    if (!(lo.x > hi.x)) weld_tol = 1e-6 * std::fmax(std::fmax(hi.x - lo.x, hi.y - lo.y), hi.z - lo.z);
  }
  // The crease split reads the triangles and normals from before the weld, and only when there
  // is one normal per position: only those are kept, not a copy of the whole piece.
  const bool normals_per_vertex = piece.normals.size() == piece.positions.size();
  std::vector<std::uint32_t> unwelded_indices;
  std::vector<Vec3> unwelded_normals;
  if (normals_per_vertex) {
    unwelded_indices = piece.indices;
    unwelded_normals = piece.normals;
  }
  const std::size_t count_before = piece.positions.size();
  piece.weld_positions(weld_tol);
  if (normals_per_vertex) pole::split_creases(piece, unwelded_indices, unwelded_normals);
  pole::remove_collapsed_triangles(piece, count_before);
  if (piece.indices.size() >= 3) orient_sheets(piece);
  pole::split_poles(piece);
  body.append(std::move(piece));
}

std::string values_text(const std::vector<double>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += ", ";
    s += orvalinth::debug(values[i]);
  }
  return s + "]";
}

// Sorted pinch values, thinned to those more than `gap` apart.
std::vector<double> thinned(std::vector<double> values, double gap) {
  if (values.size() >= 2) std::sort(values.begin(), values.end(), orvalinth::total_less);
  std::vector<double> out;
  for (double x : values)
    if (out.empty() || std::fabs(x - out.back()) > gap) out.push_back(x);
  return out;
}

// The face's rings cut at the lines where its surface pinches: rows (v values), then columns.
std::vector<FaceRings> pinch_pieces(const Patch& patch, const FaceRings& r) {
  const auto [umin, vmin, umax, vmax] = detail::param_box(r.outer);
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t k = 0; k < r.outer.size(); ++k) {
    const Vec3 p = k < r.outer_points.size() ? r.outer_points[k] : patch.point(r.outer[k].x, r.outer[k].y);
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  const double size = std::fmax(std::fmax(hi.x - lo.x, hi.y - lo.y), hi.z - lo.z);
  std::vector<double> rows, columns;
  if (!patch.is_flat() && size > 0 && std::isfinite(size)) {
    const auto [bu, bv] = patch.bend_lines();
    // Rows run along u at a fixed v, columns along v at a fixed u: one grid line each.
    const IsolinePointsFn row_fn = [&](double t, std::span<const double> s, std::span<Vec3> out) {
      patch.grid(s, std::span<const double>(&t, 1), out);
    };
    const IsolinePointsFn column_fn = [&](double t, std::span<const double> s, std::span<Vec3> out) {
      patch.grid(std::span<const double>(&t, 1), s, out);
    };
    rows = thinned(pinched_within(bv, row_fn, 0, std::fmin(vmin, vmax), std::fmax(vmin, vmax), umin, umax, size),
                   1e-6 * (vmax - vmin));
    columns = thinned(pinched_within(bu, column_fn, 0, std::fmin(umin, umax), std::fmax(umin, umax), vmin, vmax, size),
                      1e-6 * (umax - umin));
  }
  trace([&, umin = umin, umax = umax, vmin = vmin, vmax = vmax] {
    return "pinches: box u " + orvalinth::fixed(umin, 6) + ".." + orvalinth::fixed(umax, 6) + " v " +
           orvalinth::fixed(vmin, 6) + ".." + orvalinth::fixed(vmax, 6) + ", size " + orvalinth::sci(size) +
           "; rows (v) " + values_text(rows) + ", columns (u) " + values_text(columns);
  });
  if (rows.empty() && columns.empty()) return {r};
  auto by_rows = cut_rings(patch, r, true, rows);
  if (!by_rows) {
    trace([] {
      return std::string(
          "pinches: the row cut is not clean (a ring crosses it other than twice, or a hole straddles it) -- meshed "
          "whole");
    });
    return {r};
  }
  if (columns.empty()) return std::move(*by_rows);
  std::vector<FaceRings> pieces;
  for (FaceRings& p : *by_rows) {
    auto by_columns = cut_rings(patch, p, false, columns);
    if (!by_columns) {
      pieces.push_back(std::move(p));
      continue;
    }
    for (FaceRings& q : *by_columns) pieces.push_back(std::move(q));
  }
  return pieces;
}

// The order the ring pass may take. The ring stores answer a face from what the faces before it
// left there under its edges, the surfaces it reads on and the points where its edges end; a face
// waits for the latest earlier face under each such key (for every earlier face when its reach is
// unbounded), so faces that run side by side touch no common entry and each finds the stores as
// one thread leaves them for it. Faces without a surface get no rings and no place.
struct RingPlan {
  std::vector<std::size_t> faces;                    // in face order
  std::vector<std::vector<std::size_t>> followers;   // per entry of `faces`: entries waiting for it
  std::vector<std::size_t> waits;                    // per entry: how many entries it waits for
};

RingPlan ring_plan(std::span<const SolidFace> faces) {
  RingPlan plan;
  std::unordered_map<EdgeId, std::size_t, orvalinth::IdHash> by_edge;
  std::unordered_map<std::uint64_t, std::size_t, orvalinth::IdHash> by_surface;
  std::unordered_map<PointKey, std::size_t, PointKeyHash> by_point;
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::size_t barrier = none;  // the latest entry of unbounded reach
  TrimReach reach;
  std::vector<EdgeId> edges;
  std::vector<std::size_t> before;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (faces[i].patch == nullptr) continue;
    reach = {};
    edges.clear();
    for (const FaceLoop& loop : faces[i].loops)
      for (const Trim* trim : loop.trims) {
        if (trim == nullptr) continue;
        if (const auto edge = trim->edge()) edges.push_back(*edge);
        trim->reach(reach);
      }
    const std::size_t at = plan.faces.size();
    before.clear();
    if (reach.unbounded) {
      for (std::size_t k = barrier == none ? 0 : barrier; k < at; ++k) before.push_back(k);
    } else {
      if (barrier != none) before.push_back(barrier);
      const auto after = [&before](const auto& map, const auto& key) {
        if (const auto found = map.find(key); found != map.end()) before.push_back(found->second);
      };
      for (const EdgeId e : edges) after(by_edge, e);
      for (const std::uint64_t s : reach.surfaces) after(by_surface, s);
      for (const Vec3& p : reach.ends) after(by_point, point_key(p));
      std::sort(before.begin(), before.end());
      before.erase(std::unique(before.begin(), before.end()), before.end());
    }
    for (const EdgeId e : edges) by_edge[e] = at;
    for (const std::uint64_t s : reach.surfaces) by_surface[s] = at;
    for (const Vec3& p : reach.ends) by_point[point_key(p)] = at;
    if (reach.unbounded) barrier = at;
    plan.faces.push_back(i);
    plan.followers.emplace_back();
    plan.waits.push_back(before.size());
    for (const std::size_t k : before) plan.followers[k].push_back(at);
  }
  return plan;
}

// Runs ring(face) for every face of the plan on the calling thread's shared run, each once every
// face it waits for has run. A runner takes the earliest face that is free to run until none is;
// when a face it ran leaves more than one free, it starts runners for them on the run's workers,
// so no worker sits waiting for a face to come free. The runner that frees the last faces runs
// them, so every face runs. A fault is raised again once all have run: the one of the earliest
// face, which one thread meets first.
template <class Ring>
void run_ring_plan(RingPlan& plan, Ring&& ring) {
  orvalinth::ShortLock lock;
  std::set<std::size_t> ready;
  for (std::size_t k = 0; k < plan.faces.size(); ++k)
    if (plan.waits[k] == 0) ready.insert(k);
  std::vector<std::exception_ptr> faults(plan.faces.size());
  // Runners start runners no deeper than this; deeper ones go on alone.
  constexpr std::size_t deepest = 24;
  const auto runner = [&](const auto& self, std::size_t depth) -> void {
    while (true) {
      std::size_t k = 0;
      {
        const std::lock_guard held(lock);
        if (ready.empty()) return;
        k = *ready.begin();
        ready.erase(ready.begin());
      }
      try {
        ring(plan.faces[k]);
      } catch (...) {
        faults[k] = std::current_exception();
      }
      // The faces waiting for this one are let go even when it failed.
      std::size_t free = 0;
      {
        const std::lock_guard held(lock);
        for (const std::size_t f : plan.followers[k])
          if (--plan.waits[f] == 0) ready.insert(f);
        free = ready.size();
      }
      if (free > 1 && depth < deepest)
        orvalinth::parallel_for(free, [&](std::size_t) { self(self, depth + 1); });
    }
  };
  orvalinth::parallel_for(std::max<std::size_t>(ready.size(), 1), [&](std::size_t) { runner(runner, 0); });
  for (const std::exception_ptr& fault : faults)
    if (fault) std::rethrow_exception(fault);
}

}  // namespace

std::size_t triangle_budget(std::size_t faces) {
  const std::size_t per_face = faces > std::numeric_limits<std::size_t>::max() / 2000
                                   ? std::numeric_limits<std::size_t>::max()
                                   : 2000 * faces;
  return std::max<std::size_t>(per_face, 1000000);
}

Degeneracy degeneracy(const Patch& patch, std::span<const Vec2> o) {
  Degeneracy d;
  const auto [ru, rv] = patch.param_domain();
  const double du = std::fabs(ru.second - ru.first), dv = std::fabs(rv.second - rv.first);
  if (du * dv > 0 && std::fmin(du, dv) >= 1e-6 * std::fmax(std::fmax(du, dv), 1e-300)) {
    double a = 0;
    for (std::size_t i = 0; i < o.size(); ++i) a += o[i].cross(o[(i + 1) % o.size()]);
    d.area_ratio = std::fabs(a * 0.5) / (du * dv);
  }
  const auto [thick, length] = principal_extents(o);
  d.thick_ratio = thick / std::fmax(length, 1e-300);
  d.refused = d.area_ratio < 1e-10 && d.thick_ratio < 1e-6;
  return d;
}

namespace {

// For every side of every triangle (the side from corner c to the next corner of its triangle),
// the side of the other triangle when exactly two sides run along that undirected edge, else
// `lone`. Sides are placed by their edge's smaller vertex (a counting sort) and each vertex's few
// sides put in order of the larger one, so that an edge's sides come side by side. Corners are
// counted in `Corner`, the narrowest type that holds them all.
template <class Corner>
std::vector<Corner> edge_twins(std::span<const std::uint32_t> ix, std::size_t vertices) {
  constexpr Corner lone = std::numeric_limits<Corner>::max();
  const std::size_t nt = ix.size() / 3;
  // start[v + 1] counts the sides whose smaller end is v; after the sum, start[v] is where v's
  // sides begin, and it moves on to where they end as they are placed.
  std::vector<Corner> start(vertices + 1, 0);
  const auto each_side = [&](auto&& visit) {
    for (std::size_t t = 0; t < nt; ++t)
      for (std::size_t e = 0; e < 3; ++e) {
        const std::uint32_t a = ix[3 * t + e], b = ix[3 * t + (e + 1) % 3];
        if (a != b) visit(std::min(a, b), std::max(a, b), static_cast<Corner>(3 * t + e));
      }
  };
  each_side([&](std::uint32_t lo, std::uint32_t, Corner) { ++start[std::size_t{lo} + 1]; });
  for (std::size_t v = 0; v < vertices; ++v) start[v + 1] += start[v];
  std::vector<Corner> twin(ix.size(), lone);
  if constexpr (sizeof(Corner) == sizeof(std::uint32_t)) {
    // A side is one word, the larger vertex above the corner: its order is the pair's order, and
    // one comparison orders two sides.
    const auto sides = std::make_unique_for_overwrite<std::uint64_t[]>(start[vertices]);
    each_side([&](std::uint32_t lo, std::uint32_t hi, Corner c) { sides[start[lo]++] = std::uint64_t{hi} << 32 | c; });
    std::uint64_t* first = sides.get();
    for (std::size_t v = 0; v < vertices; ++v) {
      std::uint64_t* const last = sides.get() + start[v];
      std::uint64_t* const run = first;
      first = last;
      if (last - run < 2) continue;
      fem::sort_short(run, last);
      for (std::uint64_t* i = run; i < last;) {
        std::uint64_t* j = i + 1;
        while (j < last && (*j >> 32) == (*i >> 32)) ++j;
        if (j - i == 2) {
          twin[static_cast<std::uint32_t>(i[0])] = static_cast<Corner>(static_cast<std::uint32_t>(i[1]));
          twin[static_cast<std::uint32_t>(i[1])] = static_cast<Corner>(static_cast<std::uint32_t>(i[0]));
        }
        i = j;
      }
    }
    return twin;
  }
  struct Side {
    std::uint32_t other;  // the edge's larger vertex
    Corner corner;
    bool operator<(const Side& s) const { return other != s.other ? other < s.other : corner < s.corner; }
  };
  std::vector<Side> sides(start[vertices]);
  each_side([&](std::uint32_t lo, std::uint32_t hi, Corner c) { sides[start[lo]++] = {hi, c}; });
  std::size_t begin = 0;
  for (std::size_t v = 0; v < vertices; ++v) {
    const auto first = sides.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = sides.begin() + static_cast<std::ptrdiff_t>(start[v]);
    begin = start[v];
    if (last - first < 2) continue;
    if (last - first > 16) {
      std::sort(first, last);
    } else {
      for (auto i = first + 1; i < last; ++i)
        for (auto j = i; j != first && *j < *(j - 1); --j) std::iter_swap(j, j - 1);
    }
    for (auto i = first; i < last;) {
      auto j = i + 1;
      while (j < last && j->other == i->other) ++j;
      if (j - i == 2) {
        twin[i->corner] = (i + 1)->corner;
        twin[(i + 1)->corner] = i->corner;
      }
      i = j;
    }
  }
  return twin;
}

// Joins the triangles into sheets across edges of exactly two sides, turning each triangle met
// (by trading its last two corners) when it runs the shared edge the same way as the triangle it
// was reached from; a triangle's sheet is fixed, and it is turned or not, when it is first met.
// Returns each triangle's sheet and the number of sheets.
template <class Corner>
std::pair<std::vector<Corner>, std::size_t> join_sheets(std::vector<std::uint32_t>& ix, std::size_t vertices) {
  constexpr Corner lone = std::numeric_limits<Corner>::max();
  const std::vector<Corner> twin = edge_twins<Corner>(ix, vertices);
  const std::size_t nt = ix.size() / 3;
  std::vector<Corner> sheet(nt, lone);
  // Turned triangles: their sides 0 and 2 as now wound are sides 2 and 0 as first wound.
  // Flags of bool rather than bytes: a store to one cannot change the corners as far as the
  // compiler can tell, so the walk keeps what it read of them.
  const std::unique_ptr<bool[]> turned(new bool[nt]());
  std::size_t sheets = 0;
  std::vector<std::size_t> stack;
  for (std::size_t t = 0; t < nt; ++t) {
    if (sheet[t] != lone) continue;
    sheet[t] = static_cast<Corner>(sheets++);
    stack.push_back(t);
    while (!stack.empty()) {
      const std::size_t x = stack.back();
      stack.pop_back();
      for (std::size_t e = 0; e < 3; ++e) {
        const std::uint32_t a = ix[3 * x + e], b = ix[3 * x + (e + 1) % 3];
        if (a == b) continue;
        const Corner other = twin[3 * x + (turned[x] ? 2 - e : e)];
        if (other == lone) continue;
        const std::size_t y = other / 3;
        if (sheet[y] != lone) continue;
        // y is met for the first time, so it is still wound as it came.
        if ((ix[other] < ix[3 * y + (other % 3 + 1) % 3]) == (a < b)) {
          std::swap(ix[3 * y + 1], ix[3 * y + 2]);
          turned[y] = true;
        }
        sheet[y] = sheet[x];
        stack.push_back(y);
      }
    }
  }
  return {std::move(sheet), sheets};
}

template <class Corner>
void orient_sheets_counted(Mesh& piece, std::size_t vertices) {
  const std::size_t nt = piece.indices.size() / 3;
  auto& ix = piece.indices;
  const auto joined = join_sheets<Corner>(ix, vertices);
  const std::vector<Corner>& sheet = joined.first;
  const std::size_t sheets = joined.second;
  std::vector<double> cos_sum(sheets, 0), dot_sum(sheets, 0);
  std::vector<std::size_t> scored(sheets, 0);
  if (piece.normals.size() == piece.positions.size() && vertices <= piece.positions.size()) {
    const auto& p = piece.positions;
    const auto& n = piece.normals;
    // The triangles' geometric normals are worked out again when a second pass is needed
    // rather than kept: a list as long as the triangles costs more than the arithmetic.
    const auto geometric = [&](std::size_t t) {
      return (p[ix[3 * t + 1]] - p[ix[3 * t]]).cross(p[ix[3 * t + 2]] - p[ix[3 * t]]);
    };
    // Scores, in order, the triangles whose normal is longer than 1e-9 of what largest_at
    // answers for that length; returns the shortest normal scored (infinity when none).
    const auto score = [&](const auto& largest_at) {
      double shortest = INFINITY;
      for (std::size_t t = 0; t < nt; ++t) {
        const Vec3 g = geometric(t);
        const double lg = g.length();
        if (!(lg > 1e-9 * largest_at(lg))) continue;
        const Vec3 m = n[ix[3 * t]] + n[ix[3 * t + 1]] + n[ix[3 * t + 2]];
        const double lm = m.length();
        if (lm == 0) continue;
        const double dot = g.dot(m);
        cos_sum[sheet[t]] += dot / (lg * lm);
        dot_sum[sheet[t]] += dot;
        scored[sheet[t]] += 1;
        shortest = shortest < lg ? shortest : lg;
      }
      return shortest;
    };
    // One pass scores against the largest normal so far, which never exceeds the largest of
    // all: it scores every triangle the largest of all lets through, in the same order, and
    // more only when a triangle scored falls short of 1e-9 of the largest of all. Then (never
    // on an ordinary piece) the scores are made again against the largest of all.
    double largest = 0;
    const double shortest = score([&](double lg) { return largest = orvalinth::inline_fmax(largest, lg); });
    if (!(shortest > 1e-9 * largest)) {
      std::fill(cos_sum.begin(), cos_sum.end(), 0.0);
      std::fill(dot_sum.begin(), dot_sum.end(), 0.0);
      std::fill(scored.begin(), scored.end(), std::size_t{0});
      score([&](double) { return largest; });
    }
  }
  const std::unique_ptr<bool[]> turned(new bool[sheets]());
  std::vector<std::size_t> sheet_triangles(sheets, 0);
  for (std::size_t t = 0; t < nt; ++t) sheet_triangles[sheet[t]] += 1;
  for (std::size_t k = 0; k < sheets; ++k) {
    const double mean = scored[k] > 0 ? cos_sum[k] / static_cast<double>(scored[k]) : 0;
    if (scored[k] > 0 && mean <= -0.1)
      turned[k] = true;
    else if (scored[k] > 0 && mean >= 0.1)
      turned[k] = false;
    else
      turned[k] = dot_sum[k] < 0;
  }
  trace([&] {
    std::string means = "[";
    std::size_t turned_count = 0;
    for (std::size_t k = 0; k < sheets; ++k) {
      if (k) means += ", ";
      const double mean = cos_sum[k] / static_cast<double>(std::max<std::size_t>(scored[k], 1));
      means += '"';
      if (!(mean < 0)) means += '+';
      means += orvalinth::fixed(mean, 2);
      means += '"';
      if (turned[k]) turned_count += sheet_triangles[k];
    }
    return "winding: " + std::to_string(sheets) + " sheet(s) over " + std::to_string(nt) + " triangles, counts " +
           list_text(sheet_triangles) + ", mean cosines " + means + "] (turned under -" +
           orvalinth::plain(0.1) + "); " + std::to_string(turned_count) + " triangles turned";
  });
  for (std::size_t t = 0; t < nt; ++t)
    if (turned[sheet[t]]) std::swap(ix[3 * t], ix[3 * t + 1]);
}

}  // namespace

void orient_sheets(Mesh& piece) {
  std::size_t vertices = 0;
  for (const std::uint32_t v : piece.indices) vertices = std::max(vertices, std::size_t{v} + 1);
  if (piece.indices.size() < std::numeric_limits<std::uint32_t>::max())
    orient_sheets_counted<std::uint32_t>(piece, vertices);
  else
    orient_sheets_counted<std::uint64_t>(piece, vertices);
}

SolidMesh mesh_solid_inner(std::span<const SolidFace> faces, bool simple, std::uint8_t uv_mode,
                           std::optional<FemRequest> fem, double tolerance, double edge_ceiling, double share) {
  SolidMesh out;
  Settings s;
  s.simple = simple;
  s.uv_mode = uv_mode;
  // The fillers follow the surface as closely as the rings do: a station span whose middle
  // strays by the whole tolerance leaves curved faces a fraction of a percent short in area and
  // volume even at the finest quality. Measured over the corpus STEP files: at the whole
  // tolerance they mesh with 43 % fewer triangles, but at quality 0.5 pr1sy.stp comes out 1.1 %
  // and bug24283_spheres.stp 1.5 % short in volume, and centroids stray up to 0.98 of the
  // tolerance (0.6 at the quarter).
  s.tolerance = tolerance * share;
  s.fill_tolerance = std::fmax(tolerance * share, 1e-9);
  s.fem_size = fem ? fem->max_size : 0.0;
  constexpr double root_half = 0.7071067811865476;
  if (s.fem_size <= 0)
    s.ceiling = edge_ceiling;
  else if (edge_ceiling <= 0)
    s.ceiling = s.fem_size * root_half;
  else
    s.ceiling = std::fmin(edge_ceiling, s.fem_size * root_half);
  const std::size_t budget = triangle_budget(faces.size());
  s.triangle_limit = budget;

  // On a thread of a shared run the faces are ringed on its workers in an order that gives what
  // one thread gives (see ring_plan); traced faces write their lines in face order, so a traced
  // body stays on its own thread.
  const bool traced = !std::holds_alternative<meshdbg::Wanted::Off>(meshdbg::wanted().state);
  const bool shared_run = orvalinth::SharedWork::current() != nullptr && !traced;

  StraightChords straight;
  Provenance provenance;
  orvalinth::ShortLock fixed_lock;
  const RingStores stores{out.shared_edge_points, straight, provenance, &fixed_lock};
  std::vector<std::optional<FaceRings>> rings(faces.size());
  // Faces left out because their parameters cross a fold: filled in space at the end.
  std::unique_ptr<bool[]> folded(new bool[faces.size()]());
  const auto ring_face = [&](std::size_t i) {
    orvalinth::throw_if_cancelled();
    const meshdbg::PassGuard pass;
    meshdbg::set_current_face(i);
    if (faces[i].patch == nullptr) return;
    rings[i] = face_rings(faces[i], *faces[i].patch, stores, tolerance, s.fem_size, share, &folded[i]);
  };
  if (shared_run) {
    RingPlan plan = ring_plan(faces);
    run_ring_plan(plan, ring_face);
  } else {
    for (std::size_t i = 0; i < faces.size(); ++i) ring_face(i);
  }

  orvalinth::throw_if_cancelled();
  // The filler's turning limit, from the tolerance against the body's size, read off the box of
  // every ring point (a box that can only fall short of the body's, which loosens the limit).
  // Measured over the corpus STEP files: without it they mesh with 15 % fewer triangles and stay
  // within their volume and area marks, but the torus-rich body 2 of trj6_pm4-ec-203.stp keeps
  // only 3,152 of its 21,872 triangles at quality 1 and its worst centroid strays twice as far
  // (0.15 of the tolerance for 0.08): the limit is what keeps fine qualities fine on such faces.
  {
    std::optional<orvalinth::math::Aabb> box;
    const auto add = [&](const std::vector<Vec3>& points) {
      for (const Vec3& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        if (box)
          box->add(p);
        else
          box = orvalinth::math::Aabb::of_point(p);
      }
    };
    for (const std::optional<FaceRings>& r : rings) {
      if (!r) continue;
      add(r->outer_points);
      for (const std::vector<Vec3>& h : r->holes_points) add(h);
    }
    if (box) s.turn = grid::turn_limit(tolerance, box->diagonal());
  }

  const double w = 0.11 * tolerance;
  std::vector<const Patch*> patches;
  patches.reserve(faces.size());
  for (const SolidFace& f : faces) patches.push_back(f.patch);
  FemPoints fem_points;
  const std::vector<PointKeys> welded = weld_rings(rings, patches, straight, provenance, w,
                                                   std::fmax(w * 1e-6, 1e-300), fem ? &fem_points : nullptr);

  // One face's triangles: its rings cut into pieces, each filled and finished.
  struct FaceMeshed {
    Mesh mesh;
    std::size_t refused_pieces = 0;
  };
  // The faces' fills borrow their large working tables from here, face after face.
  scratch::Pool scratch_pool;
  const auto mesh_face = [&](std::size_t i) {
    const scratch::Pool::Lease lease(scratch_pool);
    FaceMeshed made;
    orvalinth::throw_if_cancelled();
    const meshdbg::PassGuard pass;
    meshdbg::set_current_face(i);
    if (!rings[i] || faces[i].patch == nullptr) {
      trace([] { return std::string("route: no rings -- nothing meshed"); });
      return made;
    }
    const Patch& patch = *faces[i].patch;
    std::vector<FaceRings> pieces;
    {
      const Wrap wrap = wrap_of(patch);
      for (FaceRings& cut : pinch_pieces(patch, *rings[i]))
        for (FaceRings& p : split_at_touches(std::move(cut), wrap, welded[i])) pieces.push_back(std::move(p));
    }
    trace([&] {
      std::vector<std::size_t> sizes;
      for (const FaceRings& p : pieces) sizes.push_back(p.outer.size());
      return "pieces: " + std::to_string(pieces.size()) + " (outer sizes " + list_text(sizes) + ")";
    });
    for (const FaceRings& piece : pieces) {
      orvalinth::throw_if_cancelled();
      const Degeneracy d = degeneracy(patch, piece.outer);
      trace([&] {
        return "piece: outer " + std::to_string(piece.outer.size()) + " pts, " + std::to_string(piece.holes.size()) +
               " holes, area / domain " + orvalinth::sci(d.area_ratio) + " (degenerate under " +
               orvalinth::sci(1e-10) + "), thick / long " + orvalinth::sci(d.thick_ratio) + " (degenerate under " +
               orvalinth::sci(1e-6) + ")";
      });
      if (d.refused) {
        trace([] { return std::string("route: refused as degenerate"); });
        ++made.refused_pieces;
        continue;
      }
      finish_piece(made.mesh, fill_piece(patch, piece, s), faces[i].reversed);
    }
    return made;
  };

  // The faces are independent of each other from here on: on a thread of a shared run they are
  // meshed on its workers, each into its own mesh, and joined below in face order exactly as
  // one thread joins them. A face that starts once the faces done so far reach the budget is
  // left for the join, which meshes it only if the faces before it fall short. Traced faces
  // write their lines in face order, so a traced body stays on its own thread.
  std::vector<std::optional<FaceMeshed>> made(faces.size());
  if (shared_run) {
    std::atomic<std::size_t> produced{0};
    orvalinth::parallel_for(faces.size(), [&](std::size_t i) {
      if (produced.load(std::memory_order_relaxed) >= budget) return;
      made[i] = mesh_face(i);
      produced.fetch_add(made[i]->mesh.indices.size() / 3, std::memory_order_relaxed);
    });
  } else {
    // One thread meshes the faces in order while the faces before stay under the budget: the
    // faces the join below would mesh, made ahead so that the body's lists can be sized once.
    std::size_t produced = 0;
    for (std::size_t i = 0; i < faces.size() && produced < budget; ++i) {
      made[i] = mesh_face(i);
      produced += made[i]->mesh.indices.size() / 3;
    }
  }
  {
    // The body's lists take every face made so far at once, rather than growing (and copying
    // what they hold) face after face.
    std::size_t vertices = out.mesh.positions.size(), corners = out.mesh.indices.size();
    bool normals = !out.mesh.normals.empty(), uvs = !out.mesh.uvs.empty();
    for (const auto& face : made)
      if (face) {
        vertices += face->mesh.positions.size();
        corners += face->mesh.indices.size();
        normals = normals || !face->mesh.normals.empty();
        uvs = uvs || !face->mesh.uvs.empty();
      }
    out.mesh.positions.reserve(vertices);
    if (normals) out.mesh.normals.reserve(vertices);
    if (uvs) out.mesh.uvs.reserve(vertices);
    out.mesh.indices.reserve(corners);
  }
  // On a shared run the faces are copied into the body's lists side by side, each where the
  // join below would append it, when that join would take only faces already made and none has
  // colours (whose lists it fills in for the faces without): the lists come out the same.
  if (shared_run && out.mesh.colours.empty()) {
    struct Place {
      std::size_t positions = 0, normals = 0, uvs = 0, indices = 0;
    };
    std::vector<Place> at(faces.size() + 1);
    Place end{out.mesh.positions.size(), out.mesh.normals.size(), out.mesh.uvs.size(), out.mesh.indices.size()};
    bool joinable = true;
    const Mesh* last_with_uvs = nullptr;
    for (std::size_t i = 0; i < faces.size() && joinable; ++i) {
      at[i] = end;
      if (end.indices / 3 >= budget) {
        made[i].reset();
        continue;
      }
      if (!made[i] || !made[i]->mesh.colours.empty()) {
        joinable = false;
        break;
      }
      const Mesh& m = made[i]->mesh;
      end.positions += m.positions.size();
      end.normals += m.normals.size();
      end.uvs += m.uvs.size();
      end.indices += m.indices.size();
      if (!m.uvs.empty()) last_with_uvs = &m;
    }
    at[faces.size()] = end;
    if (joinable) {
      if (last_with_uvs != nullptr) out.mesh.world_uvs = last_with_uvs->world_uvs;
      out.mesh.positions.resize(end.positions);
      out.mesh.normals.resize(end.normals);
      out.mesh.uvs.resize(end.uvs);
      out.mesh.indices.resize(end.indices);
      orvalinth::parallel_for(faces.size(), [&](std::size_t i) {
        if (!made[i]) return;
        const Mesh& m = made[i]->mesh;
        const Place& p = at[i];
        std::copy(m.positions.begin(), m.positions.end(), out.mesh.positions.begin() + p.positions);
        std::copy(m.normals.begin(), m.normals.end(), out.mesh.normals.begin() + p.normals);
        std::copy(m.uvs.begin(), m.uvs.end(), out.mesh.uvs.begin() + p.uvs);
        const auto shift = static_cast<std::uint32_t>(p.positions);
        std::transform(m.indices.begin(), m.indices.end(), out.mesh.indices.begin() + p.indices,
                       [shift](std::uint32_t v) { return v + shift; });
        made[i]->mesh = {};
      });
      out.face_triangles.reserve(faces.size());
      for (std::size_t i = 0; i < faces.size(); ++i) {
        out.face_triangles.push_back(static_cast<std::uint32_t>((at[i + 1].indices - at[i].indices) / 3));
        if (made[i]) out.refused_pieces += made[i]->refused_pieces;
      }
      made.clear();
    }
  }
  for (std::size_t i = 0; i < made.size(); ++i) {
    orvalinth::throw_if_cancelled();
    const std::size_t before = out.mesh.indices.size() / 3;
    if (before >= budget) {
      out.face_triangles.push_back(0);
      continue;
    }
    const FaceMeshed face = made[i] ? std::move(*made[i]) : mesh_face(i);
    made[i].reset();
    out.refused_pieces += face.refused_pieces;
    out.mesh.append(face.mesh);
    const std::size_t after = out.mesh.indices.size() / 3;
    out.face_triangles.push_back(static_cast<std::uint32_t>(after - before));
  }

  orvalinth::throw_if_cancelled();
  // The fins and the body's orientation both tell positions apart by their bits: one list serves
  // both while the positions stay as they are.
  out.same_bits = pole::first_at_same_bits(out.mesh.positions);
  pole::remove_fins(out.mesh, out.face_triangles, out.same_bits);
  if (std::any_of(folded.get(), folded.get() + faces.size(), [](bool f) { return f; })) {
    fill_unread_faces(out.mesh, out.face_triangles, faces, std::span<const bool>(folded.get(), faces.size()), tolerance,
                      out.same_bits);
    out.same_bits = {};
  }
  if (fem && fem->point_edges != nullptr) {
    PointEdges& map = *fem->point_edges;
    map.clear();
    provenance.each([&](const PointKey& key, std::span<const EdgeId> edges) {
      map.emplace(key, std::vector<EdgeId>(edges.begin(), edges.end()));
    });
    for (const auto& [point, edge] : fem_points) {
      auto& list = map[point_key(point)];
      if (std::find(list.begin(), list.end(), edge) == list.end()) list.push_back(edge);
    }
  }
  return out;
}

}  // namespace orvalinth_brep::solid

namespace orvalinth_brep::trimmed_brep {

namespace {

struct Full {
  solid::SolidMesh inner;
  std::vector<std::uint32_t> face_triangles;
  double size = 0;  // body.extent()
};

// Prepares the faces, meshes them, makes them agree and, on a closed body, face outward.
// `beside`, when given, reads what the mesher left (not the mesh, which the orientation turns
// meanwhile) beside the orientation.
Full mesh_body(const TrimmedBrep& body, bool simple, std::uint8_t uv_mode, std::optional<solid::FemRequest> fem,
               double tolerance, double edge_ceiling, double share = solid::ring_share,
               const std::function<void(const solid::SolidMesh&)>& beside = {}) {
  Full out;
  // A body whose size or tolerance is not a finite number, or that is more than 1e12 tolerances
  // across, cannot be meshed to that tolerance within any budget (and its numbers would overflow
  // on the way): every face is left without triangles, which the readers note. So is a body more
  // than 1e150 across or out, whose squared distances overflow (a sphere of radius 1e200 at 1 % of
  // its size wove its rings for ever; one of radius 1e308 has a box too large to give an extent).
  const double size = body.extent();
  out.size = size;
  const auto too_far = [](const Vec3& p) {
    return std::fabs(p.x) > 1e150 || std::fabs(p.y) > 1e150 || std::fabs(p.z) > 1e150;
  };
  const bool beyond = size > 1e150 || std::any_of(body.edge_points.begin(), body.edge_points.end(), [&](const auto& list) {
                        return std::any_of(list.begin(), list.end(), too_far);
                      });
  if (!std::isfinite(size) || beyond || !std::isfinite(tolerance) || (tolerance > 0 && size > 1e12 * tolerance)) {
    out.face_triangles.assign(body.faces.size(), 0);
    if (beside) beside(out.inner);
    return out;
  }
  auto prepared = std::make_unique<const PreparedFaces>(body);
  const std::vector<Index> face_ids(prepared->face_indices().begin(), prepared->face_indices().end());
  out.face_triangles.assign(body.faces.size(), 0);
  out.inner = solid::mesh_solid_inner(prepared->faces(), simple, uv_mode, fem, tolerance, edge_ceiling, share);
  orvalinth::throw_if_cancelled();
  // The body's last steps side by side on a shared run: the orientation, the freeing of the
  // preparation (a large body's takes as long as its orientation) and the caller's own. Each
  // reads or frees what the others leave alone, so the outcome is one thread's.
  const auto orient = [&] {
    Mesh& mesh = out.inner.mesh;
    // The orientation turns triangles and normals only: the positions, and with them the list
    // of positions of the same bits, stay as they are for the leak check.
    body.orient_faces_together(mesh, out.inner.face_triangles, face_ids, out.inner.same_bits);
    orvalinth::throw_if_cancelled();
    if (mesh.indices.size() >= 3 && TrimmedBrep::encloses_a_solid(body.trims) && !(mesh.signed_volume() >= 0)) {
      for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
      for (Vec3& n : mesh.normals) n = Vec3{-n.x, -n.y, -n.z};
    }
    for (std::size_t i = 0; i < face_ids.size() && i < out.inner.face_triangles.size(); ++i)
      out.face_triangles[face_ids[i]] = out.inner.face_triangles[i];
  };
  orvalinth::parallel_for(beside ? 3 : 2, [&](std::size_t task) {
    if (task == 0)
      orient();
    else if (task == 1)
      prepared.reset();
    else
      beside(out.inner);
  });
  return out;
}

}  // namespace

FaceMesh mesh_faces_reporting_uv(const TrimmedBrep& body, bool simple, std::uint8_t uv_mode, double tolerance,
                                 double edge_ceiling) {
  Full full = mesh_body(body, simple, uv_mode, std::nullopt, tolerance, edge_ceiling);
  return {std::move(full.inner.mesh), std::move(full.face_triangles), full.inner.refused_pieces};
}

EdgeMesh mesh_with_edge_ids_reporting_uv(const TrimmedBrep& body, bool simple, std::uint8_t uv_mode, double tolerance,
                                         double edge_ceiling) {
  std::vector<std::vector<Vec3>> edge_lines;
  std::vector<std::optional<EdgeId>> edge_keys;
  const auto lines = [&](const solid::SolidMesh& inner) {
    // The shared edges in the order of their ids: the table's own order changes with its seed.
    std::vector<std::pair<EdgeId, const std::vector<Vec3>*>> shared;
    shared.reserve(inner.shared_edge_points.size());
    for (const auto& [key, line] : inner.shared_edge_points) shared.emplace_back(key, &line);
    std::sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, points] : shared) {
      const std::vector<Vec3>& line = *points;
      double longest = 0;
      for (std::size_t k = 1; k < line.size(); ++k) longest = std::fmax(longest, (line[k] - line[k - 1]).length());
      const double tol = line.size() < 2 ? 0.0 : 1e-7 * longest;
      edge_lines.push_back(orvalinth::flatten::simplify(line, tol));
      edge_keys.emplace_back(key);
    }
  };
  Full full = mesh_body(body, simple, uv_mode, std::nullopt, tolerance, edge_ceiling, solid::ring_share, lines);
  return {std::move(full.inner.mesh), std::move(edge_lines), std::move(edge_keys), std::move(full.face_triangles),
          full.inner.refused_pieces, full.size, std::move(full.inner.same_bits)};
}

FemMesh fem_raw(const TrimmedBrep& body, double tolerance, double max_size) {
  if (!(std::isfinite(max_size) && max_size >= 0))
    orvalinth::fault("max_size must be finite and >= 0, got " + orvalinth::plain(max_size));
  FemMesh out;
  Full full = mesh_body(body, false, 3, solid::FemRequest{max_size, &out.point_edges}, tolerance, 0);
  out.mesh = std::move(full.inner.mesh);
  out.face_triangles = std::move(full.face_triangles);
  return out;
}

MeshAndCounts mesh_faces(const TrimmedBrep& body, double tolerance, double edge_ceiling) {
  FaceMesh m = mesh_faces_reporting_uv(body, false, 3, tolerance, edge_ceiling);
  return {std::move(m.mesh), std::move(m.face_triangles)};
}

MeshAndCounts mesh_faces_sampled(const TrimmedBrep& body, double tolerance, double edge_ceiling, double share) {
  if (!(share > 0 && share <= 1)) orvalinth::fault("share must be in (0, 1], got " + orvalinth::plain(share));
  Full full = mesh_body(body, false, 3, std::nullopt, tolerance, edge_ceiling, share);
  return {std::move(full.inner.mesh), std::move(full.face_triangles)};
}

MeshAndCounts mesh_faces_with(const TrimmedBrep& body, bool simple, double tolerance, double edge_ceiling) {
  FaceMesh m = mesh_faces_reporting_uv(body, simple, 3, tolerance, edge_ceiling);
  return {std::move(m.mesh), std::move(m.face_triangles)};
}

MeshAndEdges mesh_with_edges(const TrimmedBrep& body, bool simple, double tolerance, double edge_ceiling) {
  EdgeMesh m = mesh_with_edge_ids_reporting_uv(body, simple, 3, tolerance, edge_ceiling);
  return {std::move(m.mesh), std::move(m.edge_lines), m.refused_pieces};
}

MeshEdgesCounts mesh_with_edges_reporting_uv(const TrimmedBrep& body, bool simple, std::uint8_t uv_mode,
                                             double tolerance, double edge_ceiling) {
  EdgeMesh m = mesh_with_edge_ids_reporting_uv(body, simple, uv_mode, tolerance, edge_ceiling);
  return {std::move(m.mesh), std::move(m.edge_lines), std::move(m.face_triangles), m.refused_pieces};
}

std::size_t faces_left_out(std::span<const std::uint32_t> face_triangles) {
  return static_cast<std::size_t>(std::count(face_triangles.begin(), face_triangles.end(), 0U));
}

std::string left_out_note(std::string_view node, std::span<const std::uint32_t> face_triangles) {
  const std::size_t left = faces_left_out(face_triangles);
  if (left == 0) return {};
  std::string text(node);
  text += ": ";
  text += std::to_string(left);
  text += left == 1 ? " face of " : " faces of ";
  text += std::to_string(face_triangles.size());
  text += " left without triangles";
  return text;
}

namespace {

// Whether every side of every triangle meets its reverse exactly once and joins two different
// corners: a mesh the edge census finds nothing open or folded in. One sort of undirected sides
// (the direction in the lowest bit) tells, where the census sorts and searches pairs; a mesh this
// says no to goes to the census for its counts. Sides pair up only in an even number of them.
// A side's corners are `corner(index)`: the index itself, or the first position of its bits.
template <class Corner>
bool sides_pair_up(const Mesh& mesh, Corner&& corner) {
  if (mesh.positions.size() >= (std::size_t{1} << 31) || mesh.indices.size() % 6 != 0) return false;
  // The sides in sorted order: placed by their lower corner (a counting sort, the key's high
  // half), then each corner's few sides sorted on their own. Within a corner's run a side is its
  // key's low half (the higher corner and the direction) in 32 bits; a run of odd length leaves a
  // side without its reverse, as the pairs of the whole list would straddle two runs there.
  // A corner past the positions (never made by the weld), or more sides than 32 bits count,
  // sorts the sides whole instead.
  const std::size_t n = mesh.positions.size();
  const std::size_t corners = mesh.indices.size();
  std::vector<std::uint32_t> start(n + 1, 0);
  bool in_range = corners < (std::size_t{1} << 32);
  for (std::size_t t = 0; t < corners; t += 3)
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = corner(mesh.indices[t + k]), b = corner(mesh.indices[t + (k + 1) % 3]);
      if (a == b) return false;
      if (std::max(a, b) < n)
        ++start[std::size_t{std::min(a, b)} + 1];
      else
        in_range = false;
    }
  if (!in_range) {
    std::vector<std::uint64_t> all;
    all.reserve(corners);
    for (std::size_t t = 0; t < corners; t += 3)
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t a = corner(mesh.indices[t + k]), b = corner(mesh.indices[t + (k + 1) % 3]);
        const std::uint64_t low = std::min(a, b), high = std::max(a, b);
        all.push_back(low << 32 | high << 1 | (a < b ? 0 : 1));
      }
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < all.size(); i += 2)
      if ((all[i] & 1) != 0 || all[i + 1] != (all[i] | 1)) return false;
    return true;
  }
  for (std::size_t v = 0; v < n; ++v) {
    if ((start[v + 1] & 1) != 0) return false;
    start[v + 1] += start[v];
  }
  const auto sides = std::make_unique_for_overwrite<std::uint32_t[]>(corners);
  // `start` moves on to each run's end as the runs fill.
  for (std::size_t t = 0; t < corners; t += 3)
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = corner(mesh.indices[t + k]), b = corner(mesh.indices[t + (k + 1) % 3]);
      sides[start[std::min(a, b)]++] = std::max(a, b) << 1 | (a < b ? 0U : 1U);
    }
  std::uint32_t* run = sides.get();
  for (std::size_t v = 0; v < n; ++v) {
    std::uint32_t* const end = sides.get() + start[v];
    fem::sort_short(run, end);
    for (; run < end; run += 2)
      if ((run[0] & 1) != 0 || run[1] != (run[0] | 1)) return false;
  }
  return true;
}

}  // namespace

std::optional<MeshLeaks> closed_solid_leaks(const TrimmedBrep& body, const Mesh& mesh,
                                            std::span<const std::uint32_t> face_triangles) {
  if (face_triangles.empty() || faces_left_out(face_triangles) > 0) return std::nullopt;
  return closed_solid_leaks(body, mesh, face_triangles, body.extent());
}

std::optional<MeshLeaks> closed_solid_leaks(const TrimmedBrep& body, const Mesh& mesh,
                                            std::span<const std::uint32_t> face_triangles, double extent,
                                            std::span<const std::uint32_t> same_bits) {
  if (face_triangles.empty() || faces_left_out(face_triangles) > 0) return std::nullopt;
  // Positions of the same bits are one point: sides that pair up between them close the mesh
  // as it stands. The weld below only forgives points that miss each other by a hair, where
  // faces meet, and costs more than the rest of the check.
  const std::size_t n = mesh.positions.size();
  const bool read_as_it_stands = same_bits.size() == n;
  if (read_as_it_stands && sides_pair_up(mesh, [&](std::uint32_t v) { return v < n ? same_bits[v] : v; }))
    return std::nullopt;
  // A mesh that is not closed as it stands mostly belongs to a body that is not a closed solid
  // either (a sheet, an open shell): its topology, read first then, spares the weld.
  if (read_as_it_stands && !body.manifold().is_closed_solid()) return std::nullopt;
  Mesh welded;
  welded.positions = mesh.positions;
  welded.indices = mesh.indices;
  welded.weld_positions(1e-9 * extent);
  if (sides_pair_up(welded, [](std::uint32_t v) { return v; })) return std::nullopt;
  std::vector<fem::Triangle> triangles(welded.indices.size() / 3);
  for (std::size_t t = 0; t < triangles.size(); ++t)
    triangles[t] = {welded.indices[3 * t], welded.indices[3 * t + 1], welded.indices[3 * t + 2]};
  const fem::Census census = fem::census(triangles, [](std::uint32_t, std::uint32_t) { return std::nullopt; });
  // Without the list, the topology is read only for a mesh that leaks: most meshes close, and
  // reading it costs more.
  if (census.open.empty() && census.folded.empty()) return std::nullopt;
  if (!read_as_it_stands && !body.manifold().is_closed_solid()) return std::nullopt;
  return MeshLeaks{census.open.size(), census.folded.size()};
}

std::string leaks_text(const MeshLeaks& leaks) {
  std::string text = std::to_string(leaks.open);
  text += " open and ";
  text += std::to_string(leaks.folded);
  text += leaks.folded == 1 ? " folded mesh edge" : " folded mesh edges";
  text += ", though its body is a closed solid and every face got triangles";
  return text;
}

FaceMesh TrimmedBrep::mesh_faces_reporting_uv(bool simple, std::uint8_t uv_mode, double tolerance,
                                               double edge_ceiling) const {
  return trimmed_brep::mesh_faces_reporting_uv(*this, simple, uv_mode, tolerance, edge_ceiling);
}
EdgeMesh TrimmedBrep::mesh_with_edge_ids_reporting_uv(bool simple, std::uint8_t uv_mode, double tolerance,
                                                      double edge_ceiling) const {
  return trimmed_brep::mesh_with_edge_ids_reporting_uv(*this, simple, uv_mode, tolerance, edge_ceiling);
}
FemMesh TrimmedBrep::fem_raw(double tolerance, double max_size) const {
  return trimmed_brep::fem_raw(*this, tolerance, max_size);
}
MeshAndCounts TrimmedBrep::mesh_faces(double tolerance, double edge_ceiling) const {
  return trimmed_brep::mesh_faces(*this, tolerance, edge_ceiling);
}
MeshAndCounts TrimmedBrep::mesh_faces_with(bool simple, double tolerance, double edge_ceiling) const {
  return trimmed_brep::mesh_faces_with(*this, simple, tolerance, edge_ceiling);
}
MeshAndEdges TrimmedBrep::mesh_with_edges(bool simple, double tolerance, double edge_ceiling) const {
  return trimmed_brep::mesh_with_edges(*this, simple, tolerance, edge_ceiling);
}
MeshEdgesCounts TrimmedBrep::mesh_with_edges_reporting_uv(bool simple, std::uint8_t uv_mode, double tolerance,
                                                          double edge_ceiling) const {
  return trimmed_brep::mesh_with_edges_reporting_uv(*this, simple, uv_mode, tolerance, edge_ceiling);
}
Mesh TrimmedBrep::mesh(double tolerance, double edge_ceiling) const {
  return trimmed_brep::mesh_faces_reporting_uv(*this, false, 3, tolerance, edge_ceiling).mesh;
}
std::uint64_t TrimmedBrep::estimate_triangles(double tolerance, double edge_ceiling) const {
  return trimmed_brep::estimate_triangles(*this, tolerance, edge_ceiling);
}

}  // namespace orvalinth_brep::trimmed_brep
