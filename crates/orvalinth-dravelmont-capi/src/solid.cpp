// Solid handles, primitives, the B-rep import, meshes, transforms and colours.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "boundary.hpp"
#include "orvalinth/counted.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_dravelmont.h"
#include "orvalinth_dravelmont/primitive.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"
#include "orvalinth_dravelmont_abi/query.hpp"
#include "orvalinth_dravelmont_abi/solid.hpp"

#include "handles.hpp"

namespace {

using orvalinth_dravelmont_abi::Made;
using orvalinth_dravelmont_abi::Solid;
using orvalinth_dravelmont_capi::built;
using orvalinth_dravelmont_capi::guarded;
using orvalinth_dravelmont_capi::have;
using orvalinth_dravelmont_capi::set_error;
namespace abi_solid = orvalinth_dravelmont_abi::solid;
namespace colour = orvalinth_dravelmont_abi::colour;

// Two different functions named built meet here. The abi_solid one turns the kernel's result into
// a made solid or an error under the name `op`; the outer one turns that into a new handle, or
// NULL with the message stored.
OrvalinthDravelmontSolid* primitive(orvalinth_dravelmont::primitive::Built body, const char* op) {
  return built(abi_solid::built(std::move(body), op));
}

// The one way from a handle to its mesh data, used by the mesh, polyline, bounds and polyline
// colour exports. It returns NULL with the message already stored, so callers just return their
// empty value. The pointer is borrowed: the exports pass on addresses inside the tessellation and
// do not free it.
const orvalinth_dravelmont_abi::output::Tessellation* tessellation(const OrvalinthDravelmontSolid* solid,
                                                                   const char* op, double tolerance) {
  if (!have(solid, op)) return nullptr;
  auto t = solid->solid.tessellate(op, tolerance);
  if (!t) {
    set_error(t.error());
    return nullptr;
  }
  return *t;
}

// Cuts a size to the 32-bit counts of the C structs; anything below 2^32 is unchanged.
std::uint32_t low32(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Shared body of both bounds exports. It checks the arguments, tessellates, and lets `each_point`
// feed every mesh point to a callback that widens the box, so the exports differ only in which
// positions they walk. `min` and `max` take three doubles each and are written after the whole
// walk, so a refusal leaves them untouched.
template <class T>
bool write_bounds(const OrvalinthDravelmontSolid* solid, double* min, double* max, double tolerance, const char* op,
                  T&& each_point) {
  // tessellation checks the handle again, but without this test a NULL solid passed with a NULL
  // output would be reported as the output's fault.
  if (!have(solid, op)) return false;
  // Tested before tessellating, so a call that has nowhere to write costs no meshing.
  if (min == nullptr || max == nullptr) {
    set_error(std::string(op) + ": null output");
    return false;
  }
  const auto* t = tessellation(solid, op, tolerance);
  if (t == nullptr) return false;
  const double inf = std::numeric_limits<double>::infinity();
  // The box starts inside out, so the first ordinary point sets both ends: x values 2 and 5 take
  // lo from inf to 2 and hi from -inf to 2 and then 5. With no points the box stays inside out and
  // the call still returns true.
  double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
  // The callback holds lo and hi by reference, so `each_point` must make all its calls before it
  // returns.
  each_point(*t, [&](double x, double y, double z) {
    const double p[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
      // A NaN coordinate never replaces a value.
      if (p[i] < lo[i]) lo[i] = p[i];
      // Not an else branch: the first point has to set the low and the high end alike.
      if (p[i] > hi[i]) hi[i] = p[i];
    }
  });
  std::memcpy(min, lo, sizeof lo);
  std::memcpy(max, hi, sizeof hi);
  return true;
}

// Maps the C convention for the face argument: -1 becomes an empty optional, meaning no particular
// face. Other values are cast as they are, so -2 becomes the index 4294967294 and is left to the
// colour functions to judge.
std::optional<std::uint32_t> face_arg(std::int32_t face) {
  if (face == -1) return std::nullopt;
  return static_cast<std::uint32_t>(face);
}

}  // namespace

extern "C" {

ORVALINTH_EXPORT const char* orvalinth_dravelmont_brep_layout_id(void) {
  // Returns the characters themselves, so the text must end in a NUL and outlive the call; the
  // host has nothing to free.
  return orvalinth_dravelmont_abi::layout_id().data();
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_from_brep(const void* brep, const char* layout_id) {
  // Both types are spelled out because nullptr alone does not name a handle type, and the lambda
  // returns nullptr on some paths and a handle on another.
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (layout_id == nullptr) {
      set_error("from_brep: null layout id");
      return nullptr;
    }
    const std::string given = orvalinth::utf8_lossy(std::string_view(layout_id));
    // The layout is checked before `brep` is used. A void pointer carries no type, so a block laid
    // out differently would be misread once it is cast below.
    if (auto ok = orvalinth_dravelmont_abi::check_layout(given); !ok) {
      set_error(ok.error());
      return nullptr;
    }
    if (brep == nullptr) {
      set_error("from_brep: null brep");
      return nullptr;
    }
    // One more reference on the reading library's block; the object layer gives it back on refusal.
    auto body = orvalinth_dravelmont_abi::Body::retain_raw(static_cast<const orvalinth_brep::TrimmedBrep*>(brep));
    return built(orvalinth_dravelmont_abi::from_brep(std::move(body)));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_named(const OrvalinthDravelmontSolid* solid,
                                                                      const char* name) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "named")) return nullptr;
    if (name == nullptr) {
      set_error("named: null name");
      return nullptr;
    }
    const std::string_view text(name);
    // The function gives the length of the valid start of the text, so only a fully valid name
    // matches its size. A three-byte name with a bad last byte gives 2 and is refused; an empty
    // name gives 0 and passes.
    if (orvalinth::utf8_valid_up_to(text) != text.size()) {
      set_error("named: name is not UTF-8");
      return nullptr;
    }
    // The name goes on a new handle; the one passed in is const, stays as it is and still has to
    // be freed.
    return built(abi_solid::with_name(solid->solid, text));
  });
}

