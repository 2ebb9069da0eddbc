// One-face bodies of trimmed, bounded and whole B-spline surfaces, and the per-entity builders
// the document calls for a surface node's body, mesh and triangle estimate.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "orvalinth/numeric.hpp"
#include "orvalinth/nurbs/curve_edit.hpp"
#include "orvalinth_brep/grid.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_iges/geometry.hpp"
#include "support.hpp"

namespace orvalinth_iges::geometry {

using entity::Entity;
using orvalinth::mesh::Mesh;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Sampled;
using orvalinth_brep::TrimmedBrep;

namespace {

// Only entities that are shown are built: not blanked, not physically dependent, geometry.
bool shown(const Entity& e) {
  return !e.blanked && (e.subordinate == 0 || e.subordinate == 2) && e.use_flag == 0;
}

// The face's rings by its type; a 128 is its whole domain.
std::optional<FaceRings> rings_of(const Model& model, const Entity& e, const Sampling& sampling) {
  switch (e.kind) {
    case 128: {
      auto s = surface_of(e);
      if (!s) return std::nullopt;
      Base base{Plain{Surface{std::move(*s)}}, 128};
      auto ring = domain_ring(base);
      if (!ring) return std::nullopt;
      return FaceRings{std::move(*ring), std::move(base), {}};
    }
    case 143: return bounded_rings(model, e, sampling);
    case 144: return trimmed_rings(model, e, sampling);
    default: return std::nullopt;
  }
}

// The surface with the parameter domain of one closed direction (u when `in_u`) moved to start at
// `cut`: the part past the cut first, then the part before it, one period on. The rows of control
// points across that direction are split at the cut and joined the other way round.
std::optional<NurbsSurface> rolled(const NurbsSurface& s, bool in_u, double cut, double period) {
  const std::size_t rows = in_u ? s.count_v : s.count_u;
  const std::size_t along = in_u ? s.count_u : s.count_v;
  const std::size_t degree = in_u ? s.degree_u : s.degree_v;
  const std::vector<double>& knots = in_u ? s.knots_u : s.knots_v;
  const auto at = [&](std::size_t row, std::size_t k) { return in_u ? k * s.count_v + row : row * s.count_v + k; };
  std::vector<NurbsCurve> joined;
  joined.reserve(rows);
  std::optional<double> scale;
  for (std::size_t row = 0; row < rows; ++row) {
    std::vector<Vec3> points;
    std::vector<double> weights;
    for (std::size_t k = 0; k < along; ++k) {
      points.push_back(s.points[at(row, k)]);
      weights.push_back(s.weights[at(row, k)]);
    }
    auto halves = orvalinth::nurbs::split(NurbsCurve::make(degree, std::move(points), std::move(weights), knots), cut);
    if (!halves) return std::nullopt;
    const NurbsCurve& before = halves->first;
    const NurbsCurve& after = halves->second;
    // The two parts meet where the surface closes; their weights there may differ by a factor,
    // the same for every row or the join would change the surface.
    const double ratio = after.weights.back() / before.weights.front();
    if (!std::isfinite(ratio) || !(ratio > 0)) return std::nullopt;
    if (!scale) scale = ratio;
    if (std::abs(ratio - *scale) > 1e-9 * *scale) return std::nullopt;
    NurbsCurve c;
    c.degree = degree;
    c.points = after.points;
    c.weights = after.weights;
    c.knots.assign(after.knots.begin(), after.knots.end() - 1);
    for (std::size_t k = 1; k < before.points.size(); ++k) {
      c.points.push_back(before.points[k]);
      c.weights.push_back(before.weights[k] * *scale);
    }
    for (std::size_t k = degree + 1; k < before.knots.size(); ++k) c.knots.push_back(before.knots[k] + period);
    joined.push_back(std::move(c));
  }
  if (joined.empty()) return std::nullopt;
  const std::size_t count = joined[0].points.size();
  NurbsSurface out = s;
  (in_u ? out.count_u : out.count_v) = count;
  (in_u ? out.knots_u : out.knots_v) = joined[0].knots;
  out.points.assign(count * rows, Vec3{});
  out.weights.assign(count * rows, 1.0);
  for (std::size_t row = 0; row < rows; ++row) {
    if (joined[row].points.size() != count) return std::nullopt;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = in_u ? k * rows + row : row * count + k;
      out.points[i] = joined[row].points[k];
      out.weights[i] = joined[row].weights[k];
    }
  }
  if (!out.is_valid()) return std::nullopt;
  return out;
}

// Rings on a closed B-spline surface written across its seam (a torus face from u = -pi/2 to
// pi/2 on a surface running from 0 to 2 pi): moved by whole periods into the domain and, when they
// still cross its end, the surface rolled so that its domain starts where they do. The surface
// evaluates outside its domain by clamping, so rings left outside would mesh as nothing.
void fit_to_domain(FaceRings& rings) {
  auto* plain = std::get_if<Plain>(&rings.base.form);
  if (plain == nullptr) return;
  auto* nurbs = std::get_if<NurbsSurface>(&plain->surface);
  if (nurbs == nullptr) return;
  const auto closed = plain->surface.closed();
  for (int direction = 0; direction < 2; ++direction) {
    const bool in_u = direction == 0;
    if (!(in_u ? closed.first : closed.second)) continue;
    const auto [d0, d1] = in_u ? nurbs->domain_u() : nurbs->domain_v();
    const double period = d1 - d0;
    const double slack = 1e-9 * std::max(1.0, std::abs(period));
    double lo = INFINITY, hi = -INFINITY;
    const auto each = [&](auto&& f) {
      f(rings.outer);
      for (auto& h : rings.holes) f(h);
    };
    each([&](std::vector<Vec2>& ring) {
      for (const Vec2& p : ring) {
        lo = std::fmin(lo, in_u ? p.x : p.y);
        hi = std::fmax(hi, in_u ? p.x : p.y);
      }
    });
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(period > 0)) continue;
    if (lo >= d0 - slack && hi <= d1 + slack) continue;
    if (hi - lo > period + slack) continue;
    const double shift = -std::floor((lo - d0) / period) * period;
    if (!std::isfinite(shift)) continue;
    each([&](std::vector<Vec2>& ring) {
      for (Vec2& p : ring) (in_u ? p.x : p.y) += shift;
    });
    lo += shift;
    hi += shift;
    if (hi <= d1 + slack || lo <= d0 + slack) continue;
    if (auto moved = rolled(*nurbs, in_u, lo, period)) {
      plain->surface = Surface{std::move(*moved)};
      nurbs = std::get_if<NurbsSurface>(&plain->surface);
    }
  }
}

