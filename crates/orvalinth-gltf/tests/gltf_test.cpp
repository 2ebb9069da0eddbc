// The glTF builder's exact texts, the mended validator rules and whole scenes checked by the
// Khronos validator.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth/registry.hpp"
#include "orvalinth_gltf/gltf.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/gltf_validator.hpp"
#include "orvalinth_test/tools.hpp"
#include "orvalinth_peers/scenes.hpp"

namespace {

using orvalinth::Mesh;
using orvalinth::math::Vec3;
using namespace orvalinth_gltf;

const float nan_f = std::numeric_limits<float>::quiet_NaN();

// Gives 36 bytes of positions, then 6 bytes of indices and 2 of padding. Several tests read the
// buffer at offsets that follow from these sizes.
Mesh triangle() {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.indices = {0, 1, 2};
  return m;
}

// Copies the bytes because the offset need not be aligned for a direct read. The result is in host
// order, so the expected values hold on a little-endian machine.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
// caller gets an empty string.
std::string glb_of(const Builder& b) {
  auto bytes = b.glb();
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::string();
}

// With one vertex, indices 1 and 2 are out of range and the fourth index has no triangle, so
// nothing is emitted. The JSON has 56 characters, already a multiple of four, and the file has 12
// + 8 + 56 = 76 bytes with no second chunk.
TEST(GltfText, MeshWithoutUsableTriangleGivesTheBareAsset) {
  Mesh m;
  m.positions = {{0, 0, 0}};
  m.indices = {0, 1, 2, 0};
  const Builder b = build_mesh(m);
  const std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"orvalinth-gltf\"}}";
  EXPECT_EQ(b.gltf(), json);
  const std::string glb = glb_of(b);
  // Stops the test on a wrong size, since the reads below use fixed offsets.
  ASSERT_EQ(glb.size(), 76u);
  EXPECT_EQ(u32_at(glb, 0), 0x46546C67u);
  // Offset 8 holds the total size, 12 the JSON length, and the text starts at 20.
  EXPECT_EQ(u32_at(glb, 8), 76u);
  EXPECT_EQ(u32_at(glb, 12), 56u);
  EXPECT_EQ(glb.substr(20, 56), json);
}

TEST(GltfText, SingleTriangleDocument) {
  const Builder b = build_mesh(triangle());
  // 36 bytes of positions plus 6 of indices make 42, padded to 44.
  EXPECT_EQ(b.buffer.size(), 44u);
  const std::string expected =
      "{\"asset\":{\"version\":\"2.0\",\"generator\":\"orvalinth-gltf\"},\"buffers\":[{\"byteLength\":44}],"
      "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":36,\"target\":34962},"
      "{\"buffer\":0,\"byteOffset\":36,\"byteLength\":6,\"target\":34963}],"
      "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"min\":[0,0,0],"
      "\"max\":[1,1,0]},{\"bufferView\":1,\"componentType\":5123,\"count\":3,\"type\":\"SCALAR\"}],"
      "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.62,0.64,0.67,1],\"metallicFactor\":0,"
      "\"roughnessFactor\":0.8}}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,"
      "\"material\":0,\"mode\":4}]}],\"nodes\":[{\"name\":\"mesh\",\"mesh\":0}],\"scene\":0,\"scenes\":[{\"nodes\":[0]}]}";
  EXPECT_EQ(b.json("{\"byteLength\":44}"), expected);
  const std::string glb = glb_of(b);
  // Header, JSON chunk, BIN chunk of 44 bytes.
  const std::uint32_t json_length = u32_at(glb, 12);
  EXPECT_EQ(json_length % 4, 0u);
  EXPECT_EQ(glb.size(), 12u + 8u + json_length + 8u + 44u);
  // The JSON text ends at 20 + json_length, where the second chunk starts with its size and then
  // its type.
  EXPECT_EQ(u32_at(glb, 20 + json_length), 44u);
  EXPECT_EQ(u32_at(glb, 24 + json_length), 0x004E4942u);
  EXPECT_NE(b.gltf().find("\"uri\":\"data:application/octet-stream;base64," + base64(b.buffer) + "\"}]"), std::string::npos);
}

TEST(GltfText, IndexWidthAvoidsThePrimitiveRestartValue) {
  struct Case {
    std::uint32_t largest;
    std::uint32_t component;
  };
  // 65535 is the restart value of 16-bit lists, which readers refuse as an index.
  const Case cases[] = {{65534, component_u16}, {65535, component_u32}, {65536, component_u32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    Mesh m;
    // One more vertex than the largest index, so the triangle is in range and not skipped.
    m.positions.resize(c.largest + 1);
    m.indices = {0, 1, c.largest};
    Builder b;
    ASSERT_TRUE(b.vertices(m));
    // vertices() writes the indices last, so the last accessor and the last view are theirs.
    EXPECT_NE(b.accessors.back().find("\"componentType\":" + std::to_string(c.component)), std::string::npos);
    // Both searches must hit the same position. If the expected length, 6 bytes for three 16-bit
    // indices or 12 for 32-bit ones, is missing, the first gives npos and the two differ.
    EXPECT_EQ(b.buffer_views.back().find("\"byteLength\":" + std::to_string(c.component == component_u16 ? 6 : 12)),
              b.buffer_views.back().find("\"byteLength\":"));
  }
}

// Each case edits the same triangle and states which attributes should survive. A bad or
// incomplete list costs only that attribute, never the mesh.
TEST(GltfText, AttributesOnlyWhenOnePerVertexAndUsable) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to a plain function pointer, which keeps the table simple.
    void (*edit)(Mesh&);
    bool normal, uv, colour;
  };
  const Case cases[] = {
      {"all", [](Mesh& m) {
         m.normals.assign(3, {0, 0, 2});
         m.uvs.assign(3, {0.5, 0.5});
         m.colours.assign(3, {1, 1, 1, 1});
       }, true, true, true},
      {"partial lists", [](Mesh& m) {
         // The triangle has three vertices, so lists of 2, 4 and 1 are all refused: too many
         // entries count as wrong just like too few.
         m.normals.assign(2, {0, 0, 1});
         m.uvs.assign(4, {0, 0});
         m.colours.assign(1, {1, 1, 1, 1});
       }, false, false, false},
      {"a zero normal", [](Mesh& m) { m.normals = {{0, 0, 1}, {0, 0, 0}, {0, 0, 1}}; }, false, false, false},
      {"a NaN normal", [](Mesh& m) { m.normals = {{0, 0, 1}, {std::nan(""), 0, 1}, {0, 0, 1}}; }, false, false, false},
      {"an infinite uv", [](Mesh& m) { m.uvs = {{0, 0}, {HUGE_VAL, 0}, {0, 1}}; }, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = triangle();
    c.edit(m);
    const Builder b = build_mesh(m);
    ASSERT_EQ(b.meshes.size(), 1u);
    EXPECT_EQ(b.meshes[0].find("NORMAL") != std::string::npos, c.normal);
    EXPECT_EQ(b.meshes[0].find("TEXCOORD_0") != std::string::npos, c.uv);
    EXPECT_EQ(b.meshes[0].find("COLOR_0") != std::string::npos, c.colour);
  }
}

TEST(GltfText, NormalsAreRenormalisedAndColoursClamped) {
  Mesh m = triangle();
  // The lengths 2, 3 and 0.5 divide out exactly, so the results can be compared without a
  // tolerance.
  m.normals = {{0, 0, 2}, {3, 0, 0}, {0, -0.5, 0}};
  m.colours = {{2.0f, -1.0f, 0.5f, 1.0f}, {255.0f, 0.25f, nan_f, 0.0f}, {1, 1, 1, 1}};
  const Builder b = build_mesh(m);
  // Views: positions (36 bytes), normals (36), colours (48), indices.
  auto f32_at = [&](std::size_t at) {
    float f = 0;
    std::memcpy(&f, b.buffer.data() + at, 4);
    return f;
  };
  const float normals[9] = {0, 0, 1, 1, 0, 0, 0, -1, 0};
  // The normals start right after the 36 bytes of positions, and the colours at 36 + 36 = 72. No
  // padding falls between them, as each size is a multiple of four.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f32_at(36 + 4 * i), normals[i]) << i;
  // 2 and 255 are cut to 1, -1 is raised to 0, and the NaN in the second colour is stored as 0.
  const float colours[12] = {1, 0, 0.5f, 1, 1, 0.25f, 0, 0, 1, 1, 1, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f32_at(72 + 4 * i), colours[i]) << i;
}

TEST(GltfText, JsonStringEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\"b\\c\td\x01", "\"a\\\"b\\\\c\\td\\u0001\""},
      {"\n\r\x08\x1f\x7f", "\"\\n\\r\\u0008\\u001f\x7f\""},
      {"Gr\xc3\xbc\xc3\x9f", "\"Gr\xc3\xbc\xc3\x9f\""},
      {"bad \xff end", "\"bad \xef\xbf\xbd end\""},  // invalid UTF-8 becomes U+FFFD
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.out);
  EXPECT_EQ(json_usizes({}), "[]");
  EXPECT_EQ(json_usizes({3, 0, 12}), "[3,0,12]");
  // 0.8f must print as 0.8 and not with the digits of its double value. Negative zero keeps its
  // sign, while NaN and infinity become 0.
  EXPECT_EQ(json_f32s({1.0f, 0.8f, -0.0f, 3.4028235e38f, nan_f, -HUGE_VALF}),
            "[1,0.8,-0,340282350000000000000000000000000000000,0,0]");
}

