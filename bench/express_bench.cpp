// EXPRESS schemas: parsing the largest built-in schema text with our grammar, and decoding its
// compact form (what the registry does on first use).

#include <benchmark/benchmark.h>

#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth_express/codec.hpp"
#include "orvalinth_express/model.hpp"
#include "orvalinth_express/parser.hpp"
#include "orvalinth_schemas/schemas.hpp"

namespace {

#ifdef ORVALINTH_SCHEMA_DIR
// The build can name the schema folder itself, and this definition then takes precedence over the
// path derived from the corpus folder.
constexpr const char* schema_dir = ORVALINTH_SCHEMA_DIR;
#else
constexpr const char* schema_dir = ORVALINTH_CORPUS_DIR "/../schemas";
#endif

// Reads the file on the first call only and keeps the string on the heap for the life of the
// process, so the returned reference stays valid and no destructor runs at exit. A failed read
// becomes an empty string, which callers must test for.
const std::string& largest_text() {
  static const std::string* text = [] {
    auto bytes = orvalinth::read_file(std::string(schema_dir) + "/ap209_N8334_mim_lf.exp");
    return new std::string(bytes ? std::move(*bytes) : std::string());
  }();
  return *text;
}

void BM_ParseLargestSchemaText(benchmark::State& state) {
  const std::string& text = largest_text();
  if (text.empty()) {
    state.SkipWithError("schema text not found");
    return;
  }
  for (auto _ : state) {
    auto file = orvalinth_express::parser::parse_str(text);
    if (!file) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(file);
  }
  // The rate counts bytes of schema text, so it can't be set directly against the decode rate
  // below, which counts compact bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseLargestSchemaText)->Unit(benchmark::kMillisecond);

void BM_DecodeLargestBlob(benchmark::State& state) {
  // The entry is picked by position, so reordering the schema table would silently time another
  // schema.
  auto blob = orvalinth_schemas::schemas()[12].blob;  // ap209, 139,311 bytes
  for (auto _ : state) {
    auto model = orvalinth_express::model::Model::decode(blob);
    if (!model) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(blob.size()));
}
BENCHMARK(BM_DecodeLargestBlob)->Unit(benchmark::kMillisecond);

}  // namespace
