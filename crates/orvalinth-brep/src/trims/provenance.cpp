/*
 * Keeps a list of edges for each space point, looked up by the point's key. The edges sit in a
 * fixed inline array and move to a spill vector once they outgrow it; add skips duplicates, edges
 * gives a view, and take copies the list out and empties it. Each call locks, but the view
 * outlives the lock, so it must be used before the next add or take.
 */
#include "orvalinth_brep/trim_provenance.hpp"

#include <algorithm>
#include <mutex>

namespace orvalinth_brep::solid {

void Provenance::add(const Vec3& point, EdgeId edge) {
  const PointKey key = point_key(point);
  const std::lock_guard hold(lock_);
  const std::uint32_t at = places_.get(key, [&] {
    lists_.push_back(List{key});
    return static_cast<std::uint32_t>(lists_.size() - 1);
  });
  List& list = lists_[at];
  const std::span<const EdgeId> known = view(list);
  if (std::find(known.begin(), known.end(), edge) != known.end()) return;
  if (list.count == 0) ++size_;
  if (list.count < list.held.size()) {
    list.held[list.count++] = edge;
    return;
  }
  if (list.spill == no_spill) {
    list.spill = static_cast<std::uint32_t>(spills_.size());
    spills_.emplace_back();
  }
  std::vector<EdgeId>& spill = spills_[list.spill];
  // The list moves out of `held` whole (after a take, over what the spill held before).
  if (list.count == list.held.size()) spill.assign(list.held.begin(), list.held.end());
  spill.push_back(edge);
  ++list.count;
}

std::span<const EdgeId> Provenance::edges(const Vec3& point) const {
  const PointKey key = point_key(point);
  const std::lock_guard hold(lock_);
  const std::uint32_t* at = places_.find(key);
  return at != nullptr ? view(lists_[*at]) : std::span<const EdgeId>{};
}

std::vector<EdgeId> Provenance::take(const Vec3& point) {
  const PointKey key = point_key(point);
  const std::lock_guard hold(lock_);
  const std::uint32_t* at = places_.find(key);
  if (at == nullptr) return {};
  List& list = lists_[*at];
  const std::span<const EdgeId> known = view(list);
  std::vector<EdgeId> out(known.begin(), known.end());
  if (list.count != 0) --size_;
  // The list and its spill stay in place, so a later add for this point starts again in the inline
  // array.
  list.count = 0;
  return out;
}

}  // namespace orvalinth_brep::solid
