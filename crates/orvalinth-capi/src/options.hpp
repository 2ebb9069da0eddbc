#pragma once
// The open options record decoded into the library's own form.

#include <optional>
#include <string>
#include <vector>

#include "document.hpp"
#include "orvalinth.h"
#include "orvalinth/convention.hpp"
#include "orvalinth/registry.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth_capi {

struct Decoded {
  std::optional<double> source_meters_per_unit;
  bool uvs = false;
  bool colors = false;
  std::vector<std::string> schema_paths;
  std::optional<std::string> schema_text;
  orvalinth::Convention convention = *orvalinth::Convention::preset(0);
  OrvalinthMemberChooser member_chooser = nullptr;
  void* member_chooser_context = nullptr;

  orvalinth::ParseOptions parse_options() const;
  // The schema text first, then each path, referring into this record.
  std::vector<document::Schema> schemas() const;
};

// Reads a caller's record field by field as far as its size reaches; NULL means the defaults.
orvalinth::Result<Decoded, std::string> decode_options(const OrvalinthOpenOptions* options);

// A caller's custom convention; refuses axis codes above 5 (only the lowest byte of each axis slot
// and of the rewind slot is read).
orvalinth::Result<orvalinth::Convention, std::string> read_convention(const void* record);

}  // namespace orvalinth_capi
