// Sheets, raised faces and lumps in the object layer: face colours follow the kept faces, a
// single lump shares its body, and refusals are named once.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include "abi_fixtures.hpp"
#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_dravelmont/push_pull.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"
#include "orvalinth_test/files.hpp"
#include "orvalinth_test/mesh_checks.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/profile.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "orvalinth_dravelmont_abi/sweeps.hpp"

namespace faces_abi_test {

namespace solid = orvalinth_dravelmont_abi::solid;
namespace colour = orvalinth_dravelmont_abi::colour;
using abi_fixtures::cuboid;
using orvalinth_dravelmont_abi::Solid;

// A cube whose face i has the colour (i / 10, 0, 0).
Solid painted_cube() {
  // Each coloured call returns a new solid rather than changing its argument, so s is replaced six
  // times and the colours add up.
  Solid s = cuboid(10, 10, 10);
  for (std::uint32_t f = 0; f < 6; ++f) {
    // The red value doubles as a face label: face 3 gets 0.3, so a later test can tell which
    // source face a result face came from, whatever its new index.
    auto next = colour::coloured(s, f, colour::Colour{f / 10.0, 0, 0});
    EXPECT_TRUE(next);
    s = std::move(*next);
  }
  return s;
}

// The lookup can fail, or succeed with no colour set, hence the two levels of dereference. Either
// way the expectation records a failure and -1 comes back, a value no painted face has, so the
// caller's comparison fails too instead of reading an empty result.
double red_of(const Solid& s, std::uint32_t face) {
  auto c = colour::colour(s, face);
  EXPECT_TRUE(c && *c);
  return c && *c ? (**c)[0] : -1;
}

// Dropping a face renumbers the ones after it, and the paint has to move with them.
TEST(FaceSheets, KeptFacesKeepTheirColours) {
  const Solid cube = painted_cube();
  // With face 2 gone, old faces 3, 4 and 5 become 2, 3 and 4, which is why the expected reds jump
  // from 0.1 to 0.3.
  const std::uint32_t drop[] = {2};
  const auto open = solid::drop_faces(cube, drop);
  ASSERT_TRUE(open) << open.error();
  ASSERT_EQ(open->brep->faces.size(), 5u);
  const double expected[] = {0, 0.1, 0.3, 0.4, 0.5};
  for (std::uint32_t f = 0; f < 5; ++f) EXPECT_DOUBLE_EQ(red_of(*open, f), expected[f]);

  // A sheet of face 4 has that face at index 0, still with its red of 0.4.
  const auto one = solid::face_sheet(cube, 4);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->brep->faces.size(), 1u);
  EXPECT_DOUBLE_EQ(red_of(*one, 0), 0.4);
  // Both edits build new bodies; the cube they were given keeps its six faces.
  EXPECT_EQ(cube.brep->faces.size(), 6u);
}

TEST(FaceSheets, LumpsOfARaisedCube) {
  const Solid cube = painted_cube();
  // Each of the six square faces is raised into a box of its own and the boxes are not joined, so
  // the count is 6 * 6 = 36 faces in six lumps.
  const auto prisms = solid::extrude_faces(cube, 1);
  ASSERT_TRUE(prisms) << prisms.error();
  EXPECT_EQ(prisms->brep->faces.size(), 36u);
  const auto count = solid::lump_count(*prisms);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 6u);
  // Lump indices start at zero, so 2 asks for the third box. Taken out, it has to count as one
  // lump again.
  const auto third = solid::lump(*prisms, 2);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->brep->faces.size(), 6u);
  EXPECT_EQ(*solid::lump_count(*third), 1u);

  // One lump: the solid itself, its body shared.
  const auto whole = solid::lump(cube, 0);
  ASSERT_TRUE(whole);
  // Comparing the pointers, not the shapes, shows that no copy was made.
  EXPECT_EQ(whole->brep.get(), cube.brep.get());
  EXPECT_DOUBLE_EQ(red_of(*whole, 5), 0.5);
}

