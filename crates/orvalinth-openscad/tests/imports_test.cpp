// import of flat drawings (DXF, SVG) swept by linear_extrude, and of AMF and 3MF meshes, against
// the volumes and boxes OpenSCAD 2021.01 gives for the same programs and files
// (`openscad -o x.stl`), their messages for files they cannot use, and damaged files.
#include <gtest/gtest.h>

#include <array>

#include "import.hpp"
#include "import_2d.hpp"
#include "orvalinth/format.hpp"
#include "scad_support.hpp"
#include "xml.hpp"

namespace scad_imports {

using scad_test::Files;

std::string dxf_of(const std::vector<std::string>& entities, const std::string& blocks = "") {
  std::string out;
  if (!blocks.empty()) out += "0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n";
  out += "0\nSECTION\n2\nENTITIES\n";
  for (const std::string& e : entities) out += e;
  return out + "0\nENDSEC\n0\nEOF\n";
}

std::string polyline(const std::vector<std::array<double, 2>>& points, bool closed, const std::string& layer = "0") {
  std::string out = "0\nLWPOLYLINE\n8\n" + layer + "\n90\n" + std::to_string(points.size()) + "\n70\n" +
                    (closed ? "1" : "0") + "\n";
  for (const auto& p : points) out += "10\n" + orvalinth::plain(p[0]) + "\n20\n" + orvalinth::plain(p[1]) + "\n";
  return out;
}

std::string line(double x1, double y1, double x2, double y2, const std::string& layer = "0") {
  return "0\nLINE\n8\n" + layer + "\n10\n" + orvalinth::plain(x1) + "\n20\n" + orvalinth::plain(y1) +
         "\n11\n" + orvalinth::plain(x2) + "\n21\n" + orvalinth::plain(y2) + "\n";
}

// The cube [0, 2]^3: its corners and outward (counterclockwise) triangles.
constexpr double cube_points[8][3] = {{0, 0, 0}, {0, 0, 2}, {0, 2, 0}, {0, 2, 2}, {2, 0, 0}, {2, 0, 2}, {2, 2, 0}, {2, 2, 2}};
constexpr int cube_triangles[12][3] = {{0, 1, 3}, {0, 2, 6}, {0, 3, 2}, {0, 4, 5}, {0, 5, 1}, {0, 6, 4},
                                       {1, 5, 3}, {2, 3, 6}, {3, 5, 7}, {3, 7, 6}, {4, 6, 5}, {5, 6, 7}};

// An AMF file of one cube per offset, each its own object.
std::string amf_cubes(const std::vector<double>& offsets) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<amf unit=\"millimeter\">\n";
  for (std::size_t o = 0; o < offsets.size(); ++o) {
    out += " <object id=\"" + std::to_string(o) + "\"><mesh><vertices>\n";
    for (const auto& p : cube_points) {
      out += "  <vertex><coordinates><x>" + orvalinth::plain(p[0] + offsets[o]) + "</x><y> " +
             orvalinth::plain(p[1]) + " </y><z>" + orvalinth::plain(p[2]) + "</z></coordinates></vertex>\n";
    }
    out += " </vertices><volume>\n";
    for (const auto& t : cube_triangles) {
      out += "  <triangle><v1>" + std::to_string(t[0]) + "</v1><v2>" + std::to_string(t[1]) + "</v2><v3>" +
             std::to_string(t[2]) + "</v3></triangle>\n";
    }
    out += " </volume></mesh></object>\n";
  }
  return out + "</amf>\n";
}

// A 3MF model of the cube as object 1, object 2 made of object 1 moved by (1, 1, 1), and the
// given build.
std::string model_3mf(const std::string& build) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<model xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\""
      " unit=\"millimeter\"><resources><object id=\"1\" type=\"model\"><mesh><vertices>";
  for (const auto& p : cube_points) {
    out += "<vertex x=\"" + orvalinth::plain(p[0]) + "\" y=\"" + orvalinth::plain(p[1]) + "\" z=\"" +
           orvalinth::plain(p[2]) + "\" />";
  }
  out += "</vertices><triangles>";
  for (const auto& t : cube_triangles) {
    out += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
           std::to_string(t[2]) + "\"/>";
  }
  out += "</triangles></mesh></object><object id=\"2\" type=\"model\"><components>"
         "<component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 1 1 1\"/></components></object></resources>";
  return out + build + "</model>\n";
}

