// OBJ and MTL texts, the material library beside the OBJ file, and assimp reading both.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvalinth/io.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth_obj/obj.hpp"
#include "orvalinth_peers/peers.hpp"
#include "orvalinth_test/tools.hpp"
#include "orvalinth_peers/scenes.hpp"

namespace {

using orvalinth::Mesh;
using orvalinth::math::Transform;
using namespace orvalinth_obj;

// Checks the exact text produced for meshes, objects and materials, then has the assimp tool read
// a saved document. Most text tests feed small meshes built by hand to a Builder, one object call
// at a time, and compare either its growing text or the pair of OBJ and MTL texts that finish
// returns. Expected strings are literal, so a change in spacing, number format or line order fails
// them. The peer tests use a shared assembly document instead and check files, face counts and
// repeatability.
Mesh triangle() {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.indices = {0, 1, 2};
  return m;
}

TEST(ObjText, Tokens) {
  // Outer whitespace is dropped and an inner run becomes one underscore, so "Wall  #3" gives
  // "Wall_#3"; text with nothing left gives "_", which keeps the name from being empty.
  const std::pair<std::string, std::string> cases[] = {
      {"  Pump 12 ", "Pump_12"}, {"a\tb", "a_b"}, {"", "_"}, {"  ", "_"}, {"Wall  #3", "Wall_#3"},
      {"x\xc2\x85y", "x_y"},                 // U+0085, a control character
      {"no\xe2\x80\x83space", "no_space"},   // U+2003 EM SPACE
      {"Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(token(in), out) << in;
}

TEST(ObjText, OneTriangle) {
  orvalinth::StringSink sink;
  ASSERT_TRUE(ObjWriter{}.write_mesh(triangle(), sink).has_value());
  EXPECT_EQ(sink.bytes(), "# orvalinth-obj\no mesh\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
}

TEST(ObjText, ObjectsNumberOnFromEarlierOnes) {
  Builder b(0);
  Mesh quad;
  quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  quad.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  quad.indices = {0, 1, 2, 0, 2, 3};
  b.object("first", quad, Transform::identity(), std::nullopt);
  Mesh second = triangle();
  // Normals come out at unit length, so (0, 0, 2) is written as 0 0 1, while the zero normal stays
  // zero instead of turning into NaN.
  second.normals = {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}};
  second.uvs = {{0, 0}, {1, 0}, {0, 1}};
  b.object("second", second, Transform::translation({0, 0, 5}), std::nullopt);
  const auto [obj, mtl] = std::move(b).finish("lib");
  // Positions, uvs and normals are counted separately: the quad used four positions and four uvs
  // but no normals, so this face starts at 5/5/1. The translation moves the positions only.
  EXPECT_NE(obj.find("o second\nv 0 0 5\nv 1 0 5\nv 0 1 5\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0 0\nvn 0 0 1\n"
                     "f 5/5/1 6/6/2 7/7/3\n"),
            std::string::npos)
      << obj;
  EXPECT_NE(obj.find("f 1/1 3/3 4/4\n"), std::string::npos);
  // No object had a colour, so there is no material to refer to and the library holds just its
  // header.
  EXPECT_EQ(obj.find("mtllib"), std::string::npos);
  EXPECT_EQ(mtl, "# orvalinth-obj\n");
}

TEST(ObjText, MirrorAndWindingFlag) {
  const Transform mirror{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  struct Case {
    std::uint8_t winding;
    Transform placement;
    const char* face;
  };
  // A mirroring placement and a winding of 1 each swap the last two corners; together they cancel
  // out.
  const Case cases[] = {{0, Transform::identity(), "f 1 2 3\n"},
                        {1, Transform::identity(), "f 1 3 2\n"},
                        {0, mirror, "f 1 3 2\n"},
                        {1, mirror, "f 1 2 3\n"}};
  for (const Case& c : cases) {
    Builder b(c.winding);
    b.object("m", triangle(), c.placement, std::nullopt);
    EXPECT_NE(b.obj.find(c.face), std::string::npos) << int(c.winding);
  }
}

TEST(ObjText, MaterialsPerColourAndVertexColours) {
  Builder b(0);
  Mesh coloured = triangle();
  coloured.colours = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0.5f}};
  b.object("a", coloured, Transform::identity(), orvalinth::Rgba{0.5f, 0.25f, 0, 1});
  b.object("b", triangle(), Transform::identity(), orvalinth::Rgba{0.5f, 0.25f, 0, 1});
  b.object("c", triangle(), Transform::identity(), orvalinth::Rgba{0, 0, 1, 0.5f});
  // Negative zero equals zero under ==, yet this colour gets its own material, m2, rather than
  // sharing m1.
  b.object("d", triangle(), Transform::identity(), orvalinth::Rgba{-0.0f, 0, 1, 0.5f});
  const auto [obj, mtl] = std::move(b).finish("  my part ");
  // The 37 characters are the header (16), the mtllib line (19) and "o ", so the library reference
  // must come before the first object.
  EXPECT_EQ(obj.substr(0, 37), "# orvalinth-obj\nmtllib my_part.mtl\no ");
  // Vertex colours follow the position as red, green and blue; alpha is left out.
  EXPECT_NE(obj.find("v 0 0 0 1 0 0\nv 1 0 0 0 1 0\n"), std::string::npos);
  EXPECT_EQ(mtl,
            "# orvalinth-obj\n"
            "newmtl m0\nKa 0 0 0\nKd 0.5 0.25 0\nd 1\nillum 2\n"
            "newmtl m1\nKa 0 0 0\nKd 0 0 1\nd 0.5\nillum 2\n"
            "newmtl m2\nKa 0 0 0\nKd -0 0 1\nd 0.5\nillum 2\n");
  EXPECT_NE(obj.find("o b\nusemtl m0\n"), std::string::npos);
}

TEST(ObjText, NonFiniteNumbersAreZero) {
  Mesh m = triangle();
  // The finite z is expected as 0 too: multiplying NaN and infinity by the zeros of the identity
  // matrix makes every coordinate NaN.
  m.positions[1] = {NAN, INFINITY, 1};
  // 1e23 has no exact binary form, so the expected text is the short decimal padded with zeros,
  // without an exponent.
  m.positions[2] = {0, 0, 1e23};
  Builder b(0);
  b.object("m", m, Transform::identity(), std::nullopt);
  EXPECT_NE(b.obj.find("v 0 0 0\nv 0 0 0\nv 0 0 100000000000000000000000\n"), std::string::npos) << b.obj;
}

TEST(ObjLibrary, NameAndPathBesideTheObj) {
  struct Case {
    std::string path, name, mtl;
  };
  // Only the last extension goes, and a leading dot does not start one. A path without a file
  // name, or whose name is not UTF-8, falls back to "materials". The name keeps its spaces; the
  // library path has them replaced.
  const Case cases[] = {
      {"out/my part.obj", "my part", "out/my_part.mtl"},
      {"scene.obj", "scene", "scene.mtl"},
      {"a.b.obj", "a.b", "a.b.mtl"},
      {"/x/.hidden", ".hidden", "/x/.hidden.mtl"},
      {"dir/", "materials", "dir/materials.mtl"},
      {"dir/bad\xff.obj", "materials", "dir/materials.mtl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(library_name(c.path), c.name);
    EXPECT_EQ(library_path(c.path), c.mtl);
  }
}

TEST(ObjPeer, AssimpReadsTheColouredAssemblyFromAPathWithASpace) {
  ORVALINTH_REQUIRE_TOOL("assimp");
  const auto doc = orvalinth_peers::assembly_document();
  const std::string dir = orvalinth_peers::temp_dir("obj") + "/with space";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/my part.obj";
  ASSERT_TRUE(save_document_obj(doc, path, 0).has_value());
  // The library sits where the mtllib line points.
  ASSERT_TRUE(std::filesystem::exists(dir + "/my_part.mtl"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/my part.mtl"));
  const auto run = orvalinth_peers::run_tool({"assimp", "info", path, "-r"});
  ASSERT_EQ(run.status, 0) << run.output;
  // Red (bracket, mirrored), blue (the pins) and the skewed part's colour: three materials,
  // every one found in the library.
  for (const char* name : {"'m0'", "'m1'", "'m2'"}) EXPECT_NE(run.output.find(name), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("'m3'"), std::string::npos);
  // Every placed triangle.
  std::uint64_t faces = 0;
  // Counts per placement, not per mesh, so geometry placed twice adds its triangles twice.
  for (const auto& p : orvalinth::placement::placements(doc)) faces += doc.get_mesh(p.geometry)->indices.size() / 3;
  EXPECT_EQ(orvalinth_peers::number_after(run.output, "Faces:"), static_cast<long long>(faces)) << run.output;
}

TEST(ObjPeer, TwoRunsWriteIdenticalTexts) {
  // The document is built anew for each call, so differences arising while building it would show
  // up as well.
  const auto first = to_document_obj_with(orvalinth_peers::assembly_document(), "x", 0);
  const auto second = to_document_obj_with(orvalinth_peers::assembly_document(), "x", 0);
  EXPECT_EQ(first, second);
}

}  // namespace
