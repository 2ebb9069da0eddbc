// STEP, SAT, BRep text and SVG output, and assemblies.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "handles.hpp"
#include "profile.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_dravelmont.h"
#include "orvalinth_dravelmont_abi/assembly.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"

// Turns arrays of solid handles into STEP, SAT, BRep or SVG text, and builds assemblies of placed
// parts that can be written as STEP. The writing calls check their arguments, collect borrowed
// solid pointers with solids_of, have the output layer make the whole text, and then either save
// it to a path or return a malloc'ed copy for the caller to free. An assembly handle keeps state
// between calls: it is created, filled by placing solids or other assemblies, given links and
// joints by name, and written out. Failures set the last error and return null or false.
static_assert(sizeof(OrvalinthDravelmontSvgOptions) == 88);
static_assert(offsetof(OrvalinthDravelmontSvgOptions, azimuth) == 8);
static_assert(offsetof(OrvalinthDravelmontSvgOptions, stroke) == 72);
static_assert(offsetof(OrvalinthDravelmontSvgOptions, flags) == 80);

// Keeps its own copy of the name beside the assembly, so that assembly_name can return a pointer
// that stays good for the life of the handle.
struct OrvalinthDravelmontAssembly {
  orvalinth_dravelmont_abi::assembly::Assembly assembly;
  std::string name;
};

