// The body writer: placed trimmed B-reps into one BRep text file, and the shape records of each
// body (vertices, edges, wires, faces, shells and solids).

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "orvalinth/basis.hpp"
#include "read_support.hpp"
#include "write_support.hpp"

namespace orvalinth_brep_file::write {

namespace {

using orvalinth::unexpected;
using orvalinth_brep_file::detail::cat;
using namespace detail;

bool is_identity(const Transform& t) {
  return t.origin.length() <= 1e-12 && (t.x - Vec3{1, 0, 0}).length() <= 1e-12 &&
         (t.y - Vec3{0, 1, 0}).length() <= 1e-12 && (t.z - Vec3{0, 0, 1}).length() <= 1e-12;
}

bool is_rigid(const Transform& t) {
  auto unit = [](const Vec3& v) { return std::fabs(v.length() - 1) <= 1e-9; };
  return unit(t.x) && unit(t.y) && unit(t.z) && std::fabs(t.x.dot(t.y)) <= 1e-9 && std::fabs(t.y.dot(t.z)) <= 1e-9 &&
         std::fabs(t.x.dot(t.z)) <= 1e-9 && t.y.cross(t.z).dot(t.x) > 0;
}

// Runs of trims that continue one another on one curve, and the body with every run that its
// neighbours see the same way merged into one trim.
TrimmedBrep merged_runs(const TrimmedBrep& body) {
  auto walked_of = [&](std::uint64_t t) -> std::vector<Vec3> {
    const LoopTrim& trim = body.trims[t];
    if (!trim.points || *trim.points >= body.edge_points.size()) return {};
    return walked(body.edge_points, trim);
  };
  auto continues = [&](std::uint64_t a, std::uint64_t b) {
    if (a >= body.trims.size() || b >= body.trims.size()) return false;
    const LoopTrim& ta = body.trims[a];
    const LoopTrim& tb = body.trims[b];
    if (!ta.curve || !tb.curve || *ta.curve != *tb.curve) return false;
    // One edge run there and back (a slit) is two uses of that edge, not one longer edge.
    if (ta.edge && tb.edge && *ta.edge == *tb.edge) return false;
    auto wa = walked_of(a), wb = walked_of(b);
    if (wa.empty() || wb.empty()) return false;
    return wa.back().x == wb.front().x && wa.back().y == wb.front().y && wa.back().z == wb.front().z;
  };
  struct Run {
    std::vector<std::uint64_t> trims;
    std::optional<std::vector<std::uint64_t>> ids;
  };
  std::vector<Run> runs;
  std::vector<std::vector<std::size_t>> loop_runs(body.loops.size());
  for (std::size_t l = 0; l < body.loops.size(); ++l) {
    const auto& trims = body.loops[l].trims;
    const std::size_t n = trims.size();
    if (n == 0) continue;
    std::size_t start = 0;
    for (std::size_t k = 0; k < n; ++k)
      if (!continues(trims[(k + n - 1) % n], trims[k])) {
        start = k;
        break;
      }
    for (std::size_t k = 0; k < n; ++k) {
      std::uint64_t t = trims[(start + k) % n];
      if (k > 0 && continues(runs.back().trims.back(), t))
        runs.back().trims.push_back(t);
      else {
        runs.push_back({{t}, std::nullopt});
        loop_runs[l].push_back(runs.size() - 1);
      }
    }
  }
  std::unordered_map<std::uint64_t, std::vector<std::size_t>, orvalinth::IdHash> by_id;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::vector<std::uint64_t> ids;
    bool all = true;
    for (std::uint64_t t : runs[r].trims) {
      if (t >= body.trims.size() || !body.trims[t].edge) {
        all = false;
        continue;
      }
      ids.push_back(*body.trims[t].edge);
      by_id[*body.trims[t].edge].push_back(r);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (all) runs[r].ids = std::move(ids);
  }
  // A run's two ends as an unordered pair: runs merged into one edge must end at the same
  // vertices, or the merged edge would start at one face's vertex and not at the other's (two
  // halves of a circle, one face holding a seam at the far join).
  auto ends_of = [&](const Run& run) -> std::optional<std::pair<Vec3, Vec3>> {
    auto first = walked_of(run.trims.front()), last = walked_of(run.trims.back());
    if (first.empty() || last.empty()) return std::nullopt;
    return std::pair{first.front(), last.back()};
  };
  auto same_point = [](const Vec3& a, const Vec3& b) {
    return (a - b).length() <= 1e-9 * std::fmax(1.0, std::fmax(a.length(), b.length()));
  };
  auto same_ends = [&](const Run& a, const Run& b) {
    const auto ea = ends_of(a), eb = ends_of(b);
    if (!ea || !eb) return false;
    return (same_point(ea->first, eb->first) && same_point(ea->second, eb->second)) ||
           (same_point(ea->first, eb->second) && same_point(ea->second, eb->first));
  };
  std::vector<bool> merged(runs.size(), false);
  bool any = false;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].trims.size() < 2 || !runs[r].ids) continue;
    bool same = true;
    for (std::uint64_t id : *runs[r].ids)
      for (std::size_t other : by_id[id])
        if (runs[other].ids != runs[r].ids || !same_ends(runs[other], runs[r])) same = false;
    merged[r] = same;
    any = any || same;
  }
  TrimmedBrep out = body;
  if (!any) return out;
  for (std::size_t l = 0; l < body.loops.size(); ++l) {
    std::vector<orvalinth_brep::Index> trims;
    for (std::size_t r : loop_runs[l]) {
      if (!merged[r]) {
        trims.insert(trims.end(), runs[r].trims.begin(), runs[r].trims.end());
        continue;
      }
      std::vector<Vec3> points;
      for (std::uint64_t t : runs[r].trims) {
        auto w = walked_of(t);
        points.insert(points.end(), w.begin() + (points.empty() ? 0 : 1), w.end());
      }
      out.edge_points.push_back(std::move(points));
      LoopTrim trim;
      trim.points = out.edge_points.size() - 1;
      trim.edge = runs[r].ids->front();
      trim.curve = body.trims[runs[r].trims.front()].curve;
      out.trims.push_back(trim);
      trims.push_back(out.trims.size() - 1);
    }
    out.loops[l].trims = std::move(trims);
  }
  return out;
}

