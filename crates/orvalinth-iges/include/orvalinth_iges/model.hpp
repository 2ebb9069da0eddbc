#pragma once
// An IGES file read into memory: the start text, the global section's settings and one entity
// per directory entry, indexed by the directory sequence numbers that pointers use. Built once
// per file and only read afterwards, so the document's lazy builders share it between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_iges/entity.hpp"

namespace orvalinth_iges {

// The global section's settings.
struct Global {
  std::string product_id;
  std::string file_name;
  std::string native_system_id;
  std::string preprocessor_version;
  std::string units_name = "INCH";  // the written name, else the one the units flag stands for
  std::string author;
  std::string organization;
  double model_scale = 1.0;
  double resolution = 0.0;
  double max_coordinate = 0.0;
  std::int64_t version = 0;
  char32_t parameter_delimiter = ',';
  char32_t record_delimiter = ';';
  std::optional<std::int64_t> units_flag;  // parameter 14 read as an integer, when it is one

  // Metres in one model unit. A units name this reader does not know falls back to the units
  // flag, and a flag that names no unit to the inch, the IGES default.
  double metres_per_unit() const;
  // Why the units were assumed, when they were: an unknown name, a flag naming no unit.
  std::optional<std::string> units_note() const;
};

// Metres per unit of a units name ("MM", "INCH"; blanks and ASCII case ignored); absent for a
// name not in the IGES table. The empty name and "M" are one metre.
std::optional<double> metres_of_name(std::string_view name);

struct Model {
  std::string start;
  Global global;
  std::vector<entity::Entity> entities;
  std::vector<std::string> notes;  // the encoding and units notes
  std::unordered_map<std::uint64_t, std::size_t, orvalinth::IdHash> index;  // sequence -> position

  // Reads a file's bytes: UTF-8 as it is, anything else byte for byte with its texts decoded
  // again in the encoding they fit best (and a note saying so).
  static orvalinth::Result<Model, std::string> from_bytes(std::string_view bytes);
  static orvalinth::Result<Model, std::string> parse(std::string_view text);

  // The entity a directory pointer names (the sign ignored); nullptr when none does.
  const entity::Entity* find(std::int64_t pointer) const noexcept;
  const entity::Entity* find_sequence(std::uint64_t sequence) const noexcept;
};

}  // namespace orvalinth_iges
