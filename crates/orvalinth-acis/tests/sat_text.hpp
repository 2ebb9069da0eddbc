/*
 * Builds SAT texts in memory, so a test can state its input as a list of record strings.
 * `cube_records` returns the records of a cube, and `file` puts the header before a list and the
 * end marker after it. A reference `$n` is a position in that list, so a test may replace a record
 * or append more, while inserting or removing one would shift the targets of the rest.
 */
#pragma once
// Small SAT texts for the tests: a header and records, with or without "-n" record numbers.

#include <algorithm>
#include <string>
#include <vector>

namespace sat_test {

// A file of the given save version (three header lines, unit scale 1) holding the records.
inline std::string file(const std::vector<std::string>& records, unsigned version = 400, bool numbered = false,
                        const std::string& unit_scale = "1") {
  // The number after each `@` is the length of the text behind it, so both change together. The
  // unit scale is passed as text, which lets a test write one that is no number.
  std::string text = std::to_string(version) + " 0 1 0\n@4 test @8 ACIS 4.0 @4 date\n" + unit_scale + " 1e-06 1e-10\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The number written equals the position, so references mean the same with and without
    // numbers.
    if (numbered) text += "-" + std::to_string(i) + " ";
    text += records[i] + "\n";
  }
  return text + "End-of-ACIS-data\n";
}

}  // namespace sat_test

#include <array>
#include <map>
#include <utility>

