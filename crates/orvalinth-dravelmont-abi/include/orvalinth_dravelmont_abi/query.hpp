#pragma once
// Edges, curves and faces of a solid as the C interface addresses them. Edge index e is row e of
// the kernel's edge table of the solid's body; the same numbering serves edge colours and every
// operation taking edge indices. Faces are numbered in the body's face order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_dravelmont/edge_table.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"

namespace orvalinth_dravelmont_abi::query {

using orvalinth::nurbs::geometry::Curve;
using orvalinth_dravelmont::fillet::EdgeSegment;

// One edge: its curve's kind word, the faces it bounds and its chords (six numbers each: start
// x, y, z, end x, y, z; every use of the edge, face tags dropped).
struct EdgeRow {
  std::string_view kind;
  std::vector<std::uint32_t> faces;
  std::vector<double> chords;
};

// An exact curve restricted to the part an edge covers, flat for the C record.
struct CurveRow {
  std::vector<double> knots;                  // NURBS only
  std::vector<double> control_points;         // NURBS only, three per point
  std::optional<std::vector<double>> weights;  // NURBS with weights that are not all equal
  std::string_view kind;                      // "line", "circle", "ellipse", "parabola", "hyperbola", "nurbs"
  std::array<double, 12> placement{};         // line: start, end - start, zeros; conics: the frame
  double r1 = 0, r2 = 0;
  double t0 = 0, t1 = 0;
  std::uint32_t degree = 0;  // NURBS only
};

// Six counts (faces, edges, vertices, edges of one face, edges of three or more, pinching
// vertices) saturated to u32, then the manifold and closed-solid flags.
struct Manifold {
  std::array<std::uint32_t, 6> counts{};
  bool manifold = false;
  bool closed = false;
};

// The kind word of a curve (trimmed curves by their basis); "other" for sampled and unsupported.
std::string_view curve_kind(const Curve& curve);

// The row of a curve over (t0, t1); none for sampled and unsupported curves.
std::optional<CurveRow> curve_row(const Curve& curve, double t0, double t1);

// The angular range chords cover on a conic of the frame and radii; none without chords. t0 lies
// in [0, 2 pi) and t1 may pass 2 pi.
std::optional<std::pair<double, double>> conic_range(const orvalinth::nurbs::geometry::Frame& frame,
                                                     std::span<const EdgeSegment> chords, double r1, double r2);

// The parameter range chords cover on a NURBS curve; its whole domain for an edge running once round
// a closed curve, and also when no chord end gives a usable parameter.
std::pair<double, double> nurbs_range(const orvalinth::nurbs::curve::NurbsCurve& curve,
                                      std::span<const EdgeSegment> chords);

std::uint32_t edge_count(const Solid& solid);
Made<const EdgeRow*> edge(const Solid& solid, std::uint32_t index);
Made<const CurveRow*> edge_curve(const Solid& solid, std::uint32_t index);
Made<orvalinth::nurbs::geometry::Frame> face_frame(const Solid& solid, std::uint32_t face);
Made<std::string_view> face_kind(const Solid& solid, std::uint32_t face);
// The face kind word of a face of a body ("none" without a surface).
std::string_view face_kind_of(const TrimmedBrep& body, std::uint64_t face);
Made<std::array<double, 8>> face_ref(const Solid& solid, std::uint32_t face);
Made<std::optional<std::uint32_t>> find_face(const Solid& solid, std::span<const double> reference,
                                             std::optional<std::uint32_t> hint, double tolerance);
Made<std::uint32_t> select_face(const Solid& solid, std::uint32_t kind, std::span<const double> direction,
                                std::uint32_t value);
Made<std::uint32_t> leaked_edges(const Solid& solid, double tolerance);
Made<std::uint32_t> unpaired_edges(const Solid& solid, double tolerance);
Manifold manifold(const Solid& solid);

// The rows built from a body (what the solid's caches hold).
std::vector<EdgeRow> edge_rows_of(const TrimmedBrep& body);
std::vector<std::optional<CurveRow>> curve_rows_of(const TrimmedBrep& body);

}  // namespace orvalinth_dravelmont_abi::query
