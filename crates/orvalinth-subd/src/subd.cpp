/*
 * Refines polygon nets by Catmull-Clark steps and turns the result into triangles or edge
 * segments. ControlNet::cage makes the starting copy, refined repeats Cage::refine on it within
 * the limits, and subdivide and grid read their output from the last cage. Each refined cage
 * stores old vertices first, then face points, then edge points, and the new faces and creases are
 * numbered by that layout. Because refine indexes positions unchecked, subdivide and grid test
 * well_formed first.
 */
#include "orvalinth_subd/subd.hpp"

#include <algorithm>
#include <unordered_map>

namespace orvalinth_subd {

namespace {

// Both directions of an edge give the same key: (5, 2) and (2, 5) both pack 2 in the high half and
// 5 in the low half.
std::uint64_t key(std::uint32_t a, std::uint32_t b) noexcept {
  if (a > b) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}

// The cage refined `levels` times at most, stopping before a step that would pass max_faces.
Cage refined(const ControlNet& net, std::uint32_t levels, std::uint64_t face_limit) {
  Cage cage = net.cage();
  for (std::uint32_t i = 0; i < std::min(levels, max_levels); ++i) {
    // The limit is tested against the step about to be made. A cube grows 6, 24, 96, so a limit of
    // 50 stops it at 24 faces.
    if (cage.next_face_count() > face_limit) break;
    cage = cage.refine();
  }
  return cage;
}

}  // namespace

std::uint64_t Cage::next_face_count() const noexcept {
  std::uint64_t n = 0;
  for (const auto& f : faces) n += f.size();
  return n;
}

// Reads only the old positions while filling a new cage, so moving one vertex cannot affect the
// next. It needs a tag for every position, which cage() provides.
Cage Cage::refine() const {
  const std::uint32_t v_count = static_cast<std::uint32_t>(positions.size());
  const std::uint32_t f_count = static_cast<std::uint32_t>(faces.size());
  // Edges numbered in the order first met; each records the faces that use it.
  std::unordered_map<std::uint64_t, std::uint32_t> edge_index;
  std::vector<std::array<std::uint32_t, 2>> edge_ends;
  std::vector<std::vector<std::uint32_t>> edge_faces;
  std::vector<Vec3> face_points(f_count);
  std::vector<std::vector<std::uint32_t>> vertex_edges(v_count);
  std::vector<std::vector<std::uint32_t>> vertex_faces(v_count);
  for (std::uint32_t f = 0; f < f_count; ++f) {
    const auto& face = faces[f];
    const std::size_t n = face.size();
    Vec3 sum{};
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t a = face[i], b = face[(i + 1) % n];
      sum += positions[a];
      vertex_faces[a].push_back(f);
      // A new edge gets the current length of edge_ends as its number, so the number also indexes
      // edge_faces, sharp and edge_points. A known edge keeps its old number.
      auto [it, fresh] = edge_index.try_emplace(key(a, b), static_cast<std::uint32_t>(edge_ends.size()));
      if (fresh) {
        edge_ends.push_back({std::min(a, b), std::max(a, b)});
        edge_faces.emplace_back();
        vertex_edges[a].push_back(it->second);
        // An edge from a vertex to itself must be listed once, or it would count twice in that
        // vertex's edge total.
        if (b != a) vertex_edges[b].push_back(it->second);
      }
      edge_faces[it->second].push_back(f);
    }
    face_points[f] = n > 0 ? sum / static_cast<double>(n) : Vec3{};
  }
  std::unordered_set<std::uint64_t> crease_keys;
  for (const auto& c : creases) crease_keys.insert(key(c[0], c[1]));
  const std::size_t e_count = edge_ends.size();
  std::vector<bool> sharp(e_count);
  std::vector<Vec3> edge_points(e_count);
  for (std::size_t e = 0; e < e_count; ++e) {
    const auto [a, b] = edge_ends[e];
    // An edge used once is a boundary. One shared by more than two faces stays smooth unless it is
    // listed as a crease.
    sharp[e] = edge_faces[e].size() == 1 || crease_keys.contains(key(a, b));
    if (sharp[e]) {
      edge_points[e] = (positions[a] + positions[b]) * 0.5;
    } else {
      Vec3 sum = positions[a] + positions[b];
      for (auto f : edge_faces[e]) sum += face_points[f];
      // With two faces this is the average of four points: both ends and both face points.
      edge_points[e] = sum / static_cast<double>(edge_faces[e].size() + 2);
    }
  }
  Cage out;
  out.positions.reserve(v_count + f_count + e_count);
  for (std::uint32_t v = 0; v < v_count; ++v) {
    const Vec3 p = positions[v];
    const auto& edges = vertex_edges[v];
    // A vertex no face uses keeps its position.
    if (edges.empty()) {
      out.positions.push_back(p);
      continue;
    }
    std::vector<std::uint32_t> sharp_edges;
    for (auto e : edges)
      if (sharp[e]) sharp_edges.push_back(e);
    // Where three or more sharp edges meet, the vertex stays fixed just like a tagged corner.
    if (sharp_edges.size() > 2 || tags[v] == VertexTag::corner) {
      out.positions.push_back(p);
    } else if (sharp_edges.size() == 2) {
      // Only the two sharp neighbours pull on the vertex, so faces beside the crease cannot bend
      // it. On a line with neighbours at 0 and 16 and the vertex at 4, the result is (0 + 24 + 16)
      // / 8 = 5.
      auto other = [&](std::uint32_t e) { return positions[edge_ends[e][0] == v ? edge_ends[e][1] : edge_ends[e][0]]; };
      out.positions.push_back((other(sharp_edges[0]) + p * 6.0 + other(sharp_edges[1])) / 8.0);
    } else {
      // A vertex with a single sharp edge is also smoothed here. Here q averages the face points,
      // r the edge midpoints; with four edges the result is (q + 2r + p) / 4.
      const double n = static_cast<double>(edges.size());
      Vec3 q{};
      for (auto f : vertex_faces[v]) q += face_points[f];
      q = q / static_cast<double>(std::max<std::size_t>(vertex_faces[v].size(), 1));
      Vec3 r{};
      for (auto e : edges) r += (positions[edge_ends[e][0]] + positions[edge_ends[e][1]]) * 0.5;
      r = r / n;
      out.positions.push_back((q + r * 2.0 + p * (n - 3.0)) / n);
    }
  }
  // This order must match the index arithmetic below. A cube has 8 vertices, 6 faces and 12 edges,
  // so face points take 8 to 13 and edge points 14 to 25.
  out.positions.insert(out.positions.end(), face_points.begin(), face_points.end());
  out.positions.insert(out.positions.end(), edge_points.begin(), edge_points.end());
  out.tags = tags;
  out.tags.resize(v_count + f_count, VertexTag::smooth);
  for (std::size_t e = 0; e < e_count; ++e) out.tags.push_back(sharp[e] ? VertexTag::crease : VertexTag::smooth);
  const std::uint32_t first_edge = v_count + f_count;
  auto edge_point = [&](std::uint32_t a, std::uint32_t b) { return first_edge + edge_index.at(key(a, b)); };
  out.faces.reserve(next_face_count());
  for (std::uint32_t f = 0; f < f_count; ++f) {
    const auto& face = faces[f];
    const std::size_t n = face.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Each corner yields one quad that keeps the face's winding. Adding n before subtracting 1
      // avoids unsigned wrap-around at i = 0.
      const std::uint32_t v = face[i], next = face[(i + 1) % n], prev = face[(i + n - 1) % n];
      out.faces.push_back({v, edge_point(v, next), v_count + f, edge_point(prev, v)});
    }
  }
  for (const auto& c : creases) {
    auto found = edge_index.find(key(c[0], c[1]));
    // A crease that matches no face edge is dropped. The others split at their edge point, so both
    // halves stay sharp in the next step.
    if (found == edge_index.end()) continue;
    const std::uint32_t e = first_edge + found->second;
    out.creases.push_back({std::min(c[0], e), std::max(c[0], e)});
    out.creases.push_back({std::min(e, c[1]), std::max(e, c[1])});
  }
  return out;
}

