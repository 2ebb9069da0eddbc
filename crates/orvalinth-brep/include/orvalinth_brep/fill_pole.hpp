#pragma once
// Clean-up of finished face meshes: vertices split where the weld joined differing normals
// (creases) or where a surface pinches (poles), collapsed triangles dropped, and back-to-back
// triangle pairs (fins) removed from the body mesh.

#include <cstdint>
#include <span>
#include <vector>

#include "orvalinth/mesh.hpp"

namespace orvalinth_brep::pole {

using orvalinth::mesh::Mesh;

// Splits every welded vertex whose corners came, in `unwelded` (the same triangles before the
// weld), from vertices with normals more than 20 degrees apart: each group of alike corners gets
// a vertex of its own with the group's mean normal. Returns the number of vertices split; 0 and
// no change when the normals or the triangles of the two meshes do not match.
std::uint64_t split_creases(Mesh& mesh, const Mesh& unwelded);
// The same with the mesh before the weld given by its triangles and its normals alone (one per
// vertex; the caller checks that there were as many as positions), so that nothing else of it
// need be kept.
std::uint64_t split_creases(Mesh& mesh, std::span<const std::uint32_t> unwelded_indices,
                            std::span<const orvalinth::math::Vec3> unwelded_normals);

// Drops the triangles with two corners that are one vertex, or that coincide in position when
// one of them was made by a split (index >= first_new). A trailing incomplete triple goes too.
void remove_collapsed_triangles(Mesh& mesh, std::uint64_t first_new);

// Gives each triangle at a pole (a vertex of more than two triangles whose other corners' normals
// include a pair at 90 degrees or more) its own copy of the vertex, with the mean normal of its
// other corners. Returns the number of vertices split.
std::uint64_t split_poles(Mesh& mesh);

// For each position, the first index holding the same coordinate bits. Positions are put in
// buckets by a mix of their bits (a counting sort) and only a bucket's own positions are told
// apart, by their bits; a bucket of more than a few is sorted, so that crafted coordinates that
// all fall into one bucket cost one sort of them and no more. Needs fewer than 2^32 positions.
std::vector<std::uint32_t> first_at_same_bits(std::span<const orvalinth::math::Vec3> positions);

// Removes pairs of coincident triangles of opposite winding (matched by exact positions) when
// every edge of the pair has an even number of uses; `face_counts` (triangles per face, in body
// order) are reduced by the triangles removed from each face.
void remove_fins(Mesh& mesh, std::vector<std::uint32_t>& face_counts);
// As above with `same_bits` the list first_at_same_bits(mesh.positions) gives, worked out once by
// the caller for this and later passes over the same positions (a list of another length is not
// used: the list is then worked out here).
void remove_fins(Mesh& mesh, std::vector<std::uint32_t>& face_counts, std::span<const std::uint32_t> same_bits);

}  // namespace orvalinth_brep::pole
