#pragma once
// The error of reading a STEP physical file and binding it to a schema.

#include <cstdint>
#include <string>
#include <vector>

#include "orvalinth/io.hpp"

namespace orvalinth_step::error {

// One of three failures:
//   Syntax    the text is not a valid STEP physical file (ISO 10303-21); `text` says why, `offset` is the byte position
//             (in the decoded UTF-8 text) where the problem was found.
//   NoSchema  no registered schema matches the file; `names` holds its FILE_SCHEMA texts.
//   Io        an operating-system or data error while reading a file or a schema.
class Error {
 public:
  enum class Kind { syntax, no_schema, io };

  static Error syntax(std::string message, std::uint64_t offset);
  static Error no_schema(std::vector<std::string> names);
  static Error io(orvalinth::IoErrorInfo io);

  Kind kind = Kind::syntax;
  std::string text;                // Syntax: the message without the position
  std::uint64_t offset = 0;        // Syntax: byte offset
  std::vector<std::string> names;  // NoSchema: the file's FILE_SCHEMA texts, in file order
  orvalinth::IoErrorInfo io_error; // Io

  // "STEP syntax error at byte 12: unterminated string",
  // "no registered schema matches FILE_SCHEMA [\"FOO\"]; register one with SchemaRegistry::register*",
  // "I/O error: <the I/O error's display text>".
  std::string message() const;
  // Syntax("msg", 12), NoSchema(["A", "B"]), Io(Custom { kind: InvalidData, error: "..." }).
  std::string debug() const;
};

}  // namespace orvalinth_step::error

namespace orvalinth_step {
using error::Error;
}  // namespace orvalinth_step
