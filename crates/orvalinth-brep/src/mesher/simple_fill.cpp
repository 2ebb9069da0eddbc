// The simple filler.
#include "orvalinth_brep/simple_fill.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth_brep/fill_face.hpp"
#include "orvalinth_brep/fill_guards.hpp"
#include "orvalinth_brep/fill_uv.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/stations.hpp"
#include "mesher_detail.hpp"

namespace orvalinth_brep::solid {

namespace {

inline constexpr std::size_t judged_grid_limit = 250000;

}  // namespace

bool refused_for_cells(const Patch& patch, const std::vector<double>& us, const std::vector<double>& vs,
                       double tolerance, std::size_t triangle_limit) {
  const double cells = demanded_cells(patch, us, vs, tolerance);
  if (!(cells > static_cast<double>(triangle_limit))) return false;
  if (const auto face = meshdbg::current())
    meshdbg::line(*face, "filler: the surface asks for " + orvalinth::sci(cells) + " grid cells, more than the " +
                             std::to_string(triangle_limit) + " triangles allowed: piece refused");
  return true;
}

bool halve_flagged(std::vector<double>& stations, const std::vector<bool>& flags) {
  if (stations.size() < 2) return false;
  std::vector<double> out;
  out.reserve(stations.size());
  for (std::size_t k = 0; k < stations.size(); ++k) {
    out.push_back(stations[k]);
    if (k + 1 < stations.size() && k < flags.size() && flags[k]) {
      // Written so far, the midpoint, and the stations still to come.
      const std::size_t total = out.size() + 1 + (stations.size() - k - 1);
      if (total <= halving_limit) out.push_back((stations[k] + stations[k + 1]) * 0.5);
    }
  }
  const bool grew = out.size() != stations.size();
  stations = std::move(out);
  return grew;
}

namespace {

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

inline constexpr std::size_t not_before = static_cast<std::size_t>(-1);

// For each station of a halved list, its place in the list before halving, or not_before for a
// station halving put in. A station is matched only by its very bits.
std::vector<std::size_t> earlier_stations(const std::vector<double>& now, const std::vector<double>& before) {
  std::vector<std::size_t> out(now.size(), not_before);
  std::size_t k = 0;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (k < before.size() && same_bits(now[i], before[k])) out[i] = k++;
  return out;
}

}  // namespace

void refine_by_cells(const Patch& patch, std::vector<double>& us, std::vector<double>& vs, double tolerance,
                     const std::function<bool(std::size_t i, std::size_t j)>& counts, RefinedGrid* surface) {
  if (surface) {
    surface->nodes.clear();
    surface->centres.clear();
  }
  if (!(tolerance > 0)) return;
  // The grid comes from the patch's grid evaluation (each station's share worked out once), and a
  // round takes the last round's nodes over (halving only puts stations between them; the surface
  // gives a parameter pair the same point every time): only the new rows and columns are
  // evaluated. The centres of the judged cells likewise, as one grid of the midpoints when most
  // cells are judged.
  std::vector<double> last_us, last_vs, pick_u, pick_v, mids_u, mids_v;
  std::vector<std::size_t> new_u, old_u, new_v;
  std::vector<Vec3> last_grid, grid, part, centres, normals;
  std::vector<char> judged;
  while (us.size() >= 2 && vs.size() >= 2 && us.size() * vs.size() <= judged_grid_limit) {
    orvalinth::throw_if_cancelled();
    const std::size_t nu = us.size(), nv = vs.size();
    grid.resize(nu * nv);
    if (last_grid.empty()) {
      patch.grid(us, vs, grid);
    } else {
      const std::vector<std::size_t> from_u = earlier_stations(us, last_us), from_v = earlier_stations(vs, last_vs);
      const std::size_t last_nv = last_vs.size();
      new_u.clear();
      old_u.clear();
      new_v.clear();
      for (std::size_t i = 0; i < nu; ++i) (from_u[i] == not_before ? new_u : old_u).push_back(i);
      for (std::size_t j = 0; j < nv; ++j)
        if (from_v[j] == not_before) new_v.push_back(j);
      // The new rows whole.
      if (!new_u.empty()) {
        pick_u.clear();
        for (std::size_t i : new_u) pick_u.push_back(us[i]);
        part.resize(pick_u.size() * nv);
        patch.grid(pick_u, vs, part);
        for (std::size_t k = 0; k < new_u.size(); ++k)
          std::copy_n(part.begin() + static_cast<std::ptrdiff_t>(k * nv), nv,
                      grid.begin() + static_cast<std::ptrdiff_t>(new_u[k] * nv));
      }
      // The old rows: their old nodes kept, their new columns evaluated.
      for (std::size_t i : old_u)
        for (std::size_t j = 0; j < nv; ++j)
          if (from_v[j] != not_before) grid[i * nv + j] = last_grid[from_u[i] * last_nv + from_v[j]];
      if (!old_u.empty() && !new_v.empty()) {
        pick_u.clear();
        pick_v.clear();
        for (std::size_t i : old_u) pick_u.push_back(us[i]);
        for (std::size_t j : new_v) pick_v.push_back(vs[j]);
        part.resize(pick_u.size() * pick_v.size());
        patch.grid(pick_u, pick_v, part);
        for (std::size_t k = 0; k < old_u.size(); ++k)
          for (std::size_t l = 0; l < new_v.size(); ++l) grid[old_u[k] * nv + new_v[l]] = part[k * new_v.size() + l];
      }
    }
    const auto at = [&](std::size_t i, std::size_t j) -> const Vec3& { return grid[i * nv + j]; };
    const std::size_t cells = (nu - 1) * (nv - 1);
    // Which cells are judged, with their unit normals.
    judged.assign(cells, 0);
    normals.resize(cells);
    std::size_t judged_count = 0;
    for (std::size_t i = 0; i + 1 < nu; ++i)
      for (std::size_t j = 0; j + 1 < nv; ++j) {
        const Vec3 &p00 = at(i, j), &p01 = at(i, j + 1), &p10 = at(i + 1, j), &p11 = at(i + 1, j + 1);
        Vec3 n = (p11 - p00).cross(p01 - p10);
        const double len = n.length();
        if (len <= 1e-30) continue;
        n = n * (1.0 / len);
        if (counts && !counts(i, j)) continue;
        normals[i * (nv - 1) + j] = n;
        judged[i * (nv - 1) + j] = 1;
        ++judged_count;
      }
    centres.resize(cells);
    const bool every_centre = 2 * judged_count >= cells;
    if (every_centre) {
      mids_u.resize(nu - 1);
      mids_v.resize(nv - 1);
      for (std::size_t i = 0; i + 1 < nu; ++i) mids_u[i] = (us[i] + us[i + 1]) * 0.5;
      for (std::size_t j = 0; j + 1 < nv; ++j) mids_v[j] = (vs[j] + vs[j + 1]) * 0.5;
      patch.grid(mids_u, mids_v, centres);
    } else {
      for (std::size_t i = 0; i + 1 < nu; ++i)
        for (std::size_t j = 0; j + 1 < nv; ++j)
          if (judged[i * (nv - 1) + j])
            centres[i * (nv - 1) + j] = patch.point((us[i] + us[i + 1]) * 0.5, (vs[j] + vs[j + 1]) * 0.5);
    }
    std::vector<bool> flag_u(nu - 1, false), flag_v(nv - 1, false);
    bool any = false;
    for (std::size_t i = 0; i + 1 < nu; ++i)
      for (std::size_t j = 0; j + 1 < nv; ++j) {
        if (!judged[i * (nv - 1) + j]) continue;
        const Vec3 &p00 = at(i, j), &p01 = at(i, j + 1), &p10 = at(i + 1, j), &p11 = at(i + 1, j + 1);
        const Vec3& n = normals[i * (nv - 1) + j];
        const Vec3& c = centres[i * (nv - 1) + j];
        const double dev =
            orvalinth::inline_fmin(std::fabs(n.dot(c - (p00 + p11) * 0.5)), std::fabs(n.dot(c - (p01 + p10) * 0.5)));
        if (!(dev > tolerance)) continue;
        const double lu = orvalinth::inline_fmax((p10 - p00).length(), (p11 - p01).length());
        const double lv = orvalinth::inline_fmax((p01 - p00).length(), (p11 - p10).length());
        bool along_u;
        if (std::fabs(lu - lv) <= 1e-9 * orvalinth::inline_fmax(lu, lv))
          along_u = nu <= nv;
        else
          along_u = lu > lv;
        // The longer side is halved, unless its own edges lie within the tolerance while the
        // shorter side's leave the surface by more: halving across a straight side never brings
        // the curved one closer, so a cylinder cell a hair too wide around and long along its
        // rulings would halve its rulings until the grid limit (a 4,000-station wall grown to 65
        // rows) and stay as far off as before.
        const auto off = [&](double u, double v, const Vec3& a, const Vec3& b) {
          return (patch.point(u, v) - (a + b) * 0.5).length() > tolerance;
        };
        const double um = (us[i] + us[i + 1]) * 0.5, vm = (vs[j] + vs[j + 1]) * 0.5;
        const auto u_sides_off = [&] { return off(um, vs[j], p00, p10) || off(um, vs[j + 1], p01, p11); };
        const auto v_sides_off = [&] { return off(us[i], vm, p00, p01) || off(us[i + 1], vm, p10, p11); };
        if (along_u ? v_sides_off() && !u_sides_off() : u_sides_off() && !v_sides_off()) along_u = !along_u;
        if (along_u)
          flag_u[i] = true;
        else
          flag_v[j] = true;
        any = true;
      }
    // The grid of this round is the grid over the final stations when the round flags nothing,
    // or when halving leaves both lists as they were.
    const auto hand_over = [&] {
      if (!surface) return;
      surface->nodes.swap(grid);
      if (every_centre) surface->centres.swap(centres);
    };
    if (!any) {
      hand_over();
      return;
    }
    last_us = us;
    last_vs = vs;
    const bool grew_u = halve_flagged(us, flag_u);
    const bool grew_v = halve_flagged(vs, flag_v);
    if (!grew_u && !grew_v) {
      hand_over();
      return;
    }
    last_grid.swap(grid);
  }
}

std::vector<Vec3> inner_points(const Patch& patch, const std::vector<double>& us, const std::vector<double>& vs,
                               const std::vector<std::uint32_t>& nodes, bool* whole) {
  const std::size_t nu = us.size(), nv = vs.size();
  if (whole) *whole = false;
  std::vector<Vec3> out(nodes.size());
  // Inner nodes exist only on a grid of three stations or more each way.
  const std::size_t inner_u = nu >= 3 ? nu - 2 : 0, inner_v = nv >= 3 ? nv - 2 : 0;
  if (inner_u == 0 || inner_v == 0 || 2 * nodes.size() < inner_u * inner_v) {
    for (std::size_t k = 0; k < nodes.size(); ++k) out[k] = patch.point(us[nodes[k] / nv], vs[nodes[k] % nv]);
    return out;
  }
  std::vector<Vec3> grid(inner_u * inner_v);
  patch.grid(std::span<const double>(us).subspan(1, inner_u), std::span<const double>(vs).subspan(1, inner_v), grid);
  for (std::size_t k = 0; k < nodes.size(); ++k) out[k] = grid[(nodes[k] / nv - 1) * inner_v + (nodes[k] % nv - 1)];
  if (whole) *whole = true;
  return out;
}

std::vector<Vec3> cell_centres(const Patch& patch, const std::vector<double>& us, const std::vector<double>& vs) {
  if (us.size() < 2 || vs.size() < 2) return {};
  std::vector<double> mids_u(us.size() - 1), mids_v(vs.size() - 1);
  for (std::size_t i = 0; i + 1 < us.size(); ++i) mids_u[i] = (us[i] + us[i + 1]) * 0.5;
  for (std::size_t j = 0; j + 1 < vs.size(); ++j) mids_v[j] = (vs[j] + vs[j + 1]) * 0.5;
  std::vector<Vec3> out(mids_u.size() * mids_v.size());
  patch.grid(mids_u, mids_v, out);
  return out;
}

namespace {

// Whether the edge a..b crosses the line through p along u to the right of p: one step of the
// even-odd rule. An edge crosses when p's v lies in [min, max) of its ends' v.
inline bool crosses_right(const Vec2& a, const Vec2& b, Vec2 p) {
  if ((a.y > p.y) == (b.y > p.y)) return false;
  const double x = a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y);
  return x > p.x;
}

}  // namespace

