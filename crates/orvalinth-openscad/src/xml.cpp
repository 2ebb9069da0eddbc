/*
 * Turns XML text into one event per call of next(), moving a single position forward through the
 * bytes. The details of an event stay in members that later calls overwrite, so a caller must copy
 * what it wants to keep. A stack of open tag names checks nesting, and every failure passes
 * through fail(), which ends the reading for good. Tag and attribute names are views into the
 * input, which must outlive the reader.
 */
#include "xml.hpp"

#include <cstdint>

#include "orvalinth/text.hpp"

namespace orvalinth_openscad::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Accepts whatever is not a delimiter, which is wider than the XML name grammar: a name may start
// with a digit.
bool is_name_char(char c) {
  return c != '/' && c != '>' && c != '=' && c != '<' && c != '"' && c != '\'' && !is_space(c);
}

// The prefix is cut off, not resolved to a namespace: "xlink:href" becomes "href", and names that
// differ only in prefix compare equal.
std::string_view local_of(std::string_view name) {
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

// If a name occurs twice the first one in the tag wins, as duplicates are not rejected. The
// pointer is valid until the next call of next().
const std::string* Reader::attribute(std::string_view local) const {
  for (const auto& [n, v] : attributes_) {
    if (n == local) return &v;
  }
  return nullptr;
}

// The message takes the place of the event text, and the stored kind makes next() return the error
// from then on.
Reader::Kind Reader::fail(std::string why) {
  text_ = std::move(why);
  last_ = Kind::error;
  return last_;
}

// Returns false at the first bad reference, leaving in the output what was decoded before it.
bool Reader::decode(std::string_view raw, std::string& out) const {
  out.clear();
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    std::size_t semi = raw.find(';', i);
    // Limits a reference to 11 characters between the ampersand and the semicolon, so a stray
    // ampersand is refused instead of pairing with a distant semicolon.
    if (semi == std::string_view::npos || semi - i > 12) return false;
    std::string_view ref = raw.substr(i + 1, semi - i - 1);
    if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "amp") {
      out += '&';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      // Both bases share the loop below: "&#x41;" gives 4 * 16 + 1 = 65 and "&#65;" gives 6 * 10 +
      // 5 = 65, the letter A.
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      std::uint32_t code = 0;
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      for (char c : digits) {
        int d = c >= '0' && c <= '9'                ? c - '0'
                : hex && c >= 'a' && c <= 'f'       ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                                    : -1;
        if (d < 0) return false;
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // Testing after each digit also keeps the next multiplication within 32 bits, however many
        // digits follow.
        if (code > 0x10FFFF) return false;
      }
      // A reference to a surrogate is no character: it reads as U+FFFD, never as broken UTF-8.
      orvalinth::utf8_push(out, static_cast<char32_t>(code));
    } else {
      // Entities declared in a document type are not known here, so a reference to one fails.
      return false;
    }
    i = semi;
  }
  return true;
}

