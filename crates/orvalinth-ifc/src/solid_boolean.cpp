// Trees of pending exact solids evaluated with the kernel's boolean, and the tolerance of each
// kernel call.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "orvalinth/env.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/topology.hpp"
#include "orvalinth_ifc/geometry.hpp"

namespace orvalinth_ifc::geometry {

using orvalinth_brep::TrimmedBrep;
using Solids = std::vector<TrimmedBrep>;

Pending Pending::of(TrimmedBrep body) {
  Pending p;
  p.kind = Kind::solid;
  p.solid = std::move(body);
  return p;
}

Pending Pending::boolean(std::vector<Pending> first, std::vector<Pending> second, std::uint8_t op) {
  Pending p;
  p.kind = Kind::boolean;
  p.first = std::move(first);
  p.second = std::move(second);
  p.op = op;
  return p;
}

void Pending::bounds(Vec3& lo, Vec3& hi) const {
  if (kind == Kind::boolean) {
    for (const auto& f : first) f.bounds(lo, hi);
    return;
  }
  for (const auto& line : solid.edge_points)
    for (const auto& p : line) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
}

TrimmedBrep connected(TrimmedBrep body) {
  if (body.trims.empty()) return body;
  for (const auto& t : body.trims)
    if (t.edge) return body;
  // One loop as the points of its trims in order, joints and the closing point once.
  auto ring_of = [&](const orvalinth_brep::trimmed_brep::TrimmedLoop& loop) {
    std::vector<Vec3> ring;
    for (auto ti : loop.trims) {
      if (ti >= body.trims.size()) continue;
      const auto& trim = body.trims[ti];
      if (!trim.points || *trim.points >= body.edge_points.size()) continue;
      std::vector<Vec3> pts = body.edge_points[*trim.points];
      if (trim.against_edge) std::reverse(pts.begin(), pts.end());
      for (const auto& p : pts)
        if (ring.empty() || !(ring.back() == p)) ring.push_back(p);
    }
    while (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
    return ring;
  };
  auto builder = orvalinth_dravelmont::Topology::with_weld_tolerance(body.collapse_length());
  for (const auto& f : body.faces) {
    std::optional<orvalinth::nurbs::geometry::Surface> surface;
    if (f.surface && *f.surface < body.surfaces.size()) surface = body.surfaces[*f.surface];
    std::vector<Vec3> outer;
    std::vector<std::vector<Vec3>> holes;
    for (std::size_t k = 0; k < f.loops.size(); ++k) {
      if (f.loops[k] >= body.loops.size()) continue;
      const auto& loop = body.loops[f.loops[k]];
      auto ring = ring_of(loop);
      if (ring.size() < 3) continue;
      bool hole = loop.kind == orvalinth_brep::solid::LoopKind::inner ||
                  (loop.kind == orvalinth_brep::solid::LoopKind::unknown && !outer.empty());
      if (hole || !outer.empty()) holes.push_back(std::move(ring));
      else outer = std::move(ring);
    }
    // A face without a usable outer loop cannot be rebuilt: the body stays as it was.
    if (outer.empty()) return body;
    builder.build_face(std::move(surface), outer, std::nullopt, holes, std::nullopt, f.reversed);
  }
  TrimmedBrep joined = std::move(builder).finish();
  joined.oriented = body.oriented;
  return joined;
}

double boolean_tolerance(const TrimmedBrep& a, const TrimmedBrep& b) {
  constexpr double floor_size = 2.220446049250313e-16;
  const double inf = std::numeric_limits<double>::infinity();
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const auto& line : a.edge_points)
    for (const auto& p : line) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  double d = floor_size;
  if (lo.x <= hi.x) {
    d = (hi - lo).length();
    // A box reaching to infinity or NaN has no usable size.
    if (!(d >= floor_size) || !std::isfinite(d)) d = floor_size;
  }
  auto has_surface = [](const TrimmedBrep& body) {
    return std::any_of(body.faces.begin(), body.faces.end(), [&](const auto& f) {
      return f.surface && *f.surface < body.surfaces.size() && body.surfaces[*f.surface].has_value();
    });
  };
  double t = has_surface(a) || has_surface(b) ? orvalinth_brep::trimmed::curvature_tolerance(0.5f, d) : d * 1e-5;
  return std::max(t, 1e-9);
}

std::optional<Solids> cut_solids_by(Solids solids, const Solids& cutters) {
  for (const auto& c : cutters) {
    Solids next;
    next.reserve(solids.size());
    for (auto& s : solids) {
      auto r = orvalinth_dravelmont::boolean::cut(s, c, boolean_tolerance(s, c));
      if (r) {
        next.push_back(std::move(*r));
        continue;
      }
      if (r.error().kind() == orvalinth_dravelmont::BuildError::Kind::nothing_left) continue;
      if (orvalinth::env_text("ORVALINTH_VOIDDBG"))
        std::fprintf(stderr, "[voiddbg] cut refused: %s (solid %zu faces, cutter %zu faces)\n", r.error().message().c_str(),
                     s.faces.size(), c.faces.size());
      return std::nullopt;
    }
    solids = std::move(next);
  }
  return solids;
}

namespace {

// Appends the solids of one pending element to `out`; false when the tree has no exact evaluation.
bool resolve_into(Pending& p, Solids& out) {
  if (p.kind == Pending::Kind::solid) {
    // Joined along shared edges before anything else sees it: a body of loose faces is refused by
    // the kernel as not closed, and would be handed out as loose faces (faulty in BRep text).
    out.push_back(connected(std::move(p.solid)));
    return true;
  }
  auto a = resolve_all(std::move(p.first));
  if (!a) return false;
  auto b = resolve_all(std::move(p.second));
  if (!b) return false;
  if (p.op == 2) {
    auto cut = cut_solids_by(std::move(*a), *b);
    if (!cut) return false;
    for (auto& s : *cut) out.push_back(std::move(s));
    return true;
  }
  if (p.op > 2 || a->size() != 1 || b->size() != 1) return false;
  const TrimmedBrep& x = a->front();
  const TrimmedBrep& y = b->front();
  double t = boolean_tolerance(x, y);
  auto r = p.op == 0 ? orvalinth_dravelmont::boolean::join(x, y, t) : orvalinth_dravelmont::boolean::common(x, y, t);
  if (r) {
    out.push_back(std::move(*r));
    return true;
  }
  // An empty intersection simply vanishes.
  return r.error().kind() == orvalinth_dravelmont::BuildError::Kind::nothing_left;
}

}  // namespace

std::optional<Solids> resolve_all(std::vector<Pending> list) {
  Solids out;
  for (auto& p : list)
    if (!resolve_into(p, out)) return std::nullopt;
  return out;
}

}  // namespace orvalinth_ifc::geometry
