#include "orvalinth_brep/trim_provenance.hpp"

#include <algorithm>

namespace orvalinth_brep::solid {

void Provenance::add(const Vec3& point, EdgeId edge) {
  const std::lock_guard hold(lock_);
  auto& list = map_[point_key(point)];
  if (std::find(list.begin(), list.end(), edge) == list.end()) list.push_back(edge);
}

std::span<const EdgeId> Provenance::edges(const Vec3& point) const {
  const std::lock_guard hold(lock_);
  if (map_.empty()) return {};
  auto found = map_.find(point_key(point));
  if (found == map_.end()) return {};
  return found->second;
}

std::vector<EdgeId> Provenance::take(const Vec3& point) {
  const std::lock_guard hold(lock_);
  auto found = map_.find(point_key(point));
  if (found == map_.end()) return {};
  std::vector<EdgeId> out(found->second.begin(), found->second.end());
  map_.erase(found);
  return out;
}

}  // namespace orvalinth_brep::solid
