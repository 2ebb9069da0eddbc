// STEP physical file (ISO 10303-21) parsing and schema binding over corpus STEP and IFC files, and the bare lexer over the
// same bytes for comparison. Bytes per second are reported per file.

#include <benchmark/benchmark.h>

#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth_step/lexer.hpp"
#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"

namespace {

// Each entry is run by both benchmarks below and becomes part of their names, so changing a path
// also renames its results.
const char* const files[] = {
    "step/trj6_pm4-ec-203.stp",                    // 3.6 MB, AP203
    "step/trj6_b1-ec-214.stp",                     // 1.6 MB, AP214
    "step/as1_motor.step",                         // 0.8 MB, AP214 assembly
    "step/bug29241.stp",                           // 0.5 MB, AP242
    "ifc/411--walls--segfault--accept-errors.ifc", // 2.0 MB, IFC2X3
};

// A file that cannot be read comes back as an empty string, the same as an empty file, and the
// callers test for that before they start timing.
std::string load(const char* rel) {
  auto bytes = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
  return bytes ? std::move(*bytes) : std::string();
}

// One registry, built on the first call, serves every bind; it is never deleted, so no destructor
// runs for it at exit.
const orvalinth_step::registry::SchemaRegistry& registry() {
  static const auto* r = new orvalinth_step::registry::SchemaRegistry(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}

void parse_and_bind(benchmark::State& state, const char* rel) {
  std::string bytes = load(rel);
  if (bytes.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  std::size_t entities = 0;
  for (auto _ : state) {
    // Every iteration parses afresh, so that bind gets a newly parsed model and both steps are
    // timed together.
    auto model = orvalinth_step::StepModel::parse_bytes(bytes);
    if (!model || !model->bind(registry())) {
      state.SkipWithError("parse or bind failed");
      return;
    }
    entities = model->records().size();
    benchmark::DoNotOptimize(model->records().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["entities"] = static_cast<double>(entities);
}

void lex_only(benchmark::State& state, const char* rel) {
  std::string bytes = load(rel);
  if (bytes.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  for (auto _ : state) {
    orvalinth_step::lexer::Lexer lexer(bytes);
    orvalinth_step::lexer::Tok t;
    // Counts the tokens before eof; a scan that returns false ends the pass too.
    std::size_t n = 0;
    while (lexer.scan(t) && t.kind != orvalinth_step::lexer::TokKind::eof) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Initialising this variable runs the lambda during static initialisation, which registers the
// benchmarks; the value itself is not used. Each file gives two, such as
// ParseAndBind/step/bug29241.stp and LexOnly/step/bug29241.stp.
int register_all = [] {
  for (const char* rel : files) {
    benchmark::RegisterBenchmark((std::string("ParseAndBind/") + rel).c_str(), parse_and_bind, rel)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("LexOnly/") + rel).c_str(), lex_only, rel)->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
