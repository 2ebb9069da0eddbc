#pragma once
// Fonts: the catalogue of installed fonts, resolution of a font request to the bytes of a font
// file, the font carried inside the library, and a parsed face with the few questions text
// layout asks of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvalinth_text::font {

// The most faces one font collection is asked for: face numbers above it select variation
// instances in the parser, not faces.
inline constexpr std::uint32_t max_collection_faces = 0xFFFF;
// The largest font file read; larger files are passed over.
inline constexpr std::uint64_t max_font_file_size = std::uint64_t{256} << 20;

// A parsed family request: `family:key=value:...`, of which only `style` counts.
struct Wanted {
  std::string family;                // white space trimmed, case kept
  std::optional<std::string> style;  // the first non-empty style option's value
  bool operator==(const Wanted&) const = default;
};

// The bytes of a font file and the face to take from it.
struct Loaded {
  std::vector<std::uint8_t> bytes;
  std::uint32_t index = 0;
};

// Where a catalogued face lives.
struct Entry {
  std::string path;
  std::uint32_t index = 0;
  bool operator==(const Entry&) const = default;
};

// Lower-cased keys `family|style` and `family` to the first face found for each.
using Catalogue = std::unordered_map<std::string, Entry>;

// Whether a request names a font file: its last component's extension, lower-cased, is ttf,
// otf, ttc or otc.
bool is_font_path(std::string_view request);

// The family and style of a family request.
Wanted parse_request(std::string_view request);

// The number of faces a font file holds: 1, or for a collection ("ttcf") the count it declares,
// capped at the offsets its size can hold and at max_collection_faces (0 when none fit).
std::uint32_t face_count(const std::uint8_t* data, std::size_t size);

// The system font folders in search order: each folder under /usr/share/fonts,
// /usr/local/share/fonts and $HOME/.local/share/fonts that directly holds font files, the roots
// in that order and the folders under each in byte order; symbolic links to folders are not
// followed.
std::vector<std::string> directories_for();

// The faces of the fonts in the given folders (not their subfolders), earlier folders first;
// unreadable folders, files and faces are passed over.
Catalogue catalogue_of(const std::vector<std::string>& folders);

// The catalogue over the folders of ORVALINTH_FONT_PATH (':'-separated, empty entries skipped)
// followed by directories_for().
Catalogue build_catalogue();

// The process-wide catalogue, built on first use and unchanged afterwards.
const Catalogue& catalogue();

// A fresh copy of the library's own font: Liberation Sans Regular 2.1.5, face 0.
Loaded embedded();

// The font file and face a request stands for: a readable font file named by path, else the
// catalogued face of the family (and style), else the library's own font. Never fails.
Loaded load(std::string_view request);

// The calls a parsed glyph outline makes, coordinates in font units.
class OutlineBuilder {
 public:
  virtual ~OutlineBuilder() = default;
  virtual void move_to(float x, float y) = 0;
  virtual void line_to(float x, float y) = 0;
  virtual void quad_to(float x1, float y1, float x, float y) = 0;
  virtual void curve_to(float x1, float y1, float x2, float y2, float x, float y) = 0;
  virtual void close() = 0;
};

// A name record of a face: its name ID and its text, when the record decodes.
struct NameRecord {
  std::uint16_t name_id = 0;
  std::optional<std::string> text;
};

// A parsed font face holding its font file's bytes. A face answers one thread at a time; move
// it between threads freely.
class Face {
 public:
  // Parses face `index` of the bytes; none when the parser refuses them, the face is not
  // scalable or has no units per em, or the index is past max_collection_faces.
  static std::optional<Face> parse(std::vector<std::uint8_t> bytes, std::uint32_t index);
  static std::optional<Face> from_bytes(std::vector<std::uint8_t> bytes) { return parse(std::move(bytes), 0); }

  Face(Face&& other) noexcept;
  Face& operator=(Face&& other) noexcept;
  ~Face();

  std::uint16_t units_per_em() const noexcept;
  std::int16_t ascender() const noexcept;
  std::int16_t descender() const noexcept;
  // The glyph of a character by the face's Unicode character map; none when unmapped.
  std::optional<std::uint32_t> glyph_index(char32_t c) const;
  // The glyph's horizontal advance in font units.
  std::optional<std::uint16_t> advance(std::uint32_t glyph) const;
  // Walks the glyph's outline into `builder` (every contour closed by a segment back to its
  // start, then close); false when the glyph has no outline or it cannot be read.
  bool outline(std::uint32_t glyph, OutlineBuilder& builder) const;
  // Every name record in table order.
  std::vector<NameRecord> names() const;

  const std::vector<std::uint8_t>& bytes() const noexcept;
  std::uint32_t index() const noexcept;

 private:
  struct State;
  explicit Face(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace orvalinth_text::font