bool ControlNet::well_formed() const noexcept {
  for (const auto& face : faces)
    for (auto v : face)
      if (v >= positions.size()) return false;
  return true;
}

Cage ControlNet::cage() const {
  Cage c;
  c.positions = positions;
  // refine reads tags[v] for each vertex in use, so a list of the wrong length cannot be passed
  // on.
  c.tags = tags.size() == positions.size() ? tags : std::vector<VertexTag>(positions.size(), VertexTag::smooth);
  c.faces = faces;
  for (const auto& crease : creases) c.creases.push_back({std::min(crease[0], crease[1]), std::max(crease[0], crease[1])});
  return c;
}

orvalinth::mesh::Mesh ControlNet::subdivide(std::uint32_t levels, std::uint64_t face_limit) const {
  orvalinth::mesh::Mesh mesh;
  if (!well_formed()) return mesh;
  Cage cage = refined(*this, levels, face_limit);
  mesh.positions = std::move(cage.positions);
  // Each face fans out from its first corner: a, b, c, d gives abc and acd. Writing j + 1 < size
  // keeps faces with fewer than three corners from producing anything.
  for (const auto& face : cage.faces)
    for (std::size_t j = 1; j + 1 < face.size(); ++j) mesh.push_triangle(face[0], face[j], face[j + 1]);
  mesh.compute_smooth_normals();
  return mesh;
}

std::vector<std::array<Vec3, 2>> ControlNet::grid(std::uint32_t levels, std::uint64_t face_limit) const {
  std::vector<std::array<Vec3, 2>> out;
  if (!well_formed()) return out;
  const Cage cage = refined(*this, levels, face_limit);
  std::unordered_set<std::uint64_t> seen;
  for (const auto& face : cage.faces)
    for (std::size_t i = 0; i < face.size(); ++i) {
      const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
      // Neighbouring faces share edges, so only the first meeting emits a segment, whichever way
      // the face runs.
      if (seen.insert(key(a, b)).second) out.push_back({cage.positions[a], cage.positions[b]});
    }
  return out;
}

std::vector<std::vector<Vec3>> ControlNet::isocurves(std::uint32_t levels) const {
  std::vector<std::vector<Vec3>> out;
  for (const auto& s : grid(levels)) out.push_back({s[0], s[1]});
  return out;
}

// Works on the unrefined net and only copies indices, so it needs no well_formed check. Each pair
// keeps the direction in which a face first walks it.
std::vector<std::array<std::uint32_t, 2>> ControlNet::edges() const {
  std::vector<std::array<std::uint32_t, 2>> out;
  std::unordered_set<std::uint64_t> seen;
  for (const auto& face : faces)
    for (std::size_t i = 0; i < face.size(); ++i) {
      const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
      if (seen.insert(key(a, b)).second) out.push_back({a, b});
    }
  return out;
}

}  // namespace orvalinth_subd