bool inside_ring(const std::vector<Vec2>& ring, Vec2 p) {
  bool in = false;
  for (std::size_t i = 0; i < ring.size(); ++i)
    if (crosses_right(ring[i], ring[(i + 1) % ring.size()], p)) in = !in;
  return in;
}

MaterialIndex::MaterialIndex(const PieceRing& outer, const std::vector<PieceRing>& holes) {
  std::size_t total = outer.params.size();
  for (const PieceRing& h : holes) total += h.params.size();
  edges_.reserve(total);
  add_ring(outer.params, 0);
  for (std::size_t k = 0; k < holes.size(); ++k) add_ring(holes[k].params, static_cast<std::uint32_t>(k + 1));
  rings_ = holes.size() + 1;
  odd_.assign(rings_, 0);
  bands_.emplace(edges_.size(), [&](std::size_t k) { return std::pair{edges_[k].a.y, edges_[k].b.y}; });
}

void MaterialIndex::add_ring(const std::vector<Vec2>& ring, std::uint32_t index) {
  for (std::size_t i = 0; i < ring.size(); ++i) edges_.push_back({ring[i], ring[(i + 1) % ring.size()], index});
}

bool MaterialIndex::contains(Vec2 p) const {
  if (exhausted()) return false;
  const auto visit = [&](std::uint32_t k) {
    ++visits_;
    const Edge& e = edges_[k];
    if (!crosses_right(e.a, e.b, p)) return;
    if (odd_[e.ring] == 0) touched_.push_back(e.ring);
    odd_[e.ring] ^= 1;
  };
  bands_->visit_at(p.y, visit);
  bool in = odd_[0] != 0;
  for (const std::uint32_t r : touched_) {
    if (r != 0 && odd_[r] != 0) in = false;
    odd_[r] = 0;
  }
  touched_.clear();
  return in;
}

