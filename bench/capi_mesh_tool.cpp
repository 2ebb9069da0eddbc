// capi-mesh FILE [--bodies]: opens FILE through the C interface (the reader's own quality) and
// realizes every node's mesh on the library's worker threads, once, in this process; prints one
// line: the open time, the realize (mesh phase) time, the distinct meshes and their triangles,
// and the triangles of every drawn placement. With --bodies, then one line per distinct mesh:
// "body VOLUME AREA CLOSED TRIANGLES", in millimetres (as OpenCASCADE's STEP reader gives them),
// measured in the scene's frame.
// capi-mesh --stl FILE.stl...: the same body lines for STL files (ASCII or binary), measured by
// the same code, so that a peer's exported mesh is judged as ours is. A mesh is closed when every
// directed edge, its ends compared by position, meets its reverse as often as itself.
// capi-mesh FILE --digest: after the first line, one line "digest HEX": FNV-1a over every node's
// transform and mesh (positions, normals, uvs, indices), in node order, so that a change of the
// mesher that should leave its output alone can be checked bit for bit.
// Used by scripts/mesh-vs-peer.sh; never part of the tests.

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvalinth.h"
#include "stl_corners.hpp"

namespace {

using Point = std::array<double, 3>;
using Key = std::array<std::uint64_t, 3>;

Key key_of(const Point& p) {
  return {std::bit_cast<std::uint64_t>(p[0] + 0.0), std::bit_cast<std::uint64_t>(p[1] + 0.0),
          std::bit_cast<std::uint64_t>(p[2] + 0.0)};
}

struct Figures {
  double volume = 0, area = 0;
  bool closed = true;
  std::size_t triangles = 0;
};

// Triangles as three points each (a soup): volume by the divergence theorem, area, closedness.
Figures measure(const std::vector<Point>& corners) {
  Figures f;
  f.triangles = corners.size() / 3;
  std::map<Key, std::uint64_t> ids;
  std::map<std::pair<std::uint64_t, std::uint64_t>, long> edges;
  const auto id = [&ids](const Point& p) { return ids.emplace(key_of(p), ids.size()).first->second; };
  for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
    const Point& a = corners[t];
    const Point& b = corners[t + 1];
    const Point& c = corners[t + 2];
    const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Point v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    f.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    f.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                 a[2] * (b[0] * c[1] - b[1] * c[0])) /
                6.0;
    const std::uint64_t i[3] = {id(a), id(b), id(c)};
    for (int e = 0; e < 3; ++e) {
      const std::uint64_t p = i[e], q = i[(e + 1) % 3];
      if (p == q) continue;
      // +1 for p->q, -1 for its reverse, kept under the smaller end first.
      if (p < q) ++edges[{p, q}];
      else --edges[{q, p}];
    }
  }
  for (const auto& [edge, balance] : edges)
    if (balance != 0) f.closed = false;
  f.volume = std::fabs(f.volume);
  return f;
}

void print_body(const Figures& f) {
  std::printf("body %.10g %.10g %d %zu\n", f.volume, f.area, f.closed ? 1 : 0, f.triangles);
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: capi-mesh FILE [--bodies | --digest] | capi-mesh --stl FILE.stl...\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--stl") == 0) {
    for (int a = 2; a < argc; ++a) {
      const auto corners = bench_stl::read_corners(argv[a]);
      if (!corners) {
        std::fprintf(stderr, "%s: cannot read\n", argv[a]);
        return 1;
      }
      print_body(measure(*corners));
    }
    return 0;
  }
  const bool bodies = argc > 2 && std::strcmp(argv[2], "--bodies") == 0;
  const bool digest = argc > 2 && std::strcmp(argv[2], "--digest") == 0;
  const auto t0 = std::chrono::steady_clock::now();
  OrvalinthScene* scene = orvalinth_open(argv[1], nullptr);
  const auto t1 = std::chrono::steady_clock::now();
  if (scene == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], orvalinth_last_error());
    return 1;
  }
  orvalinth_realize_all(scene);
  const auto t2 = std::chrono::steady_clock::now();
  // Distinct meshes by their index pointer, in node order, with the first node's transform.
  std::vector<std::pair<OrvalinthMeshView64, std::uint32_t>> meshes;
  std::set<const std::uint32_t*> seen;
  const std::uint32_t nodes = orvalinth_node_count(scene);
  for (std::uint32_t n = 0; n < nodes; ++n) {
    const auto mesh = orvalinth_node_mesh64(scene, n);
    if (mesh.index_count == 0 || !seen.insert(mesh.indices).second) continue;
    meshes.emplace_back(mesh, n);
  }
  std::uint64_t distinct = 0, placed = 0;
  for (const auto& [mesh, n] : meshes) distinct += mesh.index_count / 3;
  const std::uint32_t placements = orvalinth_placement_count(scene);
  for (std::uint32_t p = 0; p < placements; ++p)
    placed += orvalinth_node_mesh64(scene, orvalinth_placement_geometry(scene, p)).index_count / 3;
  std::printf("open %.6f realize %.6f meshes %zu triangles %llu placed %llu\n", seconds(t0, t1), seconds(t1, t2),
              meshes.size(), static_cast<unsigned long long>(distinct), static_cast<unsigned long long>(placed));
  if (digest) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto mix = [&h](const void* data, std::size_t size) {
      const auto* p = static_cast<const unsigned char*>(data);
      for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    };
    for (std::uint32_t n = 0; n < nodes; ++n) {
      double m[16];
      orvalinth_node_transform(scene, n, m);
      mix(m, sizeof m);
      const auto mesh = orvalinth_node_mesh64(scene, n);
      mix(&mesh.vertex_count, sizeof mesh.vertex_count);
      mix(&mesh.index_count, sizeof mesh.index_count);
      const std::size_t coordinates = 3 * static_cast<std::size_t>(mesh.vertex_count);
      if (mesh.positions != nullptr) mix(mesh.positions, coordinates * sizeof(double));
      if (mesh.normals != nullptr) mix(mesh.normals, coordinates * sizeof(double));
      if (mesh.uvs != nullptr) mix(mesh.uvs, 2 * static_cast<std::size_t>(mesh.vertex_count) * sizeof(double));
      if (mesh.indices != nullptr) mix(mesh.indices, mesh.index_count * sizeof(std::uint32_t));
    }
    std::printf("digest %016llx\n", static_cast<unsigned long long>(h));
  }
  if (bodies)
    for (const auto& [mesh, n] : meshes) {
      double m[16];
      orvalinth_node_transform(scene, n, m);
      const double mm = orvalinth_metres_per_unit(scene) * 1000;
      for (int k = 0; k < 16; ++k) m[k] *= k % 4 == 3 ? 1 : mm;
      std::vector<Point> corners;
      corners.reserve(mesh.index_count);
      for (std::uint32_t i = 0; i < mesh.index_count; ++i) {
        const double* p = mesh.positions + 3 * static_cast<std::size_t>(mesh.indices[i]);
        corners.push_back({m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                           m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                           m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]});
      }
      print_body(measure(corners));
    }
  orvalinth_close(scene);
  return 0;
}
