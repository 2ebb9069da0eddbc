#pragma once
// Faces the rings could not read, filled in space from the edges their neighbours drew.

#include <cstdint>
#include <span>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth_brep/face_rings.hpp"

namespace orvalinth_brep::solid {

// A face whose loops could not be read on its surface (its parameters cross a fold, so a fill in
// the parameter plane would bridge the fold) gets no triangles, and the body's mesh keeps a hole
// where it lies. Such faces are slivers in practice: lenses thinner than the tolerance between
// two edges. For every face flagged in `unread` that got no triangles, the open loop of the
// body's mesh that runs round it (every end of its trims on the loop, every loop point within
// the box of those ends grown by twice the tolerance; exactly one such loop) is closed with the
// triangulation of least area over its points, placed in face order, and the face's triangle
// count set. The fill reuses the neighbours' edge points, so the body closes there. Returns how
// many faces were filled; meshes without such faces are left untouched.
// The open boundary of a mesh as closed loops of vertex indices. Vertices are one where their
// positions are equal bit for bit (faces share their edge points exactly), each named by the
// first vertex at its position; a side is open when one triangle alone uses it, whichever way
// (the faces are not yet turned to agree). A loop runs through vertices with exactly two open
// sides, starting at the lowest such vertex not yet in a loop and going first to its lower
// neighbour; a vertex where open sides branch ends it, and such a loop is left out. Empty when
// an index is out of range. `same_bits` is pole::first_at_same_bits(mesh.positions) when the
// caller has it (a list of another length is not used: it is then worked out here).
std::vector<std::vector<std::uint32_t>> open_loops(const orvalinth::mesh::Mesh& mesh,
                                                  std::span<const std::uint32_t> same_bits = {});

// `same_bits` as for open_loops.
std::size_t fill_unread_faces(orvalinth::mesh::Mesh& mesh, std::vector<std::uint32_t>& face_triangles,
                              std::span<const SolidFace> faces, std::span<const bool> unread, double tolerance,
                              std::span<const std::uint32_t> same_bits);

}  // namespace orvalinth_brep::solid
