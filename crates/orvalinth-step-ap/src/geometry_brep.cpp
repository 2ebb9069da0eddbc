// Placed faces to exact bodies, and wireframe representations to display curves.

#include "geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <utility>

#include "access.hpp"
#include "curve.hpp"
#include "face.hpp"
#include "orvalinth/nurbs/finite.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep/transform.hpp"
#include "primitives.hpp"
#include "surface.hpp"
#include "units.hpp"

namespace orvalinth_step_ap::geometry {

namespace g = orvalinth::nurbs::geometry;
using orvalinth_brep::solid::LoopKind;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
using orvalinth_step::EntityRef;
using orvalinth_step::ValueKind;

namespace {

bool is_identity(const Transform& t) { return t == Transform::identity(); }

std::optional<Curve> placed_curve(std::optional<Curve> c, const Transform& t) {
  if (!c) return std::nullopt;
  auto exact = exact_curve(*c);
  if (!exact || is_identity(t)) return exact;
  auto moved = orvalinth_brep::transform::transformed_curve(std::move(*exact), t);
  if (!moved) return std::nullopt;
  return std::move(*moved);
}

void place_points(std::vector<Vec3>& points, const Transform& t) {
  if (is_identity(t)) return;
  for (auto& p : points) p = t.apply_point(p);
}

LoopKind kind_of(std::string_view bound_type) {
  if (bound_type == "FACE_OUTER_BOUND" || bound_type == "OUTER_BOUNDARY_CURVE") return LoopKind::outer;
  if (bound_type == "BOUNDARY_CURVE") return LoopKind::inner;
  return LoopKind::unknown;
}

// An edge's samples by its edge and the direction it is walked in. Sampling reads nothing but
// the edge, its vertices and its curve, so a second use of an edge in the same direction gets the
// same points and curve; it takes a copy of the first instead of sampling again. An edge walked
// the other way is sampled afresh: the points of the two walks need not be each other's reverse.
// Its curve is the one read for the first walk, though, taken as it was read: a parabola's or
// hyperbola's walk narrows the range of the curve it keeps, so those are read again.
class SampledEdges {
 public:
  orvalinth::Result<face::Run, std::string> sample(const StepModel& model, const EntityRef& oriented_edge) {
    auto element = oriented_edge.attr("edge_element");
    auto id = element ? element->as_ref() : std::nullopt;
    if (!id) return face::sample_edge(model, oriented_edge);
    const std::pair<EntityId, bool> key{*id, !access::stored_false(oriented_edge.attr("orientation"))};
    if (auto known = runs_.find(key); known != runs_.end()) return known->second;
    const Curve* read = nullptr;
    if (auto other = runs_.find({key.first, !key.second}); other != runs_.end() && other->second.curve) {
      const Curve& c = *other->second.curve;
      if (!std::holds_alternative<g::Parabola>(c) && !std::holds_alternative<g::Hyperbola>(c)) read = &c;
    }
    auto sampled = face::sample_edge(model, oriented_edge, read);
    if (sampled) runs_.emplace(key, *sampled);
    return sampled;
  }

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<EntityId, bool>& k) const noexcept {
      return std::hash<EntityId>{}(k.first * 2 + (k.second ? 1 : 0));
    }
  };
  std::unordered_map<std::pair<EntityId, bool>, face::Run, KeyHash> runs_;
};

// One face as read, before it enters the body: its surface and loops, or why it has none.
struct FaceRead {
  TrimmedFace face;                 // its orientation; surface and loops are set when it is added
  std::optional<g::Surface> surface;  // none: the face enters the body without surface or loops
  std::vector<std::pair<std::vector<BoundaryRun>, LoopKind>> loops;
  std::optional<EntityId> left_out;  // a face left out for a number that is not finite
};

struct Builder {
  TrimmedBrep body;
  std::vector<EntityId> non_finite;  // faces left out for a number that is not finite

  // The face stays in the body's face list without surface or loops, so that face indices keep
  // matching the placed face list (colours and per-face counts go by index).
  void leave_out(EntityId face) {
    non_finite.push_back(face);
    body.faces.emplace_back();
  }

