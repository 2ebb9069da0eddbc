#pragma once
// What solids become outside the kernel: their cached tessellation (meshes, face table, edge
// polylines), exchange-format texts (STEP, SAT, OpenCASCADE BRep) and SVG line drawings.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"

namespace orvalinth_express::model {
class Model;
}
namespace orvalinth_step_ap::write {
struct Colours;
}

namespace orvalinth_dravelmont_abi {
struct Profile;
}

namespace orvalinth_dravelmont_abi::output {

// One meshing of a solid at one tolerance, owned by the solid's cache.
struct Tessellation {
  std::vector<float> positions;       // three per vertex, narrowed from positions64
  std::vector<float> normals;         // three per vertex
  std::vector<Vec3> positions64;      // the mesher's own
  std::vector<Vec3> normals64;
  std::vector<std::uint32_t> indices;  // three per triangle, faces one after another
  std::vector<float> edge_points;     // every edge polyline's points, three numbers each
  std::vector<std::uint32_t> edge_starts;  // polyline count + 1 entries, from 0
  std::vector<std::uint32_t> face_triangles;  // triangles per body face, in face order
  std::vector<double> edge_colours;   // three per polyline ((-1, -1, -1) for none), or empty
  double tolerance = 0;               // the cache's key
};

// The colours of one body as the STEP writer takes them: edge colours go by trim, not by row of
// the edge table.
struct Colours {
  std::optional<colour::Colour> body;
  std::vector<std::optional<colour::Colour>> faces;
  std::vector<std::optional<colour::Colour>> edges;

  bool is_empty() const noexcept;
};

// The same colours in the STEP writer's record.
orvalinth_step_ap::write::Colours writer_colours(const Colours& colours);

// A paint translated for the STEP writer over `body` (the trims' edges looked up in the edge table
// only when the paint has edge colours).
Colours face_paint(const colour::Paint& paint, const TrimmedBrep& body);

// An ASCII letter or "_" first, then letters, digits or "_".
bool is_identifier(std::string_view text);

// 0 metre, 1 millimetre, 2 inch; "step: unit must be 0 (metre), 1 (millimetre) or 2 (inch)".
Made<std::monostate> check_unit(std::uint32_t unit);

// The schema a STEP output is written against: none (or only white space) asks for AP203, or AP242
// when `ap242`; an identifier names a built-in schema (ASCII case ignored); any other text is
// EXPRESS source registered for this call alone. Gives the chosen model and its name.
Made<std::pair<std::shared_ptr<const orvalinth_express::model::Model>, std::string>> choose_schema(
    std::string_view op, std::optional<std::string_view> schema, bool ap242);

// A placement of a part in a one-level STEP assembly: its part index and twelve frame numbers.
struct PartPlacement {
  std::uint64_t part = 0;
  std::array<double, 12> frame{};
};

Made<std::string> step(std::span<const Solid* const> solids, std::optional<std::string_view> schema,
                       std::uint32_t unit);
Made<std::string> step_assembly(std::span<const std::pair<std::string, const Solid*>> parts,
                                std::span<const PartPlacement> placements, std::optional<std::string_view> schema,
                                std::uint32_t unit);
Made<std::string> sat(std::span<const Solid* const> solids, std::uint32_t unit);
// OpenCASCADE BRep text of the bodies, each at the identity placement; colours and names are not
// part of the format.
Made<std::string> brep(std::span<const Solid* const> solids);

// The options of an SVG drawing, as the C record carries them.
struct SvgOptions {
  double azimuth = -50;
  double elevation = 28;
  double fov = 0;
  double width = 1000;
  double height = 1000;
  double margin = 0.05;
  double tolerance = 0.1;
  double stroke_width = 1;
  std::uint32_t up = 0;              // 0 Z, 1 Y
  std::uint32_t stroke = 0x000000;   // 0xRRGGBB
  std::uint32_t background = 0xFFFFFFFF;  // none
  std::uint32_t flags = 1;           // 1 edges, 2 curves, 4 isocurves, 8 flatten
};

// Most points a flattened drawing may hold; past it the export fails rather than building
// billions of points from a tiny page tolerance.
inline constexpr std::uint64_t svg_flattened_point_cap = 10'000'000;

// Solids by their edges in groups "solid-{i}", coloured by their edge colour, else their body
// colour, else the stroke colour; then profiles by their boundaries (outer chain, then holes) in
// the plane z = 0, in groups "profile-{i}" of their own colour, else the stroke colour.
Made<std::string> svg(std::span<const Solid* const> solids, std::span<const Profile* const> profiles,
                      const SvgOptions& options);
inline Made<std::string> svg(std::span<const Solid* const> solids, const SvgOptions& options) {
  return svg(solids, {}, options);
}

// 0..1 to a byte: clamped, times 255, halves away from zero.
std::uint8_t colour_byte(double channel);

}  // namespace orvalinth_dravelmont_abi::output