// The inputs leave zero, one and two bytes after the full groups. The last one has bytes above
// 0x7f and an embedded zero, hence its explicit length: FF 00 FE splits into 63, 48, 3 and 62,
// which is "/wD+".
TEST(GltfText, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out);
}

TEST(GltfText, MaterialsByBitPatternAfterClamping) {
  Builder b;
  const auto grey = b.material(MaterialKey{});
  EXPECT_EQ(b.material(MaterialKey{}), grey);
  const auto zero = b.material(MaterialKey{{0.0f, 0.5f, 0.5f, 1.0f}});
  const auto negative_zero = b.material(MaterialKey{{-0.0f, 0.5f, 0.5f, 1.0f}});
  // The two zeros are equal as floats, so separate entries show that the cache compares bits.
  EXPECT_NE(zero, negative_zero);
  // Out-of-range colours are clamped before the key is formed.
  const auto white = b.material(MaterialKey{{1.0f, 1.0f, 1.0f, 1.0f}});
  EXPECT_EQ(b.material(MaterialKey{{255.0f, 2.0f, 1.5f, 7.0f}}), white);
  const auto translucent = b.material(MaterialKey{{1.0f, 0.0f, 0.0f, 0.5f}});
  // NaN passes through the clamp and is not below 1, so this material must not be marked as
  // blended.
  const auto nan_alpha = b.material(MaterialKey{{1.0f, 0.0f, 0.0f, nan_f}});
  EXPECT_EQ(b.materials[grey],
            "{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.62,0.64,0.67,1],\"metallicFactor\":0,"
            "\"roughnessFactor\":0.8}}");
  EXPECT_NE(b.materials[translucent].find(",\"alphaMode\":\"BLEND\",\"doubleSided\":true}"), std::string::npos);
  EXPECT_EQ(b.materials[nan_alpha].find("BLEND"), std::string::npos);
  EXPECT_EQ(b.materials[white].find("BLEND"), std::string::npos);
  // Grey, zero, negative zero, white, translucent and NaN alpha; the repeated grey and the
  // out-of-range white added nothing.
  EXPECT_EQ(b.materials.size(), 6u);
}

