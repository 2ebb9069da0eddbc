// Faces the rings could not read, filled in space from the edges their neighbours drew.

#include "hole_fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesher_detail.hpp"
#include "orvalinth_brep/fill_pole.hpp"
#include "orvalinth_brep/trim_adapter.hpp"
#include "orvalinth_brep/trim_numbers.hpp"

namespace orvalinth_brep::solid {

namespace {

using orvalinth::math::Vec3;
using detail::trace;

// Loops longer than this are left open: the triangulation below takes the cube of the length.
constexpr std::size_t longest_loop = 400;

}  // namespace

// Flat lists throughout: on a body of tens of thousands of triangles, maps of one node per side
// cost more than the fills they serve.
std::vector<std::vector<std::uint32_t>> open_loops(const orvalinth::mesh::Mesh& mesh,
                                                  std::span<const std::uint32_t> same_bits) {
  const std::size_t n = mesh.positions.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) return {};
  // Each vertex's id: the first vertex at its position.
  std::vector<std::uint32_t> own;
  if (same_bits.size() != n) {
    own = orvalinth_brep::pole::first_at_same_bits(mesh.positions);
    same_bits = own;
  }
  const std::span<const std::uint32_t> id = same_bits;
  // Every side between two ids, lower id first; a side met once is open.
  std::vector<std::uint64_t> sides;
  const std::size_t corners = mesh.indices.size() / 3 * 3;
  sides.reserve(corners);
  for (std::size_t t = 0; t < corners; t += 3) {
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = mesh.indices[t + k], b = mesh.indices[t + (k + 1) % 3];
      if (a >= n || b >= n) return {};
      const std::uint32_t ia = std::min(id[a], id[b]), ib = std::max(id[a], id[b]);
      if (ia != ib) sides.push_back((std::uint64_t{ia} << 32) | ib);
    }
  }
  std::sort(sides.begin(), sides.end());
  // The open sides from both ends, grouped by vertex: v's neighbours are ends[first[v] .. first[v + 1]).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
  for (std::size_t k = 0; k < sides.size();) {
    std::size_t e = k + 1;
    while (e < sides.size() && sides[e] == sides[k]) ++e;
    if (e - k == 1) {
      const auto lo = static_cast<std::uint32_t>(sides[k] >> 32), hi = static_cast<std::uint32_t>(sides[k]);
      ends.push_back({lo, hi});
      ends.push_back({hi, lo});
    }
    k = e;
  }
  std::sort(ends.begin(), ends.end());
  std::vector<std::uint32_t> first(n + 1, 0);
  for (const auto& [v, to] : ends) ++first[v + 1];
  for (std::size_t v = 0; v < n; ++v) first[v + 1] += first[v];
  const auto degree = [&](std::uint32_t v) { return first[v + 1] - first[v]; };
  const auto neighbour = [&](std::uint32_t v, std::size_t k) { return ends[first[v] + k].second; };
  std::vector<char> used(n, 0);
  std::vector<std::vector<std::uint32_t>> loops;
  // A loop runs through vertices with exactly two open sides, from each such vertex in order.
  for (std::uint32_t s = 0; s < n; ++s) {
    if (degree(s) != 2 || used[s]) continue;
    std::vector<std::uint32_t> loop{s};
    used[s] = 1;
    std::uint32_t previous = s, v = std::min(neighbour(s, 0), neighbour(s, 1));
    bool closed = false;
    while (true) {
      if (v == s) {
        closed = true;
        break;
      }
      if (degree(v) != 2 || used[v]) break;
      used[v] = 1;
      loop.push_back(v);
      const std::uint32_t after = neighbour(v, 0) == previous ? neighbour(v, 1) : neighbour(v, 0);
      previous = v;
      v = after;
    }
    if (closed && loop.size() >= 3) loops.push_back(std::move(loop));
  }
  return loops;
}

namespace {

// Whether `loop` bounds face `face`: every end of the face's trims lies within `tolerance` of a
// loop point and every loop point lies in the box of those ends grown by twice the tolerance.
bool bounds_face(const orvalinth::mesh::Mesh& mesh, const std::vector<std::uint32_t>& loop, const SolidFace& face,
                 double tolerance) {
  TrimReach reach;
  for (const FaceLoop& l : face.loops)
    for (const Trim* t : l.trims)
      if (t != nullptr) t->reach(reach);
  if (reach.unbounded || reach.ends.empty()) return false;
  Vec3 lo = reach.ends.front(), hi = lo;
  for (const Vec3& e : reach.ends) {
    if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z)) return false;
    lo = {std::fmin(lo.x, e.x), std::fmin(lo.y, e.y), std::fmin(lo.z, e.z)};
    hi = {std::fmax(hi.x, e.x), std::fmax(hi.y, e.y), std::fmax(hi.z, e.z)};
  }
  const double grow = 2 * tolerance;
  for (const std::uint32_t v : loop) {
    const Vec3& p = mesh.positions[v];
    if (!(p.x >= lo.x - grow && p.x <= hi.x + grow && p.y >= lo.y - grow && p.y <= hi.y + grow &&
          p.z >= lo.z - grow && p.z <= hi.z + grow))
      return false;
  }
  for (const Vec3& e : reach.ends) {
    const bool met = std::any_of(loop.begin(), loop.end(),
                                 [&](std::uint32_t v) { return mesh.positions[v].distance(e) <= tolerance; });
    if (!met) return false;
  }
  return true;
}

