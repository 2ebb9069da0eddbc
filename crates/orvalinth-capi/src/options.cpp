// Open options: the self-sized record, the presets and the custom convention.
#include "options.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "boundary.hpp"
#include "orvalinth/ffi.hpp"
#include "orvalinth/format.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_capi {
namespace {

using orvalinth::ffi::covers;

// Decodes the caller's option record into `Decoded`, which the opening calls then turn into parse
// options and schema sources. `decode_options` reads each field at a fixed byte offset, and only
// when the record's declared size reaches that far, so a shorter record keeps the defaults for the
// rest. The first bad value ends the decoding with a message. A host calls
// `orvalinth_open_options_init` before it sets fields, because that call clears the whole record.
constexpr const char* axis_slots[] = {"x", "y", "z"};

}  // namespace

// The convention is not part of the result; callers pass it to the reader as a separate argument.
orvalinth::ParseOptions Decoded::parse_options() const {
  orvalinth::ParseOptions options;
  options.source_meters_per_unit = source_meters_per_unit;
  options.uvs = uvs;
  options.colors = colors;
  return options;
}

// The entries refer to strings held here, so the returned vector must not outlive or outlast a
// change to this record.
std::vector<document::Schema> Decoded::schemas() const {
  std::vector<document::Schema> out;
  if (schema_text) out.push_back(document::SchemaText{*schema_text});
  for (const auto& path : schema_paths) out.push_back(document::SchemaPath{path});
  return out;
}

orvalinth::Result<orvalinth::Convention, std::string> read_convention(const void* record) {
  const auto* bytes = static_cast<const unsigned char*>(record);
  orvalinth::Convention convention;
  // Lets one loop fill x, y and z from the slots at bytes 0, 4 and 8. A 7 in the second slot is
  // refused as `convention.y is axis code 7`.
  orvalinth::convention::Axis* axes[] = {&convention.x, &convention.y, &convention.z};
  for (int i = 0; i < 3; ++i) {
    const unsigned code = bytes[4 * i];  // the lowest byte of the little-endian slot
    const auto axis = orvalinth::convention::axis_from_code(code);
    if (!axis) {
      return orvalinth::unexpected("convention." + std::string(axis_slots[i]) + " is axis code " + std::to_string(code) +
                                   "; expected 0-5 (X, Y, Z, NegX, NegY, NegZ)");
    }
    *axes[i] = *axis;
  }
  // The double sits at byte 16, so bytes 12 to 15 go unread. The record carries no size of its
  // own: the caller must supply all bytes up to and including 28.
  convention.units_per_metre = read_field<double>(bytes, 16);
  convention.keep_file_units = bytes[24] != 0;
  convention.mirrored = bytes[28] != 0;
  // Runs last because it judges the filled convention as a whole; a returned text is the reason
  // for refusal.
  if (auto refused = convention.validate()) return orvalinth::unexpected(std::move(*refused));
  return convention;
}

