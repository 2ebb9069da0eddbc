#pragma once
// The surface of a face as the mesher sees it, and the two functions that turn one quality
// number into the chordal tolerance and the longest triangle edge used everywhere.
//
// `Patch` is the interface every filler samples through. Its implementors here: `SurfacePatch`
// (a core surface as it is), `PolicyPatch` (a face's surface under the mesh entry points'
// policies: a narrowed v range, wrapping of periodic parameters, the NURBS-only grid rule) and
// `Surf` (a plain forwarder). Patches refer to surfaces they do not own.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"

namespace orvalinth_brep::solid {

// The printed form of a loop kind: "Outer", "Inner", "Slit", "Unknown".
std::string_view loop_kind_name(LoopKind kind) noexcept;

}  // namespace orvalinth_brep::solid

namespace orvalinth_brep::trimmed {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Surface;

// ((u min, u max), (v min, v max)).
using ParamDomain = std::pair<std::pair<double, double>, std::pair<double, double>>;
// (d/du, d/dv).
using Derivatives = std::pair<Vec3, Vec3>;

class Patch {
 public:
  virtual ~Patch() = default;
  virtual Vec3 point(double u, double v) const = 0;
  // The normal as the surface gives it (unit length or not).
  virtual Vec3 normal(double u, double v) const = 0;
  // Empty where the patch has no closed form.
  virtual std::optional<Derivatives> derivatives(double u, double v) const = 0;
  virtual bool is_flat() const = 0;
  // (closed in u, closed in v).
  virtual std::pair<bool, bool> closed() const = 0;
  virtual ParamDomain param_domain() const = 0;
  // Whether the grid filler may fill this face.
  virtual bool grid_meshable() const = 0;
  // Parameter values (u list, v list) at which the surface bends.
  virtual std::pair<std::vector<double>, std::vector<double>> bend_lines() const = 0;
  // point(us[i], vs[j]) into out[i * vs.size() + j], bit for bit; `out` holds at least
  // us.size() * vs.size() points. Patches over a surface share the work of each station. Added
  // after the eight operations above, which keep their order; by default point() at each node,
  // so a patch without a grid of its own (an extrusion wall, a test patch) needs nothing more.
  virtual void grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const;
  // normal(us[k / vs.size()], vs[k % vs.size()]) into out[n] for each node k = nodes[n], bit for
  // bit; `out` holds at least nodes.size() normals. By default normal() at each node.
  virtual void normals_at_nodes(std::span<const double> us, std::span<const double> vs,
                                std::span<const std::uint32_t> nodes, std::span<Vec3> out) const;

 protected:
  Patch() = default;
  Patch(const Patch&) = default;
  Patch& operator=(const Patch&) = default;
};

// The exact first partial derivatives of a core surface: closed forms for planes, cylinders,
// cones, spheres and tori, the NURBS derivatives; absent for revolution, extrusion and sum
// surfaces.
std::optional<Derivatives> surface_derivatives(const Surface& surface, double u, double v);

// A core surface as a patch: flat exactly when it is a plane, grid-meshable exactly when not.
class SurfacePatch final : public Patch {
 public:
  explicit SurfacePatch(const Surface& surface) noexcept : surface_(&surface) {}
  Vec3 point(double u, double v) const override;
  Vec3 normal(double u, double v) const override;
  std::optional<Derivatives> derivatives(double u, double v) const override;
  bool is_flat() const override;
  std::pair<bool, bool> closed() const override;
  ParamDomain param_domain() const override;
  bool grid_meshable() const override;
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const override;
  void grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const override;
  void normals_at_nodes(std::span<const double> us, std::span<const double> vs, std::span<const std::uint32_t> nodes,
                        std::span<Vec3> out) const override;

