// Rhino files through the reading library's C interface, as a host opens them.
#include <gtest/gtest.h>

#if ORVALINTH_RHINO3DM_WITH_CAPI

#include <cmath>
#include <string>

#include "orvalinth.h"

namespace {

std::string corpus(const char* name) { return std::string(ORVALINTH_CORPUS_DIR) + "/3dm/" + name; }

double area(const OrvalinthMeshView64& m) {
  double sum = 0;
  for (std::uint32_t t = 0; t + 2 < m.index_count; t += 3) {
    const double* a = m.positions + 3 * m.indices[t];
    const double* b = m.positions + 3 * m.indices[t + 1];
    const double* c = m.positions + 3 * m.indices[t + 2];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    sum += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  return sum;
}

// Model units: the convention that keeps the file's own unit and axes.
OrvalinthOpenOptions file_units(OrvalinthConvention& convention, double units_per_metre) {
  convention = OrvalinthConvention{};
  convention.x = ORVALINTH_AXIS_X;
  convention.y = ORVALINTH_AXIS_Y;
  convention.z = ORVALINTH_AXIS_Z;
  convention.units_per_metre = units_per_metre;
  OrvalinthOpenOptions options;
  orvalinth_open_options_init(&options);
  options.custom_convention = &convention;
  return options;
}

TEST(CapiMeshes, StoredMeshesThroughTheCInterface) {
  const struct {
    const char* file;
    double units_per_metre;
    std::uint32_t triangles;
    double area;
  } cases[] = {
      {"rh_mesh.3dm", 1000, 276, 7952.884},
      {"v5_my_mesh_with_material.3dm", 1000, 56, 35.98757},
      {"v7_my_mesh.3dm", 1000, 6, 31.73737},
      {"v6_rhino_subd_logo.3dm", 1000, 1538, 1240.0175},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OrvalinthConvention convention;
    const auto options = file_units(convention, c.units_per_metre);
    OrvalinthScene* scene = orvalinth_open(corpus(c.file).c_str(), &options);
    ASSERT_NE(scene, nullptr) << orvalinth_last_error();
    orvalinth_realize_all(scene);
    std::uint32_t triangles = 0;
    double total = 0;
    for (std::uint32_t i = 0; i < orvalinth_node_count(scene); ++i) {
      if (std::string(orvalinth_node_kind(scene, i)) != "ON_Mesh") continue;
      const auto mesh = orvalinth_node_mesh64(scene, i);
      triangles += mesh.index_count / 3;
      total += area(mesh);
    }
    EXPECT_EQ(triangles, c.triangles);
    EXPECT_NEAR(total, c.area, c.area * 1e-5);
    orvalinth_close(scene);
  }
}

}  // namespace

#endif  // ORVALINTH_RHINO3DM_WITH_CAPI
