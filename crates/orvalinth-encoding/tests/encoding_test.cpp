/*
 * Checks how bytes in known and unknown encodings become UTF-8 text, mostly by comparing exact
 * bytes. Text that is already UTF-8 must pass through without a note, while anything else is
 * decoded with the encoding that detect_lines guesses, and the note reports that guess. Encodings
 * are also looked up by label and tested directly on malformed, split and round-tripped input. The
 * corpus test builds its own input: a STEP file gets foreign names, ICU converts it to a legacy
 * encoding, and the decoded result must equal the UTF-8 text it started from. The tests share no
 * state.
 */
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvalinth_encoding/encoding.hpp"

namespace {

using namespace orvalinth_encoding;

TEST(DecodeText, Utf8PassesThrough) {
  auto plain = decode_text("caf\xC3\xA9\n");
  EXPECT_EQ(plain.text, "caf\xC3\xA9\n");
  EXPECT_FALSE(plain.note);
  // The literal is split because a hex escape takes every hex digit that follows, so "\xBFabc"
  // would be read as one oversized escape. The other split literals here have the same reason.
  auto marked = decode_text("\xEF\xBB\xBF" "abc");
  EXPECT_EQ(marked.text, "abc");
  EXPECT_FALSE(marked.note);
  EXPECT_EQ(decode_text("").text, "");
}

// EF BB is only two thirds of the three-byte mark and is not valid UTF-8 by itself, so it must
// take the guessing path, which sets a note, and must not be stripped to nothing.
TEST(DecodeText, PartialMarkIsNotAMark) {
  auto r = decode_text("\xEF\xBB");
  EXPECT_TRUE(r.note);
  EXPECT_FALSE(r.text.empty());
}

TEST(DecodeText, LegacyTextIsGuessedAndNoted) {
  // German and French text in windows-1252 / ISO 8859-1.
  std::string latin =
      "Gr\xFC\xDF" "e aus M\xFCnchen, sch\xF6ne Stra\xDF" "e\n"
      "caf\xE9 cr\xE8me br\xFBl\xE9" "e, \xE0 la fa\xE7on fran\xE7" "aise\n"
      "plain ascii line\n";
  auto r = decode_text(latin);
  // This must be an ASSERT, since the note is dereferenced below.
  ASSERT_TRUE(r.note);
  EXPECT_NE(r.text.find("M\xC3\xBCnchen"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("caf\xC3\xA9"), std::string::npos);
  // Ties the two entry points together: the note must describe the same guess that detect_lines
  // makes for the same bytes.
  EXPECT_EQ(*r.note, note(detect_lines(latin)));
  EXPECT_NE(r.note->find("the file's text is not UTF-8; names and other text were decoded as "), std::string::npos);
  EXPECT_NE(r.note->find(" \xE2\x80\x94 the encoding its letters best fit \xE2\x80\x94 and show the wrong letters if that guess is wrong"),
            std::string::npos);
}

TEST(DecodeText, ShiftJisIsRecognised) {
  // "日本語のテキストです。" repeated, in Shift_JIS.
  std::string line = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42";
  std::string text;
  for (int i = 0; i < 8; ++i) text += line + "\n";
  Encoding e = detect_lines(text);
  EXPECT_EQ(e.name(), "Shift_JIS");
  EXPECT_EQ(e.decode(line), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82");
}

// Lookup ignores case and surrounding spaces, several labels share one encoding, and an unknown
// label falls back to windows-1252 instead of failing.
TEST(Encodings, LabelsMapToWhatwgNames) {
  const struct {
    const char* label;
    const char* name;
  } cases[] = {{"ISO-8859-1", "windows-1252"}, {" latin1 ", "windows-1252"}, {"ASCII", "windows-1252"},
               {"SHIFT_JIS", "Shift_JIS"},     {"EUC-KR", "EUC-KR"},        {"UHC", "EUC-KR"},
               {"WINDOWS-1251", "windows-1251"}, {"ISO-8859-9", "windows-1254"}, {"TIS-620", "windows-874"},
               {"GB18030", "gb18030"},         {"BIG5", "Big5"},            {"MAC-CYRILLIC", "x-mac-cyrillic"},
               {"UTF-8", "UTF-8"},             {"UTF-16", "UTF-16LE"},      {"HZ-GB-2312", "replacement"},
               {"no-such-thing", "windows-1252"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Encoding::for_label(c.label).name(), c.name);
  }
}

TEST(Encodings, MalformedBytesBecomeReplacementCharacters) {
  // 0x81 starts a two-byte character, but the input ends there, so the unfinished character yields
  // one U+FFFD and the preceding letter is kept.
  EXPECT_EQ(Encoding::for_label("Shift_JIS").decode("a\x81"), "a\xEF\xBF\xBD");
  EXPECT_EQ(Encoding::utf8().decode("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Encoding::windows_1252().decode("\x80"), "\xE2\x82\xAC");
  // This label maps to the replacement decoder, which gives a single U+FFFD for the whole input,
  // not one per byte, even though xyz is ASCII.
  EXPECT_EQ(Encoding::for_label("iso-2022-kr").decode("xyz"), "\xEF\xBF\xBD");
}

TEST(Encodings, DecodersCoverTheWholeStandardEncoding) {
  const struct {
    const char* label;
    const char* bytes;
    const char* text;
  } cases[] = {
      {"EUC-KR", "\xB0\xA1", "\xEA\xB0\x80"},      // U+AC00, in plain EUC-KR
      {"UHC", "\x81\x41", "\xEA\xB0\x82"},         // U+AC02, only in its windows-949 superset
      {"ISO-8859-16", "\xBA\xFE\xE3\xA4", "\xC8\x99\xC8\x9B\xC4\x83\xE2\x82\xAC"},  // ș ț ă €
      {"ISO-8859-16", "a\x80\xFF", "a\xC2\x80\xC3\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Encoding::for_label(c.label).decode(c.bytes), c.text);
  }
}

TEST(Encodings, LongInputKeepsSurrogatePairs) {
  // U+1F600 in gb18030 after enough ASCII that its surrogate pair meets the end of the decoder's
  // output buffer at some offset around 16 Ki units.
  const Encoding gb = Encoding::for_label("gb18030");
  // The character takes two UTF-16 units. With 16383 letters before it, the high surrogate is unit
  // 16384 and the low one is the first unit after a 16 Ki boundary; the neighbouring lengths move
  // the pair across that point.
  for (std::size_t lead = 16380; lead <= 16386; ++lead) {
    SCOPED_TRACE(lead);
    std::string text = gb.decode(std::string(lead, 'a') + "\x94\x39\xFC\x36" + "b");
    // substr throws when its start lies past the end, so a result that is too short has to stop
    // the test here.
    ASSERT_GE(text.size(), lead);
    EXPECT_EQ(text.substr(lead), "\xF0\x9F\x98\x80" "b");
  }
}

TEST(ByteForByte, RoundTrip) {
  // Each byte becomes the code point of the same value, and redecode reverses that before decoding
  // the recovered bytes properly. U+4E2D is above 0xFF and cannot stand for a byte, so such text
  // comes back as it was.
  std::string text = byte_for_byte("\xC3\xA9");
  EXPECT_EQ(text, "\xC3\x83\xC2\xA9");  // U+00C3 U+00A9
  EXPECT_EQ(Encoding::utf8().redecode(text), "\xC3\xA9");
  EXPECT_EQ(Encoding::utf8().redecode("ascii"), "ascii");
  EXPECT_EQ(Encoding::windows_1252().redecode("\xE4\xB8\xAD"), "\xE4\xB8\xAD");  // U+4E2D: unchanged
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Encoding::for_label("latin1").redecode(byte_for_byte("abc")), "abc");
  // The 128 ASCII bytes stay one byte each and the 128 high ones take two in UTF-8, 384 in all.
  EXPECT_EQ(byte_for_byte(all).size(), 128u + 2 * 128u);
}

TEST(Detector, ReportsNonAscii) {
  Detector d;
  EXPECT_FALSE(d.feed("abc"));
  EXPECT_TRUE(d.feed("\xE9t\xE9"));
  // The answer covers everything fed so far, not just this piece, so it stays true after a purely
  // ASCII one.
  EXPECT_TRUE(d.feed("abc"));
  // guess is called on the moved detector, so d is not used again.
  Encoding e = std::move(d).guess();
  EXPECT_FALSE(e.name().empty());
  Detector fresh;
  EXPECT_EQ(std::move(fresh).guess().name(), "windows-1252");  // nothing to go on
}

TEST(Utf16, SurrogatesAndOddBytes) {
  // Lengths are given explicitly because the data holds zero bytes, which would otherwise end the
  // string early. The second argument selects big-endian order.
  EXPECT_EQ(decode_utf16(std::string("A\0", 2), false), "A");
  // 00 41 is the letter; the odd byte left over is dropped without a replacement character.
  EXPECT_EQ(decode_utf16(std::string("\0A\0", 3), true), "A");
  // The units are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(decode_utf16(std::string("\x3D\xD8\x00\xDE", 4), false), "\xF0\x9F\x98\x80");
  // A high surrogate without its partner becomes U+FFFD, and the unit after it is still decoded in
  // its own right.
  EXPECT_EQ(decode_utf16(std::string("\x3D\xD8" "A\0", 4), false), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(decode_utf16(std::string("\x00\xDE", 2), false), "\xEF\xBF\xBD");
}

TEST(IsUtf8, LongAsciiAndLateErrors) {
  std::string text(1000, 'a');
  EXPECT_TRUE(is_utf8(text));
  text += "\xC3\xA9";
  EXPECT_TRUE(is_utf8(text));
  // A lead byte with nothing after it, at offset 1002, fails the check only if the scan reaches
  // the very end.
  text += "\xC3";
  EXPECT_FALSE(is_utf8(text));
}

}  // namespace

namespace legacy {

// UTF-8 text re-encoded in a legacy encoding with ICU (the tests' own encoder).
std::string encode(const std::string& utf8, const char* encoding) {
  // ICU functions do nothing when the status passed in already holds an error, so it must start as
  // U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert(encoding, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                 static_cast<int32_t>(utf8.size()), &status);
  // EXPECT is used because ASSERT returns void and cannot appear in a function that returns a
  // value.
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A real STEP file whose empty names and product name are given words of one language, as a CAD
// system writing names in a local code page produces.
std::string corpus_with_names(const std::vector<std::string>& words) {
  // Binary mode keeps line endings as they are on every platform, which the byte-for-byte
  // comparison relies on.
  std::ifstream in(std::string(ORVALINTH_CORPUS_DIR) + "/step/screw.step", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty());
  std::string out;
  std::size_t next = 0, from = 0;
  // Each empty string right after an opening parenthesis gets the next word, starting over when
  // the list runs out, so words must not be empty. With two words, three matches receive the
  // first, the second and the first again.
  for (std::size_t at = text.find("(''", from); at != std::string::npos; at = text.find("(''", from)) {
    out.append(text, from, at - from);
    out += "('" + words[next++ % words.size()] + "'";
    from = at + 3;
  }
  out.append(text, from, std::string::npos);
  const std::string product = "'the product name'";
  // The search resumes at the text just inserted, so the loop ends only because words[0] does not
  // itself contain the quoted product name.
  for (std::size_t at = out.find(product); at != std::string::npos; at = out.find(product, at))
    out.replace(at, product.size(), "'" + words[0] + "'");
  return out;
}

}  // namespace legacy

TEST(DecodeText, CorpusTextInLegacyCodePages) {
  // German and French names in windows-1252, Japanese names in Shift_JIS: the guess is pinned, and
  // the decoded file equals the UTF-8 original byte for byte.
  const struct {
    // One string serves as ICU's converter name, the expected guess and the text looked for in the
    // note.
    const char* encoding;
    std::vector<std::string> words;
  } cases[] = {
      {"windows-1252",
       {"Schraube Gr\xC3\xB6\xC3\x9F" "e M5 f\xC3\xBCr Geh\xC3\xA4use", "Fl\xC3\xA4" "che au\xC3\x9F" "en",
        "Mutter m\xC3\xA4\xC3\x9Fig angezogen", "vis \xC3\xA0 t\xC3\xAAte frais\xC3\xA9" "e", "c\xC3\xB4t\xC3\xA9 ext\xC3\xA9rieur"}},
      {"Shift_JIS",
       {"\xE3\x81\xAD\xE3\x81\x98\xE9\x83\xA8\xE5\x93\x81", "\xE5\xA4\x96\xE5\x81\xB4\xE3\x81\xAE\xE9\x9D\xA2",
        "\xE7\xB5\x84\xE7\xAB\x8B\xE5\x9B\xB3\xE9\x9D\xA2", "\xE3\x83\x8D\xE3\x82\xB8\xE5\xB1\xB1",
        "\xE5\x86\x85\xE5\x81\xB4\xE3\x81\xAE\xE5\x86\x86\xE7\xAD\x92"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string utf8 = legacy::corpus_with_names(c.words);
    const std::string bytes = legacy::encode(utf8, c.encoding);
    // Shows that the names really reached the file: with only ASCII in it, both forms would be
    // identical and the checks below would prove nothing.
    ASSERT_NE(bytes, utf8);
    EXPECT_EQ(detect_lines(bytes).name(), c.encoding);
    const auto decoded = decode_text(bytes);
    ASSERT_TRUE(decoded.note);
    EXPECT_NE(decoded.note->find(c.encoding), std::string::npos) << *decoded.note;
    EXPECT_EQ(decoded.text, utf8);
    // Only lines holding non-ASCII bytes are evidence: the same lines without the rest of the file
    // give the same guess.
    std::string evidence;
    std::size_t from = 0;
    while (from < bytes.size()) {
      std::size_t end = bytes.find('\n', from);
      // A last line without a newline runs to the end of the data, and from then passes the size,
      // which ends the loop.
      if (end == std::string::npos) end = bytes.size();
      const std::string_view line(bytes.data() + from, end - from);
      bool high = false;
      // The cast matters where char is signed: 0xE9 would be -23 there and never count as high.
      for (char ch : line) high = high || static_cast<unsigned char>(ch) >= 0x80;
      if (high) evidence.append(line).push_back('\n');
      from = end + 1;
    }
    EXPECT_EQ(detect_lines(evidence).name(), c.encoding);
  }
}
