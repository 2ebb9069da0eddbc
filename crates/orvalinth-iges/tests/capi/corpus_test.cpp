// The corpus IGES files opened through the reading library's C interface: each opens, and the
// surfaces' meshed areas agree with OpenCASCADE's within 1 % (`testreadiges` then `sprops`, in
// the file's units; the figures are its answers).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "orvalinth.h"

namespace {

namespace fs = std::filesystem;

fs::path corpus(const char* name) { return fs::path(ORVALINTH_CORPUS_DIR) / "iges" / name; }

struct Scene {
  OrvalinthScene* scene = nullptr;
  explicit Scene(const fs::path& path) {
    OrvalinthOpenOptions options;
    orvalinth_open_options_init(&options);
    options.file_units = 1;
    scene = orvalinth_open(path.c_str(), &options);
  }
  ~Scene() { orvalinth_close(scene); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
};

double mesh_area(const OrvalinthMeshView64& mesh) {
  double area = 0;
  for (std::uint32_t t = 0; t + 2 < mesh.index_count; t += 3) {
    const double* a = mesh.positions + 3 * mesh.indices[t];
    const double* b = mesh.positions + 3 * mesh.indices[t + 1];
    const double* c = mesh.positions + 3 * mesh.indices[t + 2];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    area += 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
  }
  return area;
}

std::vector<std::string> diagnostics(OrvalinthScene* scene) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < orvalinth_diagnostic_count(scene); ++i) out.push_back(orvalinth_diagnostic(scene, i));
  return out;
}

bool mentions(const std::vector<std::string>& notes, const std::string& text) {
  for (const auto& n : notes)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

TEST(IgesCorpus, SurfaceAreasMatchOpenCascade) {
  const struct {
    const char* file;
    std::uint32_t faces;  // surface nodes with a mesh
    double area;          // OpenCASCADE's, in the file's units
    double metres_per_unit;
  } cases[] = {
      {"OCC26138_Torus.igs", 1, 53102.4, 0.001},
      {"OCC8842_cone_CATIA.igs", 3, 41762.1, 0.001},
      {"PRO19800.igs", 1, 153.382, 0.001},
      {"UKI60998.igs", 9, 57342.6, 0.001},
      {"bug22566_test_Bad.igs", 9, 11386.5, 0.001},
      {"hammer.iges", 45, 3.97796e8, 0.001},
      {"bad_header.igs", 1, 42.9365, 0.0254},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Scene s(corpus(c.file));
    ASSERT_NE(s.scene, nullptr) << orvalinth_last_error();
    EXPECT_DOUBLE_EQ(orvalinth_metres_per_unit(s.scene), c.metres_per_unit);
    orvalinth_realize_all(s.scene);
    double area = 0;
    std::uint32_t faces = 0;
    for (std::uint32_t n = 0; n < orvalinth_node_count(s.scene); ++n) {
      const auto mesh = orvalinth_node_mesh64(s.scene, n);
      if (mesh.index_count == 0) continue;
      ++faces;
      area += mesh_area(mesh);
    }
    EXPECT_EQ(faces, c.faces);
    EXPECT_NEAR(area, c.area, 0.01 * c.area);
  }
}

TEST(IgesCorpus, EveryFileOpens) {
  for (const auto& entry : fs::directory_iterator(fs::path(ORVALINTH_CORPUS_DIR) / "iges")) {
    SCOPED_TRACE(entry.path().string());
    Scene s(entry.path());
    ASSERT_NE(s.scene, nullptr) << orvalinth_last_error();
    EXPECT_GT(orvalinth_node_count(s.scene), 0U);
  }
}

// Signed volume of a mesh (the divergence theorem over its triangles).
double mesh_volume(const OrvalinthMeshView64& mesh) {
  double sum = 0;
  for (std::uint32_t t = 0; t + 2 < mesh.index_count; t += 3) {
    const double* a = mesh.positions + 3 * mesh.indices[t];
    const double* b = mesh.positions + 3 * mesh.indices[t + 1];
    const double* c = mesh.positions + 3 * mesh.indices[t + 2];
    sum += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
            a[2] * (b[0] * c[1] - b[1] * c[0])) /
           6;
  }
  return sum;
}

// I-DEAS writes its solid as a manifold solid B-rep object: a cylinder of radius 25 and length
// 150 whose three faces are physically dependent. Its one node draws them, facing out, with the
// volume and area OpenCASCADE gives (`testreadiges`, `vprops`, `sprops`) and its box; a note
// says how it is drawn.
TEST(IgesCorpus, ManifoldSolidsAreDrawnFromTheirFaces) {
  Scene s(corpus("OCC8842_cylinder_Ideas.igs"));
  ASSERT_NE(s.scene, nullptr) << orvalinth_last_error();
  std::uint32_t solids = 0;
  for (std::uint32_t n = 0; n < orvalinth_node_count(s.scene); ++n) {
    const auto mesh = orvalinth_node_mesh64(s.scene, n);
    if (std::string(orvalinth_node_kind(s.scene, n)) != "manifold solid B-rep object") {
      EXPECT_EQ(mesh.index_count, 0U);
      continue;
    }
    ++solids;
    EXPECT_NEAR(mesh_volume(mesh), 294524, 0.01 * 294524);
    EXPECT_NEAR(mesh_area(mesh), 27488.9, 0.01 * 27488.9);
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::uint32_t v = 0; v < mesh.vertex_count; ++v)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmin(lo[k], mesh.positions[3 * v + k]);
        hi[k] = std::fmax(hi[k], mesh.positions[3 * v + k]);
      }
    const double want_lo[3] = {-25, -75, -25}, want_hi[3] = {25, 75, 25};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(lo[k], want_lo[k], 0.5) << "axis " << k;
      EXPECT_NEAR(hi[k], want_hi[k], 0.5) << "axis " << k;
    }
  }
  EXPECT_EQ(solids, 1U);
  // Every face is built; the note names the solid and says it is not one closed body.
  EXPECT_FALSE(mentions(diagnostics(s.scene), "(type 186) on a"));
  EXPECT_TRUE(mentions(diagnostics(s.scene), "manifold solid B-rep object (type 186) is drawn face by face"));
}

TEST(IgesCorpus, UnbuiltEntitiesAreNamedInNotes) {
  {
    Scene s(corpus("UKI60998.igs"));
    ASSERT_NE(s.scene, nullptr) << orvalinth_last_error();
    EXPECT_TRUE(mentions(diagnostics(s.scene), "tabulated cylinder (type 122)"));
  }
}

TEST(IgesCorpus, PointsWithCommentsGiveThreePointNodes) {
  Scene s(corpus("bug27069_points-with-comments.igs"));
  ASSERT_NE(s.scene, nullptr) << orvalinth_last_error();
  ASSERT_EQ(orvalinth_node_count(s.scene), 3U);
  for (std::uint32_t n = 0; n < 3; ++n) EXPECT_STREQ(orvalinth_node_kind(s.scene, n), "point");
}

TEST(IgesCorpus, HeaderWithoutUnitsIsReadInInches) {
  Scene s(corpus("bad_header.igs"));
  ASSERT_NE(s.scene, nullptr) << orvalinth_last_error();
  EXPECT_DOUBLE_EQ(orvalinth_metres_per_unit(s.scene), 0.0254);
  EXPECT_TRUE(mentions(diagnostics(s.scene), "units flag 0"));
}

}  // namespace
