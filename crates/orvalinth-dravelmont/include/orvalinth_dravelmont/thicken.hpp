#pragma once
// Thickening a sheet into a solid slab: every face offset along its own normal by the thickness,
// the sheet's faces turned to face away from the slab, and side walls standing on the sheet's
// open edges (those that only one face uses) joining them to their moved copies.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/shell.hpp"

namespace orvalinth_dravelmont::thicken {

using shell::Curve;
using shell::Surface;
using shell::Vec2;
using shell::Vec3;
using orvalinth_brep::Index;
using orvalinth_brep::TrimmedBrep;

// A positive thickness puts the slab on the side the faces face.
orvalinth::Result<TrimmedBrep, BuildError> thicken_with(const TrimmedBrep& sheet, double thickness, double tolerance,
                                                        const shell::ProgressFn& progress);

// The number of points farther than w from every earlier counted point.
std::size_t distinct(std::span<const Vec3> points, double w);

// The builder's copy of the sheet's edge curve `curve`, made on its first use.
Index carried_curve(Topology& builder, boolean::CurveMap& map, const TrimmedBrep& sheet, Index curve);

// The open stretches of a loop cut into runs (start, count): one wall each.
std::vector<std::pair<std::size_t, std::size_t>> runs(const std::vector<bool>& open, const CurveSlots& tags,
                                                      std::span<const std::uint64_t> ids);

// The one curve all segments of the run carry, or none.
std::optional<Index> curves_of_run(const CurveSlots& tags, std::size_t start, std::size_t count, std::size_t n);

// The unit vector at the middle of segment k pointing into the face's material.
std::optional<Vec3> into_face(const Surface& surface, std::span<const Vec3> loop, std::size_t k, bool outer);

// A wall: a plane, an extrusion of the run's curve, or a ruled NURBS surface with the rim points'
// parameters.
struct Wall {
  Surface surface;
  std::optional<std::vector<double>> rim;
};
orvalinth::Result<Wall, BuildError> wall_surface(std::span<const Vec3> a, std::span<const Vec3> b, bool one_curve,
                                                 std::optional<Index> curve, std::span<const Curve> edge_curves,
                                                 double tolerance);

}  // namespace orvalinth_dravelmont::thicken
