#pragma once
// Simplification by half-edge collapses ordered by a quadric error (Garland and Heckbert's plane
// quadrics, area weighted, with boundary planes weighted 1000 x the face area). No vertex ever
// moves: each collapse merges one vertex into the other end of its edge, so every simplified
// index list indexes the input mesh's own vertex array.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "orvalinth/mesh.hpp"

namespace orvalinth_lod {

using orvalinth::mesh::Mesh;
using orvalinth::math::Vec3;

// One simplified level: triangles (three indices each) into the input mesh's vertices, and the
// largest error of the collapses made for it and the levels before it, as a length in model
// units (the square root of an area-weighted mean squared plane distance; not a bound).
struct Level {
  std::vector<std::uint32_t> indices;
  double error = 0;
};

inline constexpr double boundary_weight = 1000.0;
inline constexpr std::uint64_t stale_purge_factor = 32;

// A pending collapse: `removed` merges into `kept`.
struct Candidate {
  double error = 0;       // quadric error of the collapse
  double normalized = 0;  // error / total quadric weight of both ends
  std::uint32_t removed_version = 0;
  std::uint32_t kept_version = 0;
  std::uint32_t removed = 0;
  std::uint32_t kept = 0;
};

// Heap order: the smallest error first (IEEE total order), then the smaller removed vertex, then
// the smaller kept vertex (versions and the normalized error decide the rest, so the order is
// total). True when `a` is to be taken after `b`.
bool later(const Candidate& a, const Candidate& b) noexcept;

// One simplification run over one mesh. Successive runs with falling targets continue where the
// previous one stopped.
class State {
 public:
  // Usable faces are the complete triples with indices below the vertex count, pairwise
  // different, of non-zero area. Vertex i is locked when i < locked.size() and locked[i].
  // The state reads the mesh's positions in place: the mesh must outlive it.
  State(const Mesh& mesh, const std::vector<bool>& locked);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Collapses until at most `target` faces are alive or no acceptable candidate is left.
  void run(std::uint64_t target);
  // The alive faces, corners mapped to their surviving vertices, faces that collapsed skipped.
  std::vector<std::uint32_t> indices();

  std::uint64_t live_faces() const noexcept { return live_; }
  // The largest normalized error of a collapse so far (a mean squared distance).
  double error() const noexcept { return error_; }

  static Vec3 face_normal_of(const std::vector<Vec3>& positions, std::uint32_t a, std::uint32_t b, std::uint32_t c);

 private:
  using Quadric = std::array<double, 11>;  // aa ab ac ad bb bc bd cc cd dd, weight

  void push(std::uint32_t a, std::uint32_t b);
  bool is_stale(const Candidate& c) const noexcept;
  std::uint32_t root(std::uint32_t v);
  void compact(std::uint32_t v);
  static double error_at(const Quadric& q, const Vec3& p) noexcept;

  // Per-vertex face lists in one pool: a list grows by moving to the pool's end with room to spare.
  class FaceLists {
   public:
    void build(const std::vector<std::array<std::uint32_t, 3>>& faces, std::size_t vertex_count);
    std::uint32_t* begin(std::uint32_t v) noexcept { return pool_.data() + start_[v]; }
    std::uint32_t* end(std::uint32_t v) noexcept { return pool_.data() + start_[v] + size_[v]; }
    void append(std::uint32_t v, const std::vector<std::uint32_t>& items);
    void clear(std::uint32_t v) noexcept { size_[v] = 0; }
    void set_size(std::uint32_t v, std::uint32_t size) noexcept { size_[v] = size; }

   private:
    std::vector<std::uint32_t> pool_;
    std::vector<std::uint64_t> start_;
    std::vector<std::uint32_t> size_, capacity_;
  };

  const std::vector<Vec3>& positions_;
  std::vector<std::array<std::uint32_t, 3>> faces_;
  std::vector<std::uint8_t> face_alive_;
  std::uint64_t live_ = 0;
  std::vector<Quadric> quadrics_;
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint32_t> version_;
  std::vector<std::uint8_t> locked_;
  FaceLists vertex_faces_;
  // A candidate as the heap keeps it: 32 bytes, ordered by (order_hi, order_lo), which packs the
  // error's total-order key, then the removed and the kept vertex.
  struct Entry {
    std::uint64_t order_hi = 0;
    std::uint64_t order_lo = 0;
    std::uint32_t removed_version = 0;
    std::uint32_t kept_version = 0;
    double normalized = 0;
  };
  static Entry entry_of(const Candidate& c) noexcept;
  static Candidate candidate_of(const Entry& e) noexcept;
  static bool before(const Entry& a, const Entry& b) noexcept;
  void heap_push(const Entry& e);
  Entry heap_pop();
  void heap_sift_down(std::size_t i);

  std::vector<Entry> heap_;  // a 4-ary min-heap
  bool bulk_ = false;        // while the initial candidates go in: appended, ordered afterwards
  std::uint64_t stale_pops_ = 0;
  double error_ = 0;
  std::vector<std::uint32_t> scratch_;
};

// `count` successively coarser levels, coarsest last: the targets are f/4, f/16, f/64, ... of
// the f usable faces (rounded down, never below 1), each level continuing the previous one.
std::vector<Level> levels(const Mesh& mesh, std::uint32_t count);

// One run towards `target` triangles with the flagged vertices never removed; the indices and the
// error as a length.
std::pair<std::vector<std::uint32_t>, double> simplify_locked_measured(const Mesh& mesh, std::uint64_t target,
                                                                       const std::vector<bool>& locked);

// The largest distance from a point of one surface to the other, both ways: every vertex used by a
// triangle and each triangle's centroid (with `samples_per_triangle` of 2 or more also its three
// edge midpoints) are measured to the nearest triangle of the other mesh. 0 when neither has a triangle
// with its indices in range, infinity when only one of them has one.
double hausdorff(const std::vector<Vec3>& positions_a, const std::vector<std::uint32_t>& indices_a,
                 const std::vector<Vec3>& positions_b, const std::vector<std::uint32_t>& indices_b,
                 std::uint32_t samples_per_triangle = 1);

}  // namespace orvalinth_lod