  void push_loop(std::vector<BoundaryRun> runs, LoopKind kind, TrimmedFace& face) {
    TrimmedLoop loop;
    loop.kind = kind;
    for (auto& run : runs) {
      LoopTrim trim;
      trim.points = body.edge_points.size();
      body.edge_points.push_back(std::move(run.points));
      trim.edge = run.edge;
      if (run.curve) {
        trim.curve = body.edge_curves.size();
        body.edge_curves.push_back(std::move(*run.curve));
      }
      loop.trims.push_back(body.trims.size());
      body.trims.push_back(trim);
    }
    face.loops.push_back(body.loops.size());
    body.loops.push_back(std::move(loop));
  }

  // The next face of the body, as read.
  void add(FaceRead read) {
    if (read.left_out) {
      leave_out(*read.left_out);
      return;
    }
    TrimmedFace& face = read.face;
    if (read.surface) {
      face.surface = body.surfaces.size();
      body.surfaces.push_back(std::move(*read.surface));
      for (auto& [runs, kind] : read.loops) push_loop(std::move(runs), kind, face);
    }
    body.faces.push_back(std::move(face));
  }
};

// Whether every point, curve and parameter of a face's runs is finite.
bool finite_runs(const std::vector<BoundaryRun>& runs) {
  for (const auto& run : runs)
    if (!g::is_finite(run.points) || (run.curve && !g::is_finite(*run.curve))) return false;
  return true;
}

std::vector<BoundaryRun> edge_loop_runs(const StepModel& model, std::span<const orvalinth_step::Value> edges,
                                        const Transform& t, bool& non_finite, SampledEdges& sampled_edges) {
  std::vector<BoundaryRun> runs;
  for (const auto& v : edges) {
    auto oe = access::ref_entity(model, v);
    if (!oe) continue;
    auto sampled = sampled_edges.sample(model, *oe);
    if (!sampled && sampled.error() == face::not_finite) non_finite = true;
    if (!sampled || sampled->points.empty()) continue;
    place_points(sampled->points, t);
    BoundaryRun run;
    if (sampled->points.size() == 1) {
      run.points = std::move(sampled->points);
      runs.push_back(std::move(run));
      continue;
    }
    run.points = std::move(sampled->points);
    if (auto ee = oe->attr("edge_element")) run.edge = ee->as_ref();
    run.curve = placed_curve(std::move(sampled->curve), t);
    runs.push_back(std::move(run));
  }
  return runs;
}

bool edge_loop_slit(const StepModel& model, std::span<const orvalinth_step::Value> edges) {
  std::vector<std::pair<EntityId, bool>> pairs;
  for (const auto& v : edges) {
    auto oe = access::ref_entity(model, v);
    if (!oe) continue;
    auto ee = oe->attr("edge_element");
    auto id = ee ? ee->as_ref() : std::nullopt;
    if (!id) return false;
    pairs.emplace_back(*id, !access::stored_false(oe->attr("orientation")));
  }
  return !pairs.empty() && loop_retraces(pairs);
}

