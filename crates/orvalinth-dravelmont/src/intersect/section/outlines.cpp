/*
 * Finds the exact surface of a face, gathers the face's boundary polylines, and names the mesh
 * edges and vertices that a segment end lies on. Outlines are built once per solid and face and
 * then kept, so a face must go through build before of is asked for it. For a segment end,
 * events_of looks at the body whose edge cut the segment off there, and at the other body as well
 * when its own point lies close by. push_edge_events turns each of these edge positions into the
 * events by which ends are later matched.
 */
#include <algorithm>
// Face outlines from the stored edge samples, the faces' exact surfaces, and the edge events of
// segment ends.

#include <cmath>
#include <unordered_map>

#include "orvalinth/fault.hpp"
#include "records.hpp"

namespace orvalinth_dravelmont::section {

// The pointer leads into the solid's own surface list, so it holds only while that list is
// unchanged.
const Surface* face_surface(const TrimmedBrep& solid, std::uint32_t face) {
  if (face >= solid.faces.size()) return nullptr;
  const auto& index = solid.faces[face].surface;
  if (!index || *index >= solid.surfaces.size() || !solid.surfaces[*index]) return nullptr;
  return &*solid.surfaces[*index];
}

void Outlines::build(int solid_index, const TrimmedBrep& solid, std::uint32_t face) {
  auto& map = faces[solid_index];
  if (map.contains(face)) return;
  Outline outline;
  if (face < solid.faces.size()) {
    const auto& f = solid.faces[face];
    // Uses are counted over the loops of this face before anything is copied, because the first
    // use of a seam edge must already know of the second.
    std::unordered_map<std::uint64_t, int, orvalinth::IdHash> uses;
    for (auto l : f.loops) {
      if (l >= solid.loops.size()) continue;
      for (auto t : solid.loops[l].trims)
        if (t < solid.trims.size() && solid.trims[t].edge) ++uses[*solid.trims[t].edge];
    }
    for (auto l : f.loops) {
      if (l >= solid.loops.size()) continue;
      OutlineLoop loop;
      // A trim without usable points drops its whole loop, while one with fewer than two samples
      // is merely skipped.
      bool given_up = false;
      for (auto t : solid.loops[l].trims) {
        if (t >= solid.trims.size()) {
          given_up = true;
          break;
        }
        const auto& trim = solid.trims[t];
        if (!trim.points || *trim.points >= solid.edge_points.size()) {
          given_up = true;
          break;
        }
        std::vector<Vec3> copy = solid.edge_points[*trim.points];
        if (trim.against_edge) std::reverse(copy.begin(), copy.end());
        if (copy.size() < 2) continue;
        const bool seam = trim.edge && uses[*trim.edge] > 1;
        loop.push_back({std::move(copy), seam});
      }
      if (!given_up && !loop.empty()) outline.push_back(std::move(loop));
    }
  }
  // A face out of range gets an empty outline too, so asking for it later does not fault.
  map.emplace(face, std::move(outline));
}

const Outline& Outlines::of(int solid_index, std::uint32_t face) const {
  const auto it = faces[solid_index].find(face);
  if (it == faces[solid_index].end()) orvalinth::fault("section: outline asked before it was built");
  return it->second;
}

void push_edge_events(std::vector<Event>& out, const Body& body, Side side, std::uint32_t triangle, std::uint8_t edge,
                      const Vec3& point, double t, double tol, std::uint32_t other) {
  const auto& ids = body.corners[triangle];
  const std::uint8_t next = (edge + 1) % 3;
  // Only an exact 0 or 1 replaces the edge event by a vertex event; a point merely near a corner
  // gets both.
  if (t == 0) {
    out.push_back(VertexEvent{side, ids[edge]});
    return;
  }
  if (t == 1) {
    out.push_back(VertexEvent{side, ids[next]});
    return;
  }
  out.push_back(EdgeEvent{side, EdgeKey{triangle, edge}, other});
  if (point.distance(body.triangles[triangle][edge]) <= 2 * tol)
    out.push_back(VertexEvent{side, ids[edge]});
  else if (point.distance(body.triangles[triangle][next]) <= 2 * tol)
    out.push_back(VertexEvent{side, ids[next]});
}

std::vector<Event> events_of(const Body& first, const Body& second, const TriangleCrossing& c, int e, double tol) {
  std::vector<Event> out;
  out.reserve(2);
  const bool from_b = c.from_b[e];
  const Body& this_body = from_b ? second : first;
  const Body& other_body = from_b ? first : second;
  const Side this_side = from_b ? Side::Second : Side::First;
  const Side other_side = from_b ? Side::First : Side::Second;
  const EdgeKey this_key = from_b ? c.keys_b[e] : c.keys_a[e];
  const EdgeKey other_key = from_b ? c.keys_a[e] : c.keys_b[e];
  push_edge_events(out, this_body, this_side, this_key.triangle, this_key.edge, c.ends[e], c.ts[e], tol,
                   other_key.triangle);
  const Vec3 q = from_b ? c.points_a[e] : c.points_b[e];
  if (c.ends[e].distance(q) <= 2 * tol) {
    const auto& corners = other_body.triangles[other_key.triangle];
    // Here 0.5 just means "at neither corner"; it is no measured position.
    double t = 0.5;
    if (q == corners[other_key.edge])
      t = 0;
    else if (q == corners[(other_key.edge + 1) % 3])
      t = 1;
    push_edge_events(out, other_body, other_side, other_key.triangle, other_key.edge, q, t, tol, this_key.triangle);
  }
  return out;
}

}  // namespace orvalinth_dravelmont::section
