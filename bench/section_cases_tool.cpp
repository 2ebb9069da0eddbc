// section-cases [REPEAT [CASE]]: the sections of the intersection figures, timed (best of REPEAT,
// 5 by default) and measured (total chain length beside OpenCASCADE's section length), one line
// per case, with the time each phase took in the best run. Run DRAW's bsection on the same solids
// with bench/section_cases.tcl to compare times. CASE, a case number, runs that case alone (for a
// profiler). With DUMP set in the environment, every chain (points, exact flags, curve kind, range,
// points along the curve, face pair, flags) and every overlap is printed in full precision after
// each case's line, so that two builds' results can be compared byte for byte.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/section.hpp"
#include "orvalinth_dravelmont/section_body.hpp"
#include "orvalinth_dravelmont/transform.hpp"

namespace {

using namespace orvalinth_dravelmont;
using orvalinth_brep::trimmed_brep::TrimmedBrep;

// Every field of the result, in full precision.
void dump(const section::Intersection& result) {
  for (const auto& chain : result.chains) {
    std::printf("  chain faces %u %u closed %d approximate %d points %zu\n", chain.faces.first, chain.faces.second,
                int(chain.closed), int(chain.approximate), chain.points.size());
    for (std::size_t k = 0; k < chain.points.size(); ++k)
      std::printf("   %.17g %.17g %.17g %d\n", chain.points[k].x, chain.points[k].y, chain.points[k].z,
                  k < chain.exact.size() ? int(chain.exact[k]) : -1);
    if (!chain.curve) continue;
    std::printf("  curve kind %zu range %.17g %.17g\n", chain.curve->index(), chain.range[0], chain.range[1]);
    for (const auto& p : chain.curve->between(chain.range[0], chain.range[1]))
      std::printf("   %.17g %.17g %.17g\n", p.x, p.y, p.z);
  }
  for (const auto& overlap : result.overlaps) {
    std::printf("  overlap faces %u %u loops %zu\n", overlap.faces.first, overlap.faces.second, overlap.loops.size());
    for (const auto& loop : overlap.loops)
      for (const auto& p : loop) std::printf("   %.17g %.17g %.17g\n", p.x, p.y, p.z);
  }
}

TrimmedBrep moved(const primitive::Built& built, const Vec3& by) { return *transform::translate(*built, by); }

// OpenCASCADE's `box x y z dx dy dz`.
TrimmedBrep box(double x, double y, double z, double dx, double dy, double dz) {
  return moved(primitive::cuboid(dx, dy, dz), {x + dx / 2, y + dy / 2, z + dz / 2});
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int only = argc > 2 ? std::atoi(argv[2]) : 0;
  const bool full = std::getenv("DUMP") != nullptr;
  const double pi = std::numbers::pi;
  const auto c5 = moved(primitive::cylinder(5, 40), {0, 0, -20});
  const auto c3 = moved(primitive::cylinder(3, 40), {0, 0, -20});
  const auto sphere10 = *primitive::sphere(10);
  const struct {
    const char* name;
    TrimmedBrep a, b;
    double occt_length;
  } cases[] = {
      {"1 box and cylinder", box(0, 0, 0, 100, 100, 50), moved(primitive::cylinder(20, 70), {50, 50, -10}), 251.327412},
      {"2 two spheres", sphere10, moved(primitive::sphere(6), {8, 0, 0}), 37.6991118},
      {"3 equal crossing cylinders", c5, *transform::rotate(c5, {0, 0, 0}, {0, 1, 0}, pi / 2), 76.4039558},
      {"4 cylinders r 5 and 3", c5, *transform::rotate(c3, {0, 0, 0}, {0, 1, 0}, pi / 2), 38.7254454},
      {"5 torus and box x >= 22", *primitive::torus(20, 5), box(22, -50, -50, 100, 100, 100), 55.0712893},
      {"6 sphere and cylinder", sphere10, c5, 62.8318531},
      {"7 cone and slab", moved(primitive::cone(10, 20), {0, 0, -10}), box(-50, -50, 0, 100, 100, 5), 47.1238898},
      {"8 sphere and slab", sphere10, box(-50, -50, 5, 100, 100, 10), 54.4139809},
      {"9 shifted boxes", box(0, 0, 0, 10, 10, 10), box(5, 5, 0, 10, 10, 10), 0},
      {"10 box on a plate", box(0, 0, 0, 100, 100, 20), box(45, 45, 20, 10, 10, 10), 40},
      {"11 boxes apart", box(0, 0, 0, 10, 10, 10), box(20, 0, 0, 10, 10, 10), 0},
  };
  std::printf("%-28s %10s %14s %14s %9s %7s %7s %8s\n", "case", "best ms", "length", "OpenCASCADE", "rel", "chains",
              "curves", "overlaps");
  for (const auto& c : cases) {
    if (only > 0 && std::atoi(c.name) != only) continue;
    double best = INFINITY;
    std::string best_phases;
    section::Intersection result;
    for (int k = 0; k < repeat; ++k) {
      const auto start = std::chrono::steady_clock::now();
      // Milliseconds per phase, from its first report to the first report of the next one (the
      // last one to the return).
      std::string phases;
      std::string_view current;
      auto since = start;
      auto close_phase = [&](std::chrono::steady_clock::time_point now) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %.2f  ", std::string(current).c_str(),
                      std::chrono::duration<double>(now - since).count() * 1e3);
        phases += text;
      };
      auto note = [&](const orvalinth_brep::progress::Progress& p) {
        if (p.phase == current) return;
        const auto now = std::chrono::steady_clock::now();
        if (!current.empty()) close_phase(now);
        current = p.phase;
        since = now;
      };
      auto r = section::intersect_bodies_with(c.a, c.b, note, 1e-3);
      const auto end = std::chrono::steady_clock::now();
      if (!current.empty()) close_phase(end);
      const double took = std::chrono::duration<double>(end - start).count();
      if (took < best) best_phases = phases;
      best = std::fmin(best, took);
      if (!r) {
        std::printf("%-28s refused: %s\n", c.name, r.error().message().c_str());
        break;
      }
      result = std::move(*r);
    }
    double length = 0;
    std::size_t curves = 0;
    for (const auto& chain : result.chains) {
      for (std::size_t k = 1; k < chain.points.size(); ++k) length += chain.points[k].distance(chain.points[k - 1]);
      if (chain.closed && chain.points.size() > 2) length += chain.points.back().distance(chain.points.front());
      curves += chain.curve ? 1 : 0;
    }
    const double rel = c.occt_length > 0 ? (length - c.occt_length) / c.occt_length : 0;
    std::printf("%-28s %10.2f %14.7f %14.7f %9.1e %7zu %7zu %8zu\n", c.name, best * 1e3, length, c.occt_length, rel,
                result.chains.size(), curves, result.overlaps.size());
    std::printf("    ms by phase: %s\n", best_phases.c_str());
    if (std::getenv("TRIANGLES") != nullptr) {
      const auto ta = section::Body::mesh(c.a, 1e-3), tb = section::Body::mesh(c.b, 1e-3);
      std::printf("    triangles: %zu + %zu\n", ta ? ta->triangles.size() : 0, tb ? tb->triangles.size() : 0);
    }
    if (full) dump(result);
  }
  return 0;
}
