// Lumps to trimmed B-rep bodies: faces, loops and trims, notes on what cannot be converted, and
// chains shared between shells.
#include <gtest/gtest.h>

#include <string>

#include "orvalinth_acis/convert.hpp"
#include "sat_text.hpp"

namespace {

using orvalinth_acis::Model;
using orvalinth_acis::convert::trimmed_brep;

// A record's place in the vector is the number that `$n` refers to, counted from 0, and `$-1`
// refers to nothing. Tests that replace records[45] therefore change what `$45` means wherever it
// is used.
Model model_of(const std::vector<std::string>& records) {
  auto model = Model::parse_counting(sat_test::file(records), false);
  EXPECT_TRUE(model) << model.error();
  return std::move(*model);
}

// Record 1 is the lump and records 3 to 8 are its faces. Six faces of four sides give 24 trims,
// and two trims meet on each edge, so a closed cube has 24 / 2 = 12 edges. A face whose edges were
// not shared would raise that count.
TEST(SatConvert, CubeIsAClosedSolid) {
  const Model model = model_of(sat_test::cube_records(2));
  const auto lump = trimmed_brep(model, 1);
  ASSERT_TRUE(lump.brep);
  EXPECT_TRUE(lump.notes.empty());
  EXPECT_EQ(lump.brep->faces.size(), 6u);
  EXPECT_EQ(lump.brep->trims.size(), 24u);
  EXPECT_EQ(lump.face_records, (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(lump.brep->oriented);
  EXPECT_TRUE(lump.brep->nurbs_only_grid);
  const auto counts = lump.brep->manifold();
  EXPECT_EQ(counts.edge_count, 12u);
  EXPECT_TRUE(counts.is_closed_solid());

  // Not a lump: nothing at all.
  const auto none = trimmed_brep(model, 0);
  EXPECT_FALSE(none.brep);
  EXPECT_TRUE(none.notes.empty());
}

// Faces reached by several shells, or by several chains, are converted once: a file whose
// thousands of shells all name one face chain converts in linear time.
TEST(SatConvert, SharedChainsConvertOnce) {
  auto records = sat_test::cube_records(1);
  const std::size_t first_shell = records.size();
  constexpr int shells = 20000;
  // Each new shell links to the next one and the last links back to record 2, while all of them
  // name the face chain that starts at record 3. Converting per shell would give 20000 x 6 =
  // 120000 faces instead of 6.
  for (int s = 0; s < shells; ++s)
    records.push_back("shell $-1 $" + std::to_string(s + 1 < shells ? first_shell + s + 1 : 2) + " $-1 $3 $-1 $1 #");
  // The lump now starts at the first added shell, so the whole chain is walked before record 2 is
  // reached.
  records[1] = "lump $-1 $-1 $" + std::to_string(first_shell) + " $0 #";
  const Model model = model_of(records);
  const auto lump = trimmed_brep(model, 1);
  ASSERT_TRUE(lump.brep);
  EXPECT_EQ(lump.brep->faces.size(), 6u);
  EXPECT_EQ(lump.face_records.size(), 6u);
}

// A null note means that no note may appear. A plane has no end of its own, so without loops its
// face has no extent, while a sphere is closed and makes a whole face. The two unreadable
// surfaces, one absent and one naming a record past the end, give one note between them, because
// equal notes are not repeated.
TEST(SatConvert, Notes) {
  const struct {
    const char* what;
    std::vector<std::string> records;
    const char* note;
    std::size_t faces;
  } cases[] = {
      {"a plane face without loops", {"body $-1 $1 $-1 $-1 #", "lump $-1 $-1 $2 $0 #", "shell $-1 $-1 $-1 $3 $-1 $1 #",
                                       "face $-1 $-1 $-1 $2 $-1 $4 forward single #", "plane-surface $-1 0 0 0 0 0 1 1 0 0 #"},
       "a face on an open surface with no boundary", 0},
      {"a sphere face without loops", {"body $-1 $1 $-1 $-1 #", "lump $-1 $-1 $2 $0 #", "shell $-1 $-1 $-1 $3 $-1 $1 #",
                                        "face $-1 $-1 $-1 $2 $-1 $4 forward single #", "sphere-surface $-1 0 0 0 2 1 0 0 0 0 1 #"},
       nullptr, 1},
      {"two faces on unreadable surfaces", {"body $-1 $1 $-1 $-1 #", "lump $-1 $-1 $2 $0 #", "shell $-1 $-1 $-1 $3 $-1 $1 #",
                                             "face $-1 $4 $-1 $2 $-1 $-1 forward single #",
                                             "face $-1 $-1 $-1 $2 $-1 $9 forward single #"},
       "a face on a surface this cannot read", 0},
      {"a subshell without faces", {"body $-1 $1 $-1 $-1 #", "lump $-1 $-1 $2 $0 #", "shell $-1 $-1 $3 $-1 $-1 $1 #",
                                     "subshell $-1 $-1 $-1 $-1 #"},
       "a subshell this reader could not follow", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The model is a temporary that is gone after this statement, so the result has to stand on
    // its own when it is read below.
    const auto lump = trimmed_brep(model_of(c.records), 1);
    // A lump that yields no face may have no body at all, which counts as 0 here.
    EXPECT_EQ(lump.brep ? lump.brep->faces.size() : 0u, c.faces);
    if (c.note) {
      EXPECT_EQ(lump.notes, (std::vector<std::string>{c.note}));
    } else {
      EXPECT_TRUE(lump.notes.empty());
    }
  }
}

// Broken edges cost a note, not the body. The tolerance of 0 on record 45 leaves no entry, so the
// map holds only record 46, keyed by the edge's record number. The nan point gives a single note
// however many edges end there.
TEST(SatConvert, EdgesWithoutCurvesOrVertices) {
  auto records = sat_test::cube_records(1);
  records[45] = "tedge-edge $-1 $57 $58 $21 $-1 forward 0 #";     // no curve: a chord
  records[46] = "tedge-edge $-1 $57 $59 $21 $75 forward 0.5 #";   // a tolerance
  records[72] = "point $-1 1 1 nan #";                              // a corner that places nothing
  const Model model = model_of(records);
  const auto lump = trimmed_brep(model, 1);
  ASSERT_TRUE(lump.brep);
  EXPECT_EQ(lump.notes, (std::vector<std::string>{"an edge on a curve this cannot read", "an edge with no vertices"}));
  EXPECT_EQ(lump.brep->edge_tolerances.size(), 1u);
  EXPECT_EQ(lump.brep->edge_tolerances.at(46), 0.5);
}

TEST(SatConvert, DegenerateEdgeIsOnePoint) {
  auto records = sat_test::cube_records(1);
  // Both ends are vertex 57 and there is no curve. The trim then carries no curve and its points
  // collapse to one, where the chord in the test above had two different ends.
  records[45] = "edge $-1 $57 $57 $21 $-1 forward #";
  const auto lump = trimmed_brep(model_of(records), 1);
  ASSERT_TRUE(lump.brep);
  const auto& trim = lump.brep->trims[0];
  EXPECT_FALSE(trim.curve);
  EXPECT_EQ(lump.brep->edge_points[*trim.points].size(), 1u);
}

// The ratio of the two radii decides the type: 1e-13 away from 1 still counts as a circle, 1e-11
// does not. The limit lies between them, so a change to it outside that span shows here.
TEST(SatConvert, CanonicalCurves) {
  using orvalinth_acis::geometry::Ellipse;
  const auto circle = orvalinth_acis::convert::canonical_curve(Ellipse{{0, 0, 0}, {0, 0, 1}, {2, 0, 0}, 1 + 1e-13}, {}, {});
  EXPECT_TRUE(std::holds_alternative<orvalinth::nurbs::geometry::Circle>(circle));
  const auto ellipse = orvalinth_acis::convert::canonical_curve(Ellipse{{0, 0, 0}, {0, 0, 1}, {2, 0, 0}, 1 + 1e-11}, {}, {});
  EXPECT_TRUE(std::holds_alternative<orvalinth::nurbs::geometry::Ellipse>(ellipse));
}

}  // namespace
