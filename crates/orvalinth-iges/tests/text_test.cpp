// Cards, parameter values, the global section and directory entries.
#include <gtest/gtest.h>

#include "iges_text.hpp"
#include "orvalinth_iges/card.hpp"
#include "orvalinth_iges/model.hpp"
#include "orvalinth_iges/value.hpp"

namespace {

using namespace orvalinth_iges;
using iges_test::TestEntity;

// Pads or cuts the text to 72 columns, puts the section letter in column 73 and appends the
// sequence text as given, with no line end. Unlike `iges_test::card`, it lets a test pass a
// signed, short or empty sequence field.
std::string line(const std::string& data, char section, const std::string& sequence) {
  std::string l = data;
  l.resize(72, ' ');
  return l + section + sequence;
}

TEST(Cards, LineEndsBannersAndSequenceNumbers) {
  // The second card is only 75 characters long: a sequence field need not fill its seven columns,
  // and a plus sign is read as part of the number.
  const std::string a = line("first", 'S', "      1"), b = line("second", 'G', "+2");
  // Lines before the first card may be banners, and blank lines between cards are skipped, so four
  // lines give two cards.
  auto lf = card::read("a banner\n" + a + "\n\n" + b + "\n");
  auto crlf = card::read(a + "\r\n" + b + "\r\n");
  ASSERT_TRUE(lf && crlf);
  ASSERT_EQ(lf->size(), 2U);
  EXPECT_EQ((*lf)[0].text, (*crlf)[0].text);
  EXPECT_EQ((*lf)[0].text.size(), 72U);
  EXPECT_EQ((*lf)[1].sequence, 2U);
  EXPECT_EQ((*lf)[1].section, card::Section::global);
  // A card of exactly 73 characters is numbered by its position.
  auto short_card = card::read(a + "\n" + line("x", 'd', ""));
  ASSERT_TRUE(short_card);
  EXPECT_EQ((*short_card)[1].sequence, 2U);
  // The section letter counts in lower case too.
  EXPECT_EQ((*short_card)[1].section, card::Section::directory);

  // Once a card has been read, a line that is not one is an error, where before the first card it
  // would pass as a banner. Lines are counted from 1.
  EXPECT_EQ(card::read(a + "\nnot a card\n").error(), "line 2 is not an IGES card");
  EXPECT_EQ(card::read("\n  \nbanner only\n").error(), "no IGES cards in this file");
}

TEST(Values, TokensAndTheirErrors) {
  using value::Value;
  const auto text = [](const Value& v) { return std::get<value::Text>(v).value; };
  // The text has nine fields but gives ten values. A string ends where its count says, so the
  // blank between the second `3Habc` and its comma is read as an empty value of its own, at index
  // 2.
  auto v = value::parse("3Habc,3Habc ,1.5D3,-0,TRUE,False,,4Ha;b;,7;ignored", ',', ';');
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->size(), 10U);
  EXPECT_EQ(text((*v)[0]), "abc");
  EXPECT_EQ(text((*v)[1]), "abc");
  EXPECT_TRUE(std::holds_alternative<value::Empty>((*v)[2]));
  // `D` marks an exponent just as `E` does: 1.5D3 is 1500.
  EXPECT_EQ(std::get<value::Real>((*v)[3]).value, 1500.0);
  EXPECT_EQ(std::get<value::Integer>((*v)[4]).value, 0);
  EXPECT_TRUE(std::get<value::Bool>((*v)[5]).value);
  EXPECT_FALSE(std::get<value::Bool>((*v)[6]).value);
  EXPECT_TRUE(std::holds_alternative<value::Empty>((*v)[7]));
  // The count of 4 covers both semicolons, so neither ends the record. The one after the 7 does,
  // and `ignored` is not read.
  EXPECT_EQ(text((*v)[8]), "a;b;");
  EXPECT_EQ(std::get<value::Integer>((*v)[9]).value, 7);