std::optional<FilledBody> filled(const Model& model, const Entity& e, const Sampling& sampling) {
  auto rings = rings_of(model, e, sampling);
  if (!rings) return std::nullopt;
  fit_to_domain(*rings);
  return fill_brep(rings->base, rings->outer, rings->holes, sampling.tolerance,
                   face_size(rings->base, rings->outer));
}

Mesh grid_mesh(const NurbsSurface& s, float quality) {
  const auto [us, vs] = grid_stations(s, quality);
  Mesh mesh;
  const std::size_t nv = vs.size();
  mesh.positions.reserve(us.size() * nv);
  mesh.normals.reserve(us.size() * nv);
  for (double u : us)
    for (double v : vs) {
      mesh.positions.push_back(s.point(u, v));
      mesh.normals.push_back(s.normal(u, v));
    }
  for (std::size_t i = 0; i + 1 < us.size(); ++i)
    for (std::size_t j = 0; j + 1 < nv; ++j) {
      const auto k = static_cast<std::uint32_t>(i * nv + j);
      const auto w = static_cast<std::uint32_t>(nv);
      mesh.push_triangle(k, k + w, k + 1);
      mesh.push_triangle(k + 1, k + w, k + w + 1);
    }
  return mesh;
}

// A ring's stretches are split at most this deep, adding at most this many points to a face.
constexpr unsigned max_split_depth = 10;
constexpr std::uint64_t max_ring_points = std::uint64_t{1} << 20;
constexpr std::size_t max_grid_points = std::size_t{1} << 20;

// Appends the points strictly between a and b where the surface strays from the chord.
template <class Push>
void split_stretch(const Surface& surface, const Vec2& a, const Vec2& b, double tol, unsigned depth,
                   std::uint64_t& budget, const Push& push) {
  if (depth >= max_split_depth || budget == 0) return;
  const Vec2 m = (a + b) * 0.5;
  const Vec3 pa = surface.point(a.x, a.y), pb = surface.point(b.x, b.y), pm = surface.point(m.x, m.y);
  if (!((pm - (pa + pb) * 0.5).length() > tol)) return;
  --budget;
  split_stretch(surface, a, m, tol, depth + 1, budget, push);
  push(m);
  split_stretch(surface, m, b, tol, depth + 1, budget, push);
}

