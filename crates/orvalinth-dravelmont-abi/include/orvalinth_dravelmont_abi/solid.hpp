#pragma once
// The solid value behind every solid handle of the kernel's C interface, and the operations on
// solids: placements, frames and slants for the sweeps, and the wrappers of the kernel's
// modelling operations.
//
// A solid binds a shared, never-changed body to its colours and an optional name, and keeps three
// caches filled on demand: the tessellation (one entry, keyed by the tolerance), the edge rows and
// the curve rows. Operations never change a solid except by filling its caches, which are filled
// without locks: one solid is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/once.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/progress.hpp"
#include "orvalinth_dravelmont/build_error.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"
#include "orvalinth_dravelmont_abi/output.hpp"
#include "orvalinth_dravelmont_abi/query.hpp"

namespace orvalinth_dravelmont_abi {

struct Solid {
  colour::Paint paint;
  Body brep;
  std::shared_ptr<const std::string> name;

  // A solid over the body with no paint, no name and empty caches.
  static Solid over(Body body);

  // The tessellation at `tolerance`: the cached one when its tolerance compares equal, else a new
  // meshing that replaces it (pointers into the previous one become invalid). "{op}: tolerance must
  // be positive and finite" leaves the cache as it was. The reference stays valid until the solid
  // is meshed at another tolerance or released.
  Made<const output::Tessellation*> tessellate(std::string_view op, double tolerance) const;
  // The cached tessellation, if any.
  const output::Tessellation* tessellation() const noexcept { return tessellation_ ? &*tessellation_ : nullptr; }
  // How many times this solid has meshed its body for its cache.
  std::uint64_t meshings() const noexcept { return meshings_; }

  // The edge table's rows and the curve rows, built on first demand and kept for the solid's life.
  const std::vector<query::EdgeRow>& edge_table() const;
  const std::vector<std::optional<query::CurveRow>>& curve_table() const;

  std::size_t face_count() const noexcept { return brep ? brep->faces.size() : 0; }

 private:
  mutable std::optional<output::Tessellation> tessellation_;
  mutable std::uint64_t meshings_ = 0;
  mutable orvalinth::OnceCell<std::vector<query::EdgeRow>> edge_rows_;
  mutable orvalinth::OnceCell<std::vector<std::optional<query::CurveRow>>> curve_rows_;
};

namespace solid {

using orvalinth_brep::progress::ProgressFn;
using orvalinth_dravelmont::BuildError;

// The plane Z = height + slope_x X + slope_y Y in a frame's coordinates.
struct Slant {
  double height = 0;
  double slope_x = 0;
  double slope_y = 0;
};

// A kernel error as the host sees it: "{op}: {message}", a leading lower-case operation word of the
// message (letters a to z and "_" before the first ": ") replaced by `op`.
std::string once(const BuildError& error, std::string_view op);

// A new solid over a kernel result, or the error through `once`.
Made<Solid> built(orvalinth::Result<TrimmedBrep, BuildError> result, std::string_view op);

// A solid sharing the body and a copy of the paint under a new name; "named: a name cannot be
// empty".
Made<Solid> with_name(const Solid& solid, std::string_view name);

// Three numbers: "{op}: a {what} is 3 numbers, got {n}" or "{op}: not finite".
Made<Vec3> vec3_from(const double* numbers, std::size_t count, std::string_view op, std::string_view what);
// Height, slope along x, slope along y: "{op}: a slant is 3 numbers, got {n}" or "{op}: not finite".
Made<Slant> slant_from(const double* numbers, std::size_t count, std::string_view op);

// "{op}: tolerance must be positive and finite" unless the tolerance is above 0 and finite.
Made<std::monostate> check_tolerance(double tolerance, std::string_view op);

// Placements: new solids keeping the source's paint and name. `place` refuses a frame whose axes
// are not of unit length or not pairwise square ("place: the frame is not orthonormal"); a
// left-handed frame is a mirror, which the body transform handles.
Made<Solid> place(const Solid& solid, const double* frame, std::size_t count);
Made<Solid> mirror(const Solid& solid, const double* frame, std::size_t count);
Made<Solid> rotate(const Solid& solid, const double* axis, std::size_t count, double angle);
Made<Solid> scaled(const Solid& solid, double factor);
Made<Solid> translate(const Solid& solid, double x, double y, double z);

// Frames and slants for the sweeps. Results holding a number that is not finite fail with
// "{op}: not finite".
Made<Frame> frame_through(const double* p, std::size_t np, const double* q, std::size_t nq, const double* r,
                          std::size_t nr);
Made<Frame> frame_midplane(const double* a, std::size_t na, const double* b, std::size_t nb);
Made<Slant> slant_of_plane(const double* frame, std::size_t nf, const double* point, std::size_t np,
                           const double* normal, std::size_t nn);

// Booleans, fillets and editing. Each checks its own arguments first (the tolerance where it
// takes one, the frame of split_by_plane); an operation whose kernel side is still to come then
// fails with "{op}: not built yet".
Made<Solid> join(const Solid& a, const Solid& b, const ProgressFn& progress, double tolerance);
Made<Solid> cut(const Solid& a, const Solid& b, const ProgressFn& progress, double tolerance);
Made<Solid> common(const Solid& a, const Solid& b, const ProgressFn& progress, double tolerance);
Made<Solid> split_sheet(const Solid& a, const Solid& b, const ProgressFn& progress, double tolerance);
Made<Solid> fillet(const Solid& solid, std::span<const std::uint32_t> edges, const ProgressFn& progress,
                   double radius, double tolerance);
Made<Solid> chamfer(const Solid& solid, std::span<const std::uint32_t> edges, double distance, double tolerance);
Made<Solid> refillet(const Solid& solid, std::uint32_t face, double radius, double tolerance);
Made<Solid> rechamfer(const Solid& solid, std::uint32_t face, double distance, double tolerance);
Made<Solid> unfillet(const Solid& solid, std::uint32_t face);
Made<Solid> unchamfer(const Solid& solid, std::uint32_t face);
Made<Solid> shell(const Solid& solid, std::span<const std::uint32_t> open_faces, const ProgressFn& progress,
                  double thickness, double tolerance);
Made<Solid> thicken(const Solid& solid, const ProgressFn& progress, double thickness, double tolerance);
Made<Solid> push_pull(const Solid& solid, std::uint32_t face, const ProgressFn& progress, double distance,
                      double tolerance);
Made<Solid> push_pull_faces(const Solid& solid, std::span<const std::uint32_t> faces, const ProgressFn& progress,
                            double distance, double tolerance);
Made<Solid> merge_flush(const Solid& solid);
Made<Solid> extrude_faces(const Solid& solid, double height);
Made<Solid> drop_faces(const Solid& solid, std::span<const std::uint32_t> faces);
Made<Solid> face_sheet(const Solid& solid, std::uint32_t face);
Made<Solid> trim(const Solid& sheet, const Solid& tool, bool keep_inside, const ProgressFn& progress,
                 double tolerance);
Made<Solid> split(const Solid& solid, const Solid& tool, const ProgressFn& progress, double tolerance);
Made<Solid> split_by_plane(const Solid& solid, const double* frame, std::size_t count, const ProgressFn& progress,
                           double tolerance);
Made<Solid> lump(const Solid& solid, std::uint32_t index);
Made<std::uint32_t> lump_count(const Solid& solid);

}  // namespace solid

}  // namespace orvalinth_dravelmont_abi
