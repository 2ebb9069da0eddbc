// Solids made by OpenCASCADE's own primitives and saved as BRep text (DRAW: the command named
// with each, then `save`). Their circular edges carry no stored points, only their curves: the
// first face to sample such an edge fixes the points its neighbour then takes, so those points
// must follow the edge to the tolerance whichever face asks first. Each solid meshes closed and
// within 0.5 % of its exact volume at the reader's quality; a closed solid that meshes open says
// so in a note.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "brep_text.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep_file/reader.hpp"
#include "orvalinth_test/mesh_checks.hpp"

namespace {

// pcylinder cyl 10 30; save
constexpr const char* cylinder_text = R"(DBRep_DrawableShape

CASCADE Topology V3, (c) Open Cascade
Locations 0
Curve2ds 6
1 0 30 1 0 
2 0 0 1 0 -0 1 10
1 6.2831853071795862 -0 0 1 
1 0 -0 0 1 
1 0 0 1 0 
2 0 0 1 0 -0 1 10
Curves 3
2 0 0 30 0 0 1 1 0 -0 -0 1 0 10
1 10 -2.4492935982947065e-15 0 0 0 1 
2 0 0 0 0 0 1 1 0 -0 -0 1 0 10
Polygon3D 0
PolygonOnTriangulations 0
Surfaces 3
2 0 0 0 0 0 1 1 0 -0 -0 1 0 10
1 0 0 30 0 0 1 1 0 -0 -0 1 0 
1 0 0 0 0 0 1 1 0 -0 -0 1 0 
Triangulations 0

TShapes 13
Ve
1e-07
10 -2.44929359829471e-15 30
0 0

0101101
*
Ed
 1e-07 1 1 0
1  1 0 0 6.28318530717959
2  1 1 0 0 6.28318530717959
2  2 2 0 0 6.28318530717959
0

0101000
+13 0 -13 0 *
Ve
1e-07
10 -2.44929359829471e-15 0
0 0

0101101
*
Ed
 1e-07 1 1 0
1  2 0 0 30
3  3 4CN 1 0 0 30
0

0101000
-13 0 +11 0 *
Ed
 1e-07 1 1 0
1  3 0 0 6.28318530717959
2  5 1 0 0 6.28318530717959
2  6 3 0 0 6.28318530717959
0

0101000
+11 0 -11 0 *
Wi

0101100
-12 0 +10 0 +9 0 -10 0 *
Fa
0  1e-07 1 0

0111000
+8 0 *
Wi

0101100
+12 0 *
Fa
0  1e-07 2 0

0111000
+6 0 *
Wi

0101100
-9 0 *
Fa
0  1e-07 3 0

0111000
-4 0 *
Sh

0101100
+7 0 +5 0 -3 0 *
So

1100000
+2 0 *

+1 0 
0

)";

// pcone cone 10 4 20; save
constexpr const char* cone_text = R"(DBRep_DrawableShape

CASCADE Topology V3, (c) Open Cascade
Locations 0
Curve2ds 6
1 0 20.880613017821101 1 0 
2 0 0 1 0 -0 1 3.9999999999999991
1 6.2831853071795862 -0 0 1 
1 0 -0 0 1 
1 0 0 1 0 
2 0 0 1 0 -0 1 10
Curves 3
2 0 0 20 0 0 1 1 0 -0 -0 1 0 3.9999999999999991
1 10 -2.4492935982947065e-15 0 -0.28734788556634544 7.0379933660116975e-17 0.95782628522115143 
2 0 0 0 0 0 1 1 0 -0 -0 1 0 10
Polygon3D 0
PolygonOnTriangulations 0
Surfaces 3
3 0 0 0 0 0 1 1 0 -0 -0 1 0 10
-0.2914567944778671
1 0 0 20 0 0 1 1 0 -0 -0 1 0 
1 0 0 0 0 0 1 1 0 -0 -0 1 0 
Triangulations 0

TShapes 13
Ve
1e-07
4 -9.79717439317882e-16 20
0 0

0101101
*
Ed
 1e-07 1 1 0
1  1 0 0 6.28318530717959
2  1 1 0 0 6.28318530717959
2  2 2 0 0 6.28318530717959
0

0101000
+13 0 -13 0 *
Ve
1e-07
10 -2.44929359829471e-15 0
0 0

0101101
*
Ed
 1e-07 1 1 0
1  2 0 0 20.8806130178211
3  3 4CN 1 0 0 20.8806130178211
0

0101000
-13 0 +11 0 *
Ed
 1e-07 1 1 0
1  3 0 0 6.28318530717959
2  5 1 0 0 6.28318530717959
2  6 3 0 0 6.28318530717959
0