// One face of a solid: its pointer and whether its outward side is against its surface's normal.
struct SolidFaceUse {
  std::int64_t face = 0;
  bool reversed = false;
};

// The faces of the solid's shells (its shell, then its void shells), each face once (a face
// listed again keeps its first use).
std::vector<SolidFaceUse> solid_face_uses(const Model& model, const Entity& solid) {
  std::vector<SolidFaceUse> out;
  if (solid.kind != 186) return out;
  std::vector<std::pair<std::int64_t, bool>> shells;  // pointer, whether it agrees with its faces
  if (const auto shell = detail::pointer_at(solid.params, 0))
    shells.emplace_back(*shell, value::integer_at(solid.params, 1).value_or(1) != 0);
  std::int64_t voids = value::integer_at(solid.params, 2).value_or(0);
  voids = std::clamp<std::int64_t>(voids, 0, static_cast<std::int64_t>(solid.params.size()));
  for (std::int64_t k = 0; k < voids; ++k) {
    const std::size_t at = 3 + 2 * static_cast<std::size_t>(k);
    if (const auto shell = detail::pointer_at(solid.params, at))
      shells.emplace_back(*shell, value::integer_at(solid.params, at + 1).value_or(1) != 0);
  }
  std::unordered_set<std::int64_t> seen_shells, seen_faces;
  for (const auto& [pointer, agrees] : shells) {
    const Entity* shell = model.find(pointer);
    if (shell == nullptr || shell->kind != 514 || !seen_shells.insert(pointer).second) continue;
    std::int64_t n = value::integer_at(shell->params, 0).value_or(0);
    n = std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(shell->params.size()));
    for (std::int64_t k = 0; k < n; ++k) {
      const std::size_t at = 1 + 2 * static_cast<std::size_t>(k);
      const auto face = detail::pointer_at(shell->params, at);
      if (!face || !seen_faces.insert(*face).second) continue;
      const bool face_agrees = value::integer_at(shell->params, at + 1).value_or(1) != 0;
      out.push_back({*face, face_agrees != agrees});
    }
  }
  return out;
}

// The rings of one face (510) of a solid: its loops (508) on its surface; the first is the outer
// one when the face says so, else the one of largest area. A face without a usable loop on a
// B-spline surface is its whole domain.
std::optional<FaceRings> solid_face_rings(const Model& model, const Entity& face, const Sampling& given) {
  if (face.kind != 510) return std::nullopt;
  SampleBudget budget = face_budget;
  Sampling sampling = given;
  if (sampling.budget == nullptr) sampling.budget = &budget;
  const auto p = detail::pointer_at(face.params, 0);
  const Entity* surface = p ? model.find(*p) : nullptr;
  if (surface == nullptr) return std::nullopt;
  auto base = base_of(model, *surface, sampling);
  if (!base) return std::nullopt;
  std::int64_t n = value::integer_at(face.params, 1).value_or(0);
  n = std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(face.params.size()));
  const bool first_is_outer = value::integer_at(face.params, 2).value_or(0) == 1;
  std::vector<std::vector<Vec2>> rings;
  bool outer_found = false;
  for (std::int64_t k = 0; k < n; ++k) {
    const auto l = detail::pointer_at(face.params, 3 + static_cast<std::size_t>(k));
    const Entity* loop = l ? model.find(*l) : nullptr;
    auto ring = loop != nullptr ? loop_ring(model, *loop, *base, sampling) : std::nullopt;
    if (!ring) continue;
    if (k == 0 && first_is_outer) outer_found = true;
    rings.push_back(std::move(*ring));
  }
  if (rings.empty()) {
    auto whole = domain_ring(*base);
    if (!whole) return std::nullopt;
    return FaceRings{std::move(*whole), std::move(*base), {}};
  }
  std::size_t outer = 0;
  if (!outer_found) {
    const auto area = [](const std::vector<Vec2>& ring) {
      double sum = 0;
      for (std::size_t i = 0; i < ring.size(); ++i) sum += ring[i].cross(ring[(i + 1) % ring.size()]);
      return std::abs(sum);
    };
    double largest = area(rings[0]);
    for (std::size_t i = 1; i < rings.size(); ++i)
      if (const double a = area(rings[i]); a > largest) {
        largest = a;
        outer = i;
      }
  }
  FaceRings out{std::move(rings[outer]), std::move(*base), {}};
  for (std::size_t i = 0; i < rings.size(); ++i)
    if (i != outer) out.holes.push_back(std::move(rings[i]));
  return out;
}

}  // namespace

