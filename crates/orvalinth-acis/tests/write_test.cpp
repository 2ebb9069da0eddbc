// The SAT writer: number and date texts, the cube's header and record order, kernel primitives
// and corpus bodies read back through our own SAT reader, and the refusals of bodies that cannot
// be written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvalinth/io.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_acis/convert.hpp"
#include "orvalinth_acis/model.hpp"
#include "orvalinth_acis/write.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep_file/convert.hpp"
#include "orvalinth_brep_file/model.hpp"
#include "orvalinth_dravelmont/primitive.hpp"

namespace {

namespace satw = orvalinth_acis::write;
using orvalinth_brep::TrimmedBrep;

// A fixed date: Sat Dec 12 23:02:51 2026.
constexpr std::int64_t satw_date = 1797116571;

// The pointer list only borrows the body, so the body must outlive the call. The fixed date keeps
// the text the same from run to run, and the default unit 1 gives the scale "1" in the third
// header line.
satw::Written<std::string> satw_write(const TrimmedBrep& body, std::uint8_t unit = 1) {
  const std::vector<const TrimmedBrep*> bodies{&body};
  return satw::write_breps(bodies, unit, satw_date);
}

// Splits at line feeds without a trailing empty entry: "a\nb\n" gives "a" and "b". A last line
// without a line feed is still kept, because the substring then runs to the end of the text and
// start is set to its size, which ends the loop.
std::vector<std::string> satw_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TrimmedBrep satw_cuboid() { return std::move(*orvalinth_dravelmont::primitive::cuboid(2, 3, 4)); }

// The records of a written file by number: kind and references, with the checks every file must
// pass (numbers in order, references in range, coedge rings closed, partners in rings, the ends).
struct SatwRecords {
  std::vector<std::string> kinds;
  // For each record, the numbers of its "$" words in order, with -1 for a null reference.
  // Positions count references only, not words, so plain numbers and words such as "forward" do
  // not shift them.
  std::vector<std::vector<long>> refs;
};

// Parses the text into kinds and references first and checks the links afterwards, since a
// reference may point forward: body 0 names lump 2 before that record has been read. Failures are
// recorded without stopping, and the parsed records are returned for further checks by the caller.
SatwRecords satw_check(const std::string& text) {
  SatwRecords out;
  EXPECT_TRUE(text.ends_with("End-of-ACIS-data\n"));
  const auto lines = satw_lines(text);
  // Spline records span lines; a record starts with "-n " and ends with " #".
  std::string record;
  // Starts after the three header lines and leaves out the closing marker. Writing the bound as i
  // + 1 < size keeps the unsigned arithmetic from wrapping when the text has no lines.
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
    record += lines[i] + "\n";
    if (!lines[i].ends_with(" #")) continue;
    std::istringstream in(record);
    std::string number, kind;
    in >> number >> kind;
    // The count is taken before this record is added, so it is the number the record must carry:
    // with two records already read, the next one must begin with "-2".
    EXPECT_EQ(number, "-" + std::to_string(out.kinds.size()));
    out.kinds.push_back(kind);
    std::vector<long> refs;
    std::string word;
    // The stream has already consumed the number and the kind, so only the record's remaining
    // words are scanned here. "$-1" loses its dollar sign and becomes -1.
    while (in >> word)
      if (word.starts_with("$")) refs.push_back(std::stol(word.substr(1)));
    out.refs.push_back(refs);
    record.clear();
  }
  // Text left over here belongs to a record that never reached a line ending in " #".
  EXPECT_TRUE(record.empty());
  for (const auto& refs : out.refs)
    for (long r : refs) {
      // -1 is the null reference, and the highest valid number is one less than the record count.
      EXPECT_TRUE(r >= -1 && r < static_cast<long>(out.kinds.size())) << r;
    }
  // coedge $-1 next prev partner edge sense loop $-1
  for (std::size_t k = 0; k < out.kinds.size(); ++k) {
    if (out.kinds[k] != "coedge") continue;
    // The leading $-1 takes index 0, so next is c[1], previous c[2], partner c[3], edge c[4] and
    // loop c[5].
    const auto& c = out.refs[k];
    EXPECT_EQ(out.kinds[c[1]], "coedge");
    EXPECT_EQ(out.refs[c[1]][2], static_cast<long>(k));  // next's previous is this one
    EXPECT_EQ(out.kinds[c[4]], "edge");
    EXPECT_EQ(out.kinds[c[5]], "loop");
    // A partner of -1 is allowed, because an edge used by a single trim has nothing to pair with.
    // Callers that expect a closed body check for that themselves.
    if (c[3] >= 0) {
      EXPECT_EQ(out.refs[c[3]][4], c[4]);  // a partner shares the edge
    }
  }
  return out;
}

