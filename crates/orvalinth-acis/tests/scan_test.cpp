// The SAT scanner: header lines, record cutting and numbering, tokens, and the field cursor.
#include <gtest/gtest.h>

#include <string>

#include "orvalinth_acis/scan.hpp"

namespace {

using orvalinth_acis::scan::Fields;
using orvalinth_acis::scan::Record;
using orvalinth_acis::scan::scan_counting;
using orvalinth_acis::scan::Token;

const std::string header700 = "700 0 1 0\n@7 Product @8 ACIS 7.0 @4 date\n25.4 1e-06 1e-10\n";

std::string error_of(const std::string& text) {
  auto scanned = scan_counting(text, false);
  return scanned ? std::string() : scanned.error();
}

TEST(SatScan, HeaderFailures) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "line 1: the file is empty"},
      {"\n", "line 2: the file ends before the product line"},
      {"abc", "line 2: the file ends before the product line"},
      {"700\n@1 a @1 b @1 c 1 2 3", "line 3: the file ends before the tolerance line"},
      {"x 0\n3 abc 1 d 1 e\n1 1 1\n", "line 1: no record version number, so this is not a SAT file"},
      {"-700\n3 abc 1 d 1 e\n1 1 1\n", "line 1: no record version number, so this is not a SAT file"},
      {"700\nabc\n1 1 1\n", "line 2: no the product name"},
      {"700\nx abc 1 d 1 e\n1 1 1\n", "line 2: `x` is not a length, reading the product name"},
      {"700\n3 abc 1 d 9 e\n1 1 1\n", "line 2: the date is shorter than the 9 characters it claims"},
      {"700\n3 abc 1 d 1 e\n1 1\n", "line 3: no normal tolerance"},
      {"700\n3 abc 1 d 1 e\nfoo\n", "line 3: no unit scale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.message);
  }
}

TEST(SatScan, HeaderFields) {
  const std::string scanned_text = header700 + "T @5 hello body $-1 #\n";  // records borrow from their text
  auto scanned = scan_counting(scanned_text, false);
  ASSERT_TRUE(scanned) << scanned.error();
  const auto& [h, records] = *scanned;
  EXPECT_EQ(h.record_version, 700u);
  EXPECT_EQ(h.product, "Product");
  EXPECT_EQ(h.acis_version, "ACIS 7.0");
  EXPECT_EQ(h.date, "date");
  EXPECT_EQ(h.unit_scale, 25.4);
  EXPECT_EQ(h.normal_tolerance, 1e-10);
  EXPECT_EQ(h.leading_text, "hello");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "body");
}

// Line 2 that ends in three numbers is the whole header; line 3 is data already.
TEST(SatScan, TwoLineHeader) {
  auto scanned = scan_counting("400 0 1 0\n@1 a @1 b @1 c 1 1e-6 1e-10\nbody $-1 #\n", false);
  ASSERT_TRUE(scanned) << scanned.error();
  ASSERT_EQ(scanned->second.size(), 1u);
  EXPECT_EQ(scanned->second[0].line, 3u);
}

// Files saved before version 200 have only the version line; the lengths of line 2 may carry
// the '@' of the data's counted texts.
TEST(SatScan, OneLineHeaderAndAtLengths) {
  auto old = scan_counting("106 0 1 0\nbody $-1 $1 $-1 $2 #\nlump $-1 $-1 $3 $0 #\n", false);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->first.record_version, 106u);
  EXPECT_EQ(old->first.product, "");
  EXPECT_EQ(old->first.unit_scale, 1);
  EXPECT_EQ(old->first.absolute_tolerance, 1e-6);
  EXPECT_EQ(old->first.normal_tolerance, 1e-10);
  ASSERT_EQ(old->second.size(), 2u);
  EXPECT_EQ(old->second[0].line, 2u);

  auto at = scan_counting("700 0 1 0\n@4 Open @3 ACI @4 date \n1 1e-6 1e-10\n", false);
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->first.product, "Open");
  EXPECT_EQ(at->first.acis_version, "ACI");
}

TEST(SatScan, RecordNumbersAndEnd) {
  const std::string scanned_text = header700 + "-5 body $-1 #\nlump $1 #\nEnd-of-ACIS-data garbage @@@ $x\n";  // records borrow from their text
  auto scanned = scan_counting(scanned_text, false);
  ASSERT_TRUE(scanned) << scanned.error();
  const auto& records = scanned->second;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].number, 5u);
  EXPECT_EQ(records[1].number, 1u);
  EXPECT_EQ(records[1].line, 5u);
}

