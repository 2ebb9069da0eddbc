/*
 * Turns the bytes of mesh files and height data into meshes. read_mesh picks a parser by file
 * extension; the parsers collect points and faces, where a face is a list of point indices, check
 * the triangle count against the caller's budget, and hand both lists to polyhedron. Height data
 * takes another path: read_grid or read_png fills a Grid with its rows and floor, and surface
 * builds a closed solid from it. Words and number_of do the text scanning and number parsing
 * underneath. Failures come back as a short text in the Result.
 */
#include "import.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include <libdeflate.h>

#include "orvalinth/text.hpp"
#include "orvalinth_csg/primitive.hpp"
#include "orvalinth_openscad/source.hpp"
#include "orvalinth_utils/zip.hpp"
#include "xml.hpp"

namespace orvalinth_openscad::imports {

using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

namespace {

// Whitespace-separated words of a text, one line at a time.
class Words {
 public:
  // Keeps a view, not a copy, so the text must outlive this object and the words it hands out.
  explicit Words(std::string_view text) : text_(text) {}

  // The next word of the whole text (across lines); empty at the end.
  std::string_view next() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    // At the end of the text start equals at_, and the substr below gives an empty view. A real
    // word has at least one character, so callers can loop until they get an empty one.
    std::size_t start = at_;
    while (at_ < text_.size() && !is_space(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

 private:
  // The set is spelled out so that it does not depend on the locale, and so that a char with a
  // negative value can be tested as it is. '\r' is in it, so lines ending in "\r\n" leave no stray
  // character on their last word.
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
  std::string_view text_;
  std::size_t at_ = 0;
};

// Reads the facet count at byte 80 without checking the size: the caller must already have found
// that the file holds exactly 84 + 50 x count bytes, as read_mesh does. The facet normals are
// skipped, and the winding of the corners stands as listed.
orvalinth::Result<Mesh, std::string> binary_stl(std::string_view bytes, std::uint64_t most) {
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  // Has to come before the two reserve calls, which would otherwise ask for memory according to a
  // number taken straight from the file.
  if (count > most) return orvalinth::unexpected(std::string("more triangles than the budget allows"));
  std::vector<Vec3> points;
  std::vector<std::vector<std::uint32_t>> faces;
  points.reserve(std::size_t{count} * 3);
  faces.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // A facet takes 50 bytes: a normal of 12, three corners of 12 and 2 trailing bytes. The
    // corners therefore start at 12, 24 and 36 within it. Widening i first keeps the product out
    // of 32-bit arithmetic.
    const char* facet = bytes.data() + 84 + std::size_t{i} * 50;
    std::uint32_t first = static_cast<std::uint32_t>(points.size());
    for (int k = 0; k < 3; ++k) {
      float xyz[3];
      // Copied with memcpy because facets are 50 bytes apart, so the floats need not be aligned
      // for a direct read.
      std::memcpy(xyz, facet + 12 + k * 12, 12);
      points.push_back({xyz[0], xyz[1], xyz[2]});
    }
    // Corners are not shared between facets here: facet i refers to points 3i, 3i + 1 and 3i + 2,
    // so facet 2 gets 6, 7 and 8.
    faces.push_back({first, first + 1, first + 2});
  }
  return orvalinth_csg::primitive::polyhedron(points, faces, true);
}

// Looks for two words, "vertex" and "endloop", and passes over the rest, so facet normals and the
// solid's name have no effect. Vertices gather in loop until "endloop" turns them into one face,
// which may have more than three corners.
orvalinth::Result<Mesh, std::string> text_stl(std::string_view bytes, std::uint64_t most) {
  Words words(bytes);
  std::vector<Vec3> points;
  std::vector<std::vector<std::uint32_t>> faces;
  std::vector<std::uint32_t> loop;
  for (std::string_view w = words.next(); !w.empty(); w = words.next()) {
    if (w == "vertex") {
      double xyz[3];
      for (double& c : xyz) {
        if (!number_of(words.next(), c)) return orvalinth::unexpected(std::string("a vertex without three numbers"));
      }
      loop.push_back(static_cast<std::uint32_t>(points.size()));
      points.push_back({xyz[0], xyz[1], xyz[2]});
    } else if (w == "endloop") {
      // A loop of fewer than three corners spans no area and is dropped. Its points stay in the
      // list, since later indices already count them. Clearing the loop afterwards keeps its
      // corners out of the next face.
      if (loop.size() >= 3) faces.push_back(loop);
      loop.clear();
      if (faces.size() > most) return orvalinth::unexpected(std::string("more triangles than the budget allows"));
    }
  }
  if (faces.empty()) return orvalinth::unexpected(std::string("no facets"));
  return orvalinth_csg::primitive::polyhedron(points, faces, true);
}

// The numbers of each line that holds any, comments ("#" to the end of the line) dropped; the
// header word of an OFF file stays a word of its own.
std::vector<std::vector<std::string_view>> lines_of_words(std::string_view bytes) {
  // The rows hold views into bytes, so the result must not outlive them. Lines that are blank or
  // hold just a comment add no row, which lets a caller read word 0 of a row without checking.
  std::vector<std::vector<std::string_view>> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    // On a last line without a newline this steps one past the size, which still ends the loop.
    at = end + 1;
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    Words words(line);
    std::vector<std::string_view> row;
    for (std::string_view w = words.next(); !w.empty(); w = words.next()) row.push_back(w);
    if (!row.empty()) out.push_back(std::move(row));
  }
  return out;
}

// Reads by line position: header, counts, then one line for each point and one for each face. The
// variable line is the next row to be read, and it moves on by one with each row taken. Points
// come first, so face corners can be checked against their number.
orvalinth::Result<Mesh, std::string> off(std::string_view bytes, std::uint64_t most) {
  auto lines = lines_of_words(bytes);
  if (lines.empty()) return orvalinth::unexpected(std::string("no OFF header"));
  // The header word, then the counts on the same line or the next.
  std::vector<std::string_view> head = lines[0];
  std::string_view kind = head[0];
  if (kind != "OFF" && kind != "COFF" && kind != "NOFF" && kind != "CNOFF") {
    return orvalinth::unexpected(std::string("no OFF header"));
  }
  std::size_t line = 1;
  // What is left are the counts if they share the header's line: "OFF 8 6 12" leaves 8, 6 and 12.
  // With "OFF" alone nothing is left, and the next row supplies them. The third count is not read.
  head.erase(head.begin());
  if (head.empty()) {
    if (lines.size() < 2) return orvalinth::unexpected(std::string("no counts"));
    head = lines[line++];
  }
  double counts[2];
  for (int k = 0; k < 2; ++k) {
    // Written as !(x >= 0) instead of x < 0 so that NaN, which number_of can return, is refused
    // too.
    if (head.size() < 2 || !number_of(head[k], counts[k]) || !(counts[k] >= 0) || counts[k] != std::floor(counts[k])) {
      return orvalinth::unexpected(std::string("bad counts"));
    }
  }
  // Each point and face is a line of its own, so counts beyond the lines left are lies.
  if (counts[0] + counts[1] > static_cast<double>(lines.size() - line)) {
    return orvalinth::unexpected(std::string("counts larger than the file"));
  }
  auto point_count = static_cast<std::size_t>(counts[0]);
  auto face_count = static_cast<std::size_t>(counts[1]);
  std::vector<Vec3> points(point_count);
  for (Vec3& p : points) {
    // Colours and normals after the coordinates (COFF, NOFF) are not read.
    const auto& words = lines[line++];
    double v[3];
    for (int k = 0; k < 3; ++k) {
      if (words.size() < 3 || !number_of(words[k], v[k])) {
        return orvalinth::unexpected(std::string("a point without its three numbers"));
      }
    }
    p = {v[0], v[1], v[2]};
  }
  std::vector<std::vector<std::uint32_t>> faces;
  std::uint64_t triangles = 0;
  for (std::size_t f = 0; f < face_count; ++f) {
    // The corner count, the corners, then perhaps a colour, which is not read.
    const auto& words = lines[line++];
    double k;
    // The corner count takes a word itself, hence k + 1: "3 0 1 2" has four words and passes, "4 0
    // 1 2" would need five and is refused.
    if (!number_of(words[0], k) || !(k >= 0) || k + 1 > static_cast<double>(words.size())) {
      return orvalinth::unexpected(std::string("a face without its corners"));
    }
    std::vector<std::uint32_t> face;
    for (std::size_t i = 1; i <= static_cast<std::size_t>(k); ++i) {
      double index;
      // The range test comes before the cast below, as converting a NaN, negative or too large
      // double to an unsigned integer is undefined.
      if (!number_of(words[i], index) || !(index >= 0) || index >= static_cast<double>(point_count) ||
          index != std::floor(index)) {
        return orvalinth::unexpected(std::string("a face corner that is not a point"));
      }
      face.push_back(static_cast<std::uint32_t>(index));
    }
    // A polygon of n corners is counted as the n - 2 triangles it splits into: a quad adds 2, a
    // hexagon 4. The test also keeps the unsigned subtraction from wrapping for faces with fewer
    // than two corners.
    triangles += face.size() > 2 ? face.size() - 2 : 0;
    if (triangles > most) return orvalinth::unexpected(std::string("more triangles than the budget allows"));
    faces.push_back(std::move(face));
  }
  return orvalinth_csg::primitive::polyhedron(points, faces, true);
}

// ---- AMF and 3MF ----

using Meshes = std::vector<Mesh>;

// The largest model part read out of a 3MF archive or a zipped AMF file.
constexpr std::uint64_t max_model_part = std::uint64_t{256} << 20;

// The one member of a zip archive whose name `pick` accepts, inflated.
orvalinth::Result<std::string, std::string> zip_member(std::string_view bytes, bool (*pick)(std::string_view)) {
  namespace zip = orvalinth_utils::zip;
  // Both limits have the same value because a call inflates just one member, so the total is the
  // size of that member.
  zip::Limits limits;
  limits.max_member_size = max_model_part;
  limits.max_total_inflated = max_model_part;
  auto archive = zip::Archive::open({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, limits);
  if (!archive) return orvalinth::unexpected(archive.error().message());
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    // The first accepted name in the archive's order wins; later matches are not looked at.
    if (!pick(archive->entries()[i].name)) continue;
    auto member = archive->read(i);
    if (!member) return orvalinth::unexpected(member.error().message());
    return std::move(*member);
  }
  return orvalinth::unexpected(std::string("no model in the archive"));
}

// AMF: each <object>'s vertices and the triangles of all its volumes; each object one mesh.
orvalinth::Result<Meshes, std::string> amf(std::string_view bytes, std::uint64_t most) {
  // Declared outside the if because bytes, and through it the reader, may view this string until
  // the function returns.
  std::string unzipped;
  // Zip archives start with "PK", so the content decides whether to unzip, not the name. The first
  // entry that is not a folder is then taken as the document.
  if (bytes.starts_with("PK")) {
    auto member = zip_member(bytes, [](std::string_view name) { return !name.empty() && name.back() != '/'; });
    if (!member) return orvalinth::unexpected(member.error());
    unzipped = std::move(*member);
    bytes = unzipped;
  }
  xml::Reader reader(bytes);
  Meshes out;
  std::vector<Vec3> points;
  std::vector<std::vector<std::uint32_t>> faces;
  double coordinates[3] = {0, 0, 0};
  std::uint32_t corners[3] = {0, 0, 0};
  // The element whose number the next text gives: 0..2 x y z, 3..5 v1 v2 v3, -1 none.
  int slot = -1;
  std::string text;
  std::uint64_t triangles = 0;
  bool root = false;
  // Numbers arrive in three steps: an opening tag selects the slot, text events add to text, and
  // the closing tag parses it. A closing vertex or triangle then uses the values stored so far,
  // and a closing object turns the lists into a mesh.
  for (;;) {
    auto kind = reader.next();
    if (kind == xml::Reader::Kind::error) return orvalinth::unexpected("not an AMF file: " + reader.text());
    if (kind == xml::Reader::Kind::end) break;
    std::string_view name = reader.name();
    if (kind == xml::Reader::Kind::text) {
      // Appended, not assigned, so a number still comes out whole if its text arrives in several
      // events. Text outside the six number elements is dropped.
      if (slot >= 0) text += reader.text();
      continue;
    }
    if (kind == xml::Reader::Kind::open) {
      if (!root && name != "amf") return orvalinth::unexpected(std::string("not an AMF file: no <amf> element"));
      root = true;
      static constexpr std::string_view slots[] = {"x", "y", "z", "v1", "v2", "v3"};
      // Reset at each opening tag, so text inside an unrelated element is not taken for a
      // coordinate or corner.
      slot = -1;
      for (int k = 0; k < 6; ++k) {
        if (name == slots[k]) slot = k;
      }
      text.clear();
      // Corner indices count from the start of their object, so both lists start afresh here.
      // Volumes within one object go on sharing the same points.
      if (name == "object") points.clear(), faces.clear();
      // A vertex that leaves out z, for example, gets 0 for it instead of the value of the vertex
      // before.
      if (name == "vertex") coordinates[0] = coordinates[1] = coordinates[2] = 0;
      continue;
    }
    // A closing tag.
    if (slot >= 0) {
      double v = 0;
      if (!number_of(std::string(orvalinth::trim(text)), v) || !std::isfinite(v)) {
        return orvalinth::unexpected("not a number: <" + std::string(name) + ">" + std::string(orvalinth::trim(text)).substr(0, 32));
      }
      if (slot < 3) {
        coordinates[slot] = v;
      } else {
        // Keeps the value within what a uint32 can hold before the cast. Whether such a vertex
        // exists is checked when the triangle closes.
        if (!(v >= 0) || v != std::floor(v) || v >= 4294967295.0) {
          return orvalinth::unexpected(std::string("a triangle corner that is not a vertex"));
        }
        corners[slot - 3] = static_cast<std::uint32_t>(v);
      }
      slot = -1;
    } else if (name == "vertex") {
      points.push_back({coordinates[0], coordinates[1], coordinates[2]});
    } else if (name == "triangle") {
      // Compares with the points read so far, so an object's vertices have to come before the
      // triangles that use them.
      for (std::uint32_t c : corners) {
        if (c >= points.size()) return orvalinth::unexpected(std::string("a triangle corner that is not a vertex"));
      }
      faces.push_back({corners[0], corners[1], corners[2]});
      if (++triangles > most) return orvalinth::unexpected(std::string("more triangles than the budget allows"));
    } else if (name == "object") {
      // Objects without triangles give no mesh, and if that holds for the whole file the call ends
      // in an error.
      if (!faces.empty()) out.push_back(orvalinth_csg::primitive::polyhedron(points, faces, true));
    }
  }
  if (out.empty()) return orvalinth::unexpected(std::string("no object with triangles"));
  return out;
}

// 3MF: the root model part of the package; its build items (or, without a build, every mesh
// object) placed by their transforms, with components followed to a bounded depth. OpenSCAD
// 2021.01 reads every mesh object where it stands whatever the build says; a file from another
// program places its parts through the build, so the build is followed here.
orvalinth::Result<Meshes, std::string> three_mf(std::string_view bytes, std::uint64_t most) {
  auto model = zip_member(bytes, [](std::string_view name) {
    return orvalinth::to_lower_ascii(name) == "3d/3dmodel.model";
  });
  if (!model) {
    // Falls back to the first entry with a longer name ending in ".model" when the usual path
    // gives nothing. If this fails as well, its error is the one returned.
    model = zip_member(bytes, [](std::string_view name) {
      std::string lower = orvalinth::to_lower_ascii(name);
      return lower.size() > 6 && lower.ends_with(".model");
    });
  }
  if (!model) return orvalinth::unexpected(model.error());
  using Map = std::array<double, 12>;  // m00 m01 m02 m10 .. m32: p' = p M (row vectors)
  constexpr Map identity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  // A missing attribute means no transform, hence the identity. Fewer than twelve finite numbers
  // give nullopt, as next() returns an empty word at the end and number_of refuses it. Words after
  // the twelfth are not looked at.
  auto map_of = [&](const std::string* text) -> std::optional<Map> {
    if (!text) return identity;
    Map m{};
    Words words(*text);
    for (double& v : m) {
      if (!number_of(words.next(), v) || !std::isfinite(v)) return std::nullopt;
    }
    return m;
  };
  struct Component {
    std::string object;
    Map map;
  };
  struct Object {
    std::vector<Vec3> points;
    std::vector<std::vector<std::uint32_t>> faces;
    std::vector<Component> components;
  };
  std::map<std::string, Object> objects;
  // Ids in the order they first appear. The map sorts them as text, which would put "10" before
  // "2".
  std::vector<std::string> order;
  std::vector<Component> build;
  // Points into objects. Elements of a std::map stay where they are when others are added, so the
  // pointer holds until the closing tag clears it.
  Object* current = nullptr;
  bool in_build = false;
  std::uint64_t triangles = 0;
  xml::Reader reader(*model);
  bool root = false;
  for (;;) {
    auto kind = reader.next();
    if (kind == xml::Reader::Kind::error) return orvalinth::unexpected("not a 3MF model: " + reader.text());
    if (kind == xml::Reader::Kind::end) break;
    std::string_view name = reader.name();
    if (kind == xml::Reader::Kind::close) {
      if (name == "object") current = nullptr;
      if (name == "build") in_build = false;
      continue;
    }
    if (kind != xml::Reader::Kind::open) continue;
    if (!root && name != "model") return orvalinth::unexpected(std::string("not a 3MF model: no <model> element"));
    root = true;
    // False for a missing attribute as well as for one that is not a finite number, so callers
    // need a single test for both.
    auto number = [&](const char* attribute, double& out) {
      const std::string* v = reader.attribute(attribute);
      return v && number_of(std::string(orvalinth::trim(*v)), out) && std::isfinite(out);
    };
    if (name == "object") {
      const std::string* id = reader.attribute("id");
      if (!id) return orvalinth::unexpected(std::string("an object without an id"));
      if (!objects.contains(*id)) order.push_back(*id);
      current = &objects[*id];
    } else if (name == "vertex" && current) {
      double x, y, z;
      if (!number("x", x) || !number("y", y) || !number("z", z)) {
        return orvalinth::unexpected(std::string("a vertex without its three numbers"));
      }
      current->points.push_back({x, y, z});
    } else if (name == "triangle" && current) {
      double v[3];
      if (!number("v1", v[0]) || !number("v2", v[1]) || !number("v3", v[2])) {
        return orvalinth::unexpected(std::string("a triangle without its three corners"));
      }
      std::vector<std::uint32_t> face;
      for (double c : v) {
        // Measured against the vertices read so far in this object; a triangle placed before its
        // vertices is refused.
        if (!(c >= 0) || c != std::floor(c) || c >= static_cast<double>(current->points.size())) {
          return orvalinth::unexpected(std::string("a triangle corner that is not a vertex"));
        }
        face.push_back(static_cast<std::uint32_t>(c));
      }
      current->faces.push_back(std::move(face));
      if (++triangles > most) return orvalinth::unexpected(std::string("more triangles than the budget allows"));
    } else if ((name == "component" && current) || (name == "item" && in_build)) {
      const std::string* id = reader.attribute("objectid");
      auto map = map_of(reader.attribute("transform"));
      if (!id || !map) return orvalinth::unexpected("a " + std::string(name) + " without its object or with a bad transform");
      // Parts in other files of the package are not read.
      if (reader.attribute("path")) continue;
      (name == "item" ? build : current->components).push_back({*id, *map});
    } else if (name == "build") {
      in_build = true;
    }
  }
  if (build.empty()) {
    // Without a build, every mesh object where it stands (as OpenSCAD reads its own files).
    for (const std::string& id : order) {
      // Objects without faces of their own are left out, since the meshes their components refer
      // to have entries of their own in this list.
      if (!objects[id].faces.empty()) build.push_back({id, identity});
    }
  }
  // Gives the one map that equals applying inner and then outer; swapping the arguments gives a
  // different placement. If inner moves x by 1 and outer doubles and then moves x by 10, the new x
  // offset is 10 + 1 x 2 = 12, just as the point 0 goes to 1, then 2, then 12.
  auto compose = [](const Map& inner, const Map& outer) {
    // p (inner) then (outer): rows of the 3x3 multiply, the translation row maps through outer.
    Map m{};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 3; ++c) {
        // Row 3 is the translation: it is turned and scaled by outer like a point, and outer's own
        // translation is added. The other rows are directions and start from 0.
        double v = r == 3 ? outer[9 + c] : 0;
        for (int k = 0; k < 3; ++k) v += inner[r * 3 + k] * outer[k * 3 + c];
        m[r * 3 + c] = v;
      }
    }
    return m;
  };
  Meshes out;
  std::uint64_t placed_triangles = 0;
  constexpr int max_depth = 16;
  // Items and components expanded without recursion: (object, map, depth).
  std::vector<std::tuple<std::string, Map, int>> stack;
  // Pushed in reverse because the last entry is taken first, so the meshes come out in file order.
  // The components below are pushed in reverse for the same reason.
  for (auto it = build.rbegin(); it != build.rend(); ++it) stack.emplace_back(it->object, it->map, 0);
  while (!stack.empty()) {
    // Moved out before the pop and before the pushes below, which may reallocate the stack and
    // would leave a reference dangling.
    auto [id, map, depth] = std::move(stack.back());
    stack.pop_back();
    auto found = objects.find(id);
    // Ids that name no object are skipped without an error. The depth test ends chains in which an
    // object contains itself, directly or through others: depths 0 to 16 are expanded and deeper
    // entries dropped.
    if (found == objects.end() || depth > max_depth) continue;
    const Object& object = found->second;
    for (auto it = object.components.rbegin(); it != object.components.rend(); ++it) {
      // The component's own map comes first and then the map of the object that holds it, so
      // nested transforms apply from the inside out.
      stack.emplace_back(it->object, compose(it->map, map), depth + 1);
    }
    if (object.faces.empty()) continue;
    // Counts placements, not triangles in the file: an object of 1000 triangles placed five times
    // uses 5000 of the budget. The count made while reading cannot see this.
    placed_triangles += object.faces.size();
    if (placed_triangles > most) return orvalinth::unexpected(std::string("more triangles than the budget allows"));
    std::vector<Vec3> points;
    points.reserve(object.points.size());
    for (const Vec3& p : object.points) {
      // The product p M written out, with entries 9 to 11 as the shift. With an identity apart
      // from map[9] = 10, the point (1, 2, 3) becomes (11, 2, 3).
      points.push_back({p.x * map[0] + p.y * map[3] + p.z * map[6] + map[9], p.x * map[1] + p.y * map[4] + p.z * map[7] + map[10],
                        p.x * map[2] + p.y * map[5] + p.z * map[8] + map[11]});
    }
    out.push_back(orvalinth_csg::primitive::polyhedron(points, object.faces, true));
  }
  if (out.empty()) return orvalinth::unexpected(std::string("no object with triangles"));
  return out;
}

}  // namespace

