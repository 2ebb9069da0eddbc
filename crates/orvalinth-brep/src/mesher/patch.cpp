/*
 * Evaluates points, normals and derivatives of a face's surface for the mesher and decides whether
 * a face counts as flat. Patch builds grids and node normals from single point and normal calls,
 * while SurfacePatch and PolicyPatch hand the whole batch to the surface. SurfacePatch passes
 * parameters on as they are; PolicyPatch first sends them through mapped, which uses closed flags
 * fetched once and kept. Grid points and node numbers share one layout: row i times the count of
 * vs, plus column j. flat_face tries the cheap tests on the surface itself before
 * face_is_flat_within compares normals.
 */
#include "orvalinth_brep/patch.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <variant>

#include "orvalinth/fault.hpp"
#include "orvalinth/overloaded.hpp"
#include "orvalinth_brep/delaunay/trimmed.hpp"
#include "orvalinth_brep/minmax.hpp"
#include "orvalinth_brep/period.hpp"

namespace orvalinth_brep::solid {

std::string_view loop_kind_name(LoopKind kind) noexcept {
  static constexpr std::array<std::string_view, 4> names{"Outer", "Inner", "Slit", "Unknown"};
  const auto at = static_cast<std::size_t>(kind);
  // A value past the table, such as one cast from a bad integer, reads as "Unknown" instead of
  // indexing out of bounds.
  return at < names.size() ? names[at] : "Unknown";
}

}  // namespace orvalinth_brep::solid

namespace orvalinth_brep::trimmed {

namespace geo = orvalinth::nurbs::geometry;

namespace {

// The quality widened and clamped into [0, 1]; NaN stays NaN.
double clamped_quality(float quality) {
  double c = static_cast<double>(quality);
  if (c < 0) c = 0;
  if (c > 1) c = 1;
  return c;
}

// The radial direction at angle u in the frame's x-y plane. across is its derivative by u, a
// quarter turn ahead: at u = 0 they give f.x and f.y.
Vec3 along(const geo::Frame& f, double u) { return f.x * std::cos(u) + f.y * std::sin(u); }
Vec3 across(const geo::Frame& f, double u) { return f.x * -std::sin(u) + f.y * std::cos(u); }

}  // namespace

// The tolerance tightens with the square of the quality: quality 0 gives size / 67, 0.5 gives size
// / 217 and 1 gives size / 667. The divisor is at least 67, so it cannot reach zero.
double curvature_tolerance(float quality, double size) {
  const double c = clamped_quality(quality);
  return size / (600.0 * c * c + 67.0);
}

// Quality 1 gives size / 70 and 0.5 gives size / 20.5. The result is not continuous at the bottom:
// just above quality 0 it is near size / 4, at 0 it is 0.
double edge_ceiling(float quality, double size) {
  const double c = clamped_quality(quality);
  if (c <= 0) return 0;
  return size / (66.0 * c * c + 4.0);
}

std::optional<Derivatives> surface_derivatives(const Surface& surface, double u, double v) {
  using Out = std::optional<Derivatives>;
  // The cast exposes the variant base to std::visit. There is no catch-all lambda, so a new
  // surface kind fails to compile until it gets a case here; the kinds without a closed form
  // answer nullopt.
  return std::visit(
      orvalinth::overloaded{
          [](const geo::Plane& s) -> Out { return Derivatives{s.frame.x, s.frame.y}; },
          [&](const geo::Cylinder& s) -> Out { return Derivatives{across(s.frame, u) * s.radius, s.frame.z}; },
          [&](const geo::Cone& s) -> Out {
            // v runs along the axis and the radius grows by t per unit of it: radius 2, half angle
            // 45 degrees and v = 3 give a circle of radius 5.
            const double t = std::tan(s.half_angle);
            return Derivatives{across(s.frame, u) * (s.radius + v * t), along(s.frame, u) * t + s.frame.z};
          },
          [&](const geo::Sphere& s) -> Out {
            // The u derivative shrinks with cos(v) and vanishes at the poles, where v is a quarter
            // turn either way.
            return Derivatives{across(s.frame, u) * (s.radius * std::cos(v)),
                               (along(s.frame, u) * -std::sin(v) + s.frame.z * std::cos(v)) * s.radius};
          },
          [&](const geo::Torus& s) -> Out {
            // v turns around the tube. With radii 5 and 2 the u derivative has length 7 on the
            // outer rim (v = 0) and 3 on the inner one (v = pi).
            return Derivatives{across(s.frame, u) * (s.major_radius + s.minor_radius * std::cos(v)),
                               (along(s.frame, u) * -std::sin(v) + s.frame.z * std::cos(v)) * s.minor_radius};
          },
          [&](const orvalinth::nurbs::surface::NurbsSurface& s) -> Out { return s.derivatives(u, v); },
          [](const geo::Revolution&) -> Out { return std::nullopt; },
          [](const geo::Extrusion&) -> Out { return std::nullopt; },
          [](const geo::Sum&) -> Out { return std::nullopt; },
      },
      static_cast<const geo::SurfaceKind&>(surface));
}

void Patch::grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const {
  const std::size_t nv = vs.size();
  if (us.empty() || nv == 0) return;
  // Dividing avoids the overflow that us.size() * nv could have. For 3 by 4 stations and 11
  // outputs, 11 / 3 is 3, less than 4, so it faults.
  if (out.size() / us.size() < nv) orvalinth::fault("patch grid: the output holds fewer points than the grid");
  for (std::size_t i = 0; i < us.size(); ++i)
    for (std::size_t j = 0; j < nv; ++j) out[i * nv + j] = point(us[i], vs[j]);
}

void Patch::normals_at_nodes(std::span<const double> us, std::span<const double> vs,
                             std::span<const std::uint32_t> nodes, std::span<Vec3> out) const {
  const std::size_t nv = vs.size();
  if (nodes.empty()) return;
  if (out.size() < nodes.size()) orvalinth::fault("patch normals: the output holds fewer normals than the nodes");
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    // Undoes the grid layout: with nv = 3, node 7 is us[2], vs[1]. nv == 0 is tested first because
    // the division after it needs a nonzero count.
    if (nv == 0 || nodes[n] / nv >= us.size()) orvalinth::fault("patch normals: a node lies past the grid");
    out[n] = normal(us[nodes[n] / nv], vs[nodes[n] % nv]);
  }
}