// Reads one face; reads nothing of the body being built, so faces can be read side by side.
FaceRead read_face(const StepModel& model, EntityId face_id, const Transform& t, SampledEdges& sampled_edges) {
  FaceRead out;
  TrimmedFace& face = out.face;
  auto resolved = face::resolve(model, face_id);
  if (!resolved) return out;
  const EntityRef& f = resolved->face;
  auto surface_entity = f.attr_entity("face_geometry");
  if (!surface_entity) surface_entity = f.attr_entity("basis_surface");
  EntityRef se = surface_entity ? *surface_entity : f;
  auto read = surface::Surface::read_at(model, se, t);
  bool exact = read.exact() != nullptr;
  if (!exact && !std::holds_alternative<surface::Error>(read.value) && std::getenv("ORVALINTH_SURFACE_WHY")) {
    std::string line = "[surface-why] face surface not a shape: " + std::string(read.why()) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  face.reversed = access::stored_false(f.attr("same_sense")) != resolved->reversed;
  if (!exact) return out;
  const auto& surf = *read.exact();
  // Numbers that are not finite (1.E400 overflows to infinity), in the file or once placed and
  // scaled, leave the whole face out: nothing built from them could be meshed or drawn.
  if (!g::is_finite(surf)) {
    out.left_out = resolved->face.id();
    return out;
  }

  // The loops are read whole before any enters the body, so that a face can still be left out.
  std::vector<std::pair<std::vector<BoundaryRun>, LoopKind>>& loops = out.loops;
  bool non_finite = false;
  if (!surface_entity) {
    auto [ur, vr] = surf.domain();
    auto [u0, u1] = ur;
    auto [v0, v1] = vr;
    if (std::isfinite(u0) && std::isfinite(u1) && std::isfinite(v0) && std::isfinite(v1) && u0 < u1 && v0 < v1) {
      std::vector<BoundaryRun> runs(4);
      for (int i = 0; i <= 24; ++i) {
        double s = i / 24.0;
        runs[0].points.push_back(surf.point(u0 + (u1 - u0) * s, v0));
        runs[1].points.push_back(surf.point(u1, v0 + (v1 - v0) * s));
        runs[2].points.push_back(surf.point(u1 + (u0 - u1) * s, v1));
        runs[3].points.push_back(surf.point(u0, v1 + (v0 - v1) * s));
      }
      loops.emplace_back(std::move(runs), LoopKind::outer);
    }
  }

  bool curve_bounded = f.type_name() == "CURVE_BOUNDED_SURFACE";
  auto bounds = surface_entity ? access::list_attr(f, curve_bounded ? "boundaries" : "bounds") : std::nullopt;
  if (bounds) {
    for (const auto& bv : *bounds) {
      auto bound = access::ref_entity(model, bv);
      if (!bound) continue;
      LoopKind kind = kind_of(bound->type_name());
      std::vector<BoundaryRun> runs;
      if (curve_bounded) {
        for (auto& r : face::boundary_runs(model, *bound)) {
          BoundaryRun run;
          run.points = std::move(r.points);
          place_points(run.points, t);
          run.curve = placed_curve(std::move(r.curve), t);
          runs.push_back(std::move(run));
        }
        loops.emplace_back(std::move(runs), kind);
        continue;
      }
      bool flipped = access::stored_false(bound->attr("orientation"));
      auto loop = bound->attr_entity("bound");
      if (!loop) continue;
      auto ltype = loop->type_name();
      if (ltype == "VERTEX_LOOP") {
        auto vertex = loop->attr_entity("loop_vertex");
        auto point = vertex ? vertex->attr_entity("vertex_geometry") : std::nullopt;
        auto p = point ? primitives::coords3(*point, "coordinates") : std::nullopt;
        if (p) {
          BoundaryRun run;
          run.points = {*p};
          place_points(run.points, t);
          runs.push_back(std::move(run));
        }
      } else if (ltype == "POLY_LOOP") {
        std::vector<Vec3> pts;
        if (auto polygon = access::list_attr(*loop, "polygon"))
          for (const auto& pv : *polygon)
            if (auto pe = access::ref_entity(model, pv))
              if (auto p = primitives::coords3(*pe, "coordinates")) pts.push_back(*p);
        place_points(pts, t);
        for (std::size_t i = 0; i < pts.size(); ++i) {
          const Vec3& a = pts[i];
          const Vec3& c = pts[(i + 1) % pts.size()];
          if (a == c) continue;
          BoundaryRun run;
          run.points = {a, c};
          runs.push_back(std::move(run));
        }
      } else if (auto edges = access::list_attr(*loop, "edge_list")) {
        if (edge_loop_slit(model, *edges)) kind = LoopKind::slit;
        runs = edge_loop_runs(model, *edges, t, non_finite, sampled_edges);
      }
      if (flipped) {
        std::reverse(runs.begin(), runs.end());
        for (auto& r : runs) std::reverse(r.points.begin(), r.points.end());
      }
      loops.emplace_back(std::move(runs), kind);
    }
  }
  for (const auto& loop : loops) non_finite = non_finite || !finite_runs(loop.first);
  if (non_finite) {
    out.left_out = resolved->face.id();
    loops.clear();
    return out;
  }
  out.surface = surf;
  return out;
}

double size_of(const TrimmedBrep& body) {
  constexpr double big = std::numeric_limits<double>::max();
  Vec3 lo{big, big, big}, hi{-big, -big, -big};
  auto grow = [&](const Vec3& p) {
    for (int i = 0; i < 3; ++i) {
      double c = p[i];
      double* l = i == 0 ? &lo.x : i == 1 ? &lo.y : &lo.z;
      double* h = i == 0 ? &hi.x : i == 1 ? &hi.y : &hi.z;
      if (c < *l) *l = c;
      if (c > *h) *h = c;
    }
  };
  for (const auto& run : body.edge_points)
    for (const auto& p : run) grow(p);
  double size = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  if (std::isfinite(size) && size > 0) return size;
  lo = {big, big, big};
  hi = {-big, -big, -big};
  for (const auto& s : body.surfaces) {
    if (!s) continue;
    auto [ur, vr] = s->domain();
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        grow(s->point(ur.first + (ur.second - ur.first) * i / 3.0, vr.first + (vr.second - vr.first) * j / 3.0));
  }
  double second = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  if (std::isfinite(second) && second > 0) return second;
  return size;
}

}  // namespace

