/*
 * Builds CAD errors through one factory per kind and renders them in two forms. The factories fill
 * only the fields their kind uses, and message and debug switch on the kind to read those same
 * fields, so a new kind needs changes in all of these places.
 */
#include "orvalinth/error.hpp"

#include <utility>

#include "orvalinth/text.hpp"

namespace orvalinth::error {

// The enum value indexes the table directly, so the names must stay in the enum's order and cover
// all its values.
const char* kind_name(CadError::Kind kind) noexcept {
  static constexpr const char* names[] = {"IoError", "UnknownFormat", "ParsingError", "WriteError",
                                          "InvalidConvention"};
  return names[static_cast<int>(kind)];
}

CadError CadError::io_error(IoErrorInfo io, std::string path) {
  CadError e;
  e.kind = Kind::io_error;
  e.io = std::move(io);
  e.path = std::move(path);
  return e;
}

// Relies on a default-constructed CadError having the kind unknown_format.
CadError CadError::unknown_format() { return CadError{}; }

CadError CadError::parsing(std::string text) {
  CadError e;
  e.kind = Kind::parsing_error;
  e.text = std::move(text);
  return e;
}

CadError CadError::write_error(IoErrorInfo io, std::string path) {
  CadError e;
  e.kind = Kind::write_error;
  e.io = std::move(io);
  e.path = std::move(path);
  return e;
}

CadError CadError::invalid_convention(std::string text) {
  CadError e;
  e.kind = Kind::invalid_convention;
  e.text = std::move(text);
  return e;
}

std::string CadError::message() const {
  switch (kind) {
    case Kind::io_error:
      return "I/O error (" + io.display() + ") occurred while reading " + path;
    case Kind::unknown_format:
      return "unknown CAD file format";
    case Kind::parsing_error:
      return "parsing error: " + text;
    case Kind::write_error:
      // A write may have no path to name, so the sentence then ends without one.
      if (path.empty()) return "I/O error (" + io.display() + ") occurred while writing";
      return "I/O error (" + io.display() + ") occurred while writing " + path;
    case Kind::invalid_convention:
      return "invalid convention: " + text;
  }
  return {};
}

std::string CadError::debug() const {
  const std::string name = kind_name(kind);
  switch (kind) {
    case Kind::unknown_format:
      return name;
    case Kind::parsing_error:
    case Kind::invalid_convention:
      return name + "(" + quoted(text) + ")";
    case Kind::io_error:
    case Kind::write_error:
      return name + "(" + io.debug() + ", " + quoted(path) + ")";
  }
  return name;
}

}  // namespace orvalinth::error