Reader::Kind Reader::next() {
  if (last_ == Kind::end || last_ == Kind::error) return last_;
  attributes_.clear();
  // Second half of a tag written <a/>. The name was left on the stack until now so that depth()
  // counts the element during its open event, and name() still gives it for this close.
  if (close_pending_) {
    close_pending_ = false;
    open_.pop_back();
    return last_ = Kind::close;
  }
  while (at_ < bytes_.size()) {
    if (bytes_[at_] != '<') {
      // Text runs to the next tag or the end of input and is not trimmed, so white space between
      // tags is an event too. A comment in the middle splits it: "a<!--x-->b" gives "a", then "b".
      std::size_t end = bytes_.find('<', at_);
      if (end == std::string_view::npos) end = bytes_.size();
      std::string_view raw = bytes_.substr(at_, end - at_);
      std::size_t start = at_;
      at_ = end;
      if (!decode(raw, text_)) return fail("a bad character reference at byte " + std::to_string(start));
      return last_ = Kind::text;
    }
    std::string_view rest = bytes_.substr(at_);
    auto skip_to = [&](std::string_view closing) {
      std::size_t end = bytes_.find(closing, at_);
      if (end == std::string_view::npos) return false;
      at_ = end + closing.size();
      return true;
    };
    // Comments and CDATA must be tested before the general "<!" case below, which would match them
    // as well.
    if (rest.starts_with("<!--")) {
      if (!skip_to("-->")) return fail("an unclosed comment");
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      std::size_t end = bytes_.find("]]>", at_);
      if (end == std::string_view::npos) return fail("an unclosed CDATA section");
      // Skips the 9 characters of the opening marker and copies the content undecoded, so "&lt;"
      // stays four characters.
      text_ = std::string(bytes_.substr(at_ + 9, end - at_ - 9));
      at_ = end + 3;
      return last_ = Kind::text;
    }
    if (rest.starts_with("<?")) {
      if (!skip_to("?>")) return fail("an unclosed processing instruction");
      continue;
    }
    if (rest.starts_with("<!")) {
      // A document type, perhaps with an internal subset in brackets.
      std::size_t i = at_ + 2;
      // Tracks bracket depth so that a '>' inside the internal subset does not end the
      // declaration: <!DOCTYPE a [<!ELEMENT b ANY>]> ends at its last '>'.
      int brackets = 0;
      while (i < bytes_.size() && (bytes_[i] != '>' || brackets > 0)) {
        if (bytes_[i] == '[') ++brackets;
        if (bytes_[i] == ']' && brackets > 0) --brackets;
        ++i;
      }
      if (i >= bytes_.size()) return fail("an unclosed declaration");
      at_ = i + 1;
      continue;
    }
    std::size_t tag_at = at_;
    bool closing = rest.size() > 1 && rest[1] == '/';
    std::size_t i = at_ + (closing ? 2 : 1);
    std::size_t name_start = i;
    while (i < bytes_.size() && is_name_char(bytes_[i])) ++i;
    if (i == name_start) return fail("a tag without a name at byte " + std::to_string(tag_at));
    std::string_view name = local_of(bytes_.substr(name_start, i - name_start));
    if (closing) {
      while (i < bytes_.size() && is_space(bytes_[i])) ++i;
      if (i >= bytes_.size() || bytes_[i] != '>') return fail("an unclosed end tag at byte " + std::to_string(tag_at));
      at_ = i + 1;
      // Only the innermost open tag may be closed, and the comparison uses names without their
      // prefixes.
      if (open_.empty() || open_.back() != name) {
        return fail("an end tag that closes no open tag at byte " + std::to_string(tag_at));
      }
      open_.pop_back();
      name_ = name;
      return last_ = Kind::close;
    }
    bool empty = false;
    // Reads one attribute per round until '>' or "/>" ends the tag.
    for (;;) {
      while (i < bytes_.size() && is_space(bytes_[i])) ++i;
      if (i >= bytes_.size()) return fail("an unclosed tag at byte " + std::to_string(tag_at));
      if (bytes_[i] == '>') {
        ++i;
        break;
      }
      if (bytes_[i] == '/') {
        if (i + 1 >= bytes_.size() || bytes_[i + 1] != '>') return fail("a bad tag at byte " + std::to_string(tag_at));
        empty = true;
        i += 2;
        break;
      }
      std::size_t an = i;
      while (i < bytes_.size() && is_name_char(bytes_[i])) ++i;
      if (i == an) return fail("a bad attribute at byte " + std::to_string(i));
      std::string_view attribute_name = local_of(bytes_.substr(an, i - an));
      while (i < bytes_.size() && is_space(bytes_[i])) ++i;
      if (i >= bytes_.size() || bytes_[i] != '=') return fail("an attribute without a value at byte " + std::to_string(an));
      ++i;
      while (i < bytes_.size() && is_space(bytes_[i])) ++i;
      if (i >= bytes_.size() || (bytes_[i] != '"' && bytes_[i] != '\'')) {
        return fail("an attribute value without quotes at byte " + std::to_string(an));
      }
      char quote = bytes_[i];
      // The value runs to the same quote character that opened it, so it may contain the other
      // quote or a '>'.
      std::size_t end = bytes_.find(quote, i + 1);
      if (end == std::string_view::npos) return fail("an unclosed attribute value at byte " + std::to_string(an));
      std::string value;
      if (!decode(bytes_.substr(i + 1, end - i - 1), value)) {
        return fail("a bad character reference at byte " + std::to_string(i));
      }
      attributes_.emplace_back(attribute_name, std::move(value));
      i = end + 1;
    }
    // The position moves only once the whole tag has been read; the name is then pushed for an
    // empty tag too, because the pending close pops it.
    at_ = i;
    open_.push_back(name);
    name_ = name;
    close_pending_ = empty;
    return last_ = Kind::open;
  }
  // Input may end only with every tag closed. Empty input, or text outside any tag, is accepted.
  if (!open_.empty()) return fail("the text ends inside <" + std::string(open_.back()) + ">");
  return last_ = Kind::end;
}

}  // namespace orvalinth_openscad::xml