std::uint32_t zip_crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void zip_put(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A zip archive of stored members.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out, directory;
  for (const auto& [name, data] : members) {
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint32_t crc = zip_crc32(data);
    auto size = static_cast<std::uint32_t>(data.size());
    zip_put(out, 0x04034b50, 4);
    zip_put(out, 20, 2), zip_put(out, 0, 2), zip_put(out, 0, 2), zip_put(out, 0, 4);
    zip_put(out, crc, 4), zip_put(out, size, 4), zip_put(out, size, 4);
    zip_put(out, static_cast<std::uint32_t>(name.size()), 2), zip_put(out, 0, 2);
    out += name + data;
    zip_put(directory, 0x02014b50, 4);
    zip_put(directory, 20, 2), zip_put(directory, 20, 2), zip_put(directory, 0, 2), zip_put(directory, 0, 2);
    zip_put(directory, 0, 4), zip_put(directory, crc, 4), zip_put(directory, size, 4), zip_put(directory, size, 4);
    zip_put(directory, static_cast<std::uint32_t>(name.size()), 2), zip_put(directory, 0, 2), zip_put(directory, 0, 2);
    zip_put(directory, 0, 2), zip_put(directory, 0, 2), zip_put(directory, 0, 4), zip_put(directory, offset, 4);
    directory += name;
  }
  auto at = static_cast<std::uint32_t>(out.size());
  out += directory;
  zip_put(out, 0x06054b50, 4), zip_put(out, 0, 2), zip_put(out, 0, 2);
  zip_put(out, static_cast<std::uint32_t>(members.size()), 2), zip_put(out, static_cast<std::uint32_t>(members.size()), 2);
  zip_put(out, static_cast<std::uint32_t>(directory.size()), 4), zip_put(out, at, 4), zip_put(out, 0, 2);
  return out;
}