TEST(FaceSheets, RefusalsAreNamedOnce) {
  const Solid cube = cuboid(10, 10, 10);
  const Solid sphere = abi_fixtures::solid_of(orvalinth_dravelmont::primitive::sphere(1));
  // Six is one past the last face of a cube, the smallest index that must be refused.
  const std::uint32_t six[] = {6};
  const std::uint32_t every[] = {0, 1, 2, 3, 4, 5};
  struct Case {
    orvalinth_dravelmont_abi::Made<Solid> result;
    std::string message;
  };
  const Case cases[] = {
      {solid::drop_faces(cube, six), "drop_faces: no face 6 -- the solid has 6 (0 to 5)"},
      {solid::drop_faces(cube, every), "drop_faces: dropping every face leaves nothing"},
      {solid::face_sheet(cube, 7), "face_sheet: no face 7 -- the solid has 6 (0 to 5)"},
      {solid::extrude_faces(cube, 0), "extrude_faces: height must be nonzero and finite"},
      {solid::extrude_faces(sphere, 1), "extrude_faces: no planar face to raise"},
      {solid::lump(cube, 1), "lump: no body 1 -- the solid has 1 (0 to 0)"},
  };
  // The whole message is compared, so an operation name put in front twice by nested calls would
  // fail here as surely as a wrong range.
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.message;
    EXPECT_EQ(c.result.error(), c.message);
  }
}

TEST(FaceSheets, PlanarFaceFromAProfile) {
  orvalinth_dravelmont_abi::Profile circle;
  circle.profile = orvalinth_dravelmont::profile::Profile::circle(2);
  const auto disc = solid::face(circle, abi_fixtures::identity, 12);
  ASSERT_TRUE(disc) << disc.error();
  EXPECT_EQ(disc->brep->faces.size(), 1u);
  orvalinth_dravelmont_abi::Profile line;
  // One straight segment has only its two ends to sample, which falls short of the three points an
  // area needs.
  line.profile.segments.push_back(orvalinth_dravelmont::profile::Line{{1, 0}});
  const auto flat = solid::face(line, abi_fixtures::identity, 12);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error(), "face: the profile encloses no area -- it samples to fewer than three points");
}

// A wedge read from an OpenCASCADE BRep file: its trims carry parameter-space curves only, which
// shell and thicken lift onto their surfaces.
Solid corpus_wedge() {
  // Binary mode hands the parser the file's bytes with no line-end translation.
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/brep/wedge_ok.brep", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto model = orvalinth_brep_file::Model::parse(text.str());
  // A function that returns a value cannot use ASSERT, so the checks here only record a failure
  // and the dereferences below still run. The corpus file therefore has to be present and
  // readable.
  EXPECT_TRUE(model && model->root);
  auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
  EXPECT_TRUE(body);
  auto s = orvalinth_dravelmont_abi::from_brep(orvalinth_dravelmont_abi::Body::make(std::move(*body)));
  EXPECT_TRUE(s);
  // The solid sits inside a result wrapper of another type, so the move is spelled out to avoid a
  // copy.
  return std::move(*s);
}

