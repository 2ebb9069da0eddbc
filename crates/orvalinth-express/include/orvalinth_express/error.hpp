#pragma once
// The error of EXPRESS parsing, EXPRESS file reading and compact-schema decoding.

#include <string>

#include "orvalinth/io.hpp"

namespace orvalinth_express::error {

class Error {
 public:
  enum class Kind { parse, io, decode };

  // The grammar's six-line report.
  static Error parse(std::string report);
  static Error io(orvalinth::IoErrorInfo info);
  // A compact-schema decode message (without the "EXPRESS schema blob: " prefix).
  static Error decode(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The report, the decode message, or the I/O error's display text.
  const std::string& text() const noexcept { return text_; }
  // Only for Kind::io.
  const orvalinth::IoErrorInfo& io_info() const noexcept { return io_; }

  // "EXPRESS parse error:\n<report>", "I/O error: <io>" or "EXPRESS schema blob: <message>".
  std::string message() const;
  // Parse("..."), Io(<io debug>) or Decode("...").
  std::string debug() const;

 private:
  Kind kind_ = Kind::parse;
  std::string text_;
  orvalinth::IoErrorInfo io_;
};

}  // namespace orvalinth_express::error