// Succeeds only if the whole word is used up, so "1.5mm" is refused. out may be changed even then,
// so use it only after a true result. "inf" and "nan" are accepted as numbers, which is why
// callers add their own finite or range tests.
bool number_of(std::string_view word, double& out) {
  if (word.empty()) return false;
  // from_chars does not take a leading plus sign. A lone "+" leaves an empty range, which it
  // reports as an error.
  if (word.front() == '+') word.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
  return ec == std::errc() && ptr == word.data() + word.size();
}

std::string extension_of(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/part" has no extension, while
  // "v1.2/part.STL" gives "stl".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return orvalinth::to_lower_ascii(std::string(name.substr(dot + 1)));
}

orvalinth::Result<std::string, std::string> fetch(std::string_view name, const orvalinth::neighbours::Neighbours& files) {
  if (name.empty()) return orvalinth::unexpected(std::string("no file named"));
  // Only names below the program's folder: no absolute names, none that climb out of it.
  if (name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':')) {
    return orvalinth::unexpected("outside the program's folder: " + std::string(name));
  }
  // The checks below run on the normalised path, and the same string is then read, so what was
  // checked is what is opened. The messages quote the name as the program wrote it.
  std::string path = source::normalise(name);
  if (path == ".." || path.starts_with("../") || path.empty()) {
    return orvalinth::unexpected("outside the program's folder: " + std::string(name));
  }
  auto bytes = files.read(path);
  if (!bytes) return orvalinth::unexpected("not found: " + std::string(name));
  return std::move(*bytes);
}

