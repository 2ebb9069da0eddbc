// Node queries: a relation-heavy filter over a large document, and a pattern built to be
// pathological for backtracking engines over names of growing length (time should grow
// linearly with the length).
#include <benchmark/benchmark.h>

#include <random>

#include "orvalinth_utils/query.hpp"

namespace {

orvalinth::CadDocument tree(std::size_t n) {
  std::mt19937 rng(1);
  orvalinth::CadDocument doc;
  for (std::size_t i = 0; i < n; ++i) {
    orvalinth::Node node;
    node.index = i;
    if (i > 0) node.parent = i - 1 - rng() % std::min<std::size_t>(i, 20);
    node.name = "node" + std::to_string(rng() % 1000);
    node.kind = (rng() % 4 == 0) ? "IfcDoor" : "IfcWall";
    node.properties.push_back({"Weight", orvalinth::Value::real(double(rng() % 100))});
    doc.nodes.push_back(std::move(node));
  }
  return doc;
}

void BM_QueryRelations(benchmark::State& state) {
  auto doc = tree(static_cast<std::size_t>(state.range(0)));
  auto filter = orvalinth_utils::query::Filter::parse(
      "within(class == IfcDoor) and not has(weight > 90) or instance_of(true) or name ~= 'node1[0-9]'");
  for (auto _ : state) benchmark::DoNotOptimize(filter->matches(doc));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryRelations)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PathologicalPattern(benchmark::State& state) {
  orvalinth::CadDocument doc;
  orvalinth::Node node;
  node.name = std::string(static_cast<std::size_t>(state.range(0)), 'a');
  doc.nodes.push_back(node);
  auto filter = orvalinth_utils::query::Filter::parse("name ~= '^(a+)+b$' or name ~= '(a|aa)*c'");
  for (auto _ : state) benchmark::DoNotOptimize(filter->matches(doc));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PathologicalPattern)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A chain of 100,000 equality tests on the name over 1,000 nodes, as a host builds a selection
// from a list of part names.
void BM_EqualityChain(benchmark::State& state) {
  auto doc = tree(1000);
  std::string query = "name == n0";
  for (int i = 1; i < state.range(0); ++i) query += " or name == n" + std::to_string(i);
  auto filter = orvalinth_utils::query::Filter::parse(query);
  for (auto _ : state) benchmark::DoNotOptimize(filter->matches(doc));
}
BENCHMARK(BM_EqualityChain)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