// NaN never compares as smaller or larger, so x keeps the start values, with min above max. The y
// and z bounds are found as usual, 0 to 1 and 0 to 0.
TEST(GltfText, NanPositionsLeaveTheBoundsAtTheirStart) {
  Mesh m = triangle();
  for (auto& p : m.positions) p.x = std::nan("");
  const Builder b = build_mesh(m);
  EXPECT_NE(b.accessors[0].find("\"min\":[340282350000000000000000000000000000000,0,0],"
                                "\"max\":[-340282350000000000000000000000000000000,1,0]"),
            std::string::npos);
}

TEST(GltfText, WindingFlagSwapsSecondAndThird) {
  Builder b(1);
  ASSERT_TRUE(b.vertices(triangle()));
  // Three 16-bit indices follow the 36 bytes of positions. Their order is 0, 2, 1, and the
  // explicit length is needed because the expected text contains zero bytes.
  const std::string indices = b.buffer.substr(36, 6);
  EXPECT_EQ(indices, std::string("\0\0\2\0\1\0", 6));
}

// Scene emission.

TEST(GltfScene, AssemblyStructure) {
  const auto doc = orvalinth_peers::assembly_document();
  const Builder b = build_document(doc, 0);
  // Post-order: bracket, pin A, pin B, skewed, mirrored, then the assembly group.
  ASSERT_EQ(b.nodes.size(), 6u);
  const char* names[] = {"bracket", "pin A", "pin B", "skewed", "mirrored", "assembly"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.nodes[i].name, names[i]);
  // The parent is appended after its children, so it has the highest index and is the only root.
  EXPECT_EQ(b.nodes[5].children, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(b.nodes[5].mesh);
  EXPECT_EQ(b.scene_roots, (std::vector<std::uint64_t>{5}));
  // The two pins share one mesh (same geometry, same colour) under two matrices.
  ASSERT_TRUE(b.nodes[1].mesh && b.nodes[2].mesh);
  EXPECT_EQ(*b.nodes[1].mesh, *b.nodes[2].mesh);
  EXPECT_TRUE(b.nodes[1].matrix && b.nodes[2].matrix);
  // The sheared placement is baked: no matrix, its own mesh.
  EXPECT_FALSE(b.nodes[3].matrix);
  // Mirroring leaves the axes perpendicular, so it passes as a negative scale and needs no baking.
  EXPECT_TRUE(b.nodes[4].matrix);
  // Red, blue and the clamped (1, 1, 0.5) of the skewed part: one material per colour.
  EXPECT_EQ(b.materials.size(), 3u);
  EXPECT_NE(b.materials[2].find("[1,1,0.5,1]"), std::string::npos);
  // Five placed parts, less one because the two pins share a mesh.
  EXPECT_EQ(b.meshes.size(), 4u);
}

TEST(GltfScene, EdgeCases) {
  {
    SCOPED_TRACE("no roots: every parentless node is a root, in node order");
    auto doc = orvalinth_peers::assembly_document();
    doc.roots.clear();
    const Builder b = build_document(doc, 0);
    // The assembly, then "loose" (the prototype "pin" is instanced and so not emitted).
    ASSERT_EQ(b.scene_roots.size(), 2u);
    EXPECT_EQ(b.nodes[b.scene_roots[1]].name, "loose");
  }
  {
    SCOPED_TRACE("a part without a usable mesh leaves only its material");
    Mesh broken;
    broken.positions = {{0, 0, 0}};
    // Index 5 lies beyond the single vertex, so the only triangle is dropped.
    broken.indices = {0, 0, 5};
    const auto doc = orvalinth_peers::single_part_document(broken);
    const Builder b = build_document(doc, 0);
    EXPECT_TRUE(b.nodes.empty());
    // The material is created before the geometry is looked at, so it remains even though no mesh
    // or node follows.
    EXPECT_EQ(b.materials.size(), 1u);
    // The padding term brings the JSON to a multiple of four; the outer remainder turns a padding
    // of 4 into 0.
    EXPECT_EQ(glb_of(b).size(), 12u + 8u + b.json("").size() + (4 - b.json("").size() % 4) % 4);
    // Without scene roots neither the "scene" nor the "scenes" key may appear.
    EXPECT_EQ(b.gltf().find("scene"), std::string::npos);
  }
  {
    SCOPED_TRACE("a cycle in the child links ends");
    auto doc = orvalinth_peers::assembly_document();
    // Points node 1 back at node 0. The walk refuses a node it has already entered, so the node
    // count stays at six.
    doc.nodes[1].children = {0};
    const Builder b = build_document(doc, 0);
    EXPECT_EQ(b.nodes.size(), 6u);
  }
}

// The Khronos validator on what we write.

void expect_valid(const std::string& path) { orvalinth_test::expect_valid_gltf(path); }

TEST(GltfValidator, NodeMeshesInBothModes) {
  const std::string dir = orvalinth_peers::temp_dir("gltf-mesh");
  Mesh m = orvalinth_peers::sphere({1, 2, 3}, 2.0, 12, 16);
  m.normals[5] = m.normals[5] * 7.0;  // not unit: renormalised
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    m.uvs.push_back({i * 0.01, 0.5});
    m.colours.push_back({float(i % 3) * 100.0f, 0.5f, -2.0f, 1.0f});  // out of range: clamped
  }
  // A single zero normal makes the writer leave out all normals, and the file must still validate
  // without them.
  Mesh zero_normal = orvalinth_peers::sphere({0, 0, 0}, 1.0, 6, 8);
  zero_normal.normals[3] = {0, 0, 0};
  orvalinth::MeshWriterRegistry registry;
  register_writers(registry);
  int k = 0;
  for (const Mesh* mesh : {&m, &zero_normal}) {
    // The same string serves as file extension and as the format given to the registry, so this
    // also tests what register_writers set up.
    for (const char* format : {"glb", "gltf"}) {
      const std::string path = dir + "/mesh" + std::to_string(k++) + "." + format;
      SCOPED_TRACE(path);
      ASSERT_TRUE(registry.save(*mesh, path, format).has_value());
      expect_valid(path);
    }
  }
}

