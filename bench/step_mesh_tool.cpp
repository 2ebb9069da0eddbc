// step-mesh FILE TOLERANCE [REPEAT [WORKERS]]: opens a STEP file through the STEP reader (not
// timed), then meshes every distinct exact body once at one chordal tolerance on the calling
// thread, as a peer's mesher meshes a whole model at one linear deflection, and prints the best
// meshing time of REPEAT runs, the face and triangle counts, and a digest of the meshes (positions
// and indices) that shows whether a change of the mesher left its output alone. With WORKERS
// above one the bodies are meshed one after another on a shared run of that many workers, which
// spread each body's faces between them; the digest stays that of one thread.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth/threads.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: step-mesh FILE TOLERANCE [REPEAT [WORKERS]]\n");
    return 2;
  }
  const double tolerance = std::strtod(argv[2], nullptr);
  const int repeat = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const std::size_t workers = argc > 4 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[4]))) : 1;
  auto bytes = orvalinth::read_file(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  orvalinth_step_ap::StepApReader reader(orvalinth_step::registry::SchemaRegistry::builtin());
  auto doc = reader.read(orvalinth::Bytes(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), false,
                         false, nullptr);
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", argv[1], doc.error().message().c_str());
    return 1;
  }
  std::vector<orvalinth::Counted<const orvalinth_brep::TrimmedBrep>> bodies;
  std::unordered_set<const orvalinth_brep::TrimmedBrep*> seen;
  std::size_t faces = 0;
  for (const auto& n : doc->nodes) {
    auto body = orvalinth_brep::brep_of(*doc, n.index);
    if (!body || !seen.insert(body.get()).second) continue;
    faces += body->faces.size();
    bodies.push_back(std::move(body));
  }
  double best = 0;
  std::size_t triangles = 0;
  std::uint64_t digest = 0;
  // FNV-1a over the raw bytes of each mesh's positions and indices.
  const auto mix = [&digest](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) digest = (digest ^ p[i]) * 0x100000001b3ULL;
  };
  for (int r = 0; r < repeat; ++r) {
    triangles = 0;
    digest = 0xcbf29ce484222325ULL;
    const auto start = std::chrono::steady_clock::now();
    orvalinth::run_shared(workers, [&] {
      for (const auto& body : bodies) {
        const auto meshed = orvalinth_brep::trimmed_brep::mesh_faces_reporting_uv(*body, false, 3, tolerance, 0);
        triangles += meshed.mesh.indices.size() / 3;
        mix(meshed.mesh.positions.data(), meshed.mesh.positions.size() * sizeof(meshed.mesh.positions[0]));
        mix(meshed.mesh.indices.data(), meshed.mesh.indices.size() * sizeof(meshed.mesh.indices[0]));
      }
    });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = r == 0 ? s : std::min(best, s);
  }
  std::printf("%s: %zu bodies, %zu faces, tolerance %g, %zu worker(s): %zu triangles, best of %d: %.3f s, digest %016llx\n",
              argv[1], bodies.size(), faces, tolerance, workers, triangles, repeat, best,
              static_cast<unsigned long long>(digest));
  return 0;
}
