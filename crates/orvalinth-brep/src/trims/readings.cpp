#include "orvalinth_brep/trim_readings.hpp"

namespace orvalinth_brep::trimmed_brep {

std::optional<Vec2> EdgeReadings::seed(SurfaceIndex surface, const Vec3& point) const {
  if (auto found = point_uvs_.find({surface, solid::point_key(point)}); found != point_uvs_.end())
    return found->second;
  if (auto found = surface_uvs_.find(surface); found != surface_uvs_.end()) return found->second;
  return std::nullopt;
}

void EdgeReadings::remember(SurfaceIndex surface, const Vec3& point, Vec2 uv) {
  point_uvs_[{surface, solid::point_key(point)}] = uv;
  surface_uvs_[surface] = uv;
}

std::shared_ptr<const Reading> EdgeReadings::reading(std::uint64_t edge, SurfaceIndex surface) const {
  auto found = readings_.find({edge, surface});
  return found == readings_.end() ? nullptr : found->second;
}

std::shared_ptr<const Reading> EdgeReadings::record(std::uint64_t edge, SurfaceIndex surface, Reading reading) {
  auto [at, inserted] = readings_.try_emplace({edge, surface}, nullptr);
  if (inserted) at->second = std::make_shared<const Reading>(std::move(reading));
  return at->second;
}

std::shared_ptr<const LiftedCurve> EdgeReadings::neighbour_reading(std::uint64_t edge, SurfaceIndex surface) const {
  auto found = neighbour_readings_.find({edge, surface});
  return found == neighbour_readings_.end() ? nullptr : found->second;
}

std::shared_ptr<const LiftedCurve> EdgeReadings::record_neighbour(std::uint64_t edge, SurfaceIndex surface,
                                                                  LiftedCurve lifted) {
  auto [at, inserted] = neighbour_readings_.try_emplace({edge, surface}, nullptr);
  if (inserted) at->second = std::make_shared<const LiftedCurve>(std::move(lifted));
  return at->second;
}

const Poles& EdgeReadings::poles(SurfaceIndex surface, const Surface& s) {
  auto [at, inserted] = poles_.try_emplace(surface);
  if (inserted) at->second = poles_of(s);
  return at->second;
}

}  // namespace orvalinth_brep::trimmed_brep
