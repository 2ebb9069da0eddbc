#pragma once
// Guards that keep a face piece's interior stations clear of its rings: the sliver guard refuses
// stations almost on a ring segment in the conditioned parameters, the rim fold guard refuses
// stations whose space point lies past a nearby boundary chord while their parameters lie
// inside it. Both are built once per piece and read only after that.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_brep/fill_face.hpp"
#include "orvalinth_brep/fill_keys.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::delaunay {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// Values filed under grid cells: added in any order, then sealed once (sorted by cell, each
// cell's values in the order they were added) and read through `each`. A flat sorted list, so
// building it allocates once and cells computed from file coordinates cannot crowd a bucket.
//
// Every face piece builds its guards afresh, and a guard of a long ring files tens of thousands
// of entries: the list's storage is handed back to its thread when the guard goes and taken up
// again by the thread's next guard, so the pages stay mapped instead of faulting in anew per face.
template <class Key, class Value>
class CellLists {
 public:
  CellLists() : entries_(spare().take()) {}
  CellLists(const CellLists& other)
      : entries_(spare().take()),
        cells_(other.cells_),
        run_start_(other.run_start_),
        run_lo_(other.run_lo_),
        blocks_(other.blocks_) {
    entries_.assign(other.entries_.begin(), other.entries_.end());
  }
  CellLists(CellLists&& other) noexcept
      : entries_(std::move(other.entries_)),
        cells_(other.cells_),
        run_start_(std::move(other.run_start_)),
        run_lo_(other.run_lo_),
        blocks_(std::move(other.blocks_)) {
    other.entries_.clear();
    other.run_start_.clear();
    other.blocks_ = {};
  }
  CellLists& operator=(const CellLists& other) {
    if (this != &other) {
      entries_.assign(other.entries_.begin(), other.entries_.end());
      cells_ = other.cells_;
      run_start_ = other.run_start_;
      run_lo_ = other.run_lo_;
      blocks_ = other.blocks_;
    }
    return *this;
  }
  CellLists& operator=(CellLists&& other) noexcept {
    if (this != &other) {
      spare().give(std::move(entries_));
      entries_ = std::move(other.entries_);
      other.entries_.clear();
      cells_ = other.cells_;
      run_start_ = std::move(other.run_start_);
      other.run_start_.clear();
      run_lo_ = other.run_lo_;
      blocks_ = std::move(other.blocks_);
      other.blocks_ = {};
    }
    return *this;
  }
  ~CellLists() { spare().give(std::move(entries_)); }