// Holds one body for each lump that converted, not one for each SAT body, and the sum of their
// face counts.
struct SatwReadBack {
  std::size_t faces = 0;
  std::vector<TrimmedBrep> bodies;
};

// A text that cannot be parsed records a failure and gives an empty result, so callers that go on
// to index the bodies must check their number first.
SatwReadBack satw_read(const std::string& text) {
  SatwReadBack out;
  auto model = orvalinth_acis::Model::from_bytes(text);
  EXPECT_TRUE(model) << model.error();
  if (!model) return out;
  for (auto body : model->bodies())
    for (auto lump : model->lumps_of(body)) {
      auto converted = orvalinth_acis::convert::trimmed_brep(*model, lump);
      // A lump that does not convert is skipped without a failure here. It shows up in the
      // callers, whose face count then falls short of the expected one.
      if (!converted.brep) continue;
      // The faces are counted before the body is moved out on the next line, since a moved-from
      // body no longer has dependable contents.
      out.faces += converted.brep->faces.size();
      out.bodies.push_back(std::move(*converted.brep));
    }
  return out;
}

// Both mesh settings scale with the extent, so small and large bodies are meshed to the same
// relative accuracy: an extent of 10 gives 0.005 and 0.5. The result is signed, so callers that do
// not care about orientation take its absolute value.
double satw_volume(const TrimmedBrep& body, double extent) {
  return body.mesh(extent * 5e-4, extent * 0.05).signed_volume();
}

// The measure for sheets, which enclose no volume. It is summed over a mesh made with the same
// settings as the volume.
double satw_area(const TrimmedBrep& body, double extent) {
  const auto mesh = body.mesh(extent * 5e-4, extent * 0.05);
  double area = 0;
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const auto& a = mesh.positions[mesh.indices[t]];
    const auto& b = mesh.positions[mesh.indices[t + 1]];
    const auto& c = mesh.positions[mesh.indices[t + 2]];
    // The length of the cross product is twice the triangle's area: legs of 3 and 4 at a right
    // angle give 12, hence 6.
    area += (b - a).cross(c - a).length() / 2;
  }
  return area;
}

// Written, read back: the same face count and a mesh volume within 1 % (area for sheets).
void satw_round_trip(const TrimmedBrep& body, bool solid) {
  // The record links are checked before the text is read back, so a malformed link is reported on
  // its own and not only as a difference in faces or volume.
  auto text = satw_write(body);
  ASSERT_TRUE(text) << text.error().message();
  satw_check(*text);
  const auto back = satw_read(*text);
  EXPECT_EQ(back.faces, body.faces.size());
  // This must stop the test, because bodies[0] is used below. It also requires the whole body to
  // come back as a single lump.
  ASSERT_EQ(back.bodies.size(), 1u);
  // The original's extent sets the mesh accuracy for both bodies, so a difference in the results
  // comes from the geometry and not from two different tolerances.
  const double extent = body.extent();
  if (solid) {
    const double v0 = satw_volume(body, extent), v1 = satw_volume(back.bodies[0], extent);
    // Without this, a body that meshes to nothing would pass: two zero volumes agree within a
    // tolerance of zero.
    EXPECT_GT(std::fabs(v0), 0);
    // Absolute values are compared, so a body that comes back with its orientation reversed still
    // passes here.
    EXPECT_NEAR(std::fabs(v1), std::fabs(v0), 0.01 * std::fabs(v0));
  } else {
    const double a0 = satw_area(body, extent), a1 = satw_area(back.bodies[0], extent);
    EXPECT_NEAR(a1, a0, 0.01 * a0);
  }
}

TEST(SatWrite, NumbersAndPoints) {
  const struct {
    double x;
    const char* text;
  } cases[] = {{0.0, "0"}, {-0.0, "0"}, {1.0, "1"}, {0.5, "0.5"}, {1e-7, "0.0000001"}, {-2.25, "-2.25"}, {1e20, "100000000000000000000"}};
  // Numbers are written without an exponent, even for 1e-7 and 1e20, and negative zero loses its
  // sign.
  for (const auto& c : cases) EXPECT_EQ(satw::number(c.x), c.text);
  EXPECT_EQ(satw::vec({-0.0, 2.5, -3}), "0 2.5 -3");
  const double values[] = {0, 1};
  const std::size_t multiplicities[] = {3, 3};
  // Each knot value is followed by its multiplicity, so values 0 and 1 with multiplicity 3 each
  // become "0 3 1 3", behind eight spaces and before a trailing space.
  EXPECT_EQ(satw::knot_line(values, multiplicities), "        0 3 1 3 \n");
}

