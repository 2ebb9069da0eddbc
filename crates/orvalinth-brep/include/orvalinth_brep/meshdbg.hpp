#pragma once
// Mesh-debug tracing: chosen faces are traced line by line on standard error while the mesher
// works on them. `ORVALINTH_MESHDBG` ("all", or a comma-separated list of face indices) selects
// the faces; `ORVALINTH_MESHDBG_RINGS` (anything but exactly "0") adds the point-by-point ring
// listing. Both are read once per process, on first use.
//
// Every line is "[meshdbg face N] " + text + "\n", formatted whole and written in one call.
// The face being meshed is per thread: only the solid mesher sets it, and clears it when a pass
// over the faces ends, so code outside a pass traces nothing.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvalinth/math.hpp"

namespace orvalinth_brep::meshdbg {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// The selection of traced faces.
struct Wanted {
  struct Off {
    bool operator==(const Off&) const = default;
  };
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Faces {
    std::vector<std::size_t> indices;  // in the order given, duplicates kept
    bool operator==(const Faces&) const = default;
  };
  std::variant<Off, All, Faces> state;

  // "all" in any case (blanks around allowed), else every comma-separated item that is an
  // unsigned decimal number (optional leading '+', blanks around) fitting a machine word; items
  // that are not are skipped. Off when nothing was accepted.
  static Wanted parse(std::string_view text);

  bool traces(std::size_t face) const noexcept;
  bool operator==(const Wanted&) const = default;
};

// The process-wide selection from ORVALINTH_MESHDBG (Off when unset or not valid UTF-8).
const Wanted& wanted();

// The ring switch from ORVALINTH_MESHDBG_RINGS.
bool rings_wanted();
// The ring switch for a variable's value (absent = unset): on unless absent or exactly "0".
bool rings_switch(const std::optional<std::string>& value) noexcept;

// The calling thread's face when the selection traces it; empty otherwise.
std::optional<std::size_t> current();

// Sets (or, with an empty value, clears) the calling thread's face being meshed.
void set_current_face(std::optional<std::size_t> face) noexcept;

// Clears the calling thread's face when a pass over the faces ends, however it ends.
class PassGuard {
 public:
  PassGuard() = default;
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;
  ~PassGuard() { set_current_face(std::nullopt); }
};

// "(u v)" with six decimals each.
std::string p2(Vec2 point);
// "(x y z)" with five decimals each.
std::string p3(const Vec3& point);

// The line "[meshdbg face N] text\n".
std::string line_text(std::size_t face, std::string_view text);
// Writes line_text(face, text) to standard error in one call.
void line(std::size_t face, std::string_view text);

// The ring listing of a traced face: a header with the label and the number of parameter
// points, then one line per point pair (as many as the shorter list holds).
std::vector<std::string> ring_lines(std::size_t face, std::string_view label, std::span<const Vec2> uv,
                                    std::span<const Vec3> xyz);

// Prints ring_lines for the current face when it is traced and the ring switch is on.
void ring(std::string_view label, std::span<const Vec2> uv, std::span<const Vec3> xyz);

}  // namespace orvalinth_brep::meshdbg
