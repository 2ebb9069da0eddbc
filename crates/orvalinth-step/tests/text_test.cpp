/*
 * Checks how escapes in a string body turn into UTF-8, for whole bodies through decode and for
 * runs of fixed-width hex digits through hex_run.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvalinth_step/lexer.hpp"

namespace {

using orvalinth_step::text::decode;
using orvalinth_step::text::hex_run;

TEST(StringDecoding, Escapes) {
  const struct {
    const char* body;
    const char* decoded;
  } cases[] = {
      {"\\X\\C4", "\xC3\x84"},
      {"\\x\\e9", "\xC3\xA9"},
      {"\\X\\41", "A"},
      {"\\X2\\00C400D6\\X0\\", "\xC3\x84\xC3\x96"},
      {"\\x2\\d83dde00\\x0\\", "\xF0\x9F\x98\x80"},
      {"\\X2\\D83D\\X0\\", "\xEF\xBF\xBD"},
      {"\\X2\\DE00D83D\\X0\\", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\\X4\\0001F600\\X0\\", "\xF0\x9F\x98\x80"},
      {"\\X4\\00110000\\X0\\", "\xEF\xBF\xBD"},
      {"\\X4\\0000D800\\X0\\", "\xEF\xBF\xBD"},
      {"\\S\\A", "\xC3\x81"},
      {"a\\\\b", "a\\b"},
      {"\\\\X\\C4", "\\X\\C4"},
      {"\\\\\\\\", "\\\\"},
      {"C:\\\\dir\\\\f.stp", "C:\\dir\\f.stp"},
      {"\\PA\\", "\\PA\\"},
      {"\\N\\x\\E\\", "\\N\\x\\E\\"},
      {"\\X2\\zz", "zz"},
      {"\\X2\\00E9zz", "\xC3\xA9zz"},
      {"\\X2\\00E9\\X\\41", "\xC3\xA9" "A"},
      {"\\X2\\00E", "00E"},
      {"\\X\\4", "\\X\\4"},
      {"\\X\\", "\\X\\"},
      {"\\S\\", "\\S\\"},
      {"\\S\\\xC3\xA9", "\\S\\\xC3\xA9"},
      {"x\\", "x\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string scratch;
    EXPECT_EQ(decode(c.body, scratch), c.decoded);
  }
}

TEST(StringDecoding, TextWithoutBackslashIsNotCopied) {
  std::string body = "plain text that is longer than sixteen bytes";
  std::string scratch;
  auto out = decode(body, scratch);
  EXPECT_EQ(out.data(), body.data());
  // A string this short fits a string's inline buffer, so the pointer check also rules out a cheap
  // small copy.
  std::string small = "abc";
  EXPECT_EQ(decode(small, scratch).data(), small.data());
}

TEST(StringDecoding, HexRunStops) {
  std::u32string values;
  std::string_view text = "00410042\\X0\\rest";
  EXPECT_EQ(hex_run(text, 0, 4, values), 12u);
  EXPECT_EQ(values, (std::u32string{0x41, 0x42}));
  values.clear();
  EXPECT_EQ(hex_run("0041\\S\\A", 0, 4, values), 4u);  // other backslash: left in place
  values.clear();
  EXPECT_EQ(hex_run("0041004", 0, 4, values), 4u);     // incomplete group: not consumed
  values.clear();
  EXPECT_EQ(hex_run("0001F600", 0, 8, values), 8u);
  EXPECT_EQ(values, (std::u32string{0x1F600}));
}

}  // namespace