TEST(SatWrite, DateText) {
  // A one-digit day is padded with a space, which keeps the text at 24 characters, the length the
  // header states.
  EXPECT_EQ(satw::date_text(1738555506), "Mon Feb  3 04:05:06 2025");
  EXPECT_EQ(satw::date_text(satw_date), "Sat Dec 12 23:02:51 2026");
  EXPECT_EQ(satw::date_text(0), "Thu Jan  1 00:00:00 1970");
  // Times before 1970 are held at the epoch instead of giving a date in 1969.
  EXPECT_EQ(satw::date_text(-5), "Thu Jan  1 00:00:00 1970");
  // The leap day of a century year: 951782400 seconds are 11016 days, which is 10957 days to the
  // start of 2000 plus 31 for January and 28 into February.
  EXPECT_EQ(satw::date_text(951782400), "Tue Feb 29 00:00:00 2000");
}

TEST(SatWrite, CubeHeaderAndRecordOrder) {
  const TrimmedBrep cube = satw_cuboid();
  auto text = satw_write(cube);
  ASSERT_TRUE(text) << text.error().message();
  const auto lines = satw_lines(*text);
  ASSERT_GT(lines.size(), 8u);
  EXPECT_EQ(lines[0], "400 0 1 0 ");
  // Each string is preceded by its length: "orvalinth" has 9 characters, "ACIS 5.0.1 NT" has 13
  // and the date has 24. A change to one of these strings must change its count too.
  EXPECT_EQ(lines[1], "9 orvalinth 13 ACIS 5.0.1 NT 24 Sat Dec 12 23:02:51 2026 ");
  EXPECT_EQ(lines[2], "1 1e-06 1e-10 ");
  // The lump is $2 and the transform $1, although the lump is named first: the transform is
  // numbered directly after its body.
  EXPECT_EQ(lines[3], "-0 body $-1 $2 $-1 $1 #");
  EXPECT_EQ(lines[4], "-1 transform $-1 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 #");
  EXPECT_EQ(lines[5], "-2 lump $-1 $-1 $3 $0 #");
  EXPECT_EQ(lines[6], "-3 shell $-1 $-1 $-1 $4 $-1 $2 #");
  // Faces form a chain through their first reference after $-1. This one points to face 5, to its
  // loop 11, back to shell 3 and to its surface 10, so all six faces are numbered before the
  // geometry of the first.
  EXPECT_EQ(lines[7], "-4 face $-1 $5 $11 $3 $-1 $10 forward single #");
  // While every record fits on one line, record n is on line n + 3, so this is face 9, the last of
  // the six, and its link to a next face is null.
  EXPECT_TRUE(lines[12].starts_with("-9 face $-1 $-1 $")) << lines[12];
  EXPECT_EQ(lines.back(), "End-of-ACIS-data");
  const auto records = satw_check(*text);
  // Records 10 to 23. The first edge brings two vertices with their points; the second brings only
  // one, because it starts at a vertex that is already written. Each coedge follows the edge it
  // uses.
  const std::vector<std::string> first_face{"plane-surface", "loop",   "straight-curve", "edge",  "vertex",
                                            "point",         "vertex", "point",          "coedge", "straight-curve",
                                            "edge",          "vertex", "point",          "coedge"};
  // The range taken below ends at record 24, so that many records must exist before the iterators
  // are formed.
  ASSERT_GE(records.kinds.size(), 24u);
  EXPECT_EQ(std::vector<std::string>(records.kinds.begin() + 10, records.kinds.begin() + 24), first_face);
  std::map<std::string, int> counts;
  for (const auto& k : records.kinds) ++counts[k];
  EXPECT_EQ(counts["face"], 6);
  EXPECT_EQ(counts["edge"], 12);
  EXPECT_EQ(counts["vertex"], 8);
  EXPECT_EQ(counts["point"], 8);
  // Six faces with four sides each give 24 coedges, two for each of the 12 edges. More edges or
  // vertices than 12 and 8 would mean that shared ones were written twice.
  EXPECT_EQ(counts["coedge"], 24);
  EXPECT_EQ(counts["plane-surface"], 6);
  // A closed body: every coedge has a partner, in rings of two.
  for (std::size_t k = 0; k < records.kinds.size(); ++k)
    if (records.kinds[k] == "coedge") {
      const long partner = records.refs[k][3];
      ASSERT_GE(partner, 0);
      EXPECT_EQ(records.refs[partner][3], static_cast<long>(k));
    }
  // The same text every time.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(*satw_write(cube), *text);
}

