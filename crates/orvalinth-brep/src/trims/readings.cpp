/*
 * Keeps, under a single lock, what has been worked out about edges and surfaces so that later
 * callers can reuse it. A caller asks first, computes on a miss and hands the result back through
 * the matching record method. Recorded readings are first come, first kept, while the starting
 * parameters behind seed are overwritten by the newest. Results go out as shared pointers or as
 * references to stored entries.
 */
#include "orvalinth_brep/trim_readings.hpp"

#include <cstring>

namespace orvalinth_brep::trimmed_brep {

std::optional<Vec2> EdgeReadings::seed(SurfaceIndex surface, const Vec3& point) const {
  const std::lock_guard hold(lock_);
  // The parameter remembered for this very point wins; failing that, the last one remembered
  // anywhere on the surface still gives a search a place to start.
  if (auto found = point_uvs_.find({surface, solid::point_key(point)}); found != point_uvs_.end())
    return found->second;
  if (auto found = surface_uvs_.find(surface); found != surface_uvs_.end()) return found->second;
  return std::nullopt;
}

void EdgeReadings::remember(SurfaceIndex surface, const Vec3& point, Vec2 uv) {
  const std::lock_guard hold(lock_);
  point_uvs_[{surface, solid::point_key(point)}] = uv;
  surface_uvs_[surface] = uv;
}

std::shared_ptr<const Reading> EdgeReadings::reading(std::uint64_t edge, SurfaceIndex surface) const {
  const std::lock_guard hold(lock_);
  auto found = readings_.find({edge, surface});
  return found == readings_.end() ? nullptr : found->second;
}

std::shared_ptr<const Reading> EdgeReadings::record(std::uint64_t edge, SurfaceIndex surface, Reading reading) {
  const std::lock_guard hold(lock_);
  // An existing entry is left alone, so a second caller for the same pair gets the first reading
  // back and its own is dropped. Both then work from one object.
  auto [at, inserted] = readings_.try_emplace({edge, surface}, nullptr);
  if (inserted) at->second = std::make_shared<const Reading>(std::move(reading));
  return at->second;
}

std::shared_ptr<const LiftedCurve> EdgeReadings::neighbour_reading(std::uint64_t edge, SurfaceIndex surface) const {
  const std::lock_guard hold(lock_);
  auto found = neighbour_readings_.find({edge, surface});
  return found == neighbour_readings_.end() ? nullptr : found->second;
}

std::shared_ptr<const LiftedCurve> EdgeReadings::record_neighbour(std::uint64_t edge, SurfaceIndex surface,
                                                                  LiftedCurve lifted) {
  const std::lock_guard hold(lock_);
  auto [at, inserted] = neighbour_readings_.try_emplace({edge, surface}, nullptr);
  if (inserted) at->second = std::make_shared<const LiftedCurve>(std::move(lifted));
  return at->second;
}

const Poles& EdgeReadings::poles(SurfaceIndex surface, const Surface& s) {
  {
    const std::lock_guard hold(lock_);
    if (const auto found = poles_.find(surface); found != poles_.end()) return found->second;
  }
  // Worked out outside the lock; the entries of a map stay where they are as it grows.
  Poles worked = poles_of(s);
  const std::lock_guard hold(lock_);
  // Another thread may have stored this surface in the meantime; its entry stays and this result
  // is dropped.
  return poles_.try_emplace(surface, std::move(worked)).first->second;
}

namespace {

// Mixes every 8-byte word of the values' bits into h.
template <class T>
std::uint64_t mix_words(std::uint64_t h, const std::vector<T>& values, std::uint64_t seed) {
  static_assert(sizeof(T) % sizeof(std::uint64_t) == 0);
  const std::size_t words = values.size() * (sizeof(T) / sizeof(std::uint64_t));
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, bytes + i * sizeof(w), sizeof(w));
    h = orvalinth::seeded_mix(w ^ h, seed);
  }
  // The count closes each vector, so moving a value from the end of one to the start of the next
  // changes the hash.
  return orvalinth::seeded_mix(h ^ values.size(), seed);
}

}  // namespace

const CurveAnswers& EdgeReadings::curve_answers(const NurbsCurve& curve) {
  std::uint64_t h = orvalinth::seeded_mix(curve.degree, curve_seed_);
  h = mix_words(h, curve.knots, curve_seed_);
  h = mix_words(h, curve.weights, curve_seed_);
  h = mix_words(h, curve.points, curve_seed_);
  const std::lock_guard hold(lock_);
  std::vector<std::unique_ptr<KeptCurve>>& list = curve_answers_[h];
  for (const auto& kept : list)
    if (kept->answers.answers_for(curve)) return kept->answers;
  // Equal hashes do not prove equal curves, hence the list. Each entry has its own allocation, so
  // references returned earlier survive the list's growth.
  list.push_back(std::make_unique<KeptCurve>(curve));
  return list.back()->answers;
}

}  // namespace orvalinth_brep::trimmed_brep
