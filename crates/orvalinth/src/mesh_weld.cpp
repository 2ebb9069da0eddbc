// Welding coincident vertices on a uniform grid anchored at the first position.
//
// Cells are `t` wide and centred on p0 + k t. A vertex first looks for the earliest output
// vertex of its own cell with equal attributes (no distance test: this is what keeps the weld
// linear), then for the nearest one within `t` among the 27 surrounding cells. Groups record
// which output vertices share a position closely enough that a triangle over two of them has
// collapsed, so creases kept apart by their normals still drop folded triangles.

#include "orvalinth/mesh.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "mesh_hash.hpp"
#include "orvalinth/bulk.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth::mesh {

namespace {

using bulk::BulkVector;
using detail::DenseIndex;
using detail::WordHasher;

// The weld's working lists run to several megabytes on large meshes; on huge pages they take one
// page fault per 2 MiB, where a fresh list of 4 KiB pages can cost more in faults than the weld
// does in work. `Scratch` is such a list of a fixed length whose entries start unset.
template <class T>
class Scratch {
 public:
  explicit Scratch(std::size_t n) : n_(n), data_(bulk::BulkAllocator<T>().allocate(n)) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { bulk::BulkAllocator<T>().deallocate(data_, n_); }
  T& operator[](std::size_t i) noexcept { return data_[i]; }

 private:
  std::size_t n_;
  T* data_;
};

// Hands the whole pages within [begin, end) back to the system without unmapping them: what they
// held is lost, and they come back zeroed when next written. False where that cannot be done.
bool release_pages(void* begin, void* end) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return false;
  auto page = static_cast<std::uintptr_t>(page_size);
  std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (last <= first) return true;
  return ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0;
#else
  (void)begin;
  (void)end;
  return false;
#endif
}

// Shortens `list` to `size` entries. A list that shrank to less than half gives back its memory:
// a large one by returning the pages past its end in place (nothing is copied and no fresh page
// is touched; the list keeps its capacity as address space only), a small one, or one whose
// pages cannot be returned, by moving to a buffer of its size.
template <class T>
void settle(std::vector<T>& list, std::size_t size) {
  constexpr std::size_t release_from = std::size_t{1} << 20;
  list.resize(size);
  if (size >= list.capacity() / 2) return;
  if ((list.capacity() - size) * sizeof(T) >= release_from &&
      release_pages(list.data() + size, list.data() + list.capacity())) {
    return;
  }
  list.shrink_to_fit();
}

// A grid cell. Points whose scaled offset from the grid origin is not finite or too large for
// the integer grid get a cell of their own, keyed by the exact bits of their coordinates: they
// merge only with exact copies of themselves, never with distant points.
struct Cell {
  std::int64_t x, y, z;
  std::uint64_t exact;
  bool operator==(const Cell&) const = default;
};

struct CellHash {
  std::uint64_t operator()(std::uint64_t seed, const Cell& cell) const noexcept {
    // `exact` is 0 or 1: it flips the lowest bit of the seed rather than taking a word of its own.
    WordHasher h(seed ^ cell.exact);
    h.add(static_cast<std::uint64_t>(cell.x));
    h.add(static_cast<std::uint64_t>(cell.y));
    h.add(static_cast<std::uint64_t>(cell.z));
    return detail::mix64(h.state);
  }
};

using AttributeKey = std::array<std::int64_t, 9>;

struct VertexKey {
  std::uint64_t cell;
  AttributeKey attributes;
  bool operator==(const VertexKey&) const = default;
};

struct SpotKey {
  std::uint64_t cell, x, y, z;
  bool operator==(const SpotKey&) const = default;
};

struct SpotKeyHash {
  std::uint64_t operator()(std::uint64_t seed, const SpotKey& key) const noexcept {
    WordHasher h(seed);
    h.add(key.cell);
    h.add(key.x);
    h.add(key.y);
    h.add(key.z);
    return detail::mix64(h.state);
  }
};

struct VertexKeyHash {
  std::uint64_t operator()(std::uint64_t seed, const VertexKey& key) const noexcept {
    WordHasher h(seed);
    h.add(key.cell);
    for (std::int64_t word : key.attributes) h.add(static_cast<std::uint64_t>(word));
    return detail::mix64(h.state);
  }
};

