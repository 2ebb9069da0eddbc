// Opens and realizes OpenSCAD programs (every node meshed), timing each beside OpenSCAD's own
// `openscad -o x.stl` when that program is installed. Without arguments: Basics/logo.scad and
// Basics/CSG-modules.scad of the corpus.
//
//   openscad-open [--no-peer] [--lines] [file.scad ...]
// --lines prints each program's diagnostics (echo, warnings, geometry notes) after its figures;
// --digest prints a hash of every node's positions and indices, to show a change to the
// booleans leaves the meshes bit for bit as they were.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth_openscad/reader.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool peer = true;
  bool lines = false;
  bool digest = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-peer") {
      peer = false;
    } else if (a == "--lines") {
      lines = true;
    } else if (a == "--digest") {
      digest = true;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::string base = std::string(ORVALINTH_CORPUS_DIR) + "/scad/debian-examples/Basics/";
    files = {base + "logo.scad", base + "CSG-modules.scad"};
  }
  peer = peer && std::filesystem::exists("/usr/bin/openscad");
  for (const std::string& file : files) {
    auto start = std::chrono::steady_clock::now();
    auto bytes = orvalinth::read_file(file);
    if (!bytes) {
      std::printf("%s: unreadable\n", file.c_str());
      continue;
    }
    orvalinth::neighbours::Directory folder(std::filesystem::path(file).parent_path().string());
    auto doc = orvalinth_openscad::OpenScadReader::read(
        {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, std::nullopt, folder);
    std::size_t triangles = 0;
    double volume = 0;
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const void* data, std::size_t size) {
      const auto* b = static_cast<const unsigned char*>(data);
      for (std::size_t i = 0; i < size; ++i) hash = (hash ^ b[i]) * 1099511628211ull;
    };
    if (doc) {
      for (std::size_t n = 0; n < doc->nodes.size(); ++n) {
        const orvalinth::Mesh* m = doc->get_mesh(n);
        if (!m) continue;
        triangles += m->indices.size() / 3;
        if (digest) {
          mix(m->positions.data(), m->positions.size() * sizeof(m->positions[0]));
          mix(m->indices.data(), m->indices.size() * sizeof(m->indices[0]));
        }
        for (std::size_t k = 0; k + 2 < m->indices.size(); k += 3) {
          const auto& a = m->positions[m->indices[k]];
          const auto& b = m->positions[m->indices[k + 1]];
          const auto& c = m->positions[m->indices[k + 2]];
          volume += a.dot(b.cross(c)) / 6;
        }
      }
    }
    double ours = seconds_since(start);
    std::printf("%s\n  orvalinth: %.3f s, %zu triangles, volume %.6g%s%s\n", file.c_str(), ours, triangles, volume,
                doc ? "" : ", failed: ", doc ? "" : doc.error().message().c_str());
    if (digest) std::printf("  digest %016llx\n", static_cast<unsigned long long>(hash));
    if (lines && doc) {
      for (const std::string& line : doc->diagnostics) std::printf("%s\n", line.c_str());
    }
    if (peer) {
      auto peer_start = std::chrono::steady_clock::now();
      std::string command = "/usr/bin/openscad -q -o /tmp/orvalinth_openscad_bench.stl '" + file + "' >/dev/null 2>&1";
      int status = std::system(command.c_str());
      double theirs = seconds_since(peer_start);
      std::printf("  openscad:  %.3f s (exit %d); ratio %.3f\n", theirs, status, ours / theirs);
    }
  }
  return 0;
}
