#include "orvalinth_express/error.hpp"

#include "orvalinth/text.hpp"

namespace orvalinth_express::error {

Error Error::parse(std::string report) {
  Error e;
  e.kind_ = Kind::Parse;
  e.text_ = std::move(report);
  return e;
}

Error Error::io(orvalinth::IoErrorInfo info) {
  Error e;
  e.kind_ = Kind::Io;
  e.text_ = info.display();
  e.io_ = std::move(info);
  return e;
}

Error Error::decode(std::string message) {
  Error e;
  e.kind_ = Kind::Decode;
  e.text_ = std::move(message);
  return e;
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::Parse: return "EXPRESS parse error:\n" + text_;
    case Kind::Io: return "I/O error: " + text_;
    case Kind::Decode: return "EXPRESS schema blob: " + text_;
  }
  return text_;
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::Parse: return "Parse(" + orvalinth::quoted(text_) + ")";
    case Kind::Io: return "Io(" + io_.debug() + ")";
    case Kind::Decode: return "Decode(" + orvalinth::quoted(text_) + ")";
  }
  return text_;
}

}  // namespace orvalinth_express::error
