#pragma once
// The meshlet level-of-detail graph: level 0 is the plain meshlet list; each further level groups
// the previous level's meshlets by up to 16, welds each group, simplifies it to half its
// triangles with the vertices shared with other groups locked, and cuts the result into new
// meshlets whose children are the group's members. A parent's error is its largest child error
// plus the simplification error, so errors never decrease towards the coarse levels.

#include <cstdint>
#include <vector>

#include "orvalinth_meshlet/meshlet.hpp"

namespace orvalinth_meshlet {

inline constexpr std::uint32_t group_size = 16;

// The whole graph in one list: level 0 first, then each level after the one before, the
// meshlets of one group next to each other. Stops after a level where no group could be
// simplified or fewer than two meshlets were made.
std::vector<Meshlet> build_dag(const meshlet::Mesh& mesh, std::uint32_t max_triangles, std::uint32_t max_vertices);

namespace dag {

// Groups positions of a level's meshlets (reordered in place) into groups of at most 16 by a
// recursive median split of their centres (`centres` indexed by position).
void split(std::vector<std::uint32_t>& positions, const std::vector<meshlet::Vec3>& centres,
           std::vector<std::vector<std::uint32_t>>& groups);

}  // namespace dag

}  // namespace orvalinth_meshlet
