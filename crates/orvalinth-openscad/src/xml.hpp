#pragma once
// A small pull reader of XML text for the files `import` reads (AMF, 3MF models, SVG): start
// and end tags with their attributes, and text with the five named and the numeric character
// references decoded. Comments, processing instructions, the document type and CDATA markers
// are passed over (CDATA content is text). Names lose their namespace prefix. The reader never
// recurses; tags must nest and close, anything else is an error naming the byte offset.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalinth_openscad::xml {

class Reader {
 public:
  enum class Kind { open, close, text, end, error };

  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // The next event. A tag written <a/> gives `open` then `close`. After `end` or `error` every
  // call gives the same again.
  Kind next();

  // The local name of the tag just opened or closed.
  std::string_view name() const { return name_; }
  // The attributes of the tag just opened, names without prefix, values decoded.
  const std::vector<std::pair<std::string_view, std::string>>& attributes() const { return attributes_; }
  // The value of attribute `local`, or nullptr.
  const std::string* attribute(std::string_view local) const;
  // The decoded text of a `text` event, or the message of an `error`.
  const std::string& text() const { return text_; }
  // Tags open around the current point (the one just opened included).
  std::size_t depth() const { return open_.size(); }

 private:
  Kind fail(std::string why);
  bool decode(std::string_view raw, std::string& out) const;

  std::string_view bytes_;
  std::size_t at_ = 0;
  Kind last_ = Kind::text;
  bool close_pending_ = false;
  std::string_view name_;
  std::vector<std::pair<std::string_view, std::string>> attributes_;
  std::string text_;
  std::vector<std::string_view> open_;
};

}  // namespace orvalinth_openscad::xml
