#pragma once
// What the display isocurves of one face are clipped against: its rings in parameter space, its
// surface, a length scale and the parameter rectangle over which the isocurves are spaced.

#include <array>
#include <optional>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/rings_in_space.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::trimmed_brep {

struct IsoRings {
  std::vector<Vec2> outer;               // implicitly closed
  std::vector<std::vector<Vec2>> holes;  // implicitly closed
  const Surface* surface = nullptr;      // the face's surface, owned by the body
  double size = 0;                       // largest side of the box of the rings lifted into space
  std::array<double, 4> domain{};        // (u_a, u_b, v_a, v_b)
};

// The face's rings: the given rings (from rings_in_space) when present, else rings sampled from
// the face's parameter curves (none when a trim is known only by stored points). None for a face
// without a present surface.
std::optional<IsoRings> face_rings(const TrimmedBrep& body, const TrimmedFace& face, const ParamRings* given);

}  // namespace orvalinth_brep::trimmed_brep
