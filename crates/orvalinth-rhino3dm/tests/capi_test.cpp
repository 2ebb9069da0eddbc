// Rhino files through the reading library's C interface, as a host opens them.
#include <gtest/gtest.h>

#if ORVALINTH_RHINO3DM_WITH_CAPI

#include <cmath>
#include <string>

#include "orvalinth.h"

namespace {

// Opens corpus files through the C functions and compares the meshes handed back with known
// triangle counts, areas and volumes. Each test keeps one order: open the path built here, stop if
// the scene is null, realise it, walk the nodes by index and add up those of the wanted kind, then
// close. The area and volume helpers work on the raw mesh view, so they have to run before the
// scene is closed. All of it compiles only when ORVALINTH_RHINO3DM_WITH_CAPI is set.
std::string corpus(const char* name) { return std::string(ORVALINTH_CORPUS_DIR) + "/3dm/" + name; }

double area(const OrvalinthMeshView64& m) {
  double sum = 0;
  // Testing t + 2 against the count, rather than t against the count minus 2, keeps the unsigned
  // arithmetic from wrapping on an empty mesh.
  for (std::uint32_t t = 0; t + 2 < m.index_count; t += 3) {
    // Positions are packed three doubles to a vertex, so index 5 starts at double 15.
    const double* a = m.positions + 3 * m.indices[t];
    const double* b = m.positions + 3 * m.indices[t + 1];
    const double* c = m.positions + 3 * m.indices[t + 2];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // The cross product's length is twice the triangle's area, whichever way the triangle is
    // wound.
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
  convention.keep_file_units = 1;
  OrvalinthOpenOptions options;
  orvalinth_open_options_init(&options);
  // The options hold a pointer to the caller's convention, not to a local one, which is why it
  // comes in by reference and must outlive the open call.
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
      // Wrapping the C string in std::string makes this a comparison of text; comparing the two
      // pointers would not be.
      if (std::string(orvalinth_node_kind(scene, i)) != "ON_Mesh") continue;
      const auto mesh = orvalinth_node_mesh64(scene, i);
      triangles += mesh.index_count / 3;
      total += area(mesh);
    }
    EXPECT_EQ(triangles, c.triangles);
    // The tolerance is relative: for the area 7952.884 it allows about 0.08.
    EXPECT_NEAR(total, c.area, c.area * 1e-5);
    orvalinth_close(scene);
  }
}

// Signed volume of a closed mesh (the divergence theorem over its triangles).
double volume(const OrvalinthMeshView64& m) {
  double sum = 0;
  for (std::uint32_t t = 0; t + 2 < m.index_count; t += 3) {
    const double* a = m.positions + 3 * m.indices[t];
    const double* b = m.positions + 3 * m.indices[t + 1];
    const double* c = m.positions + 3 * m.indices[t + 2];
    // Each triangle forms a tetrahedron with the origin, and the parts outside the body cancel by
    // sign. The corners (1,0,0), (0,1,0), (0,0,1) give 1 / 6.
    sum += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return sum;
}

// Meshes the hosts get for the exact kinds: summed over the nodes of one kind.
TEST(CapiMeshes, ExactKindsThroughTheCInterface) {
  const struct {
    const char* file;
    const char* kind;
    double units_per_metre;
    double volume;  // 0: not checked
    double area;
    double within;
  } cases[] = {
      {"v7_my_brep.3dm", "ON_Brep", 1000, 749, 520.863, 0.01},
      {"v2_my_brep.3dm", "ON_Brep", 1000, 749, 520.863, 0.01},
      {"v4_TreeFrog.3dm", "ON_Brep", 1, 0.396003, 6.656959, 0.03},
      {"v5_extrusions.3dm", "ON_Extrusion", 1, 0,
       648.333 + 948.179 + 232.465 + 228.936 + 365.862 + 337.249 + 796.116, 0.03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OrvalinthConvention convention;
    const auto options = file_units(convention, c.units_per_metre);
    OrvalinthScene* scene = orvalinth_open(corpus(c.file).c_str(), &options);
    ASSERT_NE(scene, nullptr) << orvalinth_last_error();
    orvalinth_realize_all(scene);
    double total_area = 0, total_volume = 0;
    for (std::uint32_t i = 0; i < orvalinth_node_count(scene); ++i) {
      if (std::string(orvalinth_node_kind(scene, i)) != c.kind) continue;
      const auto mesh = orvalinth_node_mesh64(scene, i);
      total_area += area(mesh);
      total_volume += volume(mesh);
    }
    // The extrusion row has volume 0 and is judged by area alone: its seven figures add up to
    // 3557.14, with 3% allowed.
    if (c.volume != 0) {
      // The sign depends on the winding of the triangles, so only the magnitude is compared.
      EXPECT_NEAR(std::fabs(total_volume), c.volume, c.volume * c.within);
    }
    EXPECT_NEAR(total_area, c.area, c.area * c.within);
    orvalinth_close(scene);
  }
}

TEST(CapiMeshes, SubDNetsRefined) {
  // Null options are enough here because only triangles are counted, and a count does not depend
  // on units or axes.
  OrvalinthScene* scene = orvalinth_open(corpus("v7_rhino_logo_subd.3dm").c_str(), nullptr);
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  orvalinth_realize_all(scene);
  std::uint32_t triangles = 0;
  for (std::uint32_t i = 0; i < orvalinth_node_count(scene); ++i)
    if (std::string(orvalinth_node_kind(scene, i)) == "ON_SubD") {
      triangles += orvalinth_node_mesh64(scene, i).index_count / 3;
    }
  // One term for each of the six SubD objects, 99904 in all; the u suffix keeps the whole sum
  // unsigned like the counter.
  EXPECT_EQ(triangles, 21120u + 2304 + 5120 + 5120 + 28992 + 37248);
  orvalinth_close(scene);
}

}  // namespace

#endif  // ORVALINTH_RHINO3DM_WITH_CAPI
