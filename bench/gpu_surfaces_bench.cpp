// GPU surface descriptions of every body of the largest corpus STEP files: the trim loops of
// every face on its exact surface, at a tolerance of 1e-4 of each body's size.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {

using orvalinth_brep::TrimmedBrep;

// Every distinct body of the file (built once, outside the timing).
std::vector<orvalinth::Counted<const TrimmedBrep>> bodies_of(const char* rel) {
  // An unreadable or unparsable file gives an empty list, the same as a file without bodies, so
  // callers need just one test before timing.
  std::vector<orvalinth::Counted<const TrimmedBrep>> out;
  auto bytes = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/" + rel);
  if (!bytes) return out;
  orvalinth_step_ap::StepApReader reader(orvalinth_step::registry::SchemaRegistry::builtin());
  // The view only points into bytes, which therefore has to stay alive while the reader runs.
  orvalinth::Bytes view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto doc = reader.read(view, false, false, nullptr);
  if (!doc) return out;
  // Several nodes can place the same body, so bodies are told apart by address; a repeated body
  // would otherwise be counted and timed once per placement.
  std::map<const void*, bool> seen;
  for (const auto& n : doc->nodes) {
    auto handle = doc->get_brep(n.index);
    // The null test comes first, so a null handle never enters the map. emplace reports false for
    // an address already there, which skips the repeat.
    if (!handle || !seen.emplace(handle.raw(), true).second) continue;
    if (auto body = handle.as<TrimmedBrep>()) out.push_back(std::move(body));
  }
  return out;
}

void surfaces_of(benchmark::State& state, const char* rel) {
  const auto bodies = bodies_of(rel);
  if (bodies.empty()) {
    state.SkipWithError("no bodies");
    return;
  }
  std::size_t faces = 0, described = 0;
  // The face total is fixed by the input, so it is summed before the timing starts.
  for (const auto& b : bodies) faces += b->faces.size();
  for (auto _ : state) {
    // Reset in each iteration, so the counter ends as the total of one pass and does not grow with
    // the iteration count.
    described = 0;
    for (const auto& b : bodies) {
      // The tolerance follows the body's size down to a floor: an extent of 200 gives 0.02, and
      // below an extent of 1e-5 the floor of 1e-9 takes over, so a degenerate body never asks for
      // zero.
      const auto s = orvalinth_brep_gpu::surfaces(*b, std::max(1e-4 * b->extent(), 1e-9));
      // A body without a result adds nothing, so described can end below faces; the two counters
      // together show the coverage.
      if (s) described += s->size();
      benchmark::DoNotOptimize(s);
    }
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["described"] = static_cast<double>(described);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * faces));
}

// The body of the file with the most faces that all got a GPU description, with its surfaces.
struct Described {
  // Holding the body beside its surfaces lets the bounds and mesh benchmarks select the same body
  // through one function.
  orvalinth::Counted<const TrimmedBrep> body;
  std::vector<orvalinth::gpu_surface::GpuSurface> faces;
};
std::optional<Described> largest_described(const char* rel) {
  std::optional<Described> best;
  for (auto& b : bodies_of(rel)) {
    auto s = orvalinth_brep_gpu::surfaces(*b, std::max(1e-4 * b->extent(), 1e-9));
    // A partly described body is passed over, because its surface timings would cover fewer faces
    // than its mesh timings.
    if (!s || s->size() != b->faces.size()) continue;
    // The strict comparison keeps the first body on a tie, so the choice depends only on the order
    // of the nodes.
    if (!best || s->size() > best->faces.size()) best = Described{b, std::move(*s)};
  }
  return best;
}

// The box of the body's exact surfaces, sampled afresh each time (nothing cached).
void surface_bounds(benchmark::State& state, const char* rel) {
  const auto described = largest_described(rel);
  if (!described) {
    state.SkipWithError("no described body");
    return;
  }
  for (auto _ : state) {
    auto box = orvalinth::gpu_surface::surface_bounds_placed(described->faces, orvalinth::math::Transform::identity());
    benchmark::DoNotOptimize(box);
  }
  state.counters["faces"] = static_cast<double>(described->faces.size());
}