  void add(const Key& key, const Value& value) {
    entries_.push_back({key, value});
    // A sealed list's indexes go stale; an unsealed one has none to drop (a map without bits is
    // no map, whatever its bounds).
    run_start_.clear();
    if (!blocks_.bits.empty()) blocks_ = {};
  }
  // Sorts the entries; with `drop_repeats`, a value added to a cell right after itself (the
  // same value twice in a row in that cell's list) is kept once.
  void seal(bool drop_repeats) {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& x, const Entry& y) { return less(x.first, y.first); });
    count_cells(drop_repeats);
  }
  // `seal` for values added to each cell in ascending order (by their own `<`): a plain sort on
  // (cell, value) keeps that order and needs no merge buffer.
  void seal_ascending(bool drop_repeats) {
    if (!sort_packed())
      std::sort(entries_.begin(), entries_.end(), [](const Entry& x, const Entry& y) {
        return less(x.first, y.first) || (same(x.first, y.first) && x.second < y.second);
      });
    count_cells(drop_repeats);
  }
  // Calls visit(value) for the values of one cell, in the order they were added.
  template <class Visit>
  void each(const Key& key, Visit&& visit) const {
    each_between(key, key, std::forward<Visit>(visit));
  }
  // Calls visit(value) for the values of the cells from `first` to `last` (keys in their sorted
  // order, as `each` would cell by cell), found with one search.
  template <class Visit>
  void each_between(const Key& first, const Key& last, Visit&& visit) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), first,
                               [](const Entry& e, const Key& k) { return less(e.first, k); });
    for (; at != entries_.end() && !less(last, at->first); ++at) visit(at->second);
  }
  // `each_between` for ranges asked in ascending order, each starting past the previous one's
  // end: the search gallops forward from `from` (0, or what the previous call returned), so a
  // range close behind the last costs a few steps. Returns where this range ended.
  template <class Visit>
  std::size_t each_between_after(std::size_t from, const Key& first, const Key& last, Visit&& visit) const {
    if (!run_start_.empty()) return each_between_in_run(from, first, last, visit);
    const std::size_t n = entries_.size();
    std::size_t lo = std::min(from, n), hi = lo;
    // Invariant: entries before lo sort below `first`; find hi with entries_[hi] not below it.
    for (std::size_t step = 1; hi < n && less(entries_[hi].first, first); step *= 2) {
      lo = hi + 1;
      hi = std::min(n, hi + step);
    }
    auto at = std::lower_bound(entries_.begin() + static_cast<std::ptrdiff_t>(lo),
                               entries_.begin() + static_cast<std::ptrdiff_t>(hi), first,
                               [](const Entry& e, const Key& k) { return less(e.first, k); });
    for (; at != entries_.end() && !less(last, at->first); ++at) visit(at->second);
    return static_cast<std::size_t>(at - entries_.begin());
  }
  // `each_between_after` for the cells (x, y, z) of three-element keys with x = first[0], y from
  // first[1] to last[1] and z from first[2] to last[2]: the columns one after the other, as
  // many calls would visit them and ending where the last would. The entries from the first
  // column's start to the last one's end are read in order, those of cells above or below the z
  // range passed over; a long stretch of such cells (a column crowded along z) is searched past.
  template <class Visit>
  std::size_t each_in_columns_after(std::size_t from, const Key& first, const Key& last, Visit&& visit) const {
    static_assert(std::tuple_size_v<Key> == 3, "columns of three-element keys");
    constexpr std::size_t stepped = 16;
    const std::size_t n = entries_.size();
    // Where the cells from `to` on start, searched from `at` (entries before it sort below `to`).
    const auto seek = [&](std::size_t at, const Key& to) {
      return each_between_after(at, to, Key{to[0], to[1], to[2] - 1}, [](const Value&) {});
    };
    std::size_t at = seek(from, first), passed = 0;
    while (at < n && !less(last, entries_[at].first)) {
      const Key& cell = entries_[at].first;
      if (cell[2] >= first[2] && cell[2] <= last[2]) {
        visit(entries_[at].second);
        passed = 0;
        ++at;
      } else if (++passed <= stepped) {
        ++at;
      } else {
        // Past the z range: on to the next column's start; below it: on to this column's.
        at = cell[2] > last[2] ? seek(at, Key{cell[0], cell[1] + 1, first[2]})
                               : seek(at, Key{cell[0], cell[1], first[2]});
        passed = 0;
      }
    }
    return at;
  }
  // The number of cells holding values (after `seal`).
  std::size_t size() const { return cells_; }

  // After `seal`: false when no cell whose first two key elements lie in [lo0, hi0] x [lo1, hi1]
  // holds a value, so that a search of those cells would visit nothing; true when one may. A
  // coarse map of blocks of cells answers; where there is none (keys of another kind, or spread
  // too wide for a small map) the answer is always true.
  bool may_hold(typename Key::value_type lo0, typename Key::value_type hi0, typename Key::value_type lo1,
                typename Key::value_type hi1) const {
    if constexpr (std::is_integral_v<Element> && std::tuple_size_v<Key> >= 2) {
      if (blocks_.bits.empty()) return true;
      if (hi0 < blocks_.lo0 || lo0 > blocks_.hi0 || hi1 < blocks_.lo1 || lo1 > blocks_.hi1) return false;
      const int shift = blocks_.shift;
      const std::uint64_t b0 = block_of(std::max(lo0, blocks_.lo0), blocks_.lo0, shift),
                          e0 = block_of(std::min(hi0, blocks_.hi0), blocks_.lo0, shift);
      const std::uint64_t b1 = block_of(std::max(lo1, blocks_.lo1), blocks_.lo1, shift),
                          e1 = block_of(std::min(hi1, blocks_.hi1), blocks_.lo1, shift);
      for (std::uint64_t i = b0; i <= e0; ++i)
        for (std::uint64_t j = b1; j <= e1; ++j) {
          const std::uint64_t bit = i * blocks_.rows + j;
          if ((blocks_.bits[bit >> 6] >> (bit & 63)) & 1u) return true;
        }
      return false;
    } else {
      return true;
    }
  }

 private:
  using Entry = std::pair<Key, Value>;
  using Element = typename Key::value_type;
  // `each_between_after` through the runs of first key elements: the range's start lies within
  // the run of its own first element (entries before the run sort below it, entries past it
  // above), and at or past `from`; the search gallops from there to the run's end. Visits and
  // returns what the search of the whole list would.
  template <class Visit>
  std::size_t each_between_in_run(std::size_t from, const Key& first, const Key& last, Visit&& visit) const {
    const std::size_t runs = run_start_.size() - 1;
    std::size_t run_lo = 0, run_hi = 0;
    if (first[0] >= run_lo_) {
      const std::uint64_t d = static_cast<std::uint64_t>(first[0]) - static_cast<std::uint64_t>(run_lo_);
      run_lo = d < runs ? run_start_[d] : entries_.size();
      run_hi = d < runs ? run_start_[d + 1] : entries_.size();
    }
    // A range in a run the last one did not reach is searched through the whole run; one after
    // the last in the same run is galloped to from there.
    std::size_t lo = std::clamp(from, run_lo, run_hi), hi = lo;
    if (from < run_lo) {
      hi = run_hi;
    } else {
      for (std::size_t step = 1; hi < run_hi && less(entries_[hi].first, first); step *= 2) {
        lo = hi + 1;
        hi = std::min(run_hi, hi + step);
      }
    }
    auto at = std::lower_bound(entries_.begin() + static_cast<std::ptrdiff_t>(lo),
                               entries_.begin() + static_cast<std::ptrdiff_t>(hi), first,
                               [](const Entry& e, const Key& k) { return less(e.first, k); });
    for (; at != entries_.end() && !less(last, at->first); ++at) visit(at->second);
    return static_cast<std::size_t>(at - entries_.begin());
  }
  // Where each run of equal first elements begins (and the last one ends), for sealed lists whose
  // first elements span no more values than a few per entry; empty otherwise.
  void index_runs() {
    run_start_.clear();
    if constexpr (std::is_integral_v<Element>) {
      const std::size_t n = entries_.size();
      if (n == 0 || n >= (std::size_t{1} << 31)) return;
      run_lo_ = entries_.front().first[0];
      const std::uint64_t span =
          static_cast<std::uint64_t>(entries_.back().first[0]) - static_cast<std::uint64_t>(run_lo_);
      if (span > 4 * static_cast<std::uint64_t>(n) + 64) return;
      run_start_.resize(static_cast<std::size_t>(span) + 2);
      std::size_t k = 0;
      for (std::size_t j = 0; j < run_start_.size(); ++j) {
        while (k < n && static_cast<std::uint64_t>(entries_[k].first[0]) - static_cast<std::uint64_t>(run_lo_) < j) ++k;
        run_start_[j] = static_cast<std::uint32_t>(k);
      }
    }
  }
  // One thread's kept storage: the largest list handed back, emptied, while it stays below
  // `kept_entries` (a guard past that gives its memory back to the system).
  class Spare {
   public:
    static constexpr std::size_t kept_entries = std::size_t{1} << 18;
    std::vector<Entry> take() {
      std::vector<Entry> out;
      out.swap(kept_);
      return out;
    }
    void give(std::vector<Entry>&& list) {
      if (list.capacity() <= kept_.capacity() || list.capacity() > kept_entries) return;
      list.clear();
      kept_.swap(list);
    }

   private:
    std::vector<Entry> kept_;
  };
  static Spare& spare() {
    thread_local Spare one;
    return one;
  }
  // The (cell, value) order as the order of single words: each key element less the smallest
  // one filed, then the value, packed high to low into 64 bits. The guards' cells span a few
  // thousand per axis, so they fit; returns false (sorting nothing) when they do not.
  bool sort_packed() {
    if constexpr (std::is_integral_v<typename Key::value_type> && std::is_unsigned_v<Value> &&
                  sizeof(Value) <= sizeof(std::uint64_t)) {
      constexpr std::size_t axes = std::tuple_size_v<Key>;
      if (entries_.size() < 2) return false;
      Key lo = entries_[0].first, hi = lo;
      Value top = entries_[0].second;
      for (const Entry& e : entries_) {
        for (std::size_t i = 0; i < axes; ++i) {
          lo[i] = std::min(lo[i], e.first[i]);
          hi[i] = std::max(hi[i], e.first[i]);
        }
        top = std::max(top, e.second);
      }
      std::array<int, axes> width{};
      int total = std::bit_width(static_cast<std::uint64_t>(top));
      for (std::size_t i = 0; i < axes; ++i) {
        width[i] = std::bit_width(static_cast<std::uint64_t>(hi[i]) - static_cast<std::uint64_t>(lo[i]));
        total += width[i];
      }
      if (total > 64) return false;
      const int value_width = std::bit_width(static_cast<std::uint64_t>(top));
      // The words' storage stays with the thread, as the entries' does.
      thread_local std::vector<std::uint64_t> words;
      words.resize(entries_.size());
      // Where each element's bits start in a word and which they are. An element of no width
      // (every entry shares it) holds 0 and sits at place 0 (its own place may be 64).
      std::array<int, axes> place{};
      std::array<std::uint64_t, axes> mask{};
      for (std::size_t i = axes, at = static_cast<std::size_t>(value_width); i-- > 0;) {
        place[i] = width[i] == 0 ? 0 : static_cast<int>(at);
        mask[i] = low_bits(width[i]);
        at += static_cast<std::size_t>(width[i]);
      }
      const std::uint64_t value_mask = low_bits(value_width);
      for (std::size_t k = 0; k < entries_.size(); ++k) {
        std::uint64_t w = static_cast<std::uint64_t>(entries_[k].second);
        for (std::size_t i = 0; i < axes; ++i)
          w |= (static_cast<std::uint64_t>(entries_[k].first[i]) - static_cast<std::uint64_t>(lo[i])) << place[i];
        words[k] = w;
      }
      // Each cell's values were filed in ascending order: a stable sort on the cell bits alone
      // leaves them so, the order the sort on whole words gives, without passes over the values.
      sort_words(words, value_width, total);
      for (std::size_t k = 0; k < words.size(); ++k) {
        const std::uint64_t w = words[k];
        entries_[k].second = static_cast<Value>(w & value_mask);
        for (std::size_t i = 0; i < axes; ++i)
          entries_[k].first[i] = static_cast<typename Key::value_type>(static_cast<std::uint64_t>(lo[i]) +
                                                                        ((w >> place[i]) & mask[i]));
      }
      if (words.capacity() > Spare::kept_entries) {
        words.clear();
        words.shrink_to_fit();
      }
      return true;
    } else {
      return false;
    }
  }
  // Sorts words whose set bits all lie below bit `bits` by their bits from `from_bit` up, words
  // equal there keeping their order: byte by byte from the lowest (each pass keeping the order of
  // the one before), skipping bytes all words share. Short lists take the library's sort of whole
  // words, the same order where the bits below `from_bit` already ascend among words equal above.
  static void sort_words(std::vector<std::uint64_t>& words, int from_bit, int bits) {
    constexpr std::size_t radix_from = 64;
    const std::size_t n = words.size();
    if (n < radix_from) {
      std::sort(words.begin(), words.end());
      return;
    }
    thread_local std::vector<std::uint64_t> other;
    other.resize(n);
    std::uint64_t* from = words.data();
    std::uint64_t* to = other.data();
    for (int shift = from_bit; shift < bits; shift += 8) {
      std::size_t start[257] = {};
      for (std::size_t k = 0; k < n; ++k) ++start[((from[k] >> shift) & 255) + 1];
      if (start[((from[0] >> shift) & 255) + 1] == n) continue;
      for (std::size_t b = 1; b < 257; ++b) start[b] += start[b - 1];
      for (std::size_t k = 0; k < n; ++k) to[start[(from[k] >> shift) & 255]++] = from[k];
      std::swap(from, to);
    }
    if (from != words.data()) std::copy(from, from + n, words.data());
    if (other.capacity() > Spare::kept_entries) {
      other.clear();
      other.shrink_to_fit();
    }
  }
  // The lowest `places` bits, 0 to 64 of them (a shift by 64 is undefined in the language).
  static std::uint64_t low_bits(int places) { return places >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << places) - 1; }
  void count_cells(bool drop_repeats) {
    if (drop_repeats)
      entries_.erase(
          std::unique(entries_.begin(), entries_.end(),
                      [](const Entry& x, const Entry& y) { return same(x.first, y.first) && x.second == y.second; }),
          entries_.end());
    cells_ = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (i == 0 || !same(entries_[i].first, entries_[i - 1].first)) ++cells_;
    index_runs();
    map_blocks();
  }
  // The block map of `may_hold`: one bit per block of cells (over the first two key elements)
  // that holds a value. Blocks are 4 x 4 cells, or 8 x 8 or 16 x 16 where the filed cells' extent
  // would need more than 2^20 bits; past that there is no map.
  static constexpr int finest_block_shift = 2, coarsest_block_shift = 4;
  static constexpr std::uint64_t most_block_bits = std::uint64_t{1} << 20;
  struct Blocks {
    std::vector<std::uint64_t> bits;
    Element lo0{}, hi0{}, lo1{}, hi1{};
    int shift = coarsest_block_shift;
    std::uint64_t rows = 0;  // blocks along the second element
  };
  static std::uint64_t block_of(Element value, Element lo, int shift) {
    return (static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(lo)) >> shift;
  }
  void map_blocks() {
    blocks_ = {};
    if constexpr (std::is_integral_v<Element> && std::tuple_size_v<Key> >= 2) {
      if (entries_.empty()) return;
      Blocks b;
      // The entries are sorted: the first elements run from the front's to the back's.
      b.lo0 = entries_.front().first[0];
      b.hi0 = entries_.back().first[0];
      b.lo1 = b.hi1 = entries_.front().first[1];
      for (const Entry& e : entries_) {
        b.lo1 = std::min(b.lo1, e.first[1]);
        b.hi1 = std::max(b.hi1, e.first[1]);
      }
      std::uint64_t count = 0;
      for (b.shift = finest_block_shift; b.shift <= coarsest_block_shift; ++b.shift) {
        // Spans past 2^20 blocks would overflow the product below; they take coarser blocks.
        const std::uint64_t span0 = block_of(b.hi0, b.lo0, b.shift), span1 = block_of(b.hi1, b.lo1, b.shift);
        if (span0 >= (std::uint64_t{1} << 20) || span1 >= (std::uint64_t{1} << 20)) continue;
        b.rows = span1 + 1;
        count = (span0 + 1) * b.rows;
        if (count <= most_block_bits) break;
      }
      if (b.shift > coarsest_block_shift) return;
      b.bits.assign(static_cast<std::size_t>((count + 63) / 64), 0);
      // The entries of one column (equal first two elements) follow each other and set one bit:
      // it is set at the column's first entry.
      for (std::size_t k = 0; k < entries_.size(); ++k) {
        const Key& cell = entries_[k].first;
        if (k > 0 && cell[0] == entries_[k - 1].first[0] && cell[1] == entries_[k - 1].first[1]) continue;
        const std::uint64_t bit = block_of(cell[0], b.lo0, b.shift) * b.rows + block_of(cell[1], b.lo1, b.shift);
        b.bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
      }
      blocks_ = std::move(b);
    }
  }
  // Keys compared element by element, in place (the library's comparisons of arrays may call
  // out to a byte comparison).
  static bool less(const Key& x, const Key& y) {
    for (std::size_t i = 0; i < x.size(); ++i)
      if (x[i] != y[i]) return x[i] < y[i];
    return false;
  }
  static bool same(const Key& x, const Key& y) {
    for (std::size_t i = 0; i < x.size(); ++i)
      if (x[i] != y[i]) return false;
    return true;
  }
  std::vector<Entry> entries_;
  std::size_t cells_ = 0;
  std::vector<std::uint32_t> run_start_;
  Element run_lo_{};
  Blocks blocks_;
};