double points_extent(const TrimmedBrep& body) {
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const auto& list : body.edge_points)
    for (const Vec3& p : list) {
      lo = lo.min(p);
      hi = hi.max(p);
    }
  double extent = 0;
  for (double side : {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z})
    if (side > extent) extent = side;
  return std::isfinite(extent) && extent > 0 ? extent : 0;
}

// On a plane the loop enclosing the largest area bounds the face from outside, whatever the
// loop kinds say: files list a face's wires in any order, and a hole taken for the outer loop
// would turn the face inside out. None for other surfaces, for a single loop, or when a loop
// cannot be measured.
std::optional<std::size_t> widest_planar_loop(const TrimmedBrep& body, const orvalinth_brep::trimmed_brep::TrimmedFace& face,
                                              const Surface& surface) {
  const auto* plane = std::get_if<orvalinth::nurbs::geometry::Plane>(&surface);
  if (!plane || face.loops.size() < 2) return std::nullopt;
  std::optional<std::size_t> best;
  double best_area = -1;
  for (std::size_t k = 0; k < face.loops.size(); ++k) {
    if (face.loops[k] >= body.loops.size()) return std::nullopt;
    std::vector<Vec2> polygon;
    for (std::uint64_t t : body.loops[face.loops[k]].trims) {
      if (t >= body.trims.size() || !body.trims[t].points || *body.trims[t].points >= body.edge_points.size())
        return std::nullopt;
      for (const Vec3& p : walked(body.edge_points, body.trims[t])) {
        const Vec3 d = p - plane->frame.origin;
        polygon.push_back({d.dot(plane->frame.x), d.dot(plane->frame.y)});
      }
    }
    const double area = std::fabs(orvalinth::math::signed_area(polygon));
    if (!std::isfinite(area)) return std::nullopt;
    if (area > best_area) {
      best_area = area;
      best = k;
    }
  }
  return best;
}