// Grid coordinates stay within +-2^62 so that a neighbour's coordinate never overflows.
constexpr double grid_limit = 4611686018427387904.0;

// std::round of a value within +-2^62, as an integer, without the library call: the truncation
// and the fraction it leaves are exact (below 2^52 the fraction is representable, above it the
// value is already whole), and a fraction of one half rounds away from zero.
inline std::int64_t round_to_cell(double s) {
  auto whole = static_cast<std::int64_t>(s);
  double fraction = s - static_cast<double>(whole);
  return whole + static_cast<std::int64_t>(fraction >= 0.5) - static_cast<std::int64_t>(fraction <= -0.5);
}

// Inlined: the weld works out a cell for every vertex, and the call cost as much as a third of it.
[[gnu::always_inline]] inline Cell cell_of(const Vec3& p, const Vec3& p0, double r) {
  double sx = (p.x - p0.x) * r, sy = (p.y - p0.y) * r, sz = (p.z - p0.z) * r;
  if (std::fabs(sx) < grid_limit && std::fabs(sy) < grid_limit && std::fabs(sz) < grid_limit) {
    return {round_to_cell(sx), round_to_cell(sy), round_to_cell(sz), 0};
  }
  return {std::bit_cast<std::int64_t>(p.x), std::bit_cast<std::int64_t>(p.y), std::bit_cast<std::int64_t>(p.z), 1};
}

std::int64_t key_of(double value) { return saturating_cast<std::int64_t>(std::round(1000.0 * value)); }
std::int64_t key_of(float value) {
  float scaled = 1000.0f * value;
  return saturating_cast<std::int64_t>(static_cast<double>(std::round(scaled)));
}

// Cells met so far. A slot holds a cell's number and the high half of its hash, never the
// key: a cell is checked through the position of its first vertex, whose cell it is. So the
// table keeps no copies of the keys and touches little fresh memory, and probes that miss
// mostly stop at the slot.
template <class KeyOf>
class CellTable {
 public:
  static constexpr std::uint32_t npos = ~std::uint32_t{0};

  CellTable(std::size_t expected, KeyOf key_of) : seed_(detail::hash_seed()), key_of_(key_of) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, 0);
  }

  std::uint64_t hash(const Cell& cell) const { return hash_(seed_, cell); }
  std::size_t capacity() const noexcept { return slots_.size(); }

  // Starts loading the slot where a search for hash `h` begins.
  void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & (slots_.size() - 1)]); }

  std::uint32_t find(const Cell& cell, std::uint64_t h) const {
    return find_if(h, [&](std::uint32_t id) { return key_of_(id) == cell; });
  }

  // The cell with hash `h` for which `is_it(number)` holds, or npos.
  template <class IsIt>
  std::uint32_t find_if(std::uint64_t h, IsIt is_it) const {
    std::size_t mask = slots_.size() - 1;
    std::uint64_t tag = h & tag_mask;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      std::uint64_t slot = slots_[i];
      if (slot == 0) return npos;
      if ((slot & tag_mask) == tag) {
        auto id = static_cast<std::uint32_t>((slot & id_mask) - 1);
        if (is_it(id)) return id;
      }
    }
  }

  // Numbers a cell known to be absent with the next number; `h` is hash(cell).
  std::uint32_t insert(std::uint64_t h) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(slots_, (h & tag_mask) | ++count_, h);
    return static_cast<std::uint32_t>(count_ - 1);
  }

 private:
  static constexpr std::uint64_t id_mask = 0xFFFFFFFFULL;
  static constexpr std::uint64_t tag_mask = ~id_mask;

  static void place(BulkVector<std::uint64_t>& slots, std::uint64_t slot, std::uint64_t h) {
    std::size_t mask = slots.size() - 1;
    std::size_t i = h & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }

  void grow() {
    BulkVector<std::uint64_t> slots(slots_.size() * 2, 0);
    for (std::uint64_t slot : slots_) {
      if (slot != 0) place(slots, slot, hash(key_of_(static_cast<std::uint32_t>((slot & id_mask) - 1))));
    }
    slots_ = std::move(slots);
  }

  std::uint64_t seed_;
  CellHash hash_{};
  KeyOf key_of_;
  BulkVector<std::uint64_t> slots_;  // high half of the hash | cell number + 1; 0 = empty
  std::uint64_t count_ = 0;
};