// The most cells one segment is registered in; longer segments are kept in a list that every
// test scans, so a ring far larger than its piece costs linear memory.
inline constexpr std::uint64_t guard_cells_per_segment = 1024;

struct SliverGuard {
  using Segment = std::array<Vec2, 2>;
  // The filed segments (ends in conditioned coordinates), and their indices per cell of `cell`
  // conditioned units: 0.01, or finer for a ring of many short segments.
  std::vector<Segment> segments;
  CellLists<std::array<std::int64_t, 2>, std::uint32_t> cells;
  double cell = 0.01;
  // Segments whose box covers more than guard_cells_per_segment cells.
  std::vector<Segment> oversized;
  Vec2 origin;
  Vec2 scale{1, 1};
};

// Registers every ring segment (rings of parameter points, closed implicitly) over the piece's
// conditioned parameters; segments with a non-finite end are left out.
SliverGuard sliver_guard(const Patch& patch, const std::vector<std::vector<Vec2>>& rings,
                         const std::vector<double>& us, const std::vector<double>& vs, const Rect& rect);
// The same over a conditioning the caller already holds (conditioning(patch, us, vs, rect)).
SliverGuard sliver_guard(const std::vector<std::vector<Vec2>>& rings, const Conditioning& conditioned,
                         const Rect& rect);

