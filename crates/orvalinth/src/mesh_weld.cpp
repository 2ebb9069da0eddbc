// Welding coincident vertices on a uniform grid anchored at the first position.
//
// Cells are `t` wide and centred on p0 + k t. A vertex first looks for the earliest output
// vertex of its own cell with equal attributes (no distance test: this is what keeps the weld
// linear), then for the nearest one within `t` among the 27 surrounding cells. Groups record
// which output vertices share a position closely enough that a triangle over two of them has
// collapsed, so creases kept apart by their normals still drop folded triangles.

#include "orvalinth/mesh.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "mesh_hash.hpp"
#include "orvalinth/numeric.hpp"

namespace orvalinth::mesh {

namespace {

using detail::DenseIndex;
using detail::WordHasher;

constexpr std::uint64_t none = ~std::uint64_t{0};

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
    WordHasher h(seed);
    h.add(static_cast<std::uint64_t>(cell.x));
    h.add(static_cast<std::uint64_t>(cell.y));
    h.add(static_cast<std::uint64_t>(cell.z));
    h.add(cell.exact);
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

Cell cell_of(const Vec3& p, const Vec3& p0, double r) {
  double sx = (p.x - p0.x) * r, sy = (p.y - p0.y) * r, sz = (p.z - p0.z) * r;
  if (std::fabs(sx) < grid_limit && std::fabs(sy) < grid_limit && std::fabs(sz) < grid_limit) {
    return {static_cast<std::int64_t>(std::round(sx)), static_cast<std::int64_t>(std::round(sy)),
            static_cast<std::int64_t>(std::round(sz)), 0};
  }
  return {std::bit_cast<std::int64_t>(p.x), std::bit_cast<std::int64_t>(p.y), std::bit_cast<std::int64_t>(p.z), 1};
}

std::int64_t key_of(double value) { return saturating_cast<std::int64_t>(std::round(1000.0 * value)); }
std::int64_t key_of(float value) {
  float scaled = 1000.0f * value;
  return saturating_cast<std::int64_t>(static_cast<double>(std::round(scaled)));
}

enum class WeldMode { positions, attributes };

void weld_impl(Mesh& mesh, WeldMode mode, double tolerance) {
  const std::vector<Vec3>& positions = mesh.positions;
  std::size_t n = positions.size();
  if (n == 0) return;
  detail::check_indices(mesh.indices, n);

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

  // Per cell: its output vertices as a list in creation order, and its group.
  DenseIndex<Cell, CellHash> cells(n / 4);
  std::vector<std::uint64_t> cell_head, cell_tail, cell_group, cell_size;
  // Most of the 27 cells probed around a new vertex are empty. A bitmap of occupied cells
  // answers those without touching the table; it keeps runs of 64 cells along z in one word,
  // so the three z neighbours of a column cost one memory access.
  std::size_t bitmap_words = std::size_t{1} << 10;
  while (bitmap_words * 4 < n && bitmap_words < (std::size_t{1} << 22)) bitmap_words *= 2;
  std::vector<std::uint64_t> occupied(bitmap_words, 0);
  auto bitmap_word = [&, seed = detail::hash_seed() ^ 0x5bd1e995u](const Cell& c) -> std::uint64_t& {
    WordHasher h(seed);
    h.add(static_cast<std::uint64_t>(c.x));
    h.add(static_cast<std::uint64_t>(c.y));
    h.add(static_cast<std::uint64_t>(c.z >> 6));
    h.add(c.exact);
    return occupied[detail::mix64(h.state) & (bitmap_words - 1)];
  };
  auto find_cell = [&](const Cell& c) {
    if (!((bitmap_word(c) >> (c.z & 63)) & 1)) return none;
    return cells.find(c);
  };

  // Output vertices.
  std::vector<std::size_t> source;  // the input vertex each was made from
  std::vector<std::uint64_t> next_in_cell, group;
  std::vector<AttributeKey> out_attributes;
  std::vector<std::uint64_t> output_of(n);
  source.reserve(n);
  next_in_cell.reserve(n);
  group.reserve(n);
  std::uint64_t next_group = 0;

  // A cell holds at most one output vertex per attribute key (a second would have become the
  // first), so in the positions mode one vertex at all, and lists stay short for ordinary
  // meshes. Cells that grow past `short_list` vertices (many attribute sets at one spot, or a
  // tolerance large for the model) are indexed instead of scanned, so that the weld stays
  // linear: `keyed` finds a cell's vertex with given attributes, `spots` its first vertex at a
  // given position. Spots compare with ==, so two positions whose distance underflows to 0
  // without being equal are one spot in a short cell but two here.
  constexpr std::uint64_t short_list = 8;
  DenseIndex<VertexKey, VertexKeyHash> keyed;
  std::vector<std::uint64_t> keyed_vertex;
  DenseIndex<SpotKey, SpotKeyHash> spots;
  std::vector<std::uint64_t> spot_vertex;
  auto spot_of = [](std::uint64_t cell_id, const Vec3& q) {
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v); };
    return SpotKey{cell_id, bits(q.x), bits(q.y), bits(q.z)};
  };
  auto index_vertex = [&](std::uint64_t cell_id, std::uint64_t v) {
    if (keyed.insert({cell_id, out_attributes[v]}).second) keyed_vertex.push_back(v);
    const Vec3& q = positions[source[v]];
    if (!std::isnan(q.x + q.y + q.z) && spots.insert(spot_of(cell_id, q)).second) spot_vertex.push_back(v);
  };