std::string package_3mf(const std::string& model, const std::string& part = "3D/3dmodel.model") {
  return zip_of({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                 {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
                 {part, model}});
}

std::string svg_of(const std::string& page, const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" " + page + ">\n" +
         body + "\n</svg>\n";
}

Files import_files() {
  std::string triangle_block = "0\nBLOCK\n2\ntri\n10\n1\n20\n0\n" + line(1, 0, 3, 0) + line(3, 0, 1, 2) + line(1, 2, 1, 0) +
                               "0\nENDBLK\n";
  const char* plain = "width=\"100\" height=\"50\"";
  return Files({
      // Two squares, one inside the other: a square with a hole.
      {"holed.dxf", dxf_of({polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true),
                            polyline({{2, 2}, {4, 2}, {4, 4}, {2, 4}}, true)})},
      // Three lines of a square, given in no order, one reversed: closed when joined.
      {"lines.DXF", dxf_of({line(10, 0, 10, 10), line(10, 0, 0, 0), line(0, 10, 10, 10)})},
      {"layers.dxf", dxf_of({polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true, "a"),
                             polyline({{20, 0}, {21, 0}, {21, 1}, {20, 1}}, true, "b"),
                             "0\nCIRCLE\n8\na\n10\n30\n20\n0\n40\n2\n",
                             "0\nARC\n8\nc\n10\n0\n20\n0\n40\n5\n50\n0\n51\n180\n", line(-5, 0, 5, 0, "c"),
                             "0\nELLIPSE\n8\ne\n10\n0\n20\n0\n11\n4\n21\n0\n40\n0.5\n41\n0\n42\n6.283185307179586\n",
                             "0\nPOLYLINE\n8\np\n66\n1\n70\n1\n0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n4\n20\n0\n"
                             "0\nVERTEX\n10\n4\n20\n3\n0\nSEQEND\n"})},
      {"insert.dxf", dxf_of({"0\nINSERT\n2\ntri\n10\n10\n20\n0\n41\n2\n42\n3\n50\n90\n"}, triangle_block)},
      {"page_mm.svg", svg_of("width=\"100mm\" height=\"50mm\" viewBox=\"0 0 200 100\"",
                             "<rect x=\"10\" y=\"10\" width=\"20\" height=\"10\"/>")},
      {"shapes.svg", svg_of(plain, "<rect x=\"10\" y=\"10\" width=\"20\" height=\"10\"/>"
                                   "<path d=\"M 50 10 l 10 0 l 0 10 z\" /><circle cx=\"80\" cy=\"30\" r=\"5\"/>")},
      {"stroke.svg", svg_of(plain, "<path d=\"M 10 10 L 30 10\" stroke=\"black\" stroke-width=\"2\" fill=\"none\"/>")},
      {"curve.svg", svg_of(plain, "<g transform=\"translate(10,5) rotate(90)\"><rect x=\"0\" y=\"0\" width=\"20\" "
                                  "height=\"10\"/></g><path d=\"M 50 10 C 60 10 60 20 50 20 Z\" />")},
      {"px.svg", svg_of("width=\"100px\" height=\"50px\"", "<rect x=\"10\" y=\"10\" width=\"20\" height=\"10\"/>")},
      {"filled.svg", svg_of(plain, "<path d=\"M 10 10 L 30 10 L 30 30 Z\" stroke=\"black\" stroke-width=\"2\" "
                                   "style=\"fill:red\"/>")},
      {"polyline.svg", svg_of(plain, "<polyline points=\"10,10 30,10 30,30\" stroke-width=\"2\" style=\"fill: none\"/>")},
      {"curve_stroke.svg", svg_of(plain, "<path d=\"M 10 10 C 20 0 30 20 40 10\" stroke-width=\"2\" fill=\"none\"/>")},
      {"sharp_stroke.svg", svg_of(plain, "<path d=\"M 10 10 L 20 10 L 10 12\" stroke-width=\"2\" fill=\"none\"/>")},
      {"open.svg", svg_of(plain, "<path d=\"M10,10L30,10 30,30\" />")},
      {"no_page.svg", svg_of("", "<rect x=\"10\" y=\"10\" width=\"20\" height=\"10\"/>")},
      {"view_box.svg", svg_of("viewBox=\"0 0 200 100\"", "<rect x=\"10\" y=\"10\" width=\"20\" height=\"10\"/>")},
      {"rounded.svg", svg_of(plain, "<rect x=\"10\" y=\"10\" width=\"20\" height=\"10\" rx=\"3\"/>")},
      {"unfilled.svg", svg_of(plain, "<path d=\"M 0 0 L 10 0 L 10 10 Z M 20 0 L 30 0 L 30 10 Z\" stroke=\"black\" "
                                     "fill=\"none\" stroke-width=\"1\"/>")},
      {"ellipse.svg", svg_of(plain, "<ellipse cx=\"0\" cy=\"0\" rx=\"10\" ry=\"5\"/>")},
      {"arc.svg", svg_of(plain, "<path d=\"M 0 0 A 10 10 0 0 1 20 0 Z\"/>")},
      {"skipped.svg", svg_of(plain, "<defs><rect width=\"50\" height=\"50\"/></defs><rect width=\"5\" height=\"5\" "
                                    "style=\"display:none\"/><text x=\"0\" y=\"0\">A &amp; B</text>"
                                    "<polygon points=\"0 0 4 0 4 4\"/>")},
      {"cubes.amf", amf_cubes({0})},
      {"two.amf", amf_cubes({0, 1})},
      {"zipped.amf", zip_of({{"two.amf", amf_cubes({0, 1})}})},
      {"plain.3mf", package_3mf(model_3mf(""))},
      {"built.3mf", package_3mf(model_3mf("<build><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 10 0 0\"/>"
                                          "<item objectid=\"2\"/></build>"))},
      {"elsewhere.3mf", package_3mf(model_3mf("<build><item objectid=\"1\"/></build>"), "3D/part.model")},
      // Files that cannot be used.
      {"broken.svg", "<svg><rect></svg>"},
      {"not_svg.svg", "<html><rect width=\"1\" height=\"1\"/></html>"},
      {"bad_code.dxf", "0\nSECTION\n2\nENTITIES\nzero\nLINE\n"},
      {"empty.dxf", dxf_of({"0\nTEXT\n1\nhello\n"})},
      {"model_missing.3mf", zip_of({{"3D/readme.txt", "hello"}})},
      {"not_zip.3mf", "PK but nothing more"},
      {"bad_corner.3mf", package_3mf(model_3mf("").replace(model_3mf("").find("v3=\"3\""), 6, "v3=\"9\""))},
      {"bad_corner.amf", "<amf><object><mesh><vertices><vertex><coordinates><x>0</x><y>0</y><z>0</z></coordinates>"
                         "</vertex></vertices><volume><triangle><v1>0</v1><v2>0</v2><v3>1</v3></triangle></volume>"
                         "</mesh></object></amf>"},
      {"bad_number.amf", "<amf><object><mesh><vertices><vertex><coordinates><x>one</x></coordinates></vertex>"
                         "</vertices></mesh></object></amf>"},
      {"unclosed.amf", "<amf><object><mesh>"},
  });
}