0101000
+11 0 -11 0 *
Wi

0101100
-12 0 +10 0 +9 0 -10 0 *
Fa
0  1e-07 1 0

0111000
+8 0 *
Wi

0101100
+12 0 *
Fa
0  1e-07 2 0

0111000
+6 0 *
Wi

0101100
-9 0 *
Fa
0  1e-07 3 0

0111000
-4 0 *
Sh

0101100
+7 0 +5 0 -3 0 *
So

1100000
+2 0 *

+1 0 
0

)";

// psphere sph 10; save
constexpr const char* sphere_text = R"(DBRep_DrawableShape

CASCADE Topology V3, (c) Open Cascade
Locations 0
Curve2ds 4
1 0 1.5707963267948966 1 0 
1 6.2831853071795862 -6.2831853071795862 0 1 
1 0 -6.2831853071795862 0 1 
1 0 -1.5707963267948966 1 0 
Curves 1
2 0 0 0 -2.4492935982947064e-16 -1 0 1 -2.4492935982947064e-16 0 0 0 1 10
Polygon3D 0
PolygonOnTriangulations 0
Surfaces 1
4 0 0 0 0 0 1 1 0 -0 -0 1 0 10
Triangulations 0

TShapes 9
Ve
1e-07
6.12323399573677e-16 -1.49975978266186e-31 10
0 0

0101101
*
Ed
 1e-07 1 1 1
2  1 1 0 0 6.28318530717959
0

0101000
+9 0 -9 0 *
Ve
1e-07
6.12323399573677e-16 -1.49975978266186e-31 -10
0 0

0101101
*
Ed
 1e-07 1 1 0
1  1 0 4.71238898038469 7.85398163397448
3  2 3CN 1 0 4.71238898038469 7.85398163397448
0

0101000
-9 0 +7 0 *
Ed
 1e-07 1 1 1
2  4 1 0 0 6.28318530717959
0

0101000
+7 0 -7 0 *
Wi

0101100
-8 0 +6 0 +5 0 -6 0 *
Fa
0  1e-07 1 0

0111000
+4 0 *
Sh

0101100
+3 0 *
So

1100000
+2 0 *

+1 0 
0

)";

// ptorus tor 20 5; save
constexpr const char* torus_text = R"(DBRep_DrawableShape

CASCADE Topology V3, (c) Open Cascade
Locations 0
Curve2ds 4
1 0 0 1 0 
1 0 6.2831853071795862 1 0 
1 6.2831853071795862 -0 0 1 
1 0 -0 0 1 
Curves 2
2 0 0 -1.2246467991473533e-15 0 0 1 1 0 -0 -0 1 0 25
2 20 -4.898587196589413e-15 0 -2.4492935982947064e-16 -1 0 1 -2.4492935982947064e-16 0 0 0 1 5
Polygon3D 0
PolygonOnTriangulations 0
Surfaces 1
5 0 0 0 0 0 1 1 0 -0 -0 1 0 20 5
Triangulations 0

TShapes 7
Ve
1e-07
25 -6.12323399573677e-15 -1.22464679914735e-15
0 0

0101101
*
Ed
 1e-07 1 1 0
1  1 0 0 6.28318530717959
3  1 2CN 1 0 0 6.28318530717959
0

0101000
+7 0 -7 0 *
Ed
 1e-07 1 1 0
1  2 0 0 6.28318530717959
3  3 4CN 1 0 0 6.28318530717959
0

0101000
+7 0 -7 0 *
Wi

0101100
-6 0 +5 0 +6 0 -5 0 *
Fa
0  1e-07 1 0

0111000
+4 0 *
Sh

0101100
+3 0 *
So

1100000
+2 0 *

+1 0 
0

)";

// One row of the table below. The text is a whole BRep file as a null-terminated literal, and the
// name only labels failures.
struct PrimitiveCase {
  const char* name;
  const char* text;
  // In the cube of the file's length unit. The test divides by it, so it must not be zero.
  double volume;  // exact
};