namespace sat_test {

// `std::to_string` writes six decimals, so 0.5 goes from `0.500000` to `0.5`, and anything finer
// is lost.
inline std::string num(double v) {
  std::string s = std::to_string(v);
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  // The point ends the stripping of zeros, so `10.000000` becomes `10.` and then `10`, not `1`.
  if (s.back() == '.') s.pop_back();
  return s;
}

// The records of a cube of the given size in save version 400 (no ids): body 0, lump 1,
// shell 2, faces 3-8, loops 9-14, planes 15-20, coedges 21-44, edges 45-56, vertices 57-64,
// points 65-72, straight curves 73-84. Faces are forward on outward planes.
inline std::vector<std::string> cube_records(double size = 1) {
  // Corners by bits (x, y, z); faces as corner loops counter-clockwise seen from outside.
  const std::array<std::array<int, 4>, 6> faces{{{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                 {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}}};
  const std::array<std::array<int, 3>, 6> normals{{{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}}};
  auto corner = [&](int c) { return std::array<double, 3>{(c & 1) * size, ((c >> 1) & 1) * size, ((c >> 2) & 1) * size}; };
  // These bases have to match the order and number of the records pushed below.
  const int body = 0, lump = 1, shell = 2, face0 = 3, loop0 = 9, plane0 = 15, coedge0 = 21, edge0 = 45, vertex0 = 57,
            point0 = 65, curve0 = 73;
  std::map<std::pair<int, int>, int> edges;  // (low corner, high corner) -> edge index
  std::vector<std::pair<int, int>> edge_ends;
  std::vector<std::string> coedges(24), out;
  std::vector<std::vector<int>> edge_coedges;
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 4; ++k) {
      const int a = faces[f][k], b = faces[f][(k + 1) % 4];
      const auto key = std::minmax(a, b);
      // Two faces meet at each edge: the first to reach it gives it the next index, the second
      // finds that index again. Face 0 takes edges 0 to 3, so face 1 starts with edge 4, between
      // corners 4 and 5.
      auto [it, fresh] = edges.try_emplace({key.first, key.second}, static_cast<int>(edge_ends.size()));
      if (fresh) {
        edge_ends.push_back({key.first, key.second});
        edge_coedges.emplace_back();
      }
      edge_coedges[it->second].push_back(f * 4 + k);
    }
  }
  out.push_back("body $-1 $" + std::to_string(lump) + " $-1 $-1 #");
  out.push_back("lump $-1 $-1 $" + std::to_string(shell) + " $" + std::to_string(body) + " #");
  out.push_back("shell $-1 $-1 $-1 $" + std::to_string(face0) + " $-1 $" + std::to_string(lump) + " #");
  for (int f = 0; f < 6; ++f) {
    const std::string next = f < 5 ? "$" + std::to_string(face0 + f + 1) : "$-1";
    out.push_back("face $-1 " + next + " $" + std::to_string(loop0 + f) + " $" + std::to_string(shell) + " $-1 $" +
                  std::to_string(plane0 + f) + " forward single #");
  }
  for (int f = 0; f < 6; ++f)
    out.push_back("loop $-1 $-1 $" + std::to_string(coedge0 + 4 * f) + " $" + std::to_string(face0 + f) + " #");
  for (int f = 0; f < 6; ++f) {
    const auto p = corner(faces[f][0]);
    const auto& n = normals[f];
    // The u direction has to be perpendicular to the normal, so faces along x use the y axis.
    const std::array<int, 3> u = n[0] != 0 ? std::array<int, 3>{0, 1, 0} : std::array<int, 3>{1, 0, 0};
    out.push_back("plane-surface $-1 " + num(p[0]) + " " + num(p[1]) + " " + num(p[2]) + " " + std::to_string(n[0]) + " " +
                  std::to_string(n[1]) + " " + std::to_string(n[2]) + " " + std::to_string(u[0]) + " " +
                  std::to_string(u[1]) + " " + std::to_string(u[2]) + " forward_v I I I I #");
  }
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 4; ++k) {
      const int c = f * 4 + k;
      const int a = faces[f][k], b = faces[f][(k + 1) % 4];
      const int e = edges.at({std::min(a, b), std::max(a, b)});
      // Each edge has exactly two coedges. Edge 0-1 is used by coedges 3 and 8, so records 24 and
      // 29 name each other.
      const int partner = edge_coedges[e][0] == c ? edge_coedges[e][1] : edge_coedges[e][0];
      const bool reversed = a > b;
      // Adding 3 modulo 4 steps back by one without going negative: for k = 0 the previous coedge
      // is 3.
      out.push_back("coedge $-1 $" + std::to_string(coedge0 + f * 4 + (k + 1) % 4) + " $" +
                    std::to_string(coedge0 + f * 4 + (k + 3) % 4) + " $" + std::to_string(coedge0 + partner) + " $" +
                    std::to_string(edge0 + e) + (reversed ? " reversed" : " forward") + " $" + std::to_string(loop0 + f) +
                    " $-1 #");
    }
  }
  for (std::size_t e = 0; e < edge_ends.size(); ++e)
    out.push_back("edge $-1 $" + std::to_string(vertex0 + edge_ends[e].first) + " $" +
                  std::to_string(vertex0 + edge_ends[e].second) + " $" + std::to_string(coedge0 + edge_coedges[e][0]) +
                  " $" + std::to_string(curve0 + static_cast<int>(e)) + " forward #");
  for (int v = 0; v < 8; ++v) {
    // The last match wins, as any edge at the corner will do; vertex 0 ends with edge 9, record
    // 54.
    int any_edge = 0;
    for (std::size_t e = 0; e < edge_ends.size(); ++e)
      if (edge_ends[e].first == v || edge_ends[e].second == v) any_edge = static_cast<int>(e);
    out.push_back("vertex $-1 $" + std::to_string(edge0 + any_edge) + " $" + std::to_string(point0 + v) + " #");
  }
  for (int v = 0; v < 8; ++v) {
    const auto p = corner(v);
    out.push_back("point $-1 " + num(p[0]) + " " + num(p[1]) + " " + num(p[2]) + " #");
  }
  for (const auto& [a, b] : edge_ends) {
    const auto p = corner(a), q = corner(b);
    // Dividing by the size gives a direction of length 1, 2 / 2 for a cube of size 2, so the size
    // must not be 0.
    out.push_back("straight-curve $-1 " + num(p[0]) + " " + num(p[1]) + " " + num(p[2]) + " " + num((q[0] - p[0]) / size) + " " +
                  num((q[1] - p[1]) / size) + " " + num((q[2] - p[2]) / size) + " I I #");
  }
  return out;
}

}  // namespace sat_test
