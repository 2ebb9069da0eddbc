/*
 * Collects the boundary rings of a body's faces, either for the whole body or just for faces that
 * need rings because a trim has stored points but no usable parameter curve. Both entries run
 * through one helper, which prepares the faces and files each result under the body's own face
 * index. A slot stays empty where a face was not wanted, was not prepared or gave no rings.
 */
#include "orvalinth_brep/rings_in_space.hpp"

#include "orvalinth/realize.hpp"
#include "orvalinth_brep/meshdbg.hpp"
#include "orvalinth_brep/solid_faces.hpp"

namespace orvalinth_brep::trimmed_brep {

namespace {

// A trim known only by its stored points: it has points and no usable parameter curve.
bool space_only(const TrimmedBrep& body, const LoopTrim& trim) {
  if (!trim.points) return false;
  return !trim.pcurve || *trim.pcurve >= body.pcurves.size() || !body.pcurves[*trim.pcurve];
}

// Rings of the prepared faces for which `wanted` holds, sharing the stores across faces.
template <class Wanted>
std::vector<std::optional<solid::FaceRings>> rings_of(const TrimmedBrep& body, double tolerance, double edge_ceiling,
                                                      Wanted&& wanted) {
  std::vector<std::optional<solid::FaceRings>> out(body.faces.size());
  with_solid_faces_as(body, [&](std::span<const solid::SolidFace> faces, std::span<const Index> indices) {
    // These two stores outlive the loop, so a later face meets what earlier ones put there; the
    // provenance below starts fresh for each face.
    solid::FixedEdgePoints fixed;
    solid::StraightChords straight;
    const meshdbg::PassGuard pass;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (!wanted(indices[i])) continue;
      orvalinth::throw_if_cancelled();
      meshdbg::set_current_face(i);
      solid::Provenance provenance;
      out[indices[i]] = solid::face_rings(faces[i], *faces[i].patch, {fixed, straight, provenance}, tolerance,
                                          edge_ceiling);
    }
  });
  return out;
}

}  // namespace

std::vector<std::optional<solid::FaceRings>> face_rings_of_body(const TrimmedBrep& body, double tolerance,
                                                                double edge_ceiling) {
  return rings_of(body, tolerance, edge_ceiling, [](Index) { return true; });
}

std::vector<std::optional<ParamRings>> rings_in_space(const TrimmedBrep& body) {
  std::vector<std::optional<ParamRings>> out(body.faces.size());
  bool any = false;
  for (const auto& face : body.faces) {
    for (const Index l : face.loops) {
      if (l >= body.loops.size()) continue;
      for (const Index t : body.loops[l].trims) any = any || (t < body.trims.size() && space_only(body, body.trims[t]));
    }
  }
  if (!any) return out;
  auto wanted = [&](Index f) {
    const TrimmedFace& face = body.faces[f];
    // A face without loops is wanted too, once some trim in the body is space-only.
    if (face.loops.empty()) return true;
    for (const Index l : face.loops) {
      if (l >= body.loops.size()) continue;
      for (const Index t : body.loops[l].trims) {
        if (t < body.trims.size() && space_only(body, body.trims[t])) return true;
      }
    }
    return false;
  };
  double tolerance = body.extent() / 217;
  // The negated test also catches NaN. An extent of 0 gives 0 / 217 = 0, which is raised to 1e-9.
  if (!(tolerance > 1e-9)) tolerance = 1e-9;
  auto rings = rings_of(body, tolerance, 0.0, wanted);
  for (std::size_t f = 0; f < rings.size(); ++f) {
    if (!rings[f]) continue;
    out[f] = ParamRings{std::move(rings[f]->outer), std::move(rings[f]->holes)};
  }
  return out;
}

}  // namespace orvalinth_brep::trimmed_brep