TEST(SatWrite, UnitsAndSeveralBodies) {
  const TrimmedBrep cube = satw_cuboid();
  const TrimmedBrep empty;
  // The faceless body in the middle is passed over without refusing the rest, and the same cube
  // given twice is written twice: two body records and 12 faces.
  const std::vector<const TrimmedBrep*> bodies{&cube, &empty, &cube};
  // The unit code selects the scale in the third header line, in millimetres per unit: 1000 for
  // metres, 1 for millimetres and 25.4 for inches. The two tolerances after it stay the same.
  for (const auto& [unit, line] : std::vector<std::pair<std::uint8_t, std::string>>{
           {0, "1000 1e-06 1e-10 "}, {1, "1 1e-06 1e-10 "}, {2, "25.4 1e-06 1e-10 "}}) {
    auto text = satw::write_breps(bodies, unit, satw_date);
    ASSERT_TRUE(text);
    const auto lines = satw_lines(*text);
    EXPECT_EQ(lines[0], "400 0 1 0 ");
    EXPECT_EQ(lines[2], line);
    const auto records = satw_check(*text);
    EXPECT_EQ(std::count(records.kinds.begin(), records.kinds.end(), "body"), 2);
    EXPECT_EQ(satw_read(*text).faces, 12u);
  }
  // With nothing but faceless bodies there is nothing left after skipping, and the whole call is
  // refused.
  const std::vector<const TrimmedBrep*> none{&empty};
  auto refused = satw::write_breps(none, 1, satw_date);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the brep has no face to write");
}