// On a closed surface the one loop that runs along a seam edge (an edge it uses twice) goes round
// the whole period and bounds the face from outside, when the loop kinds leave that open: files
// list a face's wires in any order, and a hole taken for the outer loop writes a wire of the
// wrong orientation. None when no loop or more than one loop runs along a seam, or a loop is
// marked outer.
std::optional<std::size_t> seam_loop(const TrimmedBrep& body, const orvalinth_brep::trimmed_brep::TrimmedFace& face) {
  if (face.loops.size() < 2) return std::nullopt;
  std::optional<std::size_t> found;
  for (std::size_t k = 0; k < face.loops.size(); ++k) {
    if (face.loops[k] >= body.loops.size()) return std::nullopt;
    const auto& loop = body.loops[face.loops[k]];
    if (loop.kind == orvalinth_brep::solid::LoopKind::outer) return std::nullopt;
    std::vector<orvalinth_brep::EdgeId> ids;
    for (std::uint64_t t : loop.trims)
      if (t < body.trims.size() && body.trims[t].edge) ids.push_back(*body.trims[t].edge);
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) == ids.end()) continue;
    if (found) return std::nullopt;
    found = k;
  }
  return found;
}

// A loop that only runs along one edge and back (a slit that bounds nothing): OpenCASCADE takes
// such a wire for one that does not close, and its own STEP reader leaves it out of the face.
bool slit_loop(const TrimmedBrep& body, const orvalinth_brep::trimmed_brep::TrimmedLoop& loop) {
  if (loop.trims.size() != 2 || loop.trims[0] >= body.trims.size() || loop.trims[1] >= body.trims.size()) return false;
  const LoopTrim& a = body.trims[loop.trims[0]];
  const LoopTrim& b = body.trims[loop.trims[1]];
  if (!a.edge || !(a.edge == b.edge)) return false;
  if (!a.points || !b.points || *a.points >= body.edge_points.size() || *b.points >= body.edge_points.size())
    return false;
  const auto wa = walked(body.edge_points, a), wb = walked(body.edge_points, b);
  if (wa.size() < 2 || wb.size() < 2) return false;
  const double close = (wa.front() - wa.back()).length() * 1e-9;
  return (wa.front() - wb.back()).length() <= close && (wa.back() - wb.front()).length() <= close;
}