namespace {

using orvalinth_dravelmont_abi::Made;
using orvalinth_dravelmont_abi::Solid;
using orvalinth_dravelmont_capi::guarded;
using orvalinth_dravelmont_capi::set_error;
namespace output = orvalinth_dravelmont_abi::output;

// A malloc'ed copy for the caller, or NULL with "{op}: the {what} contains a NUL".
char* caller_text(const std::string& text, const char* op, const char* what) {
  // The length would be lost on the way to C, where the text ends at its first NUL, so a text with
  // one inside is refused, not shortened.
  if (text.find('\0') != std::string::npos) {
    set_error(std::string(op) + ": the " + what + " contains a NUL");
    return nullptr;
  }
  // Must be malloc: the caller gives the text back to orvalinth_dravelmont_string_free, which uses
  // std::free.
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  // Running out of memory is thrown, not returned, and leaves through the guarded wrapper around
  // each export that calls this.
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The text must not be null, since its length is measured first. It passes only if the valid
// prefix is the whole text, which also lets an empty text through.
bool utf8(const char* text) {
  const std::string_view view(text);
  return orvalinth::utf8_valid_up_to(view) == view.size();
}

// Gathers pointers to the solids inside the handles without copying any solid, so the handles must
// stay alive while the list is used. Order and repeats are kept: the same handle given twice
// appears twice.
Made<std::vector<const Solid*>> solids_of(const OrvalinthDravelmontSolid* const* solids, std::size_t count,
                                          const std::string& op) {
  // The count is tested before the array, so a null array with a count of 0 is reported as having
  // no solids.
  if (count == 0) return orvalinth::unexpected(op + ": no solids");
  if (solids == nullptr) return orvalinth::unexpected(op + ": null solid array");
  std::vector<const Solid*> list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (solids[i] == nullptr) return orvalinth::unexpected(op + ": null solid");
    list.push_back(&solids[i]->solid);
  }
  return list;
}

// The first "{from}:" of a message under another operation's name.
std::string renamed(std::string message, const std::string& from, const std::string& to) {
  // The colon is part of the search, so a bare mention of the word is passed over. With from
  // "brep" and to "brep_text", "brep: bad face" becomes "brep_text: bad face"; a message without
  // the prefix comes back unchanged.
  const std::string prefix = from + ":";
  if (const auto at = message.find(prefix); at != std::string::npos) message.replace(at, prefix.size(), to + ":");
  return message;
}

// Expects a path already checked for null and UTF-8. Because the text is complete before this is
// called, a failed conversion never reaches the file.
bool write(const char* op, const char* path, const std::string& text) {
  auto written = orvalinth::write_file(path, text);
  if (!written) {
    set_error(std::string(op) + ": " + path + ": " + written.error().display());
    return false;
  }
  return true;
}

// Shared by the file and text forms, which differ only in the name that messages carry.
Made<std::string> brep_text_of(const OrvalinthDravelmontSolid* const* solids, std::size_t count,
                               const std::string& op) {
  auto list = solids_of(solids, count, op);
  if (!list) return orvalinth::unexpected(list.error());
  auto text = output::brep(*list);
  // The output layer reports under "brep" whichever export was called, so the name is replaced;
  // when op is itself "brep" this changes nothing.
  if (!text) return orvalinth::unexpected(renamed(text.error(), "brep", op));
  return text;
}

Made<output::SvgOptions> words_of(const OrvalinthDravelmontSvgOptions* options) {
  // Unlike the FEM options, a null record is an error here and does not stand for defaults.
  if (options == nullptr) return orvalinth::unexpected(std::string("svg: no options given"));
  const std::uint32_t size = orvalinth::ffi::record_size(options);
  // The size must match exactly, 88 bytes, so neither a shorter nor a longer record is accepted. A
  // record that was never initialised will normally fail here before its other fields are used.
  if (size != sizeof(OrvalinthDravelmontSvgOptions))
    return orvalinth::unexpected("svg: size is " + std::to_string(size) +
                                 ", not sizeof(OrvalinthDravelmontSvgOptions) -- call "
                                 "orvalinth_dravelmont_svg_options_init first");
  OrvalinthDravelmontSvgOptions o;
  std::memcpy(&o, options, sizeof o);
  // Values are carried over by name without range checks at this point; the output layer receives
  // them as given.
  output::SvgOptions w;
  w.azimuth = o.azimuth;
  w.elevation = o.elevation;
  w.fov = o.fov;
  w.width = o.width;
  w.height = o.height;
  w.margin = o.margin;
  w.tolerance = o.tolerance;
  w.stroke_width = o.stroke_width;
  w.up = o.up;
  w.stroke = o.stroke;
  w.background = o.background;
  w.flags = o.flags;
  return w;
}

// Here the path is only checked, never opened. Null means that no file is wanted, so a caller for
// which a null path is an error must test it beforehand.
Made<std::string> svg_of(const OrvalinthDravelmontSolid* const* solids, std::size_t count,
                         const OrvalinthDravelmontSvgOptions* options, const char* path) {
  auto list = solids_of(solids, count, "svg");
  if (!list) return orvalinth::unexpected(list.error());
  if (path != nullptr && !utf8(path)) return orvalinth::unexpected(std::string("svg: path is not UTF-8"));
  auto words = words_of(options);
  if (!words) return orvalinth::unexpected(words.error());
  return output::svg(*list, *words);
}

// Solids and profiles: a solid count of 0 does not look at the solid array. With a path, a NULL
// or non-UTF-8 path is refused after the arrays are read.
Made<std::string> drawing_of(const OrvalinthDravelmontSolid* const* solids, std::size_t solid_count,
                             const OrvalinthDravelmontProfile* const* profiles, std::size_t profile_count,
                             const OrvalinthDravelmontSvgOptions* options, bool to_file, const char* path) {
  std::vector<const Solid*> solid_list;
  // solids_of refuses a count of 0, so it is skipped to allow a drawing made of profiles alone.
  if (solid_count > 0) {
    auto list = solids_of(solids, solid_count, "svg");
    if (!list) return orvalinth::unexpected(list.error());
    solid_list = std::move(*list);
  }
  auto profile_list = orvalinth_dravelmont_capi::profile::profile_refs(profiles, profile_count, "svg");
  // profile_refs leaves its message in the last error instead of returning it. It is copied into a
  // string here so that this failure travels like the others, and the export then sets it again.
  if (!profile_list) return orvalinth::unexpected(std::string(orvalinth::ffi::last_error::get()));
  // The separate to_file flag is what makes a null path an error for the file form and harmless
  // for the text form.
  if (to_file && path == nullptr) return orvalinth::unexpected(std::string("svg: null path"));
  if (to_file && !utf8(path)) return orvalinth::unexpected(std::string("svg: path is not UTF-8"));
  auto words = words_of(options);
  if (!words) return orvalinth::unexpected(words.error());
  return output::svg(solid_list, *profile_list, *words);
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT char* orvalinth_dravelmont_step(const OrvalinthDravelmontSolid* const* solids, size_t count,
                                                 const char* schema, uint32_t unit) {
  return guarded<char*>(nullptr, [&]() -> char* {
    // solids_of repeats these two tests below. Having them first puts an empty or null array ahead
    // of a bad unit or schema, while a null entry inside the array is reported after both.
    if (count == 0) return set_error("step: no solids"), nullptr;
    if (solids == nullptr) return set_error("step: null solid array"), nullptr;
    if (auto ok = output::check_unit(unit); !ok) return set_error(ok.error()), nullptr;
    if (schema != nullptr && !utf8(schema)) return set_error("step: schema is not UTF-8"), nullptr;
    auto list = solids_of(solids, count, "step");
    if (!list) return set_error(list.error()), nullptr;
    // Stays empty when no schema is given, which is different from passing an empty text, and
    // leaves the choice to the output layer.
    std::optional<std::string_view> chosen;
    if (schema != nullptr) chosen = schema;
    auto text = output::step(*list, chosen, unit);
    if (!text) return set_error(text.error()), nullptr;
    return caller_text(*text, "step", "text");
  });
}

ORVALINTH_EXPORT char* orvalinth_dravelmont_step_assembly(const OrvalinthDravelmontSolid* const* solids,
                                                          const char* const* names, size_t count,
                                                          const uint32_t* parts, const double* frames,
                                                          size_t placement_count, const char* schema, uint32_t unit) {
  return guarded<char*>(nullptr, [&]() -> char* {
    // Parts and placements are separate lists: count gives the solids and their names,
    // placement_count gives the parts and frames arrays. Two parts can thus have three placements,
    // with one part used twice.
    auto list = solids_of(solids, count, "step_assembly");
    if (!list) return set_error(list.error()), nullptr;
    if (names == nullptr) return set_error("step_assembly: null name array"), nullptr;
    if (placement_count == 0) return set_error("step_assembly: no placements"), nullptr;
    if (parts == nullptr || frames == nullptr) return set_error("step_assembly: null placement array"), nullptr;
    std::vector<std::pair<std::string, const Solid*>> named;
    for (std::size_t i = 0; i < count; ++i) {
      // The position goes into the message, so with several parts the caller can tell which name
      // to look at.
      if (names[i] == nullptr) return set_error("step_assembly: part " + std::to_string(i) + " has a null name"), nullptr;
      if (!utf8(names[i]))
        return set_error("step_assembly: part " + std::to_string(i) + "'s name is not UTF-8"), nullptr;
      // Name i belongs to solid i. The name is copied into a string, while the solid is still only
      // pointed to.
      named.emplace_back(names[i], (*list)[i]);
    }
    std::vector<output::PartPlacement> placements(placement_count);
    for (std::size_t k = 0; k < placement_count; ++k) {
      placements[k].part = parts[k];
      // Frames lie end to end, 12 doubles each, so placement 2 is read from number 24 on. The
      // array must hold 12 * placement_count doubles.
      std::memcpy(placements[k].frame.data(), frames + 12 * k, 12 * sizeof(double));
    }
    if (schema != nullptr && !utf8(schema)) return set_error("step_assembly: schema is not UTF-8"), nullptr;
    std::optional<std::string_view> chosen;
    if (schema != nullptr) chosen = schema;
    auto text = output::step_assembly(named, placements, chosen, unit);
    if (!text) return set_error(text.error()), nullptr;
    return caller_text(*text, "step_assembly", "text");
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_sat(const OrvalinthDravelmontSolid* const* solids, size_t count,
                                               const char* path, uint32_t unit) {
  return guarded(false, [&] {
    auto list = solids_of(solids, count, "sat");
    // Array errors are reported ahead of path errors here; the BRep export tests its path first.
    if (!list) return set_error(list.error()), false;
    if (path == nullptr) return set_error("sat: null path"), false;
    if (!utf8(path)) return set_error("sat: path is not UTF-8"), false;
    // The full text is made before the file is written, so a solid that cannot be converted leaves
    // an existing file as it was.
    auto text = output::sat(*list, unit);
    if (!text) return set_error(text.error()), false;
    return write("sat", path, *text);
  });
}

ORVALINTH_EXPORT char* orvalinth_dravelmont_sat_text(const OrvalinthDravelmontSolid* const* solids, size_t count,
                                                     uint32_t unit) {
  return guarded<char*>(nullptr, [&]() -> char* {
    auto list = solids_of(solids, count, "sat_text");
    if (!list) return set_error(list.error()), nullptr;
    auto text = output::sat(*list, unit);
    // Both SAT exports share one converter that reports as "sat"; the text form puts its own name
    // in place of that.
    if (!text) return set_error(renamed(text.error(), "sat", "sat_text")), nullptr;
    return caller_text(*text, "sat_text", "text");
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_brep(const OrvalinthDravelmontSolid* const* solids, size_t count,
                                                const char* path) {
  return guarded(false, [&] {
    // The path is tested before any solid is read, so a bad path saves the work of making the
    // text.
    if (path == nullptr) return set_error("brep: null path"), false;
    if (!utf8(path)) return set_error("brep: path is not UTF-8"), false;
    auto text = brep_text_of(solids, count, "brep");
    if (!text) return set_error(text.error()), false;
    return write("brep", path, *text);
  });
}

ORVALINTH_EXPORT char* orvalinth_dravelmont_brep_text(const OrvalinthDravelmontSolid* const* solids, size_t count) {
  return guarded<char*>(nullptr, [&]() -> char* {
    auto text = brep_text_of(solids, count, "brep_text");
    if (!text) return set_error(text.error()), nullptr;
    return caller_text(*text, "brep_text", "text");
  });
}

// Callers run this before setting single fields, since the SVG exports accept neither a null
// record nor one of another size. A null argument is ignored without setting an error.
ORVALINTH_EXPORT void orvalinth_dravelmont_svg_options_init(OrvalinthDravelmontSvgOptions* options) {
  if (options == nullptr) return;
  OrvalinthDravelmontSvgOptions o{};
  // This is the value words_of compares with, so it must stay the size of the whole record.
  o.size = sizeof o;
  o.up = 0;
  o.azimuth = -50;
  o.elevation = 28;
  o.fov = 0;
  o.width = 0;
  o.height = 0;
  o.margin = 0.05;
  o.tolerance = 0.1;
  o.stroke_width = 1.0;
  o.stroke = 0x000000;
  o.background = 0xFFFFFFFFu;
  o.flags = 1;
  std::memcpy(options, &o, sizeof o);
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_svg(const OrvalinthDravelmontSolid* const* solids, size_t count,
                                               const char* path, const OrvalinthDravelmontSvgOptions* options) {
  return guarded(false, [&] {
    // This list is used only for its errors: it puts a bad solid array ahead of a null path.
    // svg_of builds its own list again from the same array.
    auto list = solids_of(solids, count, "svg");
    if (!list) return set_error(list.error()), false;
    // Has to be caught here, because svg_of takes a null path to mean text output.
    if (path == nullptr) return set_error("svg: null path"), false;
    auto text = svg_of(solids, count, options, path);
    if (!text) return set_error(text.error()), false;
    return write("svg", path, *text);
  });
}

ORVALINTH_EXPORT char* orvalinth_dravelmont_svg_text(const OrvalinthDravelmontSolid* const* solids, size_t count,
                                                     const OrvalinthDravelmontSvgOptions* options) {
  return guarded<char*>(nullptr, [&]() -> char* {
    auto text = svg_of(solids, count, options, nullptr);
    if (!text) return set_error(text.error()), nullptr;
    // Messages of the text form keep the plain "svg" name, matching the ones that come from
    // svg_of.
    return caller_text(*text, "svg", "text");
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_drawing_svg(const OrvalinthDravelmontSolid* const* solids,
                                                       size_t solid_count,
                                                       const OrvalinthDravelmontProfile* const* profiles,
                                                       size_t profile_count, const char* path,
                                                       const OrvalinthDravelmontSvgOptions* options) {
  return guarded(false, [&] {
    // With the file flag set, a text comes back only if the path was non-null and valid UTF-8, so
    // it can go straight to write.
    auto text = drawing_of(solids, solid_count, profiles, profile_count, options, true, path);
    if (!text) return set_error(text.error()), false;
    return write("svg", path, *text);
  });
}

ORVALINTH_EXPORT char* orvalinth_dravelmont_drawing_svg_text(const OrvalinthDravelmontSolid* const* solids,
                                                             size_t solid_count,
                                                             const OrvalinthDravelmontProfile* const* profiles,
                                                             size_t profile_count,
                                                             const OrvalinthDravelmontSvgOptions* options) {
  return guarded<char*>(nullptr, [&]() -> char* {
    // No path is involved, and the flag keeps the null from being treated as an error.
    auto text = drawing_of(solids, solid_count, profiles, profile_count, options, false, nullptr);
    if (!text) return set_error(text.error()), nullptr;
    return caller_text(*text, "svg", "text");
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontAssembly* orvalinth_dravelmont_assembly_new(const char* name) {
  return guarded<OrvalinthDravelmontAssembly*>(nullptr, [&]() -> OrvalinthDravelmontAssembly* {
    if (name == nullptr) return set_error("assembly_new: null name"), nullptr;
    if (!utf8(name)) return set_error("assembly_new: name is not UTF-8"), nullptr;
    // The name is checked for null and UTF-8 here; any further rule about names is up to make,
    // whose message is passed on.
    auto made = orvalinth_dravelmont_abi::assembly::Assembly::make(name);
    if (!made) return set_error(made.error()), nullptr;
    // The made assembly is moved in, and the name is copied, so the caller's text may be released
    // after this call.
    return new OrvalinthDravelmontAssembly{std::move(*made), name};
  });
}

// Accepts null. The pointer returned by assembly_name ends with the handle.
ORVALINTH_EXPORT void orvalinth_dravelmont_assembly_free(OrvalinthDravelmontAssembly* assembly) { delete assembly; }

ORVALINTH_EXPORT const char* orvalinth_dravelmont_assembly_name(const OrvalinthDravelmontAssembly* assembly) {
  return guarded<const char*>(nullptr, [&]() -> const char* {
    if (assembly == nullptr) return set_error("assembly_name: null assembly"), nullptr;
    // Borrowed from the handle, so unlike the other texts in these exports it must not be given to
    // string_free.
    return assembly->name.c_str();
  });
}

ORVALINTH_EXPORT char* orvalinth_dravelmont_assembly_place_solid(OrvalinthDravelmontAssembly* assembly,
                                                                 const OrvalinthDravelmontSolid* solid,
                                                                 const double* frame, const char* name) {
  return guarded<char*>(nullptr, [&]() -> char* {
    constexpr const char* op = "assembly_place_solid";
    if (assembly == nullptr) return set_error("assembly_place_solid: null assembly"), nullptr;
    if (solid == nullptr) return set_error("assembly_place_solid: null solid"), nullptr;
    if (frame == nullptr) return set_error("assembly_place_solid: null frame"), nullptr;
    if (name != nullptr && !utf8(name)) return set_error("assembly_place_solid: name is not UTF-8"), nullptr;
    std::optional<std::string_view> given;
    // An empty optional tells place that no name was asked for, which is not the same as an empty
    // name.
    if (name != nullptr) given = name;
    auto placed = assembly->assembly.place(solid->solid, frame, 12, given);
    if (!placed) return set_error(placed.error()), nullptr;
    // What place returns is handed to the caller as a text of its own, to be freed separately from
    // the assembly.
    return caller_text(*placed, op, "name");
  });
}

ORVALINTH_EXPORT char* orvalinth_dravelmont_assembly_place_assembly(OrvalinthDravelmontAssembly* assembly,
                                                                    const OrvalinthDravelmontAssembly* child,
                                                                    const double* frame, const char* name) {
  return guarded<char*>(nullptr, [&]() -> char* {
    constexpr const char* op = "assembly_place_assembly";
    // Parent and child share one message, so it does not tell which of the two was null.
    if (assembly == nullptr || child == nullptr)
      return set_error("assembly_place_assembly: null assembly"), nullptr;
    if (frame == nullptr) return set_error("assembly_place_assembly: null frame"), nullptr;
    if (name != nullptr && !utf8(name)) return set_error("assembly_place_assembly: name is not UTF-8"), nullptr;
    std::optional<std::string_view> given;
    if (name != nullptr) given = name;
    // The child is passed as const and its handle stays with the caller, who still has to free it.
    auto placed = assembly->assembly.place(child->assembly, frame, 12, given);
    if (!placed) return set_error(placed.error()), nullptr;
    return caller_text(*placed, op, "name");
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_assembly_link(OrvalinthDravelmontAssembly* assembly, const char* name,
                                                         const char* const* placements, size_t count) {
  return guarded(false, [&] {
    if (assembly == nullptr) return set_error("assembly_link: null assembly"), false;
    if (name == nullptr) return set_error("assembly_link: null name"), false;
    if (!utf8(name)) return set_error("assembly_link: name is not UTF-8"), false;
    std::vector<std::string_view> names;
    // A count of 0 is accepted and skips the array altogether, so a null array is fine then and
    // link receives an empty list.
    if (count > 0) {
      if (placements == nullptr) return set_error("assembly_link: null placement array"), false;
      for (std::size_t i = 0; i < count; ++i) {
        if (placements[i] == nullptr)
          return set_error("assembly_link: placement " + std::to_string(i) + " is null"), false;
        if (!utf8(placements[i]))
          return set_error("assembly_link: placement " + std::to_string(i) + " is not UTF-8"), false;
        // These views point at the caller's texts, which must stay unchanged until link returns.
        names.emplace_back(placements[i]);
      }
    }
    auto linked = assembly->assembly.link(name, names);
    if (!linked) return set_error(linked.error()), false;
    return true;
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_assembly_joint(OrvalinthDravelmontAssembly* assembly, const char* name,
                                                          const char* start, const char* end) {
  return guarded(false, [&] {
    if (assembly == nullptr) return set_error("assembly_joint: null assembly"), false;
    // Checks name, start and end in that order and stops at the first bad one; the message is the
    // same for all three.
    for (const char* text : {name, start, end}) {
      if (text == nullptr) return set_error("assembly_joint: null name"), false;
      if (!utf8(text)) return set_error("assembly_joint: name is not UTF-8"), false;
    }
    auto joined = assembly->assembly.joint(name, start, end);
    if (!joined) return set_error(joined.error()), false;
    return true;
  });
}

ORVALINTH_EXPORT char* orvalinth_dravelmont_assembly_step(const OrvalinthDravelmontAssembly* assembly,
                                                          const char* schema, uint32_t unit) {
  return guarded<char*>(nullptr, [&]() -> char* {
    // The assembly is only read here, so it can be written more than once, for instance with
    // different units, and extended in between.
    if (assembly == nullptr) return set_error("assembly_step: null assembly"), nullptr;
    if (schema != nullptr && !utf8(schema)) return set_error("assembly_step: name is not UTF-8"), nullptr;
    std::optional<std::string_view> chosen;
    if (schema != nullptr) chosen = schema;
    auto text = assembly->assembly.step(chosen, unit);
    if (!text) return set_error(text.error()), nullptr;
    return caller_text(*text, "assembly_step", "text");
  });
}

}  // extern "C"