orvalinth::Result<std::vector<Mesh>, std::string> read_mesh(std::string_view name, std::string_view bytes,
                                                            std::uint64_t most) {
  std::string ext = extension_of(name);
  // Wraps the single mesh of an STL or OFF file in a list, so these formats return the same type
  // as AMF and 3MF.
  auto one = [](orvalinth::Result<Mesh, std::string> mesh) -> orvalinth::Result<std::vector<Mesh>, std::string> {
    if (!mesh) return orvalinth::unexpected(mesh.error());
    std::vector<Mesh> out;
    out.push_back(std::move(*mesh));
    return out;
  };
  if (ext == "stl") {
    if (bytes.size() >= 84) {
      std::uint32_t count = 0;
      std::memcpy(&count, bytes.data() + 80, 4);
      // Tells binary from text by size, not by a leading "solid", which binary headers may contain
      // as well. A count of 12 has to come with exactly 84 + 600 = 684 bytes; otherwise the file
      // is read as text. The sum is done in 64 bits because count x 50 can exceed 32.
      if (std::uint64_t{84} + std::uint64_t{count} * 50 == bytes.size()) return one(binary_stl(bytes, most));
    }
    return one(text_stl(bytes, most));
  }
  if (ext == "off") return one(off(bytes, most));
  if (ext == "amf") return amf(bytes, most);
  if (ext == "3mf") return three_mf(bytes, most);
  return orvalinth::unexpected("files of type ." + ext + " are not read");
}

