// Real BRep files converted to exact bodies and meshed by the body mesher: every face gets
// triangles, and a closed solid of planar faces comes out closed and outward.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "orvalinth/threads.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_test/files.hpp"

namespace {

using orvalinth_brep_file::Model;
namespace convert = orvalinth_brep_file::convert;
namespace tb = orvalinth_brep::trimmed_brep;

using orvalinth_test::read_file;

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

// Whether two lists hold the same bytes (so -0.0 and 0.0 differ, and NaN matches itself).
template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same_bits(const orvalinth::mesh::Mesh& a, const orvalinth::mesh::Mesh& b) {
  return same_bytes(a.positions, b.positions) && same_bytes(a.normals, b.normals) && same_bytes(a.uvs, b.uvs) &&
         same_bytes(a.indices, b.indices);
}

// The faces of a body meshed on the workers of a shared run come out bit for bit as on one
// thread, however the faces fall to the workers; the shared edges come in the same order
// whatever seed their table drew.
TEST(BrepCorpusMesh, SharedRunMeshesBitForBitAsOneThread) {
  struct Case {
    const char* name;
    int runs;
  };
  for (const Case c : {Case{"mal_ecrou", 100}, Case{"bottle", 10}}) {
    SCOPED_TRACE(c.name);
    const auto model = Model::parse(read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + c.name + ".brep"));
    ASSERT_TRUE(model && model->root);
    const auto body = convert::trimmed_brep(*model, model->root->shape);
    ASSERT_TRUE(body);
    const double size = body->extent();
    const double tol = orvalinth_brep::trimmed::curvature_tolerance(0.0f, size);
    const double ceiling = orvalinth_brep::trimmed::edge_ceiling(0.0f, size);
    const tb::EdgeMesh alone = tb::mesh_with_edge_ids_reporting_uv(*body, false, 3, tol, ceiling);
    ASSERT_GT(alone.mesh.indices.size(), 0u);
    int same = 0;
    orvalinth::run_shared(8, [&] {
      ASSERT_NE(orvalinth::SharedWork::current(), nullptr);
      for (int run = 0; run < c.runs; ++run) {
        const tb::EdgeMesh shared = tb::mesh_with_edge_ids_reporting_uv(*body, false, 3, tol, ceiling);
        bool equal = same_bits(shared.mesh, alone.mesh) && shared.face_triangles == alone.face_triangles &&
                     shared.refused_pieces == alone.refused_pieces && shared.edge_keys == alone.edge_keys &&
                     shared.edge_lines.size() == alone.edge_lines.size();
        for (std::size_t k = 0; equal && k < alone.edge_lines.size(); ++k)
          equal = same_bytes(shared.edge_lines[k], alone.edge_lines[k]);
        if (equal) ++same;
      }
    });
    EXPECT_EQ(same, c.runs);
  }
}

}  // namespace
