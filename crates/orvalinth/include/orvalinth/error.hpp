#pragma once
// Failures of reading and writing CAD files.

#include <string>

#include "orvalinth/io.hpp"

namespace orvalinth::error {

// One error type for every reader, writer and registry. The display text (`message`) is what
// hosts show; the diagnostic text (`debug`) is what the C interface stores when opening fails.
class CadError {
 public:
  enum class Kind { io_error, unknown_format, parsing_error, write_error, invalid_convention };

  Kind kind = Kind::unknown_format;
  IoErrorInfo io;    // IoError, WriteError
  std::string path;  // IoError, WriteError (may be empty for WriteError)
  std::string text;  // ParsingError, InvalidConvention

  static CadError io_error(IoErrorInfo io, std::string path);
  static CadError unknown_format();
  static CadError parsing(std::string text);
  static CadError write_error(IoErrorInfo io, std::string path = {});
  static CadError invalid_convention(std::string text);

  // "I/O error (...) occurred while reading <path>", "unknown CAD file format",
  // "parsing error: ...", "I/O error (...) occurred while writing[ <path>]",
  // "invalid convention: ...".
  std::string message() const;
  // UnknownFormat, ParsingError("..."), InvalidConvention("..."),
  // IoError(Os { ... }, "path"), WriteError(Custom { ... }, "path").
  std::string debug() const;
};

// The name of a kind as the diagnostic form prints it.
const char* kind_name(CadError::Kind kind) noexcept;

}  // namespace orvalinth::error

namespace orvalinth {
using error::CadError;
}  // namespace orvalinth