TEST(SatScan, RecordFailures) {
  const struct {
    std::string data;
    const char* message;
  } cases[] = {
      {"-3", "line 4: the file ends where an entity name was expected"},
      {"body $-1 $2", "line 4: the record `body` is not terminated by a `#`"},
      {"body $x #", "line 4: `$x` is not a record reference"},
      {"body $ #", "line 4: `$` is not a record reference"},
      {"body @9 abc #", "line 4: the file ends inside a 9-character string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(error_of(header700 + c.data + "\n"), c.message);
  }
}

TEST(SatScan, Tokens) {
  const std::string scanned_text = header700 + "x $-1 $7 { } @5   hello @0 #a @x \v #\n";  // records borrow from their text
  auto scanned = scan_counting(scanned_text, false);
  ASSERT_TRUE(scanned) << scanned.error();
  const auto& tokens = scanned->second.at(0).tokens;
  ASSERT_EQ(tokens.size(), 9u);
  EXPECT_EQ(std::get<orvalinth_acis::scan::RefToken>(tokens[0]).value, -1);
  EXPECT_EQ(std::get<orvalinth_acis::scan::RefToken>(tokens[1]).value, 7);
  EXPECT_TRUE(std::holds_alternative<orvalinth_acis::scan::OpenToken>(tokens[2]));
  EXPECT_TRUE(std::holds_alternative<orvalinth_acis::scan::CloseToken>(tokens[3]));
  EXPECT_EQ(std::get<orvalinth_acis::scan::TextToken>(tokens[4]).text, "hello");
  // "@0" reads an empty text; the "#a" after it is a word, not the end of the record.
  EXPECT_EQ(std::get<orvalinth_acis::scan::TextToken>(tokens[5]).text, "");
  EXPECT_EQ(orvalinth_acis::scan::debug(tokens[6]), "Word(\"#a\")");
  EXPECT_EQ(orvalinth_acis::scan::debug(tokens[7]), "Word(\"@x\")");
  // A vertical tab is no separator.
  EXPECT_EQ(orvalinth_acis::scan::debug(tokens[8]), "Word(\"\\u{b}\")");
}

TEST(SatScan, CountedTextsCountBytesOrCharacters) {
  // "é" is two bytes: counted as bytes it takes three units with the 'a' after it.
  const std::string bytes_text = header700 + "x @2 \xC3\xA9 @1 a #\n";  // records borrow from their text
  auto bytes = scan_counting(bytes_text, false);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::get<orvalinth_acis::scan::TextToken>(bytes->second[0].tokens[0]).text, "\xC3\xA9");
  // A count that splits a character takes the rest of it.
  const std::string split_text = header700 + "x @1 \xC3\xA9 #\n";  // records borrow from their text
  auto split = scan_counting(split_text, false);
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(std::get<orvalinth_acis::scan::TextToken>(split->second[0].tokens[0]).text, "\xC3\xA9");
  const std::string chars_text = header700 + "x @1 \xC3\xA9 #\n";  // records borrow from their text
  auto chars = scan_counting(chars_text, true);
  ASSERT_TRUE(chars) << chars.error();
  EXPECT_EQ(std::get<orvalinth_acis::scan::TextToken>(chars->second[0].tokens[0]).text, "\xC3\xA9");
}

TEST(SatScan, FieldReads) {
  const std::string scanned_text = header700 + "x 1.5 $3 $-1 @2 ab 3 xyz q 5 ab #\n";  // records borrow from their text
  auto scanned = scan_counting(scanned_text, false);
  ASSERT_TRUE(scanned) << scanned.error();
  Fields f = Fields::of(scanned->second[0]);
  EXPECT_EQ(*f.number("a"), 1.5);
  EXPECT_EQ(*f.reference("b"), 3u);
  EXPECT_FALSE(f.reference("c")->has_value());
  EXPECT_EQ(*f.text_field("d"), "ab");
  // The older uncounted form: a length word, one separator, then the characters.
  EXPECT_EQ(*f.text_field("e"), "xyz");
  auto wrong = f.number("its thing");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "line 4: `x`'s its thing is Word(\"q\"), not a number");
  ++f.pos;
  auto past = f.text_field("its name");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "line 4: `x`'s its name of 5 runs past the record");
  f.pos = f.tokens.size();
  EXPECT_EQ(f.skip("its end").error(), "line 4: `x` ends where its end was expected");
}

// Every prefix of a small file scans or fails with a message.
TEST(SatScan, EveryPrefix) {
  const std::string text = header700 + "body $-1 $1 $-1 $-1 #\nlump $-1 $-1 $-1 $0 #\nx @5 hello #\nEnd-of-ACIS-data\n";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    auto scanned = scan_counting(text.substr(0, n), false);
    if (!scanned) {
      EXPECT_FALSE(scanned.error().empty());
    }
  }
}

}  // namespace
