#pragma once
// Small B-rep bodies built in code for the GPU trim loop tests: faces whose loops are straight
// parameter-space lines between given (u, v) corners.

#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace gpu_bodies {

namespace geo = orvalinth::nurbs::geometry;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_brep::Index;
using orvalinth_brep::solid::LoopKind;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedBrep;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
using std::numbers::pi;

inline geo::Surface cylinder(double radius = 1) { return geo::Surface{geo::Cylinder{{}, radius}}; }
inline geo::Surface sphere(double radius = 1) { return geo::Surface{geo::Sphere{{}, radius}}; }
inline geo::Surface plane() { return geo::Surface{geo::Plane{{}}}; }

struct Builder {
  TrimmedBrep body;
  std::uint64_t next_edge = 1;

  Index surface(geo::Surface s) {
    body.surfaces.push_back(std::move(s));
    return body.surfaces.size() - 1;
  }

  // One trim per consecutive pair of `corners` (the last pair given explicitly: the loop closes
  // only when the last corner repeats the first), each a straight pcurve.
  Index polyline_loop(const std::vector<Vec2>& corners, LoopKind kind = LoopKind::unknown) {
    TrimmedLoop loop;
    loop.kind = kind;
    for (std::size_t i = 0; i + 1 < corners.size(); ++i) loop.trims.push_back(line_trim(corners[i], corners[i + 1]));
    body.loops.push_back(loop);
    return body.loops.size() - 1;
  }

  // A closed loop through the corners (the first repeated at the end).
  Index closed_loop(std::vector<Vec2> corners, LoopKind kind = LoopKind::unknown) {
    corners.push_back(corners.front());
    return polyline_loop(corners, kind);
  }

  Index line_trim(Vec2 a, Vec2 b) {
    body.pcurves.emplace_back(geo::Curve{geo::Line{{a.x, a.y, 0}, {b.x, b.y, 0}}});
    LoopTrim t;
    t.pcurve = body.pcurves.size() - 1;
    t.t0 = 0;
    t.t1 = 1;
    t.edge = next_edge++;
    body.trims.push_back(t);
    return body.trims.size() - 1;
  }

  Index face(std::optional<Index> surface, std::vector<Index> loops, bool reversed = false) {
    body.faces.push_back(TrimmedFace{surface, std::move(loops), reversed});
    return body.faces.size() - 1;
  }
};

}  // namespace gpu_bodies