 private:
  const Surface* surface_;
};

// Forwards every operation to `inner` unchanged.
class Surf final : public Patch {
 public:
  explicit Surf(const Patch& inner) noexcept : inner_(&inner) {}
  Vec3 point(double u, double v) const override { return inner_->point(u, v); }
  Vec3 normal(double u, double v) const override { return inner_->normal(u, v); }
  std::optional<Derivatives> derivatives(double u, double v) const override { return inner_->derivatives(u, v); }
  bool is_flat() const override { return inner_->is_flat(); }
  std::pair<bool, bool> closed() const override { return inner_->closed(); }
  ParamDomain param_domain() const override { return inner_->param_domain(); }
  bool grid_meshable() const override { return inner_->grid_meshable(); }
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const override { return inner_->bend_lines(); }
  void grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const override {
    inner_->grid(us, vs, out);
  }
  void normals_at_nodes(std::span<const double> us, std::span<const double> vs, std::span<const std::uint32_t> nodes,
                        std::span<Vec3> out) const override {
    inner_->normals_at_nodes(us, vs, nodes, out);
  }

 private:
  const Patch* inner_;
};

// The chordal tolerance for a quality in [0, 1] (clamped; NaN stays NaN): size / (600 q^2 + 67).
double curvature_tolerance(float quality, double size);

// The longest allowed triangle edge: 0 (no ceiling) for a quality <= 0, else
// size / (66 q^2 + 4). NaN quality gives NaN.
double edge_ceiling(float quality, double size);

// Whether every normal of the rings' points and of up to 16 interior samples lies within
// acos(min_cos) of the first usable one (strict). Ring 0 is the outer ring, the others holes.
// True at once when the patch is flat, and when no normal could be compared.
bool face_is_flat_within(const Patch& patch, const std::vector<std::vector<Vec2>>& rings, double min_cos);

}  // namespace orvalinth_brep::trimmed

namespace orvalinth_brep::trimmed_brep {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth_brep::trimmed::Derivatives;
using orvalinth_brep::trimmed::ParamDomain;

// One face's surface under the policies of the mesh entry points. Belongs to one call on one
// thread: the periodic flags are filled without a lock on the first evaluation.
class PolicyPatch final : public trimmed::Patch {
 public:
  PolicyPatch(std::optional<std::pair<double, double>> domain_override, const Surface& surface,
              bool nurbs_only_grid) noexcept
      : domain_override_(domain_override), surface_(&surface), nurbs_only_grid_(nurbs_only_grid) {}

  // Point, normal and derivatives wrap periodic parameters into the surface domain first.
  Vec3 point(double u, double v) const override;
  Vec3 normal(double u, double v) const override;
  std::optional<Derivatives> derivatives(double u, double v) const override;
  bool is_flat() const override;
  // The surface's closure, computed afresh.
  std::pair<bool, bool> closed() const override;
  // The surface's u range; the override's v range when present.
  ParamDomain param_domain() const override;
  bool grid_meshable() const override;
  std::pair<std::vector<double>, std::vector<double>> bend_lines() const override;
  // Each station wrapped once (the two directions wrap apart), then the surface's own grid.
  void grid(std::span<const double> us, std::span<const double> vs, std::span<Vec3> out) const override;
  // Each station wrapped once, as for the grid, then the surface's own normals.
  void normals_at_nodes(std::span<const double> us, std::span<const double> vs, std::span<const std::uint32_t> nodes,
                        std::span<Vec3> out) const override;

  const Surface& surface() const noexcept { return *surface_; }
  const std::optional<std::pair<double, double>>& domain_override() const noexcept { return domain_override_; }
  bool nurbs_only_grid() const noexcept { return nurbs_only_grid_; }
  // The cached periodic flags; nullptr before the first evaluation.
  const std::pair<bool, bool>* periodic() const noexcept { return periodic_.get(); }

 private:
  // Fills the periodic flags from the surface's closure, once.
  const std::pair<bool, bool>& surface_closed() const;
  Vec2 mapped(double u, double v) const;

  std::optional<std::pair<double, double>> domain_override_;
  const Surface* surface_;
  mutable orvalinth::OnceCell<std::pair<bool, bool>> periodic_;
  bool nurbs_only_grid_;
};

// Whether a face is flat enough to fill without interior points: planes always; a NURBS surface
// whose control net lies in one plane (within 1e-6 of its size) without evaluating it; otherwise
// face_is_flat_within with min_cos 0.999999985 over the rings.
bool flat_face(const Surface& surface, const PolicyPatch& patch, const std::vector<Vec2>& outer,
               const std::vector<std::vector<Vec2>>& holes);

}  // namespace orvalinth_brep::trimmed_brep