TEST(SatWrite, KernelPrimitivesReadBack) {
  namespace prim = orvalinth_dravelmont::primitive;
  const struct {
    const char* name;
    prim::Built body;
  } cases[] = {{"cuboid", prim::cuboid(2, 3, 4)},   {"cylinder", prim::cylinder(1, 2)},
               {"cone", prim::cone(1, 2)},          {"sphere", prim::sphere(1)},
               {"torus", prim::torus(3, 1)},        {"wedge", prim::wedge(4, 2, 3, 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bodies are built together with the table, so a primitive that failed to build is caught
    // here, before it is dereferenced and under its own name in the trace.
    ASSERT_TRUE(c.body);
    satw_round_trip(*c.body, true);
  }
}

TrimmedBrep satw_brep_corpus(const std::string& name) {
  auto text = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/brep/" + name);
  EXPECT_TRUE(text);
  auto model = orvalinth_brep_file::Model::parse(*text);
  EXPECT_TRUE(model && model->root);
  auto body = orvalinth_brep_file::convert::trimmed_brep(*model, model->root->shape);
  EXPECT_TRUE(body);
  // A failed conversion has already been recorded above. The empty body returned for it has no
  // faces, so the writer refuses it and the round trip stops there.
  return body ? std::move(*body) : TrimmedBrep{};
}

TEST(SatWrite, CorpusBrepBodiesReadBack) {
  // The flag chooses the measure: solids are compared by volume, and the single face by area.
  const struct {
    const char* name;
    bool solid;
  } cases[] = {{"solid.brep", true}, {"wedge_ok.brep", true}, {"bottle.brep", true},
               {"mal_ecrou.brep", true}, {"face1.brep", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    satw_round_trip(satw_brep_corpus(c.name), c.solid);
  }
}

TEST(SatWrite, CorpusSatBodiesReadBack) {
  for (const char* name : {"cube777.sat", "cylinder.sat", "Dice.sat", "curved_plate.sat"}) {
    SCOPED_TRACE(name);
    auto text = orvalinth::read_file(std::string(ORVALINTH_CORPUS_DIR) + "/sat/" + name);
    ASSERT_TRUE(text);
    // The first reading is the reference, not the file itself, so a lump that our reader cannot
    // convert is missing from both sides of the final comparison.
    const auto first = satw_read(*text);
    // Without this, a file from which nothing converts would compare zero faces with zero.
    ASSERT_FALSE(first.bodies.empty());
    std::vector<const TrimmedBrep*> bodies;
    // These pointers lead into first.bodies, which must stay alive and unchanged until the writing
    // is done.
    for (const auto& b : first.bodies) bodies.push_back(&b);
    auto written = satw::write_breps(bodies, 1, satw_date);
    ASSERT_TRUE(written) << written.error().message();
    satw_check(*written);
    EXPECT_EQ(satw_read(*written).faces, first.faces);
  }
}

// A trim that names no edge id gets an edge of its own without a partner; so does the other use
// of the edge it left.
TEST(SatWrite, TrimWithoutEdgeId) {
  TrimmedBrep body = satw_cuboid();
  // Faces hold indices into the body's loops, and loops hold indices into its trims, so this
  // reaches the first trim of face 0. Its curve and points are kept; only the link to the shared
  // edge goes.
  body.trims[body.loops[body.faces[0].loops[0]].trims[0]].edge.reset();
  auto text = satw_write(body);
  ASSERT_TRUE(text) << text.error().message();
  const auto records = satw_check(*text);
  // The other use keeps the old edge, so all 12 remain, and the trim without an id adds the
  // thirteenth.
  EXPECT_EQ(std::count(records.kinds.begin(), records.kinds.end(), "edge"), 13);
  int alone = 0;
  for (std::size_t k = 0; k < records.kinds.size(); ++k)
    if (records.kinds[k] == "coedge" && records.refs[k][3] == -1) ++alone;
  EXPECT_EQ(alone, 2);
  // A writer given a body without faces writes nothing of it.
  satw::Writer writer;
  auto refused = writer.body(TrimmedBrep{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the brep has no face to write");
  // The refusal must come before a body, transform or lump record is added, or a caller that skips
  // such bodies would be left with records that lead to no face.
  EXPECT_TRUE(writer.records.empty());
}

// Bodies with one thing wrong: each refused with its message.
TEST(SatWrite, Refusals) {
  const struct {
    const char* name;
    // Changes a fresh cuboid in one place. The lambdas capture nothing, which is what lets them
    // convert to this plain function pointer.
    void (*spoil)(TrimmedBrep&);
    const char* message;
  } cases[] = {
      {"weights one short",
       [](TrimmedBrep& b) {
         auto n = orvalinth::nurbs::curve::NurbsCurve::make(1, {{-1, -1.5, -2}, {1, -1.5, -2}}, std::nullopt,
                                                            {0, 0, 1, 1});
         // The curve is damaged after it has been made, leaving one weight for two points. The
         // writer therefore has to compare the counts itself.
         n.weights.pop_back();
         // Every edge curve is replaced, so the first trim written meets the bad one whichever
         // curve it uses, and the message names trim 0.
         for (auto& c : b.edge_curves) c = n;
       },
       "trim 0 lies on a Curve::Nurbs, which SAT cannot be written from here"},
      {"decreasing knot",
       [](TrimmedBrep& b) {
         // The second knot list falls from 1 to 0.5 while the first is in order, so this shows
         // that both directions are checked.
         auto n = orvalinth::nurbs::surface::NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}},
                                                                std::nullopt, {0, 0, 1, 1}, {0, 1, 0.5, 1});
         b.surfaces[*b.faces[0].surface] = n;
       },
       "face 0 is a Surface::Nurbs, which SAT cannot be written from here"},
      {"decreasing curve knot",
       [](TrimmedBrep& b) {
         auto n = orvalinth::nurbs::curve::NurbsCurve::make(1, {{-1, -1.5, -2}, {1, -1.5, -2}}, std::nullopt,
                                                            {0, 1, 0.5, 1});
         for (auto& c : b.edge_curves) c = n;
       },
       "trim 0 lies on a Curve::Nurbs, which SAT cannot be written from here"},
      {"surface weights one long",
       [](TrimmedBrep& b) {
         auto n = orvalinth::nurbs::surface::NurbsSurface::make(1, 1, 2, 2, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}},
                                                                std::nullopt, {0, 0, 1, 1}, {0, 0, 1, 1});
         // Adds a weight beyond those of the four points in the 2 by 2 net; a surplus is refused
         // just like a shortage.
         n.weights.push_back(1);
         b.surfaces[*b.faces[0].surface] = n;
       },
       "face 0 is a Surface::Nurbs, which SAT cannot be written from here"},
      {"curve of degree 0",
       [](TrimmedBrep& b) {
         // One point and two knots fit together for degree 0 (1 + 0 + 1 = 2), so the degree is the
         // only thing wrong.
         for (auto& c : b.edge_curves)
           c = orvalinth::nurbs::curve::NurbsCurve::make(0, {{-1, -1.5, -2}}, std::nullopt, {0, 1});
       },
       "trim 0 lies on a Curve::Nurbs, which SAT cannot be written from here"},
      {"infinite surface",
       [](TrimmedBrep& b) {
         // Relies on the cuboid's faces being planes; std::get throws for another kind. A plane
         // can be written, so the refusal is about the number and not about the kind of surface.
         auto& plane = std::get<orvalinth::nurbs::geometry::Plane>(*b.surfaces[*b.faces[0].surface]);
         plane.frame.origin.x = std::numeric_limits<double>::infinity();
       },
       "face 0's surface holds a number that is not finite"},
      {"no surface", [](TrimmedBrep& b) { b.faces[1].surface.reset(); }, "face 1 has no surface"},
      {"no bound", [](TrimmedBrep& b) { b.faces[2].loops.clear(); }, "face 2 has no bound to write"},
      {"dangling loop", [](TrimmedBrep& b) { b.faces[0].loops[0] = 99; }, "the brep's loop index 99 points at nothing"},
      {"dangling trim", [](TrimmedBrep& b) { b.loops[0].trims[0] = 77; }, "the brep's trim index 77 points at nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new cuboid, so the damage of one does not reach the next.
    TrimmedBrep body = satw_cuboid();
    c.spoil(body);
    auto text = satw_write(body);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), c.message);
  }
}