struct ImportVolume {
  const char* program;
  double volume;              // OpenSCAD's, unless the comment says
  std::array<double, 6> box;  // x, y, z low, then high
  double tolerance = 1e-4;    // relative, on the volume
};

class ImportVolumes : public testing::TestWithParam<ImportVolume> {};

TEST_P(ImportVolumes, AsOpenScadBuildsThem) {
  const ImportVolume& c = GetParam();
  auto doc = scad_test::read(c.program, import_files());
  ASSERT_TRUE(doc) << c.program << ": " << doc.error().message();
  EXPECT_EQ(doc->diagnostics, std::vector<std::string>{}) << c.program;
  EXPECT_NEAR(scad_test::volume(*doc), c.volume, c.tolerance * (1 + c.volume)) << c.program;
  std::array<double, 6> box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  for (std::size_t i = 0; i < doc->nodes.size(); ++i) {
    for (const auto& p : doc->get_mesh(i)->positions) {
      double v[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) box[k] = std::min(box[k], v[k]), box[k + 3] = std::max(box[k + 3], v[k]);
    }
  }
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], c.box[k], 1e-4) << c.program << " box " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportVolumes,
    testing::Values(
        // DXF: outlines fill even-odd; lines join end to end; a chain left open is closed.
        ImportVolume{"linear_extrude(1) import(\"holed.dxf\");", 96, {0, 0, 0, 10, 10, 1}},
        ImportVolume{"linear_extrude(1) import(\"lines.DXF\");", 100, {0, 0, 0, 10, 10, 1}},
        ImportVolume{"linear_extrude(1) import(\"holed.dxf\", origin = [1, 2], scale = 2);", 384, {-2, -4, 0, 18, 16, 1}},
        // Layers; circles, arcs and ellipses segmented by the import's resolution. OpenSCAD
        // snaps DXF points to a 0.001 grid, so its arc and ellipse differ in the fifth digit.
        ImportVolume{"linear_extrude(1) import(\"layers.dxf\", layer = \"a\", $fn = 16);", 112.24542, {0, -2, 0, 32, 10, 1}},
        ImportVolume{"linear_extrude(1) import(\"layers.dxf\", layer = \"b\");", 1, {20, 0, 0, 21, 1, 1}},
        ImportVolume{"linear_extrude(1) import(\"layers.dxf\", layer = \"c\", $fn = 16);", 38.263539,
                     {-5, 0, 0, 5, 5, 1}, 2e-4},
        ImportVolume{"linear_extrude(1) import(\"layers.dxf\", layername = \"e\", $fn = 16);", 24.489323,
                     {-4, -2, 0, 4, 2, 1}, 2e-4},
        // Old-style polylines, which OpenSCAD 2021.01 does not read (it warns and draws nothing).
        ImportVolume{"linear_extrude(1) import(\"layers.dxf\", layer = \"p\");", 6, {0, 0, 0, 4, 3, 1}},
        // A block placed by an insert: scaled, turned, moved, from its base point (1, 0).
        // OpenSCAD 2021.01 leaves out the base point and gives the box 4..10 x 2..6.
        ImportVolume{"linear_extrude(1) import(\"insert.dxf\");", 12, {4, 0, 0, 10, 4, 1}},
        ImportVolume{"rotate_extrude($fn = 4) translate([5, 0]) scale(0.1) import(\"holed.dxf\");", 21.152,
                     {-6, -6, 0, 6, 6, 1}},
        // SVG: the view box maps user units to the page's millimetres, y turned up from the
        // page's foot; without a view box a user unit is a millimetre, and the foot is the
        // height read as points (px at 96 to the inch).
        ImportVolume{"linear_extrude(1) import(\"page_mm.svg\");", 50, {5, 40, 0, 15, 45, 1}},
        ImportVolume{"linear_extrude(1) import(\"shapes.svg\");", 328.216599, {10, -17.3611, 0, 85, 7.63889, 1}},
        ImportVolume{"linear_extrude(1) import(\"px.svg\");", 200, {10, -6.77083, 0, 30, 3.22917, 1}},
        ImportVolume{"linear_extrude(1) import(\"no_page.svg\");", 200, {10, -20, 0, 30, -10, 1}},
        ImportVolume{"linear_extrude(1) import(\"view_box.svg\");", 24.890499, {3.52778, 28.2222, 0, 10.5833, 31.75, 1}},
        // Group transforms, and cubic curves in 20 steps.
        ImportVolume{"linear_extrude(1) import(\"curve.svg\");", 259.750174, {0, -7.3611, 0, 57.5, 12.6389, 1}},
        // Strokes of open lines, squared off at the ends; outlines keep their fill only; an
        // open path is stroked 1 wide.
        ImportVolume{"linear_extrude(1) import(\"stroke.svg\");", 44, {9, 6.63889, 0, 31, 8.63889, 1}},
        ImportVolume{"linear_extrude(1) import(\"filled.svg\");", 200, {10, -12.3611, 0, 30, 7.63889, 1}},
        ImportVolume{"linear_extrude(1) import(\"polyline.svg\");", 84, {9, -13.3611, 0, 31, 8.63889, 1}},
        ImportVolume{"linear_extrude(1) import(\"open.svg\");", 41, {9.5, -12.8611, 0, 30.5, 8.13889, 1}},
        // A curve's stroke is one mitred outline (OpenSCAD's lowest y, 3.75598, is rounded); a
        // turn sharper than a right angle is squared off per segment here, where OpenSCAD
        // mitres it (36.1088, box 8.82 .. 21.08 x 4.46 .. 8.64).
        ImportVolume{"linear_extrude(1) import(\"curve_stroke.svg\");", 69.441511, {8.59009, 3.75586, 0, 41.4099, 11.5219, 1}},
        ImportVolume{"linear_extrude(1) import(\"sharp_stroke.svg\");", 36.360392, {8.82330, 4.46219, 0, 21.17670, 8.81559, 1}},
        // Closed outlines are filled even with fill="none".
        ImportVolume{"linear_extrude(1) import(\"unfilled.svg\");", 100, {0, 7.63889, 0, 30, 17.6389, 1}},
        // Circles and ellipses in 40 segments; arcs, and the corners of rounded rectangles, in
        // 4 steps and one more per 18 degrees.
        ImportVolume{"linear_extrude(1) import(\"ellipse.svg\");", 156.434408, {-10, 12.6389, 0, 10, 22.6389, 1}},
        ImportVolume{"linear_extrude(1) import(\"arc.svg\");", 155.764570, {0, 17.6389, 0, 20, 27.6389, 1}},
        ImportVolume{"linear_extrude(1) import(\"rounded.svg\");", 192.130803, {10, -2.3611, 0, 30, 7.63889, 1}},
        // Definitions, hidden shapes and text draw nothing.
        ImportVolume{"linear_extrude(1) import(\"skipped.svg\");", 8, {0, 13.6389, 0, 4, 17.6389, 1}},
        // A drawing under 2-D operations.
        ImportVolume{"linear_extrude(1) offset(delta = 1) translate([1, 0]) import(\"holed.dxf\");", 144,
                     {0, -1, 0, 12, 11, 1}},
        // AMF: each object a mesh, the objects united; zipped files read alike.
        ImportVolume{"import(\"cubes.amf\");", 8, {0, 0, 0, 2, 2, 2}},
        ImportVolume{"import(\"two.amf\");", 12, {0, 0, 0, 3, 2, 2}},
        ImportVolume{"translate([0, 0, 5]) import(\"zipped.amf\");", 12, {0, 0, 5, 3, 2, 7}},
        // 3MF: without a build every mesh object as it stands (OpenSCAD's own files); with one,
        // the items placed by their transforms and components followed. OpenSCAD 2021.01
        // reads every mesh object where it stands and gives 8 for built.3mf.
        ImportVolume{"import(\"plain.3mf\");", 8, {0, 0, 0, 2, 2, 2}},
        ImportVolume{"import(\"built.3mf\");", 16, {1, 0, 0, 12, 3, 3}},
        ImportVolume{"difference() { import(\"elsewhere.3mf\"); cube(1); }", 7, {0, 0, 0, 2, 2, 2}}));

