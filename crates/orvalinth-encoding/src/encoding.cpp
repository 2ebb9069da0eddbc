/*
 * Turns file bytes of unknown encoding into UTF-8. decode_text keeps valid UTF-8, and otherwise
 * lets detect_lines feed a Detector, whose answer goes through the label table to an Encoding that
 * decodes the bytes. Encoding::decode treats the Unicode forms and a few small encodings itself,
 * hands the rest to an ICU converter, and falls back to windows-1252 and then Latin-1, so it has a
 * result for any name. A caller that learns the encoding late can parse the byte_for_byte text
 * first and pass the strings it keeps to redecode.
 */
#include "orvalinth_encoding/encoding.hpp"

#include <uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "orvalinth/text.hpp"

namespace orvalinth_encoding {
namespace {

// WHATWG Encoding Standard labels (lower case) and the encoding each names. Detector names that
// are not labels (uchardet says "UHC", "MAC-CYRILLIC") are listed as well.
struct Label {
  // Must be lower case, since for_label lowers its input before an exact comparison; an entry with
  // a capital letter could not match.
  const char* label;
  // Spelling and case matter here: decode compares this name exactly, equality of two encodings is
  // equality of names, and names without a branch in decode go to ICU as they stand.
  const char* name;
};
// Several labels share one name, so "latin1", "ascii" and "cp1252" all give encodings that compare
// equal. A name added here needs either a converter ICU can open or its own branch in decode, or
// its text falls back to windows-1252.
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"}, {"l1", "windows-1252"}, {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"}, {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"l5", "windows-1254"}, {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"mac-cyrillic", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"}, {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"}, {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"}, {"uhc", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The blanks for_label trims from both ends of a label; vertical tab is not among them.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// ICU turns every malformed or unmapped sequence into U+FFFD (its stock callback may use U+001A).
void substitute_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                     UConverterCallbackReason reason, UErrorCode* err) {
  // ICU numbers its reasons so that unassigned, illegal and irregular come first; the larger ones
  // are notices about the converter's life cycle, for which output would be wrong.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  // Static storage, so no context pointer has to be passed to the callback.
  static const UChar fffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  // The error is cleared before this call because ICU functions do nothing when entered with a
  // failure code, and a failure left standing would stop the conversion at the first bad sequence.
  // One unit is written for each callback.
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

// Appends UTF-16 code units as UTF-8, unpaired surrogates becoming U+FFFD.
void append_utf16(std::string& out, const char16_t* units, std::size_t n) {
  // Works on one self-contained run of units: a pair split between two calls would come out as two
  // U+FFFD, so callers that stream must keep the halves together.
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = units[i];
    // The check of i + 1 against n comes before the look at the next unit, so a lead surrogate at
    // the very end is not read past; it falls to the next branch and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      orvalinth::utf8_push(out, cp);
      // Steps over the trail surrogate already used; otherwise the next turn would see it alone
      // and add a U+FFFD.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      orvalinth::utf8_push(out, 0xFFFD);
    } else {
      orvalinth::utf8_push(out, u);
    }
  }
}

// ISO-8859-16 (Latin-10), which ICU does not ship: A0 to FF; bytes below A0 are their own code.
constexpr char16_t latin10_high[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// Each byte is taken as the code point of the same number, so no input can fail. Bytes below 0x80
// stay one byte and the others become two: E9 gives C3 A9. It serves both byte_for_byte and the
// last fallback of decode.
std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) orvalinth::utf8_push(out, b);
  return out;
}

// Decodes with an ICU converter; nullopt when ICU has no converter of that name.
std::optional<std::string> decode_icu(const char* converter, std::string_view bytes) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter, &err);
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  // Closes the converter on every way out, including the early return below and an exception while
  // the output grows.
  struct Closer {
    UConverter* c;
    ~Closer() { ucnv_close(c); }
  } closer{cnv};
  ucnv_setToUCallBack(cnv, substitute_fffd, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;

  // Stream in pieces so no size has to fit ICU's 32-bit lengths. A surrogate pair can straddle
  // two fills of the buffer, so a lead surrogate at the end of a fill waits for the next one.
  std::string out;
  out.reserve(bytes.size());
  // 16384 units. The size only sets how often the loop turns, but it must leave room after a
  // carried unit.
  std::vector<UChar> buffer(1 << 14);
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  // Number of units, 0 or 1, kept at the front of the buffer from the previous fill.
  std::size_t carried = 0;
  for (;;) {
    UChar* target = buffer.data() + carried;
    // Reset on each turn, because the overflow status of the last fill would make ICU return at
    // once.
    err = U_ZERO_ERROR;
    // ICU advances source and target itself, so the next turn resumes where this one stopped.
    // Flush can be true on each call because the whole remaining input is offered each time; it
    // makes a multi-byte sequence cut off at the end reach the callback as malformed.
    ucnv_toUnicode(cnv, &target, buffer.data() + buffer.size(), &source, source_end, nullptr,
                   /*flush=*/true, &err);
    const std::size_t filled = static_cast<std::size_t>(target - buffer.data());
    const bool more = err == U_BUFFER_OVERFLOW_ERROR;
    // Holds back a lead surrogate only if more output is coming. With a full buffer ending in
    // D83D, 16383 units are appended now and D83D waits for its trail; on the last fill a lone
    // lead is passed on and becomes U+FFFD.
    carried = more && filled > 0 && U16_IS_LEAD(buffer[filled - 1]) ? 1 : 0;
    append_utf16(out, reinterpret_cast<const char16_t*>(buffer.data()), filled - carried);
    if (!more) break;
    // Done after the append, since slot 0 still held text until then. The next fill starts at slot
    // 1, right behind the moved lead.
    if (carried) buffer[0] = buffer[filled - 1];
  }
  return out;
}

}  // namespace