  // Each message quotes the offending token without its delimiter. Twenty nines have the form of
  // an integer but are too large for one, and 1e999 is beyond the range of a double.
  const struct {
    const char* text;
    const char* error;
  } failures[] = {
      {"3HabcX,", "cannot read `X`"},
      {".,", "cannot read `.`"},
      {"-;", "cannot read `-`"},
      {"1.5E;", "cannot read `1.5E`"},
      {"99999999999999999999;", "`99999999999999999999` does not fit in an integer"},
      {"1e999;", "`1e999` is not a number"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    auto r = value::parse(f.text, ',', ';');
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), f.error);
  }
  // A count past the end takes the rest, delimiters and all.
  auto rest = value::parse("9Hab;", ',', ';');
  ASSERT_TRUE(rest);
  // The count asks for 9 characters and 3 are left, so the semicolon becomes part of the text.
  EXPECT_EQ(text((*rest)[0]), "ab;");
  // A run of digits as long as the text costs one pass.
  auto digits = value::parse(std::string(200000, '1') + ".5;", ',', ';');
  // The number is far too large for a double, so parsing has to fail. Only the failure is checked;
  // the time is not measured.
  EXPECT_FALSE(digits);
}

TEST(Global, DelimitersUnitsAndNotes) {
  // The second case leaves both delimiters empty and gets the comma and semicolon, and its flag 6
  // means metres without a name. In the fourth, flag 1 alone would mean inches, but the name `mm`,
  // stripped of its blanks, wins and gives 0.001.
  const struct {
    std::string global;
    char32_t parameter, record;
    double metres;
    const char* note;  // a text the units note holds, or "" for none
  } cases[] = {
      {iges_test::global_of("2", "2HMM"), ',', ';', 0.001, ""},
      {",,4Htest,,,,32,38,6,308,15,,1.0,6,,;", ',', ';', 1.0, ""},
      {"1H//1H|/4Htest/4Hpart/4Htest/4Htest/32/38/6/308/15/4Htest/1.0/1/4HINCH|", '/', '|', 0.0254, ""},
      {iges_test::global_of("1", "4H mm "), ',', ';', 0.001, ""},
      // No unit named: the IGES default, the inch, with a note naming the flag.
      {iges_test::global_of("0", ""), ',', ';', 0.0254, "units flag 0"},
      {iges_test::global_of("3", ""), ',', ';', 0.0254, "units flag 3"},
      {iges_test::global_of("12", ""), ',', ';', 0.0254, "units flag 12"},
      // An unknown name: the flag's unit, named in the note.
      {iges_test::global_of("2", "5HYARDS"), ',', ';', 0.001, "\"YARDS\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.global);
    // With no entities the directory and parameter sections are empty, so a note can only come
    // from the global section.
    auto model = Model::from_bytes(iges_test::iges_file({}, c.global));
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(model->global.parameter_delimiter, c.parameter);
    EXPECT_EQ(model->global.record_delimiter, c.record);
    EXPECT_DOUBLE_EQ(model->global.metres_per_unit(), c.metres);
    if (*c.note == '\0') {
      EXPECT_TRUE(model->notes.empty());
    } else {
      // Stops the test here on a wrong count, as the next line reads the first note.
      ASSERT_EQ(model->notes.size(), 1U);
      EXPECT_NE(model->notes[0].find(c.note), std::string::npos) << model->notes[0];
    }
  }
}

TEST(Directory, FieldsStatusAndPointers) {
  // The three entities get the directory numbers 1, 3 and 5, so the first one's transform, 3,
  // names the matrix.
  auto model = Model::from_bytes(iges_test::iges_file({
      {110, "0,0,0,1,1,1", 0, 3, "00010001", -5, "EDGE"},
      {124, "1,0,0,10,0,1,0,0,0,0,1,0", 0, 1},  // points at itself
      {110, "0,0,0,1,0,0", 0, 0, "10001"},
  }));
  ASSERT_TRUE(model) << model.error();
  ASSERT_EQ(model->entities.size(), 3U);
  const auto& a = model->entities[0];
  EXPECT_EQ(a.kind, 110U);
  EXPECT_EQ(a.label, "EDGE");
  EXPECT_EQ(a.colour, -5);
  EXPECT_EQ(a.transform, std::optional<std::uint64_t>(3));
  // The status is four pairs of digits: 00 01 00 01 gives not blanked, subordinate 1, use 0,
  // hierarchy 1.
  EXPECT_EQ(std::tuple(a.blanked, a.subordinate, a.use_flag, a.hierarchy), std::tuple(false, 1, 0, 1));
  // `10001` is right-aligned in its field, so its missing leading zeros are blanks and the second
  // pair still reads as 1.
  EXPECT_EQ(model->entities[2].subordinate, 1);
  // A directory pointer of 0 means no matrix and is stored as an absent value, not as 0.
  EXPECT_FALSE(model->entities[2].transform);
  // The type number that opens the record is not counted among the parameters.
  EXPECT_EQ(a.params.size(), 6U);
  // Lookup ignores the sign of a pointer. 4 is the second card of the same entry, and only the
  // first card's number identifies it.
  EXPECT_EQ(model->find(-3), &model->entities[1]);
  EXPECT_EQ(model->find(4), nullptr);

  std::string odd = iges_test::iges_file({{110, "0,0,0,1,1,1"}});
  const auto second_d = odd.find("D      2\n");
  // Removes the whole second directory card, from just after the preceding line end: 80 columns
  // and the newline make 81 characters.
  odd.erase(odd.rfind('\n', second_d) + 1, 81);
  EXPECT_EQ(Model::from_bytes(odd).error(), "the directory has 1 cards, which is not a whole number of entries");
}

TEST(Directory, CommentCardsAfterARecordAreSkipped) {
  // Some writers continue a record's comment on cards with the record's back pointer; read as a
  // record of its own, "tween words" would fail the whole file.
  using iges_test::card;
  using iges_test::field;
  // Puts the back pointer in columns 65 to 72 as free text, so a card can name an entry whose
  // record it does not belong to.
  const auto p = [](const std::string& data, const char* pointer, int sequence) {
    std::string d = data;
    d.resize(64, ' ');
    return card(d + field(pointer), 'P', sequence);
  };
  // Both cards of one entry. `pointer` is the number of its first parameter card, and the second
  // card gives a parameter card count of 1.
  const auto d = [](const char* pointer, int sequence) {
    return card(field("116") + field(pointer) + std::string(48, ' ') + "00000000", 'D', sequence) +
           card(field("116") + field("0") + field("0") + field("1"), 'D', sequence + 1);
  };
  // The entries 1, 3 and 5 point at parameter cards 1, 2 and 4. Card 3 carries the back pointer 3,
  // like card 2, but no entry points at it and entry 3 claims a single card.
  const std::string text = card("", 'S', 1) + card("1H,,1H;,,,,,32,38,6,308,15,,1.0,2,2HMM;", 'G', 1) + d("1", 1) +
                           d("2", 3) + p("116,10.,20.,30.,0;a comment", "1", 1) +
                           p("116,20.,30.,40.,0;a comment running over", "3", 2) + p("tween words", "3", 3) +
                           p("116,30.,40.,50.,0;", "5", 4) + d("4", 5) + card("S      1G      1D      6P      4", 'T', 1);
  auto model = Model::from_bytes(text);
  ASSERT_TRUE(model) << model.error();
  ASSERT_EQ(model->entities.size(), 3U);
  EXPECT_EQ(value::number_at(model->entities[1].params, 0), 20.0);
  // The third entity has its own 30, so skipping the stray card has not shifted the records after
  // it.
  EXPECT_EQ(value::number_at(model->entities[2].params, 0), 30.0);
}

TEST(Encoding, LegacyTextIsDecodedWithOneNote) {
  const std::string latin = "4HM\xFC" "ll,";
  // Two sections each hold a byte that is not valid UTF-8: \xE4 in the directory label and \xF6 in
  // the global section.
  auto model = Model::from_bytes(
      iges_test::iges_file({{110, "0,0,0,1,1,1", 0, 0, "00000000", 0, "Tr\xE4ger"}},
                           "1H,,1H;,4HK\xF6ln,8Hpart.igs,4Htest,4Htest,32,38,6,308,15,4Htest,1.0,2,2HMM;"));
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->entities[0].label, "Tr\xC3\xA4ger");
  // The string count of 4 is in characters of the file. Decoded, the text takes 5 bytes, so
  // applying the count to UTF-8 bytes would lose the final `n`.
  EXPECT_EQ(model->global.product_id, "K\xC3\xB6ln");
  // Both texts were decoded, yet the model reports it once.
  ASSERT_EQ(model->notes.size(), 1U);
  EXPECT_NE(model->notes[0].find("not UTF-8"), std::string::npos);
  (void)latin;
}

}  // namespace
