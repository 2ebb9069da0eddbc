#pragma once
// Name interning and the literal text arena of the STEP entity store.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvalinth_step/value.hpp"

namespace orvalinth_step::arena {

// Owned names, each stored once; a name's position is its symbol. Symbols are never removed.
class Interner {
 public:
  // The symbol of `name`, appending it when it is new. The caller keeps the count below 2^32
  // (`size()` before interning new names).
  Sym intern(std::string_view name);
  // The symbol of `name`, or nullptr when it was never interned.
  const Sym* find(std::string_view name) const;
  // Gives `sym` the name `name`. When `name` is already interned nothing changes and the result
  // is false; otherwise the old name is forgotten, `sym` answers to the new one, and the result is
  // true. Everything that holds the symbol follows the rename.
  bool rename(Sym sym, std::string_view name);

  // The name of a symbol; `sym` must be below `size()`.
  const std::string& name(Sym sym) const { return names_.at(sym); }
  std::size_t size() const noexcept { return names_.size(); }
  // The memory the names and their index hold, in bytes (node overheads estimated).
  std::size_t bytes() const noexcept;

  // The names come from the file, so they are hashed with a per-process random key (SipHash-1-3):
  // names crafted to collide under a fixed hash would otherwise make interning quadratic.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
  };

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, Sym, Hash, std::equal_to<>> index_;
};

// One growing UTF-8 text holding the bodies of all string and binary literals, back to back.
class StrArena {
 public:
  // Stores a string literal's raw body: apostrophe pairs undoubled, then escapes decoded.
  // Returns false, storing nothing, when the arena would pass 4 GiB (spans are 32-bit).
  bool push_literal(std::string_view body, TextSpan& span);
  // Stores bytes unchanged (binary literals); false past 4 GiB.
  bool push_raw(std::string_view bytes, TextSpan& span);

  // The text of a span made by this arena; an out-of-range span gives an empty text.
  std::string_view get(TextSpan span) const noexcept {
    if (static_cast<std::uint64_t>(span.offset) + span.length > text_.size()) return {};
    return std::string_view(text_).substr(span.offset, span.length);
  }
  std::size_t size() const noexcept { return text_.size(); }
  // Drops what was stored past `size` bytes (spans made before stay valid).
  void truncate(std::size_t size) {
    if (size < text_.size()) text_.resize(size);
  }
  std::size_t capacity() const noexcept { return text_.capacity(); }
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  void shrink_to_fit() { text_.shrink_to_fit(); }

 private:
  std::string text_;
  std::string scratch_;
};

}  // namespace orvalinth_step::arena

namespace orvalinth_step {
using arena::Interner;
using arena::StrArena;
}  // namespace orvalinth_step