ORVALINTH_EXPORT const char* orvalinth_dravelmont_solid_name(const OrvalinthDravelmontSolid* solid) {
  return guarded<const char*>(nullptr, [&]() -> const char* {
    if (!have(solid, "solid_name")) return nullptr;
    // NULL without a new message means that the solid has no name. Otherwise the text belongs to
    // the handle, so it must not be freed or kept past the handle's life.
    return solid->name ? solid->name->c_str() : nullptr;
  });
}

// Deleting NULL does nothing. A handle may be freed once only, and pointers borrowed from it, such
// as its name, must not be used afterwards.
ORVALINTH_EXPORT void orvalinth_dravelmont_solid_free(OrvalinthDravelmontSolid* solid) { delete solid; }

// The six primitives share one path: sizes go to the kernel untested here, and primitive turns the
// outcome into a handle or NULL. The second argument is the operation name used for errors.
ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_cuboid(double x, double y, double z) {
  return guarded<OrvalinthDravelmontSolid*>(
      nullptr, [&] { return primitive(orvalinth_dravelmont::primitive::cuboid(x, y, z), "cuboid"); });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_cylinder(double r, double h) {
  return guarded<OrvalinthDravelmontSolid*>(
      nullptr, [&] { return primitive(orvalinth_dravelmont::primitive::cylinder(r, h), "cylinder"); });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_cone(double r, double h) {
  return guarded<OrvalinthDravelmontSolid*>(
      nullptr, [&] { return primitive(orvalinth_dravelmont::primitive::cone(r, h), "cone"); });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_sphere(double r) {
  return guarded<OrvalinthDravelmontSolid*>(
      nullptr, [&] { return primitive(orvalinth_dravelmont::primitive::sphere(r), "sphere"); });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_torus(double major, double minor) {
  return guarded<OrvalinthDravelmontSolid*>(
      nullptr, [&] { return primitive(orvalinth_dravelmont::primitive::torus(major, minor), "torus"); });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_wedge(double x, double y, double z, double top_x) {
  return guarded<OrvalinthDravelmontSolid*>(
      nullptr, [&] { return primitive(orvalinth_dravelmont::primitive::wedge(x, y, z, top_x), "wedge"); });
}

// Returns pointers into the tessellation, with no copy made; on failure the struct is all zeros.
// Positions are counted in points, so 24 numbers make 8, while the index count is the raw number
// of entries.
ORVALINTH_EXPORT OrvalinthDravelmontMesh orvalinth_dravelmont_mesh(const OrvalinthDravelmontSolid* solid,
                                                                   double tolerance) {
  return guarded<OrvalinthDravelmontMesh>({}, [&]() -> OrvalinthDravelmontMesh {
    const auto* t = tessellation(solid, "mesh", tolerance);
    if (t == nullptr) return {};
    return {t->positions.data(), t->normals.data(), t->indices.data(), low32(t->positions.size() / 3),
            low32(t->indices.size())};
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontMesh64 orvalinth_dravelmont_mesh64(const OrvalinthDravelmontSolid* solid,
                                                                       double tolerance) {
  return guarded<OrvalinthDravelmontMesh64>({}, [&]() -> OrvalinthDravelmontMesh64 {
    const auto* t = tessellation(solid, "mesh64", tolerance);
    if (t == nullptr) return {};
    // The casts below read an array of Vec3 as a plain run of doubles, which works only if each
    // one is exactly three doubles with no padding.
    static_assert(sizeof(orvalinth::math::Vec3) == 3 * sizeof(double));
    // The elements are already whole points, so their count is not divided by 3 as it is in mesh.
    // The index array is the one that mesh hands out.
    return {reinterpret_cast<const double*>(t->positions64.data()), reinterpret_cast<const double*>(t->normals64.data()),
            t->indices.data(), low32(t->positions64.size()), low32(t->indices.size())};
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontFaceTriangles orvalinth_dravelmont_mesh_face_triangles(
    const OrvalinthDravelmontSolid* solid, double tolerance) {
  return guarded<OrvalinthDravelmontFaceTriangles>({}, [&]() -> OrvalinthDravelmontFaceTriangles {
    const auto* t = tessellation(solid, "mesh_face_triangles", tolerance);
    if (t == nullptr) return {};
    // The count is the number of entries. Pass the same tolerance as for mesh when the two are
    // used together, since each call tessellates at the tolerance it is given.
    return {t->face_triangles.data(), low32(t->face_triangles.size())};
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontPolylines orvalinth_dravelmont_edge_polylines(const OrvalinthDravelmontSolid* solid,
                                                                                  double tolerance) {
  return guarded<OrvalinthDravelmontPolylines>({}, [&]() -> OrvalinthDravelmontPolylines {
    const auto* t = tessellation(solid, "edge_polylines", tolerance);
    if (t == nullptr) return {};
    // edge_starts holds one entry more than there are polylines, so three entries mean two lines
    // and a single entry means none. The closing entry must be there even without edges, because
    // subtracting from an empty size would wrap.
    return {t->edge_points.data(), t->edge_starts.data(), low32(t->edge_points.size() / 3),
            low32(t->edge_starts.size() - 1)};
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_bounds(const OrvalinthDravelmontSolid* solid, double* min, double* max,
                                                  double tolerance) {
  return guarded(false, [&] {
    return write_bounds(solid, min, max, tolerance, "bounds", [](const auto& t, auto&& add) {
      // Testing i + 2 against the size avoids an unsigned subtraction that would wrap on an empty
      // array, and it skips an incomplete last point: with 7 numbers the loop runs at 0 and 3 and
      // stops at 6.
      for (std::size_t i = 0; i + 2 < t.positions.size(); i += 3)
        add(double(t.positions[i]), double(t.positions[i + 1]), double(t.positions[i + 2]));
    });
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_bounds64(const OrvalinthDravelmontSolid* solid, double* min, double* max,
                                                    double tolerance) {
  return guarded(false, [&] {
    return write_bounds(solid, min, max, tolerance, "bounds64", [](const auto& t, auto&& add) {
      // Walks the double positions, so the box is not limited by the precision of the ones that
      // bounds reads.
      for (const auto& p : t.positions64) add(p.x, p.y, p.z);
    });
  });
}

ORVALINTH_EXPORT uint32_t orvalinth_dravelmont_face_count(const OrvalinthDravelmontSolid* solid) {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (!have(solid, "face_count")) return 0;
    // As with the edge count, 0 is returned for a NULL handle too.
    return low32(solid->solid.face_count());
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_place(const OrvalinthDravelmontSolid* solid,
                                                                      const double* frame) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "place")) return nullptr;
    if (frame == nullptr) return set_error("place: null frame"), nullptr;
    // A C pointer carries no length, so 12 states how many doubles the host must supply. The
    // result is a new handle and the source solid is not changed.
    return built(abi_solid::place(solid->solid, frame, 12));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_mirror(const OrvalinthDravelmontSolid* solid,
                                                                       const double* frame) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "mirror")) return nullptr;
    if (frame == nullptr) return set_error("mirror: null frame"), nullptr;
    // Reads a frame of the same 12-number length as place.
    return built(abi_solid::mirror(solid->solid, frame, 12));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_rotate(const OrvalinthDravelmontSolid* solid,
                                                                       const double* axis, double angle) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "rotate")) return nullptr;
    if (axis == nullptr) return set_error("rotate: null axis"), nullptr;
    // An axis is six doubles, half the length of a frame; the angle is passed on as given.
    return built(abi_solid::rotate(solid->solid, axis, 6, angle));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_scaled(const OrvalinthDravelmontSolid* solid,
                                                                       double factor) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "scaled")) return nullptr;
    return built(abi_solid::scaled(solid->solid, factor));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_translate(const OrvalinthDravelmontSolid* solid,
                                                                          double dx, double dy, double dz) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "translate")) return nullptr;
    return built(abi_solid::translate(solid->solid, dx, dy, dz));
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_colour(const OrvalinthDravelmontSolid* solid, int32_t face, double* out) {
  return guarded(false, [&] {
    if (!have(solid, "colour")) return false;
    if (out == nullptr) return set_error("colour: null output"), false;
    auto c = colour::colour(solid->solid, face_arg(face));
    if (!c) return set_error(c.error()), false;
    // No colour is an answer, not an error: false comes back with no new message and `out` is
    // untouched. The outer result was tested above, and this tests the optional inside it.
    if (!*c) return false;
    std::memcpy(out, (*c)->data(), 3 * sizeof(double));
    return true;
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_coloured(const OrvalinthDravelmontSolid* solid,
                                                                         int32_t face, double r, double g, double b) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "coloured")) return nullptr;
    // face_arg applies here as in colour, so -1 again selects no particular face.
    return built(colour::coloured(solid->solid, face_arg(face), {r, g, b}));
  });
}

ORVALINTH_EXPORT bool orvalinth_dravelmont_edge_colour(const OrvalinthDravelmontSolid* solid, uint32_t edge,
                                                       double* out) {
  return guarded(false, [&] {
    if (!have(solid, "edge_colour")) return false;
    if (out == nullptr) return set_error("edge_colour: null output"), false;
    // The edge index is unsigned and goes on as given, with no special value such as the -1 of the
    // face exports.
    auto c = colour::edge_colour(solid->solid, edge);
    if (!c) return set_error(c.error()), false;
    if (!*c) return false;
    std::memcpy(out, (*c)->data(), 3 * sizeof(double));
    return true;
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontSolid* orvalinth_dravelmont_edges_coloured(const OrvalinthDravelmontSolid* solid,
                                                                               const uint32_t* edges, size_t count,
                                                                               double r, double g, double b) {
  return guarded<OrvalinthDravelmontSolid*>(nullptr, [&]() -> OrvalinthDravelmontSolid* {
    if (!have(solid, "edges_coloured")) return nullptr;
    // Keeps a NULL array apart from an empty one: NULL leaves the optional empty and `count` is
    // ignored, while a real pointer with count 0 gives a list of no edges.
    std::optional<std::span<const std::uint32_t>> list;
    if (edges != nullptr) list = std::span<const std::uint32_t>(edges, count);
    return built(colour::edges_coloured(solid->solid, list, {r, g, b}));
  });
}

ORVALINTH_EXPORT OrvalinthDravelmontColours orvalinth_dravelmont_edge_polyline_colours(
    const OrvalinthDravelmontSolid* solid, double tolerance) {
  return guarded<OrvalinthDravelmontColours>({}, [&]() -> OrvalinthDravelmontColours {
    const auto* t = tessellation(solid, "edge_polyline_colours", tolerance);
    // Both cases give an empty struct, but only the failed tessellation stores a message, so a
    // NULL pointer alone does not prove an error.
    if (t == nullptr || t->edge_colours.empty()) return {};
    // Three numbers make one colour, so 6 numbers are counted as 2.
    return {t->edge_colours.data(), low32(t->edge_colours.size() / 3)};
  });
}

}  // extern "C"