// A point that is not finite is refused, never written as "inf"; a trim without a curve whose
// points hold a NaN is not taken for a collapsed one.
TEST(SatWrite, NumbersThatAreNotFinite) {
  {
    TrimmedBrep body = satw_cuboid();
    // This is the trim's index in the whole body, not its place in the loop, and it is the number
    // the message gives.
    const auto t = body.loops[body.faces[0].loops[0]].trims[0];
    body.edge_points[*body.trims[t].points].front().x = std::numeric_limits<double>::infinity();
    auto text = satw_write(body);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "trim " + std::to_string(t) + "'s points holds a number that is not finite");
  }
  {
    // A loop of one trim without a curve, its points all at one place but a NaN between them.
    TrimmedBrep body = satw_cuboid();
    // A copy, not a reference: the push_back on the next line may move the list's storage, and
    // corner is still needed after it.
    const orvalinth::math::Vec3 corner = body.edge_points[0].front();
    // The first and last points agree, so looking at the ends alone would take this for a
    // collapsed trim. The NaN needs care as well, because it compares false with every limit and a
    // plain test for "too far" passes over it.
    body.edge_points.push_back({corner, {std::nan(""), corner.y, corner.z}, corner});
    orvalinth_brep::trimmed_brep::LoopTrim trim;
    // The trim refers to the point list just added, so the index must be taken after the
    // push_back. It is given no curve and no edge id.
    trim.points = body.edge_points.size() - 1;
    body.trims.push_back(trim);
    body.loops.push_back({{body.trims.size() - 1}, orvalinth_brep::solid::LoopKind::inner});
    body.faces[0].loops.push_back(body.loops.size() - 1);
    auto text = satw_write(body);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "trim " + std::to_string(body.trims.size() - 1) +
                                          " has no exact curve and is not singular (its points reach NaN from their "
                                          "start)");
    // The same loop without the NaN is dropped whole: nothing left to write for it.
    body.edge_points.back()[1] = corner;
    // With all three points at the corner the trim counts as singular and is left out. That
    // empties its loop, and the writer refuses the face's empty loop instead of silently dropping
    // a bound.
    text = satw_write(body);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "loop " + std::to_string(body.loops.size() - 1) +
                                          " of face 0 has no edge to write: every one of its trims is singular");
  }
}

