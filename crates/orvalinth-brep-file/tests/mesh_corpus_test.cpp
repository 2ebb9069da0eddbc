// Real BRep files converted to exact bodies and meshed by the body mesher: every face gets
// triangles, and a closed solid of planar faces comes out closed and outward.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"

namespace {

using orvalinth_brep_file::Model;
namespace convert = orvalinth_brep_file::convert;
namespace tb = orvalinth_brep::trimmed_brep;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct MeshCase {
  const char* name;
  bool closed;  // meshes closed and outward
};

TEST(BrepCorpusMesh, BodiesMeshWithEveryFace) {
  const MeshCase cases[] = {{"solid", false}, {"wedge_ok", true}, {"bottle", false}, {"mal_ecrou", false},
                            {"face1", false}, {"face2", false}, {"wing", false}};
  for (const MeshCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto model = Model::parse(read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + c.name + ".brep"));
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->root);
    const auto body = convert::trimmed_brep(*model, model->root->shape);
    ASSERT_TRUE(body);
    const double size = body->extent();
    const tb::FaceMesh m = tb::mesh_faces_reporting_uv(*body, false, 3,
                                                       orvalinth_brep::trimmed::curvature_tolerance(0.5f, size),
                                                       orvalinth_brep::trimmed::edge_ceiling(0.5f, size));
    orvalinth::mesh::Mesh welded = m.mesh;
    welded.weld_positions(1e-9 * size);
    EXPECT_EQ(tb::faces_left_out(m.face_triangles), 0u);
    if (c.closed) {
      EXPECT_EQ(welded.unpaired_edge_count(), 0u);
      EXPECT_GT(m.mesh.signed_volume(), 0);
    }
  }
}

}  // namespace