// The same body meshed as a node is (chordal tolerance of quality 0.5, edge ceiling of 0.3).
void node_mesh(benchmark::State& state, const char* rel) {
  const auto described = largest_described(rel);
  if (!described) {
    state.SkipWithError("no described body");
    return;
  }
  const TrimmedBrep& body = *described->body;
  const double size = body.extent();
  // Both limits derive from the body's extent and are computed once, leaving only the meshing
  // inside the timed loop.
  const double tolerance = orvalinth_brep::trimmed::curvature_tolerance(0.5f, size);
  const double ceiling = orvalinth_brep::trimmed::edge_ceiling(0.3f, size);
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto mesh = orvalinth_brep::mesh(body, tolerance, ceiling);
    triangles = mesh.indices.size() / 3;
    benchmark::DoNotOptimize(mesh);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}

// Picks along 1,000 random segments (fixed seed) from around the body towards its box.
void surface_picks(benchmark::State& state, const char* rel) {
  const auto described = largest_described(rel);
  if (!described) {
    state.SkipWithError("no described body");
    return;
  }
  const auto box = *orvalinth::gpu_surface::surface_bounds_placed(described->faces, orvalinth::math::Transform::identity());
  const orvalinth::math::Vec3 span = box.max - box.min;
  std::mt19937_64 random(20261214);
  // The top 53 of 64 random bits, scaled by 2^-53, give a double from 0 up to but not including 1.
  // No standard distribution is used, so the segments do not depend on the library.
  const auto unit = [&] { return static_cast<double>(random() >> 11) * 0x1p-53; };
  // Widens the box by grow times its span on both sides: an axis from 0 to 10 with grow 0.75 is
  // drawn from -7.5 to 17.5. Braced initialisation runs left to right, which fixes the order of
  // the x, y and z draws.
  const auto around = [&](double grow) {
    const orvalinth::math::Vec3 a = box.min - span * grow, b = box.max + span * grow;
    return orvalinth::math::Vec3{a.x + unit() * (b.x - a.x), a.y + unit() * (b.y - a.y), a.z + unit() * (b.z - a.z)};
  };
  std::vector<std::pair<orvalinth::math::Vec3, orvalinth::math::Vec3>> segments;
  for (int k = 0; k < 1000; ++k) {
    // Drawn in a statement of its own, since the evaluation order of two calls within one argument
    // list is unspecified and could swap the ends.
    const auto from = around(0.75);
    // The far end may lie up to a tenth of the span outside the box, so a segment is not bound to
    // enter it.
    segments.emplace_back(from, around(0.1));
  }
  // kept 1: the face boxes from samples taken once, as the C interface keeps them.
  const auto samples = orvalinth::gpu_surface::bound_samples(described->faces);
  // The samples are taken for both settings, outside the timing, so the two runs differ only in
  // the pick call.
  const bool kept = state.range(0) != 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& [from, to] : segments) {
      const auto hit = kept ? orvalinth::gpu_surface::pick(described->faces, *samples, from, to)
                            : orvalinth::gpu_surface::pick(described->faces, from, to);
      hits += hit ? 1 : 0;
    }
  }
  state.counters["faces"] = static_cast<double>(described->faces.size());
  // With the same segments in both settings, the hit counts of kept 0 and kept 1 can be compared
  // directly.
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * segments.size()));
}

}  // namespace

BENCHMARK_CAPTURE(surfaces_of, trj6_pm4, "step/trj6_pm4-ec-203.stp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(surfaces_of, screw, "step/screw.step")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(surfaces_of, as1_motor, "step/as1_motor.step")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(surface_bounds, screw, "step/screw.step")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(node_mesh, screw, "step/screw.step")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(surface_bounds, trj6_pm4, "step/trj6_pm4-ec-203.stp")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(node_mesh, trj6_pm4, "step/trj6_pm4-ec-203.stp")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(surface_picks, screw, "step/screw.step")
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(surface_picks, trj6_pm4, "step/trj6_pm4-ec-203.stp")
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
