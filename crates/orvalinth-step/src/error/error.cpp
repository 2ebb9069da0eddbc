#include "orvalinth_step/error.hpp"

#include <utility>

#include "orvalinth/text.hpp"

namespace orvalinth_step::error {

Error Error::syntax(std::string message, std::uint64_t offset) {
  Error e;
  e.kind = Kind::syntax;
  e.text = std::move(message);
  e.offset = offset;
  return e;
}

Error Error::no_schema(std::vector<std::string> names) {
  Error e;
  e.kind = Kind::no_schema;
  e.names = std::move(names);
  return e;
}

Error Error::io(orvalinth::IoErrorInfo io) {
  Error e;
  e.kind = Kind::io;
  e.io_error = std::move(io);
  return e;
}

namespace {
// The file's names as the message shows them: each cut to its first 64 characters, and at most
// eight of them, so that a FILE_SCHEMA of hostile length never makes a message of megabytes.
std::string name_list(const std::vector<std::string>& names) {
  constexpr std::size_t shown = 8;
  std::string out = "[";
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
    if (i) out += ", ";
    out += orvalinth::quoted_input(names[i]);
  }
  if (names.size() > shown) out += ", \u2026 " + std::to_string(names.size() - shown) + " more";
  out += "]";
  return out;
}
}  // namespace

std::string Error::message() const {
  switch (kind) {
    case Kind::syntax:
      return "STEP syntax error at byte " + std::to_string(offset) + ": " + text;
    case Kind::no_schema:
      return "no registered schema matches FILE_SCHEMA " + name_list(names) +
             "; register one with SchemaRegistry::register*";
    case Kind::io:
      return "I/O error: " + io_error.display();
  }
  return {};
}

std::string Error::debug() const {
  switch (kind) {
    case Kind::syntax:
      return "Syntax(" + orvalinth::quoted(text) + ", " + std::to_string(offset) + ")";
    case Kind::no_schema:
      return "NoSchema(" + name_list(names) + ")";
    case Kind::io:
      return "Io(" + io_error.debug() + ")";
  }
  return {};
}

}  // namespace orvalinth_step::error
