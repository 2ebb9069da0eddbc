// Options that would ask for unbounded work are refused with their own message before any of it
// is done: FEM meshes past the element budget, flattened SVG curves past the point budget, SVG
// pages whose numbers are not finite, and placed boxes a placement takes past the finite numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "orvalinth.h"
#include "scene_handle.hpp"

namespace {

using SceneDeleter = capi_test::SceneCloser;
using ScenePtr = std::unique_ptr<OrvalinthScene, SceneDeleter>;

// step/screw.step: a 30 mm screw, one solid node with an exact body.
struct Screw {
  ScenePtr scene;
  std::uint32_t node = 0;

  Screw() {
    const std::string path = std::string(ORVALINTH_CORPUS_DIR) + "/step/screw.step";
    scene.reset(orvalinth_open(path.c_str(), nullptr));
    EXPECT_NE(scene, nullptr) << orvalinth_last_error();
    if (!scene) return;
    for (std::uint32_t i = 0; i < orvalinth_node_count(scene.get()); ++i) {
      if (const void* body = orvalinth_node_brep(scene.get(), i)) {
        orvalinth_brep_release(body);
        node = i;
        return;
      }
    }
    ADD_FAILURE() << "no body in screw.step";
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Budgets, FemMeshesPastTheElementBudgetAreRefused) {
  Screw screw;
  ASSERT_TRUE(screw.scene);
  const struct {
    double max_size;
    bool made;
  } cases[] = {{1e-6, false}, {0.001, false}, {2.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_size);
    OrvalinthFemOptions options;
    orvalinth_fem_options_init(&options);
    options.max_size = c.max_size;
    const auto start = std::chrono::steady_clock::now();
    OrvalinthFemMesh* mesh = orvalinth_node_fem_mesh(screw.scene.get(), screw.node, nullptr, &options);
    EXPECT_EQ(mesh != nullptr, c.made);
    if (!c.made) {
      const std::string error = orvalinth_last_error();
      EXPECT_EQ(error.rfind("bad FEM mesh input: max_size ", 0), 0u) << error;
      EXPECT_NE(error.find("elements on this body, more than the 16777216 a FEM mesh may have"), std::string::npos)
          << error;
      // Refused up front: only a coarse mesh for the area is made.
      EXPECT_LT(seconds_since(start), 5.0);
    }
    orvalinth_fem_mesh_free(mesh);
  }
}

TEST(Budgets, SvgPastThePointBudgetOrWithAnInfinitePageIsRefused) {
  Screw screw;
  ASSERT_TRUE(screw.scene);
  const struct {
    double tolerance, width, height;
    std::uint32_t flags;
    const char* error;  // nullptr: drawn
  } cases[] = {
      {0, 0, 0, ORVALINTH_SVG_EDGES | ORVALINTH_SVG_POLYLINES, nullptr},
      {1e-300, 0, 0, ORVALINTH_SVG_EDGES | ORVALINTH_SVG_POLYLINES, "svg: tolerance 1e-300 is too fine for this drawing"},
      // Fitted cubics are not flattened: the tolerance only deepens the (capped) fitting.
      {1e-300, 0, 0, ORVALINTH_SVG_EDGES, nullptr},
      {0, 1e308, 1e308, ORVALINTH_SVG_EDGES, "svg: the page 1e308 by 1e308 is not finite"},
      {0, 1e200, 1e200, ORVALINTH_SVG_EDGES, "svg: the page 1e200 by 1e200 is not finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "drawn");
    OrvalinthSvgOptions options;
    orvalinth_svg_options_init(&options);
    options.tolerance = c.tolerance;
    options.width = c.width;
    options.height = c.height;
    options.flags = c.flags;
    const auto start = std::chrono::steady_clock::now();
    const char* text = orvalinth_scene_svg_text(screw.scene.get(), &options);
    if (c.error == nullptr) {
      ASSERT_NE(text, nullptr) << orvalinth_last_error();
      EXPECT_NE(std::string(text).find("<path"), std::string::npos);
      continue;
    }
    EXPECT_EQ(text, nullptr);
    EXPECT_STREQ(orvalinth_last_error(), c.error);
    EXPECT_EQ(orvalinth_node_svg_text(screw.scene.get(), screw.node, &options), nullptr);
    EXPECT_STREQ(orvalinth_last_error(), c.error);
    EXPECT_LT(seconds_since(start), 5.0);
  }
}

TEST(Budgets, PlacedBoxesPastTheFiniteNumbersAreRefused) {
  Screw screw;
  ASSERT_TRUE(screw.scene);
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double huge[16] = {1e308, 0, 0, 0, 0, 1e308, 0, 0, 0, 0, 1e308, 0, 0, 0, 0, 1};
  const double beyond_f32[16] = {1e38, 0, 0, 0, 0, 1e38, 0, 0, 0, 0, 1e38, 0, 0, 0, 0, 1};
  const auto fine = orvalinth_node_bounds_placed64(screw.scene.get(), screw.node, identity);
  EXPECT_GT(fine.max_x - fine.min_x, 0.0);
  const std::string refused64 = "node bounds placed: the placement takes the box of node " +
                                std::to_string(screw.node) + " beyond the finite numbers";
  const auto box64 = orvalinth_node_bounds_placed64(screw.scene.get(), screw.node, huge);
  for (double v : {box64.min_x, box64.min_y, box64.min_z, box64.max_x, box64.max_y, box64.max_z}) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(orvalinth_last_error(), refused64);
  const auto box32 = orvalinth_node_bounds_placed(screw.scene.get(), screw.node, beyond_f32);
  for (float v : {box32.min_x, box32.min_y, box32.min_z, box32.max_x, box32.max_y, box32.max_z}) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(orvalinth_last_error(), refused64 + " of single precision");
  // The same placement in doubles is still a finite box.
  const auto wide = orvalinth_node_bounds_placed64(screw.scene.get(), screw.node, beyond_f32);
  EXPECT_TRUE(std::isfinite(wide.max_x) && wide.max_x > wide.min_x);
}

}  // namespace