// The bits of a bitmap word (a block of 4 x 4 x 4 cells, bit x * 16 + y * 4 + z) whose
// coordinate along one axis is among the cells c - 1 .. c + 1, indexed by the axis (x, y, z),
// by c & 3, and by the block: that of c - 1, then the next one (none for c & 3 of 1 or 2).
constexpr std::array<std::array<std::array<std::uint64_t, 2>, 4>, 3> axis_masks = [] {
  constexpr unsigned coordinates[4][2] = {{0b1000, 0b0011}, {0b0111, 0}, {0b1110, 0}, {0b1100, 0b0001}};
  constexpr std::uint64_t slab[3] = {0xFFFFULL, 0x000F000F000F000FULL, 0x1111111111111111ULL};
  constexpr int stride[3] = {16, 4, 1};
  std::array<std::array<std::array<std::uint64_t, 2>, 4>, 3> masks{};
  for (int axis = 0; axis < 3; ++axis) {
    for (int k = 0; k < 4; ++k) {
      for (int block = 0; block < 2; ++block) {
        for (int b = 0; b < 4; ++b) {
          if (coordinates[k][block] >> b & 1) masks[axis][k][block] |= slab[axis] << (stride[axis] * b);
        }
      }
    }
  }
  return masks;
}();

enum class WeldMode { positions, attributes };

