// The front door of fillets and chamfers: the size check, the caller's edges looked up in the
// edge table, the chosen list grown along tangent chains, straight edges and arcs rounded in one
// pass and then each full rim on the result.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "fillet/refusals.hpp"
#include "foundation/angles.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/shell.hpp"

namespace orvalinth_dravelmont::fillet {

namespace {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::unexpected;

bool full_circle(const geo::Circle& c) {
  return std::fabs(std::fabs(c.range.second - c.range.first) - two_pi) <= 1e-9;
}

std::optional<Vec3> face_normal_at(const TrimmedBrep& solid, Index face, const Vec3& point) {
  if (face >= solid.faces.size()) return std::nullopt;
  const auto& f = solid.faces[face];
  if (!f.surface || *f.surface >= solid.surfaces.size() || !solid.surfaces[*f.surface]) return std::nullopt;
  const Surface& s = *solid.surfaces[*f.surface];
  const auto uv = s.project(point);
  if (!uv) return std::nullopt;
  return s.normal(uv->x, uv->y);
}

// End points bucketed in cubes of the joining distance: a point's neighbours within it lie in the
// 27 cubes around its own.
struct EndGrid {
  static constexpr double cell = 1e-6;
  std::unordered_map<std::array<std::int64_t, 3>, std::vector<Index>, orvalinth::WordsHash> cells;

