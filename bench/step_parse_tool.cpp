// step-parse: parses a STEP file, binds it to the built-in schemas and prints one line:
//   <path>: <bytes> bytes, <N> entities, <seconds> s, <MB/s> MB/s
// Usage: step-parse FILE [REPEAT]   (REPEAT runs, the fastest one reported)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvalinth/format.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: step-parse FILE [REPEAT]\n");
    return 2;
  }
  auto file = orvalinth::MappedFile::open(argv[1]);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return 1;
  }
  int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  auto registry = orvalinth_step::registry::SchemaRegistry::builtin();
  double best = 1e300;
  std::size_t entities = 0;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto model = orvalinth_step::StepModel::parse_bytes(file->text());
    if (!model) {
      std::fprintf(stderr, "%s: %s\n", argv[1], model.error().message().c_str());
      return 1;
    }
    auto bound = model->bind(registry);
    if (!bound) {
      std::fprintf(stderr, "%s: %s\n", argv[1], bound.error().message().c_str());
      return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
    entities = model->records().size();
  }
  double mb_per_s = best > 0 ? static_cast<double>(file->size()) / 1e6 / best : 0;
  std::printf("%s: %zu bytes, %zu entities, %s s, %s MB/s\n", argv[1], file->size(), entities,
              orvalinth::fixed(best, 4).c_str(), orvalinth::fixed(mb_per_s, 1).c_str());
  return 0;
}