// Parses line by line and pads at the end, once the longest row is known. The floor is updated as
// numbers are read, so the padding cannot affect it.
orvalinth::Result<Grid, std::string> read_grid(std::string_view bytes) {
  Grid grid;
  std::vector<std::vector<double>>& rows = grid.rows;
  std::size_t widest = 0;
  std::uint64_t points = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    Words words(line);
    std::vector<double> row;
    for (std::string_view w = words.next(); !w.empty(); w = words.next()) {
      double v;
      if (!number_of(w, v) || !std::isfinite(v)) return orvalinth::unexpected("not a number: " + std::string(w));
      row.push_back(v);
      // The floor starts at 0 and can only go down: a least value of 5 leaves it at 0, a least
      // value of 0.5 moves it to -0.5.
      grid.floor = std::min(grid.floor, v - 1);
    }
    if (row.empty()) continue;
    widest = std::max(widest, row.size());
    points += row.size();
    // The second test is on the padded size. One row of 4,000,000 numbers followed by a row of one
    // holds few more points than that, but padding would make it 8,000,000, beyond the limit of
    // 4,194,304.
    if (points > max_grid_points || std::uint64_t{widest} * (rows.size() + 1) > max_grid_points) {
      return orvalinth::unexpected(std::string("more points than the grid budget allows"));
    }
    rows.push_back(std::move(row));
  }
  for (auto& row : rows) row.resize(widest, 0.0);
  return grid;
}

