/*
 * Writes solids as STEP, SAT or brep text and draws solids and profiles as SVG, returning the text
 * or a message that names the operation. The STEP writers first ask whether a solid carries paint,
 * because that picks the default schema; then they settle the schema, and pass colours on when it
 * can hold them. SAT and brep text get the bodies without paint. The SVG path checks its options
 * before drawing, then adds one named group for each solid or profile that yields curves. Body
 * lists hold borrowed pointers, so the solids must outlive the call.
 */
#include "orvalinth_dravelmont_abi/output.hpp"

#include <cmath>

#include "orvalinth/format.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_acis/write.hpp"
#include "orvalinth_brep_file/write.hpp"
#include "orvalinth_dravelmont/edge_table.hpp"
#include "orvalinth_dravelmont_abi/profile.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/write.hpp"
#include "orvalinth_svg/svg.hpp"

namespace orvalinth_dravelmont_abi::output {

namespace {

using orvalinth::unexpected;


}  // namespace

orvalinth_step_ap::write::Colours writer_colours(const Colours& c) {
  return {c.body, c.faces, c.edges};
}

// Judges by set colours, not by list length: a faces list of three unset entries still counts as
// empty. The STEP writers rely on this to keep the plain default schema for unpainted solids.
bool Colours::is_empty() const noexcept {
  auto set = [](const std::vector<std::optional<colour::Colour>>& list) {
    for (const auto& c : list)
      if (c) return true;
    return false;
  };
  return !body && !set(faces) && !set(edges);
}

Colours face_paint(const colour::Paint& paint, const TrimmedBrep& body) {
  Colours out;
  out.body = paint.body;
  out.faces = paint.faces;
  // The edge table is built only for paint with edge colours; otherwise the edges list stays
  // empty, which `is_empty` reads as no colour.
  if (!paint.has_edge_colours()) return out;
  const auto rows = orvalinth_dravelmont::fillet::edge_of_trims(body);
  out.edges.reserve(rows.size());
  // One entry goes in per row, unset ones included, so positions in the list stay in step with the
  // table.
  for (const auto& row : rows) out.edges.push_back(row ? paint.edge_colour(*row) : std::nullopt);
  return out;
}

// Tells a schema name from schema text in `choose_schema`: "_ap1" passes, while "1ap" or a text
// with a space, semicolon or non-ASCII byte fails.
bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(text[0])) return false;
  for (char c : text.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

Made<std::monostate> check_unit(std::uint32_t unit) {
  if (unit <= 2) return std::monostate{};
  return unexpected(std::string("step: unit must be 0 (metre), 1 (millimetre) or 2 (inch)"));
}

Made<std::pair<std::shared_ptr<const orvalinth_express::model::Model>, std::string>> choose_schema(
    std::string_view op, std::optional<std::string_view> schema, bool ap242) {
  // A registry of this call's own: a text registered here is never seen by another call.
  auto registry = orvalinth_step::registry::SchemaRegistry::builtin();
  // A missing schema and a blank one end up as the same empty view, and both take the default
  // below.
  const std::string_view trimmed = schema ? orvalinth::trim(*schema) : std::string_view{};
  std::string name;
  if (trimmed.empty()) {
    name = ap242 ? "ap242_managed_model_based_3d_engineering_mim_lf" : "config_control_design";
  } else if (is_identifier(trimmed)) {
    // Lookup uses the lower-case form, so the caller's letter case does not matter; the message
    // below keeps the caller's spelling.
    name = orvalinth::to_lower_ascii(trimmed);
    if (!registry.get(name))
      return unexpected(std::string(op) + ": schema: no built-in schema named " + std::string(trimmed));
  } else {
    // Text that is not a single identifier is taken as a schema definition; registering it yields
    // the name to look it up by.
    auto registered = registry.register_str(trimmed);
    if (!registered) return unexpected(std::string(op) + ": schema: " + registered.error().message());
    name = std::move(*registered);
  }
  auto model = registry.get(name);
  if (!model) return unexpected(std::string(op) + ": schema: registered but not found");
  // The model is shared, so it stays alive after the local registry is destroyed on return.
  return std::pair{std::move(model), std::move(name)};
}

Made<std::string> step(std::span<const Solid* const> solids, std::optional<std::string_view> schema,
                       std::uint32_t unit) {
  if (solids.empty()) return unexpected(std::string("step: no solids"));
  // Paint is looked for before the schema is chosen, since one painted solid is enough to switch
  // the default for the whole output. A schema given by the caller overrides that.
  bool coloured = false;
  for (const Solid* s : solids) {
    if (!face_paint(s->paint, *s->brep).is_empty()) {
      coloured = true;
      break;
    }
  }
  if (auto ok = check_unit(unit); !ok) return unexpected(ok.error());
  auto chosen = choose_schema("step", schema, coloured);
  if (!chosen) return unexpected(chosen.error());
  const auto& model = *chosen->first;
  // A schema without colour entities writes the solids plain.
  const bool colours = orvalinth_step_ap::write::carries_colour(model);
  std::vector<orvalinth_step_ap::write::ColouredBody> bodies;
  bodies.reserve(solids.size());
  for (const Solid* s : solids)
    bodies.push_back({s->brep.get(), colours ? writer_colours(face_paint(s->paint, *s->brep))
                                             : orvalinth_step_ap::write::Colours{}});
  // The name is used when a lone solid has one; with several solids, names are not passed on.
  auto text = solids.size() == 1 && solids[0]->name
                  ? orvalinth_step_ap::write::write_breps_named(bodies, *solids[0]->name, model, unit)
                  : orvalinth_step_ap::write::write_breps_coloured(bodies, model, unit);
  if (!text) return unexpected("step: " + text.error().message());
  return std::move(*text);
}

Made<std::string> step_assembly(std::span<const std::pair<std::string, const Solid*>> parts,
                                std::span<const PartPlacement> placements, std::optional<std::string_view> schema,
                                std::uint32_t unit) {
  if (parts.empty()) return unexpected(std::string("step_assembly: no parts"));
  if (placements.empty()) return unexpected(std::string("step_assembly: no placements"));
  bool coloured = false;
  for (const auto& [name, s] : parts) {
    if (!face_paint(s->paint, *s->brep).is_empty()) {
      coloured = true;
      break;
    }
  }
  // Each placement is checked here so that a bad one is reported with its position, as in
  // "step_assembly: placement 2: not finite", and so that the second reading below can be
  // dereferenced without a test.
  for (std::size_t i = 0; i < placements.size(); ++i) {
    auto frame = frame_from(placements[i].frame.data(), 12, "step_assembly: placement " + std::to_string(i));
    if (!frame) return unexpected(frame.error());
  }
  if (auto ok = check_unit(unit); !ok) return unexpected(ok.error());
  auto chosen = choose_schema("step_assembly", schema, coloured);
  if (!chosen) return unexpected(chosen.error());
  const auto& model = *chosen->first;
  const bool colours = orvalinth_step_ap::write::carries_colour(model);
  std::vector<orvalinth_step_ap::write::NamedPart> named;
  named.reserve(parts.size());
  for (const auto& [name, s] : parts)
    named.push_back({name, s->brep.get(),
                     colours ? writer_colours(face_paint(s->paint, *s->brep)) : orvalinth_step_ap::write::Colours{}});
  std::vector<std::pair<std::uint64_t, Frame>> frames;
  frames.reserve(placements.size());
  for (std::size_t i = 0; i < placements.size(); ++i)
    frames.emplace_back(placements[i].part, *frame_from(placements[i].frame.data(), 12, "step_assembly"));
  auto text = orvalinth_step_ap::write::write_assembly_coloured(named, frames, model, unit);
  if (!text) return unexpected("step_assembly: " + text.error().message());
  return std::move(*text);
}

Made<std::string> sat(std::span<const Solid* const> solids, std::uint32_t unit) {
  if (solids.empty()) return unexpected(std::string("sat: no solids"));
  // Tested before the cast to 8 bits below, which would otherwise turn 256 into 0 and pass it as
  // metres.
  if (unit > 2) return unexpected(std::string("sat: unit must be 0 (metre), 1 (millimetre) or 2 (inch)"));
  std::vector<const TrimmedBrep*> bodies;
  bodies.reserve(solids.size());
  for (const Solid* s : solids) bodies.push_back(s->brep.get());
  auto text = orvalinth_acis::write::write_breps(bodies, static_cast<std::uint8_t>(unit));
  if (!text) return unexpected("sat: " + text.error().message());
  return std::move(*text);
}

Made<std::string> brep(std::span<const Solid* const> solids) {
  if (solids.empty()) return unexpected(std::string("brep: no solids"));
  std::vector<const TrimmedBrep*> bodies;
  bodies.reserve(solids.size());
  for (const Solid* s : solids) bodies.push_back(s->brep.get());
  auto text = orvalinth_brep_file::write::write_breps(bodies);
  if (!text) return unexpected("brep: " + text.error().message());
  return std::move(*text);
}

std::uint8_t colour_byte(double channel) {
  // NaN is replaced by 0 first, because clamp would let it through and converting NaN to an
  // integer is undefined. A channel of 0.5 gives 127.5, which rounds to 128; 1.7 clamps to 1 and
  // gives 255.
  const double v = std::round(std::clamp(std::isnan(channel) ? 0.0 : channel, 0.0, 1.0) * 255.0);
  return static_cast<std::uint8_t>(std::fmin(v, 255.0));
}

Made<std::string> svg(std::span<const Solid* const> solids, std::span<const Profile* const> profiles,
                      const SvgOptions& o) {
  if (solids.empty() && profiles.empty()) return unexpected(std::string("svg: no solids or profiles"));
  const std::pair<const char*, double> angles[] = {{"azimuth", o.azimuth}, {"elevation", o.elevation}};
  for (const auto& [name, value] : angles)
    if (!std::isfinite(value)) return unexpected("svg: " + std::string(name) + " must be a number");
  const std::pair<const char*, double> sizes[] = {{"fov", o.fov},       {"width", o.width},
                                                  {"height", o.height}, {"margin", o.margin},
                                                  {"tolerance", o.tolerance}, {"stroke_width", o.stroke_width}};
  // Zero is allowed: width, height, tolerance and stroke width then take a default further down,
  // fov 0 means orthographic, and a margin of 0 is used as it is.
  for (const auto& [name, value] : sizes)
    if (!std::isfinite(value) || value < 0)
      return unexpected("svg: " + std::string(name) + " must be a number of 0 or more");
  if (o.fov > 179 || (o.fov > 0 && o.fov < 1))
    return unexpected(std::string("svg: fov must be 0 (orthographic) or between 1 and 179 degrees"));
  // The low three bits name line sets, while bit 3 asks for flattened curves, so a flags value of
  // 8 alone is refused.
  if ((o.flags & 7u) == 0) return unexpected(std::string("svg: flags name no line set -- EDGES, CURVES or ISOCURVES"));
  if (o.up > 1) return unexpected(std::string("svg: up must be 0 (Z) or 1 (Y)"));

  orvalinth_svg::Svg drawing;
  drawing.view = orvalinth_svg::View{o.azimuth, o.elevation, o.fov, o.up == 1};
  drawing.page.width = o.width > 0 ? o.width : 1000;
  drawing.page.height = o.height > 0 ? o.height : 1000;
  drawing.page.margin = o.margin;
  drawing.page.tolerance = o.tolerance > 0 ? o.tolerance : 0.1;
  // All bits set means no background. Otherwise the low 24 bits are red, green and blue:
  // 0x00FF8000 gives 255, 128, 0.
  if (o.background != 0xFFFFFFFFu)
    drawing.page.background = orvalinth_svg::Rgb{static_cast<std::uint8_t>(o.background >> 16),
                                                 static_cast<std::uint8_t>(o.background >> 8),
                                                 static_cast<std::uint8_t>(o.background)};
  drawing.page.flatten_curves = (o.flags & 8u) != 0;
  const double width = o.stroke_width > 0 ? o.stroke_width : 1.0;
  const orvalinth_svg::Rgb stroke{static_cast<std::uint8_t>(o.stroke >> 16), static_cast<std::uint8_t>(o.stroke >> 8),
                                  static_cast<std::uint8_t>(o.stroke)};

  for (std::size_t i = 0; i < solids.size(); ++i) {
    const Solid& s = *solids[i];
    // Curve accuracy follows the size of the solid: an extent of 200 gives 0.02. The floor of 1e-9
    // keeps the tolerance above zero for a body with no extent.
    const double tolerance = std::fmax(s.brep->extent() * 1e-4, 1e-9);
    auto pieces = s.brep->edge_beziers(tolerance);
    if (pieces.empty()) continue;
    orvalinth_svg::Rgb rgb = stroke;
    // Edge colour wins over body colour, and the stroke option is the fallback; face colours play
    // no part in the lines.
    if (const auto& c = s.paint.edge ? s.paint.edge : s.paint.body)
      rgb = {colour_byte((*c)[0]), colour_byte((*c)[1]), colour_byte((*c)[2])};
    // The number is the position in the input, so a skipped solid leaves a gap in the names
    // instead of shifting later ones.
    auto& group = drawing.group("solid-" + std::to_string(i), orvalinth_svg::Stroke{{}, width, rgb});
    group.beziers = std::move(pieces);
  }
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    std::vector<orvalinth::bezier::RationalBezier> pieces;
    // The runs of a profile are joined into one list, so the whole profile becomes one group with
    // one stroke.
    for (auto& run : profiles[i]->profile.beziers())
      pieces.insert(pieces.end(), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
    if (pieces.empty()) continue;
    orvalinth_svg::Rgb rgb = stroke;
    if (const auto& c = profiles[i]->colour) rgb = {colour_byte((*c)[0]), colour_byte((*c)[1]), colour_byte((*c)[2])};
    auto& group = drawing.group("profile-" + std::to_string(i), orvalinth_svg::Stroke{{}, width, rgb});
    group.beziers = std::move(pieces);
  }
  // Flattening halves each piece until it is within the page tolerance, up to 2^20 points a piece;
  // a tiny tolerance over many edges would build billions of points.
  if (drawing.page.flatten_curves && drawing.flattened_points() > svg_flattened_point_cap)
    return unexpected("svg: tolerance " + orvalinth::plain(drawing.page.tolerance) + " is too fine for this drawing");
  return drawing.text();
}

}  // namespace orvalinth_dravelmont_abi::output
