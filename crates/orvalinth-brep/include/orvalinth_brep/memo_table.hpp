#pragma once
// Values found once by key and looked up after that, for memos filled and read in hot loops:
// open addressing with linear probing over one vector, so an entry costs no allocation and a
// table cleared for the next face keeps its storage: from then on the slots of the last two
// sizes it grew through are kept, and filled again they need no fresh memory.

#include <cstddef>
#include <utility>
#include <vector>

namespace orvalinth_brep {

// `Hash` maps a key to a size_t whose low bits are well mixed (keys from files need a seeded
// hash, see orvalinth/hash.hpp).
template <class Key, class Value, class Hash>
class MemoTable {
 public:
  explicit MemoTable(Hash hash = {}) : hash_(std::move(hash)) { slots_.assign(initial_slots, Slot{}); }

  // Forgets every entry, keeping the storage. The table then answers exactly as a new one.
  void clear() {
    // The sizes a table grows through go to its two lists by turns. The list that holds the
    // largest size so far starts again when that size is an even number of doublings past the
    // first, so that a table filled as far again reaches that size in the list that has room.
    std::size_t doublings = 0;
    for (std::size_t n = slots_.size(); n > initial_slots; n /= 2) ++doublings;
    if (doublings % 2 == 1) slots_.swap(spare_);
    slots_.assign(initial_slots, Slot{});
    used_ = 0;
    reused_ = true;
  }
  std::size_t size() const { return used_; }
  // Room for `entries` entries in all without growing, for callers that know how many keys are
  // coming; the entries held stay. Lookups answer as they would without it.
  void reserve(std::size_t entries) {
    if (entries > (std::size_t{1} << 40)) return;  // past any real count: growth handles it
    std::size_t slots = slots_.size();
    while (slots < 2 * entries) slots *= 2;
    if (slots != slots_.size()) rehash(slots);
  }

  // The remembered value of the key, or null; valid until the next insertion.
  const Value* find(const Key& key) const {
    for (std::size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (!s.full) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  // The remembered value of the key, or compute() remembered under it.
  template <class Compute>
  Value get(const Key& key, Compute&& compute) {
    std::size_t i = slot_of(key);
    for (; slots_[i].full; i = (i + 1) & (slots_.size() - 1))
      if (slots_[i].key == key) return slots_[i].value;
    Value value = compute();
    // At most half full: a miss ends within a few slots.
    if (2 * (used_ + 1) > slots_.size()) {
      grow();
      i = free_slot(key);
    }
    slots_[i] = Slot{key, value, true};
    ++used_;
    return value;
  }

 private:
  static constexpr std::size_t initial_slots = 256;
  struct Slot {
    Key key{};
    Value value{};
    bool full = false;
  };
  std::size_t slot_of(const Key& key) const { return static_cast<std::size_t>(hash_(key)) & (slots_.size() - 1); }
  std::size_t free_slot(const Key& key) const {
    std::size_t i = slot_of(key);
    while (slots_[i].full) i = (i + 1) & (slots_.size() - 1);
    return i;
  }
  void grow() { rehash(2 * slots_.size()); }
  void rehash(std::size_t slots) {
    spare_.assign(slots, Slot{});
    spare_.swap(slots_);
    for (const Slot& s : spare_)
      if (s.full) slots_[free_slot(s.key)] = s;
    // A table used once hands the old slots back (the allocator reuses them for what comes
    // next); one that is cleared for another round keeps them for its next growth.
    if (!reused_) std::vector<Slot>().swap(spare_);
  }

  std::vector<Slot> slots_;
  // The slots before the last growth, kept for the next one (their entries mean nothing).
  std::vector<Slot> spare_;
  std::size_t used_ = 0;
  bool reused_ = false;
  Hash hash_;
};

}  // namespace orvalinth_brep
