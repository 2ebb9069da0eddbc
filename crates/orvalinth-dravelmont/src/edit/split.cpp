#include "orvalinth_dravelmont/split.hpp"

#include <unordered_map>

#include "orvalinth/hash.hpp"

namespace orvalinth_dravelmont::split {

namespace {

std::uint64_t root_of(std::vector<std::uint64_t>& parent, std::uint64_t f) {
  while (parent[f] != f) {
    parent[f] = parent[parent[f]];
    f = parent[f];
  }
  return f;
}

}  // namespace

std::vector<std::vector<std::uint64_t>> lump_faces(const TrimmedBrep& body) {
  const std::size_t count = body.faces.size();
  std::vector<std::uint64_t> parent(count);
  for (std::size_t f = 0; f < count; ++f) parent[f] = f;
  std::unordered_map<orvalinth_brep::EdgeId, std::uint64_t, orvalinth::IdHash> first_face;
  for (std::size_t f = 0; f < count; ++f)
    for (auto l : body.faces[f].loops) {
      if (l >= body.loops.size()) continue;
      for (auto t : body.loops[l].trims) {
        if (t >= body.trims.size() || !body.trims[t].edge) continue;
        const auto other = first_face.try_emplace(*body.trims[t].edge, f).first->second;
        const auto a = root_of(parent, f), b = root_of(parent, other);
        if (a < b)
          parent[b] = a;
        else if (b < a)
          parent[a] = b;
      }
    }
  std::vector<std::vector<std::uint64_t>> groups;
  std::unordered_map<std::uint64_t, std::size_t, orvalinth::IdHash> group_of_root;
  for (std::size_t f = 0; f < count; ++f) {
    const auto r = root_of(parent, f);
    const auto [at, fresh] = group_of_root.try_emplace(r, groups.size());
    if (fresh) groups.emplace_back();
    groups[at->second].push_back(f);
  }
  return groups;
}

}  // namespace orvalinth_dravelmont::split
