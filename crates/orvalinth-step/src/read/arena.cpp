/*
 * Stores each distinct name once under a small integer symbol, and packs literal text into one
 * growing buffer addressed by 32-bit offset and length. Interner keeps two structures in step:
 * names_ gives the name at a symbol's position, and index_ leads from a name back to its symbol
 * through a randomly keyed hash. In StrArena, push_literal undoubles and decodes a string body,
 * then push_raw appends it and fills in the span.
 */
#include "orvalinth_step/arena.hpp"

#include <cstring>
#include <limits>
#include <random>

#include "orvalinth/fault.hpp"
#include "orvalinth_step/lexer.hpp"

namespace orvalinth_step::arena {
namespace {

struct SipKey {
  std::uint64_t k0, k1;
};

const SipKey& sip_key() {
  // Drawn once per process and then fixed: a key that changed later would make names already in
  // index_ unfindable.
  static const SipKey key = [] {
    std::random_device device;
    auto word = [&] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
    std::uint64_t k0 = word();
    return SipKey{k0, word()};
  }();
  return key;
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

}  // namespace

// SipHash with one round per 8-byte block and three closing rounds.
std::size_t Interner::Hash::operator()(std::string_view s) const noexcept {
  const SipKey& key = sip_key();
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL, v1 = key.k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL, v3 = key.k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (std::size_t j = 0; j < 8; ++j) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i + j])) << (8 * j);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last block holds the 0 to 7 leftover bytes with the length in its top byte: "ABC" gives
  // 0x0300000000434241.
  std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t j = 0; i + j < n; ++j) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i + j])) << (8 * j);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return static_cast<std::size_t>(v0 ^ v1 ^ v2 ^ v3);
}

Sym Interner::intern(std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  // A symbol is the name's position in names_, so the count must stay within what Sym can hold.
  if (names_.size() >= std::numeric_limits<Sym>::max()) orvalinth::fault("interner is full");
  Sym sym = static_cast<Sym>(names_.size());
  names_.emplace_back(name);
  index_.emplace(std::string(name), sym);
  return sym;
}

std::size_t Interner::bytes() const noexcept {
  std::size_t total = names_.capacity() * sizeof(std::string) + index_.bucket_count() * sizeof(void*);
  for (const std::string& name : names_) {
    std::size_t heap = name.capacity() > 15 ? name.capacity() + 1 : 0;
    // Each name is held twice: in the list and as the index's key, in a node of key, symbol and links.
    total += 2 * heap + sizeof(std::string) + 2 * sizeof(void*) + sizeof(Sym) + sizeof(std::size_t);
  }
  return total;
}

const Sym* Interner::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &it->second;
}

// Gives the symbol a new name while its number stays valid. Returns false, changing nothing, when
// the name is already interned, even as this symbol's own name.
bool Interner::rename(Sym sym, std::string_view name) {
  orvalinth::check_index(sym, names_.size());
  if (index_.find(name) != index_.end()) return false;
  // The old key must leave index_ before names_ is overwritten, since it is looked up by the old
  // name.
  auto old = index_.find(std::string_view(names_[sym]));
  if (old != index_.end() && old->second == sym) index_.erase(old);
  names_[sym] = std::string(name);
  index_.emplace(std::string(name), sym);
  return true;
}

namespace {
constexpr std::uint64_t arena_limit = std::numeric_limits<std::uint32_t>::max();
}

bool StrArena::push_raw(std::string_view bytes, TextSpan& span) {
  // The sum is taken in 64 bits so that it cannot wrap; on false neither text_ nor span has
  // changed.
  if (static_cast<std::uint64_t>(text_.size()) + bytes.size() > arena_limit) return false;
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
    // Skips the second apostrophe of a pair, so it''s becomes it's.
    if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
  }
  std::string_view decoded = text::decode(undoubled, scratch_);
  return push_raw(decoded, span);
}

}  // namespace orvalinth_step::arena
