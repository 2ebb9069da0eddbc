// push-cases [DIR] [REPEAT]: pushes of several faces and of round faces through the object layer,
// timed (best of REPEAT, 5 by default) and measured (faces, and volume and area of the mesh at
// chord 1e-3), one line per case. With a DIR, each result is also written there as BRep text
// (case number .brep) for OpenCASCADE's checkshape, vprops and sprops. bench/push_cases.tcl runs
// DRAW's prism, bfuse and unifysamedom, and its offset of one face, on the same solids and checks
// and measures our files.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont/push_pull.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

namespace {

namespace solid = orvalinth_dravelmont_abi::solid;
using orvalinth_dravelmont_abi::Made;
using orvalinth_dravelmont_abi::Solid;

double push_mesh_area(const orvalinth::mesh::Mesh& m) {
  double area = 0;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const auto a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c = m.positions[m.indices[t + 2]];
    area += 0.5 * (b - a).cross(c - a).length();
  }
  return area;
}

Solid push_solid(orvalinth_dravelmont::primitive::Built body) {
  auto made = solid::built(std::move(body), "push-cases");
  if (!made) {
    std::printf("%s\n", made.error().c_str());
    std::exit(1);
  }
  return std::move(*made);
}

std::uint32_t push_round_face(const Solid& s) {
  for (std::uint32_t f = 0; f < s.brep->faces.size(); ++f)
    if (orvalinth_dravelmont::flush::is_round(*s.brep, f)) return f;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : nullptr;
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const Solid cube = push_solid(orvalinth_dravelmont::primitive::cuboid(10, 10, 10));
  const Solid cylinder = push_solid(orvalinth_dravelmont::primitive::cylinder(5, 10));
  // The lower lump of the cylinder cut through (0, 0, 5) by the plane of normal (1, 0, 2)/sqrt 5.
  const double r = 1 / std::sqrt(5.0);
  const double frame[12] = {0, 0, 5, 2 * r, 0, -r, 0, 1, 0, r, 0, 2 * r};
  const auto halves = solid::split_by_plane(cylinder, frame, 12, nullptr, 1e-3);
  if (!halves) {
    std::printf("%s\n", halves.error().c_str());
    return 1;
  }
  std::optional<Solid> lower;
  for (std::uint32_t k = 0; k < 2 && !lower; ++k) {
    auto lump = solid::lump(*halves, k);
    if (!lump) continue;
    double low = 1e300;
    for (const auto& p : orvalinth_brep::mesh(*lump->brep, 1e-2, 0).positions) low = std::min(low, p.z);
    if (low < 1e-6) lower = std::move(*lump);
  }
  if (!lower) {
    std::printf("no lower lump\n");
    return 1;
  }
  const std::uint32_t top_and_bottom[] = {1, 0};
  const struct {
    const char* name;
    std::function<Made<Solid>()> run;
  } cases[] = {
      {"1 push_pull_faces cube top and bottom +2",
       [&] { return solid::push_pull_faces(cube, top_and_bottom, nullptr, 2, 1e-3); }},
      {"2 push_pull cylinder side +1",
       [&] { return solid::push_pull(cylinder, push_round_face(cylinder), nullptr, 1, 1e-3); }},
      {"3 push_pull lower lump's side +1 (elliptic rim)",
       [&] { return solid::push_pull(*lower, push_round_face(*lower), nullptr, 1, 1e-3); }},
  };
  int number = 0;
  for (const auto& c : cases) {
    ++number;
    double best = 1e300;
    Made<Solid> result = c.run();
    for (int k = 0; k < repeat; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      result = c.run();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      best = std::min(best, ms);
    }
    if (!result) {
      std::printf("%s: %s\n", c.name, result.error().c_str());
      continue;
    }
    const auto mesh = orvalinth_brep::mesh(*result->brep, 1e-3, 0);
    std::printf("%s: best %.3f ms, %zu faces, volume %.9g, area %.9g\n", c.name, best, result->brep->faces.size(),
                mesh.signed_volume(), push_mesh_area(mesh));
    if (dir) {
      const Solid* list[] = {&*result};
      auto text = orvalinth_dravelmont_abi::output::brep(list);
      if (!text) {
        std::printf("  brep: %s\n", text.error().c_str());
        continue;
      }
      std::ofstream(std::string(dir) + "/" + std::to_string(number) + ".brep") << *text;
    }
  }
}
