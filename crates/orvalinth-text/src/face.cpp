// A parsed font face on FreeType: one library instance per face, so faces on different threads
// never share parser state.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <utility>

#include "freetype.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_text/font.hpp"

namespace orvalinth_text::font {

namespace {

// UTF-16BE to UTF-8; none for an odd length or an unpaired surrogate.
std::optional<std::string> utf16be(const FT_Byte* data, FT_UInt length) {
  if (length % 2 != 0) return std::nullopt;
  std::string out;
  for (FT_UInt i = 0; i < length; i += 2) {
    // The high byte comes first, whatever the byte order of the machine.
    char32_t unit = static_cast<char32_t>(data[i] << 8 | data[i + 1]);
    // A low surrogate here has no high one before it, since a valid pair is consumed whole below.
    if (unit >= 0xDC00 && unit < 0xE000) return std::nullopt;
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (i + 3 >= length) return std::nullopt;
      const char32_t low = static_cast<char32_t>(data[i + 2] << 8 | data[i + 3]);
      if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
      // Each half of the pair carries ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Steps over the low half; the loop's own step then passes the high one.
      i += 2;
    }
    orvalinth::utf8_push(out, unit);
  }
  return out;
}

// A name record's text: Unicode and Windows records (UTF-16BE), and Macintosh Roman records
// that hold only ASCII. Anything else does not decode.
std::optional<std::string> decode(const FT_SfntName& name) {
  const bool windows_unicode = name.platform_id == TT_PLATFORM_MICROSOFT &&
                               (name.encoding_id == TT_MS_ID_SYMBOL_CS || name.encoding_id == TT_MS_ID_UNICODE_CS ||
                                name.encoding_id == TT_MS_ID_UCS_4);
  if (name.platform_id == TT_PLATFORM_APPLE_UNICODE || windows_unicode) return utf16be(name.string, name.string_len);
  if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN) {
    std::string out;
    for (FT_UInt i = 0; i < name.string_len; ++i) {
      // Bytes from 0x80 up mean different characters in Mac Roman and would not be valid UTF-8 if
      // copied as they are.
      if (name.string[i] >= 0x80) return std::nullopt;
      out.push_back(static_cast<char>(name.string[i]));
    }
    return out;
  }
  return std::nullopt;
}

// A face's name records in table order.
std::vector<NameRecord> names_in(FT_Face face) {
  std::vector<NameRecord> out;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    // A record FreeType can't return is skipped, while one whose text doesn't decode is still
    // listed, without text.
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    out.push_back({name.name_id, decode(name)});
  }
  return out;
}

// Opens face `index` of borrowed bytes; null when FreeType refuses it or it is not a scalable
// face with units per em.
FT_Face open_face(FT_Library library, const std::uint8_t* data, std::size_t size, std::uint32_t index) {
  // The index is bounded before it is cast to FreeType's signed type, and a library that failed to
  // initialise is refused here as well.
  if (index > max_collection_faces || size == 0 || !library) return nullptr;
  FT_Face face = nullptr;
  // FreeType reads from the given memory without copying it, so the bytes must outlive the
  // returned face.
  if (FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), static_cast<FT_Long>(index), &face) != 0) {
    return nullptr;
  }
  // Layout divides by units per em, so a zero is rejected here once for all callers.
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    // The caller gets null and has nothing to release, so the rejected face is closed here.
    FT_Done_Face(face);
    return nullptr;
  }
  return face;
}

// Outlines are loaded unscaled, so these are whole font units, which a float holds exactly up to
// 2^24.
float coordinate(FT_Pos v) { return static_cast<float>(v); }

// This and the next three functions adapt FreeType's callbacks to an OutlineBuilder passed through
// `user`. Returning 0 lets the decomposition go on; any other value would stop it.
int move_to(const FT_Vector* to, void* user) {
  static_cast<OutlineBuilder*>(user)->move_to(coordinate(to->x), coordinate(to->y));
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  static_cast<OutlineBuilder*>(user)->line_to(coordinate(to->x), coordinate(to->y));
  return 0;
}
int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<OutlineBuilder*>(user)->quad_to(coordinate(c->x), coordinate(c->y), coordinate(to->x),
                                              coordinate(to->y));
  return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<OutlineBuilder*>(user)->curve_to(coordinate(c1->x), coordinate(c1->y), coordinate(c2->x),
                                               coordinate(c2->y), coordinate(to->x), coordinate(to->y));
  return 0;
}

}  // namespace

namespace freetype {

// A failed start leaves the handle null: ok() then reports false, names_of() gives none and the
// destructor has nothing to free.
Library::Library() {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) == 0) handle_ = library;
}

Library::~Library() {
  if (handle_) FT_Done_FreeType(static_cast<FT_Library>(handle_));
}

// The face lives only for this call. The names are copied into strings before it closes, so the
// result depends on neither the library nor `data`.
std::optional<std::vector<NameRecord>> names_of(const Library& library, const std::uint8_t* data, std::size_t size,
                                                std::uint32_t index) {
  FT_Face face = open_face(static_cast<FT_Library>(library.handle()), data, size, index);
  if (!face) return std::nullopt;
  std::vector<NameRecord> names = names_in(face);
  FT_Done_Face(face);
  return names;
}

}  // namespace freetype