Vec3 SurfacePatch::point(double u, double v) const { return surface_->point(u, v); }
void SurfacePatch::grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const {
  surface_->grid(us, vs, out);
}
Vec3 SurfacePatch::normal(double u, double v) const { return surface_->normal(u, v); }
void SurfacePatch::normals_at_nodes(std::span<const double> us, std::span<const double> vs,
                                    std::span<const std::uint32_t> nodes, std::span<Vec3> out) const {
  surface_->normals_at_nodes(us, vs, nodes, out);
}
std::optional<Derivatives> SurfacePatch::derivatives(double u, double v) const {
  return surface_derivatives(*surface_, u, v);
}
bool SurfacePatch::is_flat() const { return std::holds_alternative<geo::Plane>(*surface_); }
std::pair<bool, bool> SurfacePatch::closed() const { return surface_->closed(); }
ParamDomain SurfacePatch::param_domain() const { return surface_->domain(); }
bool SurfacePatch::grid_meshable() const { return !std::holds_alternative<geo::Plane>(*surface_); }
std::pair<std::vector<double>, std::vector<double>> SurfacePatch::bend_lines() const {
  return surface_->bend_lines();
}

// Takes the first usable normal as reference and asks all others, on the rings and inside them, to
// lie within the angle whose cosine is min_cos. rings[0] is the outer ring and the rest are holes.
bool face_is_flat_within(const Patch& patch, const std::vector<std::vector<Vec2>>& rings, double min_cos) {
  if (patch.is_flat()) return true;

  // Interior samples: a 4 x 4 grid inside a 5 x 5 division of the outer ring's box.
  std::vector<Vec2> samples;
  if (!rings.empty() && rings[0].size() >= 3) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double u0 = inf, u1 = -inf, v0 = inf, v1 = -inf;
    for (const Vec2& p : rings[0]) {
      u0 = min_ignoring_nan(u0, p.x);
      u1 = max_ignoring_nan(u1, p.x);
      v0 = min_ignoring_nan(v0, p.y);
      v1 = max_ignoring_nan(v1, p.y);
    }
    for (int i = 1; i <= 4; ++i) {
      for (int j = 1; j <= 4; ++j) {
        // For a box from 0 to 10 the stations are 2, 4, 6 and 8, so no sample falls on the box's
        // border, which the ring points cover already.
        const double u = u0 + i * (u1 - u0) / 5;
        const double v = v0 + j * (v1 - v0) / 5;
        if (!delaunay::point_in_ring(rings[0], u, v)) continue;
        bool in_hole = false;
        for (std::size_t h = 1; h < rings.size() && !in_hole; ++h) in_hole = delaunay::point_in_ring(rings[h], u, v);
        if (!in_hole) samples.push_back({u, v});
      }
    }
  }

  std::optional<Vec3> reference;
  auto agrees = [&](const Vec2& p) {
    const Vec3 n = patch.normal(p.x, p.y);
    const double len = n.length();
    // A vanishing normal, as at a collapsed point, has no direction to compare, so it neither
    // fails the face nor becomes the reference.
    if (len <= 1e-30) return true;
    const Vec3 m = n / len;
    if (!reference) {
      reference = m;
      return true;
    }
    // Once a reference is set, a NaN normal fails this comparison and the face counts as not flat.
    return m.dot(*reference) > min_cos;
  };
  for (const auto& ring : rings) {
    for (const Vec2& p : ring) {
      if (!agrees(p)) return false;
    }
  }
  // A bulge inside a flat rim leaves the ring normals in agreement; only the interior samples can
  // show it.
  for (const Vec2& p : samples) {
    if (!agrees(p)) return false;
  }
  return true;
}

}  // namespace orvalinth_brep::trimmed