  static std::optional<std::array<std::int64_t, 3>> key(const Vec3& p) {
    std::array<std::int64_t, 3> k{};
    for (int i = 0; i < 3; ++i) {
      const double q = std::floor(p[i] / cell);
      if (!(std::fabs(q) < 4e18)) return std::nullopt;
      k[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(q);
    }
    return k;
  }
  void add(const Vec3& p, Index row) {
    if (auto k = key(p)) {
      auto& list = cells[*k];
      if (list.empty() || list.back() != row) list.push_back(row);
    }
  }
  // Rows with an end in the cubes around p, ascending and without repeats.
  std::vector<Index> near(const Vec3& p) const {
    std::vector<Index> out;
    auto k = key(p);
    if (!k) return out;
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          auto it = cells.find({(*k)[0] + dx, (*k)[1] + dy, (*k)[2] + dz});
          if (it != cells.end()) out.insert(out.end(), it->second.begin(), it->second.end());
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

}  // namespace

std::optional<std::array<EdgeEnd, 2>> edge_ends(const Edge& row) {
  if (const auto* line = std::get_if<geo::Line>(&row.curve)) {
    const Vec3 d = line->end - line->start;
    const double len = d.length();
    if (!(len > 1e-30)) return std::nullopt;
    return std::array<EdgeEnd, 2>{EdgeEnd{line->start, d / -len}, EdgeEnd{line->end, d / len}};
  }
  if (const auto* c = std::get_if<geo::Circle>(&row.curve)) {
    if (full_circle(*c)) return std::nullopt;
    const auto& f = c->frame;
    auto point = [&](double t) { return f.origin + (f.x * std::cos(t) + f.y * std::sin(t)) * c->radius; };
    auto tangent = [&](double t) { return f.y * std::cos(t) - f.x * std::sin(t); };
    const auto [t0, t1] = c->range;
    if (t0 <= t1) return std::array<EdgeEnd, 2>{EdgeEnd{point(t0), -tangent(t0)}, EdgeEnd{point(t1), tangent(t1)}};
    return std::array<EdgeEnd, 2>{EdgeEnd{point(t0), tangent(t0)}, EdgeEnd{point(t1), -tangent(t1)}};
  }
  return std::nullopt;
}

std::vector<Index> tangent_chains(const TrimmedBrep& solid, const std::vector<Edge>& rows, std::vector<Index> chosen) {
  // Every row's ends once, a membership flag per row and the ends in a grid: the walk answers as
  // a test of every row against every chosen end would, in the same order.
  std::vector<std::optional<std::array<EdgeEnd, 2>>> ends(rows.size());
  EndGrid grid;
  for (Index i = 0; i < rows.size(); ++i) {
    ends[i] = edge_ends(rows[i]);
    if (ends[i])
      for (const EdgeEnd& e : *ends[i]) grid.add(e.point, i);
  }
  std::vector<char> in_list(rows.size(), 0);
  std::erase_if(chosen, [&](Index e) { return e >= rows.size(); });
  for (Index e : chosen) in_list[e] = 1;

  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const Index e = chosen[k];
    if (!ends[e]) continue;
    const Edge& re = rows[e];
    for (const EdgeEnd& end : *ends[e]) {
      for (Index f : grid.near(end.point)) {
        if (f == e || in_list[f] || !ends[f]) continue;
        const EdgeEnd* fe = nullptr;
        for (const EdgeEnd& cand : *ends[f])
          if (cand.point.distance(end.point) < 1e-6) {
            fe = &cand;
            break;
          }
        if (!fe || !(fe->direction.dot(end.direction) <= -0.999999)) continue;
        const Edge& rf = rows[f];
        if (re.faces.size() != 2 || rf.faces.size() != 2) continue;
        std::size_t shared_count = 0;
        Index shared = 0;
        for (Index fa : re.faces)
          if (std::find(rf.faces.begin(), rf.faces.end(), fa) != rf.faces.end()) ++shared_count, shared = fa;
        if (shared_count != 1) continue;
        const Index ge = re.faces[0] != shared ? re.faces[0] : re.faces[1];
        const Index gf = rf.faces[0] != shared ? rf.faces[0] : rf.faces[1];
        const auto ne = face_normal_at(solid, ge, end.point);
        const auto nf = face_normal_at(solid, gf, end.point);
        if (!ne || !nf || !(std::fabs(ne->dot(*nf)) > 0.999999)) continue;
        chosen.push_back(f);
        in_list[f] = 1;
      }
    }
  }
  return chosen;
}

Blended blend(const TrimmedBrep& given, std::span<const Index> edges, BlendKind kind, double radius) {
  if (!(radius > 0) || !std::isfinite(radius)) return unexpected(refused("the radius must be positive"));
  // Below this the band's lines weld onto the edge and faces without area come back.
  if (!(radius >= smallest_setback)) return unexpected(refused("the radius is too small to build at the weld tolerance"));
  // A body read from a file is worked on with its edge uses lifted into space, as its edge table
  // is read.
  std::optional<TrimmedBrep> completed;
  const TrimmedBrep& solid = shell::with_edge_points(given, completed);

  const std::vector<Edge> rows = fillet::edges(solid);
  std::vector<Index> chosen;
  std::vector<char> in_list(rows.size(), 0);
  for (Index e : edges) {
    if (e >= rows.size()) return unexpected(refused("no such edge"));
    if (!in_list[e]) chosen.push_back(e), in_list[e] = 1;
  }
  chosen = tangent_chains(solid, rows, std::move(chosen));

  std::vector<Index> straight, rims;
  for (Index e : chosen) {
    const Curve& c = rows[e].curve;
    if (std::holds_alternative<geo::Line>(c)) {
      straight.push_back(e);
    } else if (const auto* circle = std::get_if<geo::Circle>(&c)) {
      (std::fabs(std::fabs(circle->range.second - circle->range.first) - two_pi) < 1e-9 ? rims : straight).push_back(e);
    } else {
      return unexpected(refused("only straight edges and circular edges can be rounded"));
    }
  }

  TrimmedBrep current;
  if (!straight.empty()) {
    std::vector<Edge> copies;
    copies.reserve(straight.size());
    for (Index e : straight) copies.push_back(rows[e]);
    auto rounded = round_lines(solid, std::move(copies), kind, radius);
    if (!rounded) return rounded;
    current = std::move(*rounded);
  } else {
    current = solid;
  }
  if (rims.empty()) return current;
  std::vector<const Edge*> rim_rows;
  for (Index e : rims) rim_rows.push_back(&rows[e]);
  return round_rims(current, rim_rows, kind, radius);
}

Blended fillet_with(const TrimmedBrep& solid, std::span<const Index> edges, double radius, double,
                    const orvalinth_brep::progress::ProgressFn*) {
  return blend(solid, edges, BlendKind::fillet, radius);
}

Blended chamfer(const TrimmedBrep& solid, std::span<const Index> edges, double distance, double) {
  return blend(solid, edges, BlendKind::chamfer, distance);
}

}  // namespace orvalinth_dravelmont::fillet
