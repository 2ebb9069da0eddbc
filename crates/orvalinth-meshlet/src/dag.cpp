/*
 * Builds the coarser levels on top of the plain meshlet list. Each pass of build_dag takes the
 * newest level, lets dag::split group its meshlets by the centres of their bounds, and notes in
 * one map which vertex positions occur in more than one group. Each group is then welded by
 * position, simplified with those shared positions locked, and cut up again. The pieces are
 * appended to the same list, and that tail is the input of the next pass.
 */
#include "orvalinth_meshlet/dag.hpp"

#include <bit>
#include <unordered_map>

#include "orvalinth_lod/lod.hpp"

namespace orvalinth_meshlet {

namespace {

using meshlet::Vec3;

// A position by the bit patterns of its coordinates (0 and -0 differ).
struct Key {
  // Comparing bits instead of doubles lets a NaN coordinate equal itself, so such a vertex still
  // finds its map entry.
  std::uint64_t x, y, z;
  bool operator==(const Key&) const = default;
};

Key key_of(const Vec3& p) {
  return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y), std::bit_cast<std::uint64_t>(p.z)};
}

struct KeyHash {
  // Whole-number coordinates have zeros in their low bits and a product only carries upwards, so
  // the shifts fold high bits back down.
  std::size_t operator()(const Key& k) const noexcept {
    std::uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) ^ (k.y * 0xBF58476D1CE4E5B9ull);
    h ^= (h >> 31) ^ (k.z * 0x94D049BB133111EBull);
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

// Stands in the border map where a group number otherwise would.
constexpr std::uint32_t shared_mark = 0xFFFFFFFFu;

}  // namespace

namespace dag {

void split(std::vector<std::uint32_t>& positions, const std::vector<Vec3>& centres,
           std::vector<std::vector<std::uint32_t>>& groups) {
  struct Step {
    static void run(std::uint32_t* items, std::size_t n, const std::vector<Vec3>& centres,
                    std::vector<std::vector<std::uint32_t>>& groups) {
      if (n == 0) return;
      if (n <= group_size) {
        groups.emplace_back(items, items + n);
        return;
      }
      // With n above 16, full is at least 2, so both halves are non-empty and the recursion ends.
      // For n = 40, full is 3 and mid 16; the remaining 24 give full 2 and mid 16, so the groups
      // are 16, 16 and 8.
      const std::size_t full = (n + group_size - 1) / group_size;
      const std::size_t mid = std::size_t{group_size} * (full / 2);
      meshlet::select_along_longest_axis(items, n, mid, centres);
      run(items, mid, centres, groups);
      run(items + mid, n - mid, centres, groups);
    }
  };
  Step::run(positions.data(), positions.size(), centres, groups);
}

}  // namespace dag

std::vector<Meshlet> build_dag(const meshlet::Mesh& mesh, std::uint32_t max_triangles, std::uint32_t max_vertices) {
  std::vector<Meshlet> all = meshlets(mesh, max_triangles, max_vertices);
  if (all.size() <= 1) return all;
  std::size_t level_start = 0, level_end = all.size();
  for (std::uint32_t level = 1;; ++level) {
    const std::size_t w = level_end - level_start;
    std::vector<Vec3> centres(w);
    for (std::size_t i = 0; i < w; ++i) centres[i] = all[level_start + i].bounds.centre();
    std::vector<std::uint32_t> positions(w);
    for (std::uint32_t i = 0; i < w; ++i) positions[i] = i;
    std::vector<std::vector<std::uint32_t>> groups;
    dag::split(positions, centres, groups);

    // Holds the one group using a position, or shared_mark once a second group has it. It must be
    // filled from all groups before the first is simplified, so that both sides of a border lock
    // the same vertices.
    std::unordered_map<Key, std::uint32_t, KeyHash> border;
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
      for (const std::uint32_t member : groups[g]) {
        for (const Vec3& p : all[level_start + member].mesh.positions) {
          auto [it, fresh] = border.emplace(key_of(p), g);
          if (!fresh && it->second != g) it->second = shared_mark;
        }
      }
    }

    std::uint32_t succeeded = 0;
    const std::size_t appended_from = all.size();
    for (const auto& group : groups) {
      // A lone meshlet gets no parent, and the next pass reads only appended pieces.
      if (group.size() < 2) continue;
      meshlet::Mesh welded;
      std::vector<bool> locked;
      std::unordered_map<Key, std::uint32_t, KeyHash> index_of;
      for (const std::uint32_t member : group) {
        const meshlet::Mesh& m = all[level_start + member].mesh;
        const bool normals = m.normals.size() == m.positions.size();
        std::vector<std::uint32_t> remap(m.positions.size());
        for (std::size_t v = 0; v < m.positions.size(); ++v) {
          const Key k = key_of(m.positions[v]);
          auto [it, fresh] = index_of.emplace(k, static_cast<std::uint32_t>(welded.positions.size()));
          if (fresh) {
            welded.positions.push_back(m.positions[v]);
            // The fallback keeps one normal per welded position, so every piece above level 0 has
            // normals.
            welded.normals.push_back(normals ? m.normals[v] : Vec3{0, 0, 1});
            const auto b = border.find(k);
            locked.push_back(b != border.end() && b->second == shared_mark);
          }
          remap[v] = it->second;
        }
        for (const std::uint32_t i : m.indices) welded.indices.push_back(i < remap.size() ? remap[i] : i);
      }
      const std::uint64_t t = welded.indices.size() / 3;
      const std::uint64_t target = std::max<std::uint64_t>(1, t / 2);
      auto [simplified, simplification_error] = orvalinth_lod::simplify_locked_measured(welded, target, locked);
      if (simplified.size() / 3 >= t) continue;
      double error = 0;
      for (const std::uint32_t member : group) {
        const double e = all[level_start + member].error;
        if (e > error) error = e;
      }
      // Children with errors 0.1 and 0.3 and a simplification error of 0.05 give 0.35.
      error += simplification_error;
      welded.indices = std::move(simplified);
      auto pieces = meshlets(welded, max_triangles, max_vertices);
      std::vector<std::uint32_t> children;
      for (const std::uint32_t member : group) children.push_back(static_cast<std::uint32_t>(level_start + member));
      for (auto& piece : pieces) {
        piece.level = level;
        piece.group = succeeded;
        piece.error = error;
        piece.children = children;
        // The push may reallocate the list, so members are reached by index.
        all.push_back(std::move(piece));
      }
      ++succeeded;
    }
    const std::size_t appended = all.size() - appended_from;
    // Every successful group loses triangles, so each level has fewer than the last and the loop
    // ends.
    if (succeeded == 0 || appended < 2) break;
    level_start = appended_from;
    level_end = all.size();
  }
  return all;
}

}  // namespace orvalinth_meshlet
