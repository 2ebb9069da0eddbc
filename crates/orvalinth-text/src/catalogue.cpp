// The font catalogue and font resolution: installed faces by lower-cased family and style, the
// request syntax, and the library's own font as the last resort.

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "freetype.hpp"
#include "orvalinth/env.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_text/font.hpp"

// Turns a font request into the bytes of a font file and a face number. A request is tried as a
// file path, then looked up in the process-wide catalogue, and falls back to the font linked in
// through these two symbols. The catalogue is built once by scanning folders and reading the name
// records of each face. Keys are never overwritten, so the scan order decides which font wins.
// Keys and lookups must go through the same lower-casing to meet.
extern "C" const unsigned char orvalinth_embedded_font[];
extern "C" const unsigned long long orvalinth_embedded_font_size;

namespace orvalinth_text::font {

namespace {

namespace fs = std::filesystem;

bool is_font_extension(const std::string& extension) {
  return extension == "ttf" || extension == "otf" || extension == "ttc" || extension == "otc";
}

// Full Unicode lower-casing (root locale); ASCII text takes the quick path.
std::string lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return orvalinth::to_lower_ascii(text);
  }
  // ICU replaces malformed UTF-8 with U+FFFD, so a badly encoded name still gives a key.
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::optional<std::vector<std::uint8_t>> read_font_file(const std::string& path) {
  std::error_code ec;
  // Rules out folders and pipes before opening; the error code form reports a failure as false
  // instead of throwing.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto file = orvalinth::MappedFile::open_io(path, max_font_file_size);
  if (!file) return std::nullopt;
  if (file->size() > max_font_file_size) return std::nullopt;
  // Copies the bytes, since the mapping ends with this function.
  return std::vector<std::uint8_t>(file->data(), file->data() + file->size());
}

// The first decodable record's text of a name ID; none when there is none.
std::optional<std::string> first_name(const std::vector<NameRecord>& names, std::uint16_t id) {
  for (const NameRecord& record : names) {
    if (record.name_id == id && record.text) return record.text;
  }
  return std::nullopt;
}

// Whether the bytes begin a font collection's header ("ttcf", version, face count).
bool is_collection(const std::uint8_t* data, std::size_t size) {
  // The 12-byte minimum also covers the face count at offset 8, which face_count reads after this
  // check.
  return size >= 12 && data[0] == 't' && data[1] == 't' && data[2] == 'c' && data[3] == 'f';
}

// The big-endian u32 at `at`.
std::uint32_t u32_at(const std::uint8_t* data, std::size_t at) {
  // The caller must ensure that four bytes are there. The casts come before the shifts because a
  // byte of 0x80 or more shifted by 24 would not fit a signed int.
  return static_cast<std::uint32_t>(data[at]) << 24 | static_cast<std::uint32_t>(data[at + 1]) << 16 |
         static_cast<std::uint32_t>(data[at + 2]) << 8 | static_cast<std::uint32_t>(data[at + 3]);
}

void add_faces(Catalogue& catalogue, const freetype::Library& library, const std::string& path,
               const std::uint8_t* data, std::size_t size) {
  const std::uint32_t count = face_count(data, size);
  // A face whose table directory another face of the collection already has is that same face
  // again, and would only find its keys taken: it is not parsed twice.
  std::vector<std::uint32_t> seen;
  const bool collection = is_collection(data, size);
  for (std::uint32_t index = 0; index < count; ++index) {
    if (collection) {
      // Within bounds because face_count limits the count to the offsets that fit: index is below
      // (size - 12) / 4.
      const std::uint32_t offset = u32_at(data, 12 + 4 * std::size_t{index});
      if (std::find(seen.begin(), seen.end(), offset) != seen.end()) continue;
      seen.push_back(offset);
    }
    const std::optional<std::vector<NameRecord>> names = freetype::names_of(library, data, size, index);
    // A face that cannot be read is skipped alone; the others in the file are still tried.
    if (!names) continue;
    const std::optional<std::string> family = first_name(*names, 1);
    if (!family || family->empty()) continue;
    std::optional<std::string> style = first_name(*names, 2);
    // A face without a style name can then be found under "family|regular".
    if (!style || style->empty()) style = "regular";
    const std::string family_key = lower(*family);
    catalogue.try_emplace(family_key + "|" + lower(*style), Entry{path, index});
    // The bare family key goes to the first face scanned, whatever its style. If a bold face comes
    // first, a request without a style gets bold.
    catalogue.try_emplace(family_key, Entry{path, index});
  }
}

}  // namespace

bool is_font_path(std::string_view request) { return is_font_extension(orvalinth::extension_of(request)); }

