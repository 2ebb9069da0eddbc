// Reading ACIS SAT files: the Dice corpus file (47 faces on planes, spheres, cones and tori,
// 0.0254 m per unit) and a SAT of 10^4 faces in the shape the kernel's writer gives (save
// version 400, numbered records: 1667 cube lumps of one body). Each is read alone and read then
// realized through the C interface as a host does (every node's mesh, on the meshing run's
// workers). No peer reads SAT here.

#include <benchmark/benchmark.h>

#include <cctype>
#include <string>
#include <vector>

#include "orvalinth.h"
#include "orvalinth/io.hpp"
#include "orvalinth_acis/reader.hpp"
#include "sat_text.hpp"

namespace {

std::string dice() {
  auto bytes = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/sat/Dice.sat");
  return bytes ? std::move(*bytes) : std::string();
}

// The record with every "$n" of n >= 1 moved by `offset` (the body, record 0, stays).
std::string shifted(const std::string& record, std::size_t offset) {
  std::string out;
  for (std::size_t i = 0; i < record.size();) {
    if (record[i] == '$' && i + 1 < record.size() && std::isdigit(static_cast<unsigned char>(record[i + 1]))) {
      std::size_t j = i + 1;
      while (j < record.size() && std::isdigit(static_cast<unsigned char>(record[j]))) ++j;
      const std::size_t n = std::stoul(record.substr(i + 1, j - i - 1));
      out += "$" + std::to_string(n == 0 ? 0 : n + offset);
      i = j;
    } else {
      out += record[i++];
    }
  }
  return out;
}

// 1667 unit cubes side by side, each a lump of the one body: 10002 faces.
std::string many_cubes(std::size_t cubes = 1667) {
  const std::vector<std::string> cube = sat_test::cube_records(1);
  constexpr std::size_t per_cube = 84;  // the cube's records after the body
  std::vector<std::string> records{"body $-1 $1 $-1 $-1 #"};
  for (std::size_t k = 0; k < cubes; ++k) {
    const std::size_t offset = k * per_cube;
    for (std::size_t r = 1; r < cube.size(); ++r) {
      std::string record = shifted(cube[r], offset);
      if (r == 1 && k + 1 < cubes)
        record = "lump $-1 $" + std::to_string(1 + offset + per_cube) + " $" + std::to_string(2 + offset) + " $0 #";
      records.push_back(record);
    }
  }
  // Points: each cube's corners moved along x by two units per cube.
  for (std::size_t k = 0; k < cubes; ++k)
    for (int v = 0; v < 8; ++v)
      records[1 + k * per_cube + 64 + v] = "point $-1 " + std::to_string(2.0 * k + (v & 1)) + " " +
                                           std::to_string((v >> 1) & 1) + " " + std::to_string((v >> 2) & 1) + " #";
  return sat_test::file(records, 400, true);
}

void read_only(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto doc = orvalinth_acis::AcisReader::read({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, false);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void open_and_realize(benchmark::State& state, const std::string& text) {
  std::size_t triangles = 0;
  for (auto _ : state) {
    OrvalinthScene* scene = orvalinth_open_memory(text.data(), text.size(), "sat", nullptr);
    if (!scene) {
      state.SkipWithError(orvalinth_last_error());
      break;
    }
    (void)orvalinth_realize_all(scene);
    triangles = 0;
    for (std::uint32_t i = 0; i < orvalinth_node_count(scene); ++i) triangles += orvalinth_node_mesh64(scene, i).index_count / 3;
    orvalinth_close(scene);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}

void dice_read(benchmark::State& state) { read_only(state, dice()); }
void dice_open_and_realize(benchmark::State& state) { open_and_realize(state, dice()); }
void cubes_read(benchmark::State& state) { read_only(state, many_cubes()); }
void cubes_open_and_realize(benchmark::State& state) { open_and_realize(state, many_cubes()); }

BENCHMARK(dice_read)->Unit(benchmark::kMillisecond);
BENCHMARK(dice_open_and_realize)->Unit(benchmark::kMillisecond);
BENCHMARK(cubes_read)->Unit(benchmark::kMillisecond);
BENCHMARK(cubes_open_and_realize)->Unit(benchmark::kMillisecond);

}  // namespace
