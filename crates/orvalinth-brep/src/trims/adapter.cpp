// The Trim interface over both kinds of boundary use, and the trims of a whole body.

#include <algorithm>
#include <map>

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
                        }},
             trim_);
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
  for (Index f = 0; f < body.faces.size(); ++f) {
    const TrimmedFace& face = body.faces[f];
    const Surface* surface = surface_of(body, face);
    if (surface == nullptr) continue;
    SurfaceIndex own = *face.surface;
    BodyTrims::Face built{f, own, surface, face.reversed, {}};
    for (Index l : face.loops) {
      if (l >= body.loops.size()) continue;
      BodyTrims::Loop loop{body.loops[l].kind, {}};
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
      built.loops.push_back(std::move(loop));
    }
    out.faces.push_back(std::move(built));
  }
  return out;
}

}  // namespace orvalinth_brep::trimmed_brep

