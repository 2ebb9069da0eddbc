// The reader end to end: the volumes OpenSCAD 2021.01 gives for small programs, the document it
// returns, and the lines a host sees.
#include <gtest/gtest.h>

#include "scad_support.hpp"

using scad_test::lines_of;
using scad_test::volume_of;

namespace {

// The program text doubles as the failure message, which is how a failing case is told from the
// others.
struct VolumeCase {
  const char* program;
  double volume;  // OpenSCAD's, within 0.5 %
};

class Volumes : public testing::TestWithParam<VolumeCase> {};

// Reads one program and compares its summed mesh volume with the expected one. A program that does
// not read gives NaN, and NaN lies near no number, so a parse failure fails the case too.
TEST_P(Volumes, MatchOpenScad) {
  const auto& c = GetParam();
  double v = volume_of(c.program);
  // The margin scales with the expected value: 125 allows 0.625 either way. An expected volume of
  // 0 would leave no margin at all.
  EXPECT_NEAR(v, c.volume, std::fabs(c.volume) * 0.005) << c.program;
}

// Round shapes are n-sided prisms, so the figures follow from n: with radius 1 and height 1 the
// volume is n / 2 x sin(360 / n degrees), 2.82843 for 8 sides and 3.13655 for 64. In cylinder(10,
// 3) the 3 is only the lower radius and the upper stays 1, giving 3.13655 x 10 x (9 + 3 + 1) / 3 =
// 135.917. The 4.172 belongs to 64 sides: a $fn given to union does not reach the sphere under it.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Volumes,
    testing::Values(
        // Resolution set by the program reaches the builtin objects.
        VolumeCase{"$fn = 50; sphere(1);", 4.16131},
        VolumeCase{"module m() cylinder(h = 1, r = 1); m($fn = 8);", 2.82843},
        VolumeCase{"$fn = 64; union($fn = 8) sphere(1);", 4.172},
        VolumeCase{"module m() { $fn = 64; cylinder(h = 1, r = 1); } m();", 3.13655},
        // circle(r) and cylinder(h, r1, r2, center) by position.
        VolumeCase{"linear_extrude(1) circle(5, $fn = 64);", 78.4137},
        VolumeCase{"cylinder(10, 3, $fn = 64);", 135.917},
        // children forwarded through two modules.
        VolumeCase{"module inner() children(); module outer() inner() children(); outer() cube(1);", 1},
        // "module" followed by a name character is a call, not a definition.
        VolumeCase{"module module_a() cube(2); module_a();", 8},
        VolumeCase{"x = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]; cube(1);", 1},
        VolumeCase{"cube(5);", 125}, VolumeCase{"cube([1, 2, 3], center = true);", 6},
        VolumeCase{"difference() { cube(2, center = true); cube(1); }", 7},
        VolumeCase{"intersection() { cube(2); translate([1, 1, 1]) cube(2); }", 1},
        VolumeCase{"for (i = [0:2]) translate([i * 2, 0, 0]) cube(1);", 3},
        VolumeCase{"scale(2) cube(1);", 8}, VolumeCase{"mirror([1, 0, 0]) cube(1);", 1},
        VolumeCase{"hull() { cube(1); translate([2, 0, 0]) cube(1); }", 3},
        VolumeCase{"linear_extrude(height = 2) square(3);", 18},
        VolumeCase{"linear_extrude(height = 2, center = true) square([2, 3], center = true);", 12},
        VolumeCase{"rotate_extrude($fn = 64) translate([2, 0]) square(1);", 15.6058},
        VolumeCase{"linear_extrude(1) offset(delta = 1) square(2);", 16},
        VolumeCase{"linear_extrude(1) polygon([[0, 0], [4, 0], [0, 3]]);", 6},
        VolumeCase{"intersection_for (i = [0:1]) translate([i, 0, 0]) cube(2);", 4}));

