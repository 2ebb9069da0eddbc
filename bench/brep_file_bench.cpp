// Reading OpenCASCADE BRep text: the tutorial bottle (exact body plus stored triangulations) and the
// largest corpus file (a terrain triangulation), whole documents and the model alone, and every
// mesh: the stored triangulations and the bottle's body through the mesher at quality 0.5.
// Bytes per second are reported per file. Writing: the bottle's body, and faceted sheets of up to
// 100,800 shared edges.

#include <benchmark/benchmark.h>

#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_brep_file/write.hpp"

namespace {

const char* const files[] = {
    "brep/bottle.brep",   // 0.4 MB, V1: 71 faces with triangulations
    "brep/terrain.brep",  // 3.5 MB, V1: one face of a large triangulation
};

std::string load(const char* rel) {
  auto bytes = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
  return bytes ? std::move(*bytes) : std::string();
}

void read_document(benchmark::State& state) {
  std::string text = load(files[state.range(0)]);
  state.SetLabel(files[state.range(0)]);
  for (auto _ : state) {
    auto doc = orvalinth_brep_file::BrepReader().parse_document(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_document)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void parse_model(benchmark::State& state) {
  std::string text = load(files[state.range(0)]);
  state.SetLabel(files[state.range(0)]);
  for (auto _ : state) {
    auto model = orvalinth_brep_file::Model::parse(text);
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_model)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Read, then every node's mesh: stored triangulations placed, exact bodies meshed.
void read_and_mesh(benchmark::State& state) {
  std::string text = load(files[state.range(0)]);
  state.SetLabel(files[state.range(0)]);
  for (auto _ : state) {
    auto doc = orvalinth_brep_file::BrepReader().parse_document(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    std::size_t triangles = 0;
    for (const auto& node : doc->nodes)
      if (const auto* mesh = doc->get_mesh(node.index)) triangles += mesh->indices.size() / 3;
    benchmark::DoNotOptimize(triangles);
  }
}
BENCHMARK(read_and_mesh)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

using orvalinth_brep::TrimmedBrep;
using orvalinth::math::Vec3;
namespace core = orvalinth::nurbs::geometry;

// A flat sheet of n x n square facets, each its own planar face bounded by four straight edges
// shared with its neighbours: 2 n (n + 1) edges.
TrimmedBrep faceted_sheet(std::uint64_t n) {
  TrimmedBrep body;
  auto id_x = [&](std::uint64_t i, std::uint64_t j) { return j * n + i; };                  // along x at row j
  auto id_y = [&](std::uint64_t i, std::uint64_t j) { return n * (n + 1) + i * n + j; };    // along y at column i
  auto point = [](std::uint64_t i, std::uint64_t j) { return Vec3{double(i), double(j), 0}; };
  auto trim = [&](Vec3 a, Vec3 b, std::uint64_t id, bool against) {
    if (against) std::swap(a, b);
    body.edge_points.push_back({a, b});
    body.edge_curves.emplace_back(core::Line{a, b});
    orvalinth_brep::trimmed_brep::LoopTrim t;
    t.points = body.edge_points.size() - 1;
    t.curve = body.edge_curves.size() - 1;
    t.edge = id;
    t.against_edge = against;
    body.trims.push_back(t);
    return body.trims.size() - 1;
  };
  for (std::uint64_t j = 0; j < n; ++j)
    for (std::uint64_t i = 0; i < n; ++i) {
      orvalinth_brep::trimmed_brep::TrimmedLoop loop;
      loop.kind = orvalinth_brep::solid::LoopKind::outer;
      loop.trims = {trim(point(i, j), point(i + 1, j), id_x(i, j), false),
                    trim(point(i + 1, j), point(i + 1, j + 1), id_y(i + 1, j), false),
                    trim(point(i, j + 1), point(i + 1, j + 1), id_x(i, j + 1), true),
                    trim(point(i, j), point(i, j + 1), id_y(i, j), true)};
      body.loops.push_back(std::move(loop));
      core::Frame frame;
      frame.origin = point(i, j);
      body.surfaces.push_back(core::Surface{core::Plane{frame}});
      body.faces.push_back({body.surfaces.size() - 1, {body.loops.size() - 1}, false});
    }
  return body;
}

// The writer over a faceted sheet: 224 x 224 facets give 100,800 edges.
void write_faceted(benchmark::State& state) {
  const TrimmedBrep sheet = faceted_sheet(static_cast<std::uint64_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = orvalinth_brep_file::write::write_breps(std::vector<const TrimmedBrep*>{&sheet});
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["faces"] = static_cast<double>(sheet.faces.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(write_faceted)->Arg(32)->Arg(224)->Unit(benchmark::kMillisecond);

// Read the bottle's exact body, then write it back.
void write_bottle(benchmark::State& state) {
  const std::string text = load(files[0]);
  const auto model = orvalinth_brep_file::Model::parse(text);
  const auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
  for (auto _ : state) {
    auto out = orvalinth_brep_file::write::write_breps(std::vector<const TrimmedBrep*>{&*body});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(write_bottle)->Unit(benchmark::kMillisecond);

}  // namespace