double face_size(const Base& base, const std::vector<Vec2>& outer) {
  const Surface& surface = base.surface();
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const Vec2& uv : outer) {
    const Vec3 p = surface.point(uv.x, uv.y);
    lo = lo.min(p);
    hi = hi.max(p);
  }
  const double side = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  return std::isfinite(side) && side > 0 ? side : 1.0;
}

std::optional<FilledBody> fill_brep(const Base& base, const std::vector<Vec2>& outer,
                                    const std::vector<std::vector<Vec2>>& holes, double relative_tolerance,
                                    double size) {
  FilledBody out;
  TrimmedBrep& body = out.body;
  body.surfaces.push_back(base.surface());
  orvalinth_brep::trimmed_brep::TrimmedFace face;
  face.surface = 0;
  std::uint64_t split_budget = max_ring_points;  // points the splitting may add to all rings
  const auto add = [&](const std::vector<Vec2>& ring, bool outer_ring) {
    if (ring.size() < 3) return;
    // The ring is closed by repeating its first point, and on a curved surface its stretches are
    // split until their middles lie within the tolerance of the surface between their ends: the
    // mesher takes a trim's stretches as they stand, and a stretch left implied or long (a line in
    // parameter space, the closing stretch) would become a chord across the face (half a
    // sphere's equator becomes its diameter).
    std::vector<Vec3> points;
    std::vector<double> params;
    const Surface& surface = base.surface();
    const bool flat = std::holds_alternative<orvalinth::nurbs::geometry::Plane>(surface);
    const double tol = std::max(relative_tolerance * size, 1e-9);
    const auto push = [&](const Vec2& p) {
      points.push_back({p.x, p.y, 0});
      params.push_back(static_cast<double>(params.size()));
    };
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Vec2 a = ring[i], b = ring[(i + 1) % ring.size()];
      push(a);
      if (!flat) split_stretch(surface, a, b, tol, 0, split_budget, push);
    }
    push(ring[0]);
    Sampled pcurve;
    pcurve.points = std::move(points);
    pcurve.params = std::move(params);
    body.pcurves.emplace_back().emplace(std::move(pcurve));
    orvalinth_brep::trimmed_brep::LoopTrim trim;
    trim.pcurve = body.pcurves.size() - 1;
    trim.t0 = 0;
    trim.t1 = static_cast<double>(body.pcurves.back()->domain().second);
    body.trims.push_back(trim);
    orvalinth_brep::trimmed_brep::TrimmedLoop loop;
    loop.trims.push_back(body.trims.size() - 1);
    loop.kind = outer_ring ? orvalinth_brep::solid::LoopKind::outer : orvalinth_brep::solid::LoopKind::inner;
    body.loops.push_back(std::move(loop));
    face.loops.push_back(body.loops.size() - 1);
  };
  add(outer, true);
  for (const auto& hole : holes) add(hole, false);
  if (face.loops.empty()) return std::nullopt;
  body.faces.push_back(std::move(face));
  body.nurbs_only_grid = true;
  body.oriented = false;
  out.tolerance = std::max(relative_tolerance * size, 1e-9);
  out.edge_ceiling = orvalinth_brep::trimmed::edge_ceiling(0.3F, size);
  return out;
}

Mesh fill(const Base& base, const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes,
          double relative_tolerance, double size) {
  auto made = fill_brep(base, outer, holes, relative_tolerance, size);
  if (!made) return {};
  return orvalinth_brep::trimmed_brep::mesh_faces_with(made->body, true, made->tolerance, made->edge_ceiling).mesh;
}