// One body written into the file; its top shapes.
Written<std::vector<std::uint64_t>> write_body(const TrimmedBrep& input, File& file) {
  const auto completed = input.with_space_edges_for_writing();
  TrimmedBrep merged = merged_runs(completed.body());
  const double extent = points_extent(merged);
  const TrimmedBrep rebuilt = with_band_seams(std::move(merged), extent);
  Body body(extent > 0 ? extent * 1e-9 : 1e-9, rebuilt, file, extent);
  for (std::uint64_t f = 0; f < rebuilt.faces.size(); ++f) {
    const auto& face = rebuilt.faces[f];
    if (!face.surface) return unexpected(WriteError{refusal::NoSurface{f}});
    const std::uint64_t s = *face.surface;
    if (!body.surfaces.contains(s)) {
      if (s >= rebuilt.surfaces.size() || !rebuilt.surfaces[s]) return unexpected(WriteError{refusal::NoSurface{f}});
      WRITE_TRY(record, surface_entry(*rebuilt.surfaces[s], f));
      file.surfaces.push_back(std::move(record.text));
      WrittenSurface w{record.v_scale, record.written, *rebuilt.surfaces[s], file.surfaces.size(), false, false};
      auto closed = w.surface.closed();
      w.closed_u = closed.first;
      w.closed_v = closed.second;
      body.surfaces.emplace(s, std::move(w));
    }
    FaceBuild built;
    Probe probe;
    auto widest = widest_planar_loop(rebuilt, face, body.surfaces.at(s).surface);
    if (!widest && (body.surfaces.at(s).closed_u || body.surfaces.at(s).closed_v)) widest = seam_loop(rebuilt, face);
    std::size_t slits = 0;
    for (std::uint64_t l : face.loops)
      if (l < rebuilt.loops.size() && slit_loop(rebuilt, rebuilt.loops[l])) ++slits;
    for (std::size_t k = 0; k < face.loops.size(); ++k) {
      const std::uint64_t l = face.loops[k];
      if (l >= rebuilt.loops.size()) return unexpected(WriteError{refusal::DanglingIndex{"loop", l}});
      // Slits are left out where the face has a loop that bounds it.
      if (slits < face.loops.size() && slit_loop(rebuilt, rebuilt.loops[l])) continue;
      using orvalinth_brep::solid::LoopKind;
      const LoopKind kind = rebuilt.loops[l].kind;
      bool outer = kind == LoopKind::outer || (kind == LoopKind::unknown && k == 0);
      if (widest) outer = k == *widest;
      WRITE_TRY(wire, body.wire(f, l, rebuilt.loops[l].trims, s, outer, face.reversed, probe));
      built.wires.push_back(std::move(wire));
    }
    if (face.loops.empty()) return unexpected(WriteError{refusal::NoBound{f}});
    const WrittenSurface& w = body.surfaces.at(s);
    built.reversed = face.reversed;
    if (probe) {
      const auto& [point, uv] = *probe;
      Vec3 written = w.surface.normal(uv.x, w.v_scale ? uv.y * *w.v_scale : uv.y);
      if (auto own = w.face_surface.project(point)) {
        if (written.dot(w.face_surface.normal(own->x, own->y)) < 0) built.reversed = !built.reversed;
      }
    }
    built.surface = w.number;
    body.faces.push_back(std::move(built));
  }
  return body.emit();
}

}  // namespace

