// The 2-D common of text with a strip: each of the 37 glyph shapes of "The quick brown fox jumps
// over the lazy dog" (size 10, the library's own font) in common with [0, 300] x [0, 6], beside
// OpenCASCADE's bcommon of the same text and strip (181 ms for the whole text, measured with
// text2brep and bcommon in DRAW).

#include <benchmark/benchmark.h>

#include <vector>

#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/profile_boolean.hpp"
#include "orvalinth_dravelmont/text.hpp"

namespace {

using orvalinth_dravelmont::profile::Profile;

std::vector<Profile> glyphs() {
  const auto text = Profile::text("The quick brown fox jumps over the lazy dog", {});
  return text ? *text : std::vector<Profile>{};
}

Profile strip() {
  const orvalinth::math::Vec2 corners[] = {{0, 0}, {300, 0}, {300, 6}, {0, 6}};
  return orvalinth_dravelmont::profile::lines_profile(corners);
}

void common_with_strip(benchmark::State& state) {
  const std::vector<Profile> shapes = glyphs();
  const Profile bar = strip();
  const double tolerance = 1e-6;
  std::size_t regions = 0;
  for (auto _ : state) {
    regions = 0;
    for (const Profile& g : shapes) {
      const auto common = orvalinth_dravelmont::profile_boolean::profile_common(g, bar, tolerance);
      if (common) regions += common->size();
    }
    benchmark::DoNotOptimize(regions);
  }
  state.counters["shapes"] = static_cast<double>(shapes.size());
  state.counters["regions"] = static_cast<double>(regions);
}
BENCHMARK(common_with_strip)->Unit(benchmark::kMillisecond);

}  // namespace
