// Writing SAT: the restored bottle (71 faces, edges completed from its parameter curves) and the
// terrain face (one face of a large triangulation's boundary), and the kernel's cuboid and torus.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth_acis/write.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_dravelmont/primitive.hpp"

namespace {

using orvalinth_brep::TrimmedBrep;

const char* const files[] = {"brep/bottle.brep", "brep/terrain.brep"};

// Any step that fails (reading, parsing, a model without a root, converting) gives an empty
// TrimmedBrep, so the caller sees no error, only a body without faces.
TrimmedBrep restored(const char* rel) {
  auto bytes = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
  if (!bytes) return {};
  auto model = orvalinth_brep_file::Model::parse(*bytes);
  if (!model || !model->root) return {};
  auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
  return body ? std::move(*body) : TrimmedBrep{};
}

void write_file_body(benchmark::State& state) {
  // Reading and converting happen before the loop, so the time covers the writing alone.
  const TrimmedBrep body = restored(files[state.range(0)]);
  state.SetLabel(files[state.range(0)]);
  // The list holds addresses, not copies, so the body has to outlive the loop.
  const std::vector<const TrimmedBrep*> bodies{&body};
  for (auto _ : state) {
    auto out = orvalinth_acis::write::write_breps(bodies, 1, 0);
    benchmark::DoNotOptimize(out);
  }
}
// DenseRange includes both ends: arguments 0 and 1 index `files`, so a third entry there needs an
// upper bound of 2.
BENCHMARK(write_file_body)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void write_primitives(benchmark::State& state) {
  namespace prim = orvalinth_dravelmont::primitive;
  const TrimmedBrep cuboid = *prim::cuboid(2, 3, 4), torus = *prim::torus(3, 1);
  // Both solids go into one call, so the figure is for the pair.
  const std::vector<const TrimmedBrep*> bodies{&cuboid, &torus};
  for (auto _ : state) {
    auto out = orvalinth_acis::write::write_breps(bodies, 1, 0);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(write_primitives)->Unit(benchmark::kMicrosecond);

}  // namespace
