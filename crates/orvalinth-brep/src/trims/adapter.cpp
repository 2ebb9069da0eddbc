// The Trim interface over both kinds of boundary use, and the trims of a whole body.

#include <algorithm>
#include <map>
#include <unordered_map>

#include "orvalinth_brep/manifold.hpp"
#include "orvalinth_brep/trim_adapter.hpp"
#include "trim_detail.hpp"

namespace orvalinth_brep::trimmed_brep {

namespace geo = orvalinth::nurbs::geometry;
using trims_detail::overloaded;

bool is_line_through_trims(const Curve* curve) {
  while (curve != nullptr) {
    if (const auto* t = std::get_if<geo::Trimmed>(curve)) {
      curve = t->basis.get();
      continue;
    }
    return std::holds_alternative<geo::Line>(*curve);
  }
  return false;
}

std::vector<Sample> Adapter::samples(Seed& seed, double tolerance) const {
  return std::visit(overloaded{[&](const EdgeTrim& t) { return t.sampled(seed, tolerance); },
                               [&](const Curve2dTrim& t) { return t.samples(seed, tolerance); }},
                    trim_);
}

std::vector<Sample> Adapter::samples_for_matching(Seed& seed, double tolerance) const {
  return samples(seed, tolerance);
}

std::optional<EdgeId> Adapter::edge() const {
  return std::visit(overloaded{[](const EdgeTrim& t) { return t.edge; }, [](const Curve2dTrim& t) { return t.edge; }},
                    trim_);
}

double Adapter::tolerance() const {
  return std::visit(
      overloaded{[](const EdgeTrim& t) { return t.tolerance; }, [](const Curve2dTrim& t) { return t.tolerance; }},
      trim_);
}

bool Adapter::oriented() const {
  return std::visit(overloaded{[](const EdgeTrim& t) { return t.oriented; }, [](const Curve2dTrim&) { return false; }},
                    trim_);
}

bool Adapter::twists_between(const Vec3& a, const Vec3& b, double tolerance) const {
  return std::visit(overloaded{[&](const EdgeTrim& t) { return t.twists_between(a, b, tolerance); },
                               [&](const Curve2dTrim& t) { return t.twists_between(a, b, tolerance); }},
                    trim_);
}

bool Adapter::straight() const {
  return std::visit(
      overloaded{[](const EdgeTrim& t) { return t.straight(); }, [](const Curve2dTrim& t) { return t.straight(); }},
      trim_);
}

void Adapter::reach(solid::TrimReach& out) const {
  std::visit(overloaded{[&](const EdgeTrim& t) {
                          out.surfaces.push_back(t.surface_index);
                          for (const NeighbourSurface& n : t.neighbours) out.surfaces.push_back(n.index);
                          if (t.corners) {
                            out.ends.push_back(t.corners->first);
                            out.ends.push_back(t.corners->second);
                          }
                          if (t.points == nullptr || t.points->empty()) return;
                          out.ends.push_back(t.points->front());
                          out.ends.push_back(t.points->back());
                        },
                        [&](const Curve2dTrim& t) {
                          out.surfaces.push_back(t.surface_index);
                          for (const NeighbourSurface& n : t.neighbours) out.surfaces.push_back(n.index);
                          // Ends read off the parameter curve are known only once sampled.
                          if (!t.ends) {
                            out.unbounded = true;
                            return;
                          }
                          out.ends.push_back(t.ends->first);
                          out.ends.push_back(t.ends->second);
                          if (t.corners) {
                            out.ends.push_back(t.corners->first);
                            out.ends.push_back(t.corners->second);
                          }
                        }},
             trim_);
}

void Adapter::set_corners(const std::pair<Vec3, Vec3>& corners) {
  std::visit([&](auto& t) { t.corners = corners; }, trim_);
}

namespace {

template <class T>
const T* entry(const std::vector<T>& list, std::optional<Index> index) {
  if (!index || *index >= list.size()) return nullptr;
  return &list[*index];
}

const Curve* pcurve_of(const TrimmedBrep& body, const LoopTrim& t) {
  const auto* slot = entry(body.pcurves, t.pcurve);
  return slot != nullptr && slot->has_value() ? &**slot : nullptr;
}

const Surface* surface_of(const TrimmedBrep& body, const TrimmedFace& f) {
  const auto* slot = entry(body.surfaces, f.surface);
  return slot != nullptr && slot->has_value() ? &**slot : nullptr;
}

struct Use {
  Index face;
  Index trim;
};

// Where one use starts and ends in loop direction, as far as the body tells before sampling.
struct UseEnds {
  bool known = false;
  Vec3 start, end;
  bool stored = false;  // the body stores these as the use's vertex points
  std::optional<EdgeId> edge;
};

// One point per vertex for the uses of a body (in face, loop and trim order; `loops` gives each
// loop's first use and use count): the ends of consecutive uses in a loop, and the like ends of
// the uses of one edge, are one vertex. Each vertex takes the stored vertex point of its first
// use that has one, else the end of its first use.
std::vector<std::pair<Vec3, Vec3>> vertex_points(const std::vector<UseEnds>& uses,
                                                 const std::vector<std::pair<std::size_t, std::size_t>>& loops) {
  manifold::Sets sets(2 * static_cast<std::uint64_t>(uses.size()));
  const auto start = [](std::size_t u) { return 2 * static_cast<std::uint64_t>(u); };
  const auto end = [](std::size_t u) { return 2 * static_cast<std::uint64_t>(u) + 1; };
  for (const auto& [first, count] : loops)
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t a = first + k, b = first + (k + 1) % count;
      if (uses[a].known && uses[b].known) sets.unite(end(a), start(b));
    }
  std::map<EdgeId, std::size_t> first_use;
  for (std::size_t u = 0; u < uses.size(); ++u) {
    if (!uses[u].known || !uses[u].edge) continue;
    const auto [at, fresh] = first_use.try_emplace(*uses[u].edge, u);
    if (fresh) continue;
    // The other use of the edge runs the same way or the other way round: whichever pairs its
    // ends with the nearer ends of the first.
    const UseEnds& r = uses[at->second];
    const UseEnds& k = uses[u];
    const bool same =
        r.start.distance(k.start) + r.end.distance(k.end) <= r.start.distance(k.end) + r.end.distance(k.start);
    sets.unite(start(at->second), same ? start(u) : end(u));
    sets.unite(end(at->second), same ? end(u) : start(u));
  }
  // Per class root (its smallest slot): the slot whose point stands for the vertex.
  std::unordered_map<std::uint64_t, std::uint64_t> chosen;
  const auto point = [&](std::uint64_t slot) { return slot % 2 == 0 ? uses[slot / 2].start : uses[slot / 2].end; };
  for (std::uint64_t slot = 0; slot < 2 * static_cast<std::uint64_t>(uses.size()); ++slot) {
    if (!uses[slot / 2].known) continue;
    const std::uint64_t root = sets.find(slot);
    const auto [at, fresh] = chosen.try_emplace(root, slot);
    if (!fresh && uses[slot / 2].stored && !uses[at->second / 2].stored) at->second = slot;
  }
  std::vector<std::pair<Vec3, Vec3>> out(uses.size());
  for (std::size_t u = 0; u < uses.size(); ++u)
    if (uses[u].known)
      out[u] = {point(chosen.at(sets.find(start(u)))), point(chosen.at(sets.find(end(u))))};
  return out;
}

}  // namespace

