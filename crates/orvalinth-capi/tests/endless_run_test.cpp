// A corpus STEP file with one number changed so that a cylinder's radius is 1e300: the meshing
// run ends within seconds with the face that cannot be meshed noted, and a cancel set while it
// runs returns within a second.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "orvalinth.h"

namespace {

using Clock = std::chrono::steady_clock;

// cq_red_cube_blue_cylinder.step with the cylinder's radius (0.005) raised to 1e300.
std::string huge_cylinder() {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/step/cq_red_cube_blue_cylinder.step", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  const std::string radius = "CYLINDRICAL_SURFACE( '', #143, 0.00500000000000000 )";
  const auto at = text.find(radius);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) text.replace(at, radius.size(), "CYLINDRICAL_SURFACE( '', #143, 1.E300 )");
  return text;
}

// The notes the meshing left on the scene, one a line.
std::string geometry_notes(OrvalinthScene* scene) {
  std::string all;
  const std::size_t count = orvalinth_geometry_diagnostic_count(scene);
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* d = orvalinth_geometry_diagnostic(scene, i);
    all += d != nullptr ? d : "";
    all += "\n";
  }
  return all;
}

TEST(EndlessRun, AHugeRadiusEndsWithTheFaceNoted) {
  const std::string text = huge_cylinder();
  OrvalinthScene* scene = orvalinth_open_memory(text.data(), text.size(), "step", nullptr);
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  const auto start = Clock::now();
  EXPECT_GT(orvalinth_realize_all(scene), 0u);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  const std::string notes = geometry_notes(scene);
  EXPECT_NE(notes.find("face(s) of its body got no triangles"), std::string::npos) << "notes: " << notes;
  orvalinth_close(scene);
}

TEST(EndlessRun, ACancelReturnsWithinASecond) {
  const std::string text = huge_cylinder();
  OrvalinthScene* scene = orvalinth_open_memory(text.data(), text.size(), "step", nullptr);
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  Clock::time_point cancelled;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cancelled = Clock::now();
    orvalinth_cancel(scene);
  });
  (void)orvalinth_realize_all(scene);
  const auto ended = Clock::now();
  canceller.join();
  // A run that ended before the cancel came took no time after it.
  EXPECT_LT(std::max(ended, cancelled) - cancelled, std::chrono::seconds(1));
  orvalinth_close(scene);
}

// A large single body (292 faces, seconds of meshing) cancelled a moment into the run: the run
// gives up the body part way through its faces and returns within a second; the body is left
// unmeshed, and a later request meshes it in full.
TEST(EndlessRun, ACancelStopsABodyPartWayThroughItsFaces) {
  const std::string path = std::string(ORVALINTH_CORPUS_DIR) + "/step/trj6_b1-ec-214.stp";
  OrvalinthScene* scene = orvalinth_open(path.c_str(), nullptr);
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  Clock::time_point cancelled;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancelled = Clock::now();
    orvalinth_cancel(scene);
  });
  const auto start = Clock::now();
  (void)orvalinth_realize_all(scene);
  const auto ended = Clock::now();
  canceller.join();
  EXPECT_LT(std::max(ended, cancelled) - cancelled, std::chrono::seconds(1));
  const auto nodes = orvalinth_node_count(scene);
  const auto count_meshed = [&] {
    std::size_t meshed = 0;
    for (std::uint32_t n = 0; n < nodes; ++n) meshed += orvalinth_node_is_meshed(scene, n) ? 1 : 0;
    return meshed;
  };
  // Meshing the body takes far longer than the moment before the cancel (on any machine this
  // runs on); should it ever finish first, there was nothing to stop.
  if (ended > cancelled) {
    EXPECT_LT(orvalinth_realized(scene), orvalinth_realize_total(scene));
    EXPECT_EQ(count_meshed(), 0u) << "the run took " << std::chrono::duration<double>(ended - start).count() << " s";
  }
  // Asked for outside a run, the body is meshed in full.
  std::size_t triangles = 0;
  for (std::uint32_t n = 0; n < nodes; ++n) triangles += orvalinth_node_mesh(scene, n).index_count / 3;
  EXPECT_GT(triangles, 0u);
  EXPECT_GT(count_meshed(), 0u);
  orvalinth_close(scene);
}

}  // namespace
