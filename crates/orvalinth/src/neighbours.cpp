#include "orvalinth/neighbours.hpp"

#include <filesystem>
#include <system_error>

#include "orvalinth/io.hpp"

namespace orvalinth::neighbours {

std::optional<std::string> Directory::read(std::string_view name) const {
  const std::filesystem::path full = std::filesystem::path(path_) / std::filesystem::path(name);
  std::error_code ec;
  // A directory opens fine on POSIX and only fails at read time; refuse it up front.
  if (std::filesystem::is_directory(full, ec)) return std::nullopt;
  auto bytes = read_file(full.string());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace orvalinth::neighbours