BodyTrims body_trims(const TrimmedBrep& body, EdgeReadings& readings) {
  // Uses of every edge id, in face, loop and trim order (valid indices only).
  std::map<EdgeId, std::vector<Use>> uses;
  for (Index f = 0; f < body.faces.size(); ++f)
    for (Index l : body.faces[f].loops) {
      if (l >= body.loops.size()) continue;
      for (Index t : body.loops[l].trims)
        if (t < body.trims.size() && body.trims[t].edge) uses[*body.trims[t].edge].push_back({f, t});
    }

  std::optional<double> collapse;  // computed on first need
  BodyTrims out;
  std::vector<UseEnds> use_ends;                              // one per trim built, in order
  std::vector<std::pair<std::size_t, std::size_t>> loop_uses;  // per loop built: first use, count
  for (Index f = 0; f < body.faces.size(); ++f) {
    const TrimmedFace& face = body.faces[f];
    const Surface* surface = surface_of(body, face);
    if (surface == nullptr) continue;
    SurfaceIndex own = *face.surface;
    BodyTrims::Face built{f, own, surface, face.reversed, {}};
    for (Index l : face.loops) {
      if (l >= body.loops.size()) continue;
      BodyTrims::Loop loop{body.loops[l].kind, {}};
      const std::size_t first_use = use_ends.size();
      for (Index t : body.loops[l].trims) {
        if (t >= body.trims.size()) continue;
        const LoopTrim& lt = body.trims[t];
        const std::vector<Vec3>* points = entry(body.edge_points, lt.points);
        const Curve* pcurve = pcurve_of(body, lt);
        // The other faces of the edge, one entry per surface (faces on one surface share their
        // readings). An edge trim leaves out its own surface; a parameter-curve trim only its own
        // face.
        std::vector<NeighbourSurface> neighbours, curve_neighbours;
        std::vector<NeighbourPcurve> neighbour_pcurves;
        if (lt.edge) {
          for (const Use& u : uses[*lt.edge]) {
            const TrimmedFace& other = body.faces[u.face];
            const Surface* s = surface_of(body, other);
            if (s == nullptr || u.face == f) continue;
            auto listed = [&](const std::vector<NeighbourSurface>& list) {
              return std::any_of(list.begin(), list.end(),
                                 [&](const NeighbourSurface& n) { return n.index == *other.surface; });
            };
            if (*other.surface != own && !listed(neighbours)) neighbours.push_back({*other.surface, s});
            if (!listed(curve_neighbours)) {
              curve_neighbours.push_back({*other.surface, s});
              const LoopTrim& ot = body.trims[u.trim];
              neighbour_pcurves.push_back({pcurve_of(body, ot), ot.t0, ot.t1});
            }
          }
        }
        double tolerance = 0;
        if (lt.edge)
          if (auto found = body.edge_tolerances.find(*lt.edge); found != body.edge_tolerances.end())
            tolerance = found->second;
        bool edge_trim = points != nullptr && !points->empty();
        if (edge_trim && pcurve != nullptr) {
          if (!collapse) collapse = body.collapse_length();
          const Vec3& first = points->front();
          bool collapsed = std::all_of(points->begin(), points->end(),
                                       [&](const Vec3& p) { return p.distance(first) <= *collapse; });
          if (collapsed) edge_trim = false;
        }
        UseEnds ends;
        ends.edge = lt.edge;
        if (auto found = body.trim_ends.find(t); found != body.trim_ends.end()) {
          ends.known = true;
          ends.stored = true;
          ends.start = found->second[lt.against_edge ? 1 : 0];
          ends.end = found->second[lt.against_edge ? 0 : 1];
        } else if (edge_trim) {
          ends.known = true;
          ends.start = lt.against_edge ? points->back() : points->front();
          ends.end = lt.against_edge ? points->front() : points->back();
        } else if (pcurve != nullptr) {
          const Vec3 a = pcurve->point(lt.t0), c = pcurve->point(lt.t1);
          const Vec3 at_a = surface->point(a.x, a.y), at_c = surface->point(c.x, c.y);
          ends.known = true;
          ends.start = lt.against_edge ? at_c : at_a;
          ends.end = lt.against_edge ? at_a : at_c;
        }
        use_ends.push_back(ends);
        if (edge_trim) {
          EdgeTrim e;
          e.edge = lt.edge;
          if (lt.edge) e.neighbours = std::move(neighbours);
          e.points = points;
          e.readings = &readings;
          e.surface_index = own;
          e.surface = surface;
          e.curve = entry(body.edge_curves, lt.curve);
          e.pcurve = pcurve;
          e.t0 = lt.t0;
          e.t1 = lt.t1;
          e.tolerance = tolerance;
          e.oriented = body.oriented;
          e.reversed = lt.against_edge;
          e.joined = lt.edge && body.on_curve_edges.contains(*lt.edge);
          loop.trims.emplace_back(std::move(e));
        } else {
          Curve2dTrim c;
          c.edge = lt.edge;
          // The body keeps a use's end points in the edge's direction; the trim wants them in
          // loop direction, as its samples run.
          if (auto found = body.trim_ends.find(t); found != body.trim_ends.end())
            c.ends = lt.against_edge ? std::pair{found->second[1], found->second[0]}
                                     : std::pair{found->second[0], found->second[1]};
          c.neighbours = std::move(curve_neighbours);
          c.neighbour_pcurves = std::move(neighbour_pcurves);
          c.readings = &readings;
          c.surface_index = own;
          c.surface = surface;
          c.pcurve = pcurve;
          c.t0 = lt.t0;
          c.t1 = lt.t1;
          c.tolerance = tolerance;
          c.reversed = lt.against_edge;
          loop.trims.emplace_back(std::move(c));
        }
      }
      loop_uses.emplace_back(first_use, use_ends.size() - first_use);
      built.loops.push_back(std::move(loop));
    }
    out.faces.push_back(std::move(built));
  }

  const std::vector<std::pair<Vec3, Vec3>> corners = vertex_points(use_ends, loop_uses);
  std::size_t u = 0;
  for (BodyTrims::Face& face : out.faces)
    for (BodyTrims::Loop& loop : face.loops)
      for (Adapter& trim : loop.trims) {
        if (use_ends[u].known) trim.set_corners(corners[u]);
        ++u;
      }
  return out;
}

}  // namespace orvalinth_brep::trimmed_brep