// Runs each text through the reader, takes the mesh of every node that has a body, and holds it to
// two things: no unpaired edge, and a volume close to the formula's. The solid count and the empty
// list of notes at the end keep a primitive from passing without having been checked.
TEST(BrepPrimitives, MeshClosedWithinHalfAPercentOfTheirVolume) {
  const double pi = 3.141592653589793;
  // The closed formulas, in row order: pi r^2 h, pi h / 3 (R^2 + R r + r^2), 4/3 pi r^3 and 2 pi^2
  // R r^2. For the cone the bracket is 100 + 40 + 16 = 156, which gives about 3267.3. The numbers
  // must match the radii and heights written in the texts above, so a changed text needs its row
  // changed too.
  const PrimitiveCase cases[] = {
      {"cylinder r 10 h 30", cylinder_text, pi * 100 * 30},
      {"cone r 10 and 4 h 20", cone_text, pi * 20 / 3 * (100 + 40 + 16)},
      {"sphere r 10", sphere_text, 4.0 / 3 * pi * 1000},
      {"torus 20 and 5", torus_text, 2 * pi * pi * 20 * 25},
  };
  for (const PrimitiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text;
    auto doc = orvalinth_brep_file::BrepReader().parse_document(brep_text::bytes_of(text));
    // A fatal check leaves the whole test, so the primitives after a failed one are not tried in
    // that run.
    ASSERT_TRUE(doc) << doc.error().message();
    std::size_t solids = 0;
    for (const auto& n : doc->nodes) {
      const auto body = orvalinth_brep::brep_of(*doc, n.index);
      // Not every node need carry a body; those without one are passed over and not counted.
      if (!body) continue;
      ++solids;
      const auto* mesh = doc->get_mesh(n.index);
      // Must be fatal, because the mesh is dereferenced on the next line.
      ASSERT_NE(mesh, nullptr);
      const auto closure = orvalinth_test::closure_of(*mesh, body->extent());
      // Checked along with the volume because an enclosed volume only has a clear meaning when the
      // mesh has no gaps.
      EXPECT_EQ(closure.unpaired, 0u);
      // Compared as a ratio so that one tolerance suits all sizes: the cylinder's 9424.8 may be
      // off by about 47 either way. A volume of the wrong sign gives a ratio near -1 and fails as
      // well.
      EXPECT_NEAR(closure.volume / c.volume, 1.0, 0.005) << "volume " << closure.volume << " of " << c.volume;
    }
    // With no body found, the checks in the loop would never run and the case would pass empty;
    // this catches that.
    EXPECT_EQ(solids, 1u);
    // The other half of the note's contract: a solid that meshes closed must leave no note.
    EXPECT_TRUE(doc->geometry_diagnostics().empty());
  }
}

// The cylinder with its top cap's circle given a radius of 5 in the cap's parameters: by its
// topology still a closed solid, but the cap and the wall no longer meet, and the note says so.
TEST(BrepPrimitives, AClosedSolidThatMeshesOpenIsNoted) {
  std::string text = cylinder_text;
  // The circle's line alone occurs twice among the cylinder's parameter curves, once for each cap.
  // Taking in the start of the line after it picks the top cap's, which is the second curve of the
  // table.
  const std::string cap_circle = "2 0 0 1 0 -0 1 10\n1 6.2831853071795862";
  const auto at = text.find(cap_circle);
  // A changed cylinder text fails here, before replace is called with a position that does not
  // exist.
  ASSERT_NE(at, std::string::npos);
  // Only the radius changes, from 10 to 5. The table keeps its six entries, so the edges'
  // references still hold, and the edge's curve in space keeps its radius of 10.
  text.replace(at, cap_circle.size(), "2 0 0 1 0 -0 1 5\n1 6.2831853071795862");
  auto doc = orvalinth_brep_file::BrepReader().parse_document(brep_text::bytes_of(text));
  ASSERT_TRUE(doc) << doc.error().message();
  const auto& solid = doc->nodes[doc->roots[0]];
  ASSERT_EQ(solid.kind, "solid");
  const auto body = orvalinth_brep::brep_of(*doc, solid.index);
  ASSERT_TRUE(body);
  // The note is about a body closed by its topology, so the edit must not have disturbed that;
  // otherwise the checks below would be testing another case.
  ASSERT_TRUE(body->manifold().is_closed_solid());
  const auto* mesh = doc->get_mesh(solid.index);
  ASSERT_NE(mesh, nullptr);
  // Shows that the mesh really is open, so the note reports a fact. The exact number is left free.
  EXPECT_GT(orvalinth_test::closure_of(*mesh, body->extent()).unpaired, 0u);
  const auto notes = doc->geometry_diagnostics();
  // Exactly one note for the one solid, and fatal because the first is indexed below.
  ASSERT_EQ(notes.size(), 1u);
  // The note is matched in three pieces, its start, a middle part and its end, so the text between
  // them can vary without breaking the test.
  EXPECT_TRUE(notes[0].starts_with(solid.name + ": ")) << notes[0];
  EXPECT_NE(notes[0].find(" open and "), std::string::npos) << notes[0];
  EXPECT_TRUE(notes[0].ends_with("folded mesh edges, though its body is a closed solid and every face got triangles"))
      << notes[0];
}

}  // namespace
