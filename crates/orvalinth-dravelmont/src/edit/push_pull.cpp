// Push and pull of a planar face: a prism along the face's outward normal, joined or cut.

#include "orvalinth_dravelmont/push_pull.hpp"

#include <cmath>
#include <variant>

#include "orvalinth_dravelmont/boolean.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/lift.hpp"
#include "orvalinth_dravelmont/sheet.hpp"

namespace orvalinth_dravelmont::flush {

namespace {

using orvalinth::unexpected;
namespace geo = orvalinth::nurbs::geometry;

}  // namespace

bool is_round(const orvalinth_brep::TrimmedBrep& body, orvalinth_brep::Index face) {
  if (face >= body.faces.size()) return false;
  const auto& s = body.faces[face].surface;
  if (!s || *s >= body.surfaces.size() || !body.surfaces[*s]) return false;
  const auto& surface = *body.surfaces[*s];
  return std::holds_alternative<geo::Cylinder>(surface) || std::holds_alternative<geo::Cone>(surface) ||
         std::holds_alternative<geo::Sphere>(surface) || std::holds_alternative<geo::Torus>(surface);
}

orvalinth::Result<orvalinth_brep::TrimmedBrep, BuildError> push_pull_with(
    const orvalinth_brep::TrimmedBrep& body, orvalinth_brep::Index face,
    const orvalinth_brep::progress::ProgressFn& progress, double distance, double tolerance) {
  if (face < body.faces.size()) {
    const auto shape = on(body, face);
    if (shape && !std::holds_alternative<shape::Plane>(*shape)) {
      auto moved = offset_face(body, face, distance);
      if (!moved) return moved;
      if (auto merged = rebuilt(*moved)) return std::move(*merged);
      return moved;
    }
  }
  auto alone = sheet::face_sheet(body, face);
  if (!alone) return unexpected(std::move(alone.error()));
  // The prism stands on the face's outward side: a face whose outward side is against its plane's
  // z (a cut leaves the tool's faces so) is raised by the negated distance. Taking the plane's z
  // alone would put the prism inside the solid, the join would add nothing and the cut would
  // remove empty space.
  const bool reversed = body.faces[face].reversed;
  auto prism = lift::extrude_faces(*alone, reversed ? -distance : distance);
  if (!prism) return unexpected(std::move(prism.error()));
  auto combined = boolean::combine_tagged(body, *prism, distance > 0 ? boolean::BooleanOp::join : boolean::BooleanOp::cut,
                                          progress, tolerance);
  if (!combined) return unexpected(std::move(combined.error()));
  if (auto merged = rebuilt(combined->solid)) return std::move(*merged);
  return std::move(combined->solid);
}

}  // namespace orvalinth_dravelmont::flush