Encoding Encoding::for_label(std::string_view label) {
  while (!label.empty() && is_blank(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_blank(label.back())) label.remove_suffix(1);
  // Lowering touches ASCII letters only, which is enough because the labels are pure ASCII.
  std::string lower = orvalinth::to_lower_ascii(label);
  for (const Label& l : labels)
    if (lower == l.label) return Encoding(l.name);
  // Also the answer for an empty or all-blank label, so a caller cannot tell an unknown label from
  // one that really names windows-1252.
  return windows_1252();
}

// The branches with their own decoder come first and the name is mapped to a converter only after
// them. An Encoding keeps its WHATWG name even when a wider converter does the work, so note still
// reports "GBK" while gb18030 decodes.
std::string Encoding::decode(std::string_view bytes) const {
  if (name_ == "UTF-8") return orvalinth::utf8_lossy(bytes);
  if (name_ == "UTF-16LE") return decode_utf16(bytes, false);
  if (name_ == "UTF-16BE") return decode_utf16(bytes, true);
  // The whole input collapses to a single U+FFFD, whatever its length; empty input stays empty.
  if (name_ == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (name_ == "ISO-8859-16") {
    std::string out;
    out.reserve(bytes.size());
    // The table starts at A0, so byte A4 reads entry 4, U+20AC, while byte 41 is passed through as
    // U+0041.
    for (unsigned char b : bytes) orvalinth::utf8_push(out, b < 0xA0 ? char32_t{b} : char32_t{latin10_high[b - 0xA0]});
    return out;
  }
  if (name_ == "x-user-defined") {
    std::string out;
    // High bytes move to a private-use range: 80 becomes U+F780 and FF becomes U+F7FF.
    for (unsigned char b : bytes) orvalinth::utf8_push(out, b < 0x80 ? b : 0xF780 + b - 0x80);
    return out;
  }
  // ICU's converter names for the WHATWG encodings; GBK decodes as its superset gb18030, Big5 as
  // Big5-HKSCS and EUC-KR as its superset windows-949 (UHC), as the Encoding Standard does.
  const char* converter = name_.c_str();
  if (name_ == "GBK") converter = "gb18030";
  if (name_ == "Big5") converter = "Big5-HKSCS";
  if (name_ == "EUC-KR") converter = "windows-949";
  if (name_ == "ISO-8859-8-I") converter = "ISO-8859-8";
  // An empty result means that the converter could not be set up, not that the bytes were bad:
  // malformed input is replaced inside decode_icu.
  if (auto text = decode_icu(converter, bytes)) return std::move(*text);
  if (auto text = decode_icu("windows-1252", bytes)) return std::move(*text);
  return decode_latin1(bytes);
}

// Folds each character back into the byte it came from, then decodes those bytes. In Shift_JIS,
// the bytes 83 41 were parsed as U+0083 and "A"; here they are joined again and give U+30A2.
std::string Encoding::redecode(std::string_view text) const {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(text);
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = orvalinth::utf8_next(text, pos);
    // Gives up on the whole text, not just this character, so a result is never half re-read.
    if (cp > 0xFF) return std::string(text);
    bytes.push_back(static_cast<char>(cp));
  }
  return decode(bytes);
}

struct Detector::State {
  uchardet_t handle = nullptr;
  bool seen_non_ascii = false;
  State() : handle(uchardet_new()) {
    // uchardet_new reports failure with null; throwing here means that a State that exists has a
    // usable handle.
    if (!handle) throw std::bad_alloc();
  }
  ~State() { uchardet_delete(handle); }
};

// The constructor, destructor and moves are defined below State because unique_ptr needs the
// complete type to delete it.
Detector::Detector() : state_(std::make_unique<State>()) {}
Detector::~Detector() = default;
Detector::Detector(Detector&&) noexcept = default;
Detector& Detector::operator=(Detector&&) noexcept = default;

bool Detector::feed(std::string_view bytes) {
  // The state is null after a move or after guess; feeding again then begins a new input with the
  // non-ASCII flag cleared.
  if (!state_) state_ = std::make_unique<State>();
  for (unsigned char b : bytes)
    if (b >= 0x80) {
      // Stays set for later chunks, so an ASCII chunk after a non-ASCII one still returns true.
      // One such byte settles it, hence the break.
      state_->seen_non_ascii = true;
      break;
    }
  // uchardet takes int-sized lengths; feed very long chunks in pieces.
  constexpr std::size_t piece = 1u << 30;
  // A chunk of 2.5 GiB goes in as 1, 1 and 0.5 GiB. An empty chunk feeds nothing and just returns
  // the flag so far.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::size_t n = std::min(piece, bytes.size() - at);
    uchardet_handle_data(state_->handle, bytes.data() + at, n);
  }
  return state_->seen_non_ascii;
}