TEST(Imports, FilesThatCannotBeUsedSayWhy) {
  auto lines = scad_test::lines_of(
      "linear_extrude(1) import(\"broken.svg\"); linear_extrude(1) import(\"not_svg.svg\");"
      "linear_extrude(1) import(\"bad_code.dxf\"); linear_extrude(1) import(\"empty.dxf\");"
      "linear_extrude(1) import(\"../up.dxf\"); linear_extrude(1) import(\"gone.svg\");"
      "import(\"model_missing.3mf\"); import(\"not_zip.3mf\"); import(\"bad_corner.3mf\"); import(\"bad_corner.amf\");"
      "import(\"bad_number.amf\"); import(\"unclosed.amf\");",
      import_files());
  std::vector<std::string> expected{
      "geometry not built: import of broken.svg (not an SVG drawing: an end tag that closes no open tag at byte 11)",
      "geometry not built: import of not_svg.svg (not an SVG drawing: no <svg> element)",
      "geometry not built: import of bad_code.dxf (a group code that is not a number: zero)",
      "geometry not built: import (outside the program's folder: ../up.dxf)",
      "geometry not built: import (not found: gone.svg)",
      "geometry not built: import of model_missing.3mf (no model in the archive)",
      "geometry not built: import of not_zip.3mf (invalid Zip archive: Could not find EOCD)",
      "geometry not built: import of bad_corner.3mf (a triangle corner that is not a vertex)",
      "geometry not built: import of bad_corner.amf (a triangle corner that is not a vertex)",
      "geometry not built: import of bad_number.amf (not a number: <x>one)",
      "geometry not built: import of unclosed.amf (not an AMF file: the text ends inside <mesh>)"};
  EXPECT_EQ(lines, expected);
}

