// Arbitrary bytes read as an OpenSCAD program whose folder holds a few sibling files (a library,
// an include that includes itself, one that is not UTF-8, meshes to import and a height grid),
// then every node meshed. Files may also travel in the input itself, so that their bytes are
// mutated too: after the program, each line "--- <name>" starts a file of that name running to
// the next such line or the end.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "orvalinth_openscad/reader.hpp"

namespace {

class Siblings final : public orvalinth::neighbours::Neighbours {
 public:
  std::map<std::string, std::string, std::less<>> carried;

  std::optional<std::string> read(std::string_view name) const override {
    if (auto it = carried.find(name); it != carried.end()) return it->second;
    static const std::map<std::string, std::string, std::less<>>* files = new std::map<std::string, std::string, std::less<>>{
        {"lib.scad", "module part(s = 1) cube(s); function twice(x) = 2 * x; use <lib.scad>\n"},
        {"self.scad", "include <self.scad>\nx = 1;\n"},
        {"shapes.scad", "sphere(2, $fn = 8); translate([3, 0, 0]) cylinder(h = 2, r1 = 1, r2 = 0);\n"},
        {"bad.scad", std::string("cube(\xff);")},
        {"t.off", "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n"},
        {"t.stl", "solid t\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
                  "endfacet\nendsolid t\n"},
        {"h.dat", "0 1 2\n3 4\n# end\n"},
        {"g.png", std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02\x08\x00\x00\x00\x00\xb8\x1f\x39\xc6\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\x60\x68\xf8\xcf\xf0\xff\x3f\x03\x00\x0c\xfe\x03\x7e\x82\xef\xf5\x88\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 73)},
    };
    auto it = files->find(name);
    if (it == files->end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Siblings siblings;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view marker = "\n--- ";
  std::size_t at = bytes.find(marker);
  std::string_view program = bytes.substr(0, at);
  while (at != std::string_view::npos) {
    std::size_t name_start = at + marker.size();
    std::size_t name_end = bytes.find('\n', name_start);
    if (name_end == std::string_view::npos) break;
    std::size_t next = bytes.find(marker, name_end);
    std::size_t content_end = next == std::string_view::npos ? bytes.size() : next;
    siblings.carried[std::string(bytes.substr(name_start, name_end - name_start))] =
        std::string(bytes.substr(name_end + 1, content_end - name_end - 1));
    at = next;
  }
  auto doc = orvalinth_openscad::OpenScadReader::read({reinterpret_cast<const std::uint8_t*>(program.data()), program.size()},
                                                      std::nullopt, siblings);
  if (!doc) return 0;
  for (std::size_t i = 0; i < doc->nodes.size(); ++i) (void)doc->get_mesh(i);
  return 0;
}
