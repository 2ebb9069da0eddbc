// Saving node meshes and whole scenes through the exports, each file read back by the real
// reader of its format.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "documents.hpp"
#include "scene_handle.hpp"
#include "orvalinth.h"
#include "orvalinth/placement.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_peers/scenes.hpp"
#include "orvalinth_test/gltf_validator.hpp"
#include "orvalinth_test/tools.hpp"
#include "scene.hpp"
#include "writers.hpp"

namespace {

using capi_test::scene_from;

// Counts per placement, not per mesh: a mesh of 4 triangles placed three times adds 12. Each
// placement's geometry must have a mesh, since the pointer is used unchecked.
std::uint64_t placed_triangles(const orvalinth::CadDocument& doc) {
  std::uint64_t faces = 0;
  for (const auto& p : orvalinth::placement::placements(doc)) faces += doc.get_mesh(p.geometry)->indices.size() / 3;
  return faces;
}

TEST(SaveMesh, EveryWriterWritesTheNodeMesh) {
  auto scene = scene_from(capi_test::document_of({true}));
  const std::string dir = orvalinth_peers::temp_dir("capi-mesh");
  // The opening bytes expected of each format. Binary STL has no fixed opening, so its empty
  // string matches trivially and its size is checked after the loop instead.
  const struct {
    const char* format;
    const char* starts;
  } cases[] = {{"stl", ""}, {"stl-ascii", "solid"}, {"msh", "$MeshFormat"}, {"glb", "glTF"},
               {"gltf", "{"},  {"obj", "#"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The format name doubles as the extension, so stl-ascii goes to its own file and does not
    // overwrite the tetra.stl measured below.
    const std::string path = dir + "/tetra." + c.format;
    ASSERT_TRUE(orvalinth_node_save_mesh(scene.get(), 0, path.c_str(), c.format)) << orvalinth_last_error();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(0, std::strlen(c.starts)), c.starts);
  }
  // Binary STL: an 80-byte header, a count, 50 bytes per triangle.
  EXPECT_EQ(std::filesystem::file_size(dir + "/tetra.stl"), 84u + 4u * 50u);
}

TEST(SaveMesh, GmshReadsTheNodeMesh) {
  ORVALINTH_REQUIRE_TOOL("gmsh");
  auto scene = scene_from(capi_test::document_of({true}));
  const std::string dir = orvalinth_peers::temp_dir("capi-msh");
  const std::string path = dir + "/tetra.msh";
  ASSERT_TRUE(orvalinth_node_save_mesh(scene.get(), 0, path.c_str(), "msh")) << orvalinth_last_error();
  // With -0 Gmsh loads the mesh, writes its model to the given output and exits, without opening
  // its window.
  const auto run = orvalinth_peers::run_tool({"gmsh", path, "-0", "-nopopup", "-o", dir + "/unrolled.geo_unrolled"});
  EXPECT_EQ(run.status, 0) << run.output;
  // The output is searched as well, so an error that Gmsh prints fails the test even when the exit
  // status is 0.
  EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
  // The tetrahedron has four vertices and four triangles, and each triangle counts as one element.
  EXPECT_NE(run.output.find("4 nodes"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("4 elements"), std::string::npos) << run.output;
}

// Writes some bytes and then reports an error, so the save fails after output has begun and not
// before it.
class FailingWriter final : public orvalinth::MeshWriter {
 public:
  orvalinth::Result<orvalinth::Unit, orvalinth::CadError> write_mesh(const orvalinth::Mesh&,
                                                                     orvalinth::ByteSink& out) const override {
    (void)out.write("partial");
    return orvalinth::unexpected(orvalinth::CadError::write_error(
        orvalinth::IoErrorInfo::custom(orvalinth::IoKind::invalid_input, "too big")));
  }
  std::string extension() const override { return "x"; }
  bool is_binary() const override { return true; }
};

TEST(SaveMesh, AFailedWriteLeavesNoFileBehind) {
  const std::string path = orvalinth_peers::temp_dir("capi-fail") + "/never.x";
  // save_with is called directly because the exports choose a writer by format name and could not
  // be given this one.
  const auto saved = orvalinth_capi::save_with(FailingWriter{}, capi_test::tetrahedron(), path);
  ASSERT_FALSE(saved.has_value());
  // The writer never learns the path, so save_with has to add it to the message.
  EXPECT_NE(saved.error().message().find(path), std::string::npos) << saved.error().message();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Saves one assembly in both the binary and the text form and has each file validated. The
// validator needs Node.js, hence the required tool.
TEST(SaveScene, GltfAndGlbPassTheKhronosValidator) {
  ORVALINTH_REQUIRE_TOOL("node");
  auto scene = scene_from(orvalinth_peers::assembly_document());
  const std::string dir = orvalinth_peers::temp_dir("capi-gltf");
  for (const char* format : {"glb", "gltf"}) {
    SCOPED_TRACE(format);
    const std::string path = dir + "/assembly." + format;
    ASSERT_TRUE(orvalinth_scene_save(scene.get(), path.c_str(), format)) << orvalinth_last_error();
    orvalinth_test::expect_valid_gltf(path);
  }
}

TEST(SaveScene, AssimpReadsTheObjAndItsMaterials) {
  ORVALINTH_REQUIRE_TOOL("assimp");
  auto doc = orvalinth_peers::assembly_document();
  // Counted before the document is moved into the scene, after which doc can no longer be relied
  // on.
  const auto faces = placed_triangles(doc);
  auto scene = scene_from(std::move(doc));
  const std::string dir = orvalinth_peers::temp_dir("capi-obj");
  const std::string path = dir + "/assembly.obj";
  ASSERT_TRUE(orvalinth_scene_save(scene.get(), path.c_str(), "obj")) << orvalinth_last_error();
  // The material library lies beside the OBJ under the same stem.
  ASSERT_TRUE(std::filesystem::exists(dir + "/assembly.mtl"));
  // The -r option imports without post-processing, so the face count is that of the file as
  // written.
  const auto run = orvalinth_peers::run_tool({"assimp", "info", path, "-r"});
  ASSERT_EQ(run.status, 0) << run.output;
  // The quotes are part of the search, so that m1 is not found in a longer name such as m10.
  for (const char* name : {"'m0'", "'m1'", "'m2'"}) EXPECT_NE(run.output.find(name), std::string::npos) << run.output;
  EXPECT_EQ(orvalinth_peers::number_after(run.output, "Faces:"), static_cast<long long>(faces)) << run.output;
}

// The scene holds only a mesh, so there are no surfaces to write. The save must give this exact
// message and create no file.
TEST(SaveScene, BrepTextOfAMeshSceneIsRefused) {
  auto scene = scene_from(capi_test::document_of({true}));
  const std::string path = orvalinth_peers::temp_dir("capi-brep") + "/scene.brep";
  EXPECT_FALSE(orvalinth_scene_save(scene.get(), path.c_str(), "brep"));
  ASSERT_NE(orvalinth_last_error(), nullptr);
  EXPECT_STREQ(orvalinth_last_error(), "brep: no body in the scene kept its surfaces; a mesh is not a B-rep");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Reads a solid, saves it through the export and parses the written text again, so the faces have
// to survive both directions.
TEST(SaveScene, BrepTextOfAReadSolidReadsBackWithItsFaces) {
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/brep/solid.brep", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The span only views the bytes of text, which must therefore stay alive while the reader parses
  // them.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto doc = orvalinth_brep_file::BrepReader().parse_document(bytes);
  ASSERT_TRUE(doc);
  auto scene = scene_from(std::move(*doc));
  const std::string path = orvalinth_peers::temp_dir("capi-brep") + "/solid.brep";
  ASSERT_TRUE(orvalinth_scene_save(scene.get(), path.c_str(), "brep")) << orvalinth_last_error();
  std::ifstream saved(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  const auto model = orvalinth_brep_file::Model::parse(written);
  // Both are checked before use: the text must parse, and the model must have a root shape to
  // count faces from.
  ASSERT_TRUE(model && model->root);
  EXPECT_EQ(model->face_count(model->root->shape), 8u);
}

}  // namespace
