/*
 * Builds errors of three kinds and renders them as text. Each factory sets the kind and text_, and
 * io also keeps the structured info. message() puts a prefix chosen by kind before the text, while
 * debug() names the kind and shows its payload.
 */
#include "orvalinth_express/error.hpp"

#include "orvalinth/text.hpp"

namespace orvalinth_express::error {

Error Error::parse(std::string report) {
  Error e;
  e.kind_ = Kind::parse;
  e.text_ = std::move(report);
  return e;
}

Error Error::io(orvalinth::IoErrorInfo info) {
  Error e;
  e.kind_ = Kind::io;
  // The text must be taken before info is moved from below.
  e.text_ = info.display();
  e.io_ = std::move(info);
  return e;
}

Error Error::decode(std::string message) {
  Error e;
  e.kind_ = Kind::decode;
  e.text_ = std::move(message);
  return e;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::parse: return "EXPRESS parse error:\n" + text_;
    case Kind::io: return "I/O error: " + text_;
    case Kind::decode: return "EXPRESS schema blob: " + text_;
  }
  return text_;
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::parse: return "Parse(" + orvalinth::quoted(text_) + ")";
    case Kind::io: return "Io(" + io_.debug() + ")";
    case Kind::decode: return "Decode(" + orvalinth::quoted(text_) + ")";
  }
  return text_;
}

}  // namespace orvalinth_express::error
