/*
 * Estimates how far apart two triangle surfaces are by measuring sample points of each against the
 * triangles of the other. Triangles with indices out of range are dropped first; then, for each
 * direction, a grid is built over the target's triangles and queried once per sample, and the
 * largest distance is kept. The grid refers to the triangle set and that set to the caller's
 * positions, so both must outlive it. Queries write to marks inside the grid, so one grid must not
 * be queried from two threads at once. Only the samples are measured, so a larger gap between them
 * can go unseen.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalinth/triangle_foot.hpp"
#include "orvalinth_lod/lod.hpp"

namespace orvalinth_lod {

namespace {

// The positions are borrowed, not copied; the face list is its own.
struct Triangles {
  const std::vector<Vec3>& positions;
  std::vector<std::array<std::uint32_t, 3>> faces;
};

// One or two indices left over at the end are ignored. Triangles without area are kept.
Triangles usable(const std::vector<Vec3>& positions, const std::vector<std::uint32_t>& indices) {
  Triangles t{positions, {}};
  const std::size_t n = positions.size();
  for (std::size_t i = 0; i + 3 <= indices.size(); i += 3) {
    if (indices[i] < n && indices[i + 1] < n && indices[i + 2] < n) {
      t.faces.push_back({indices[i], indices[i + 1], indices[i + 2]});
    }
  }
  return t;
}

// A uniform grid of triangle boxes answering nearest-distance queries by growing rings of cells.
class Grid {
 public:
  // Needs at least one triangle, as the box is grown from the triangles' corners; `hausdorff`
  // returns early when a side has none. Vertices that no triangle uses do not widen the box.
  explicit Grid(const Triangles& t) : t_(t) {
    lo_ = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           std::numeric_limits<double>::infinity()};
    hi_ = -lo_;
    for (const auto& f : t.faces) {
      for (const auto v : f) {
        lo_ = lo_.min(t.positions[v]);
        hi_ = hi_.max(t.positions[v]);
      }
    }
    const Vec3 size = hi_ - lo_;
    const double extent = std::max({size.x, size.y, size.z, 1e-300});
    const double cells = std::max<double>(1.0, static_cast<double>(t.faces.size()));
    // A flat side counts as a thousandth of the longest, so a planar mesh still has a volume to
    // divide. A 1 x 1 x 0 square of 8 triangles gives 0.001 / 8, a cube root of 0.05 and cells of
    // 0.075, hence 14 x 14 x 1 cells.
    const double volume = std::max(size.x, extent * 1e-3) * std::max(size.y, extent * 1e-3) *
                          std::max(size.z, extent * 1e-3);
    cell_ = std::cbrt(volume / cells) * 1.5;
    for (int a = 0; a < 3; ++a) dims_[a] = std::clamp(static_cast<int>(size[a] / cell_) + 1, 1, 1024);
    // One more element than there are cells, so that `start_[c + 1]` is the end of cell c's items
    // even for the last cell.
    start_.assign(static_cast<std::size_t>(dims_[0]) * dims_[1] * dims_[2] + 1, 0);
    // The cells spanned by the triangle's bounding box, so a triangle may be listed in cells it
    // does not touch.
    auto range = [&](const std::array<std::uint32_t, 3>& f, int lo[3], int hi[3]) {
      Vec3 a = t.positions[f[0]], b = a;
      for (int k = 1; k < 3; ++k) {
        a = a.min(t.positions[f[k]]);
        b = b.max(t.positions[f[k]]);
      }
      for (int ax = 0; ax < 3; ++ax) {
        lo[ax] = cell_of(a[ax], ax);
        hi[ax] = cell_of(b[ax], ax);
      }
    };
    // The first pass counts each cell's triangles one place to the right, the running sum turns
    // the counts into starts, and the second pass fills in the items. Counts of 2, 0 and 1 are
    // held as 0, 2, 0, 1 and become 0, 2, 2, 3. Both passes must visit the same cells.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        for (std::size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
        items_.resize(start_.back());
      }
      // A separate write position for each cell, so that `start_` stays intact for the queries.
      std::vector<std::uint32_t> fill = pass == 1 ? std::vector<std::uint32_t>(start_.begin(), start_.end() - 1)
                                                  : std::vector<std::uint32_t>();
      for (std::uint32_t fi = 0; fi < t.faces.size(); ++fi) {
        int lo[3], hi[3];
        range(t.faces[fi], lo, hi);
        for (int z = lo[2]; z <= hi[2]; ++z) {
          for (int y = lo[1]; y <= hi[1]; ++y) {
            for (int x = lo[0]; x <= hi[0]; ++x) {
              const std::size_t c = index(x, y, z);
              if (pass == 0) {
                ++start_[c + 1];
              } else {
                items_[fill[c]++] = fi;
              }
            }
          }
        }
      }
    }
    stamp_.assign(t.faces.size(), 0);
  }

  double distance(const Vec3& p) {
    // Raised before use, so the first query is 1 and differs from the initial stamps of 0.
    ++query_;
    int centre[3];
    // A point outside the box starts from the nearest border cell.
    for (int a = 0; a < 3; ++a) centre[a] = cell_of(p[a], a);
    // Distance from p to the grid box: cells of ring r are at least (r - 1) * cell_ + outside away.
    const Vec3 inside = p.max(lo_).min(hi_);
    const double outside = (p - inside).length();
    double best = std::numeric_limits<double>::infinity();
    const int max_ring = std::max({dims_[0], dims_[1], dims_[2]});
    for (int r = 0; r <= max_ring; ++r) {
      if (best <= outside + (r - 1) * cell_) break;
      for (int z = centre[2] - r; z <= centre[2] + r; ++z) {
        if (z < 0 || z >= dims_[2]) continue;
        for (int y = centre[1] - r; y <= centre[1] + r; ++y) {
          if (y < 0 || y >= dims_[1]) continue;
          const bool face_yz = z == centre[2] - r || z == centre[2] + r || y == centre[1] - r || y == centre[1] + r;
          // Walks only the shell of the ring, as the inner cells belong to earlier rings. With the
          // centre at 5 and r = 2, a row on a y or z face runs from 3 to 7, while a row between
          // them visits just 3 and 7. Ring 0 needs the step of 1, since 2 * r would be 0 and the
          // loop would not end.
          for (int x = centre[0] - r; x <= centre[0] + r; x += (face_yz || r == 0) ? 1 : 2 * r) {
            if (x < 0 || x >= dims_[0]) continue;
            const std::size_t c = index(x, y, z);
            for (std::uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
              const std::uint32_t fi = items_[k];
              // A triangle listed in several cells is measured once per query.
              if (stamp_[fi] == query_) continue;
              stamp_[fi] = query_;
              const auto& f = t_.faces[fi];
              const Vec3 q =
                  orvalinth::math::closest_on_triangle(p, t_.positions[f[0]], t_.positions[f[1]], t_.positions[f[2]]).point;
              best = std::min(best, (q - p).length());
            }
          }
        }
      }
    }
    return best;
  }

 private:
  int cell_of(double v, int axis) const {
    const double c = std::floor((v - lo_[axis]) / cell_);
    // Written as a negation so that NaN also lands in cell 0. The upper limit is compared as a
    // double, before the conversion, because a value too large for an int must not be converted.
    if (!(c > 0)) return 0;
    return c >= dims_[axis] ? dims_[axis] - 1 : static_cast<int>(c);
  }
  std::size_t index(int x, int y, int z) const {
    // x runs fastest. The widening comes before the multiplications, so they are not done in int.
    return (static_cast<std::size_t>(z) * dims_[1] + static_cast<std::size_t>(y)) * dims_[0] + static_cast<std::size_t>(x);
  }

  const Triangles& t_;
  Vec3 lo_, hi_;
  double cell_ = 1;
  int dims_[3] = {1, 1, 1};
  std::vector<std::uint32_t> start_, items_, stamp_;
  std::uint32_t query_ = 0;
};

double one_sided(const Triangles& from, const Triangles& to, std::uint32_t samples) {
  Grid grid(to);
  double worst = 0;
  // Vertices shared between triangles are measured once, by index; equal positions under different
  // indices are measured again.
  std::vector<std::uint8_t> done(from.positions.size(), 0);
  auto measure = [&](const Vec3& p) { worst = std::max(worst, grid.distance(p)); };
  for (const auto& f : from.faces) {
    const Vec3 a = from.positions[f[0]], b = from.positions[f[1]], c = from.positions[f[2]];
    for (const auto v : f) {
      if (done[v] == 0) {
        done[v] = 1;
        measure(from.positions[v]);
      }
    }
    measure((a + b + c) / 3.0);
    // 0 and 1 give the same samples. Midpoints are not remembered, so an edge shared by two
    // triangles is measured twice.
    if (samples >= 2) {
      measure((a + b) * 0.5);
      measure((b + c) * 0.5);
      measure((c + a) * 0.5);
    }
  }
  return worst;
}

}  // namespace

double hausdorff(const std::vector<Vec3>& positions_a, const std::vector<std::uint32_t>& indices_a,
                 const std::vector<Vec3>& positions_b, const std::vector<std::uint32_t>& indices_b,
                 std::uint32_t samples_per_triangle) {
  const Triangles a = usable(positions_a, indices_a);
  const Triangles b = usable(positions_b, indices_b);
  // The test for both being empty must come first, or two empty meshes would be reported as
  // infinitely far apart.
  if (a.faces.empty() && b.faces.empty()) return 0;
  if (a.faces.empty() || b.faces.empty()) return std::numeric_limits<double>::infinity();
  // Both directions are needed: if one surface is a small piece of the other, its own samples are
  // at distance 0 while the larger one's can be far away.
  return std::max(one_sided(a, b, samples_per_triangle), one_sided(b, a, samples_per_triangle));
}

}  // namespace orvalinth_lod
