// Solids, placed solids and assembly objects written as STEP through the object layer, read
// back by the STEP reader.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "abi_fixtures.hpp"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont_abi/assembly.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {

using orvalinth_dravelmont_abi::Solid;
namespace output = orvalinth_dravelmont_abi::output;
namespace colour = orvalinth_dravelmont_abi::colour;
using std::numbers::pi;

// What survives a trip through a STEP file, gathered over all nodes of the document read back.
struct StepOutputRead {
  std::vector<std::string> names;
  std::vector<orvalinth::Rgba> colours;
  double volume = 0;
  std::size_t bodies = 0;
};

// Parses STEP text and sums up its nodes. A failed read is recorded as a test failure and gives an
// empty result, so the caller's own checks fail too instead of dereferencing a missing document.
StepOutputRead step_output_read(const std::string& text) {
  StepOutputRead out;
  const auto registry = orvalinth_step::registry::SchemaRegistry::builtin();
  auto doc = orvalinth_step_ap::StepApReader(registry).read(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, false, false, nullptr);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  if (!doc) return out;
  for (const auto& n : doc->nodes) {
    out.names.push_back(n.name);
    out.colours.insert(out.colours.end(), n.colours.begin(), n.colours.end());
    // Names and colours are taken before this check, so nodes that only group others still
    // contribute them.
    if (!n.has_geometry) continue;
    if (const auto* mesh = doc->geometry->get_mesh(n.index)) {
      ++out.bodies;
      // The absolute value is taken body by body, so an inward-wound body cannot cancel another.
      // Overlapping bodies count in full.
      out.volume += std::fabs(mesh->signed_volume());
    }
  }
  return out;
}

// Compares colours exactly, alpha included, so it suits values that the file carries without
// rounding, such as 0 and 1.
bool step_output_has(const std::vector<orvalinth::Rgba>& list, orvalinth::Rgba c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

// Layers three paints on one box: red for the body, green for face 1 and blue for edge 0. The name
// holds a UTF-8 letter, apostrophes and a backslash, which STEP strings must encode or double, so
// reading it back tests the escaping both ways.
Solid step_output_painted_box() {
  auto box = abi_fixtures::cuboid(2, 3, 4);
  auto named = orvalinth_dravelmont_abi::solid::with_name(box, "Bo\xC3\xAEte 'A' \\ x");
  auto red = colour::coloured(*named, std::nullopt, {1, 0, 0});
  auto green = colour::coloured(*red, 1, {0, 1, 0});
  const std::uint32_t edge0[] = {0};
  return std::move(*colour::edges_coloured(*green, std::span<const std::uint32_t>(edge0), {0, 0, 1}));
}

TEST(StepOutput, NamedColouredSolidChoosesAp242AndReadsBack) {
  const Solid box = step_output_painted_box();
  const Solid* list[] = {&box};
  // With no schema given the writer chooses one itself, and for this painted solid it takes AP242.
  auto text = output::step(list, std::nullopt, 1);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("FILE_SCHEMA(('AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF'));"), std::string::npos);
  const auto read = step_output_read(*text);
  EXPECT_NE(std::find(read.names.begin(), read.names.end(), "Bo\xC3\xAEte 'A' \\ x"), read.names.end());
  EXPECT_TRUE(step_output_has(read.colours, {1, 0, 0, 1}));
  // The box is 2 * 3 * 4 = 24, with one percent allowed for the meshing and the round trip.
  EXPECT_NEAR(read.volume, 24, 0.24);

  // A schema without colour entities writes the same solid plain.
  auto plain = output::step(list, "config_control_design", 1);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->find("COLOUR_RGB"), std::string::npos);
  // AP214 by name, blanks around it.
  auto ap214 = output::step(list, " automotive_design ", 1);
  ASSERT_TRUE(ap214) << ap214.error();
  // The header carries the schema name in upper case although it was asked for in lower case.
  EXPECT_NE(ap214->find("FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));"), std::string::npos);
  EXPECT_TRUE(step_output_has(step_output_read(*ap214).colours, {1, 0, 0, 1}));
}

TEST(StepOutput, SeveralSolidsAreOneProductNamedBody) {
  auto a = abi_fixtures::cuboid(1, 1, 1);
  auto b = orvalinth_dravelmont_abi::solid::translate(a, 5, 0, 0);
  ASSERT_TRUE(b);
  // Both solids are unnamed unit cubes, the second moved 5 along x, so the total volume is 2.
  const Solid* list[] = {&a, &*b};
  auto text = output::step(list, std::nullopt, 0);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("PRODUCT('1','body','',"), std::string::npos);
  const auto read = step_output_read(*text);
  // Sharing one product does not merge the solids: each is still read back as a body of its own.
  EXPECT_EQ(read.bodies, 2u);
  EXPECT_NEAR(read.volume, 2, 0.02);  // the reader keeps the file's metres
}

