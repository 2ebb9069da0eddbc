#pragma once
// Files a program brings in: meshes for `import` (STL, text or binary, OFF, AMF and 3MF; flat
// drawings are read by import_2d.hpp) and height grids
// for `surface` (OpenSCAD's text data files). Names are read through the program folder's
// sibling-file reader only, relative to that folder: absolute names and names that climb out of
// it are refused, as is anything the reader does not give (not a regular file, unreadable).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/mesh.hpp"
#include "orvalinth/neighbours.hpp"
#include "orvalinth/result.hpp"

namespace orvalinth_openscad::imports {

// The most points a surface grid may hold.
inline constexpr std::uint64_t max_grid_points = std::uint64_t{1} << 22;

// A whole word as a number (a leading "+" allowed).
bool number_of(std::string_view word, double& out);

// The lower-case extension of a file name ("" when it has none).
std::string extension_of(std::string_view name);

// The bytes of the sibling `name`, or the reason it cannot be read ("not found: ...", "outside
// the program's folder: ...").
orvalinth::Result<std::string, std::string> fetch(std::string_view name, const orvalinth::neighbours::Neighbours& files);

// The triangles of an STL (text or binary), OFF, AMF or 3MF file, faces outward as the file
// lists them: one mesh per object (AMF objects, 3MF build items), to be united. The error says
// what is wrong. `most` caps the triangles read.
orvalinth::Result<std::vector<orvalinth::mesh::Mesh>, std::string> read_mesh(std::string_view name,
                                                                              std::string_view bytes,
                                                                              std::uint64_t most);

// A height grid: rows of equal length, and the floor under it: min(0, least value given - 1).
struct Grid {
  std::vector<std::vector<double>> rows;
  double floor = 0;
};

// A surface data file: rows of numbers separated by spaces or tabs, "#" comments, blank lines
// skipped. Rows shorter than the longest are padded with 0, which the floor does not look at
// (as OpenSCAD does). The error says what is wrong.
orvalinth::Result<Grid, std::string> read_grid(std::string_view bytes);

// A PNG image as a height grid, as OpenSCAD reads one: each pixel's luminance
// L = 0.2126 R + 0.7152 G + 0.0722 B (8-bit channels; 16-bit samples by their high byte, alpha
// not read) gives the height L x 100 / 255, or (1 - L) x 100 / 255 with `invert`; the image's
// top row is the grid's last, so the image reads upright from above. Interlaced images are
// refused; the error says what is wrong.
orvalinth::Result<Grid, std::string> read_png(std::string_view bytes, bool invert);

// OpenSCAD's surface over a grid: the point (x = column, y = row, value) of every entry, each cell
// fanned from its centre at the mean of its corners, walls down to the floor, and the floor.
// Shifted to centre the grid on the origin in x and y with `centre`. Fewer than 2 rows or
// columns give an empty mesh.
orvalinth::mesh::Mesh surface(const Grid& grid, bool centre);

}  // namespace orvalinth_openscad::imports
