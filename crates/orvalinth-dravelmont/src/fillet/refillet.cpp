// Taking rounds and chamfers back, and redoing them with a new size.

#include "orvalinth_dravelmont/refillet.hpp"

#include <cmath>
#include <string>

#include "fillet/refusals.hpp"
#include "orvalinth_dravelmont/edge_table.hpp"
#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/flush.hpp"

namespace orvalinth_dravelmont::refillet {

namespace {

namespace geo = orvalinth::nurbs::geometry;

// The solid without the round or chamfer, its flush neighbours merged.
orvalinth::Result<SharpenedSolid, BuildError> taken_back(const TrimmedBrep& solid, Index face, std::string_view op,
                                                         bool chamfer) {
  auto sharp = sharpened(solid, face, op, chamfer);
  if (!sharp) return sharp;
  // Merging is optional: when flush::rebuilt gives nothing, the sharpened solid stays as it is.
  // The lines and rims in the result are left alone either way.
  if (auto merged = flush::rebuilt(sharp->solid)) sharp->solid = std::move(*merged);
  return sharp;
}

// Sharpens the body first, then finds the restored edges on it and blends those with the new size.
// An error from any step ends the work and is passed on under the caller's op.
Made redone(const TrimmedBrep& solid, Index face, double size, std::string_view op, bool chamfer) {
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes;
  // isfinite then stops infinity.
  if (!(size > 0) || !std::isfinite(size))
    return orvalinth::unexpected(
        refused(op, chamfer ? "the distance must be positive and finite" : "the radius must be positive and finite"));
  auto sharp = taken_back(solid, face, op, chamfer);
  if (!sharp) return orvalinth::unexpected(sharp.error());
  // The lines and rims are geometry, not edge indices, so they can still be matched after the
  // merge in taken_back. The indices found belong to sharp->solid and must be used with that solid
  // only.
  const auto edges = sharp_edges(sharp->solid, sharp->lines, sharp->rims);
  if (edges.empty())
    return orvalinth::unexpected(refused(op, chamfer ? "the chamfer's sharp edges could not be found again"
                                                     : "the round's sharp edges could not be found again"));
  // A new round goes the way a first one does; the old size plays no part.
  return fillet::blend(sharp->solid, edges, chamfer ? fillet::BlendKind::chamfer : fillet::BlendKind::fillet, size);
}

}  // namespace

Made unfillet(const TrimmedBrep& solid, Index face) {
  auto sharp = taken_back(solid, face, "unfillet", false);
  if (!sharp) return orvalinth::unexpected(sharp.error());
  return std::move(sharp->solid);
}

Made unchamfer(const TrimmedBrep& solid, Index face) {
  auto sharp = taken_back(solid, face, "unchamfer", true);
  if (!sharp) return orvalinth::unexpected(sharp.error());
  return std::move(sharp->solid);
}

Made refillet(const TrimmedBrep& solid, Index face, double radius) {
  return redone(solid, face, radius, "refillet", false);
}

Made rechamfer(const TrimmedBrep& solid, Index face, double distance) {
  return redone(solid, face, distance, "rechamfer", true);
}

// Gives the indices, in rising order and without repeats, of the edge rows that lie on one of the
// given lines or rims. Edges that are neither straight nor circular are passed over, and no match
// gives an empty vector.
std::vector<Index> sharp_edges(const TrimmedBrep& solid, const std::vector<SharpLine>& lines,
                               const std::vector<SharpRim>& rims) {
  const double extent = solid.extent();
  const double scale = extent >= 1.0 ? extent : 1.0;  // a NaN extent gives 1 too
  // The tolerance grows with the body but has a floor: an extent of 250 gives 2.5e-5, an extent of
  // 0.2 gives 1e-7.
  const double tolerance = 1e-7 * scale;
  const auto rows = fillet::edges_and_trims(solid).first;
  std::vector<Index> out;
  for (Index e = 0; e < rows.size(); ++e) {
    const Curve& curve = rows[e].curve;
    bool match = false;
    if (const auto* line = std::get_if<geo::Line>(&curve); line && !lines.empty()) {
      // Both ends must lie near the line, but where along it is not checked, so an edge split into
      // several pieces yields each piece.
      for (const SharpLine& l : lines)
        if (axis_distance(l.point, l.direction, line->start) <= tolerance &&
            axis_distance(l.point, l.direction, line->end) <= tolerance) {
          match = true;
          break;
        }
    } else if (const auto* circle = std::get_if<geo::Circle>(&curve); circle && !rims.empty()) {
      for (const SharpRim& r : rims)
        if (circle->frame.origin.distance(r.centre) <= tolerance && circle->frame.z.cross(r.axis).length() <= 1e-9 &&
            std::fabs(circle->radius - r.radius) <= tolerance) {
          match = true;
          break;
        }
    }
    if (match) out.push_back(e);
  }
  return out;
}

}  // namespace orvalinth_dravelmont::refillet
