// The model: record tables, chains, attributes folded into names and properties, encodings.
#include <gtest/gtest.h>

#include <string>

#include "orvalinth_acis/model.hpp"
#include "sat_text.hpp"

namespace {

using orvalinth_acis::Model;

TEST(SatModel, RecordNumbersAndTables) {
  auto model = Model::parse_counting(sat_test::file({"body $-1 $1 $-1 $-1 #", "lump $-1 $-1 $-1 $0 #"}), false);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->slot_count(), 2u);
  EXPECT_EQ(model->bodies(), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(model->lumps_of(0), (std::vector<std::uint64_t>{1}));

  // This text has 8 tokens: the version, `-1000`, `body`, four references and `#`. The `x` record
  // adds 9, and with 17 the same number is accepted, so the bound grows with the token count
  // without being equal to it.
  const std::string far = "106\n-1000 body $-1 $1 $-1 $-1 #\n";
  auto refused = Model::parse_counting(far, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "line 2: a record numbered 1000 cannot exist in a file with only 8 tokens");
  auto kept = Model::parse_counting(far + "x 1 2 3 4 5 6 7 #\n", false);
  ASSERT_TRUE(kept) << kept.error();
  // Slots are counted up to the highest number, 0 to 1000, while `slots` holds just the two
  // records present.
  EXPECT_EQ(kept->slot_count(), 1001u);
  EXPECT_EQ(kept->slots.size(), 2u);

  auto twice = Model::parse_counting("400 0 1 0\n@1 a @1 b @1 c\n1 1e-6 1e-10\n-0 body $-1 $-1 $-1 $-1 #\n"
                                     "-0 body $-1 $-1 $-1 $-1 #\n",
                                     false);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "line 5: record 0 is defined twice");
}

TEST(SatModel, ChainsEndAtRepeats) {
  auto model = Model::parse_counting(
      sat_test::file({"body $-1 $1 $-1 $-1 #", "lump $-1 $2 $-1 $0 #", "lump $-1 $1 $-1 $0 #"}), false);
  ASSERT_TRUE(model) << model.error();
  // Lump 2 points back to lump 1, which is already listed, so the walk stops there.
  EXPECT_EQ(model->lumps_of(0), (std::vector<std::uint64_t>{1, 2}));
  // Record 1 is a lump, and its second reference would lead to lump 2 if it were read as a body.
  EXPECT_TRUE(model->lumps_of(1).empty());
}

TEST(SatModel, AttributesFoldIntoNameAndProperties) {
  auto model = Model::parse_counting(
      sat_test::file({"body $1 $-1 $-1 $-1 #", "name_attrib-gen-attrib $-1 $2 $-1 $0 @5 first #",
                      "name_attrib-gen-attrib $-1 $3 $1 $0 @6 second #",
                      "string_attrib-name_attrib-gen-attrib $-1 $4 $2 $0 @17 ATTRIB_XACIS_NAME @5 third #",
                      "named_real_attribute-attrib $-1 $5 $3 $0 @4 mass 2.5 #",
                      "rgb_color-st-attrib $-1 $-1 $4 $0 0.25 0.5 1 #"}),
      false);
  ASSERT_TRUE(model) << model.error();
  const auto a = orvalinth_acis::read_attributes(*model, 0);
  // The later generic name replaces the first, while the text under ATTRIB_XACIS_NAME neither
  // replaces it nor becomes a property.
  EXPECT_EQ(a.name, "second");
  ASSERT_EQ(a.properties.size(), 1u);
  EXPECT_EQ(a.properties[0].name, "mass");
  EXPECT_EQ(a.properties[0].value.display(), "2.5");
  // The record gives three components; the fourth is filled in as 1.
  EXPECT_EQ(a.colour, (orvalinth::Rgba{0.25f, 0.5f, 1, 1}));
}

// Attributes of classes not read sit in the chain like the others: the walk passes over them to
// a colour given by number, and ends where a chain comes back on itself.
TEST(SatModel, ChainsPassOverAttributesNotRead) {
  auto model = Model::parse_counting(
      sat_test::file({"body $1 $-1 $-1 $-1 #", "id-tsl-attrib $-1 $2 $-1 $0 2954 #",
                      "display-tsl-attrib $-1 $3 $1 $0 1 #", "colour-tsl-attrib $-1 $-1 $2 $0 1 #",
                      "body $5 $-1 $-1 $-1 #", "id-tsl-attrib $-1 $6 $-1 $4 7 #", "id-tsl-attrib $-1 $5 $5 $4 8 #"}),
      false);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(orvalinth_acis::read_attributes(*model, 0).colour, (orvalinth::Rgba{1, 0, 0, 1}));
  // Records 5 and 6 point at each other and hold no colour, so this returns only because the walk
  // notices the repeat.
  EXPECT_FALSE(orvalinth_acis::read_attributes(*model, 4).colour);
  EXPECT_TRUE(model->attributes_of(4).empty());
}

TEST(SatModel, ByteOrderMarkAndLatin1) {
  // The literal is split after `\xDF` because a hex escape takes in all the hex digits that follow
  // it, here the `e1`.
  const std::string text = sat_test::file({"body $1 $-1 $-1 $-1 #", "name_attrib-gen-attrib $-1 $-1 $-1 $0 @6 Gr\xFC\xDF""e1 #"});
  auto bom = Model::from_bytes("\xEF\xBB\xBF" + sat_test::file({"body $-1 $-1 $-1 $-1 #"}));
  ASSERT_TRUE(bom) << bom.error();
  EXPECT_TRUE(bom->notes.empty());
  auto latin = Model::from_bytes(text);
  ASSERT_TRUE(latin) << latin.error();
  // The 6 counts characters: as UTF-8 the name is 8 bytes long, and a count of 6 bytes would end
  // before `e1`.
  EXPECT_EQ(orvalinth_acis::read_attributes(*latin, 0).name, "Gr\xC3\xBC\xC3\x9F""e1");
  ASSERT_FALSE(latin->notes.empty());
  EXPECT_NE(latin->notes.back().find("the file's text is not UTF-8"), std::string::npos);
}

}  // namespace