orvalinth::Result<Decoded, std::string> decode_options(const OrvalinthOpenOptions* options) {
  Decoded decoded;
  if (options == nullptr) return decoded;
  const auto* record = reinterpret_cast<const unsigned char*>(options);
  const auto size = read_field<std::uint64_t>(record, 0);
  // The size field alone takes eight bytes, so a smaller value cannot describe a real record.
  if (size < 8) {
    // One blank where the text once carried a run of them: every message is one line without runs of
    // blanks, which a host shows or logs as it is.
    return orvalinth::unexpected("OrvalinthOpenOptions.size is " + std::to_string(size) +
                                 ", which is shorter than the struct has ever been; set it to "
                                 "sizeof(OrvalinthOpenOptions), or pass NULL for defaults");
  }
  // The arguments are the record's size, then the field's offset and length. A size of 8 reaches
  // none of the fields and leaves all defaults.
  if (covers(size, 8, 4)) {
    const auto preset = read_field<std::uint32_t>(record, 8);
    const auto custom = covers(size, 16, 8) ? read_field<const void*>(record, 16) : nullptr;
    const bool file_units = covers(size, 24, 1) && record[24] != 0;
    // A custom convention wins over the preset: the preset number is then not even checked, and
    // `file_units` is not applied, since the custom record has its own flag.
    if (custom != nullptr) {
      auto convention = read_convention(custom);
      if (!convention) return orvalinth::unexpected(std::move(convention.error()));
      decoded.convention = *convention;
    } else if (auto chosen = orvalinth::Convention::preset(preset)) {
      // The flag can only switch file units on; a preset that already keeps them stays that way.
      chosen->keep_file_units = chosen->keep_file_units || file_units;
      decoded.convention = *chosen;
    } else {
      // One blank where the text once carried a run of them: every message is one line without runs of
      // blanks, which a host shows or logs as it is.
      return orvalinth::unexpected(
          "unknown convention " + std::to_string(preset) + " (" + orvalinth::hex(preset) + "); expected 0-4, "
          "ORVALINTH_NATIVE..ORVALINTH_BLENDER. The file-units and world-uv flags that used to be OR'd in here "
          "are OrvalinthOpenOptions' own `file_units` and `uvs` fields now");
    }
  }
  if (covers(size, 28, 4)) {
    const auto uvs = read_field<std::uint32_t>(record, 28);
    // Numbers above 1 are refused instead of being read as true, so a wrong value does not pass
    // unnoticed.
    if (uvs > 1) return orvalinth::unexpected("unknown uvs " + std::to_string(uvs) + "; expected 0 or 1");
    decoded.uvs = uvs == 1;
  }
  if (covers(size, 32, 4)) {
    const auto colors = read_field<std::uint32_t>(record, 32);
    if (colors > 1) return orvalinth::unexpected("unknown colors " + std::to_string(colors) + "; expected 0 or 1");
    decoded.colors = colors == 1;
  }
  if (covers(size, 40, 8)) {
    const auto metres = read_field<double>(record, 40);
    if (metres != 0) {
      // Written as a negated comparison so that NaN is caught too; infinity passes the first test
      // and fails the second.
      if (!(metres > 0) || !std::isfinite(metres)) {
        return orvalinth::unexpected(
            "source_meters_per_unit must be a positive number, or 0 to leave it unsaid; got " + orvalinth::plain(metres));
      }
      decoded.source_meters_per_unit = metres;
    }
  }
  // One test spans the pointer at 48 and the count at 56, so they are read together or not at all.
  if (covers(size, 48, 16)) {
    const auto count = read_field<std::uint64_t>(record, 56);
    if (count > 0) {
      const auto* array = read_field<const unsigned char*>(record, 48);
      // A null array is an error only with a count above zero; with a count of zero the pointer is
      // not looked at.
      if (array == nullptr) return orvalinth::unexpected(std::string("schemas: a count was given but no array"));
      for (std::uint64_t j = 0; j < count; ++j) {
        // The offset is in bytes: with 8-byte pointers, entry 2 lies at byte 16.
        const auto* entry = read_field<const char*>(array, j * sizeof(const char*));
        const std::string_view text = entry ? std::string_view(entry) : std::string_view();
        // A null entry was replaced by an empty view above, which passes the UTF-8 test, so null
        // has to be tested separately.
        if (entry == nullptr || orvalinth::utf8_valid_up_to(text) != text.size()) {
          return orvalinth::unexpected("schemas: entry " + std::to_string(j) + " is not readable text");
        }
        decoded.schema_paths.emplace_back(text);
      }
    }
  }
  if (covers(size, 64, 16)) {
    const auto* text = read_field<const char*>(record, 64);
    const auto length = read_field<std::uint64_t>(record, 72);
    // A null pointer or a zero length means no schema text. The length sets the end, so the text
    // needs no closing NUL.
    if (text != nullptr && length > 0) {
      const std::string_view bytes(text, length);
      const auto valid = orvalinth::utf8_valid_up_to(bytes);
      if (valid != bytes.size()) {
        return orvalinth::unexpected("the schema is not UTF-8 (bad byte at offset " + std::to_string(valid) +
                                     "); EXPRESS files are text");
      }
      // Copies the text, so the record does not depend on the caller's buffer afterwards.
      decoded.schema_text.emplace(bytes);
    }
  }
  if (covers(size, 80, 16)) {
    decoded.member_chooser = read_field<OrvalinthMemberChooser>(record, 80);
    decoded.member_chooser_context = read_field<void*>(record, 88);
  }
  return decoded;
}

}  // namespace orvalinth_capi

using namespace orvalinth_capi;

extern "C" {

ORVALINTH_EXPORT void orvalinth_open_options_init(OrvalinthOpenOptions* options) {
  if (options == nullptr) return;
  std::memset(static_cast<void*>(options), 0, sizeof *options);
  // Has to follow the memset, which would wipe it. Zero in the other fields selects the defaults.
  options->size = sizeof *options;
}

}  // extern "C"