// Geometry records: the forms of the curve and surface kinds.
TEST(SatWrite, GeometryRecords) {
  namespace g = orvalinth::nurbs::geometry;
  using orvalinth::nurbs::curve::NurbsCurve;
  // Origin, x, y and z. The cross product of x and y is +z, but the frame's z is -z, which makes
  // it left-handed.
  const g::Frame left{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  // The direction of a line is scaled to length 1, and a line without length gets 0 0 1. The
  // circle's normal is x cross y, not the frame's z, so its sense is kept. The ellipse with radii
  // 4 and 1 is written as the major axis 4 0 0 and the ratio 0.25. NURBS ends carry one knot fewer
  // than the usual degree + 1: 3 for the cubic, 2 for the quadratic.
  const struct {
    const char* name;
    g::Curve curve;
    const char* text;
  } curves[] = {
      {"zero-length line", g::Line{{1, 2, 3}, {1, 2, 3}}, "straight-curve $-1 1 2 3 0 0 1 I I"},
      {"line", g::Line{{0, 0, 0}, {0, 2, 0}}, "straight-curve $-1 0 0 0 0 1 0 I I"},
      {"circle on a left-handed frame", g::Circle{2, {0, 1}, left}, "ellipse-curve $-1 0 0 0 0 0 1 2 0 0 1 I I"},
      {"ellipse", g::Ellipse{4, 1, {0, 1}, {}}, "ellipse-curve $-1 0 0 0 0 0 1 4 0 0 0.25 I I"},
      {"straight cubic",
       NurbsCurve::make(3, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, std::nullopt, {0, 0, 0, 0, 1, 1, 1, 1}),
       "intcurve-curve $-1 forward { exactcur nubs 3 open 2\n        0 3 1 3 \n        0 0 0 \n        1 0 0 \n"
       "        2 0 0 \n        3 0 0 \n        0\n        null_surface\n        null_surface\n        nullbs\n"
       "        nullbs\n        I I\n        0\n        0\n        0\n        F 0 F 1 } F 0 F 1"},
      {"rational quadratic",
       NurbsCurve::make(2, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, std::vector<double>{1, 0.5, 1}, {0, 0, 0, 1, 1, 1}),
       "intcurve-curve $-1 forward { exactcur nurbs 2 open 2\n        0 2 1 2 \n        0 0 0 1 \n"
       "        1 1 0 0.5 \n        2 0 0 1 \n        0\n        null_surface\n        null_surface\n"
       "        nullbs\n        nullbs\n        I I\n        0\n        0\n        0\n        F 0 F 1 } F 0 F 1"},
  };
  for (const auto& c : curves) {
    SCOPED_TRACE(c.name);
    auto r = satw::curve_record(c.curve);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->finite);
    EXPECT_EQ(r->text, c.text);
  }
  // An unclamped uniform cubic is clamped: multiplicity 3 at both ends.
  auto uniform = satw::curve_record(NurbsCurve::make(3, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}},
                                                     std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(uniform);
  // Five points of degree 3 on the knots 0 to 8 are defined from 3 to 5. Clamping leaves the three
  // distinct knots 3, 4 and 5 with multiplicities 3, 1 and 3: seven knots, which with the one left
  // out at each end make the nine that five points need.
  EXPECT_NE(uniform->text.find("exactcur nubs 3 open 3\n        3 3 4 1 5 3 \n"), std::string::npos) << uniform->text;
  // Sampled geometry has no exact form to write, so it gives no record.
  EXPECT_FALSE(satw::curve_record(g::Sampled{}));
  // No weights stand for weights of 1: every point is written.
  auto unweighted = NurbsCurve::make(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, std::nullopt, {0, 0, 0.5, 1, 1});
  // Clearing the weights after the curve is made gives the state under test. A writer that took
  // its point count from the weights would write no points at all.
  unweighted.weights.clear();
  auto plain_points = satw::curve_record(unweighted);
  ASSERT_TRUE(plain_points);
  EXPECT_NE(plain_points->text.find("        2 0 0 \n"), std::string::npos) << plain_points->text;

  // The plane writes the frame's own z as its normal and marks the left-handed frame with
  // reverse_v, unlike the circle, which derives its normal. A cylinder is a cone-surface with sine
  // 0 and cosine 1, and its radius 2 is the length of the major axis 2 0 0.
  const struct {
    const char* name;
    g::Surface surface;
    const char* text;
  } surfaces[] = {
      {"left-handed plane", g::Plane{left}, "plane-surface $-1 0 0 0 0 0 -1 1 0 0 reverse_v I I I I"},
      {"cylinder", g::Cylinder{{}, 2}, "cone-surface $-1 0 0 0 0 0 1 2 0 0 1 I I 0 1 forward_v I I I I"},
      {"sphere", g::Sphere{{}, 3}, "sphere-surface $-1 0 0 0 3 1 0 0 0 0 1 forward_v I I I I"},
      {"torus", g::Torus{{}, 3, 1}, "torus-surface $-1 0 0 0 0 0 1 3 1 1 0 0 forward_v I I I I"},
  };
  for (const auto& c : surfaces) {
    SCOPED_TRACE(c.name);
    auto r = satw::surface_record(c.surface);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, c.text);
  }
  // A cone with a negative half-angle: the axis reversed, sine and cosine of the positive angle.
  auto cone = satw::surface_record(g::Cone{{}, 1, -0.3});
  ASSERT_TRUE(cone);
  // A half-angle of -0.3 about 0 0 1 is the same cone as 0.3 about 0 0 -1. The expected sine and
  // cosine go through the writer's own number function, so the digits agree exactly.
  EXPECT_EQ(cone->text, "cone-surface $-1 0 0 0 0 0 -1 1 0 0 1 I I " + satw::number(std::sin(0.3)) + " " +
                            satw::number(std::cos(0.3)) + " forward_v I I I I");
  // A net whose first row collapses to a pole: u singularity "low".
  auto pole = satw::surface_record(orvalinth::nurbs::surface::NurbsSurface::make(
      1, 1, 2, 2, {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}}, std::nullopt, {0, 0, 1, 1}, {0, 0, 1, 1}));
  ASSERT_TRUE(pole);
  // The first two of the four points, both at 0 0 1, form the first row in u. Only the low end of
  // u is therefore marked, and v stays "none". The closing "2 2" counts the distinct knots in each
  // direction.
  EXPECT_TRUE(pole->text.starts_with("spline-surface $-1 forward { exactsur nubs 1 1 open open low none 2 2\n"))
      << pole->text;
}

