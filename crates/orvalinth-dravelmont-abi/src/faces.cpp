// The object layer's shell, thicken, push and pull, sheets, trimming, splitting, raised faces and
// lumps: faces dropped from a solid or taken alone keep their colours by index, raised faces and
// planar faces are new bodies, and a lump is the solid without the faces of the other lumps (or
// the solid itself when it has only one).

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvalinth_dravelmont/face_marks.hpp"
#include "orvalinth_dravelmont/flush.hpp"
#include "orvalinth_dravelmont/lift.hpp"
#include "orvalinth_dravelmont/push_pull.hpp"
#include "orvalinth_dravelmont/shell.hpp"
#include "orvalinth_dravelmont/sheet.hpp"
#include "orvalinth_dravelmont/split.hpp"
#include "orvalinth_dravelmont/thicken.hpp"
#include "orvalinth_dravelmont/transform.hpp"
#include "orvalinth_dravelmont/workplane.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "orvalinth_dravelmont_abi/sweeps.hpp"

namespace orvalinth_dravelmont_abi::solid {

namespace {

using orvalinth::unexpected;

std::vector<std::uint64_t> widened(std::span<const std::uint32_t> faces) {
  return std::vector<std::uint64_t>(faces.begin(), faces.end());
}

// The bodies of a split as the lumps of one solid, colours inherited from the sources.
Made<Solid> bodies(orvalinth_dravelmont::split::Bodies result, std::string_view op,
                   std::span<const Solid* const> sources) {
  if (!result) return unexpected(once(result.error(), op));
  TrimmedBrep all;
  for (auto& body : *result) orvalinth_dravelmont::lift::append(all, std::move(body));
  return colour::inherit(Solid::over(Body::make(std::move(all))), sources);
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

Made<Solid> push_pull(const Solid& solid, std::uint32_t face, const ProgressFn& progress, double distance,
                      double tolerance) {
  if (auto ok = check_tolerance(tolerance, "push_pull"); !ok) return unexpected(ok.error());
  const TrimmedBrep& body = *solid.brep;
  // A face on a cylinder, cone, sphere or torus changes its radius: the faces keep their order
  // when their count stays, so the paint carries over; then the faces the move left flush merge.
  if (orvalinth_dravelmont::flush::is_round(body, face)) {
    auto made = built(orvalinth_dravelmont::flush::offset_face(body, face, distance), "push_pull");
    if (!made) return made;
    Solid moved = colour::carried(std::move(*made), solid);
    const Solid* operands[] = {&moved};
    return colour::inherit(Solid::over(Body::make(orvalinth_dravelmont::flush::merge_flush(*moved.brep))), operands);
  }
  // The colour sheet: the face, moved to where it will lie, painted its own colour, so that the
  // moved face takes that colour back.
  std::optional<Solid> colour_sheet;
  if (face < solid.paint.faces.size() && solid.paint.faces[face]) {
    auto frame = orvalinth_dravelmont::face_frame(body, face);
    auto alone = orvalinth_dravelmont::sheet::face_sheet(body, face);
    if (frame && *frame && alone) {
      auto moved = orvalinth_dravelmont::transform::translate(*alone, (*frame)->z * distance);
      if (moved) {
        Solid sheet = Solid::over(Body::make(std::move(*moved)));
        sheet.paint.body = solid.paint.faces[face];
        colour_sheet = std::move(sheet);
      }
    }
  }
  auto made = built(orvalinth_dravelmont::flush::push_pull_with(body, face, progress, distance, tolerance), "push_pull");
  if (!made) return made;
  Solid result = colour_sheet ? colour::inherit(std::move(*made), std::array<const Solid*, 2>{&solid, &*colour_sheet})
                              : colour::inherit(std::move(*made), std::array<const Solid*, 1>{&solid});
  result.name = solid.name;
  return result;
}

Made<Solid> push_pull_faces(const Solid& solid, std::span<const std::uint32_t> faces, const ProgressFn& progress,
                            double distance, double tolerance) {
  if (auto ok = check_tolerance(tolerance, "push_pull"); !ok) return unexpected(ok.error());
  const std::vector<std::uint64_t> listed = widened(faces);
  // The first face is pushed first, on the solid as it is, and marking the faces meshes the whole
  // solid, which can take far longer than the push: the first face is pushed before the marking,
  // so a push it refuses ends the call at once (with the refusal the push would give after the
  // marking), and one it makes is kept as the list's first step. A solid the marking refuses
  // (a face that meshes to nothing) whose first face the push refuses as well now gets the push's
  // refusal.
  const bool listed_in_range =
      std::all_of(faces.begin(), faces.end(), [&](std::uint32_t f) { return f < solid.brep->faces.size(); });
  std::optional<Made<Solid>> first;
  if (!faces.empty() && listed_in_range) {
    first = push_pull(solid, faces.front(), progress, distance, tolerance);
    if (!*first) return std::move(*first);
  }
  // Every face is marked before anything moves; each push renumbers the faces, so each mark is
  // looked up again on the solid the previous push made. The first mark is looked up on the solid
  // the marks were made on, in the mesh the marking made of it.
  std::optional<orvalinth_dravelmont::flush::MarkMesh> marked_mesh;
  const auto marks = orvalinth_dravelmont::flush::face_marks(*solid.brep, listed, &marked_mesh);
  if (!marks) return unexpected(once(marks.error(), "push_pull"));
  std::optional<Solid> current;
  for (const auto& mark : *marks) {
    const Solid& now = current ? *current : solid;
    const auto found = current || !marked_mesh ? mark.find(*now.brep) : mark.find(*marked_mesh);
    marked_mesh.reset();
    if (!found) return unexpected(once(found.error(), "push_pull"));
    if (!current && first && *found == faces.front()) {
      current = std::move(**first);
      continue;
    }
    // A body of more than 2^32 faces cannot be named through this interface; the index stays
    // below the face count, which the C interface counts in 32 bits.
    auto next = push_pull(now, static_cast<std::uint32_t>(*found), progress, distance, tolerance);
    if (!next) return next;
    current = std::move(*next);
  }
  return std::move(*current);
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

Made<Solid> trim(const Solid& sheet, const Solid& tool, bool keep_inside, const ProgressFn& progress,
                 double tolerance) {
  if (auto ok = check_tolerance(tolerance, "trim"); !ok) return unexpected(ok.error());
  auto made = built(orvalinth_dravelmont::sheet::trim_with(*sheet.brep, *tool.brep, keep_inside, tolerance, progress),
                    "trim");
  if (!made) return made;
  const Solid* operands[] = {&sheet};
  return colour::inherit(std::move(*made), operands);
}

Made<Solid> split(const Solid& solid, const Solid& tool, const ProgressFn& progress, double tolerance) {
  if (auto ok = check_tolerance(tolerance, "split"); !ok) return unexpected(ok.error());
  const Solid* sources[] = {&solid, &tool};
  return bodies(orvalinth_dravelmont::split::split_with(*solid.brep, *tool.brep, progress, tolerance), "split",
                sources);
}

Made<Solid> split_by_plane(const Solid& solid, const double* frame, std::size_t count, const ProgressFn& progress,
                           double tolerance) {
  auto read = frame_from(frame, count, "split_by_plane");
  if (!read) return unexpected(read.error());
  if (auto ok = check_tolerance(tolerance, "split_by_plane"); !ok) return unexpected(ok.error());
  const Solid* sources[] = {&solid};
  return bodies(orvalinth_dravelmont::split::split_by_plane_with(*solid.brep, *read, progress, tolerance),
                "split_by_plane", sources);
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