TEST(FaceSheets, ShellAndThickenABodyReadFromAFile) {
  const Solid wedge = corpus_wedge();
  ASSERT_EQ(wedge.brep->faces.size(), 6u);
  // Wall thickness and tolerance are both taken from the body's own extent, so the checks do not
  // depend on the units or scale of the file.
  const double size = wedge.brep->extent();
  const double tolerance = size * 1e-4;
  const double whole = orvalinth_brep::mesh(*wedge.brep, tolerance, 0).signed_volume();
  ASSERT_GT(whole, 0);
  const std::uint32_t open[] = {0};
  const auto hollow = solid::shell(wedge, open, nullptr, size * 0.05, tolerance);
  ASSERT_TRUE(hollow) << hollow.error();
  // Eleven faces are the five walls kept outside, their five offsets inside and one rim round the
  // opening.
  EXPECT_EQ(hollow->brep->faces.size(), 11u);
  EXPECT_EQ(orvalinth_dravelmont::closure::leaked_edges(*hollow->brep, tolerance), 0u);
  const double walls = orvalinth_brep::mesh(*hollow->brep, tolerance, 0).signed_volume();
  // These bounds are loose on purpose: they catch a shell that came back solid or nearly empty, or
  // with its orientation reversed, without fixing an exact wall volume.
  EXPECT_GT(walls, 0.1 * whole);
  EXPECT_LT(walls, 0.9 * whole);

  const auto face = solid::face_sheet(wedge, 0);
  ASSERT_TRUE(face);
  const double area = orvalinth_test::area_of(orvalinth_brep::mesh(*face->brep, tolerance, 0));
  const auto slab = solid::thicken(*face, nullptr, size * 0.05, tolerance);
  ASSERT_TRUE(slab) << slab.error();
  EXPECT_EQ(orvalinth_dravelmont::closure::leaked_edges(*slab->brep, tolerance), 0u);
  // A flat sheet thickened by d holds area * d, so the ratio must be 1. Dividing first makes 1e-6
  // a relative tolerance, whatever the size of the wedge.
  EXPECT_NEAR(orvalinth_brep::mesh(*slab->brep, tolerance, 0).signed_volume() / (area * size * 0.05), 1, 1e-6);
}

// The written text serves as a fingerprint of a solid: two solids are taken as equal when their
// texts match byte for byte. The writer takes a list of pointers, hence the array of one.
std::string faces_brep_text(const Solid& s) {
  const std::array<const Solid*, 1> one{&s};
  auto text = orvalinth_dravelmont_abi::output::brep(one);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// Shell, thicken and push of one solid, each as one BRep text.
std::vector<std::string> faces_edits_of(const Solid& s) {
  const std::uint32_t top[] = {1};
  std::vector<std::string> out;
  for (auto made : {solid::shell(s, top, nullptr, 1, 1e-3), solid::push_pull(s, 1, nullptr, 2, 1e-3)}) {
    EXPECT_TRUE(made);
    // A failed edit still adds an empty string, so the results keep their positions and two runs
    // can be compared entry by entry.
    out.push_back(made ? faces_brep_text(*made) : "");
  }
  auto sheet = solid::face_sheet(s, 1);
  EXPECT_TRUE(sheet);
  auto slab = solid::thicken(*sheet, nullptr, 2, 1e-3);
  EXPECT_TRUE(slab);
  out.push_back(slab ? faces_brep_text(*slab) : "");
  return out;
}

// The first body of a corpus STEP file (a cylinder standing on its end).
Solid faces_step_cylinder() {
  const orvalinth_step_ap::StepApReader reader(orvalinth_step::registry::SchemaRegistry::builtin());
  const auto bytes = orvalinth_test::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/step/cq_red_cube_blue_cylinder.step");
  auto doc = reader.read(orvalinth::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), false, false, nullptr);
  EXPECT_TRUE(doc);
  // Nodes are tried in document order and those without a body are passed over.
  if (doc)
    for (const auto& node : doc->nodes)
      if (auto body = orvalinth_brep::brep_of(*doc, node.index)) {
        // The body is copied into a new one, so the solid does not depend on the document, which
        // goes away on return.
        auto s = orvalinth_dravelmont_abi::from_brep(orvalinth_dravelmont_abi::Body::make(orvalinth_brep::TrimmedBrep(*body)));
        EXPECT_TRUE(s);
        if (s) return std::move(*s);
      }
  // The cube only gives the function something to return. It has six faces, so a caller that
  // asserts three stops there.
  ADD_FAILURE() << "no body in the file";
  return cuboid(1, 1, 1);
}