// Owns everything a face needs. FreeType keeps pointers into `bytes`, and the face belongs to the
// library, so teardown runs face, library, then bytes. Copying is disabled because two copies
// would free the same handles.
struct Face::State {
  std::vector<std::uint8_t> bytes;
  std::uint32_t index = 0;
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // The face goes first, because closing the library destroys the faces it still owns. The bytes
    // are released after this body, as members are.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// Moving a Face passes on only the pointer to its state, so the bytes and FreeType handles stay
// where they are. The special members are defined here because destroying the state needs its
// complete type.
Face::Face(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Face::Face(Face&& other) noexcept = default;
Face& Face::operator=(Face&& other) noexcept = default;
Face::~Face() = default;

// Takes over the bytes and opens face `index` in them. On any failure the local state is
// destroyed, which releases whatever was already opened.
std::optional<Face> Face::parse(std::vector<std::uint8_t> bytes, std::uint32_t index) {
  auto state = std::make_unique<State>();
  // The bytes must reach their final home before open_face(), since FreeType goes on reading from
  // that address.
  state->bytes = std::move(bytes);
  state->index = index;
  if (FT_Init_FreeType(&state->library) != 0) {
    // Makes sure the destructor doesn't close a library that never started.
    state->library = nullptr;
    return std::nullopt;
  }
  state->face = open_face(state->library, state->bytes.data(), state->bytes.size(), index);
  if (!state->face) return std::nullopt;
  // Characters are looked up by Unicode; a face without a Unicode map keeps its default one.
  (void)FT_Select_Charmap(state->face, FT_ENCODING_UNICODE);
  return Face(std::move(state));
}

std::uint16_t Face::units_per_em() const noexcept { return state_->face->units_per_EM; }
std::int16_t Face::ascender() const noexcept { return state_->face->ascender; }
std::int16_t Face::descender() const noexcept { return state_->face->descender; }

// Glyph 0 is the font's missing-glyph entry, so it is reported as none; layout then leaves a
// space-wide gap instead of drawing it.
std::optional<std::uint32_t> Face::glyph_index(char32_t c) const {
  if (!state_->face->charmap) return std::nullopt;
  const FT_UInt glyph = FT_Get_Char_Index(state_->face, static_cast<FT_ULong>(c));
  if (glyph == 0) return std::nullopt;
  return glyph;
}

// The unscaled load flag gives the advance in font units rather than 16.16 pixels. A value that
// doesn't fit 16 bits is reported as none instead of being cut off.
std::optional<std::uint16_t> Face::advance(std::uint32_t glyph) const {
  FT_Fixed advance = 0;
  if (FT_Get_Advance(state_->face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return std::nullopt;
  if (advance < 0 || advance > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(advance);
}

// Sends the glyph's contours to `builder` in font units, with a close() after each. It returns
// false for a glyph that can't be loaded or has no contours. A failure during decomposition also
// returns false, but by then the builder may hold part of the outline, so callers must ignore it.
bool Face::outline(std::uint32_t glyph, OutlineBuilder& builder) const {
  FT_Face face = state_->face;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) !=
      0) {
    return false;
  }
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours <= 0) return false;
  FT_Outline_Funcs funcs{};
  funcs.move_to = move_to;
  funcs.line_to = line_to;
  funcs.conic_to = conic_to;
  funcs.cubic_to = cubic_to;
  // FreeType ends every contour with a segment back to its start and says nothing more; the
  // next contour's move (or the end) closes it.
  struct Closing final : OutlineBuilder {
    OutlineBuilder& inner;
    // True between a contour's move and its close, so the first move closes nothing.
    bool open = false;
    explicit Closing(OutlineBuilder& b) : inner(b) {}
    void move_to(float x, float y) override {
      // Two contours therefore reach the builder as move, segments, close, move, segments, close,
      // with the last close coming from the call after decomposition.
      if (open) inner.close();
      open = true;
      inner.move_to(x, y);
    }
    void line_to(float x, float y) override { inner.line_to(x, y); }
    void quad_to(float x1, float y1, float x, float y) override { inner.quad_to(x1, y1, x, y); }
    void curve_to(float x1, float y1, float x2, float y2, float x, float y) override {
      inner.curve_to(x1, y1, x2, y2, x, y);
    }
    void close() override {
      if (open) inner.close();
      open = false;
    }
  } closing(builder);
  // The callbacks cast the void pointer back to OutlineBuilder, so it has to be converted to that
  // base type before it becomes untyped.
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, static_cast<OutlineBuilder*>(&closing)) != 0) return false;
  closing.close();
  return true;
}

std::vector<NameRecord> Face::names() const { return names_in(state_->face); }

// The reference is valid only as long as this face's state lives.
const std::vector<std::uint8_t>& Face::bytes() const noexcept { return state_->bytes; }
std::uint32_t Face::index() const noexcept { return state_->index; }

}  // namespace orvalinth_text::font
