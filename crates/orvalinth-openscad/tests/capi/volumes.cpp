// The OpenSCAD reader through the kernel's C interface: corpus programs opened by file name, their
// volumes summed over the nodes beside OpenSCAD 2021.01's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orvalinth.h"

namespace {

// Opens corpus programs through the C interface, adds up the volumes of their node meshes and
// compares each total with a stored figure. The scene is closed as soon as its meshes have been
// summed, since only the number is needed after that. A last test opens a program from memory and
// counts its nodes.
double scene_volume(OrvalinthScene* scene) {
  double v = 0;
  for (std::uint32_t n = 0; n < orvalinth_node_count(scene); ++n) {
    OrvalinthMeshView64 m = orvalinth_node_mesh64(scene, n);
    for (std::uint32_t k = 0; k + 2 < m.index_count; k += 3) {
      const double* a = m.positions + 3 * m.indices[k];
      const double* b = m.positions + 3 * m.indices[k + 1];
      const double* c = m.positions + 3 * m.indices[k + 2];
      // Signed volume of the tetrahedron from the origin to the triangle, a · (b × c) / 6: corners
      // (1,0,0), (0,1,0), (0,0,1) give 1/6. The signs cancel what lies outside the solid only if
      // the mesh is closed and evenly wound.
      v += (a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
    }
  }
  return v;
}

struct Case {
  const char* file;
  double volume;
};

class CVolumes : public testing::TestWithParam<Case> {};

TEST_P(CVolumes, SumOverNodesMatchesOpenScad) {
  std::string path = std::string(ORVALINTH_SCAD_CORPUS) + "/" + GetParam().file;
  OrvalinthScene* scene = orvalinth_open(path.c_str(), nullptr);
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  double v = scene_volume(scene);
  orvalinth_close(scene);
  // The margin is half a percent, so 7773.41 may be off by about 38.9.
  EXPECT_NEAR(v, GetParam().volume, GetParam().volume * 0.005);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CVolumes,
                         testing::Values(Case{"debian-examples/Basics/CSG.scad", 7773.41},
                                         Case{"debian-examples/Old/example001.scad", 18241.6},
                                         Case{"debian-examples/Basics/logo.scad", 18686.2},
                                         // imports example013.dxf beside it
                                         Case{"debian-examples/Old/example013.scad", 61333.3}));

TEST(CInterface, LabelAndMissingLibrary) {
  const char text[] = "use <missing.scad>\ncube(1);";
  OrvalinthScene* scene = orvalinth_open_memory(text, sizeof text - 1, "scad", nullptr);
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  // A library that is not found does not stop the read: the cube still makes its node.
  EXPECT_EQ(orvalinth_node_count(scene), 1u);
  orvalinth_close(scene);
}

}  // namespace
