#pragma once
// The simple filler of one face piece: the ring points together with the interior points of a
// station grid (inside the piece and clear of its rings) in the constrained filler. Optionally the
// stations are refined by judging the grid's cells against the surface, or, on a flat piece whose
// surface is bilinear within the tolerance, left out altogether.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/edge_bands.hpp"
#include "orvalinth_brep/patch.hpp"

namespace orvalinth_brep::solid {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using trimmed::Patch;

// A ring in a surface's parameter space with its space points; `points` may be shorter than
// `params`, the missing ones are evaluated on the surface.
struct PieceRing {
  std::vector<Vec2> params;
  std::vector<Vec3> points;
};

// The stations longest in the halving below.
inline constexpr std::size_t halving_limit = 1999;

// Whether a piece over the stations us x vs is refused because its surface asks for more grid
// cells (demanded_cells at `tolerance`) than `triangle_limit`; traced for the current face.
bool refused_for_cells(const trimmed::Patch& patch, const std::vector<double>& us, const std::vector<double>& vs,
                       double tolerance, std::size_t triangle_limit);

// Inserts the midpoint of every flagged gap (flags[k] for the gap after stations[k]) while the
// list, counted to its end, stays at or below 1,999 stations. True when the list grew.
bool halve_flagged(std::vector<double>& stations, const std::vector<bool>& flags);

// One round of judging the cells of the grid us x vs: a cell whose midpoint stands more than
// `tolerance` off both of its diagonal chords flags the gap of its longer side (u on a tie when
// us is not the longer list). `counts` (may be empty) decides whether a cell takes part, from its
// four corner indices. Rounds repeat while a list grows and the grid holds at most 250,000
// points.
//
// With `surface`, what the last round evaluated, when its grid is the grid over the final
// stations: point(us[i], vs[j]) bit for bit at nodes[i * vs.size() + j], and, when that round
// evaluated every cell's centre, point((us[i] + us[i + 1]) * 0.5, (vs[j] + vs[j + 1]) * 0.5) at
// centres[i * (vs.size() - 1) + j]. Both are left empty otherwise (no round ran, or the rounds
// stopped on the grid's size after a list grew).
struct RefinedGrid {
  std::vector<Vec3> nodes, centres;
};
void refine_by_cells(const Patch& patch, std::vector<double>& us, std::vector<double>& vs, double tolerance,
                     const std::function<bool(std::size_t i, std::size_t j)>& counts,
                     RefinedGrid* surface = nullptr);

// The surface points of the grid nodes listed, in their order: node i * vs.size() + j stands at
// (us[i], vs[j]), an inner node (0 < i < us.size() - 1, 0 < j < vs.size() - 1). Bit for bit
// patch.point at each node. When the list holds at least half of the inner nodes they come from
// one grid evaluation of the inner stations, and `whole` (when given) is set.
std::vector<Vec3> inner_points(const Patch& patch, const std::vector<double>& us, const std::vector<double>& vs,
                               const std::vector<std::uint32_t>& nodes, bool* whole = nullptr);

// point((us[i] + us[i + 1]) * 0.5, (vs[j] + vs[j + 1]) * 0.5) bit for bit at i * (vs.size() - 1) + j,
// every cell of the grid us x vs in one grid evaluation.
std::vector<Vec3> cell_centres(const Patch& patch, const std::vector<double>& us, const std::vector<double>& vs);

// Whether (u, v) lies inside the closed polygon by the even-odd rule.
bool inside_ring(const std::vector<Vec2>& ring, Vec2 p);

// Whether points lie in a piece's material: inside its outer ring and inside none of its holes,
// each by inside_ring's rule and with the same outcome for every point. The ring edges are filed
// in bands across v, so a test reads only the edges whose v span holds the point instead of every
// ring point. Holds scratch state: one test at a time.
//
// The tests read at most `most_visits` ring edges in all, a fraction of a second's work; from then
// on every point is outside and the index is exhausted. Real pieces read a few hundred thousand at
// most (the corpus files at quality 1: 350,646); a ring that crosses every line across it
// thousands of times (a parameter curve wound round a closed surface over and over) would keep a
// grid of tests busy for minutes.
class MaterialIndex {
 public:
  static constexpr std::uint64_t most_visits = std::uint64_t{1} << 26;

  MaterialIndex(const PieceRing& outer, const std::vector<PieceRing>& holes);
  bool contains(Vec2 p) const;
  bool exhausted() const { return visits_ > most_visits; }

 private:
  struct Edge {
    Vec2 a, b;
    std::uint32_t ring;
  };
  void add_ring(const std::vector<Vec2>& ring, std::uint32_t index);

  std::vector<Edge> edges_;
  std::optional<EdgeBands> bands_;  // over edges_, made once they are all in
  std::size_t rings_ = 0;
  mutable std::uint64_t visits_ = 0;
  mutable std::vector<std::uint8_t> odd_;
  mutable std::vector<std::uint32_t> touched_;
};

// Fills the piece (outer ring and holes); an empty mesh when nothing could be filled. With
// `judge` the stations are refined against the surface and the grid capped; with `flat` (and no
// positive `max_size`) a surface that is bilinear within `tolerance` over the piece's box gets no
// interior points. A positive `turn` is the stations' turning limit (filler_stations). A piece
// whose triangulation would hold more than `triangle_limit` triangles gets none.
Mesh simple_fill_judged(const Patch& patch, const PieceRing& outer, const std::vector<PieceRing>& holes,
                        double tolerance, double max_size, bool flat, bool judge, std::uint8_t uv_mode,
                        double turn = 0, std::size_t triangle_limit = std::numeric_limits<std::size_t>::max());

}  // namespace orvalinth_brep::solid
