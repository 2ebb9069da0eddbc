// boolean-cases [REPEAT] [BREP_DIR]: joins, cuts and commons of the kernel's primitives, timed
// (best of REPEAT, 3 by default, by the clock and by the thread's processor time) and measured on the welded mesh of the result (closed, volume,
// area, faces) beside the figures OpenCASCADE's bfuse / bcut / bcommon give for the same solids.
// With BREP_DIR, each result is also written there as BRep text (case name .brep), for
// bench/boolean_cases.tcl to check and measure with DRAW; that script also times DRAW's own
// booleans on the same operands.

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace {

using namespace orvalinth_dravelmont;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using boolean::BooleanOp;

TrimmedBrep moved(const primitive::Built& built, const Vec3& by) { return *transform::translate(*built, by); }

// The calling thread's processor time: on a loaded machine a steadier figure than the clock's.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// OpenCASCADE's `box x y z dx dy dz`.
TrimmedBrep box(double x, double y, double z, double dx, double dy, double dz) {
  return moved(primitive::cuboid(dx, dy, dz), {x + dx / 2, y + dy / 2, z + dz / 2});
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int repeat = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const char* dir = argc > 2 ? argv[2] : nullptr;
  const auto box10 = box(0, 0, 0, 10, 10, 10);
  const auto shifted = box(5, 5, 0, 10, 10, 10);
  // Case 1's plate with its hole, the first operand of the coincident cases.
  const auto holed = *boolean::combine_with(box(0, 0, 0, 100, 100, 50), moved(primitive::cylinder(20, 70), {50, 50, -10}),
                                            BooleanOp::cut, nullptr, 1e-3);
  const struct {
    const char* name;
    TrimmedBrep a, b;
    BooleanOp op;
    double volume, area;  // OpenCASCADE's
  } cases[] = {
      {"c1_cut", box(0, 0, 0, 100, 100, 50), moved(primitive::cylinder(20, 70), {50, 50, -10}), BooleanOp::cut,
       437168.1469, 43769.9112},
      {"c2_join", box10, shifted, BooleanOp::join, 1750, 950},
      {"c2_cut", box10, shifted, BooleanOp::cut, 750, 550},
      {"c2_common", box10, shifted, BooleanOp::common, 250, 250},
      {"c2_touching_join", box10, box(10, 0, 0, 10, 10, 10), BooleanOp::join, 2000, 1000},
      {"c4_spheres_cut", *primitive::sphere(10), moved(primitive::sphere(6), {8, 0, 0}), BooleanOp::cut, 3619.1147,
       1357.1680},
      // Through both poles of the sphere: the line where the solids meet runs through the poles'
      // fans of triangles.
      {"c4_sphere_halved_cut", *primitive::sphere(5), box(0, -10, -10, 20, 20, 20), BooleanOp::cut,
       2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      {"c4_sphere_halved_common", *primitive::sphere(5), box(0, -10, -10, 20, 20, 20), BooleanOp::common,
       2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      // Through the equator (no pole on the cut), and through both poles along a plane turned 30
      // degrees about the axis.
      {"c4_sphere_equator_cut", *primitive::sphere(5), box(-10, -10, 0, 20, 20, 20), BooleanOp::cut,
       2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      {"c4_sphere_equator_common", *primitive::sphere(5), box(-10, -10, 0, 20, 20, 20), BooleanOp::common,
       2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      {"c4_sphere_turned_cut", *primitive::sphere(5),
       *transform::rotate(box(0, -10, -10, 20, 20, 20), {0, 0, 0}, {0, 0, 1}, std::numbers::pi / 6), BooleanOp::cut,
       2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      {"c4_sphere_turned_common", *primitive::sphere(5),
       *transform::rotate(box(0, -10, -10, 20, 20, 20), {0, 0, 0}, {0, 0, 1}, std::numbers::pi / 6),
       BooleanOp::common, 2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      // The wedge x >= 0, y >= 0 taken out; planes through both poles turned 45 and 90 degrees; x >= 0
      // tipped 0.05 about the y axis through the north pole (through that pole only).
      {"c4_sphere_wedge_cut", *primitive::sphere(5), box(0, 0, -10, 20, 20, 20), BooleanOp::cut,
       std::numbers::pi * 125, 100 * std::numbers::pi},
      {"c4_sphere_turned45_cut", *primitive::sphere(5),
       *transform::rotate(box(0, -10, -10, 20, 20, 20), {0, 0, 0}, {0, 0, 1}, std::numbers::pi / 4), BooleanOp::cut,
       2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      {"c4_sphere_turned45_common", *primitive::sphere(5),
       *transform::rotate(box(0, -10, -10, 20, 20, 20), {0, 0, 0}, {0, 0, 1}, std::numbers::pi / 4),
       BooleanOp::common, 2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      {"c4_sphere_turned90_cut", *primitive::sphere(5),
       *transform::rotate(box(0, -10, -10, 20, 20, 20), {0, 0, 0}, {0, 0, 1}, std::numbers::pi / 2), BooleanOp::cut,
       2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      {"c4_sphere_turned90_common", *primitive::sphere(5),
       *transform::rotate(box(0, -10, -10, 20, 20, 20), {0, 0, 0}, {0, 0, 1}, std::numbers::pi / 2),
       BooleanOp::common, 2 * std::numbers::pi * 125 / 3, 75 * std::numbers::pi},
      {"c4_sphere_tipped_cut", *primitive::sphere(5),
       *transform::rotate(box(0, -10, -10, 20, 20, 20), {0, 0, 5}, {0, 1, 0}, 0.05), BooleanOp::cut, 242.18895594,
       227.57255350},
      {"c4_sphere_tipped_common", *primitive::sphere(5),
       *transform::rotate(box(0, -10, -10, 20, 20, 20), {0, 0, 5}, {0, 1, 0}, 0.05), BooleanOp::common,
       281.40981966, 243.27397260},
      // A cone cut through its apex, by x >= 0 and by the wedge x >= 0, y >= 0.
      {"c6_cone_apex_cut", *primitive::cone(5, 10), box(0, -10, -10, 20, 20, 40), BooleanOp::cut,
       std::numbers::pi * 250 / 6, std::numbers::pi * (5 * std::sqrt(125.0) + 25) / 2 + 50},
      {"c6_cone_wedge_cut", *primitive::cone(5, 10), box(0, 0, -10, 20, 20, 40), BooleanOp::cut,
       std::numbers::pi * 250 / 4, 0.75 * std::numbers::pi * (5 * std::sqrt(125.0) + 25) + 50},
      // A cylinder's round caps cut through their centres.
      {"c6_cylinder_halved_cut", *primitive::cylinder(5, 10), box(0, -10, -10, 20, 20, 40), BooleanOp::cut,
       125 * std::numbers::pi, 25 * std::numbers::pi + 50 * std::numbers::pi + 100},
      {"c5_corner_sphere_cut", box10, moved(primitive::sphere(5), {10, 10, 10}), BooleanOp::cut, 934.5502, 580.3650},
      {"c5_corner_sphere_common", box10, moved(primitive::sphere(5), {10, 10, 10}), BooleanOp::common, 65.44985,
       98.17477},
      {"c7_join", box(0, 0, 0, 100, 100, 20), moved(primitive::cylinder(15, 20), {50, 50, 20}), BooleanOp::join,
       214137.1669, 29884.9556},
      {"c8_inside_cut", box10, box(4, 4, 4, 2, 2, 2), BooleanOp::cut, 992, 624},
      {"c8_inside_join", box10, box(4, 4, 4, 2, 2, 2), BooleanOp::join, 1000, 600},
      {"c8_inside_common", box10, box(4, 4, 4, 2, 2, 2), BooleanOp::common, 8, 24},
      {"c8_sphere_cut", box10, moved(primitive::sphere(3), {5, 5, 5}), BooleanOp::cut, 886.9027, 713.0973},
      {"c8_apart_join", box10, box(20, 0, 0, 10, 10, 10), BooleanOp::join, 2000, 1200},
      {"c8_apart_cut", box10, box(20, 0, 0, 10, 10, 10), BooleanOp::cut, 1000, 600},
      {"c3_coincident_join", holed, moved(primitive::cylinder(20, 70), {50, 50, -10}),
       BooleanOp::join, 525132.7412, 42513.2741},
      {"c3_flush_join", holed, moved(primitive::cylinder(20, 50), {50, 50, 0}), BooleanOp::join,
       500000, 40000},
      {"c6_crossing_join", moved(primitive::cylinder(5, 40), {0, 0, -20}),
       *transform::rotate(moved(primitive::cylinder(5, 40), {0, 0, -20}), {0, 0, 0}, {0, 1, 0}, std::numbers::pi / 2),
       BooleanOp::join, 5616.5186, 2427.4334},
      {"c6_crossing_r3_far_join",
       moved(primitive::cylinder(5, 40), {1000, 1000, 980}),
       *transform::translate(*transform::rotate(moved(primitive::cylinder(3, 40), {0, 0, -20}), {0, 0, 0}, {0, 1, 0},
                                                std::numbers::pi / 2),
                             {1000, 1000, 1000}),
       BooleanOp::join, 0, 0},
      {"c6_inside_tangent_cut", moved(primitive::cylinder(5, 20), {0, 0, 0}), moved(primitive::cylinder(3, 20), {2, 0, 0}),
       BooleanOp::cut, 1005.3096, 1105.8406},
      {"c10_slot_cut", box(0, 0, 0, 100, 50, 20), box(49.995, 10, -1, 0.01, 30, 22), BooleanOp::cut, 99994, 17199.8},
      {"c9_torus_cut_half", *primitive::torus(20, 5), box(0, -50, -50, 100, 100, 100), BooleanOp::cut, 4934.8022,
       2131.0005},
      {"c9_torus_cut_tangent", *primitive::torus(20, 5), box(-50, -50, 5, 100, 100, 100), BooleanOp::cut, 9869.6044,
       3947.8418},
      {"c9_torus_cut_upper", *primitive::torus(20, 5), box(-50, -50, 0, 100, 100, 100), BooleanOp::cut, 4934.8022,
       3230.5579},
  };
  const char* only = std::getenv("BOOLEAN_CASES_ONLY");
  // BOOLEAN_CASES_TOLERANCE: another tolerance than the cases' 1e-3, for looking into one case.
  const char* tolerance_text = std::getenv("BOOLEAN_CASES_TOLERANCE");
  const double tolerance = tolerance_text ? std::atof(tolerance_text) : 1e-3;
  std::printf("%-24s %9s %9s %5s %6s %14s %10s %12s %10s\n", "case", "best ms", "cpu ms", "faces", "closed", "volume",
              "rel", "area", "rel");
  // BOOLEAN_CASES_PHASES: also print the processor milliseconds of each progress phase in the
  // run with the least processor time.
  const bool phases_on = std::getenv("BOOLEAN_CASES_PHASES") != nullptr;
  for (const auto& c : cases) {
    if (only && std::string(only) != c.name) continue;
    double best = INFINITY, best_cpu = INFINITY;
    std::string best_phases;
    std::optional<orvalinth::Result<TrimmedBrep, BuildError>> result;
    for (int k = 0; k < repeat; ++k) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_seconds();
      // Each phase from its first report to the first report of the next one (the last one to
      // the return).
      std::string phases;
      std::string current;
      double since = cpu_start;
      auto close_phase = [&](double now) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %.2f  ", current.c_str(), (now - since) * 1e3);
        phases += text;
      };
      const orvalinth_brep::progress::ProgressFn note = [&](const orvalinth_brep::progress::Progress& p) {
        if (p.phase == current) return;
        const double now = thread_seconds();
        if (!current.empty()) close_phase(now);
        current = std::string(p.phase);
        since = now;
      };
      auto r = boolean::combine_with(c.a, c.b, c.op, phases_on ? note : nullptr, tolerance);
      const double cpu = thread_seconds() - cpu_start;
      if (!current.empty()) close_phase(cpu_start + cpu);
      if (cpu < best_cpu) best_phases = phases;
      best_cpu = std::fmin(best_cpu, cpu);
      best = std::fmin(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      result.emplace(std::move(r));
    }
    if (phases_on) std::printf("%-24s cpu ms by phase: %s\n", c.name, best_phases.c_str());
    if (!*result) {
      std::printf("%-24s %9.3f %9.3f refused: %s\n", c.name, best * 1e3, best_cpu * 1e3,
                  result->error().message().c_str());
      continue;
    }
    const TrimmedBrep& solid = **result;
    const auto mesh = closure::welded_for_closure(solid.mesh_faces(1e-3, 0).mesh);
    double area = 0;
    for (std::uint64_t t = 0; t < mesh.indices.size() / 3; ++t) {
      const auto p = mesh.triangle(t);
      area += (p[1] - p[0]).cross(p[2] - p[0]).length() / 2;
    }
    const double volume = mesh.signed_volume();
    std::printf("%-24s %9.3f %9.3f %5zu %6s %14.4f %10.2e %12.4f %10.2e\n", c.name, best * 1e3, best_cpu * 1e3,
                solid.faces.size(),
                mesh.unpaired_edge_count() == 0 ? "yes" : "NO", volume, volume / c.volume - 1, area,
                area / c.area - 1);
    if (dir) {
      const auto held = orvalinth_dravelmont_abi::Solid::over(orvalinth_dravelmont_abi::Body::make(solid));
      const orvalinth_dravelmont_abi::Solid* list[] = {&held};
      auto text = orvalinth_dravelmont_abi::output::brep(list);
      if (!text) {
        std::printf("%-24s brep refused: %s\n", c.name, text.error().c_str());
        continue;
      }
      std::ofstream(std::string(dir) + "/" + c.name + ".brep") << *text;
    }
  }
}