std::string not_finite_note(EntityId id, std::string_view what) {
  return access::hash_id(id) + ": a coordinate, radius, weight or parameter is not a finite number; the " +
         std::string(what) + " was left out";
}

void note_not_finite(std::vector<std::string>& notes, EntityId id, std::string_view what) {
  std::string note = not_finite_note(id, what);
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

std::optional<Curve> exact_curve(const Curve& curve) {
  if (std::holds_alternative<g::Line>(curve) || std::holds_alternative<g::Circle>(curve) ||
      std::holds_alternative<g::Ellipse>(curve) || std::holds_alternative<g::Parabola>(curve) ||
      std::holds_alternative<g::Hyperbola>(curve))
    return curve;
  if (const auto* n = std::get_if<orvalinth::nurbs::curve::NurbsCurve>(&curve)) {
    if (n->degree >= 1 && n->points.size() >= n->degree + 1 && n->weights.size() == n->points.size() &&
        n->knots.size() == n->degree + n->points.size() + 1)
      return curve;
    return std::nullopt;
  }
  if (const auto* tr = std::get_if<g::Trimmed>(&curve)) {
    if (!tr->basis) return std::nullopt;
    return exact_curve(*tr->basis);
  }
  return std::nullopt;
}

bool loop_retraces(const std::vector<std::pair<EntityId, bool>>& pairs) {
  std::vector<std::pair<EntityId, bool>> stack;
  for (const auto& p : pairs) {
    if (!stack.empty() && stack.back().first == p.first && stack.back().second != p.second) stack.pop_back();
    else stack.push_back(p);
  }
  std::size_t lo = 0, hi = stack.size();
  while (hi - lo >= 2 && stack[lo].first == stack[hi - 1].first && stack[lo].second != stack[hi - 1].second) {
    ++lo;
    --hi;
  }
  return hi == lo;
}

std::pair<TrimmedBrep, double> faces_to_brep_placed(const StepModel& model, const std::vector<PlacedFace>& faces,
                                                    std::vector<EntityId>* non_finite) {
  Builder b;
  b.body.nurbs_only_grid = true;
  b.body.oriented = true;
  // On a worker of a shared run a large body's faces are read in runs of consecutive faces on
  // the run's workers, each run with its own edge samples, and enter the body in face order. An
  // edge read in two runs is read twice: sampling reads nothing but the file, so both reads give
  // the same points and curve, and the body is the one a single thread builds.
  constexpr std::size_t faces_per_run = 32;
  if (faces.size() >= 2 * faces_per_run && orvalinth::SharedWork::current() != nullptr) {
    std::vector<FaceRead> read(faces.size());
    const std::size_t runs = (faces.size() + faces_per_run - 1) / faces_per_run;
    orvalinth::parallel_for(runs, [&](std::size_t r) {
      SampledEdges edges;
      const std::size_t end = std::min(faces.size(), (r + 1) * faces_per_run);
      for (std::size_t i = r * faces_per_run; i < end; ++i)
        read[i] = read_face(model, faces[i].first, faces[i].second, edges);
    });
    for (FaceRead& face : read) b.add(std::move(face));
  } else {
    SampledEdges edges;
    for (const auto& [face, t] : faces) b.add(read_face(model, face, t, edges));
  }
  double size = size_of(b.body);
  if (non_finite != nullptr) {
    std::sort(b.non_finite.begin(), b.non_finite.end());
    b.non_finite.erase(std::unique(b.non_finite.begin(), b.non_finite.end()), b.non_finite.end());
    *non_finite = std::move(b.non_finite);
  }
  return {std::move(b.body), size};
}

TrimmedBrep brep_of_item(const StepModel& model, EntityId item) {
  std::vector<PlacedFace> faces;
  walk_faces(model, item, Transform::identity(), 0, faces);
  return faces_to_brep_placed(model, faces).first;
}

std::vector<std::pair<EntityId, std::vector<RationalBezier>>> wireframe_curves(const StepModel& model,
                                                                              EntityId representation,
                                                                              std::vector<std::string>* notes) {
  std::vector<std::pair<EntityId, std::vector<RationalBezier>>> out;
  auto rep = model.entity(representation);
  if (!rep) return out;
  auto items = access::list_attr(*rep, "items");
  if (!items) return out;
  double factor = units::radians_per_unit(model);
  std::vector<EntityRef> curves;
  for (const auto& v : *items) {
    auto item = access::ref_entity(model, v);
    if (!item) continue;
    auto type = item->type_name();
    if (type == "GEOMETRIC_SET" || type == "GEOMETRIC_CURVE_SET") {
      if (auto elements = access::list_attr(*item, "elements"))
        for (const auto& ev : *elements)
          if (auto el = access::ref_entity(model, ev)) curves.push_back(*el);
    } else {
      curves.push_back(*item);
    }
  }
  for (const auto& ce : curves) {
    auto c = curve::read(model, ce);
    if (!c) continue;
    if (!g::is_finite(*c)) {
      if (notes != nullptr) note_not_finite(*notes, ce.id(), "curve");
      out.emplace_back(ce.id(), std::vector<RationalBezier>{});
      continue;
    }
    const Curve& basis = c->untrimmed();
    double f = (std::holds_alternative<g::Circle>(basis) || std::holds_alternative<g::Ellipse>(basis)) ? factor : 1.0;
    std::vector<RationalBezier> segments;
    auto tc = face::trimmed_curve(ce);
    auto t1 = tc ? face::parameter_range(*tc, "trim_1") : std::nullopt;
    auto t2 = tc ? face::parameter_range(*tc, "trim_2") : std::nullopt;
    if (t1 && t2) {
      double start = *t1, end = *t2;
      if (access::stored_false(tc->attr("sense_agreement"))) std::swap(start, end);
      start *= f;
      end *= f;
      const Curve* used = &*c;
      if (const auto* tr = std::get_if<g::Trimmed>(&*c); tr && tr->basis) used = tr->basis.get();
      segments = used->beziers_between(used->point(start), used->point(end), end >= start);
    } else if (auto pts = face::point_range(model, ce)) {
      segments = c->beziers_between(pts->first, pts->second, true);
    } else {
      segments = c->beziers_whole();
    }
    // A curve with a number that is not finite, read or computed, is drawn as nothing. An entry
    // without segments still counts for the naming of the representation's nodes.
    if (!g::is_finite(*c) || !g::is_finite(segments)) {
      segments.clear();
      if (notes != nullptr) note_not_finite(*notes, ce.id(), "curve");
    }
    out.emplace_back(ce.id(), std::move(segments));
  }
  return out;
}

}  // namespace orvalinth_step_ap::geometry