void weld_impl(Mesh& mesh, WeldMode mode, double tolerance) {
  std::vector<Vec3>& positions = mesh.positions;
  std::size_t n = positions.size();
  if (n == 0) return;
  detail::check_indices(mesh.indices, n);
  // Output vertices are numbered in 32 bits, as the triangle list numbers them.
  using Id = std::uint32_t;
  constexpr Id no = ~Id{0};
  if (n >= no) fault("mesh weld: more than 2^32 - 2 vertices");

  bool has_normals = mesh.normals.size() == n;
  bool has_uvs = mesh.uvs.size() == n;
  bool has_colours = mesh.colours.size() == n;
  bool by_attributes = mode == WeldMode::attributes;

  double t = std::fmax(tolerance, 1e-12);
  double r = 1.0 / t;
  Vec3 p0 = positions.front();

  auto attributes_of = [&](std::size_t i) {
    AttributeKey key{0, 0, 0, 0, 0, 1000, 1000, 1000, 1000};
    if (has_normals) {
      key[0] = key_of(mesh.normals[i].x);
      key[1] = key_of(mesh.normals[i].y);
      key[2] = key_of(mesh.normals[i].z);
    }
    if (has_uvs) {
      key[3] = key_of(mesh.uvs[i][0]);
      key[4] = key_of(mesh.uvs[i][1]);
    }
    if (has_colours) {
      for (std::size_t c = 0; c < 4; ++c) key[5 + c] = key_of(mesh.colours[i][c]);
    }
    return key;
  };

  // Per cell: its output vertices as a list in creation order, its group and its size. The
  // lists are reserved for the worst case up front: pages never written cost nothing, and
  // nothing is copied as they grow. In the positions mode a cell holds one vertex, made with
  // the cell, so cells and their vertices share numbers and need neither.
  struct CellInfo {
    Id head, tail, group, size;
  };
  BulkVector<CellInfo> cell_info;
  if (by_attributes) cell_info.reserve(n);
  // Output vertices. Output vertex k is made from an input vertex i >= k, all of whose
  // predecessors have been placed, so its attributes move to place k of the mesh's own lists as
  // it is made: the lists are compacted as the weld goes, and output vertices are read there.
  Id made = 0;
  BulkVector<Id> next_in_cell, group;
  BulkVector<AttributeKey> out_attributes;
  // Every entry is written before it is read.
  Scratch<Id> output_of(n);
  auto make_vertex = [&](std::size_t i) {
    Id k = made++;
    if (k != i) {
      positions[k] = positions[i];
      if (has_normals) mesh.normals[k] = mesh.normals[i];
      if (has_uvs) mesh.uvs[k] = mesh.uvs[i];
      if (has_colours) mesh.colours[k] = mesh.colours[i];
    }
    return k;
  };
  if (by_attributes) next_in_cell.reserve(n);
  group.reserve(n);
  if (by_attributes) out_attributes.reserve(n);
  Id next_group = 0;

  auto cell_key = [&](Id id) { return cell_of(positions[by_attributes ? cell_info[id].head : id], p0, r); };
  // The table starts at the size the weld will likely need: a soup (each vertex used by about
  // one corner) keeps about one vertex in six, an indexed mesh (each vertex shared by several
  // corners) nearly all of them. Growing on the way would hash every cell again.
  const bool indexed = mesh.indices.size() >= 2 * n;
  CellTable<decltype(cell_key)> cells(indexed ? n : n / 8, cell_key);
  // Most of the 26 cells probed around a new vertex are empty. A bitmap of occupied grid cells
  // answers those without touching the table (a vertex's own cell, usually occupied in a soup,
  // goes to the table directly). A word holds a block of 4 x 4 x 4 cells, so the 26 neighbours
  // usually lie in two to four words rather than one per column.
  // The bitmap grows with the table. On small welds (the mesher makes many) it holds one word per
  // four slots, at least 32 bits per cell: a sparser one would let fewer cells of other blocks that
  // share a word through, but its fresh pages would cost more than the lookups it spares. From
  // 2^16 slots on it holds a word per slot: at one word per four slots, an indexed mesh of half a
  // million scattered vertices found a false mark around 30 % of them, and the table lookups that
  // follow one, which miss the cache, took a third of the weld; at a word per slot, 9 %.
  auto words_for = [](std::size_t capacity) { return capacity >= (std::size_t{1} << 16) ? capacity : capacity / 4; };
  std::size_t bitmap_words = words_for(cells.capacity());
  BulkVector<std::uint64_t> occupied(bitmap_words, 0);
  // The bitmap only filters the table lookups (a word shared by two blocks costs a lookup that
  // finds nothing, never a wrong answer), so its words are found by a cheap hash: three
  // independent products, seeded so that inputs cannot aim at fixed collisions.
  const std::uint64_t block_seed = detail::hash_seed() ^ 0x5bd1e995u;
  auto word_at = [&](std::uint64_t h) -> std::uint64_t& { return occupied[(h ^ (h >> 32)) & (bitmap_words - 1)]; };
  auto block_word = [&](std::int64_t bx, std::int64_t by, std::int64_t bz) -> std::uint64_t& {
    return word_at(((static_cast<std::uint64_t>(bx) ^ block_seed) * 0x9e3779b97f4a7c15ULL) ^
                   (static_cast<std::uint64_t>(by) * 0xc2b2ae3d27d4eb4fULL) ^
                   (static_cast<std::uint64_t>(bz) * 0x165667b19e3779f9ULL));
  };
  // The hash of a block is the xor of one product per axis, so the products of the one or two
  // blocks per axis that the cells around a cell span are worked out once (six products rather
  // than three for each of up to eight blocks): `first` holds those of the blocks of c - 1,
  // `second` those of the next blocks along.
  struct AxisHashes {
    std::uint64_t x[2], y[2], z[2];
  };
  auto axis_hashes = [block_seed](const Cell& c) {
    auto bx = static_cast<std::uint64_t>((c.x - 1) >> 2), by = static_cast<std::uint64_t>((c.y - 1) >> 2),
         bz = static_cast<std::uint64_t>((c.z - 1) >> 2);
    return AxisHashes{{(bx ^ block_seed) * 0x9e3779b97f4a7c15ULL, ((bx + 1) ^ block_seed) * 0x9e3779b97f4a7c15ULL},
                      {by * 0xc2b2ae3d27d4eb4fULL, (by + 1) * 0xc2b2ae3d27d4eb4fULL},
                      {bz * 0x165667b19e3779f9ULL, (bz + 1) * 0x165667b19e3779f9ULL}};
  };
  auto block_bit = [](std::int64_t x, std::int64_t y, std::int64_t z) {
    return std::uint64_t{1} << (((x & 3) << 4) | ((y & 3) << 2) | (z & 3));
  };
  // The cells c - 1 .. c + 1 of one axis as bits 0..3 of the block of c - 1 and of the next one.
  auto axis_bits = [](std::int64_t c) -> std::array<std::uint64_t, 2> {
    std::int64_t first = (c - 1) & 3;
    if (first <= 1) return {std::uint64_t{7} << first, 0};
    return {(std::uint64_t{0xF} << first) & 0xF, (std::uint64_t{1} << (((c + 1) & 3) + 1)) - 1};
  };
  // The bits of a block for every cell whose x, y and z are among those flagged are the product
  // of z's four flags and x's and y's spread to the strides of block_bit (no two products share
  // a bit).
  auto spread = [](std::uint64_t v, int stride) {
    return (v & 1) | ((v >> 1 & 1) << stride) | ((v >> 2 & 1) << 2 * stride) | ((v >> 3 & 1) << 3 * stride);
  };
  auto mark = [&](const Cell& c) {
    if (!c.exact) block_word(c.x >> 2, c.y >> 2, c.z >> 2) |= block_bit(c.x, c.y, c.z);
  };
  // Adds a new cell to the table and the bitmap, rebuilding the bitmap when the table grew.
  auto add_cell = [&](const Cell& c, std::uint64_t h) {
    Id id = cells.insert(h);
    if (words_for(cells.capacity()) != bitmap_words) {
      bitmap_words = words_for(cells.capacity());
      occupied.assign(bitmap_words, 0);
      for (Id old = 0; old < id; ++old) mark(cell_key(old));
    }
    mark(c);
    return id;
  };
  auto find_cell = [&](const Cell& c) -> Id { return cells.find(c, cells.hash(c)); };

  // A cell holds at most one output vertex per attribute key (a second would have become the
  // first), so in the positions mode one vertex at all, and lists stay short for ordinary
  // meshes. Cells that grow past `short_list` vertices (many attribute sets at one spot, or a
  // tolerance large for the model) are indexed instead of scanned, so that the weld stays
  // linear: `keyed` finds a cell's vertex with given attributes, `spots` its first vertex at a
  // given position. Spots compare with ==, so two positions whose distance underflows to 0
  // without being equal are one spot in a short cell but two here.
  constexpr Id short_list = 8;
  DenseIndex<VertexKey, VertexKeyHash> keyed;
  std::vector<Id> keyed_vertex;
  DenseIndex<SpotKey, SpotKeyHash> spots;
  std::vector<Id> spot_vertex;
  auto spot_of = [](Id cell_id, const Vec3& q) {
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v); };
    return SpotKey{cell_id, bits(q.x), bits(q.y), bits(q.z)};
  };
  auto index_vertex = [&](Id cell_id, Id v) {
    if (keyed.insert({cell_id, out_attributes[v]}).second) keyed_vertex.push_back(v);
    const Vec3& q = positions[v];
    if (!std::isnan(q.x + q.y + q.z) && spots.insert(spot_of(cell_id, q)).second) spot_vertex.push_back(v);
  };

  // Whether the bitmap marks any of the 26 cells around `cell`, from the axis hashes of its
  // blocks; usually it marks none and the cells are not visited one by one. Each axis's cells
  // c - 1 .. c + 1 lie in one block, or in two when c is at a block's edge, and the words are
  // masked to them by the bits of that axis in each block. The own cell's bit is cleared once
  // from the union: in a block other than the own one some axis keeps only a coordinate other
  // than the own cell's, so no neighbour shares that bit.
  auto any_neighbour_marked = [&](const Cell& cell, const AxisHashes& around) {
    const auto kx = static_cast<std::size_t>(cell.x & 3), ky = static_cast<std::size_t>(cell.y & 3),
               kz = static_cast<std::size_t>(cell.z & 3);
    const std::size_t nx = 1 + (kx == 0 || kx == 3), ny = 1 + (ky == 0 || ky == 3), nz = 1 + (kz == 0 || kz == 3);
    std::uint64_t any = 0;
    for (std::size_t bx = 0; bx < nx; ++bx) {
      for (std::size_t by = 0; by < ny; ++by) {
        const std::uint64_t hxy = around.x[bx] ^ around.y[by];
        const std::uint64_t mxy = axis_masks[0][kx][bx] & axis_masks[1][ky][by];
        for (std::size_t bz = 0; bz < nz; ++bz) any |= word_at(hxy ^ around.z[bz]) & mxy & axis_masks[2][kz][bz];
      }
    }
    return (any & ~block_bit(cell.x, cell.y, cell.z)) != 0;
  };

  // The cells around `cell` other than itself that hold vertices, in x, then y, then z order.
  // The three z neighbours of a column usually share one bitmap word.
  struct Neighbour {
    Id id;
    bool before_here;
  };
  std::array<Neighbour, 26> neighbours;
  auto occupied_neighbours = [&](const Cell& cell) {
    // The blocks the 3 x 3 x 3 cells around span: one or two along each axis, the second one
    // flagged by a non-zero second half of axis_bits.
    std::int64_t bx0 = (cell.x - 1) >> 2, by0 = (cell.y - 1) >> 2, bz0 = (cell.z - 1) >> 2;
    std::array<std::uint64_t, 2> xs = axis_bits(cell.x), ys = axis_bits(cell.y), zs = axis_bits(cell.z);
    const int nx = 1 + (xs[1] != 0), ny = 1 + (ys[1] != 0), nz = 1 + (zs[1] != 0);
    const std::uint64_t spread_x[2] = {spread(xs[0], 16), spread(xs[1], 16)};
    const std::uint64_t spread_y[2] = {spread(ys[0], 4), spread(ys[1], 4)};
    // Usually no neighbour is marked at all: the words masked to the 3 x 3 x 3 cells (less the
    // own cell) say so at once, and the cells are then not visited one by one.
    const std::int64_t own_x = (cell.x >> 2) - bx0, own_y = (cell.y >> 2) - by0, own_z = (cell.z >> 2) - bz0;
    const std::uint64_t own_bit = block_bit(cell.x, cell.y, cell.z);
    std::uint64_t marked[2][2][2];
    std::uint64_t any = 0;
    for (int bx = 0; bx < nx; ++bx) {
      for (int by = 0; by < ny; ++by) {
        for (int bz = 0; bz < nz; ++bz) {
          std::uint64_t mask = zs[bz] * spread_y[by] * spread_x[bx];
          if (bx == own_x && by == own_y && bz == own_z) mask &= ~own_bit;
          marked[bx][by][bz] = block_word(bx0 + bx, by0 + by, bz0 + bz) & mask;
          any |= marked[bx][by][bz];
        }
      }
    }
    if (any == 0) return std::size_t{0};
    // The marked cells, by their place (dx + 1) * 9 + (dy + 1) * 3 + dz + 1 in x, y, z order
    // (13 is the own cell, which is not marked): usually one or two.
    std::array<std::uint8_t, 26> places;
    std::size_t marks = 0;
    for (int bx = 0; bx < nx; ++bx) {
      for (int by = 0; by < ny; ++by) {
        for (int bz = 0; bz < nz; ++bz) {
          for (std::uint64_t bits = marked[bx][by][bz]; bits != 0; bits &= bits - 1) {
            int k = std::countr_zero(bits);
            std::int64_t dx = (bx0 + bx) * 4 + (k >> 4) - cell.x, dy = (by0 + by) * 4 + (k >> 2 & 3) - cell.y,
                         dz = (bz0 + bz) * 4 + (k & 3) - cell.z;
            auto place = static_cast<std::uint8_t>((dx + 1) * 9 + (dy + 1) * 3 + dz + 1);
            std::size_t at = marks++;
            for (; at > 0 && places[at - 1] > place; --at) places[at] = places[at - 1];
            places[at] = place;
          }
        }
      }
    }
    std::size_t count = 0;
    for (std::size_t m = 0; m < marks; ++m) {
      int place = places[m];
      Id id = find_cell({cell.x + place / 9 - 1, cell.y + place / 3 % 3 - 1, cell.z + place % 3 - 1, 0});
      if (id == no) continue;
      neighbours[count++] = {id, place < 13};
    }
    return count;
  };

  // The own cell's slot of a vertex a few places ahead is loaded early: the lookups of
  // consecutive vertices are independent, so their memory latencies overlap.
  // Each vertex's cell and hash are worked out once, when its slot is prefetched, and kept in a
  // ring until the vertex comes up.
  constexpr std::size_t ahead = 8;
  struct Pending {
    Cell cell;
    std::uint64_t hash;
    AxisHashes around;  // set in an indexed mesh for a cell on the grid
  };
  // Twice as many places as vertices looked ahead, so that a vertex's entry stays until it is
  // done with, while the one `ahead` places on is filled.
  constexpr std::size_t ring = 2 * ahead;
  std::array<Pending, ring> pending;
  // In an indexed mesh most vertices open a cell of their own and then look at the bitmap words
  // around it, so those are fetched early too; in a soup most find their cell and need none.
  auto look_ahead = [&](std::size_t j) {
    Pending& entry = pending[j % ring];
    Cell c = cell_of(positions[j], p0, r);
    std::uint64_t h = cells.hash(c);
    cells.prefetch(h);
    entry.cell = c;
    entry.hash = h;
    if (indexed && !c.exact) {
      entry.around = axis_hashes(c);
      const std::size_t nx = 1 + (((c.x + 1) >> 2) != ((c.x - 1) >> 2)),
                        ny = 1 + (((c.y + 1) >> 2) != ((c.y - 1) >> 2)),
                        nz = 1 + (((c.z + 1) >> 2) != ((c.z - 1) >> 2));
      for (std::size_t bx = 0; bx < nx; ++bx) {
        for (std::size_t by = 0; by < ny; ++by) {
          for (std::size_t bz = 0; bz < nz; ++bz) {
            __builtin_prefetch(&word_at(entry.around.x[bx] ^ entry.around.y[by] ^ entry.around.z[bz]));
          }
        }
      }
    }
  };
  for (std::size_t j = 0; j < ahead && j < n; ++j) look_ahead(j);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3& p = positions[i];
    // Named copies rather than a structured binding: the lambda below captures them.
    const Cell cell = pending[i % ring].cell;
    const std::uint64_t cell_hash = pending[i % ring].hash;
    if (i + ahead < n) look_ahead(i + ahead);
    // A cell's first vertex is usually an exact copy of the vertex, whose cell is then the same
    // without working it out again.
    Id cell_id = cells.find_if(cell_hash, [&](Id id) {
      const Vec3& q = positions[by_attributes ? cell_info[id].head : id];
      return std::memcmp(&q, &p, sizeof(Vec3)) == 0 || cell_of(q, p0, r) == cell;
    });

    // In the positions mode a cell's only vertex takes every later vertex of the cell.
    if (!by_attributes && cell_id != no) {
      output_of[i] = cell_id;
      continue;
    }
    AttributeKey attributes = by_attributes ? attributes_of(i) : AttributeKey{};

    // a. The first output vertex of this cell with these attributes.
    Id found = no;
    if (cell_id != no) {
      const CellInfo& info = cell_info[cell_id];
      if (info.size <= short_list) {
        for (Id v = info.head; v != no && found == no; v = next_in_cell[v]) {
          if (out_attributes[v] == attributes) found = v;
        }
      } else {
        std::uint64_t id = keyed.find({cell_id, attributes});
        if (id != DenseIndex<VertexKey, VertexKeyHash>::npos) found = keyed_vertex[id];
      }
    }

    // b. The nearest output vertex within t with these attributes among the 27 cells around;
    // meanwhile note the first vertex at distance 0 found up to and including this cell, which
    // is the one a position search would prefer to a vertex created here.
    Id same_position = no;
    if (found == no) {
      double best = std::numeric_limits<double>::infinity();
      auto visit = [&](Id id, bool here, bool before_here) {
        if (!by_attributes) {
          double distance = positions[id].distance(p);
          if (before_here && same_position == no && distance == 0) same_position = id;
          if (distance <= t && distance < best) {
            best = distance;
            found = id;
          }
          return;
        }
        const CellInfo& info = cell_info[id];
        if (info.size > short_list) {
          // An indexed cell: here, step a found no vertex with these attributes, so only the
          // position search remains; elsewhere at most one vertex can match.
          if (here) {
            if (same_position == no && !std::isnan(p.x + p.y + p.z)) {
              std::uint64_t spot = spots.find(spot_of(id, p));
              if (spot != DenseIndex<SpotKey, SpotKeyHash>::npos) same_position = spot_vertex[spot];
            }
            return;
          }
          std::uint64_t match = keyed.find({id, attributes});
          if (match == DenseIndex<VertexKey, VertexKeyHash>::npos) return;
          Id v = keyed_vertex[match];
          double distance = positions[v].distance(p);
          if (distance <= t && distance < best) {
            best = distance;
            found = v;
          }
          return;
        }
        for (Id v = info.head; v != no; v = next_in_cell[v]) {
          double distance = positions[v].distance(p);
          if (before_here && same_position == no && distance == 0) same_position = v;
          if (by_attributes && out_attributes[v] != attributes) continue;
          if (distance <= t && distance < best) {
            best = distance;
            found = v;
          }
        }
      };
      if (cell.exact) {
        if (cell_id != no) visit(cell_id, true, true);
      } else {
        const std::size_t count =
            any_neighbour_marked(cell, indexed ? pending[i % ring].around : axis_hashes(cell)) ? occupied_neighbours(cell) : 0;
        // The own cell comes after the 13 cells before it in x, y, z order.
        std::size_t k = 0;
        for (; k < count && neighbours[k].before_here; ++k) visit(neighbours[k].id, false, true);
        if (cell_id != no) visit(cell_id, true, true);
        for (; k < count; ++k) visit(neighbours[k].id, false, false);
      }
    }

    // c. A new output vertex.
    if (found == no) {
      Id k = make_vertex(i);
      if (!by_attributes) {
        // The positions mode comes here only for a cell without vertices.
        cell_id = add_cell(cell, cell_hash);
        group.push_back(same_position != no ? group[same_position] : next_group++);
        output_of[i] = k;
        continue;
      }
      next_in_cell.push_back(no);
      out_attributes.push_back(attributes);
      if (cell_id == no) {
        cell_id = add_cell(cell, cell_hash);
        cell_info.push_back({k, k, no, 1});
      } else {
        CellInfo& info = cell_info[cell_id];
        next_in_cell[info.tail] = k;
        info.tail = k;
        ++info.size;
      }
      Id size = cell_info[cell_id].size;
      if (size == short_list + 1) {
        for (Id v = cell_info[cell_id].head; v != no; v = next_in_cell[v]) index_vertex(cell_id, v);
      } else if (size > short_list + 1) {
        index_vertex(cell_id, k);
      }
      if (same_position != no) {
        group.push_back(group[same_position]);
      } else {
        CellInfo& info = cell_info[cell_id];
        if (info.group == no) info.group = next_group++;
        group.push_back(info.group);
      }
      found = k;
    }
    output_of[i] = found;
  }

  // New triangles: those whose corners stayed in three different groups. Like the vertex lists,
  // the triangle list is compacted in place (a kept triangle never moves to a later place),
  // which spares the fresh pages of new lists.
  std::vector<std::uint32_t>& indices = mesh.indices;
  std::size_t kept = 0;
  for (std::size_t i = 0; i + 3 <= indices.size(); i += 3) {
    Id a = output_of[indices[i]], b = output_of[indices[i + 1]], c = output_of[indices[i + 2]];
    if (group[a] == group[b] || group[b] == group[c] || group[a] == group[c]) continue;
    indices[kept] = a;
    indices[kept + 1] = b;
    indices[kept + 2] = c;
    kept += 3;
  }
  settle(indices, kept);

  // The output vertices already stand at the front of the vertex lists.
  auto compact = [&](auto& list, bool present) {
    if (!present) {
      list = {};
      return;
    }
    settle(list, made);
  };
  compact(mesh.positions, true);
  compact(mesh.normals, has_normals);
  compact(mesh.uvs, has_uvs);
  compact(mesh.colours, has_colours);
}

}  // namespace

void Mesh::weld_positions(double tolerance) { weld_impl(*this, WeldMode::positions, tolerance); }

void Mesh::weld(double tolerance) { weld_impl(*this, WeldMode::attributes, tolerance); }

}  // namespace orvalinth::mesh
