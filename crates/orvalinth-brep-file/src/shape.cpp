/*
 * Reads the shape table of a .brep file into a flat list of records, and the reference to the root
 * shape. Each record is a kind word, the data that a vertex, edge or face has of its own, a word
 * of flags, and child references up to `*`. No record states its length, so the readers must
 * consume exactly the words of the layout, even those whose values they drop, or what follows is
 * read from the wrong word. References count back from the end of the table and become list
 * indices; indices into other tables are not checked here against their sizes.
 */
#include <string>
#include <utility>

#include "orvalinth_brep_file/model.hpp"
#include "read_support.hpp"

namespace orvalinth_brep_file::shape {

namespace {

using detail::at_line;
using scan::Read;
using scan::Scanner;

using detail::quote;

// A count as a stored index: the number minus 1, except that 0 stays 0.
Index from_count(std::uint64_t n) { return n == 0 ? 0 : n - 1; }
// A signed number as an optional stored index: above 0 gives number - 1, else none.
std::optional<Index> from_integer(std::int64_t n) {
  // A number of 0 or below means "none", as for an edge without a location; 1 gives index 0.
  if (n <= 0) return std::nullopt;
  return static_cast<Index>(n) - 1;
}

// Keeps the tolerance and the point. The representations after them are parsed just to get past
// them, and nothing of them reaches the shape.
Read<Shape> vertex(Scanner& scanner, Shape s) {
  BREP_TRY(tolerance, scanner.real("a vertex"));
  BREP_TRY(x, scanner.real("a vertex"));
  BREP_TRY(y, scanner.real("a vertex"));
  BREP_TRY(z, scanner.real("a vertex"));
  s.tolerance = tolerance;
  s.point = Vec3{x, y, z};
  for (;;) {
    // The parameter comes before the kind, so the closing entry is a pair too: in "0 0" the first
    // 0 is read here and the second ends the loop.
    BREP_TRY(parameter, scanner.real("a vertex representation"));
    (void)parameter;
    std::uint64_t line = scanner.next_line();
    BREP_TRY(kind, scanner.integer("a vertex representation"));
    if (kind == 0) break;
    if (kind == 1) {
      BREP_TRY(c, scanner.integer("a curve"));
      BREP_TRY(l, scanner.integer("a location"));
      (void)c, (void)l;
    } else if (kind == 2) {
      BREP_TRY(c, scanner.integer("a curve"));
      BREP_TRY(f, scanner.integer("a surface"));
      BREP_TRY(l, scanner.integer("a location"));
      (void)c, (void)f, (void)l;
    } else if (kind == 3) {
      BREP_TRY(p, scanner.real("a parameter"));
      BREP_TRY(f, scanner.integer("a surface"));
      BREP_TRY(l, scanner.integer("a location"));
      (void)p, (void)f, (void)l;
    } else {
      // The kind decides how many words follow, so reading cannot go on past an unknown one.
      return orvalinth::unexpected(detail::cat({at_line(line), std::to_string(kind), " is not a kind of vertex representation"}));
    }
  }
  return s;
}

// Adds one entry to along for each representation, in written order, until kind 0 ends the list.
// Kinds 5 to 7 leave an Ignored entry, so positions in along still match the written list.
Read<Shape> edge(Scanner& scanner, Shape s, std::uint32_t version) {
  BREP_TRY(tolerance, scanner.real("an edge"));
  s.tolerance = tolerance;
  for (int i = 0; i < 3; ++i) {
    BREP_TRY(flag, scanner.integer("an edge"));
    (void)flag;
  }
  for (;;) {
    std::uint64_t line = scanner.next_line();
    BREP_TRY(kind, scanner.integer("an edge representation"));
    // Checked before the switch so that its default branch stands for 6 and 7 alone.
    if (kind < 0 || kind > 7)
      return orvalinth::unexpected(detail::cat({at_line(line), std::to_string(kind), " is not a kind of edge representation"}));
    if (kind == 0) break;
    switch (kind) {
      case 1: {
        // A curve number is read as a count, so a negative one is refused, while a location may be
        // any integer. The words "1 4 0 0 2.5" give curve index 3, no location and the range 0 to
        // 2.5.
        BREP_TRY(c, scanner.count("a curve"));
        BREP_TRY(l, scanner.integer("a location"));
        BREP_TRY(first, scanner.real("a range"));
        BREP_TRY(last, scanner.real("a range"));
        s.along.emplace_back(Curve3d{from_count(c), from_integer(l), first, last});
        break;
      }
      case 2:
      case 3: {
        BREP_TRY(c, scanner.count("a curve"));
        std::uint64_t c2 = 0;
        if (kind == 3) {
          // The second curve and a continuity share one word, such as "8C1". The number is copied
          // to c2 because the variable that BREP_TRY declares ends with this block.
          BREP_TRY(second, scanner.count_and_continuity("a curve"));
          c2 = second;
        }
        BREP_TRY(f, scanner.count("a surface"));
        BREP_TRY(l, scanner.integer("a location"));
        BREP_TRY(first, scanner.real("a range"));
        BREP_TRY(last, scanner.real("a range"));
        // Version 2 alone has four more numbers after the range. Reading them in another version
        // would swallow the start of the next representation; leaving them out in version 2 would
        // take the first of them for a kind.
        if (version == 2) {
          for (int i = 0; i < 4; ++i) {
            BREP_TRY(end, scanner.real("the curve's ends"));
            (void)end;
          }
        }
        if (kind == 2)
          s.along.emplace_back(OnSurface{from_count(c), from_count(f), from_integer(l), first, last});
        else
          s.along.emplace_back(
              OnClosedSurface{from_count(c), from_count(c2), from_count(f), from_integer(l), first, last});
        break;
      }
      case 4: {
        BREP_TRY(continuity, scanner.continuity("a regularity"));
        BREP_TRY(f1, scanner.count("a surface"));
        BREP_TRY(l1, scanner.integer("a location"));
        BREP_TRY(f2, scanner.count("a surface"));
        BREP_TRY(l2, scanner.integer("a location"));
        (void)continuity, (void)l1, (void)l2;
        // Just the two surfaces are kept: numbers 5 and 6 become indices 4 and 5.
        s.along.emplace_back(Regularity{from_count(f1), from_count(f2)});
        break;
      }
      case 5: {
        BREP_TRY(p, scanner.integer("a polygon"));
        BREP_TRY(l, scanner.integer("a location"));
        (void)p, (void)l;
        s.along.emplace_back(Ignored{});
        break;
      }
      default: {  // 6 and 7: polygons on a triangulation
        BREP_TRY(p, scanner.integer("a polygon"));
        (void)p;
        // Kind 7 has a second polygon number ahead of the triangulation; kind 6 goes straight on
        // to it.
        if (kind == 7) {
          BREP_TRY(p2, scanner.integer("a polygon"));
          (void)p2;
        }
        BREP_TRY(t, scanner.integer("a triangulation"));
        BREP_TRY(l, scanner.integer("a location"));
        (void)t, (void)l;
        s.along.emplace_back(Ignored{});
        break;
      }
    }
  }
  return s;
}

// A face is written in one of two forms. A leading 2 is followed by a triangulation number and
// nothing else, so surface, location and tolerance stay as the record started. Another leading
// number is the natural restriction flag of the full form, where nonzero means true.
Read<Shape> face(Scanner& scanner, Shape s) {
  BREP_TRY(first, scanner.integer("a face"));
  if (first == 2) {
    BREP_TRY(t, scanner.integer("a triangulation"));
    s.triangulation = from_integer(t);
    return s;
  }
  s.natural_restriction = first != 0;
  BREP_TRY(tolerance, scanner.real("a face"));
  BREP_TRY(surface, scanner.integer("a surface"));
  BREP_TRY(location, scanner.integer("a location"));
  s.tolerance = tolerance;
  s.surface = from_integer(surface);
  s.location = from_integer(location);
  // The triangulation is optional here, so the word is inspected before it is taken. Without one,
  // the flags word comes next, and its seven characters can never equal "2".
  auto ahead = scanner.peek();
  if (ahead && ahead->text == "2") {
    BREP_TRY(two, scanner.expect("2"));
    (void)two;
    BREP_TRY(t, scanner.integer("a triangulation"));
    s.triangulation = from_integer(t);
  }
  return s;
}

// Also serves shapes as the test that it is still in step with the text: "0101000" passes, while a
// leftover number such as "12" or a kind word does not.
bool is_flags(std::string_view word) {
  if (word.size() != 7) return false;
  for (char c : word)
    if (c != '0' && c != '1') return false;
  return true;
}

// A reference word: an optional orientation character, then an optional '+' and digits.
std::optional<std::pair<Orientation, std::uint64_t>> reference(std::string_view word) {
  // Stays forward for a word that starts with a digit. "-12" gives reversed and 12, "i7" gives
  // internal and 7, and a lone "-" leaves no digits and gives nothing.
  Orientation o = Orientation::forward;
  if (!word.empty()) {
    switch (word[0]) {
      case '+': o = Orientation::forward; word.remove_prefix(1); break;
      case '-': o = Orientation::reversed; word.remove_prefix(1); break;
      case 'i': o = Orientation::internal; word.remove_prefix(1); break;
      case 'e': o = Orientation::external; word.remove_prefix(1); break;
      default: break;
    }
  }
  auto n = scan::parse_unsigned(word);
  if (!n) return std::nullopt;
  return std::pair{o, *n};
}

}  // namespace

std::optional<Kind> kind_of(std::string_view word) noexcept {
  if (word == "Ve") return Kind::vertex;
  if (word == "Ed") return Kind::edge;
  if (word == "Wi") return Kind::wire;
  if (word == "Fa") return Kind::face;
  if (word == "Sh") return Kind::shell;
  if (word == "So") return Kind::solid;
  if (word == "CS") return Kind::compsolid;
  if (word == "Co") return Kind::compound;
  return std::nullopt;
}

std::string_view kind_name(Kind kind) noexcept {
  static constexpr std::string_view names[] = {"vertex", "edge",  "wire",      "face",
                                                "shell",  "solid", "compsolid", "compound"};
  // The enumerator's value is the position in the table, so the names must keep the order of Kind,
  // and a new kind needs its name here or the lookup runs past the array.
  return names[static_cast<std::size_t>(kind)];
}

Read<std::vector<Shape>> shapes(Scanner& scanner, std::uint64_t count, std::uint32_t version) {
  // Grows record by record and reserves nothing from count, so a count far above the records
  // present ends in a message about the end of the file, not in a huge allocation.
  std::vector<Shape> list;
  // Reference numbers as written, resolved once the count of records is known.
  std::vector<std::vector<std::uint64_t>> numbers;
  for (std::uint64_t r = 0; r < count; ++r) {
    auto word = scanner.next();
    if (!word) return orvalinth::unexpected(Scanner::ends_where("a shape kind"));
    auto kind = kind_of(word->text);
    if (!kind) return orvalinth::unexpected(detail::cat({at_line(word->line), quote(word->text), " is not a kind of shape"}));
    Shape s;
    s.kind = *kind;
    // Wires, shells, solids, compsolids and compounds have no data of their own and go on with
    // this copy; the other three kinds replace it with what their reader returns.
    Read<Shape> read = s;
    switch (*kind) {
      case Kind::vertex: read = vertex(scanner, std::move(s)); break;
      case Kind::edge: read = edge(scanner, std::move(s), version); break;
      case Kind::face: read = face(scanner, std::move(s)); break;
      default: break;
    }
    if (!read) return orvalinth::unexpected(std::move(read).error());
    s = std::move(*read);
    auto flags = scanner.next();
    if (!flags) return orvalinth::unexpected(Scanner::ends_where("a shape's flags"));
    if (!is_flags(flags->text))
      // One blank between "reader" and "lost", not a run of them: every message is one line
      // without runs of blanks.
      return orvalinth::unexpected(detail::cat({at_line(flags->line), "expected a shape's flags, found ", quote(flags->text), " \u2014 this reader lost its place somewhere in the ", kind_name(*kind), " above it"}));
    std::vector<std::uint64_t> written;
    for (;;) {
      auto ref = scanner.next();
      if (!ref) return orvalinth::unexpected(Scanner::ends_where("a shape reference or `*`"));
      if (ref->text == "*") break;
      auto parsed = reference(ref->text);
      if (!parsed) return orvalinth::unexpected(detail::cat({at_line(ref->line), quote(ref->text), " is not a shape reference"}));
      BREP_TRY(l, scanner.integer("a location"));
      // The 0 is a placeholder for the shape index. The written number goes to the same position
      // in the parallel list, so both must grow together for the pass below to match them.
      s.children.push_back(ShapeRef{from_integer(l), 0, parsed->first});
      written.push_back(parsed->second);
    }
    list.push_back(std::move(s));
    numbers.push_back(std::move(written));
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = 0; j < numbers[i].size(); ++j) {
      std::uint64_t n = numbers[i][j];
      if (n > count)
        return orvalinth::unexpected(detail::cat({"a shape refers to ", std::to_string(n), ", past the ", std::to_string(count), " written"}));
      // Number 1 is the last record and count the first: of 10 records, 10 gives index 0 and 1
      // gives index 9. A 0 gives 10, one past the list, so users must compare the index with the
      // number of shapes, as the walks in reader.cpp do. Nothing here stops a record from
      // referring to itself or forming a cycle.
      list[i].children[j].shape = count - n;
    }
  }
  return list;
}

// Returns nothing, without a message, when the word is no reference or points past the table;
// document_of has its own message for a model without a root. Unlike a child reference, the word
// may start with '+' or '-' but not with 'i' or 'e'.
std::optional<Root> root(Scanner& scanner, std::uint64_t count) {
  auto word = scanner.next();
  if (!word) return std::nullopt;
  std::string_view text = word->text;
  bool reversed = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    reversed = text[0] == '-';
    text.remove_prefix(1);
  }
  auto n = scan::parse_unsigned(text);
  if (!n) return std::nullopt;
  std::optional<Index> location;
  // A location that is missing or not a whole number counts as none and does not cost the root.
  // Its word is consumed either way.
  if (auto l = scanner.integer("a location")) location = from_integer(*l);
  if (*n > count) return std::nullopt;
  // Numbered from the end like the child references: with 10 records, "-1 0" is index 9, reversed,
  // without a location.
  return Root{location, count - *n, reversed};
}

}  // namespace orvalinth_brep_file::shape
