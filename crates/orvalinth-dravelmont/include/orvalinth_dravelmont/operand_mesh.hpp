#pragma once
// The meshes the kernel reads its operands through (sectioning, the booleans' fragments and
// closure checks, split's extents). They need the surface within the chordal tolerance and no
// closer: every curve and surface the kernel builds is read off the exact geometry, the mesh only
// finds where to look. So they are sampled at the whole tolerance, where the displayed meshes of
// the reading library sample at a quarter of it for their volumes and areas: a curved face takes
// about a quarter of the triangles.

#include <algorithm>
#include <optional>
#include <variant>

#include "orvalinth/threads.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_dravelmont {

// The share of the chordal tolerance the kernel's own meshes are sampled at.
inline constexpr double operand_mesh_share = 1.0;

// `solid` meshed for the kernel's own use at chordal `tolerance`, without an edge-length ceiling:
// the triangles of each face consecutive, in face order, with one count per face.
inline orvalinth_brep::trimmed_brep::MeshAndCounts operand_mesh(const orvalinth_brep::TrimmedBrep& solid,
                                                               double tolerance) {
  return orvalinth_brep::trimmed_brep::mesh_faces_sampled(solid, tolerance, 0.0, operand_mesh_share);
}

// Whether a face of `solid` lies on a surface other than a plane: its mesh at a fine tolerance then
// takes a while, long enough to mesh another solid beside it on a second thread.
inline bool has_curved_face(const orvalinth_brep::TrimmedBrep& solid) {
  for (std::size_t f = 0; f < solid.faces.size(); ++f)
    if (const auto* surface = orvalinth_brep::trimmed_brep::face_surface(solid, f);
        surface && !std::holds_alternative<orvalinth::nurbs::geometry::Plane>(*surface))
      return true;
  return false;
}

// make(), a call that meshes `body`, with the body's faces meshed side by side: the mesher spreads
// a body's faces over the run that shares its work and gives what one thread gives. One worker per
// face up to the processors there are, at most four: on a screw of a few dozen faces four mesh as
// fast as eight, and every worker's allocations keep their own heap (four hold the peak of a push
// on it at 100 MB, one alone at 78). None for a body of planar faces only, which meshes in less
// time than starting them takes. Inside such a run already (a reader's workers), make() runs on it
// as it stands. For the kernel's larger meshes of whole bodies, made while the caller waits.
template <class Make>
auto meshed_side_by_side(const orvalinth_brep::TrimmedBrep& body, Make&& make) {
  const std::size_t workers =
      orvalinth::SharedWork::current() != nullptr || !has_curved_face(body)
          ? 1
          : std::min({orvalinth::available_parallelism(), body.faces.size(), std::size_t{4}});
  if (workers <= 1) return make();
  std::optional<decltype(make())> meshed;
  orvalinth::run_shared(workers, [&] { meshed.emplace(make()); });
  return std::move(*meshed);
}

}  // namespace orvalinth_dravelmont