// The bracket: a grey plate and a red post placed twice.
struct StepOutputBracket {
  Solid plate, post;
  // Each row is an origin followed by the x, y and z axes. Only the origins differ: the plate
  // stays put and the posts go to x = -20 and x = 20, both at z = 5.
  double frames[3][12] = {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
                          {-20, 0, 5, 1, 0, 0, 0, 1, 0, 0, 0, 1},
                          {20, 0, 5, 1, 0, 0, 0, 1, 0, 0, 0, 1}};

  StepOutputBracket()
      : plate(*colour::coloured(abi_fixtures::cuboid(60, 40, 10), std::nullopt, {0.8, 0.8, 0.8})),
        post(*colour::coloured(abi_fixtures::solid_of(orvalinth_dravelmont::primitive::cylinder(5, 30)), std::nullopt,
                               {1, 0, 0})) {}
};

TEST(StepOutput, BracketAsPlacedSolidsAndAsAnAssemblyObject) {
  StepOutputBracket bracket;
  // The plate is 60 * 40 * 10 = 24000 and each post is pi * 25 * 30 = 750 pi, counted twice.
  const double volume = 24000 + 1500 * pi;
  const std::pair<std::string, const Solid*> parts[] = {{"plate", &bracket.plate}, {"post", &bracket.post}};
  std::vector<output::PartPlacement> placements;
  for (std::size_t i = 0; i < 3; ++i) {
    output::PartPlacement p;
    // The part number indexes the parts list, so placements 1 and 2 both refer to the single post
    // entry.
    p.part = i == 0 ? 0 : 1;
    std::copy(std::begin(bracket.frames[i]), std::end(bracket.frames[i]), p.frame.begin());
    placements.push_back(p);
  }
  auto placed = output::step_assembly(parts, placements, std::nullopt, 1);
  ASSERT_TRUE(placed) << placed.error();
  auto read = step_output_read(*placed);
  // The total is reached only if the post is read back at both of its placements; a single one
  // would fall short by 750 pi, about 8 percent.
  EXPECT_NEAR(read.volume, volume, volume * 0.01);
  EXPECT_TRUE(step_output_has(read.colours, {1, 0, 0, 1}));

  auto assembly = orvalinth_dravelmont_abi::assembly::Assembly::make("bracket");
  ASSERT_TRUE(assembly);
  // The same plate, posts and frames are now placed through an assembly object, so its file must
  // give the same volume as the flat list above.
  ASSERT_TRUE(assembly->place(bracket.plate, bracket.frames[0], 12, "plate"));
  ASSERT_TRUE(assembly->place(bracket.post, bracket.frames[1], 12, "post"));
  ASSERT_TRUE(assembly->place(bracket.post, bracket.frames[2], 12, "post 2"));
  auto tree = assembly->step(std::nullopt, 1);
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_NE(tree->find("PRODUCT('1','bracket','',"), std::string::npos);
  read = step_output_read(*tree);
  EXPECT_NEAR(read.volume, volume, volume * 0.01);
  // Parts of unnamed solids are products named "part"; placement names go to the occurrences.
  for (const char* name : {"bracket", "part"})
    EXPECT_NE(std::find(read.names.begin(), read.names.end(), name), read.names.end())
        << name << " among " << ::testing::PrintToString(read.names);

  // Links name the schema's shortfall when AP203 is asked for by name.
  const std::string_view members[] = {"post"};
  // The link is added only after the assembly has been written and read, since from here on a
  // schema without kinematic entities is refused.
  ASSERT_TRUE(assembly->link("arm", members));
  EXPECT_EQ(assembly->step("config_control_design", 1).error(),
            "assembly_step: the schema has no kinematic entities, which this assembly's mechanism needs (AP242 has "
            "them)");
}

TEST(StepOutput, WriterRefusalsCarryTheOperation) {
  auto box = abi_fixtures::cuboid(1, 1, 1);
  const std::pair<std::string, const Solid*> parts[] = {{"a", &box}};
  // The frame is a valid identity and only the part number is wrong: 3, where the list has a
  // single entry.
  output::PartPlacement nowhere{3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}};
  EXPECT_EQ(output::step_assembly(parts, {&nowhere, 1}, std::nullopt, 0).error(),
            "step_assembly: placement 0 names no part");
}

}  // namespace
