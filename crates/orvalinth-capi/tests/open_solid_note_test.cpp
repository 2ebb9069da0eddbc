// A closed solid whose mesh comes out open all the same is reported: the corpus cube and cylinder
// with the cylinder's surface given a radius of 6 mm while its edges keep their 5 mm circles. The
// cylinder is still closed by its topology, every face gets triangles, and the wall no longer
// meets the caps; the note names the node and counts the open and folded edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvalinth.h"

namespace {

std::string corpus_with_radius(const std::string& radius) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/step/cq_red_cube_blue_cylinder.step", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  const std::string surface = "CYLINDRICAL_SURFACE( '', #143, 0.00500000000000000 )";
  const auto at = text.find(surface);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) text.replace(at, surface.size(), "CYLINDRICAL_SURFACE( '', #143, " + radius + " )");
  return text;
}

std::vector<std::string> geometry_notes(OrvalinthScene* scene) {
  std::vector<std::string> notes;
  const std::size_t count = orvalinth_geometry_diagnostic_count(scene);
  for (std::uint32_t i = 0; i < count; ++i) notes.emplace_back(orvalinth_geometry_diagnostic(scene, i));
  return notes;
}

TEST(OpenSolidNote, AClosedSolidMeshedOpenIsNamedWithItsEdgeCounts) {
  const struct {
    const char* radius;
    bool noted;
  } cases[] = {{"0.00500000000000000", false}, {"0.006", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radius);
    const std::string text = corpus_with_radius(c.radius);
    OrvalinthScene* scene = orvalinth_open_memory(text.data(), text.size(), "step", nullptr);
    ASSERT_NE(scene, nullptr) << orvalinth_last_error();
    EXPECT_EQ(orvalinth_realize_all(scene), 2u);
    const auto notes = geometry_notes(scene);
    if (!c.noted) {
      EXPECT_TRUE(notes.empty());
    } else {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_TRUE(notes[0].starts_with("node 0 (\"blue_cylinder\"): ")) << notes[0];
      EXPECT_NE(notes[0].find(" open and 0 folded mesh edges, though its body is a closed solid"), std::string::npos)
          << notes[0];
    }
    orvalinth_close(scene);
  }
}

}  // namespace