TEST(Imports, XmlEventsReferencesAndErrors) {
  orvalinth_openscad::xml::Reader reader(
      "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x \"y\">]><s:a k='1 &lt; 2' n=\"&#65;&#x42;&#xD800;&#x1F600;\">"
      "t&amp;u<![CDATA[<raw>]]><b/></s:a>");
  using Kind = orvalinth_openscad::xml::Reader::Kind;
  ASSERT_EQ(reader.next(), Kind::open);
  EXPECT_EQ(reader.name(), "a");
  ASSERT_NE(reader.attribute("k"), nullptr);
  EXPECT_EQ(*reader.attribute("k"), "1 < 2");
  // A reference to a surrogate half reads as U+FFFD, never as ill-formed UTF-8.
  EXPECT_EQ(*reader.attribute("n"), "AB\xEF\xBF\xBD\xF0\x9F\x98\x80");
  ASSERT_EQ(reader.next(), Kind::text);
  EXPECT_EQ(reader.text(), "t&u");
  ASSERT_EQ(reader.next(), Kind::text);
  EXPECT_EQ(reader.text(), "<raw>");
  ASSERT_EQ(reader.next(), Kind::open);
  EXPECT_EQ(reader.depth(), 2u);
  ASSERT_EQ(reader.next(), Kind::close);
  EXPECT_EQ(reader.name(), "b");
  ASSERT_EQ(reader.next(), Kind::close);
  EXPECT_EQ(reader.next(), Kind::end);
  EXPECT_EQ(reader.next(), Kind::end);
  for (const char* bad : {"<a>", "<a></b>", "<a b></a>", "<a b=c></a>", "<a>&bogus;</a>", "<!-- open", "<a b=\"1></a>",
                          "</a>", "<a>&#x110000;</a>"}) {
    orvalinth_openscad::xml::Reader r(bad);
    Kind k;
    int steps = 0;
    while ((k = r.next()) != Kind::end && k != Kind::error && ++steps < 100) {
    }
    EXPECT_EQ(k, Kind::error) << bad;
    EXPECT_FALSE(r.text().empty()) << bad;
  }
}

// Outlines nested three deep: the square, its hole, and an island in the hole.
TEST(Imports, EvenOddNesting) {
  std::vector<std::vector<orvalinth_openscad::imports::Vec2>> rings{
      {{3, 3}, {7, 3}, {7, 7}, {3, 7}},  // island, listed first
      {{0, 0}, {0, 10}, {10, 10}, {10, 0}},  // outer, clockwise
      {{1, 1}, {9, 1}, {9, 9}, {1, 9}}};  // hole, counterclockwise
  auto regions = orvalinth_openscad::imports::even_odd(rings);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].holes.size(), 1u);
  EXPECT_GT(orvalinth_2d::region::signed_area(regions[0].outer), 0);
  EXPECT_LT(orvalinth_2d::region::signed_area(regions[0].holes[0]), 0);
  EXPECT_EQ(orvalinth_2d::region::signed_area(regions[0].outer), 100);
  EXPECT_EQ(orvalinth_2d::region::signed_area(regions[1].outer), 16);
}

