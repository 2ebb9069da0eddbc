#pragma once
// The body writer's build records: welded vertices, shared edges, wires and faces of one body on
// its way into a BRep text file, and the sampling of edges in the parameter space of the face
// surfaces as written.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep/weld.hpp"
#include "orvalinth_brep_file/write.hpp"

namespace orvalinth_brep_file::write::detail {

using orvalinth::math::Vec2;
using orvalinth_brep::TrimmedBrep;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::weld::VertexRegistry;

inline constexpr double two_pi = 2 * std::numbers::pi;

// x taken into [0, 2 pi).
inline double wrap(double x) {
  double r = std::fmod(x, two_pi);
  if (r < 0) r += two_pi;
  return r;
}

// The nearest whole number, halves away from zero.
inline double rounded(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }

inline bool conic(const Curve& c) {
  return std::holds_alternative<orvalinth::nurbs::geometry::Circle>(c) ||
         std::holds_alternative<orvalinth::nurbs::geometry::Ellipse>(c);
}

// A face surface as written, with the face's own surface that points are tested against.
struct WrittenSurface {
  std::optional<double> v_scale;  // a cone's: written v = own v / scale
  Surface surface;                // the surface as written: the pcurves' parameter space
  Surface face_surface;           // the face's own surface
  std::uint64_t number = 0;       // 1-based Surfaces record number
  bool closed_u = false, closed_v = false;

  // The point at written parameters.
  Vec3 at(double u, double v) const { return surface.point(u, v_scale ? v * *v_scale : v); }
  Vec3 at(const Vec2& uv) const { return at(uv.x, uv.y); }
  bool u_is_angle() const;
  // A torus, or a revolution of a circle or an ellipse: v is an angle too.
  bool v_periodic() const;
  std::optional<Vec2> project(const Vec3& p, std::optional<Vec2> hint) const;
  // (on the face's own surface, distance).
  std::pair<bool, double> holds(const Vec3& p, double size) const;
};

Vec2 polish_from(const Surface& s, const Vec3& p, double u, double v);
Vec2 polish_on(const Surface& s, const Vec3& p, double u, double v);
Vec2 junction_hint(const WrittenSurface& w, const Vec3& q, Vec2 a, Vec2 b);

struct Samples {
  std::vector<double> params;
  std::vector<Vec2> uvs;
};
Written<Samples> uv_samples(const WrittenCurve& c, const WrittenSurface& w, std::optional<Vec2>& hint, bool same_way,
                            bool joined, double r0, double r1, double size);

struct PcurveRef {
  std::optional<std::uint64_t> partner;
  std::uint64_t pcurve = 0;
  std::uint64_t surface = 0;
};

struct EdgeBuild {
  std::optional<std::uint64_t> curve3d;
  std::vector<PcurveRef> pcurves;
  std::vector<std::pair<std::uint64_t, bool>> uses;  // (surface number, same way)
  std::optional<Curve> curve;
  std::pair<double, double> range{0, 0};
  std::uint64_t start = 0, end = 0;
  double tolerance = 1e-7;
  bool movable = true;
};

using WireBuild = std::vector<std::pair<bool, std::uint64_t>>;  // (forward, edge)

struct FaceBuild {
  std::vector<WireBuild> wires;
  std::uint64_t surface = 0;
  bool reversed = false;
};

struct Piece {
  std::vector<double> params;
  std::vector<Vec2> uvs;
  std::uint64_t edge = 0;
  Vec3 end;
  bool same_way = true;
  bool closed = false;
};

struct Pole {
  std::size_t piece = 0;
  std::uint64_t vertex = 0;
};

using PieceKey = std::pair<bool, std::uint64_t>;
struct PieceKeyHash {
  orvalinth::IdHash hash;
  std::size_t operator()(const PieceKey& k) const noexcept { return hash(k.second * 2 + (k.first ? 1 : 0)); }
};

using Probe = std::optional<std::pair<Vec3, Vec2>>;

struct Body {
  VertexRegistry vertices;
  std::vector<double> vertex_tolerances;
  std::vector<std::uint64_t> parents;
  std::vector<EdgeBuild> edges;
  std::vector<FaceBuild> faces;
  const TrimmedBrep& brep;
  File& file;
  std::unordered_map<PieceKey, std::vector<std::uint64_t>, PieceKeyHash> edges_by_key;
  std::unordered_map<std::uint64_t, std::uint64_t, orvalinth::IdHash> curve_numbers;
  std::unordered_map<std::uint64_t, WrittenSurface, orvalinth::IdHash> surfaces;
  double size = 0;
  // The vertex ids joined under each root, and the edges ending at each vertex id: the seam
  // partner search looks only at edges between the two roots it needs.
  std::vector<std::vector<std::uint64_t>> members;
  std::vector<std::vector<std::uint64_t>> edges_at;

  Body(double weld, const TrimmedBrep& brep, File& file, double size)
      : vertices(weld), brep(brep), file(file), size(size) {}

  double tol() const { return vertices.tolerance; }
  std::uint64_t root(std::uint64_t v) const;
  Vec3 pos(std::uint64_t v) const { return vertices.points[v]; }
  std::uint64_t vertex(const Vec3& p, double margin);
  void fold(std::uint64_t a, std::uint64_t b);
  void note_edge_end(std::uint64_t edge, std::uint64_t v);

  Written<Piece> piece(std::uint64_t surface, std::uint64_t trim, std::optional<std::uint64_t> curve_index,
                       PieceKey key, const std::vector<Vec3>& points, std::optional<Vec2>& hint,
                       std::optional<std::uint64_t> join);
  Written<std::uint64_t> fresh_edge(const Curve& c, std::uint64_t curve_index, std::uint64_t trim, bool runs, double lo,
                                    double hi, std::uint64_t rs, std::uint64_t re);
  bool same_way(std::uint64_t edge, const Vec3& first, const std::vector<Vec3>& points) const;
  std::vector<Vec3> trim(const std::vector<Vec3>& points, std::uint64_t edge_id) const;
  Written<WireBuild> wire(std::uint64_t face, std::uint64_t loop, const std::vector<std::uint64_t>& trims,
                          std::uint64_t surface, bool outer, bool reversed, Probe& probe);
  Written<std::vector<std::uint64_t>> emit();
};

bool runs_with_the_curve(const WrittenCurve& c, const std::vector<Vec3>& points, double s);
std::vector<Vec3> walked(const std::vector<std::vector<Vec3>>& edge_points, const LoopTrim& trim);

// The written 2-D curve record of one piece and its deviation from the edge.
Written<std::pair<std::string, double>> pcurve_entry(const Piece& piece, const EdgeBuild& edge,
                                                     const WrittenSurface& w, double size);

// The body with every band of a cylinder or a cone bounded by two rims joined into one loop
// through a seam edge along the wall.
TrimmedBrep with_band_seams(TrimmedBrep body, double size);

// Brings one loop's pieces onto one branch of the written surface.
Written<bool> unwrap(Body& body, std::vector<Piece>& pieces, const std::vector<Pole>& poles, const WrittenSurface& w,
                     bool outer, bool reversed, std::uint64_t face, std::uint64_t loop);

}  // namespace orvalinth_brep_file::write::detail

// Declares `name` from a written value, or returns the refusal from the enclosing function.
#define WRITE_TRY(name, expression)                                                          \
  auto name##_written = (expression);                                                        \
  if (!name##_written) return ::orvalinth::unexpected(std::move(name##_written).error());    \
  auto name = std::move(*name##_written)