Written<std::vector<std::uint64_t>> detail::Body::emit() {
  std::vector<std::optional<std::uint64_t>> record_of(parents.size());
  std::vector<bool> used(parents.size(), false);
  // A vertex lies within its own tolerance of its edges' ends; where an edge's curves on its
  // faces stray from its curve in space by more than the default tolerance, the vertex covers
  // that too, so that the ends of the curves on the faces meet it.
  const std::vector<double> own = vertex_tolerances;
  for (const EdgeBuild& e : edges) {
    used[root(e.start)] = true;
    used[root(e.end)] = true;
    if (e.curve3d && e.tolerance > 1e-7)
      for (std::uint64_t v : {root(e.start), root(e.end)}) {
        const double grown = own[v] + e.tolerance;
        if (!std::isnan(grown)) vertex_tolerances[v] = std::fmax(vertex_tolerances[v], grown);
      }
  }
  for (std::uint64_t v = 0; v < parents.size(); ++v) {
    if (parents[v] != v || !used[v]) continue;
    WRITE_TRY(tolerance, real("a tolerance", vertex_tolerances[v]));
    WRITE_TRY(point, reals("a vertex", {pos(v).x, pos(v).y, pos(v).z}));
    file.shapes.push_back(ShapeRecord{"Ve", cat({tolerance, "\n", point, "\n0 0\n"}), "0101101", {}});
    record_of[v] = file.shapes.size() - 1;
  }
  auto vertex_record = [&](std::uint64_t v) { return *record_of[root(v)]; };
  std::vector<std::uint64_t> edge_record(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const EdgeBuild& e = edges[i];
    WRITE_TRY(tolerance, real("a tolerance", e.tolerance));
    WRITE_TRY(r0, real("a range", e.range.first));
    WRITE_TRY(r1, real("a range", e.range.second));
    const std::string range = cat({r0, " ", r1});
    std::string text = cat({" ", tolerance, " 1 1 ", e.curve3d ? "0" : "1", "\n"});
    if (e.curve3d) text += cat({"1  ", std::to_string(*e.curve3d), " 0 ", range, "\n"});
    for (const PcurveRef& p : e.pcurves) {
      if (p.partner)
        text += cat({"3  ", std::to_string(p.pcurve), " ", std::to_string(*p.partner), "CN ", std::to_string(p.surface),
                     " 0 ", range, "\n"});
      else
        text += cat({"2  ", std::to_string(p.pcurve), " ", std::to_string(p.surface), " 0 ", range, "\n"});
    }
    text += "0\n";
    const bool loop = root(e.start) == root(e.end);
    file.shapes.push_back(ShapeRecord{"Ed", std::move(text), loop ? "0101100" : "0101000",
                                      {{vertex_record(e.start), 0, true}, {vertex_record(e.end), 0, false}}});
    edge_record[i] = file.shapes.size() - 1;
  }
  std::vector<ShapeRecord::Sub> face_refs;
  for (const FaceBuild& f : faces) {
    std::vector<ShapeRecord::Sub> wires;
    for (const WireBuild& w : f.wires) {
      ShapeRecord wire{"Wi", "", "0101100", {}};
      for (const auto& [forward, edge] : w) wire.subshapes.push_back({edge_record[edge], 0, forward});
      file.shapes.push_back(std::move(wire));
      wires.push_back({file.shapes.size() - 1, 0, true});
    }
    file.shapes.push_back(ShapeRecord{"Fa", cat({"0  1e-7 ", std::to_string(f.surface), " 0\n"}), "0101000", wires});
    face_refs.push_back({file.shapes.size() - 1, 0, !f.reversed});
  }
  // Shells: faces joined through shared edges.
  const std::size_t nf = faces.size();
  std::vector<std::size_t> group(nf);
  std::iota(group.begin(), group.end(), 0);
  auto find = [&](std::size_t x) {
    while (group[x] != x) x = group[x] = group[group[x]];
    return x;
  };
  std::vector<std::optional<std::size_t>> face_of_edge(edges.size());
  for (std::size_t f = 0; f < nf; ++f)
    for (const WireBuild& w : faces[f].wires)
      for (const auto& use : w) {
        if (auto& other = face_of_edge[use.second]) {
          std::size_t a = find(f), b = find(*other);
          if (a != b) group[std::max(a, b)] = std::min(a, b);
        } else {
          other = f;
        }
      }
  std::vector<std::vector<std::size_t>> shells;
  std::vector<std::optional<std::size_t>> shell_of_root(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    std::size_t r = find(f);
    if (!shell_of_root[r]) {
      shell_of_root[r] = shells.size();
      shells.emplace_back();
    }
    shells[*shell_of_root[r]].push_back(f);
  }
  const std::size_t ns = shells.size();
  std::vector<bool> closed(ns, true);
  std::vector<orvalinth::math::Aabb> boxes(ns);
  for (std::size_t s = 0; s < ns; ++s) {
    std::map<std::uint64_t, std::uint64_t> counts;
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t f : shells[s])
      for (const WireBuild& w : faces[f].wires)
        for (const auto& use : w) {
          const EdgeBuild& e = edges[use.second];
          if (e.curve3d) ++counts[use.second];
          for (std::uint64_t v : {e.start, e.end}) {
            lo = lo.min(pos(root(v)));
            hi = hi.max(pos(root(v)));
          }
        }
    for (const auto& [edge, count] : counts)
      if (count != 2) closed[s] = false;
    boxes[s] = {lo, hi};
  }
  auto contains = [&](std::size_t outer, std::size_t inner) {
    const auto& a = boxes[outer];
    const auto& b = boxes[inner];
    return a.min.x <= b.min.x && a.min.y <= b.min.y && a.min.z <= b.min.z && a.max.x >= b.max.x &&
           a.max.y >= b.max.y && a.max.z >= b.max.z;
  };
  auto same_box = [&](std::size_t a, std::size_t b) { return boxes[a].min == boxes[b].min && boxes[a].max == boxes[b].max; };
  std::vector<std::optional<std::size_t>> container(ns);
  for (std::size_t s = 0; s < ns; ++s) {
    if (!closed[s]) continue;
    for (std::size_t o = 0; o < ns; ++o) {
      if (o == s || !closed[o] || !contains(o, s) || same_box(o, s)) continue;
      if (!container[s] || !(contains(o, *container[s]) && !same_box(o, *container[s]))) container[s] = o;
    }
  }
  // Nesting depth along the container chain: a shell at even depth bounds a solid, one at odd
  // depth is a cavity of its container. A chain longer than the shell count is a cycle (boxes
  // never nest in a circle, but the walk stays bounded regardless).
  std::vector<std::size_t> depth(ns, 0);
  for (std::size_t s = 0; s < ns; ++s) {
    std::optional<std::size_t> c = container[s];
    while (c && depth[s] <= ns) {
      ++depth[s];
      c = container[*c];
    }
  }
  std::vector<std::uint64_t> shell_record(ns);
  for (std::size_t s = 0; s < ns; ++s) {
    ShapeRecord shell{"Sh", "", "0101100", {}};
    for (std::size_t f : shells[s]) shell.subshapes.push_back(face_refs[f]);
    file.shapes.push_back(std::move(shell));
    shell_record[s] = file.shapes.size() - 1;
  }
  std::vector<std::uint64_t> top;
  for (std::size_t s = 0; s < ns; ++s) {
    if (!closed[s]) {
      top.push_back(shell_record[s]);
      continue;
    }
    if (depth[s] % 2 == 1) continue;
    ShapeRecord solid{"So", "", "0100000", {{shell_record[s], 0, true}}};
    for (std::size_t o = 0; o < ns; ++o)
      if (container[o] == s && depth[o] % 2 == 1) solid.subshapes.push_back({shell_record[o], 0, true});
    file.shapes.push_back(std::move(solid));
    top.push_back(file.shapes.size() - 1);
  }
  return top;
}

