#pragma once
// Fillets and chamfers: chosen edges of a solid rounded with a constant radius (a cylinder band
// along a straight edge, a torus along an arc or rim) or bevelled at an equal distance on both
// faces (a plane or a cone). Where rounded edges meet or stop, the bands close against the end
// face, continue into each other, meet in a mitre, round a three-edge corner with a ball (a flat
// triangle for chamfers) or turn round the end of a concave edge under a flat cap. Every other
// configuration is refused with a Fillet error naming it; nothing partial is returned.
//
// The chosen edges are rows of the edge table (edge_table.hpp) and grow along tangent chains.
// Straight edges and partial arcs are rounded in one pass, full circular rims one by one on the
// result. Every result is assembled through a Topology welding at 1e-6; the input is only read,
// no state is kept between calls and any thread may call in.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont/edge_table.hpp"
#include "orvalinth_dravelmont/topology.hpp"

namespace orvalinth_dravelmont::fillet {

using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Surface;

// A round band tangent to both faces, or a flat or conical bevel meeting each face at the given
// distance from the edge.
enum class BlendKind : std::uint8_t { fillet = 0, chamfer = 1 };

using Blended = orvalinth::Result<TrimmedBrep, BuildError>;

// The smallest radius or setback a blend builds: below it the band's contact lines and sections
// would weld onto the edge at the builders' 1e-6 and leave faces without area.
inline constexpr double smallest_setback = 1e-5;

// Rounds the chosen edges with `radius`. The tolerance and the progress sink are accepted for the
// object layer's sake and not used; no progress is reported.
Blended fillet_with(const TrimmedBrep& solid, std::span<const Index> edges, double radius, double tolerance,
                    const orvalinth_brep::progress::ProgressFn* progress = nullptr);

// Bevels the chosen edges at `distance` along each face; the tolerance is not used.
Blended chamfer(const TrimmedBrep& solid, std::span<const Index> edges, double distance, double tolerance);

// The shared road of both: size check, edge table lookup, tangent chains, straight edges and arcs
// in one pass, then each full rim. Also the redo operations' way back in.
Blended blend(const TrimmedBrep& solid, std::span<const Index> edges, BlendKind kind, double radius);

// One end of an edge row: its point, and the unit tangent pointing away from the edge.
struct EdgeEnd {
  Vec3 point;
  Vec3 direction;
};

// Both ends of a line or partial arc row; none for a full circle, a line without length or any
// other curve kind.
std::optional<std::array<EdgeEnd, 2>> edge_ends(const Edge& row);

// The chosen list grown along tangent-continuous edges: every chosen edge's ends are met by the
// ends of other rows continuing it smoothly, sharing one face, with the two faces beyond it tangent
// or coplanar there. Appended rows are walked too; the order is first appearance.
std::vector<Index> tangent_chains(const TrimmedBrep& solid, const std::vector<Edge>& rows, std::vector<Index> chosen);

// Straight edges (between two planes) and partial arcs (between a plane and a cylinder square to
// it), rounded or bevelled in one pass.
Blended round_lines(const TrimmedBrep& solid, std::vector<Edge> edges, BlendKind kind, double radius);

// One full circular rim between a plane and a cylinder or cone square to it, found again in the
// body by its geometry, replaced by a torus band (fillet) or a cone (chamfer).
Blended round_rim(const TrimmedBrep& body, const Edge& row, BlendKind kind, double r);

// ---- Face helpers shared by the rim and straight-edge blends ----

// The unit direction square to `tangent`, along normal x tangent or its opposite, that leads from
// `point` on an edge of the face into the face's material.
orvalinth::Result<Vec3, BuildError> into_face(const TrimmedBrep& body, Index face, const Vec3& point,
                                              const Vec3& tangent, const Vec3& normal);

// The unit outward normal at the surface point nearest `point` ((0, 0) when that does not project).
Vec3 outward(const Surface& surface, bool reversed, const Vec3& point);

// Twice the signed area of the loop seen from the frame's z axis: positive counter-clockwise.
double turning(const Frame& frame, std::span<const Vec3> points);

// A boundary loop of a rebuilt face: its points, and per point the optional builder curve of the
// segment that starts there.
struct BlendLoop {
  std::vector<Vec3> points;
  CurveSlots curves;
};

// Adds a face: the first loop the outer boundary, the others holes.
void push_face(Topology& builder, Surface surface, std::vector<BlendLoop> loops, bool reversed);

// Whether a bevel cone faces against its surface normal: (direction, negated when `flip`) points
// against the normal at the probe's projection; false when the probe does not project.
bool bevel_cone_reversed(const Surface& cone, const Vec3& probe, const Vec3& direction, bool flip);

}  // namespace orvalinth_dravelmont::fillet
