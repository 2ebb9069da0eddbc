// The object layer's shell, thicken, sheets, raised faces and lumps: faces dropped from a solid or taken alone
// keep their colours by index, raised faces and planar faces are new bodies, and a lump is the
// solid without the faces of the other lumps (or the solid itself when it has only one).

#include <cstdint>
#include <string>
#include <vector>

#include "orvalinth_dravelmont/lift.hpp"
#include "orvalinth_dravelmont/shell.hpp"
#include "orvalinth_dravelmont/sheet.hpp"
#include "orvalinth_dravelmont/split.hpp"
#include "orvalinth_dravelmont/thicken.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "orvalinth_dravelmont_abi/sweeps.hpp"

namespace orvalinth_dravelmont_abi::solid {

namespace {

using orvalinth::unexpected;

std::vector<std::uint64_t> widened(std::span<const std::uint32_t> faces) {
  return std::vector<std::uint64_t>(faces.begin(), faces.end());
}

}  // namespace

Made<Solid> shell(const Solid& solid, std::span<const std::uint32_t> open_faces, const ProgressFn& progress,
                  double thickness, double tolerance) {
  if (auto ok = check_tolerance(tolerance, "shell"); !ok) return unexpected(ok.error());
  const std::vector<std::uint64_t> open = widened(open_faces);
  auto made = built(orvalinth_dravelmont::shell::shell_with(*solid.brep, open, thickness, tolerance, progress), "shell");
  if (!made) return made;
  const Solid* operands[] = {&solid};
  return colour::inherit(std::move(*made), operands);
}

Made<Solid> thicken(const Solid& solid, const ProgressFn& progress, double thickness, double tolerance) {
  if (auto ok = check_tolerance(tolerance, "thicken"); !ok) return unexpected(ok.error());
  auto made =
      built(orvalinth_dravelmont::thicken::thicken_with(*solid.brep, thickness, tolerance, progress), "thicken");
  if (!made) return made;
  const Solid* operands[] = {&solid};
  return colour::inherit(std::move(*made), operands);
}

Made<Solid> extrude_faces(const Solid& solid, double height) {
  auto made = built(orvalinth_dravelmont::lift::extrude_faces(*solid.brep, height), "extrude_faces");
  if (!made) return made;
  const Solid* operands[] = {&solid};
  return colour::inherit(std::move(*made), operands);
}

Made<Solid> drop_faces(const Solid& solid, std::span<const std::uint32_t> faces) {
  const std::vector<std::uint64_t> dropped = widened(faces);
  auto made = built(orvalinth_dravelmont::sheet::drop_faces(*solid.brep, dropped), "drop_faces");
  if (!made) return made;
  std::vector<bool> gone(solid.brep->faces.size(), false);
  for (std::uint64_t f : dropped) gone[f] = true;
  std::vector<std::uint64_t> kept;
  for (std::uint64_t f = 0; f < gone.size(); ++f)
    if (!gone[f]) kept.push_back(f);
  return colour::picked(std::move(*made), solid, kept);
}

Made<Solid> face_sheet(const Solid& solid, std::uint32_t face) {
  auto made = built(orvalinth_dravelmont::sheet::face_sheet(*solid.brep, face), "face_sheet");
  if (!made) return made;
  const std::uint64_t picked[] = {face};
  return colour::picked(std::move(*made), solid, picked);
}

Made<std::uint32_t> lump_count(const Solid& solid) {
  return static_cast<std::uint32_t>(orvalinth_dravelmont::split::lump_faces(*solid.brep).size());
}

Made<Solid> lump(const Solid& solid, std::uint32_t index) {
  const auto lumps = orvalinth_dravelmont::split::lump_faces(*solid.brep);
  const std::size_t n = lumps.size();
  if (index >= n)
    return unexpected("lump: no body " + std::to_string(index) + " -- the solid has " + std::to_string(n) + " (0 to " +
                      std::to_string(n == 0 ? 0 : n - 1) + ")");
  if (n == 1) return colour::carried(Solid::over(solid.brep), solid);
  const auto& chosen = lumps[index];
  std::vector<std::uint64_t> others;
  for (std::uint64_t f = 0, k = 0; f < solid.brep->faces.size(); ++f) {
    if (k < chosen.size() && chosen[k] == f) {
      ++k;
      continue;
    }
    others.push_back(f);
  }
  auto made = built(orvalinth_dravelmont::sheet::drop_faces(*solid.brep, others), "lump");
  if (!made) return made;
  return colour::picked(std::move(*made), solid, chosen);
}

Made<Solid> face(const Profile& profile, const double* numbers, std::size_t count) {
  auto frame = frame_from(numbers, count, "face");
  if (!frame) return unexpected(frame.error());
  // A skewed or scaled frame would keep the radii of arcs whose ends it moves.
  if (!frame_is_orthonormal(*frame)) return unexpected(std::string("face: the frame is not orthonormal"));
  return built(orvalinth_dravelmont::sheet::face(profile.profile, *frame), "face");
}

}  // namespace orvalinth_dravelmont_abi::solid