Written<std::string> write_breps_placed(std::span<const PlacedBody> bodies) {
  if (bodies.empty()) return unexpected(WriteError{refusal::NoFace{}});
  File file;
  std::unordered_map<const TrimmedBrep*, std::vector<std::uint64_t>> instances;
  std::vector<ShapeRecord::Sub> children;
  for (std::uint64_t i = 0; i < bodies.size(); ++i) {
    const TrimmedBrep& body = *bodies[i].body;
    if (body.faces.empty()) continue;
    const Transform& t = bodies[i].placement;
    std::uint64_t location = 0;
    if (!is_identity(t)) {
      if (!is_rigid(t)) return unexpected(WriteError{refusal::ScaledPlacement{i}});
      WRITE_TRY(record, location_entry(t));
      file.locations.push_back(std::move(record));
      location = file.locations.size();
    }
    auto known = instances.find(&body);
    std::vector<std::uint64_t> shapes;
    if (known != instances.end()) {
      shapes = known->second;
    } else {
      WRITE_TRY(written, write_body(body, file));
      instances.emplace(&body, written);
      shapes = std::move(written);
    }
    for (std::uint64_t s : shapes) children.push_back({s, location, true});
  }
  if (children.empty()) return unexpected(WriteError{refusal::NoFace{}});
  std::uint64_t root = 0;
  if (children.size() == 1 && children.front().location == 0) {
    root = children.front().shape;
  } else {
    file.shapes.push_back(ShapeRecord{"Co", "", "1100000", std::move(children)});
    root = file.shapes.size() - 1;
  }
  return file.render(root);
}

Written<std::string> write_breps(std::span<const TrimmedBrep* const> bodies) {
  std::vector<PlacedBody> placed;
  placed.reserve(bodies.size());
  for (const TrimmedBrep* b : bodies) placed.push_back(PlacedBody{b, Transform::identity()});
  return write_breps_placed(placed);
}

}  // namespace orvalinth_brep_file::write