TEST(FaceSheets, ACylinderFromAFileGrowsByEitherEnd) {
  // Each end cap pushed out by a twentieth of the size, at a tolerance of a hundredth of it: the
  // cylinder grows by the cap's area times the distance and stays closed (through the boolean the
  // join came back open: 90 edges bordering one face).
  const Solid cylinder = faces_step_cylinder();
  ASSERT_EQ(cylinder.brep->faces.size(), 3u);
  const double size = cylinder.brep->extent();
  // Volumes are measured at a hundredth of the tolerance the push is given below, so meshing error
  // stays small beside the growth being checked.
  const double fine = size * 1e-4;
  const double whole = orvalinth_brep::mesh(*cylinder.brep, fine, 0).signed_volume();
  std::size_t caps = 0;
  for (std::uint32_t f = 0; f < 3; ++f) {
    // The curved side is skipped, and the faces are told apart by shape because their order comes
    // from the file.
    if (orvalinth_dravelmont::flush::is_round(*cylinder.brep, f)) continue;
    ++caps;
    const auto cap = solid::face_sheet(cylinder, f);
    ASSERT_TRUE(cap) << cap.error();
    const double area = orvalinth_test::area_of(orvalinth_brep::mesh(*cap->brep, fine, 0));
    const auto longer = solid::push_pull(cylinder, f, nullptr, size * 0.05, size * 0.01);
    ASSERT_TRUE(longer) << "face " << f << ": " << longer.error();
    EXPECT_EQ(orvalinth_dravelmont::closure::leaked_edges(*longer->brep, fine), 0u);
    // The expected volume is the old one plus a cap-shaped slab of area * size * 0.05. The cap's
    // area is meshed at the same tolerance as the volumes, so their faceting errors largely cancel
    // in the ratio.
    EXPECT_NEAR(orvalinth_brep::mesh(*longer->brep, fine, 0).signed_volume() / (whole + area * size * 0.05), 1, 1e-4);
  }
  // Without this count the test would pass even if each face were taken for round and skipped.
  EXPECT_EQ(caps, 2u);
}

TEST(FaceSheets, MovedInputsGiveMovedResults) {
  const Solid cube = cuboid(10, 10, 10);
  // The three offsets differ in size and sign, so an axis left out or swapped would show.
  const auto moved = solid::translate(cube, 100, -20, 7);
  ASSERT_TRUE(moved);
  const std::uint32_t top[] = {1};
  const auto here = solid::shell(cube, top, nullptr, 1, 1e-3);
  const auto there = solid::shell(*moved, top, nullptr, 1, 1e-3);
  ASSERT_TRUE(here && there);
  EXPECT_EQ(here->brep->faces.size(), there->brep->faces.size());
  const auto a = orvalinth_brep::mesh(*here->brep, 1e-3, 0), b = orvalinth_brep::mesh(*there->brep, 1e-3, 0);
  // The tolerance is a fraction of the volume, since rounding grows with the numbers being added.
  // Volume and area together make it hard for two different shapes to agree by chance.
  EXPECT_NEAR(a.signed_volume(), b.signed_volume(), 1e-9 * a.signed_volume());
  EXPECT_NEAR(orvalinth_test::area_of(a), orvalinth_test::area_of(b), 1e-9 * orvalinth_test::area_of(a));
  // Volume and area do not depend on position, so this checks that the result really moved. The
  // cube is centred on the origin: its lowest z is -5, and the shift of 7 brings it to 2.
  double low_z = 1e300;
  for (const auto& p : b.positions) low_z = std::min(low_z, p.z);
  EXPECT_NEAR(low_z, 2, 1e-9);
}

TEST(FaceSheets, InputsAreOnlyReadAndThreadsAgree) {
  const Solid cube = cuboid(10, 10, 10);
  const std::string before = faces_brep_text(cube);
  // The single-threaded run comes first and gives the texts that the threads must reproduce.
  const auto once_alone = faces_edits_of(cube);
  EXPECT_EQ(faces_brep_text(cube), before);
  // All eight slots exist before a thread starts, so each thread writes to its own element and the
  // vector never reallocates under them.
  std::vector<std::vector<std::string>> texts(8);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes i while earlier threads may still be
  // running; the cube is shared by reference.
  for (std::size_t i = 0; i < texts.size(); ++i) threads.emplace_back([&, i] { texts[i] = faces_edits_of(cube); });
  // Joining comes before any text is read, which makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (const auto& t : texts) EXPECT_EQ(t, once_alone);
  EXPECT_EQ(faces_brep_text(cube), before);
}

}  // namespace faces_abi_test