namespace {

// Goes through unsigned char because a plain char may be signed, and a byte above 127 would then
// spread ones into the higher bits.
std::uint32_t big_endian(const char* p) {
  auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Undoes the filter of one scanline in place against the previous (already undone) one.
bool unfilter(std::uint8_t kind, std::uint8_t* row, const std::uint8_t* previous, std::size_t size, std::size_t step) {
  for (std::size_t i = 0; i < size; ++i) {
    // Bytes are undone from left to right in place, so row[i - step] already has its final value.
    // Neighbours beyond the left edge or above the first scanline count as 0.
    int left = i >= step ? row[i - step] : 0;
    int up = previous ? previous[i] : 0;
    int corner = previous && i >= step ? previous[i - step] : 0;
    int add = 0;
    switch (kind) {
      case 0: add = 0; break;
      case 1: add = left; break;
      case 2: add = up; break;
      // Summed as int, since two bytes can exceed 255: 200 and 100 average to 150, where a sum cut
      // to one byte would give 22.
      case 3: add = (left + up) / 2; break;
      case 4: {
        // Picks the neighbour closest to left + up - corner. For left 10, up 20 and corner 12, p
        // is 18 with distances 8, 2 and 6, so up is added. The order of the tests settles ties,
        // left before up before corner, and must stay as it is to match the encoder.
        int p = left + up - corner;
        int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - corner);
        add = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
        break;
      }
      default: return false;
    }
    // The cast wraps modulo 256, as the filter requires: 250 + 10 becomes 4.
    row[i] = static_cast<std::uint8_t>(row[i] + add);
  }
  return true;
}

}  // namespace

