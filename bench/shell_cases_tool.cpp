// shell-cases [DIR] [REPEAT]: the shell, thicken and push figures, timed (best of REPEAT, 5 by default)
// and measured (faces, and volume and area of the mesh at chord 1e-3), one line per case. With a
// DIR, each result is also written there as BRep text (case number .brep) for OpenCASCADE's
// checkshape, vprops and sprops. bench/shell_cases.tcl runs DRAW's offsetshape, thickshell, the
// push (prism, bfuse, unifysamedom), bsplit and unifysamedom on the same solids, checks and measures
// our files. SHELL_CASES_ONLY=N runs case N alone; each line also gives the best processor time of
// the calling thread, steadier than the clock's on a loaded machine.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/push_pull.hpp"
#include "orvalinth_dravelmont/sheet.hpp"
#include "orvalinth_dravelmont/split.hpp"
#include "orvalinth_dravelmont/shell.hpp"
#include "orvalinth_dravelmont/thicken.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "../crates/orvalinth-dravelmont/tests/take_back_fixtures.hpp"

namespace {

using namespace orvalinth_dravelmont;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using Made = orvalinth::Result<TrimmedBrep, BuildError>;

double mesh_area(const orvalinth::mesh::Mesh& m) {
  double area = 0;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const auto a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c = m.positions[m.indices[t + 2]];
    area += 0.5 * (b - a).cross(c - a).length();
  }
  return area;
}

// The calling thread's processor time in milliseconds.
double shell_thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : nullptr;
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const TrimmedBrep cube = *primitive::cuboid(10, 10, 10);
  const TrimmedBrep cylinder = *primitive::cylinder(5, 10);
  const TrimmedBrep top = *sheet::face_sheet(cube, 1);
  const TrimmedBrep side = *sheet::face_sheet(cylinder, 0);
  const std::vector<std::uint64_t> cube_top{1}, cylinder_top{2}, none{};
  const TrimmedBrep row = take_back_fixtures::cube_row(100);
  // The plane through (0, 0, 5) with normal (1, 0, 2) / sqrt 5.
  const double r5 = std::sqrt(5.0);
  const orvalinth::nurbs::geometry::Frame tilted{{0, 0, 5}, {2 / r5, 0, -1 / r5}, {0, 1, 0}, {1 / r5, 0, 2 / r5}};
  const struct {
    const char* name;
    std::function<Made()> run;
  } cases[] = {
      {"1 shell cube, top open, t 1", [&] { return shell::shell_with(cube, cube_top, 1, 1e-3, nullptr); }},
      {"2 shell cube, top open, t -1", [&] { return shell::shell_with(cube, cube_top, -1, 1e-3, nullptr); }},
      {"3 shell cube, closed, t 1", [&] { return shell::shell_with(cube, none, 1, 1e-3, nullptr); }},
      {"4 shell cylinder, top open, t 1", [&] { return shell::shell_with(cylinder, cylinder_top, 1, 1e-3, nullptr); }},
      {"5 shell cylinder, top open, t -1", [&] { return shell::shell_with(cylinder, cylinder_top, -1, 1e-3, nullptr); }},
      {"6 thicken cube's top, t 2", [&] { return thicken::thicken_with(top, 2, 1e-3, nullptr); }},
      {"7 thicken cylinder's side, t 1", [&] { return thicken::thicken_with(side, 1, 1e-3, nullptr); }},
      {"8 thicken cylinder's side, t -1", [&] { return thicken::thicken_with(side, -1, 1e-3, nullptr); }},
      {"9 push cube's top by 5", [&] { return flush::push_pull_with(cube, 1, nullptr, 5, 1e-3); }},
      // Both lumps are made; the first is measured.
      {"10 split cylinder by the tilted plane, lump 0", [&]() -> Made {
         auto lumps = split::split_by_plane_with(cylinder, tilted, nullptr, 1e-3);
         if (!lumps) return orvalinth::unexpected(lumps.error());
         return std::move(lumps->front());
       }},
      {"11 merge_flush of 100 cubes in a row", [&]() -> Made { return flush::merge_flush(row); }},
  };
  const char* only = std::getenv("SHELL_CASES_ONLY");
  int number = 0;
  for (const auto& c : cases) {
    ++number;
    if (only && std::atoi(only) != number) continue;
    double best = 1e300;
    Made result = c.run();
    double best_cpu = 1e300;
    for (int k = 0; k < repeat; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      const double cpu0 = shell_thread_ms();
      result = c.run();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      best = std::min(best, ms);
      best_cpu = std::min(best_cpu, shell_thread_ms() - cpu0);
    }
    if (!result) {
      std::printf("%s: %s\n", c.name, result.error().message().c_str());
      continue;
    }
    const auto mesh = orvalinth_brep::mesh(*result, 1e-3, 0);
    std::printf("%s: best %.3f ms (cpu %.3f ms), %zu faces, volume %.9g, area %.9g\n", c.name, best, best_cpu,
                result->faces.size(),
                mesh.signed_volume(), mesh_area(mesh));
    if (dir) {
      auto s = orvalinth_dravelmont_abi::solid::built(std::move(result), "shell-cases");
      const orvalinth_dravelmont_abi::Solid* list[] = {&*s};
      auto text = orvalinth_dravelmont_abi::output::brep(list);
      if (!text) {
        std::printf("  brep: %s\n", text.error().c_str());
        continue;
      }
      std::ofstream(std::string(dir) + "/" + std::to_string(number) + ".brep") << *text;
    }
  }
}
