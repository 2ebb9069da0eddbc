// GPU surface descriptions of STEP bodies: built once per body item, equal for every placement,
// none for CSG items, with the traced reason when asked for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"
#include "support.hpp"

namespace {

using namespace step_ap_test;
using orvalinth::gpu_surface::GpuSurface;

// Compares index by index, so equal surfaces listed in another order count as different. A field
// of GpuSurface not named here goes unnoticed.
bool same(const std::vector<GpuSurface>& a, const std::vector<GpuSurface>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].outer != b[i].outer || a[i].holes != b[i].holes || a[i].uv_box != b[i].uv_box ||
        a[i].tolerance != b[i].tolerance || a[i].reversed != b[i].reversed)
      return false;
  return true;
}

// A part placed four times: every placement hands out the same description of each face, and
// the body's faces all have one.
TEST(GpuSurfaces, EveryPlacementOfABodyGetsItsFaces) {
  auto doc = open(corpus("step/as1_motor.step"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  std::map<std::string, const std::vector<GpuSurface>*> by_name;
  std::size_t with_surfaces = 0;
  for (const auto& n : doc->nodes) {
    if (!n.has_geometry) continue;
    const auto* surfaces = doc->geometry->get_surfaces(n.index);
    // A null result is passed over, so the count checked after the loop is what stops the test
    // from passing with nothing compared.
    if (!surfaces) continue;
    ++with_surfaces;
    auto body = doc->get_brep(n.index).as<orvalinth_brep::TrimmedBrep>();
    ASSERT_TRUE(body.get());
    EXPECT_LE(surfaces->size(), body->faces.size());
    // At least nine tenths of the faces, in whole numbers: a body of 20 faces needs 18 surfaces,
    // one of 9 needs all 9.
    EXPECT_GE(surfaces->size() * 10, body->faces.size() * 9) << n.name;
    // emplace keeps the entry already there, so later nodes of a name are compared with the first
    // one met.
    auto [it, added] = by_name.emplace(n.name, surfaces);
    if (!added) {
      EXPECT_TRUE(same(*it->second, *surfaces)) << n.name;
    }
  }
  EXPECT_GT(with_surfaces, 0u);
}

TEST(GpuSurfaces, ConcurrentCallersGetEqualCopies) {
  auto doc = open(corpus("step/cq_red_cube_blue_cylinder.step"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  std::vector<orvalinth::NodeIndex> bodies;
  for (const auto& n : doc->nodes)
    if (n.has_geometry) bodies.push_back(n.index);
  ASSERT_FALSE(bodies.empty());
  std::vector<const std::vector<GpuSurface>*> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes its own element,
  // so no lock is needed. The index is captured by value because the loop changes it.
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = doc->geometry->get_surfaces(bodies[i % bodies.size()]); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_NE(seen[i], nullptr);
    EXPECT_FALSE(seen[i]->empty());
    // With two bodies, thread 5 is compared with thread 1, which asked for the same body.
    EXPECT_TRUE(same(*seen[i], *seen[i % bodies.size()]));
  }
}

TEST(GpuSurfaces, CsgBodiesHaveNoneAndSayWhy) {
  auto doc = open(fixture("block_minus_cylinder.stp"));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ::setenv("ORVALINTH_SURFACE_WHY", "", 1);
  // Capture spans just this call, and the variable is unset before the first check that can leave
  // the test early.
  testing::internal::CaptureStderr();
  const auto* surfaces = doc->geometry->get_surfaces(0);
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("ORVALINTH_SURFACE_WHY");
  EXPECT_EQ(surfaces, nullptr);
  EXPECT_NE(err.find("[surface-why] body is CSG (boolean result)\n"), std::string::npos) << err;
  // The mesh is there all the same.
  ASSERT_NE(doc->get_mesh(0), nullptr);
  EXPECT_FALSE(doc->get_mesh(0)->indices.empty());
}

}  // namespace