// Gathers the header, palette and packed data from the chunks, checks the format and size,
// inflates the data in one go, then undoes the filters and converts the pixels scanline by
// scanline.
orvalinth::Result<Grid, std::string> read_png(std::string_view bytes, bool invert) {
  auto fail = [](const char* why) { return orvalinth::unexpected(std::string(why)); };
  if (bytes.size() < 8 || bytes.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return fail("not a PNG image");
  std::uint32_t width = 0, height = 0;
  int depth = 0, kind = -1;
  std::string palette, packed;
  bool ended = false;
  for (std::size_t at = 8; at + 12 <= bytes.size() && !ended;) {
    std::uint32_t length = big_endian(bytes.data() + at);
    // The 12 bytes are the length, type and checksum around the data. The loop condition
    // guarantees they are there, so the subtraction cannot wrap, and the test keeps the reads
    // below inside the file.
    if (length > bytes.size() - at - 12) return fail("a chunk longer than the file");
    std::string_view type = bytes.substr(at + 4, 4);
    std::string_view data = bytes.substr(at + 8, length);
    std::uint32_t crc = big_endian(bytes.data() + at + 8 + length);
    // The checksum covers the type and the data but not the length field, hence the start at at +
    // 4 and the 4 extra bytes.
    if (libdeflate_crc32(0, bytes.data() + at + 4, length + 4) != crc) return fail("a chunk with a bad checksum");
    at += 12 + std::size_t{length};
    if (type == "IHDR") {
      if (length != 13) return fail("a bad header");
      width = big_endian(data.data());
      height = big_endian(data.data() + 4);
      depth = static_cast<unsigned char>(data[8]);
      kind = static_cast<unsigned char>(data[9]);
      if (data[10] != 0 || data[11] != 0) return fail("an unknown compression or filter method");
      if (data[12] != 0) return fail("interlaced images are not read");
    } else if (type == "PLTE") {
      palette = std::string(data);
    } else if (type == "IDAT") {
      // The image data is one compressed stream that may be cut at any byte into several chunks,
      // so the pieces are joined before inflating.
      packed.append(data);
    } else if (type == "IEND") {
      ended = true;
    }
  }
  // Samples per pixel for each colour type. An unknown type, or the -1 left when there was no
  // header, gives 0 and is refused below.
  int channels = kind == 0 ? 1 : kind == 2 ? 3 : kind == 3 ? 1 : kind == 4 ? 2 : kind == 6 ? 4 : 0;
  bool depth_ok = kind == 0 || kind == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || (kind == 0 && depth == 16))
                                         : (depth == 8 || depth == 16);
  if (channels == 0 || !depth_ok) return fail("an unknown pixel format");
  if (width == 0 || height == 0) return fail("an empty image");
  // Comes before the pixel buffer and the grid are allocated, so their sizes are bounded. Two
  // 32-bit sides multiply without overflow in 64 bits.
  if (std::uint64_t{width} * height > max_grid_points) return fail("more pixels than the grid budget allows");
  if (kind == 3 && palette.size() < 3) return fail("a palette image without its palette");
  std::size_t bits = static_cast<std::size_t>(channels) * static_cast<std::size_t>(depth);
  // Scanlines are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
  std::size_t row_bytes = (std::size_t{width} * bits + 7) / 8;
  // The distance in bytes to the matching byte of the pixel on the left, which the filters work
  // with: 3 for 8-bit RGB, 6 for 16-bit RGB, and 1 when pixels are smaller than a byte.
  std::size_t step = std::max<std::size_t>(bits / 8, 1);
  // The extra byte in each row is the filter type in front of the scanline.
  std::vector<std::uint8_t> pixels(std::size_t{height} * (row_bytes + 1));
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return fail("no memory to inflate the image");
  // The exact size is known, so nothing past it is ever inflated.
  if (libdeflate_zlib_decompress(inflater.get(), packed.data(), packed.size(), pixels.data(), pixels.size(), nullptr) !=
      LIBDEFLATE_SUCCESS) {
    return fail("image data that does not inflate to its size");
  }
  Grid grid;
  grid.rows.assign(height, std::vector<double>(width, 0.0));
  std::uint8_t* previous = nullptr;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* line = pixels.data() + std::size_t{y} * (row_bytes + 1);
    // Scanlines must be handled from top to bottom, because each is undone against the finished
    // one above it.
    if (!unfilter(line[0], line + 1, previous, row_bytes, step)) return fail("an unknown scanline filter");
    previous = line + 1;
    auto sample = [&](std::size_t x, int channel) -> double {
      std::size_t bit = (x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)) *
                        static_cast<std::size_t>(depth);
      const std::uint8_t* p = line + 1 + bit / 8;
      if (depth == 16) return p[0];  // the high byte
      if (depth == 8) return p[0];
      // Small samples are packed from the high bit down. At depth 2, pixel 5 starts at bit 10:
      // byte 1, offset 2, so the shift is 8 - 2 - 2 = 4 and the mask is 3.
      unsigned value = (p[0] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
      // Palette indices stay raw. Grey levels are stretched to 0..255, so the values 0 to 3 at
      // depth 2 become 0, 85, 170 and 255.
      return kind == 3 ? value : value * 255.0 / ((1u << depth) - 1);
    };
    for (std::uint32_t x = 0; x < width; ++x) {
      double r, g, b;
      if (kind == 3) {
        auto index = static_cast<std::size_t>(sample(x, 0));
        // Checks the last of the entry's three bytes. A palette of 6 bytes holds entries 0 and 1;
        // index 2 would need byte 8 and is refused.
        if (index * 3 + 2 >= palette.size()) return fail("a pixel beyond the palette");
        r = static_cast<unsigned char>(palette[index * 3]);
        g = static_cast<unsigned char>(palette[index * 3 + 1]);
        b = static_cast<unsigned char>(palette[index * 3 + 2]);
      } else if (channels <= 2) {
        r = g = b = sample(x, 0);
      } else {
        r = sample(x, 0), g = sample(x, 1), b = sample(x, 2);
      }
      double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      double value = (invert ? 1 - luminance : luminance) * 100 / 255;
      // Flips the image vertically: with a height of 3, scanline 0 goes to row 2.
      grid.rows[height - 1 - y][x] = value;
      grid.floor = std::min(grid.floor, value - 1);
    }
  }
  return grid;
}