// Every prefix of each file, and the file with each byte flipped, is read or refused with a
// reason: never a crash or a read past the bytes (the sanitizer runs watch the latter).
TEST(Imports, DamagedFilesAreReadOrRefused) {
  Files files = import_files();
  for (const char* name : {"layers.dxf", "insert.dxf", "curve.svg", "skipped.svg", "cubes.amf", "zipped.amf", "built.3mf"}) {
    auto whole = files.read(name);
    ASSERT_TRUE(whole) << name;
    auto read = [&](std::string_view bytes) {
      if (orvalinth_openscad::imports::is_drawing(name)) {
        auto r = orvalinth_openscad::imports::read_drawing(name, bytes, {});
        return r ? std::string() : r.error();
      }
      auto m = orvalinth_openscad::imports::read_mesh(name, bytes, 1000);
      return m ? std::string() : m.error();
    };
    EXPECT_EQ(read(*whole), "") << name;
    for (std::size_t size = 0; size < whole->size(); ++size) (void)read(whole->substr(0, size));
    for (std::size_t at = 0; at < whole->size(); ++at) {
      std::string flipped = *whole;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
      (void)read(flipped);
    }
  }
}

// Drawings whose curves or inserts would make more than a read may hold are refused; inserts
// stop sixteen deep.
TEST(Imports, DrawingsBeyondTheBudgetAreRefused) {
  std::string blocks = "0\nBLOCK\n2\nb0\n" + line(0, 0, 1, 0) + line(1, 0, 1, 1) + line(1, 1, 0, 0) + "0\nENDBLK\n";
  for (int level = 1; level <= 20; ++level) {
    std::string inner = "b" + std::to_string(level - 1);
    blocks += "0\nBLOCK\n2\nb" + std::to_string(level) + "\n0\nINSERT\n2\n" + inner + "\n0\nINSERT\n2\n" + inner +
              "\n10\n" + std::to_string(1 << level) + "\n0\nENDBLK\n";
  }
  auto deep = orvalinth_openscad::imports::read_drawing("deep.dxf", dxf_of({"0\nINSERT\n2\nb20\n"}, blocks), {});
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_TRUE(deep->empty());
  auto shallow = orvalinth_openscad::imports::read_drawing("deep.dxf", dxf_of({"0\nINSERT\n2\nb3\n"}, blocks), {});
  ASSERT_TRUE(shallow) << shallow.error();
  EXPECT_EQ(shallow->size(), 8u);  // the triangle at x = 0, 2, .. 14
  std::string self = dxf_of({"0\nINSERT\n2\nloop\n"},
                            "0\nBLOCK\n2\nloop\n0\nINSERT\n2\nloop\n0\nINSERT\n2\nloop\n0\nINSERT\n2\nloop\n0\nENDBLK\n");
  auto looped = orvalinth_openscad::imports::read_drawing("self.dxf", self, {});
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "more than 1048576 entities drawn through inserts");
  // Curves are counted before they are made (here against a budget of 1,000 points).
  orvalinth_openscad::imports::DrawingOptions small;
  small.fn = 400;
  small.most_points = 1000;
  std::string circles;
  for (int i = 0; i < 2; ++i) circles += "0\nCIRCLE\n10\n" + std::to_string(i * 10) + "\n20\n0\n40\n2\n";
  auto two = orvalinth_openscad::imports::read_drawing("c.dxf", dxf_of({circles}), small);
  ASSERT_TRUE(two) << two.error();
  circles += "0\nCIRCLE\n10\n20\n20\n0\n40\n2\n";
  auto three = orvalinth_openscad::imports::read_drawing("c.dxf", dxf_of({circles}), small);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error(), "more than 1000 points");
  std::string path = "<svg><path d=\"M 0 0";
  for (int i = 0; i < 600; ++i) path += " l 1 1 l 1 -1";
  auto long_path = orvalinth_openscad::imports::read_drawing("p.svg", path + " z\"/></svg>", small);
  ASSERT_FALSE(long_path);
  EXPECT_EQ(long_path.error(), "more than 1000 points");
  EXPECT_EQ(orvalinth_openscad::imports::DrawingOptions{}.most_points, std::uint64_t{1} << 22);
}

}  // namespace scad_imports
