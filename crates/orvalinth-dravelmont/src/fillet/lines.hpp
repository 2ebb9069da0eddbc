#pragma once
// The working state of one straight-edge blend, shared by its phases: the roundings, how each
// band ends, the corners' balls and turns, the builder, and the keyed tables through which every
// shared curve and section is made once and reused by index.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "fillet/refusals.hpp"
#include "orvalinth_dravelmont/face_loops.hpp"
#include "orvalinth_dravelmont/fillet.hpp"
#include "orvalinth_dravelmont/rounding.hpp"

namespace orvalinth_dravelmont::fillet::lines {

enum class EndKind : std::uint8_t { face = 0, curved_face = 1, mitre = 2, ball = 3, turn = 4, join = 5 };

// What closes one end of a band.
struct BandEnd {
  EndKind kind = EndKind::face;
  bool aslant = false;  // a face end whose plane is not square to the edge
  Index index = 0;      // the end face, the other rounding, or the vertex
};

struct RoundVertex {
  Vec3 point;
  std::vector<std::size_t> roundings;
};

struct Ball {
  Vec3 centre;
  std::vector<std::pair<Index, Vec3>> faces;  // (face, outward unit normal at the vertex), ascending
};

struct Turn {
  std::size_t first = 0, second = 0, concave = 0;
  Index cap = 0;
  Vec3 centre;
  Vec3 cap_normal;
  double major_radius = 0;
};

// A section shared by two faces: its inner points from `start`, and its curve.
struct Section {
  std::vector<Vec3> points;
  Vec3 start;
  std::optional<Index> curve;
};

// A face's loops read once.
struct FaceLoops {
  std::vector<std::optional<boolean::LoopPoints>> loops;
};

struct State {
  State(const TrimmedBrep& body, BlendKind blend_kind, double radius) : solid(body), kind(blend_kind), r(radius) {}

  const TrimmedBrep& solid;
  BlendKind kind;
  double r;
  std::vector<Rounding> rounds;
  std::vector<FaceLoops> faces;  // every face's loops, read once

  std::vector<RoundVertex> vertices;
  std::vector<std::array<BandEnd, 2>> ends;
  std::vector<std::optional<Ball>> balls;
  std::vector<double> ball_signs;
  std::vector<std::optional<Turn>> turns;

  Topology builder = Topology::with_weld_tolerance(1e-6);
  boolean::CurveMap source_curves;
  std::map<std::pair<std::size_t, Index>, Index> contact_curves;
  std::map<std::pair<std::size_t, int>, Index> section_curves;
  std::map<std::size_t, Section> turn_caps;
  std::map<std::pair<std::size_t, Index>, std::vector<std::pair<double, Vec3>>> extra_points;
  std::map<std::pair<std::size_t, std::size_t>, Section> ball_sections, turn_sections, mitre_sections, join_sections;

  bool chamfer() const { return kind == BlendKind::chamfer; }
  const Surface* surface(Index face) const;
  // The vertex whose point lies within 1e-6 of p.
  std::optional<std::size_t> vertex_at(const Vec3& p) const;
  // The tangent of rounding i at its end point v, pointing towards v.
  Vec3 tangent_towards(std::size_t i, const Vec3& v) const;
  // The unit direction along which an end of rounding i slides: its direction, or an arc's
  // tangent at the end point.
  Vec3 slide(std::size_t i, int n) const;
  Vec3 end_point(std::size_t i, int n) const { return n == 0 ? rounds[i].start : rounds[i].end; }
  Vec3 tube_centre_at(std::size_t i, int n) const { return rounds[i].tube_centre(end_point(i, n), r); }

  // Band ends and sections.
  Vec3 contact_end(std::size_t i, Index f, int n) const;
  std::optional<Vec3> contact_end_inside(std::size_t i, int n, const Vec3& p, const Vec3& q) const;
  Curve contact_curve(std::size_t i, Index f) const;
  Index contact_curve_index(std::size_t i, Index f);
  std::pair<std::vector<Vec3>, Vec3> section_points(std::size_t i, int n, Index a, Index b) const;
  Index section_curve(const Vec3& s, const Vec3& t, const Vec3& c, const Vec3& z, Vec3& fallback);
  // The ellipse in which a rounding's tube meets the plane of the face its end n runs into aslant
  // (tube centre c on the axis); none for a chamfer or a face that is not a plane.
  std::optional<Index> aslant_section_curve(std::size_t i, int n, const Vec3& c);
  std::pair<std::vector<Vec3>, std::optional<Index>> end_section(std::size_t i, int n, Index a, Index b);
  Section& ball_section(std::size_t v, std::size_t i, const Vec3& e1, const Vec3& e2);
  Section& turn_section(std::size_t v, std::size_t i, const Vec3& e1, const Vec3& e2);
  std::pair<std::vector<Vec3>, Index> turn_section_from(std::size_t v, std::size_t i, const Vec3& s, Index a);
  std::vector<Vec3> points_along(std::size_t i, Index f, bool forward) const;
  std::optional<Index> carried_curve(std::optional<Index> source);
  // The normal of the section at end n of rounding i.
  Vec3 section_normal(std::size_t i, int n) const;
};

// Classification of every band end, with balls and turns (the ends phase).
orvalinth::Result<bool, BuildError> classify_ends(State& s);
// Whether a face is rebuilt, and its rebuilding.
orvalinth::Result<bool, BuildError> touches_rounding(const State& s, Index face);
orvalinth::Result<bool, BuildError> rebuild_face(State& s, Index face);
// Bands, balls and turns.
orvalinth::Result<bool, BuildError> add_blend_faces(State& s);

// Whether the segment from p to q lies in the face's plane (a face that is not a plane passes).
bool in_plane_of(const State& s, Index face, const Vec3& p, const Vec3& q);

}  // namespace orvalinth_dravelmont::fillet::lines