namespace {

// Whether the surface over the box stands within `tolerance` of the bilinear blend of its corners.
bool bilinear_within(const Patch& patch, double umin, double vmin, double umax, double vmax, double tolerance) {
  const auto at = [&](double s, double t) { return patch.point(umin + s * (umax - umin), vmin + t * (vmax - vmin)); };
  const Vec3 p00 = at(0, 0), p10 = at(1, 0), p01 = at(0, 1), p11 = at(1, 1);
  double worst = 0;
  for (int a = 0; a <= 4; ++a)
    for (int b = 0; b <= 4; ++b) {
      const double s = a * 0.25, t = b * 0.25;
      const Vec3 blend = p00 * ((1 - s) * (1 - t)) + p10 * (s * (1 - t)) + p01 * ((1 - s) * t) + p11 * (s * t);
      const double d = (at(s, t) - blend).length();
      if (!std::isnan(d)) worst = orvalinth::inline_fmax(worst, d);
    }
  return tolerance >= worst;
}

}  // namespace

Mesh simple_fill_judged(const Patch& patch, const PieceRing& outer, const std::vector<PieceRing>& holes,
                        double tolerance, double max_size, bool flat, bool judge, std::uint8_t uv_mode,
                        double turn, std::size_t triangle_limit) {
  if (outer.params.size() <= 2) return {};
  std::vector<Vec2> params;
  std::vector<Vec3> space;
  std::vector<std::vector<std::uint32_t>> rings;
  const auto take = [&](const PieceRing& ring) {
    std::vector<std::uint32_t> idx;
    idx.reserve(ring.params.size());
    for (std::size_t k = 0; k < ring.params.size(); ++k) {
      idx.push_back(static_cast<std::uint32_t>(params.size()));
      const Vec2 p = ring.params[k];
      params.push_back(p);
      space.push_back(k < ring.points.size() ? ring.points[k] : patch.point(p.x, p.y));
    }
    rings.push_back(std::move(idx));
  };
  take(outer);
  for (const PieceRing& h : holes)
    if (h.params.size() >= 3) take(h);

  const auto [umin, vmin, umax, vmax] = detail::param_box(outer.params);
  auto [us, vs] = filler_stations(patch, umin, vmin, umax, vmax, tolerance, max_size, turn);
  // A piece whose surface asks for more cells than the budget has triangles is refused before
  // any interior point is judged: the stations stopped at their own budget far short of the
  // surface, and every loop over them would work for nothing.
  if (!flat && refused_for_cells(patch, us, vs, tolerance, triangle_limit)) return {};

  const MaterialIndex material(outer, holes);
  bool bilinear = false;
  // The surface at the grid nodes and cell centres, as the refinement evaluated them, while the
  // stations are the ones it left: the interior points read their positions there, and the
  // filler the midpoints of the cells' diagonals.
  RefinedGrid refined;
  if (judge && !flat) {
    // The grid refinement below grows the stations: the test reads them through references.
    const auto counts = [&, &us = us, &vs = vs](std::size_t i, std::size_t j) {
      const std::array<Vec2, 5> tries{Vec2{(us[i] + us[i + 1]) * 0.5, (vs[j] + vs[j + 1]) * 0.5}, Vec2{us[i], vs[j]},
                                      Vec2{us[i + 1], vs[j]}, Vec2{us[i], vs[j + 1]}, Vec2{us[i + 1], vs[j + 1]}};
      return std::any_of(tries.begin(), tries.end(), [&](Vec2 p) { return material.contains(p); });
    };
    refine_by_cells(patch, us, vs, tolerance, counts, &refined);
    const std::size_t refined_u = us.size(), refined_v = vs.size();
    std::tie(us, vs) = cap_grid(std::move(us), std::move(vs));
    // A list the cap thins comes out shorter; kept lists keep their nodes.
    if (us.size() != refined_u || vs.size() != refined_v || refined.nodes.size() != us.size() * vs.size())
      refined = {};
    if (refined.centres.size() != (us.size() - 1) * (vs.size() - 1)) refined.centres.clear();
  } else if (flat && !(max_size > 0)) {
    bilinear = bilinear_within(patch, umin, vmin, umax, vmax, tolerance);
  }

  const delaunay::Rect box{umin, vmin, umax, vmax};
  // The sliver guard and the filler condition the parameters alike: worked out once, when first
  // needed (a piece refused below needs none).
  std::optional<delaunay::Conditioning> cond;
  const auto conditioned = [&, &us = us, &vs = vs]() -> const delaunay::Conditioning& {
    if (!cond) cond = delaunay::conditioning(patch, us, vs, box);
    return *cond;
  };
  // The node of each interior point, in the order they follow the ring points.
  const std::size_t first_interior = params.size();
  std::vector<std::uint32_t> node_of;
  // The guards judge interior stations only: a piece without any (a flat one, or a bilinear
  // one) needs neither.
  if (!bilinear && us.size() >= 3 && vs.size() >= 3) {
    std::vector<std::vector<Vec2>> ring_params{outer.params};
    for (const PieceRing& h : holes)
      if (h.params.size() >= 3) ring_params.push_back(h.params);
    const delaunay::SliverGuard sliver = delaunay::sliver_guard(ring_params, conditioned(), box);
    const delaunay::RimFoldGuard fold = delaunay::rim_fold_guard(patch, params, space, rings, box, tolerance);
    // The stations within the material and clear of the rings, row by row; the fold guard then
    // judges each at its surface point.
    const std::size_t nu = us.size(), nv = vs.size();
    std::vector<std::uint32_t> kept;
    kept.reserve((nu - 2) * (nv - 2));
    for (std::size_t i = 1; i + 1 < nu; ++i) {
      orvalinth::throw_if_cancelled();
      for (std::size_t j = 1; j + 1 < nv; ++j) {
        const Vec2 p{us[i], vs[j]};
        if (!material.contains(p) || delaunay::too_close(sliver, p.x, p.y)) continue;
        kept.push_back(static_cast<std::uint32_t>(i * nv + j));
      }
    }
    if (material.exhausted()) {
      if (const auto face = meshdbg::current())
        meshdbg::line(*face, "filler: the rings cross the grid's lines too often to tell inside from outside: piece "
                             "refused");
      return {};
    }
    // The refinement's nodes when it left them; else the surface at the kept stations, and with
    // one grid for most of them the centres of the cells too, which the filler reads for a chord
    // across a cell's diagonal (on a curved surface: a flat one takes no such chords).
    bool whole = false;
    std::vector<Vec3> points;
    if (refined.nodes.empty()) {
      points = inner_points(patch, us, vs, kept, &whole);
      if (whole && refined.centres.empty() && !patch.is_flat()) refined.centres = cell_centres(patch, us, vs);
    }
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const std::uint32_t node = kept[k];
      const Vec2 p{us[node / nv], vs[node % nv]};
      const Vec3 q = refined.nodes.empty() ? points[k] : refined.nodes[node];
      if (delaunay::refuses(fold, q, p.x, p.y)) continue;
      params.push_back(p);
      space.push_back(q);
      node_of.push_back(node);
    }
  }

  // A triangulation of the points within the rings has, by Euler's formula, two triangles per
  // point inside, one per ring point and two per hole, less two. A piece that would pass the
  // limit on its own is left without triangles before the triangulation and its clean-ups work
  // through it.
  std::size_t ring_points = 0;
  for (const auto& ring : rings) ring_points += ring.size();
  const std::size_t made = 2 * (params.size() - ring_points) + ring_points + 2 * (rings.size() - 1) - 2;
  if (made > triangle_limit) {
    if (const auto face = meshdbg::current())
      meshdbg::line(*face, "simple filler: " + std::to_string(made) + " triangles would pass the limit of " +
                               std::to_string(triangle_limit) + ": none made");
    return {};
  }

  const delaunay::CellCentres centres{refined.centres, vs.size(), first_interior, node_of};
  const auto triangles = delaunay::triangulate_face(patch, params, space, box, rings, us, vs, conditioned(),
                                                    refined.centres.empty() ? nullptr : &centres);
  if (triangles.empty()) return {};
  Mesh m;
  m.positions = std::move(space);
  // The interior points stand on the grid's nodes: their normals take the per-station work once.
  m.normals.resize(params.size());
  for (std::size_t i = 0; i < first_interior; ++i) m.normals[i] = patch.normal(params[i].x, params[i].y);
  patch.normals_at_nodes(us, vs, node_of, std::span<Vec3>(m.normals).subspan(first_interior));
  for (const Vec2& t : uv::face_uvs(patch, params, uv_mode)) m.uvs.push_back({t.x, t.y});
  m.world_uvs = !m.uvs.empty();
  m.indices.reserve(triangles.size() * 3);
  for (const auto& t : triangles) {
    const Vec3 &pa = m.positions[t[0]], &pb = m.positions[t[1]], &pc = m.positions[t[2]];
    const double s = (pb - pa).cross(pc - pa).dot(m.normals[t[0]] + m.normals[t[1]] + m.normals[t[2]]);
    if (s >= 0)
      m.indices.insert(m.indices.end(), {t[0], t[1], t[2]});
    else
      m.indices.insert(m.indices.end(), {t[0], t[2], t[1]});
  }
  return m;
}

}  // namespace orvalinth_brep::solid
