/*
 * Parses the text of a BRep file into a Model and answers questions about its shape graph. The
 * parse checks the first word, skips ahead to the first table while noting the version, then hands
 * each table to its own reader until the shape table ends the work. Shapes refer to their children
 * by index into one list, so a shape can be reached by several paths. The graph walks therefore
 * mark what they have visited and use their own stack in place of recursion.
 */
#include <string>
#include <utility>

#include "orvalinth_brep_file/model.hpp"
#include "read_support.hpp"

namespace orvalinth_brep_file {

namespace {

using detail::at_line;
using scan::Read;
using scan::Scanner;

// Finding one of these words ends the header, and after it any other word between tables is an
// error.
constexpr std::string_view table_names[] = {"Locations", "Curve2ds", "Curves",    "Polygon3D", "PolygonOnTriangulations",
                                            "Surfaces",  "Triangulations", "Polygons", "TShapes"};

bool is_table(std::string_view word) {
  for (auto name : table_names)
    if (word == name) return true;
  return false;
}

// A version word: V, then an unsigned 32-bit number with trailing commas allowed.
std::optional<std::uint32_t> version_of(std::string_view word) {
  // Header words that merely begin with V, such as "Version", get past this test and fail at the
  // number instead.
  if (word.empty() || word[0] != 'V') return std::nullopt;
  word.remove_prefix(1);
  while (!word.empty() && word.back() == ',') word.remove_suffix(1);
  auto n = scan::parse_unsigned(word);
  if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

const std::string no_shapes = "no shapes in this file";

}  // namespace

Read<Model> Model::parse(std::string_view text) {
  Scanner scanner(text);
  Model model;
  auto header = scanner.next();
  if (!header) return orvalinth::unexpected(Scanner::ends_where("the header"));
  if (header->text != "CASCADE" && header->text != "DBRep_DrawableShape")
    return orvalinth::unexpected(detail::cat({detail::quote(header->text), " does not begin a .brep file"}));
  for (;;) {
    // Peeking leaves the first table's name in place for the loop below. If several version words
    // appear, the last one wins; with none the model keeps its initial version.
    auto word = scanner.peek();
    if (!word) return orvalinth::unexpected(no_shapes);
    if (is_table(word->text)) break;
    scanner.next();
    if (auto v = version_of(word->text)) model.version = *v;
  }
  // Tables are taken in whatever order they come, and a repeated one replaces the earlier list.
  while (auto word = scanner.peek()) {
    if (!is_table(word->text))
      return orvalinth::unexpected(detail::cat({at_line(word->line), detail::quote(word->text), " is not a table this knows"}));
    std::string_view name = word->text;
    std::uint64_t name_line = word->line;
    scanner.next();
    if (name == "Locations") {
      BREP_TRY(n, scanner.count("the location count"));
      BREP_TRY(list, geometry::locations(scanner, n));
      model.locations = std::move(list);
    } else if (name == "Curve2ds") {
      BREP_TRY(n, scanner.count("the curve count"));
      BREP_TRY(list, geometry::curves(scanner, n, false));
      model.curve2ds = std::move(list);
    } else if (name == "Curves") {
      BREP_TRY(n, scanner.count("the curve count"));
      BREP_TRY(list, geometry::curves(scanner, n, true));
      model.curves = std::move(list);
    } else if (name == "Polygon3D") {
      BREP_TRY(n, scanner.count("the polygon count"));
      BREP_TRY(list, tessellation::polygons3d(scanner, n));
      model.polygons3d = std::move(list);
    } else if (name == "PolygonOnTriangulations") {
      BREP_TRY(n, scanner.count("the polygon count"));
      BREP_TRY(list, tessellation::polygons_on_triangulations(scanner, n));
      model.polygons_on_triangulations = std::move(list);
    } else if (name == "Surfaces") {
      BREP_TRY(n, scanner.count("the surface count"));
      BREP_TRY(list, geometry::surfaces(scanner, n));
      model.surfaces = std::move(list);
    } else if (name == "Triangulations") {
      BREP_TRY(n, scanner.count("the triangulation count"));
      // The layout depends on the version, which is settled by now because it is looked for only
      // before the first table.
      BREP_TRY(list, tessellation::triangulations(scanner, n, model.version));
      model.triangulations = std::move(list);
    } else if (name == "Polygons") {
      BREP_TRY(n, scanner.count("a count"));
      // An empty table is accepted. With entries the parse must stop, since nothing here would
      // move the scanner past them.
      if (n != 0)
        return orvalinth::unexpected(detail::cat({at_line(name_line), "this file carries ", std::to_string(n), " two-dimensional polygons, which are not read"}));
    } else {  // TShapes
      BREP_TRY(n, scanner.count("the shape count"));
      BREP_TRY(list, shape::shapes(scanner, n, model.version));
      model.shapes = std::move(list);
      // The root stands right after the shapes. Parsing ends with it, so text that follows is not
      // looked at.
      model.root = shape::root(scanner, n);
      if (model.shapes.empty()) return orvalinth::unexpected(no_shapes);
      return model;
    }
  }
  // Reached when the text runs out before a shape table was met.
  return orvalinth::unexpected(no_shapes);
}

std::uint64_t Model::face_count(Index start) const {
  Marks marks(shapes.size());
  return face_count(start, marks);
}

// Counts distinct faces below `start`: one listed by two parents counts once. The marks are
// cleared first, so a caller can reuse them between calls. A budget drops by one per shape visited
// and stays lowered for the caller; once it is used up, the faces found so far are returned.
std::uint64_t Model::face_count(Index start, Marks& marks, std::uint64_t* budget) const {
  marks.clear();
  std::vector<Index> stack{start};
  std::uint64_t faces = 0;
  while (!stack.empty()) {
    Index i = stack.back();
    stack.pop_back();
    // The range test must come first, as a child index may point past the list and the marks have
    // just one entry per shape.
    if (i >= shapes.size() || !marks.mark(i)) continue;
    if (budget) {
      if (*budget == 0) break;
      --*budget;
    }
    const shape::Shape& s = shapes[i];
    if (s.kind == shape::Kind::face) ++faces;
    for (const auto& child : s.children) stack.push_back(child.shape);
  }
  return faces;
}

// Answers for all shapes at once by following links from child to parent, so shared parts are not
// walked again for each shape.
std::vector<bool> Model::meshable_shapes() const {
  // Upwards from the faces that carry geometry, through every record that lists one.
  std::vector<std::vector<Index>> parents(shapes.size());
  std::vector<Index> queue;
  std::vector<bool> meshable(shapes.size(), false);
  for (Index i = 0; i < shapes.size(); ++i) {
    const shape::Shape& s = shapes[i];
    for (const auto& child : s.children)
      if (child.shape < shapes.size()) parents[child.shape].push_back(i);
    if (s.kind == shape::Kind::face && (s.surface || s.triangulation)) {
      // Shapes are marked as they enter the queue, so none enters twice and the loop ends even if
      // the links form a ring.
      meshable[i] = true;
      queue.push_back(i);
    }
  }
  while (!queue.empty()) {
    Index i = queue.back();
    queue.pop_back();
    for (Index p : parents[i]) {
      if (meshable[p]) continue;
      meshable[p] = true;
      queue.push_back(p);
    }
  }
  return meshable;
}

// Walks down from one shape and stops at the first face with a surface or triangulation. A start
// past the list gives false.
bool Model::can_be_meshed(Index start) const {
  std::vector<bool> visited(shapes.size(), false);
  std::vector<Index> stack{start};
  while (!stack.empty()) {
    Index i = stack.back();
    stack.pop_back();
    if (i >= shapes.size() || visited[i]) continue;
    visited[i] = true;
    const shape::Shape& s = shapes[i];
    if (s.kind == shape::Kind::face && (s.surface || s.triangulation)) return true;
    for (const auto& child : s.children) stack.push_back(child.shape);
  }
  return false;
}

// No index, or one past the table, means the shape is not moved.
geometry::Transform Model::location(std::optional<Index> index) const noexcept {
  if (!index || *index >= locations.size()) return geometry::Transform::identity();
  return locations[*index];
}

}  // namespace orvalinth_brep_file
