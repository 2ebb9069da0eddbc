// step-quality-mesh FILE QUALITY [STL_DIR]: opens a STEP file in this process through the STEP
// reader at a meshing quality of its own (the C interface has none) and realizes every node's
// mesh on the library's worker threads, once; prints the open time, the realize (mesh phase)
// time, and the distinct meshes and their triangles, as capi-mesh does. With STL_DIR, each
// distinct mesh is written there as binary STL (body0.stl, ...) in its own frame, in millimetres
// (as OpenCASCADE's STEP reader gives them), for capi-mesh --stl to measure as it measures a
// peer's mesh. With --digest in place of STL_DIR, one more line "digest HEX": FNV-1a over every
// node's mesh (positions, normals, uvs, indices) in node order, to check bit for bit that a change
// of the mesher left its output alone. Used by scripts/mesh-vs-peer.sh; never part of the tests.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {

bool write_stl(const std::string& path, const orvalinth::Mesh& mesh, double scale) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  char header[80] = {};
  const auto count = static_cast<std::uint32_t>(mesh.indices.size() / 3);
  bool ok = std::fwrite(header, 1, 80, f) == 80 && std::fwrite(&count, 4, 1, f) == 1;
  for (std::size_t t = 0; ok && t < count; ++t) {
    float record[12] = {};
    for (int k = 0; k < 3; ++k) {
      const auto& p = mesh.positions[mesh.indices[3 * t + k]];
      record[3 + 3 * k] = static_cast<float>(p.x * scale);
      record[4 + 3 * k] = static_cast<float>(p.y * scale);
      record[5 + 3 * k] = static_cast<float>(p.z * scale);
    }
    const std::uint16_t attribute = 0;
    ok = std::fwrite(record, sizeof record, 1, f) == 1 && std::fwrite(&attribute, 2, 1, f) == 1;
  }
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: step-quality-mesh FILE QUALITY [STL_DIR | --digest]\n");
    return 2;
  }
  const auto quality = static_cast<float>(std::strtod(argv[2], nullptr));
  const auto t0 = std::chrono::steady_clock::now();
  auto bytes = orvalinth::read_file(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  const auto reader = orvalinth_step_ap::StepApReader::with_quality(orvalinth_step::registry::SchemaRegistry::builtin(),
                                                                    quality);
  auto doc = reader.read(orvalinth::Bytes(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), false,
                         false, nullptr);
  const auto t1 = std::chrono::steady_clock::now();
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", argv[1], doc.error().message().c_str());
    return 1;
  }
  orvalinth::realize_all(*doc, nullptr);
  const auto t2 = std::chrono::steady_clock::now();
  std::vector<const orvalinth::Mesh*> meshes;
  std::set<const orvalinth::Mesh*> seen;
  std::uint64_t triangles = 0;
  for (std::uint64_t n = 0; n < doc->nodes.size(); ++n) {
    const orvalinth::Mesh* mesh = doc->get_mesh(n);
    if (mesh == nullptr || mesh->indices.empty() || !seen.insert(mesh).second) continue;
    meshes.push_back(mesh);
    triangles += mesh->indices.size() / 3;
  }
  std::printf("open %.6f realize %.6f meshes %zu triangles %llu\n", std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count(), meshes.size(),
              static_cast<unsigned long long>(triangles));
  if (argc > 3 && std::strcmp(argv[3], "--digest") == 0) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto mix = [&h](const void* data, std::size_t size) {
      const auto* p = static_cast<const unsigned char*>(data);
      for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    };
    for (std::uint64_t n = 0; n < doc->nodes.size(); ++n) {
      const orvalinth::Mesh* mesh = doc->get_mesh(n);
      const std::uint64_t sizes[2] = {mesh == nullptr ? 0 : mesh->positions.size(),
                                      mesh == nullptr ? 0 : mesh->indices.size()};
      mix(sizes, sizeof sizes);
      if (mesh == nullptr) continue;
      mix(mesh->positions.data(), mesh->positions.size() * sizeof(mesh->positions[0]));
      mix(mesh->normals.data(), mesh->normals.size() * sizeof(mesh->normals[0]));
      mix(mesh->uvs.data(), mesh->uvs.size() * sizeof(mesh->uvs[0]));
      mix(mesh->indices.data(), mesh->indices.size() * sizeof(mesh->indices[0]));
    }
    std::printf("digest %016llx\n", static_cast<unsigned long long>(h));
  } else if (argc > 3)
    for (std::size_t i = 0; i < meshes.size(); ++i) {
      const std::string path = std::string(argv[3]) + "/body" + std::to_string(i) + ".stl";
      if (!write_stl(path, *meshes[i], doc->metres_per_unit * 1000)) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return 1;
      }
    }
  return 0;
}
