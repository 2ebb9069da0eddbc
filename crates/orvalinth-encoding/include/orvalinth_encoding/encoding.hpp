#pragma once
// Text-encoding detection for file text that may not be UTF-8.
//
// UTF-8 is taken as it is. Anything else is guessed from its non-ASCII bytes with a
// statistical detector (uchardet), named by its WHATWG Encoding Standard name and decoded
// with ICU, malformed sequences becoming U+FFFD. Readers report the guess as a diagnostic
// note, since it can be wrong. Everything here is safe to call from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalinth_encoding {

// A legacy or Unicode encoding, known by its WHATWG name ("windows-1252", "Shift_JIS", "UTF-8").
class Encoding {
 public:
  // The encoding a WHATWG label names ("latin1", "sjis", "utf8"; ASCII case and surrounding
  // blanks ignored), or windows-1252 for labels the Encoding Standard does not know.
  static Encoding for_label(std::string_view label);
  static Encoding utf8() { return Encoding("UTF-8"); }
  static Encoding windows_1252() { return Encoding("windows-1252"); }

  const std::string& name() const noexcept { return name_; }

  // Decodes bytes in this encoding to UTF-8. No byte-order mark is interpreted or dropped;
  // malformed sequences become U+FFFD.
  std::string decode(std::string_view bytes) const;

  // Re-reads a text made by `byte_for_byte` in this encoding. An all-ASCII text comes back as a
  // copy, and so does a text holding any character above U+00FF (it was not made byte for byte).
  std::string redecode(std::string_view text) const;

  friend bool operator==(const Encoding&, const Encoding&) = default;

 private:
  explicit Encoding(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// A running encoding detector: feed it the byte chunks of one input, then ask for its guess.
// Owned by one caller at a time.
class Detector {
 public:
  Detector();
  ~Detector();
  Detector(Detector&&) noexcept;
  Detector& operator=(Detector&&) noexcept;
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // Feeds a chunk that is not the last; returns whether any byte outside ASCII has been seen
  // in this or an earlier chunk.
  bool feed(std::string_view bytes);

  // Ends the input and gives the guessed encoding (windows-1252 when the detector has no
  // answer). The detector is used up.
  Encoding guess() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What `decode_text` gives: the UTF-8 text and, when the bytes were not UTF-8, the note for the
// document's diagnostics.
struct DecodedText {
  std::string text;
  std::optional<std::string> note;
};

// Decodes the bytes of a text file: a leading UTF-8 byte-order mark is dropped; valid UTF-8 is
// returned unchanged with no note; anything else is decoded with the encoding `detect_lines`
// guesses, with `note` of that encoding. Never fails.
DecodedText decode_text(std::string_view bytes);

// Guesses the encoding of text from its lines: every line-feed-separated piece that holds a byte
// of 0x80 or more is fed to a fresh detector (without its line feed); ASCII-only pieces are not.
Encoding detect_lines(std::string_view bytes);

// Each byte b becomes the character U+00bb, so every byte value survives; readers that learn the
// encoding only after parsing parse this text and `redecode` the texts they keep.
std::string byte_for_byte(std::string_view bytes);

// "the file's text is not UTF-8; names and other text were decoded as <name> — the encoding its
// letters best fit — and show the wrong letters if that guess is wrong".
std::string note(const Encoding& encoding);

// Whether the bytes are valid UTF-8 (a quick ASCII scan first, since most file text is ASCII).
bool is_utf8(std::string_view bytes) noexcept;

}  // namespace orvalinth_encoding

namespace orvalinth_encoding {

// Decodes UTF-16 code units (no byte-order mark expected; a trailing odd byte is ignored),
// every unpaired surrogate becoming U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian);

}  // namespace orvalinth_encoding