namespace orvalinth_brep::trimmed_brep {

namespace geo = orvalinth::nurbs::geometry;

const std::pair<bool, bool>& PolicyPatch::surface_closed() const {
  // mapped asks for these flags at each evaluation, so the surface is queried on first use only.
  return periodic_.get_or_init([&] { return surface_->closed(); });
}

Vec2 PolicyPatch::mapped(double u, double v) const {
  const auto& [pu, pv] = surface_closed();
  return period::into_domain(*surface_, pu, pv, Vec2{u, v});
}

Vec3 PolicyPatch::point(double u, double v) const {
  const Vec2 p = mapped(u, v);
  return surface_->point(p.x, p.y);
}

void PolicyPatch::grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const {
  if (us.empty() || vs.empty()) return;
  // Short lines (an isoline's few stations) keep their wrapped stations on the stack.
  constexpr std::size_t inline_count = 16;
  std::array<double, inline_count> mu_inline, mv_inline;
  // Up to 16 stations these vectors stay empty and allocate nothing; from 17 on they back the
  // spans below instead of the arrays.
  std::vector<double> mu_heap(us.size() > inline_count ? us.size() : 0), mv_heap(vs.size() > inline_count ? vs.size() : 0);
  const std::span<double> mu = us.size() > inline_count ? std::span<double>(mu_heap) : std::span(mu_inline).first(us.size());
  const std::span<double> mv = vs.size() > inline_count ? std::span<double>(mv_heap) : std::span(mv_inline).first(vs.size());
  // Each axis is mapped on its own, paired with the first station of the other. This holds only
  // while the mapping of u does not depend on v, nor that of v on u.
  for (std::size_t i = 0; i < us.size(); ++i) mu[i] = mapped(us[i], vs[0]).x;
  for (std::size_t j = 0; j < vs.size(); ++j) mv[j] = mapped(us[0], vs[j]).y;
  surface_->grid(mu, mv, out);
}

void PolicyPatch::normals_at_nodes(std::span<const double> us, std::span<const double> vs,
                                   std::span<const std::uint32_t> nodes, std::span<Vec3> out) const {
  if (nodes.empty()) return;
  // Must come before the loops below, which read us[0] and vs[0].
  if (us.empty() || vs.empty()) orvalinth::fault("patch normals: a node lies past the grid");
  std::vector<double> mu(us.size()), mv(vs.size());
  for (std::size_t i = 0; i < us.size(); ++i) mu[i] = mapped(us[i], vs[0]).x;
  for (std::size_t j = 0; j < vs.size(); ++j) mv[j] = mapped(us[0], vs[j]).y;
  surface_->normals_at_nodes(mu, mv, nodes, out);
}

Vec3 PolicyPatch::normal(double u, double v) const {
  const Vec2 p = mapped(u, v);
  return surface_->normal(p.x, p.y);
}

std::optional<Derivatives> PolicyPatch::derivatives(double u, double v) const {
  const Vec2 p = mapped(u, v);
  return trimmed::surface_derivatives(*surface_, p.x, p.y);
}

bool PolicyPatch::is_flat() const { return std::holds_alternative<geo::Plane>(*surface_); }

std::pair<bool, bool> PolicyPatch::closed() const { return surface_closed(); }

ParamDomain PolicyPatch::param_domain() const {
  auto domain = surface_->domain();
  // Only the second parameter range can be overridden; the first is the surface's own.
  if (domain_override_) domain.second = *domain_override_;
  return domain;
}

bool PolicyPatch::grid_meshable() const {
  // With this flag set, only NURBS surfaces take the grid; otherwise every kind except the plane
  // does.
  if (nurbs_only_grid_) return std::holds_alternative<orvalinth::nurbs::surface::NurbsSurface>(*surface_);
  return !std::holds_alternative<geo::Plane>(*surface_);
}

std::pair<std::vector<double>, std::vector<double>> PolicyPatch::bend_lines() const {
  return surface_->bend_lines();
}

namespace {

// Whether a NURBS control net lies in one plane within 1e-6 of its size (or on a line or point).
bool planar_net(const std::vector<Vec3>& points) {
  if (points.empty()) return true;
  const Vec3 p0 = points[0];
  double r = 0;
  for (const Vec3& p : points) r = max_ignoring_nan(r, (p - p0).length());
  if (r <= 0) return true;
  const double eps = r * 1e-6;
  std::optional<Vec3> d1;
  std::optional<Vec3> normal;
  for (std::size_t i = 1; i < points.size() && !normal; ++i) {
    const Vec3 d = points[i] - p0;
    if (d.length() <= eps) continue;
    if (!d1) {
      d1 = d;
      continue;
    }
    const Vec3 n = d1->cross(d);
    const double len = n.length();
    // The cross product's length is |d1| times the distance of the point from the line through p0
    // along d1. Only a point more than eps off that line can fix a plane.
    if (len > d1->length() * eps) normal = n / len;
  }
  if (!normal) return true;
  for (const Vec3& p : points) {
    // Negated so that a NaN distance counts as out of plane.
    if (!(std::abs((p - p0).dot(*normal)) <= eps)) return false;
  }
  return true;
}

}  // namespace

bool flat_face(const Surface& surface, const PolicyPatch& patch, const std::vector<Vec2>& outer,
               const std::vector<std::vector<Vec2>>& holes) {
  if (std::holds_alternative<geo::Plane>(surface)) return true;
  if (const auto* nurbs = std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&surface)) {
    if (planar_net(nurbs->points)) return true;
  }
  std::vector<std::vector<Vec2>> rings;
  rings.reserve(holes.size() + 1);
  // The outer ring must go first, since face_is_flat_within draws its samples inside rings[0] and
  // treats the later rings as holes.
  rings.push_back(outer);
  rings.insert(rings.end(), holes.begin(), holes.end());
  // This cosine allows normals to differ by about 0.01 degrees from the reference.
  return trimmed::face_is_flat_within(patch, rings, 0.999999985);
}

}  // namespace orvalinth_brep::trimmed_brep