// True when (u, v) lies within 1e-4 conditioned units of a registered segment.
bool too_close(const SliverGuard& guard, double u, double v);

struct RimChord {
  Vec2 uv0, uv1;
  Vec3 p0, p1;
  double length = 0;  // of p0 -- p1, worked out once for the queries
};

struct RimFoldGuard {
  std::vector<RimChord> chords;
  CellLists<std::array<std::int64_t, 3>, std::uint32_t> cells;
  const Patch* patch = nullptr;
  double reach_half = 0;
  double cell = 1;
  double min_chord = 0;
  double domain_size = 1e-12;
  bool active = false;
};

// The boundary chords of a piece (consecutive ring points; indices past the shorter of `uvs`
// and `points` are left out) in a 3-D cell grid. A reach that is not positive and finite leaves
// the guard inactive.
RimFoldGuard rim_fold_guard(const Patch& patch, const std::vector<Vec2>& uvs, const std::vector<Vec3>& points,
                            const std::vector<std::vector<std::uint32_t>>& rings, const Rect& rect, double reach);

// True when the station (u, v) with space point `point` lies within half the reach of a chord,
// the surface is regular between them, and its space side of the nearest chord (in parameters)
// disagrees with its parameter side. Traced faces get one line per refusal.
bool refuses(const RimFoldGuard& guard, const Vec3& point, double u, double v);

// refuses' decision once `nearest` (the nearest chord in parameters within half the reach) is
// found: the surface is regular between the station and the chord, and the station's space side
// of the chord disagrees with its parameter side.
bool folds_past(const RimFoldGuard& guard, const RimChord& nearest, const Vec3& point, double u, double v);

}  // namespace orvalinth_brep::delaunay