TEST(Reader, PolyhedronOctahedronAndItsDifference) {
  const char* octahedron =
      "polyhedron(points = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1], [0, 0, -1]],"
      " faces = [[0, 4, 2], [0, 2, 5], [0, 3, 4], [0, 5, 3], [1, 2, 4], [1, 5, 2], [1, 4, 3], [1, 3, 5]]);";
  // Two pyramids of base area 2 and height 1 give 4/3. The faces run clockwise seen from outside,
  // as OpenSCAD wants them, and would sum to -4/3 in mesh_volume if taken as listed, so the
  // positive figure also checks that the reader turns them round.
  EXPECT_NEAR(volume_of(octahedron), 1.33333, 1e-4);
  // The centred cube moved up by 1 spans z from 0 to 2 and covers the whole upper pyramid, so half
  // of the 4/3 is left.
  std::string cut = std::string("difference() { ") + octahedron + " translate([0, 0, 1]) cube(2, center = true); }";
  EXPECT_NEAR(volume_of(cut), 0.666667, 1e-4);
}

TEST(Reader, ChildrenOfALoopKeepTheirPlaces) {
  // The loop reaches the module through children(), and each cube must keep the offset of its own
  // pass: they span 0 to 1, 2 to 3 and 4 to 5 in x. Without the offsets the highest x would be 1,
  // not 5.
  auto doc = scad_test::read("module m() children(); m() for (i = [0:2]) translate([i * 2, 0, 0]) cube(1);");
  ASSERT_TRUE(doc);
  double lo = 1e9, hi = -1e9;
  // Goes through the meshes of all nodes, so the bounds do not depend on how the cubes are divided
  // among nodes.
  for (std::size_t i = 0; i < doc->nodes.size(); ++i) {
    for (const auto& p : doc->get_mesh(i)->positions) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
  }
  EXPECT_DOUBLE_EQ(lo, 0);
  EXPECT_DOUBLE_EQ(hi, 5);
}

TEST(Reader, LinesAfterIncludeNotes) {
  // In m(b = 1, 2) the named argument takes b and the positional 2 falls to a, hence "ECHO: 2, 1".
  auto lines = lines_of("use <missing.scad>\nmodule m(a, b) echo(a, b); m(b = 1, 2); wobble() { cube(1); sphere(1); }\n"
                        "echo(\"x\"); echo(\"x\");");
  // Lines are grouped by kind, not by place in the program: include notes, then echoes, then
  // geometry messages, so wobble comes last although it is called before the last two echoes.
  // Equal echoes are both kept.
  std::vector<std::string> expected{"include not found: missing.scad", "ECHO: 2, 1", "ECHO: \"x\"", "ECHO: \"x\"",
                                    "geometry not built: wobble"};
  EXPECT_EQ(lines, expected);
}

TEST(Reader, RunawayRecursionFails) {
  // Endless recursion must come back as an ordinary error from a fixed call limit, not end the
  // process by exhausting the stack.
  auto doc = scad_test::read("module r() r(); r();");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "parsing error: recursion too deep (over 256 calls)");
}

TEST(Reader, Document) {
  auto doc = scad_test::read("color(\"red\") cube(1); %sphere(1); square(2);");
  ASSERT_TRUE(doc);
  // An assertion, not an expectation, because the lines below index the nodes.
  ASSERT_EQ(doc->nodes.size(), 3u);
  EXPECT_EQ(doc->nodes[0].id, "0");
  EXPECT_EQ(doc->nodes[0].kind, "solid");
  EXPECT_EQ(doc->nodes[0].name, "cube");
  ASSERT_EQ(doc->nodes[0].colours.size(), 1u);
  EXPECT_EQ(doc->nodes[0].colours[0][0], 1.0f);
  // Properties are looked up by position, so these two checks also fix their order: the third one
  // of the % sphere and the second one of the flat square must be true.
  EXPECT_EQ(doc->nodes[1].properties[2].value.display(), orvalinth::Value::boolean(true).display());
  EXPECT_EQ(doc->nodes[2].properties[1].value.display(), orvalinth::Value::boolean(true).display());
  EXPECT_EQ(doc->roots.size(), 3u);
  EXPECT_EQ(doc->properties[0].name, "Application");
  EXPECT_EQ(doc->metres_per_unit, 1.0);
  // Six sides of two triangles each.
  EXPECT_EQ(doc->estimate_triangles(0), std::optional<std::uint64_t>(12));
  // Asking twice for the same mesh must give equal contents.
  EXPECT_EQ(*doc->get_mesh(0), *doc->get_mesh(0));
}

