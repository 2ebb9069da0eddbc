#pragma once
// Simplification by half-edge collapses ordered by a quadric error (Garland and Heckbert's plane
// quadrics, area weighted, with boundary planes weighted 1000 x the face area). No vertex ever
// moves: each collapse merges one vertex into the other end of its edge, so every simplified
// index list indexes the input mesh's own vertex array.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "orvalinth/bulk.hpp"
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

  // What a collapse reads of a vertex, in two cache lines: its quadric, its position (a copy of
  // the mesh's), the next vertex on its ring and its own face list in the pool. The ring runs
  // through every vertex merged into the same root, so that the faces of a root are those of the
  // lists on its ring: a merge joins two rings and never moves a list, and a vertex whose list
  // has emptied leaves its ring.
  struct alignas(64) Vertex {
    Quadric quadric{};
    Vec3 position;
    std::uint32_t ring = 0;
    std::uint32_t start = 0;  // the list's place in the pool
    std::uint32_t size = 0;   // the list's length (compacted in place)
  };
  struct Face {
    std::array<std::uint32_t, 3> corners;
    std::uint32_t alive;
  };

  // A candidate as the heap keeps it, 20 bytes: the error's total-order key in two halves, the
  // kept and the removed vertex, and the number of collapses made before it was pushed. The
  // halves are laid out low first, so that on a little-endian machine the key and the pair
  // (removed, kept) each load as one 64-bit number. The normalized error is not kept: while the
  // candidate is fresh its two ends still have the weights it was computed from.
  struct Entry {
    std::uint32_t key_lo = 0;
    std::uint32_t key_hi = 0;
    std::uint32_t kept = 0;
    std::uint32_t removed = 0;
    std::uint32_t stamp = 0;
  };

  void push(std::uint32_t a, std::uint32_t b);
  bool is_stale(const Entry& e) const noexcept;
  std::uint32_t root(std::uint32_t v);
  // The alive faces around root `v` into `out`, compacting the face lists walked on the way.
  void faces_around(std::uint32_t v, std::vector<std::uint32_t>& out);
  Vec3 normal(std::uint32_t a, std::uint32_t b, std::uint32_t c) const noexcept;
  void purge();
  static double error_at(const Quadric& q, const Vec3& p) noexcept;
  static bool before(const Entry& a, const Entry& b) noexcept;
  // The pending candidates: the smallest in a small heap, the next ones in bands (each unordered,
  // all of a band after the bound of the one before it and none after its own), the rest
  // unordered in `far_`, after the last band's bound. The heap holds every candidate up to
  // `bound_`, so that its top is the smallest of all. When the heap runs dry the next band moves
  // over, its stale candidates left out; when the bands have run out, a split cuts the next bands
  // out of `far_`. The heap stays in cache where one of all the candidates would not, and one
  // look at `far_` serves many refills.
  void add(const Entry& e);
  bool take(Entry& out);
  void refill();
  void split();
  void to_band(const Entry& e, std::size_t first);
  void heap_push(const Entry& e);
  Entry heap_pop();
  void heap_sift_down(std::size_t i);
  void heapify();

  orvalinth::bulk::BulkVector<Vertex> vertices_;
  orvalinth::bulk::BulkVector<Face> faces_;
  std::uint64_t live_ = 0;
  std::vector<std::uint32_t> parent_;
  // A vertex's version is the number of the last collapse it took part in (0 before any), so it
  // grows at both ends of every collapse, and a candidate is fresh while neither end's version
  // exceeds the collapse count at its push. Kept apart, as stale candidates ask only this.
  std::vector<std::uint32_t> version_;
  std::vector<std::uint8_t> locked_;  // empty when nothing is locked
  orvalinth::bulk::BulkVector<std::uint32_t> pool_;

  std::vector<Entry> heap_;  // a 4-ary min-heap
  orvalinth::bulk::BulkVector<Entry> far_;
  Entry bound_;
  bool bounded_ = false;  // false: no bound, every candidate goes to the heap
  std::vector<std::vector<Entry>> bands_;
  std::vector<Entry> bounds_;  // each band's last possible entry, rising
  std::size_t band_count_ = 0;  // bands made by the last split
  std::size_t next_band_ = 0;   // those before it have gone to the heap
  std::size_t banded_ = 0;      // candidates in the bands
  std::uint64_t stale_pops_ = 0;
  std::uint32_t collapses_ = 0;
  double error_ = 0;
  std::vector<std::uint32_t> scratch_, neighbours_;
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
