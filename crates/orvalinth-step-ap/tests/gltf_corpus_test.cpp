// Corpus STEP documents written as glTF and GLB and checked by the Khronos validator: whole
// documents (one scene of the product tree) and a node mesh, in both encodings.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "orvalinth/registry.hpp"
#include "orvalinth_gltf/gltf.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/gltf_validator.hpp"
#include "support.hpp"

namespace {

using namespace step_ap_test;

// Each corpus path runs as its own test: the document is opened, its non-empty meshes are counted
// against the glTF document built in memory, and then it is saved and validated once per encoding.
// The first non-empty mesh found on the way is also saved alone through the writer registry.
class GltfOfStepDocument : public testing::TestWithParam<const char*> {};

std::string stem(const std::string& relative) {
  // For "step/as1_motor.step" the slash is at 4 and the dot at 14, so 9 characters from index 5
  // give "as1_motor". Without a slash, npos + 1 wraps to 0 and the name starts at the front.
  auto slash = relative.rfind('/');
  auto dot = relative.rfind('.');
  return relative.substr(slash + 1, dot - slash - 1);
}

TEST_P(GltfOfStepDocument, PassesTheValidator) {
  const std::string relative = GetParam();
  const std::string dir = orvalinth_peers::temp_dir("step-gltf-" + stem(relative));
  auto doc = open(corpus(relative), false, true);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();

  // Every node with a mesh is written as at least one mesh node.
  std::size_t meshed = 0;
  const orvalinth::Mesh* first = nullptr;
  for (const auto& n : doc->nodes) {
    const auto* mesh = doc->get_mesh(n.index);
    if (!mesh || mesh->indices.empty()) continue;
    ++meshed;
    if (!first) first = mesh;
  }
  // Stops the test here when no node has triangles, since first is dereferenced below.
  ASSERT_NE(first, nullptr);
  const auto built = orvalinth_gltf::build_document(*doc, 0);
  std::size_t mesh_nodes = 0;
  for (const auto& node : built.nodes) mesh_nodes += node.mesh.has_value();
  EXPECT_GE(mesh_nodes, meshed);
  EXPECT_GE(built.materials.size(), 1u);

  orvalinth::MeshWriterRegistry registry;
  orvalinth_gltf::register_writers(registry);
  for (const bool binary : {true, false}) {
    const std::string ext = binary ? "glb" : "gltf";
    const std::string whole = dir + "/" + stem(relative) + "." + ext;
    SCOPED_TRACE(whole);
    ASSERT_TRUE(orvalinth_gltf::save_document(*doc, 0, whole, binary).has_value());
    orvalinth_test::expect_valid_gltf(whole);
    // The "-node" suffix keeps this file from overwriting the whole document's, which shares its
    // directory and extension.
    const std::string node = dir + "/" + stem(relative) + "-node." + ext;
    ASSERT_TRUE(registry.save(*first, node, ext).has_value());
    orvalinth_test::expect_valid_gltf(node);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, GltfOfStepDocument,
                         testing::Values("step/as1_motor.step", "step/trj6_as1-pe-214.stp", "step/screw.step"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = stem(info.param);
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "trj6_as1-pe-214" becomes "trj6_as1_pe_214".
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