// Points are laid out in four blocks: the grid entries row by row, one middle for each cell, the
// floor copies of the boundary, and the floor's middle. The face indices below rely on this order.
// Rows must have equal length, as the width is taken from the first; read_grid and read_png both
// see to that.
Mesh surface(const Grid& heights, bool centre) {
  const auto& grid = heights.rows;
  std::size_t rows = grid.size();
  std::size_t columns = rows ? grid[0].size() : 0;
  if (rows < 2 || columns < 2) return {};
  double floor = heights.floor;
  // The grid spans columns - 1 units, not columns: 5 columns centred run from -2 to 2.
  double ox = centre ? -(static_cast<double>(columns) - 1) / 2 : 0;
  double oy = centre ? -(static_cast<double>(rows) - 1) / 2 : 0;
  std::vector<Vec3> points;
  std::vector<std::vector<std::uint32_t>> faces;
  auto top = [&](std::size_t r, std::size_t c) { return static_cast<std::uint32_t>(r * columns + c); };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      points.push_back({ox + static_cast<double>(c), oy + static_cast<double>(r), grid[r][c]});
    }
  }
  for (std::size_t r = 1; r < rows; ++r) {
    for (std::size_t c = 1; c < columns; ++c) {
      double mean = (grid[r - 1][c - 1] + grid[r - 1][c] + grid[r][c - 1] + grid[r][c]) / 4;
      auto middle = static_cast<std::uint32_t>(points.size());
      points.push_back({ox + static_cast<double>(c) - 0.5, oy + static_cast<double>(r) - 0.5, mean});
      // The cell's corners counterclockwise seen from above, so the four triangles around the
      // middle face up.
      std::uint32_t a = top(r - 1, c - 1), b = top(r - 1, c), d = top(r, c), e = top(r, c - 1);
      faces.push_back({a, b, middle});
      faces.push_back({b, d, middle});
      faces.push_back({d, e, middle});
      faces.push_back({e, a, middle});
    }
  }
  // The boundary counterclockwise seen from above, then the walls and the floor fanned from its
  // middle.
  std::vector<std::uint32_t> ring;
  // Each of the four loops stops one short of its corner, and the next one starts there, so no
  // corner appears twice. A grid of 2 rows and 3 columns gives 0, 1, 2, 5, 4, 3.
  for (std::size_t c = 0; c + 1 < columns; ++c) ring.push_back(top(0, c));
  for (std::size_t r = 0; r + 1 < rows; ++r) ring.push_back(top(r, columns - 1));
  for (std::size_t c = columns - 1; c > 0; --c) ring.push_back(top(rows - 1, c));
  for (std::size_t r = rows - 1; r > 0; --r) ring.push_back(top(r, 0));
  auto bottom_start = static_cast<std::uint32_t>(points.size());
  // Floor points follow the order of the ring, so the one below ring[i] is bottom_start + i.
  for (std::uint32_t i : ring) points.push_back({points[i].x, points[i].y, floor});
  auto floor_middle = static_cast<std::uint32_t>(points.size());
  points.push_back({ox + (static_cast<double>(columns) - 1) / 2, oy + (static_cast<double>(rows) - 1) / 2, floor});
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // Wraps round, so the last wall joins the end of the ring to its start.
    std::size_t j = (i + 1) % ring.size();
    auto bi = static_cast<std::uint32_t>(bottom_start + i), bj = static_cast<std::uint32_t>(bottom_start + j);
    // Runs along the top edge from j to i, against the direction of the surface triangle on that
    // edge, so the wall faces outward. The floor triangle reverses the bottom edge in the same way
    // and faces down.
    faces.push_back({ring[j], ring[i], bi, bj});
    faces.push_back({bj, bi, floor_middle});
  }
  return orvalinth_csg::primitive::polyhedron(points, faces, true);
}

}  // namespace orvalinth_openscad::imports