// The triangulation of a closed space polygon of least total area (every triangle a corner
// triple in polygon order, so the triangles keep the polygon's turning); empty when the polygon
// is too long.
std::vector<std::array<std::size_t, 3>> least_area_triangles(const std::vector<Vec3>& p) {
  const std::size_t n = p.size();
  if (n < 3 || n > longest_loop) return {};
  const auto area = [&](std::size_t i, std::size_t j, std::size_t k) {
    return (p[j] - p[i]).cross(p[k] - p[i]).length() / 2;
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> best(n * n, 0.0);
  std::vector<std::uint32_t> split(n * n, 0);
  for (std::size_t len = 2; len < n; ++len) {
    for (std::size_t i = 0; i + len < n; ++i) {
      const std::size_t j = i + len;
      double b = inf;
      std::uint32_t at = 0;
      for (std::size_t k = i + 1; k < j; ++k) {
        const double c = best[i * n + k] + best[k * n + j] + area(i, k, j);
        if (c < b) {
          b = c;
          at = static_cast<std::uint32_t>(k);
        }
      }
      if (!std::isfinite(b)) return {};
      best[i * n + j] = b;
      split[i * n + j] = at;
    }
  }
  std::vector<std::array<std::size_t, 3>> out;
  out.reserve(n - 2);
  std::vector<std::pair<std::size_t, std::size_t>> todo{{0, n - 1}};
  while (!todo.empty()) {
    const auto [i, j] = todo.back();
    todo.pop_back();
    if (j < i + 2) continue;
    const std::size_t k = split[i * n + j];
    out.push_back({i, k, j});
    todo.push_back({i, k});
    todo.push_back({k, j});
  }
  return out;
}

}  // namespace

std::size_t fill_unread_faces(orvalinth::mesh::Mesh& mesh, std::vector<std::uint32_t>& face_triangles,
                              std::span<const SolidFace> faces, std::span<const bool> unread, double tolerance,
                              std::span<const std::uint32_t> same_bits) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < faces.size() && i < face_triangles.size() && i < unread.size(); ++i)
    if (unread[i] && face_triangles[i] == 0 && faces[i].patch != nullptr && !faces[i].loops.empty())
      candidates.push_back(i);
  if (candidates.empty() || !(tolerance > 0)) return 0;
  std::vector<std::vector<std::uint32_t>> loops = open_loops(mesh, same_bits);
  std::vector<bool> taken(loops.size(), false);
  std::size_t filled = 0;
  for (const std::size_t f : candidates) {
    const meshdbg::PassGuard pass;
    meshdbg::set_current_face(f);
    std::size_t match = loops.size();
    for (std::size_t l = 0; l < loops.size(); ++l) {
      if (taken[l] || !bounds_face(mesh, loops[l], faces[f], tolerance)) continue;
      if (match != loops.size()) {  // two holes fit: which one is the face's is not known
        match = loops.size();
        break;
      }
      match = l;
    }
    if (match == loops.size()) {
      trace([] { return std::string("space fill: no single open loop of the body runs round the face"); });
      continue;
    }
    // Which way the fill turns is settled with the rest of the face's orientation later.
    const std::vector<std::uint32_t>& ring = loops[match];
    std::vector<Vec3> points;
    points.reserve(ring.size());
    for (const std::uint32_t v : ring) points.push_back(mesh.positions[v]);
    const auto triangles = least_area_triangles(points);
    if (triangles.empty()) {
      trace([&] { return "space fill: the loop of " + std::to_string(ring.size()) + " points is not filled"; });
      continue;
    }
    taken[match] = true;
    // Each fill vertex carries the normal of the fill around it; its texture coordinates are
    // those of the neighbour's vertex at the same place (the face's own parameters are what
    // could not be read).
    const bool normals = mesh.normals.size() == mesh.positions.size();
    const bool uvs = mesh.uvs.size() == mesh.positions.size();
    const bool colours = mesh.colours.size() == mesh.positions.size();
    std::vector<Vec3> around(ring.size(), Vec3{0, 0, 0});
    for (const auto& t : triangles) {
      const Vec3 n = (points[t[1]] - points[t[0]]).cross(points[t[2]] - points[t[0]]);
      for (const std::size_t c : t) around[c] = around[c] + n;
    }
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    for (std::size_t k = 0; k < ring.size(); ++k) {
      mesh.positions.push_back(points[k]);
      if (normals) {
        const double len = around[k].length();
        mesh.normals.push_back(len > 0 ? around[k] * (1 / len) : mesh.normals[ring[k]]);
      }
      if (uvs) mesh.uvs.push_back(mesh.uvs[ring[k]]);
      if (colours) mesh.colours.push_back(mesh.colours[ring[k]]);
    }
    std::vector<std::uint32_t> corners;
    corners.reserve(triangles.size() * 3);
    for (const auto& t : triangles)
      for (const std::size_t c : t) corners.push_back(base + static_cast<std::uint32_t>(c));
    // The face's triangles go where its place in face order is.
    std::size_t at = 0;
    for (std::size_t i = 0; i < f; ++i) at += face_triangles[i];
    mesh.indices.insert(mesh.indices.begin() + static_cast<std::ptrdiff_t>(at * 3), corners.begin(), corners.end());
    face_triangles[f] = static_cast<std::uint32_t>(triangles.size());
    trace([&] {
      return "space fill: " + std::to_string(triangles.size()) + " triangles over the open loop of " +
             std::to_string(ring.size()) + " points its neighbours left";
    });
    ++filled;
  }
  return filled;
}

}  // namespace orvalinth_brep::solid
