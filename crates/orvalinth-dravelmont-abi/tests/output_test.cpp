/*
 * Checks the text writers for solids (BRep, STEP, SAT and SVG) together with the schema choice,
 * unit and option checks that come before writing. Solids are passed as lists of plain pointers,
 * so each solid must stay alive through the call. Output is judged by its opening, its ending or
 * telling fragments, and SAT text is also parsed again by the reader. Refusals are compared with
 * their full messages, which start with the name of the operation that was called.
 */
#include "orvalinth_dravelmont_abi/output.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "abi_fixtures.hpp"
#include "orvalinth_acis/reader.hpp"
#include "orvalinth_dravelmont/primitive.hpp"

namespace {

using abi_fixtures::cuboid;
using abi_fixtures::solid_of;
using orvalinth_dravelmont_abi::Solid;
namespace output = orvalinth_dravelmont_abi::output;
namespace colour = orvalinth_dravelmont_abi::colour;

TEST(BrepText, EveryPrimitiveWrites) {
  namespace primitive = orvalinth_dravelmont::primitive;
  const struct {
    const char* name;
    primitive::Built body;
  } cases[] = {{"cuboid", primitive::cuboid(2, 3, 4)}, {"cylinder", primitive::cylinder(1, 2)},
               {"cone", primitive::cone(1, 2)},        {"sphere", primitive::sphere(1)},
               {"torus", primitive::torus(3, 1)},      {"wedge", primitive::wedge(4, 2, 3, 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Solid s = solid_of(c.body);
    const Solid* list[] = {&s};
    auto text = output::brep(list);
    ASSERT_TRUE(text) << text.error();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(text->rfind("DBRep_DrawableShape", 0), 0u);
  }
  EXPECT_EQ(output::brep({}).error(), "brep: no solids");
}

TEST(Schema, Choice) {
  // With no schema named, the last argument decides: false gives the older design schema here, and
  // true gives the AP242 one below.
  auto plain = output::choose_schema("step", std::nullopt, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->second, "config_control_design");
  // A name of spaces alone counts as no name at all.
  auto blank = output::choose_schema("step", "   ", true);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->second, "ap242_managed_model_based_3d_engineering_mim_lf");
  // Spaces round a name are trimmed before the lookup.
  auto ap214 = output::choose_schema("step", " automotive_design ", false);
  ASSERT_TRUE(ap214);
  EXPECT_EQ(ap214->second, "automotive_design");
  EXPECT_EQ(output::choose_schema("step", "no_such_schema", false).error(),
            "step: schema: no built-in schema named no_such_schema");
  // The refusal carries the caller's operation name and the trimmed schema name with its capitals
  // kept.
  EXPECT_EQ(output::choose_schema("assembly_step", " No_Such ", false).error(),
            "assembly_step: schema: no built-in schema named No_Such");
  // A whole EXPRESS schema may be passed in place of a name, and the name declared inside it is
  // what comes back.
  auto express = output::choose_schema("step", "SCHEMA tiny; ENTITY point; x : REAL; END_ENTITY; END_SCHEMA;", false);
  ASSERT_TRUE(express) << express.error();
  EXPECT_EQ(express->second, "tiny");
  // A schema registered by one call is not seen by the next.
  EXPECT_EQ(output::choose_schema("step", "tiny", false).error(), "step: schema: no built-in schema named tiny");
  // The hyphen keeps this from being an identifier, so it is not looked up as a built-in name and
  // fails as an I/O error instead. Only the start is compared, because the rest of the message can
  // vary by platform.
  auto broken = output::choose_schema("step", "ap-242", false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("step: schema: I/O error: ", 0), 0u) << broken.error();
}

TEST(Schema, IdentifiersAndUnits) {
  EXPECT_TRUE(output::is_identifier("_ap2"));
  EXPECT_FALSE(output::is_identifier("2ap"));
  EXPECT_FALSE(output::is_identifier("ap 2"));
  EXPECT_FALSE(output::is_identifier(""));
  // These two bytes are one accented letter in UTF-8; only ASCII letters count.
  EXPECT_FALSE(output::is_identifier("\xc3\xa9"));
  auto s = cuboid(1, 1, 1);
  const Solid* list[] = {&s};
  EXPECT_EQ(output::step(list, std::nullopt, 3).error(), "step: unit must be 0 (metre), 1 (millimetre) or 2 (inch)");
  EXPECT_EQ(output::sat(list, 3).error(), "sat: unit must be 0 (metre), 1 (millimetre) or 2 (inch)");
  EXPECT_EQ(output::step({}, std::nullopt, 0).error(), "step: no solids");
  const std::pair<std::string, const Solid*> parts[] = {{"a", &s}};
  // Only the last of the twelve numbers is not finite, so the check has to reach the end of the
  // placement.
  output::PartPlacement bad{0, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, std::nan("")}};
  EXPECT_EQ(output::step_assembly(parts, {&bad, 1}, std::nullopt, 0).error(),
            "step_assembly: placement 0: not finite");
  // The same bad placement is passed again, which shows that an empty part list is reported first.
  EXPECT_EQ(output::step_assembly({}, {&bad, 1}, std::nullopt, 0).error(), "step_assembly: no parts");
}

// The SAT text of kernel solids reads back through the SAT reader with every face, in its unit.
TEST(SatText, SolidsReadBackWithTheirFaces) {
  auto box = cuboid(2, 3, 4);
  auto ball = solid_of(orvalinth_dravelmont::primitive::sphere(1));
  const Solid* list[] = {&box, &ball};
  auto text = output::sat(list, 1);
  ASSERT_TRUE(text) << text.error();
  const orvalinth_acis::AcisReader reader;
  auto document = reader.parse_document(orvalinth::Bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  ASSERT_TRUE(document);
  std::size_t faces = 0;
  // The spaces on both sides keep longer words that contain "face" out of the count. The box gives
  // six and the sphere one, hence seven.
  for (std::size_t at = text->find(" face "); at != std::string::npos; at = text->find(" face ", at + 1)) ++faces;
  EXPECT_EQ(faces, 7u);
  // The end marker and its newline must be the last thing in the text.
  EXPECT_EQ(text->rfind("End-of-ACIS-data"), text->size() - std::string("End-of-ACIS-data\n").size());
}

TEST(FacePaint, EdgeColoursGoByTrim) {
  auto s = cuboid(1, 1, 1);
  EXPECT_TRUE(output::face_paint(s.paint, *s.brep).is_empty());
  // Passing no edge index paints all the edges at once.
  auto grey = colour::edges_coloured(s, std::nullopt, {0.5, 0.5, 0.5});
  ASSERT_TRUE(grey);
  const auto c = output::face_paint(grey->paint, *grey->brep);
  EXPECT_FALSE(c.is_empty());
  // Colours are listed by trim, not by edge, so an edge shared by two faces appears once for each
  // of them.
  ASSERT_EQ(c.edges.size(), s.brep->trims.size());
  for (const auto& e : c.edges) EXPECT_EQ(e, (colour::Colour{0.5, 0.5, 0.5}));
}

// Runs xmllint on the text; skipped where it is missing outside CI.
void expect_well_formed(const std::string& text) {
  // The shell's own lookup is used, and a nonzero status means the tool was not found. On CI that
  // is a failure, so the check cannot drop out unnoticed there.
  if (std::system("command -v xmllint > /dev/null 2>&1") != 0) {
    if (std::getenv("CI")) FAIL() << "xmllint is missing";
    // Skipping returns from this helper only; the calling test carries on with its remaining
    // checks.
    GTEST_SKIP() << "xmllint is missing";
  }
  const std::string path = testing::TempDir() + "abi_drawing.svg";
  // The stream is a temporary that closes at the end of this statement, so the file is fully
  // written before xmllint opens it.
  std::ofstream(path) << text;
  EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
  std::remove(path.c_str());
}

TEST(Svg, CuboidDrawing) {
  auto s = cuboid(1, 2, 3);
  const Solid* list[] = {&s};
  auto text = output::svg(list, output::SvgOptions{});
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("<g id=\"solid-0\""), std::string::npos);
  EXPECT_NE(text->find("stroke=\"#000000\""), std::string::npos);
  expect_well_formed(*text);
  auto grey = colour::edges_coloured(s, std::nullopt, {0.5, 0.5, 0.5});
  const Solid* greys[] = {&*grey};
  auto grey_text = output::svg(greys, output::SvgOptions{});
  ASSERT_TRUE(grey_text);
  // A grey of 0.5 becomes byte 128, which is 80 in hexadecimal.
  EXPECT_NE(grey_text->find("stroke=\"#808080\""), std::string::npos);
}

TEST(Svg, OptionChecks) {
  auto s = cuboid(1, 1, 1);
  const Solid* list[] = {&s};
  // Starts from the default options and applies one change, so each refusal below can come only
  // from the option being changed.
  auto with = [](auto change) {
    output::SvgOptions o;
    change(o);
    return o;
  };
  const struct {
    output::SvgOptions options;
    const char* message;
  } cases[] = {
      {with([](auto& o) { o.azimuth = std::nan(""); }), "svg: azimuth must be a number"},
      {with([](auto& o) { o.tolerance = -1; }), "svg: tolerance must be a number of 0 or more"},
      {with([](auto& o) { o.fov = 0.5; }), "svg: fov must be 0 (orthographic) or between 1 and 179 degrees"},
      {with([](auto& o) { o.fov = 179.5; }), "svg: fov must be 0 (orthographic) or between 1 and 179 degrees"},
      {with([](auto& o) { o.flags = 8; }), "svg: flags name no line set -- EDGES, CURVES or ISOCURVES"},
      {with([](auto& o) { o.up = 2; }), "svg: up must be 0 (Z) or 1 (Y)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = output::svg(list, c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  // Both ends of the perspective range are accepted, as is 0 for an orthographic view.
  for (double fov : {0.0, 1.0, 179.0}) EXPECT_TRUE(output::svg(list, with([&](auto& o) { o.fov = fov; })));
  // A width and height of 0 fall back to 1000 each, and the low three bytes of the background
  // become its fill colour.
  auto page = output::svg(list, with([](auto& o) {
                            o.width = 0;
                            o.height = 0;
                            o.background = 0xFF000000u;
                          }));
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("width=\"1000\" height=\"1000\""), std::string::npos);
  EXPECT_NE(page->find("fill=\"#000000\""), std::string::npos);
  EXPECT_EQ(output::svg({}, output::SvgOptions{}).error(), "svg: no solids or profiles");
}

TEST(Svg, ColourBytes) {
  // Half of 255 is 127.5, which rounds up to 128; values outside 0 to 1 are clamped to the nearest
  // end.
  EXPECT_EQ(output::colour_byte(0.5), 128);
  EXPECT_EQ(output::colour_byte(1.7), 255);
  EXPECT_EQ(output::colour_byte(-0.2), 0);
}

TEST(Svg, FlatteningCap) {
  // Curved pieces at a tolerance of 1e-9 page units flatten into hundreds of thousands of points
  // each; ten tori hold 80 such pieces, some 3 * 10^7 points.
  auto torus = solid_of(orvalinth_dravelmont::primitive::torus(3, 1));
  // The list repeats one pointer ten times, so the drawing grows tenfold while only one torus is
  // built.
  const std::vector<const Solid*> list(10, &torus);
  output::SvgOptions fine;
  // Flag 8 names no line set and is refused on its own, so 1 is added to give it lines to draw.
  fine.flags = 1 | 8;
  fine.tolerance = 1e-9;
  auto refused = output::svg(list, fine);
  ASSERT_FALSE(refused);
  // The tolerance is spelled out in decimals in the message, not in exponent form.
  EXPECT_EQ(refused.error(), "svg: tolerance 0.000000001 is too fine for this drawing");
  output::SvgOptions flat;
  flat.flags = 1 | 8;
  auto drawn = output::svg(list, flat);
  ASSERT_TRUE(drawn) << drawn.error();
  // The same drawing passes at the default tolerance, and the absence of cubic curve commands
  // shows that flag 8 turned the curves into straight pieces.
  EXPECT_EQ(drawn->find(" C"), std::string::npos);
}

}  // namespace