// An extrusion of a straight profile becomes a spline surface covering the face's edge points with
// one percent to spare at each end.
TEST(SatWrite, ExtrusionRange) {
  namespace g = orvalinth::nurbs::geometry;
  TrimmedBrep body = satw_cuboid();
  // A profile at z = 0 swept along (0, 0, 2), so the parameter along the sweep is z / 2: a point
  // at z = 1 lies at 0.5.
  const g::Surface extrusion{g::Extrusion{g::Curve{orvalinth::nurbs::curve::NurbsCurve::make(
                                              1, {{-1, -1.5, 0}, {1, -1.5, 0}}, std::nullopt, {0, 0, 1, 1})},
                                          {0, 0, 2}}};
  // A side face: its edge points span the height.
  std::size_t face = 0;
  double lo = 0, hi = 0;
  // Runs until a face with some height is found. A face of constant z leaves hi equal to lo and is
  // passed over, and the limits are reset for each face so that heights from different faces do
  // not mix.
  for (std::size_t f = 0; f < body.faces.size() && !(hi > lo); ++f) {
    face = f;
    lo = 1e300;
    hi = -1e300;
    for (auto l : body.faces[f].loops)
      for (auto t : body.loops[l].trims)
        for (const auto& p : body.edge_points[*body.trims[t].points]) {
          lo = std::min(lo, p.z / 2);
          hi = std::max(hi, p.z / 2);
        }
  }
  ASSERT_GT(hi, lo);
  const auto [a, b] = satw::extrusion_range(body, face, extrusion, {0, 0, 2});
  // If the face reaches from z = -2 to 2, lo and hi are -1 and 1, the margin is 0.02 and the range
  // is -1.02 to 1.02.
  const double margin = 0.01 * (hi - lo);
  EXPECT_NEAR(a, lo - margin, 1e-12);
  EXPECT_NEAR(b, hi + margin, 1e-12);
  // No way along the direction: the whole default range.
  EXPECT_EQ(satw::extrusion_range(body, face, extrusion, {0, 0, 0}), (std::pair<double, double>{0, 1}));
  auto r = satw::face_surface_record(body, face, extrusion);
  ASSERT_TRUE(r);
  // Degree 1 in both directions: the straight profile in one and the straight sweep in the other,
  // each with two distinct knots. No weights are needed, hence nubs.
  EXPECT_TRUE(r->text.starts_with("spline-surface $-1 forward { exactsur nubs 1 1 open open none none 2 2\n"))
      << r->text;
}

TEST(SatWrite, SavesAtomically) {
  const TrimmedBrep cube = satw_cuboid();
  const std::vector<const TrimmedBrep*> bodies{&cube};
  const std::string path = ::testing::TempDir() + "/satw_cube.sat";
  ASSERT_TRUE(satw::save_breps(path, bodies, 1));
  auto back = orvalinth::read_file(path);
  ASSERT_TRUE(back);
  // save_breps is given no date here, so the file is judged by what reads back from it and not by
  // its exact text.
  EXPECT_EQ(satw_read(*back).faces, 6u);
  // A directory that does not exist must come back as a refusal in the result, not as an
  // exception.
  auto refused = satw::save_breps(::testing::TempDir() + "/no/such/dir/x.sat", bodies, 1);
  EXPECT_FALSE(refused);
}

}  // namespace
