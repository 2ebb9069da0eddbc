#pragma once
// Colours of solids. They are not part of the body: every solid carries them beside its shared
// body in a Paint. Kernel operations renumber faces and edges freely, so a result's colours are
// found again geometrically: each face of the result is sampled by its three largest mesh
// triangles, and each sample looks for the operand face lying under it facing the same or the
// opposite way; each edge is probed at its middle and looks for the operand edge passing there.
// Operations that keep the operand's topology copy the paint (`carried`), and those that keep
// known faces pass their indices (`picked`).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"

namespace orvalinth_dravelmont_abi::colour {

// Red, green and blue; each in [0, 1] when set through the C interface.
using Colour = std::array<double, 3>;

struct Paint {
  std::optional<Colour> body;                // the colour of every face without its own
  std::optional<Colour> edge;                // the colour of every edge without its own
  std::vector<std::optional<Colour>> faces;  // by face of the body; may be shorter than the faces
  std::vector<std::optional<Colour>> edges;  // by row of the edge table; may be shorter

  // Exact comparison: a NaN equals nothing.
  bool operator==(const Paint&) const = default;

  bool is_empty() const noexcept;
  // No colour at all: both colours none and no list entry set.
  bool is_uncoloured() const noexcept;
  // An edge colour or any set per-edge colour.
  bool has_edge_colours() const noexcept;
  // Face f's own colour, else the body colour.
  std::optional<Colour> face_colour(std::size_t face) const;
  // Edge e's own colour, else the edge colour.
  std::optional<Colour> edge_colour(std::size_t edge) const;
};

// The body colour (no face), or face f's colour by the lookup rule. "colour: face {} is not one of
// the solid's {}" for a face past the last.
Made<std::optional<Colour>> colour(const Solid& solid, std::optional<std::uint32_t> face);

// A new solid sharing the body, with the body colour (no face) or face f's colour set.
Made<Solid> coloured(const Solid& solid, std::optional<std::uint32_t> face, const Colour& colour);

// Edge e's colour by the lookup rule; builds the solid's edge table when needed.
Made<std::optional<Colour>> edge_colour(const Solid& solid, std::uint32_t edge);

// A new solid sharing the body with the listed edges' colours set, or (no list) the edge colour.
Made<Solid> edges_coloured(const Solid& solid, std::optional<std::span<const std::uint32_t>> edges,
                           const Colour& colour);

// Fills a new result's name and paint from the operands of the operation that made it: the main
// input first, then (optionally) a second solid whose faces may reappear in the result.
Solid inherit(Solid result, std::span<const Solid* const> operands);

// Face i of the result is face faces[i] of the source.
Solid picked(Solid result, const Solid& source, std::span<const std::uint64_t> faces);

// For results that keep the source's faces and edges in order: the whole paint when the face
// counts agree, and the name in any case.
Solid carried(Solid result, const Solid& source);

// One sample triangle of a face.
struct Triangle {
  Vec3 a, b, c;
  Vec3 normal;  // unit
  double area = 0;
};

// The sampled triangles of one face and their box (empty: +inf .. -inf).
struct Face {
  std::vector<Triangle> triangles;
  Vec3 min, max;
};

// One operand edge ready for matching: its NURBS form over the stretch it covers, or its chords
// (six numbers each) when its curve has no NURBS form.
struct SourceEdge {
  struct Curved {
    orvalinth::nurbs::curve::NurbsCurve curve;
    double t0 = 0, t1 = 0;
  };
  std::variant<std::vector<double>, Curved> shape;
  Vec3 min, max;
  double reach = 0;  // half the longest chord
};

// The faces of the body meshed at chordal tolerance t, in face order.
std::vector<Face> faces_of(const TrimmedBrep& body, double t);

// One entry per row of the body's edge table.
std::vector<SourceEdge> source_edges(const TrimmedBrep& body);

// Boxes on a uniform grid for the point queries of matching. `near(p)` lists, in ascending order,
// every box that contains p and perhaps a few that do not, so that a search over that list in
// order finds what a search over all boxes in order finds, ties included. Boxes that are not
// finite go on every list; empty ones on none.
class BoxIndex {
 public:
  BoxIndex() = default;
  // `lo` and `hi` hold the boxes' corners, already grown by what the search allows.
  BoxIndex(std::span<const Vec3> lo, std::span<const Vec3> hi);
  void near(const Vec3& p, std::vector<std::uint32_t>& out) const;

 private:
  Vec3 origin_{0, 0, 0};
  Vec3 cell_{1, 1, 1};
  std::array<std::int64_t, 3> n_{0, 0, 0};
  std::vector<std::vector<std::uint32_t>> cells_;
  std::vector<std::uint32_t> everywhere_;
};

// The index of one operand's faces grown by d, and of its edges grown by their reach and d.
BoxIndex face_index(const std::vector<Face>& faces, double d);
BoxIndex edge_index(const std::vector<SourceEdge>& edges, double d);

// The first operand holding an edge within d of p, and its nearest such edge there.
std::optional<std::pair<std::size_t, std::size_t>> edge_source_of(const Vec3& p,
                                                                  std::span<const std::vector<SourceEdge>> sources,
                                                                  double d);

// The same search over the operands' edge indices (one per operand).
std::optional<std::pair<std::size_t, std::size_t>> edge_source_of(const Vec3& p,
                                                                  std::span<const std::vector<SourceEdge>> sources,
                                                                  std::span<const BoxIndex> indices, double d);

// The operand face a result face lies on, by the vote of its three largest triangles.
std::optional<std::pair<std::size_t, std::size_t>> source_of(const Face& face,
                                                             std::span<const std::vector<Face>> operands, double d);
// The same vote over the operands' face indices (one per operand).
std::optional<std::pair<std::size_t, std::size_t>> source_of(const Face& face,
                                                             std::span<const std::vector<Face>> operands,
                                                             std::span<const BoxIndex> indices, double d);

// Fills the result's edge colour and per-edge colours from the operands.
void inherit_edges(Solid& result, std::span<const Solid* const> operands, double d);

// The body's size for matching: the largest side of the box of its stored edge points, or its
// extent when that is not positive and finite.
double body_size(const TrimmedBrep& body);

// The colour of each polyline of a tessellation ((-1, -1, -1) for none), three numbers each.
// Empty when the solid has no edge colours.
std::vector<double> polyline_colours(const Solid& solid, const std::vector<std::vector<Vec3>>& polylines);

}  // namespace orvalinth_dravelmont_abi::colour