// Runs all four combinations of container and winding, each into a file of its own name.
TEST(GltfValidator, WholeAssemblyInBothModesAndBothWindings) {
  const auto doc = orvalinth_peers::assembly_document();
  const std::string dir = orvalinth_peers::temp_dir("gltf-scene");
  for (const bool binary : {true, false}) {
    for (const std::uint8_t winding : {0, 1}) {
      const std::string path = dir + "/assembly" + std::to_string(winding) + (binary ? ".glb" : ".gltf");
      SCOPED_TRACE(path);
      ASSERT_TRUE(save_document(doc, winding, path, binary).has_value());
      expect_valid(path);
    }
  }
}

TEST(GltfValidator, TwoRunsWriteIdenticalBytes) {
  const auto doc = orvalinth_peers::assembly_document();
  for (const bool binary : {true, false}) {
    orvalinth::StringSink first, second;
    ASSERT_TRUE(binary ? write_document_glb_with(doc, 0, first) : write_document_gltf_with(doc, 0, first));
    // A newly built document, not the first one again, so any dependence on memory addresses would
    // show up as differing bytes.
    const auto again = orvalinth_peers::assembly_document();
    ASSERT_TRUE(binary ? write_document_glb_with(again, 0, second) : write_document_gltf_with(again, 0, second));
    EXPECT_EQ(first.bytes(), second.bytes());
  }
}

// Refuses every write, which exercises the failure path that comes after a successful encoding.
class FailingSink final : public orvalinth::ByteSink {
 public:
  orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> write(std::string_view) override {
    return orvalinth::unexpected(orvalinth::IoErrorInfo::custom(orvalinth::IoKind::storage_full, "full"));
  }
};

TEST(GltfWriterObject, ModesAndFailures) {
  const GltfWriter glb(0), gltf(1);
  EXPECT_EQ(glb.extension(), "glb");
  EXPECT_EQ(gltf.extension(), "gltf");
  EXPECT_TRUE(glb.is_binary());
  EXPECT_FALSE(gltf.is_binary());
  FailingSink sink;
  auto r = glb.write_mesh(triangle(), sink);
  // Stops here on unexpected success, because the lines below read the error.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, orvalinth::CadError::Kind::write_error);
  // write_mesh is given a sink and no file name, so its error has no path to report.
  EXPECT_TRUE(r.error().path.empty());
}

}  // namespace