Encoding Detector::guess() && {
  if (!state_) return Encoding::windows_1252();
  uchardet_data_end(state_->handle);
  const char* charset = uchardet_get_charset(state_->handle);
  // Copied before the state is reset, because the returned string belongs to the handle being
  // deleted.
  std::string name = charset ? charset : "";
  state_.reset();
  // uchardet gives an empty name when it has no answer.
  if (name.empty()) return Encoding::windows_1252();
  return Encoding::for_label(name);
}

// Eight bytes are tested at once by their top bits, which works in either byte order. Twenty ASCII
// bytes take two words and leave four for the general check. Only ASCII has been skipped, so that
// check starts on a character boundary.
bool is_utf8(std::string_view bytes) noexcept {
  const char* p = bytes.data();
  std::size_t n = bytes.size(), i = 0;
  // Skip whole ASCII words first; the general check starts at the first non-ASCII word.
  while (i + 8 <= n) {
    std::uint64_t word;
    // Copied instead of read through a cast pointer, since the text need not be aligned for a
    // 64-bit load.
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  return orvalinth::utf8_valid_up_to(bytes.substr(i)) == n - i;
}

// One detector gathers the evidence of all lines that hold a high byte, so its statistics are not
// thinned by ASCII lines. For "a", E9, "b" on three lines, it receives the single byte E9.
Encoding detect_lines(std::string_view bytes) {
  Detector detector;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    bool high = std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (high) detector.feed(line);
    // The last piece has no line feed after it. If the text ends in one, start equals the size,
    // the piece is empty and the loop ends here.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::move(detector).guess();
}

std::string byte_for_byte(std::string_view bytes) { return decode_latin1(bytes); }

// The escapes spell a dash in UTF-8 bytes. Each is followed by a space, which also ends the hex
// escape, so a letter such as "a" directly behind it would be read as part of the number.
std::string note(const Encoding& encoding) {
  return "the file's text is not UTF-8; names and other text were decoded as " + encoding.name() +
         " \xE2\x80\x94 the encoding its letters best fit \xE2\x80\x94 and show the wrong letters if that guess is wrong";
}

DecodedText decode_text(std::string_view bytes) {
  // Dropped before the check, so the mark is missing from the text and from the detector's input
  // even if the rest turns out not to be UTF-8.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (is_utf8(bytes)) return {std::string(bytes), std::nullopt};
  // The same guess is used for the text and for the note, so the name reported is the one decoded
  // with.
  Encoding e = detect_lines(bytes);
  return {e.decode(bytes), note(e)};
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  // Rounds down, which is what drops an odd last byte: five bytes give two units.
  std::size_t n = bytes.size() / 2;
  std::vector<char16_t> units(n);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < n; ++i) {
    // Units are built from single bytes, so neither the host's byte order nor the alignment of the
    // input matters. Big-endian 20 AC and little-endian AC 20 both give 0x20AC.
    unsigned hi = big_endian ? p[2 * i] : p[2 * i + 1];
    unsigned lo = big_endian ? p[2 * i + 1] : p[2 * i];
    units[i] = static_cast<char16_t>((hi << 8) | lo);
  }
  std::string out;
  // A lower bound, since each unit yields at least one byte of UTF-8; other scripts make the
  // string grow.
  out.reserve(n);
  append_utf16(out, units.data(), n);
  return out;
}

}  // namespace orvalinth_encoding