  for (std::size_t i = 0; i < n; ++i) {
    const Vec3& p = positions[i];
    Cell cell = cell_of(p, p0, r);
    AttributeKey attributes = by_attributes ? attributes_of(i) : AttributeKey{};
    std::uint64_t cell_id = find_cell(cell);

    // a. The first output vertex of this cell with these attributes.
    std::uint64_t found = none;
    if (cell_id != none) {
      if (by_attributes) {
        if (cell_size[cell_id] <= short_list) {
          for (std::uint64_t v = cell_head[cell_id]; v != none && found == none; v = next_in_cell[v]) {
            if (out_attributes[v] == attributes) found = v;
          }
        } else {
          std::uint64_t id = keyed.find({cell_id, attributes});
          if (id != none) found = keyed_vertex[id];
        }
      } else {
        found = cell_head[cell_id];
      }
    }

    // b. The nearest output vertex within t with these attributes among the 27 cells around;
    // meanwhile note the first vertex at distance 0 found up to and including this cell, which
    // is the one a position search would prefer to a vertex created here.
    std::uint64_t same_position = none;
    if (found == none) {
      double best = std::numeric_limits<double>::infinity();
      int reach = cell.exact ? 0 : 1;
      for (int dx = -reach; dx <= reach; ++dx) {
        for (int dy = -reach; dy <= reach; ++dy) {
          for (int dz = -reach; dz <= reach; ++dz) {
            std::uint64_t id = (dx | dy | dz) == 0 ? cell_id : find_cell({cell.x + dx, cell.y + dy, cell.z + dz, 0});
            if (id == none) continue;
            bool here = (dx | dy | dz) == 0;
            bool before_here = dx < 0 || (dx == 0 && (dy < 0 || (dy == 0 && dz <= 0)));
            if (cell_size[id] > short_list) {
              // An indexed cell: here, step a found no vertex with these attributes, so only
              // the position search remains; elsewhere at most one vertex can match.
              if (here) {
                if (same_position == none && !std::isnan(p.x + p.y + p.z)) {
                  std::uint64_t spot = spots.find(spot_of(id, p));
                  if (spot != none) same_position = spot_vertex[spot];
                }
                continue;
              }
              std::uint64_t match = keyed.find({id, attributes});
              if (match == none) continue;
              std::uint64_t v = keyed_vertex[match];
              double distance = positions[source[v]].distance(p);
              if (distance <= t && distance < best) {
                best = distance;
                found = v;
              }
              continue;
            }
            for (std::uint64_t v = cell_head[id]; v != none; v = next_in_cell[v]) {
              double distance = positions[source[v]].distance(p);
              if (before_here && same_position == none && distance == 0) same_position = v;
              if (by_attributes && out_attributes[v] != attributes) continue;
              if (distance <= t && distance < best) {
                best = distance;
                found = v;
              }
            }
          }
        }
      }
    }

    // c. A new output vertex.
    if (found == none) {
      std::uint64_t k = source.size();
      source.push_back(i);
      next_in_cell.push_back(none);
      if (by_attributes) out_attributes.push_back(attributes);
      if (cell_id == none) {
        cell_id = cells.insert(cell).first;
        bitmap_word(cell) |= std::uint64_t{1} << (cell.z & 63);
        cell_head.push_back(k);
        cell_tail.push_back(k);
        cell_group.push_back(none);
        cell_size.push_back(1);
      } else {
        next_in_cell[cell_tail[cell_id]] = k;
        cell_tail[cell_id] = k;
        ++cell_size[cell_id];
      }
      if (by_attributes) {
        if (cell_size[cell_id] == short_list + 1) {
          for (std::uint64_t v = cell_head[cell_id]; v != none; v = next_in_cell[v]) index_vertex(cell_id, v);
        } else if (cell_size[cell_id] > short_list + 1) {
          index_vertex(cell_id, k);
        }
      }
      if (same_position != none) {
        group.push_back(group[same_position]);
      } else {
        if (cell_group[cell_id] == none) cell_group[cell_id] = next_group++;
        group.push_back(cell_group[cell_id]);
      }
      found = k;
    }
    output_of[i] = found;
  }

  // New triangles: those whose corners stayed in three different groups.
  std::vector<std::uint32_t> indices;
  indices.reserve(mesh.indices.size() - mesh.indices.size() % 3);
  for (std::size_t i = 0; i + 3 <= mesh.indices.size(); i += 3) {
    std::uint64_t a = output_of[mesh.indices[i]], b = output_of[mesh.indices[i + 1]];
    std::uint64_t c = output_of[mesh.indices[i + 2]];
    if (group[a] == group[b] || group[b] == group[c] || group[a] == group[c]) continue;
    for (std::uint64_t v : {a, b, c}) indices.push_back(static_cast<std::uint32_t>(v));
  }

  std::size_t count = source.size();
  std::vector<Vec3> new_positions(count), new_normals;
  std::vector<Uv> new_uvs;
  std::vector<Rgba> new_colours;
  if (has_normals) new_normals.resize(count);
  if (has_uvs) new_uvs.resize(count);
  if (has_colours) new_colours.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t s = source[k];
    new_positions[k] = positions[s];
    if (has_normals) new_normals[k] = mesh.normals[s];
    if (has_uvs) new_uvs[k] = mesh.uvs[s];
    if (has_colours) new_colours[k] = mesh.colours[s];
  }
  mesh.positions = std::move(new_positions);
  mesh.normals = std::move(new_normals);
  mesh.uvs = std::move(new_uvs);
  mesh.colours = std::move(new_colours);
  mesh.indices = std::move(indices);
}

}  // namespace

void Mesh::weld_positions(double tolerance) { weld_impl(*this, WeldMode::positions, tolerance); }

void Mesh::weld(double tolerance) { weld_impl(*this, WeldMode::attributes, tolerance); }

}  // namespace orvalinth::mesh
