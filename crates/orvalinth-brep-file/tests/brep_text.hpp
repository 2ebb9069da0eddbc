#pragma once
// Hand-written BRep text for the tests: a header, the tables as given, and a TShapes table whose
// references name records by their position (turned into the file's reversed numbering).

#include <cstddef>
#include <string>
#include <vector>

#include "orvalinth/registry.hpp"

namespace brep_text {

struct Ref {
  std::size_t shape;  // 0-based position of the record
  int location = 0;   // the file's location number, 0 for none
  char orientation = '+';
};

struct Record {
  std::string kind;      // Ve, Ed, Wi, Fa, Sh, So, CS, Co
  std::string geometry;  // the lines between the kind and the flags
  std::vector<Ref> refs;
};

inline std::string tshapes(const std::vector<Record>& records, std::size_t root, int root_location = 0) {
  std::string out = "TShapes " + std::to_string(records.size()) + "\n";
  for (const Record& r : records) {
    out += r.kind + "\n" + r.geometry + "\n0101000\n";
    for (const Ref& ref : r.refs)
      out += std::string(1, ref.orientation) + std::to_string(records.size() - ref.shape) + " " +
             std::to_string(ref.location) + " ";
    out += "*\n";
  }
  out += "\n+" + std::to_string(records.size() - root) + " " + std::to_string(root_location) + "\n";
  return out;
}

inline std::string header(int version = 1) {
  return "DBRep_DrawableShape\n\nCASCADE Topology V" + std::to_string(version) + ", (c) Matra-Datavision\n";
}

inline std::string vertex(double x, double y, double z) {
  return "1e-07\n" + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n0 0\n";
}

// The unit square in z = 0 on a plane, as tables and records: vertices 0-3, edges 4-7 (curve and
// parameter curve i + 1 each), wire 8, face 9. `locations` is the Locations table text.
struct Square {
  std::string locations = "Locations 0\n";
  std::string surfaces = "Surfaces 1\n1 0 0 0 0 0 1 1 0 0 0 1 0\n";
  std::string triangulations = "Triangulations 0\n";
  int face_location = 0;
  std::string face_tail;  // after the face's numbers, e.g. "2 1" for a triangulation

  std::vector<Record> records() const {
    std::vector<Record> r;
    r.push_back({"Ve", vertex(0, 0, 0), {}});
    r.push_back({"Ve", vertex(1, 0, 0), {}});
    r.push_back({"Ve", vertex(1, 1, 0), {}});
    r.push_back({"Ve", vertex(0, 1, 0), {}});
    for (int i = 0; i < 4; ++i) {
      std::string n = std::to_string(i + 1);
      r.push_back({"Ed", " 1e-07 1 1 0\n1 " + n + " 0 0 1\n2 " + n + " 1 0 0 1\n0\n",
                   {{static_cast<std::size_t>(i), 0, '+'}, {static_cast<std::size_t>((i + 1) % 4), 0, '-'}}});
    }
    r.push_back({"Wi", "", {{4}, {5}, {6}, {7}}});
    r.push_back({"Fa", "0 1e-07 1 " + std::to_string(face_location) + "\n" + face_tail, {{8}}});
    return r;
  }

  std::string tables() const {
    return locations +
           "Curve2ds 4\n1 0 0 1 0\n1 1 0 0 1\n1 1 1 -1 0\n1 0 1 0 -1\n"
           "Curves 4\n1 0 0 0 1 0 0\n1 1 0 0 0 1 0\n1 1 1 0 -1 0 0\n1 0 1 0 0 -1 0\n"
           "Polygon3D 0\nPolygonOnTriangulations 0\n" +
           surfaces + triangulations + "\n";
  }
};

inline orvalinth::Bytes bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace brep_text