std::pair<std::vector<double>, std::vector<double>> grid_stations(const NurbsSurface& s, float quality) {
  const auto [u0, u1] = s.domain_u();
  const auto [v0, v1] = s.domain_v();
  std::array<double, 7> us{}, vs{};
  for (int k = 0; k <= 6; ++k) {
    us[k] = u0 + ((u1 - u0) * k) / 6;
    vs[k] = v0 + ((v1 - v0) * k) / 6;
  }
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (double u : us)
    for (double v : vs) {
      const Vec3 p = s.point(u, v);
      lo = lo.min(p);
      hi = hi.max(p);
    }
  double size = 0;
  for (double side : {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z})
    if (!std::isnan(side)) size = std::max(size, side);
  size = std::max(size, 1e-9);
  const double tolerance = std::max(orvalinth_brep::trimmed::curvature_tolerance(quality, size), 1e-9);
  const double ceiling = orvalinth_brep::trimmed::edge_ceiling(0.3F, size);
  const double chord = ceiling > 0 ? ceiling : 0.0;
  const auto interior = [](const std::vector<double>& knots, double a, double b) {
    std::vector<double> out;
    for (double k : knots)
      if (k > a && k < b) out.push_back(k);
    std::sort(out.begin(), out.end(), [](double x, double y) { return orvalinth::total_less(x, y); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  const auto along_u = [&](double t, double c) { return s.point(t, c); };
  const auto along_v = [&](double t, double c) { return s.point(c, t); };
  const std::vector<double> bu = interior(s.knots_u, u0, u1), bv = interior(s.knots_v, v0, v1);
  auto su = orvalinth_brep::grid::adaptive_stations(along_u, vs, bu, u0, u1, chord, 0, tolerance);
  auto sv = orvalinth_brep::grid::adaptive_stations(along_v, us, bv, v0, v1, chord, 0, tolerance);
  // Each list may reach 2000 stations, four million points and 200 MB for a patch of one file
  // entity; past a million points every other station of the longer list goes.
  while (su.size() * sv.size() > max_grid_points) {
    auto& longer = su.size() >= sv.size() ? su : sv;
    std::vector<double> kept;
    for (std::size_t i = 0; i < longer.size(); i += 2) kept.push_back(longer[i]);
    if (kept.back() != longer.back()) kept.push_back(longer.back());
    longer = std::move(kept);
  }
  return {std::move(su), std::move(sv)};
}

std::optional<TrimmedBrep> brep_one(const Model& model, const Entity& e, const Sampling& sampling) {
  if (!shown(e)) return std::nullopt;
  auto made = filled(model, e, sampling);
  if (!made) return std::nullopt;
  const Transform t = chain(model, e.transform);
  if (t == Transform::identity()) return std::move(made->body);
  auto moved = made->body.transformed(t);
  if (!moved) return std::nullopt;
  return std::move(*moved);
}

std::optional<Mesh> build_one(const Model& model, const Entity& e, const Sampling& sampling) {
  if (!shown(e)) return std::nullopt;
  Mesh mesh;
  if (e.kind == 128) {
    auto s = surface_of(e);
    if (!s) return std::nullopt;
    mesh = grid_mesh(*s, sampling.quality);
  } else if (e.kind == 143 || e.kind == 144) {
    auto made = filled(model, e, sampling);
    if (!made) return std::nullopt;
    mesh = orvalinth_brep::trimmed_brep::mesh_faces_with(made->body, true, made->tolerance, made->edge_ceiling).mesh;
  } else {
    return std::nullopt;
  }
  if (mesh.indices.size() < 3) return std::nullopt;
  const Transform t = chain(model, e.transform);
  if (t != Transform::identity()) {
    for (Vec3& p : mesh.positions) p = t.apply_point(p);
    for (Vec3& n : mesh.normals) n = t.apply_vector(n);
    mesh.uvs.clear();
    mesh.colours.clear();
    mesh.world_uvs = false;
  }
  return mesh;
}

std::optional<std::uint64_t> estimate_one(const Model& model, const Entity& e, const Sampling& sampling) {
  if (!shown(e)) return std::nullopt;
  if (e.kind == 128) {
    auto s = surface_of(e);
    if (!s) return std::nullopt;
    const auto [us, vs] = grid_stations(*s, sampling.quality);
    if (us.size() < 2 || vs.size() < 2) return std::uint64_t{0};
    return 2 * static_cast<std::uint64_t>(us.size() - 1) * static_cast<std::uint64_t>(vs.size() - 1);
  }
  if (e.kind != 143 && e.kind != 144) return std::nullopt;
  auto made = filled(model, e, sampling);
  if (!made) return std::nullopt;
  return orvalinth_brep::trimmed_brep::estimate_triangles(made->body, made->tolerance, made->edge_ceiling);
}

std::optional<Mesh> build_solid(const Model& model, const Entity& e, const Sampling& sampling) {
  if (!shown(e) || e.kind != 186) return std::nullopt;
  Mesh mesh;
  for (const SolidFaceUse& use : solid_face_uses(model, e)) {
    const Entity* face = model.find(use.face);
    auto rings = face != nullptr ? solid_face_rings(model, *face, sampling) : std::nullopt;
    if (!rings) continue;
    fit_to_domain(*rings);
    auto made = fill_brep(rings->base, rings->outer, rings->holes, sampling.tolerance,
                          face_size(rings->base, rings->outer));
    if (!made) continue;
    Mesh part = orvalinth_brep::trimmed_brep::mesh_faces_with(made->body, true, made->tolerance, made->edge_ceiling).mesh;
    // The filler turns a face to its surface's normal; a face whose outward side is the other
    // side is turned round.
    if (use.reversed) part.flip_winding();
    part.uvs.clear();
    part.world_uvs = false;
    mesh.append(part);
  }
  if (mesh.indices.size() < 3) return std::nullopt;
  const Transform t = chain(model, e.transform);
  if (t != Transform::identity()) {
    for (Vec3& p : mesh.positions) p = t.apply_point(p);
    for (Vec3& n : mesh.normals) n = t.apply_vector(n);
    mesh.colours.clear();
  }
  return mesh;
}

std::optional<std::uint64_t> estimate_solid(const Model& model, const Entity& e, const Sampling& sampling) {
  if (!shown(e) || e.kind != 186) return std::nullopt;
  std::uint64_t total = 0;
  for (const SolidFaceUse& use : solid_face_uses(model, e)) {
    const Entity* face = model.find(use.face);
    auto rings = face != nullptr ? solid_face_rings(model, *face, sampling) : std::nullopt;
    if (!rings) continue;
    fit_to_domain(*rings);
    auto made = fill_brep(rings->base, rings->outer, rings->holes, sampling.tolerance,
                          face_size(rings->base, rings->outer));
    if (!made) continue;
    const std::uint64_t count = orvalinth_brep::trimmed_brep::estimate_triangles(made->body, made->tolerance,
                                                                                 made->edge_ceiling);
    total = count > UINT64_MAX - total ? UINT64_MAX : total + count;
  }
  return total;
}

std::vector<std::uint32_t> solid_bases_not_built(const Model& model, const Entity& e) {
  std::vector<std::uint32_t> out;
  for (const SolidFaceUse& use : solid_face_uses(model, e)) {
    const Entity* face = model.find(use.face);
    const auto p = face != nullptr && face->kind == 510 ? detail::pointer_at(face->params, 0) : std::nullopt;
    const Entity* surface = p ? model.find(*p) : nullptr;
    if (surface == nullptr) continue;
    const std::uint32_t kind = surface->kind;
    if (kind != 108 && kind != 120 && kind != 128 && std::find(out.begin(), out.end(), kind) == out.end())
      out.push_back(kind);
  }
  return out;
}

std::uint64_t mesh_work(const Model& model, const Entity& e) {
  if (!shown(e)) return 0;
  // A face on a plane fills with a few triangles. One on a surface of revolution or a B-spline
  // surface is meshed on its own, at a tolerance from its own size: it costs as much as a
  // thread's share of faces, 16 (hammer.iges takes about 8 ms a face).
  const auto work = [](std::optional<std::uint32_t> base) -> std::uint64_t {
    if (base == 108) return 1;
    if (base == 120 || base == 128) return 16;
    return 0;
  };
  if (e.kind == 128) return work(128);
  if (e.kind == 143 || e.kind == 144) return work(base_kind(model, e));
  std::uint64_t total = 0;
  for (const SolidFaceUse& use : solid_face_uses(model, e)) {
    const Entity* face = model.find(use.face);
    const auto p = face != nullptr && face->kind == 510 ? detail::pointer_at(face->params, 0) : std::nullopt;
    const Entity* surface = p ? model.find(*p) : nullptr;
    if (surface != nullptr) total += work(surface->kind);
  }
  return total;
}

}  // namespace orvalinth_iges::geometry