// Splits at colons, trims each part and compares the key without regard to case. "Noto Sans :
// size=3 : Style = Bold" gives the family "Noto Sans" and the style "Bold"; the size is ignored.
Wanted parse_request(std::string_view request) {
  Wanted wanted;
  const std::size_t colon = request.find(':');
  wanted.family = std::string(orvalinth::trim(request.substr(0, colon)));
  if (colon == std::string_view::npos) return wanted;
  std::string_view rest = request.substr(colon + 1);
  while (true) {
    const std::size_t next = rest.find(':');
    const std::string_view option = rest.substr(0, next);
    const std::size_t equals = option.find('=');
    if (equals != std::string_view::npos &&
        orvalinth::eq_ignore_ascii_case(orvalinth::trim(option.substr(0, equals)), "style")) {
      const std::string_view value = orvalinth::trim(option.substr(equals + 1));
      if (!value.empty()) wanted.style = std::string(value);
      break;
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return wanted;
}

std::uint32_t face_count(const std::uint8_t* data, std::size_t size) {
  // Anything without a collection header counts as one face, even empty input; whether it is a
  // font is left to the parser.
  if (!is_collection(data, size)) return 1;
  const std::uint32_t declared = u32_at(data, 8);
  // Each face needs its 4-byte offset after the 12-byte header.
  const std::uint64_t fitting = (size - 12) / 4;
  // A 20-byte collection that declares 5 faces has room for (20 - 12) / 4 = 2 offsets, so the
  // result is 2.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>({declared, fitting, max_collection_faces}));
}

std::vector<std::string> directories_for() {
  std::vector<std::string> roots{"/usr/share/fonts", "/usr/local/share/fonts"};
  // Without HOME only the two system roots are searched.
  if (const auto home = orvalinth::env_text("HOME")) roots.push_back((fs::path(*home) / ".local/share/fonts").string());
  std::vector<std::string> out;
  for (const std::string& root : roots) {
    std::vector<std::string> found;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    auto holds_fonts = [](const fs::path& folder) {
      std::error_code e;
      for (fs::directory_iterator it(folder, e), end; !e && it != end; it.increment(e)) {
        if (is_font_path(it->path().filename().string())) return true;
      }
      return false;
    };
    // The recursive iterator yields what lies below the root but not the root itself, so that is
    // checked separately.
    if (holds_fonts(root)) found.push_back(root);
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    while (!ec && it != end) {
      std::error_code e;
      // is_directory follows links, so the link test is needed to keep linked folders out.
      if (it->is_directory(e) && !it->is_symlink(e) && holds_fonts(it->path())) found.push_back(it->path().string());
      it.increment(ec);
    }
    // Directory iteration has no fixed order. Sorting within one root makes the result repeatable
    // while the roots keep their precedence.
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

Catalogue catalogue_of(const std::vector<std::string>& folders) {
  Catalogue catalogue;
  const freetype::Library library;
  for (const std::string& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path path = it->path();
      // Only regular files (through links): opening a pipe named like a font would block.
      std::error_code kind;
      if (!is_font_path(path.filename().string()) || !it->is_regular_file(kind)) continue;
      auto file = orvalinth::MappedFile::open_io(path.string(), max_font_file_size);
      if (!file || file->size() > max_font_file_size) continue;
      add_faces(catalogue, library, path.string(), file->data(), file->size());
    }
  }
  return catalogue;
}

Catalogue build_catalogue() {
  std::vector<std::string> folders;
  if (const auto list = orvalinth::env_text("ORVALINTH_FONT_PATH")) {
    std::string_view rest = *list;
    while (true) {
      const std::size_t colon = rest.find(':');
      // A colon at position 0 marks an empty entry and is skipped: ":/a::/b" gives "/a" and "/b".
      if (colon != 0 && !rest.empty()) folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  const std::vector<std::string> system = directories_for();
  // System folders go last, so a face from ORVALINTH_FONT_PATH keeps its keys when a system font
  // has the same names.
  folders.insert(folders.end(), system.begin(), system.end());
  return catalogue_of(folders);
}

const Catalogue& catalogue() {
  static orvalinth::OnceLock<Catalogue> cell;
  // Fonts installed after the first call are not seen until the process restarts.
  return cell.get_or_init(build_catalogue);
}

Loaded embedded() {
  return {std::vector<std::uint8_t>(orvalinth_embedded_font, orvalinth_embedded_font + orvalinth_embedded_font_size), 0};
}

Loaded load(std::string_view request) {
  const std::string text(request);
  if (is_font_path(text)) {
    if (auto bytes = read_font_file(text)) {
      // Parsing serves as a check here: a file that is missing or does not parse falls through,
      // and the same text is then looked up as a family. A font named by path gives face 0, also
      // for a collection.
      if (auto face = Face::parse(std::move(*bytes), 0)) return {face->bytes(), 0};
    }
  }
  const Wanted wanted = parse_request(text);
  const Catalogue& fonts = catalogue();
  const std::string family = lower(wanted.family);
  auto found = fonts.end();
  if (wanted.style) found = fonts.find(family + "|" + lower(*wanted.style));
  // An unknown style falls back to the bare family, so "Family:style=Nonsense" still gets that
  // family's first face.
  if (found == fonts.end()) found = fonts.find(family);
  if (found == fonts.end()) return embedded();
  // The file may have gone since the catalogue was built; the library's own font then takes its
  // place.
  if (auto bytes = read_font_file(found->second.path)) return {std::move(*bytes), found->second.index};
  return embedded();
}

}  // namespace orvalinth_text::font
