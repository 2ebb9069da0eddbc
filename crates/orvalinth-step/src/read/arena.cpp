#include "orvalinth_step/arena.hpp"

#include <cstring>
#include <limits>

#include "orvalinth/fault.hpp"
#include "orvalinth_step/lexer.hpp"

namespace orvalinth_step::arena {

Sym Interner::intern(std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  if (names_.size() >= std::numeric_limits<Sym>::max()) orvalinth::fault("interner is full");
  Sym sym = static_cast<Sym>(names_.size());
  names_.emplace_back(name);
  index_.emplace(std::string(name), sym);
  return sym;
}

const Sym* Interner::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &it->second;
}

bool Interner::rename(Sym sym, std::string_view name) {
  orvalinth::check_index(sym, names_.size());
  if (index_.find(name) != index_.end()) return false;
  auto old = index_.find(std::string_view(names_[sym]));
  if (old != index_.end() && old->second == sym) index_.erase(old);
  names_[sym] = std::string(name);
  index_.emplace(std::string(name), sym);
  return true;
}

namespace {
constexpr std::uint64_t kArenaLimit = std::numeric_limits<std::uint32_t>::max();
}

bool StrArena::push_raw(std::string_view bytes, TextSpan& span) {
  if (static_cast<std::uint64_t>(text_.size()) + bytes.size() > kArenaLimit) return false;
  span = TextSpan{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(bytes.size())};
  text_.append(bytes);
  return true;
}

bool StrArena::push_literal(std::string_view body, TextSpan& span) {
  if (body.empty()) return push_raw({}, span);
  bool special = false;
  if (body.size() < 16) {
    for (std::size_t i = 0; i < body.size(); ++i)
      special |= body[i] == '\\' || (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'');
  } else {
    // The lexer only lets apostrophes into a body in pairs, so any apostrophe means a pair.
    special = std::memchr(body.data(), '\\', body.size()) || std::memchr(body.data(), '\'', body.size());
  }
  if (!special) return push_raw(body, span);

  // Undouble apostrophes first, then decode escapes.
  std::string undoubled;
  undoubled.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    undoubled.push_back(body[i]);
    if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
  }
  std::string_view decoded = text::decode(undoubled, scratch_);
  return push_raw(decoded, span);
}

}  // namespace orvalinth_step::arena