TEST(Reader, Errors) {
  // The byte 0xff occurs nowhere in valid UTF-8.
  std::string bad = "cube(\xff);";
  auto doc = scad_test::read(bad);
  ASSERT_FALSE(doc);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(doc.error().message().rfind("parsing error: not UTF-8: ", 0), 0u);
  auto assertion = scad_test::read("assert(false, \"bad\");");
  ASSERT_FALSE(assertion);
  EXPECT_EQ(assertion.error().message(), "parsing error: ERROR: Assertion failed: \"bad\"");
  // The text is five characters long and lacks its semicolon, so the error points just past the
  // end, at column 6.
  auto syntax = scad_test::read("x = 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message(),
            "parsing error:  --> 1:6\n  |\n1 | x = 1\n  |      ^---\n  |\n  = expected or_op, and_op, equality_op, "
            "relational_op, additive_op, multiplicative_op, or postfix_op");
}

}  // namespace

namespace {

// Unlike echoes, geometry messages are not repeated: the two frob() calls give one line. The lines
// keep the order in which the problems first occur.
TEST(Reader, GeometryMessagesOnceEach) {
  auto lines = scad_test::lines_of(
      "offset(1) cube(1); offset(1) { square(1); square(2); } offset(1); frob(); frob(); "
      "offset(1) difference() { square(2); square(1); } text(42);");
  std::vector<std::string> expected{"geometry not built: offset of cube, which is not a flat shape",
                                    "geometry not built: offset of 2 shapes at once",
                                    "geometry not built: offset with nothing under it", "geometry not built: frob",
                                    "geometry not built: offset of difference, which is not a flat shape",
                                    "geometry not built: text (no font could be read)"};
  EXPECT_EQ(lines, expected);
}

TEST(Reader, LooksMakeSolids) {
  // The first union holds two colours and must stay two nodes, 0 and 1; the second has none and
  // becomes the single node 2. With the sphere and the square that makes five.
  auto doc = scad_test::read("union() { color(\"red\") cube(1); color(\"blue\") translate([2, 0, 0]) cube(1); } "
                             "union() { cube(1); translate([0.5, 0, 0]) cube(1); } sphere(1); square(1);");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->nodes.size(), 5u);
  // Index 2 is the blue channel: 0 for the red cube, 1 for the blue one.
  EXPECT_EQ(doc->nodes[0].colours[0][2], 0.0f);
  EXPECT_EQ(doc->nodes[1].colours[0][2], 1.0f);
  // The cubes overlap by half, so a true union has 1 + 1 - 0.5 = 1.5; merely joining the two
  // meshes would give 2.
  EXPECT_NEAR(scad_test::mesh_volume(*doc->get_mesh(2)), 1.5, 1e-9);
  EXPECT_EQ(doc->nodes[4].name, "square");
}

TEST(Reader, ShowOnlyIgnoresItsAncestors) {
  // The ! drops cube(5) and also the translate above the marked cube, which therefore starts at x
  // = 0 and not at 10.
  auto doc = scad_test::read("cube(5); translate([10, 0, 0]) !cube(1);");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->nodes.size(), 1u);
  double lo = 1e9;
  for (const auto& p : doc->get_mesh(0)->positions) lo = std::min(lo, p.x);
  EXPECT_EQ(lo, 0);
}

}  // namespace
