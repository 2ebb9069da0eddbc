// libFuzzer target: the kernel's C interface as a careless or hostile host drives it. The bytes are
// a program of calls over small pools of solids, profiles, FEM meshes and an assembly: primitives,
// transforms, colours, names, meshes and their records, queries, sweeps, modelling operations,
// FEM meshes and every text output, with numbers drawn from a table of awkward values (NaN, the
// infinities, signed zeros, subnormals, +-1e308) or from the bytes, NULL handles and arrays, and
// index lists never longer than the arrays passed. Besides not crashing: every failure leaves a
// message that begins with the export's own name, and every record handed out is consistent
// (indices within their arrays).

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "orvalinth_dravelmont.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A cursor over the fuzzer's input. Every choice and number comes from here in a fixed sequence,
// so adding or removing a draw changes what all later bytes of a saved input mean.
struct Bytes {
  const std::uint8_t* data;
  std::size_t size, at = 0;
  bool done() const { return at >= size; }
  // Past the end this yields 0 instead of failing, so a call begun on the last byte still gets all
  // its arguments. number(), size_value() and tolerance() then all give 0.0, since byte 0 leads
  // each of them to the table's first entry.
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // The result lies in 0..n-1, and n = 0 gives 0 without reading a byte or dividing by zero. One
  // byte is drawn, so an n above 256 would leave its upper values out of reach.
  std::uint32_t small(std::uint32_t n) { return n == 0 ? 0 : byte() % n; }
  // An awkward value from the table, or a modest one from the bytes.
  double number() {
    static constexpr std::array<double, 16> table = {
        0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 10.0, 4.9406564584124654e-324, 1e308, -1e308, inf, -inf,
        std::numeric_limits<double>::quiet_NaN(), 1e-7, 3.0, 100.0};
    const std::uint8_t b = byte();
    // A quarter of the byte values pick from the table, four for each of the 16 entries: 1, 17, 33
    // and 49 all give -0.0.
    if (b < 64) return table[b % table.size()];
    // The second byte sets a coarse value from -8 to 7.9375 and the rest of the first adds up to
    // 2.98. Bytes 72 and 200 give 72 / 16 + 8 / 64 = 4.625.
    return (static_cast<int>(byte()) - 128) / 16.0 + (b - 64) / 64.0;
  }
  // A size or distance: mostly positive and modest, sometimes awkward.
  double size_value() {
    const std::uint8_t b = byte();
    if (b < 32) return number();
    // Here b is at least 32, so the result runs from 1.25 to about 8.22. The other one in eight
    // goes through number() and may be zero, negative, infinite or NaN.
    return 0.25 + b / 32.0;
  }
  // A tolerance: usually one that meshes quickly.
  double tolerance() {
    const std::uint8_t b = byte();
    if (b < 16) return number();
    // With b from 16 to 255 this gives about 0.026 to 0.26, coarse against bodies that are mostly
    // a few units across, which keeps meshes small.
    return 0.01 + b / 1024.0;
  }
  // Fills 12 doubles: origin, then x, y and z axes. The identity is written first, so the branches
  // overwrite only what they change: nothing, the origin, all twelve numbers (hardly ever a proper
  // frame), or a turned frame.
  void frame(double* out) {
    static constexpr double identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(out, identity, sizeof identity);
    const std::uint8_t how = byte();
    if (how % 4 == 1) {
      for (int i = 0; i < 3; ++i) out[i] = number();
    } else if (how % 4 == 2) {
      for (int i = 0; i < 12; ++i) out[i] = number();
    } else if (how % 4 == 3) {
      // A quarter turn about z, moved.
      const double turned[12] = {number(), number(), number(), 0, 1, 0, -1, 0, 0, 0, 0, 1};
      std::memcpy(out, turned, sizeof turned);
    }
  }
};

// Prints the broken rule and the thread's last error, then aborts, which libFuzzer reports as a
// crash and saves the input for. The NULL check is needed because printing NULL with %s is
// undefined.
[[noreturn]] void fail(const char* what, const char* op) {
  const char* error = orvalinth_dravelmont_last_error();
  std::fprintf(stderr, "%s (%s): last error \"%s\"\n", what, op, error ? error : "(null)");
  std::abort();
}

bool begins_with(const char* error, const char* op) {
  // The colon after the name matters: without it "edge" would also accept a message starting
  // "edge_curve:". Reading error[n] stays within the text, because a match of n characters puts
  // the terminator at n or later.
  const std::size_t n = std::strlen(op);
  return error != nullptr && std::strncmp(error, op, n) == 0 && error[n] == ':';
}

// A failed call must say why, under its own name. Two exports pass the refusals of the layer
// below on as they are: profile rounding under the kernel's word "round", placing a solid in an
// assembly under the assembly's word "place".
void named_failure(const char* op) {
  // Each pair holds only for its own export. "round: ..." is accepted after profile_round, but the
  // same message after any other call still ends the run.
  static constexpr const char* passed_on[][2] = {{"profile_round", "round"}, {"assembly_place_solid", "place"}};
  const char* error = orvalinth_dravelmont_last_error();
  if (begins_with(error, op)) return;
  for (const auto& [name, word] : passed_on)
    if (std::strcmp(op, name) == 0 && begins_with(error, word)) return;
  fail("failure not named", op);
}

// Owns every handle that outlives one step. Slots start as NULL and calls borrow from them; keep()
// and the freeing step replace or empty them, and the destructor releases what is left, empty
// slots included.
struct Pools {
  std::array<OrvalinthDravelmontSolid*, 6> solids{};
  std::array<OrvalinthDravelmontProfile*, 3> profiles{};
  std::array<OrvalinthDravelmontFemMesh*, 2> fems{};
  OrvalinthDravelmontAssembly* assembly = nullptr;

  ~Pools() {
    for (auto* s : solids) orvalinth_dravelmont_solid_free(s);
    for (auto* p : profiles) orvalinth_dravelmont_profile_free(p);
    for (auto* f : fems) orvalinth_dravelmont_fem_mesh_free(f);
    orvalinth_dravelmont_assembly_free(assembly);
  }
  // A slot's solid, or NULL now and then.
  OrvalinthDravelmontSolid* solid(Bytes& b) {
    const std::uint8_t i = b.byte();
    // Bytes with remainder 10 by 11 give NULL, 23 of the 256. The others pick a slot by remainder
    // 6, so 13 gives slot 1. An empty slot is NULL too, so early calls often run on missing
    // solids.
    return i % 11 == 10 ? nullptr : solids[i % solids.size()];
  }
  OrvalinthDravelmontProfile* profile(Bytes& b) {
    const std::uint8_t i = b.byte();
    return i % 7 == 6 ? nullptr : profiles[i % profiles.size()];
  }
  // Takes ownership of a call's result. A NULL result must have left a named message and draws no
  // slot byte. On success the old solid is freed only now, after the call has returned, so a
  // result may replace the very solid it was made from.
  void keep(Bytes& b, OrvalinthDravelmontSolid* made, const char* op) {
    if (made == nullptr) return named_failure(op);
    auto& slot = solids[b.byte() % solids.size()];
    orvalinth_dravelmont_solid_free(slot);
    slot = made;
  }
  // The same rule for profiles, chosen by the handle's type; the slot byte here is taken by
  // remainder 3.
  void keep(Bytes& b, OrvalinthDravelmontProfile* made, const char* op) {
    if (made == nullptr) return named_failure(op);
    auto& slot = profiles[b.byte() % profiles.size()];
    orvalinth_dravelmont_profile_free(slot);
    slot = made;
  }
};

// Up to four indices, some past any table.
std::vector<std::uint32_t> indices(Bytes& b) {
  std::vector<std::uint32_t> out(b.small(5));
  // Most entries are 0 to 15, which may or may not exist on the solid. About one in sixteen lies
  // in the top four 32-bit values, where adding to the index without care would wrap round to a
  // small number.
  for (auto& i : out) i = b.byte() < 240 ? b.small(16) : 0xFFFFFFFFu - b.small(4);
  return out;
}

// An empty record passes without any pointer being read, so this can be called whether or not
// meshing succeeded. Positions are walked with a 64-bit bound, because three times a large 32-bit
// vertex count would wrap.
void check_mesh(const OrvalinthDravelmontMesh& m) {
  if (m.index_count % 3 != 0) fail("mesh index count not a multiple of 3", "mesh");
  for (std::uint32_t i = 0; i < m.index_count; ++i)
    if (m.indices[i] >= m.vertex_count) fail("mesh index past its vertices", "mesh");
  // Single-precision positions of a body beyond float range are infinite by design; never NaN.
  for (std::uint64_t i = 0; i < 3ull * m.vertex_count; ++i)
    if (std::isnan(m.positions[i])) fail("mesh position NaN", "mesh");
}

// Stricter than the single-precision check: infinity is refused here as well as NaN, since doubles
// have no narrowing to excuse it.
void check_mesh64(const OrvalinthDravelmontMesh64& m) {
  for (std::uint32_t i = 0; i < m.index_count; ++i)
    if (m.indices[i] >= m.vertex_count) fail("mesh64 index past its vertices", "mesh64");
  for (std::uint64_t i = 0; i < 3ull * m.vertex_count; ++i)
    if (!std::isfinite(m.positions[i])) fail("mesh64 position not finite", "mesh64");
}

void check_polylines(const OrvalinthDravelmontPolylines& p) {
  if (p.polyline_count == 0) return;
  // Reads starts[k + 1] up to the extra last entry. Equal neighbours are allowed and mean an empty
  // polyline. With 9 points, starts 0, 4, 9 pass, while 0, 4, 3 or 0, 4, 10 fail.
  for (std::uint32_t k = 0; k < p.polyline_count; ++k)
    if (p.starts[k] > p.starts[k + 1] || p.starts[k + 1] > p.point_count) fail("polyline starts out of order", "edge_polylines");
}

// For exports that return a text the caller must release. The content is not inspected; the text
// is freed at once so that long runs do not pile up memory.
void text_or_named(char* text, const char* op) {
  if (text == nullptr) return named_failure(op);
  orvalinth_dravelmont_string_free(text);
}

// Decodes and runs one call. The first byte picks the operation, and the rest of the draws depend
// on which one it is. Results go into the pools, where later steps use them as inputs.
void step(Pools& pool, Bytes& b) {
  double frame[12], other[12];
  // Each of the 32 numbers has eight byte values. Cases 0 to 30 are written out and 31 falls to
  // the default, which empties a slot.
  const std::uint32_t op = b.small(32);
  // ORVALINTH_FUZZ_TRACE=1 prints each call's number and where its bytes start, to read a finding.
  static const bool trace = std::getenv("ORVALINTH_FUZZ_TRACE") != nullptr;
  // The operation byte has already been read, so the position shown is that of the first argument
  // byte: the first call of an input prints byte 1.
  if (trace) std::fprintf(stderr, "call %u at byte %zu\n", op, b.at);
  switch (op) {
    case 0: pool.keep(b, orvalinth_dravelmont_cuboid(b.size_value(), b.size_value(), b.size_value()), "cuboid"); break;
    case 1: pool.keep(b, orvalinth_dravelmont_cylinder(b.size_value(), b.size_value()), "cylinder"); break;
    case 2: pool.keep(b, orvalinth_dravelmont_cone(b.size_value(), b.size_value()), "cone"); break;
    case 3: pool.keep(b, orvalinth_dravelmont_sphere(b.size_value()), "sphere"); break;
    case 4: {
      // Drawn into a local first, because C++ does not fix the order in which arguments are
      // evaluated. With one draw left in the call, the same bytes give the same torus under any
      // compiler.
      const double major = b.size_value();
      pool.keep(b, orvalinth_dravelmont_torus(major, b.size_value()), "torus");
      break;
    }
    case 5: {
      const double x = b.size_value(), y = b.size_value(), z = b.size_value();
      pool.keep(b, orvalinth_dravelmont_wedge(x, y, z, b.size_value()), "wedge");
      break;
    }
    case 6: {
      auto* s = pool.solid(b);
      const double dx = b.number(), dy = b.number();
      pool.keep(b, orvalinth_dravelmont_translate(s, dx, dy, b.number()), "translate");
      break;
    }
    case 7: {
      auto* s = pool.solid(b);
      double axis[6];
      for (double& v : axis) v = b.number();
      pool.keep(b, orvalinth_dravelmont_rotate(s, b.byte() % 5 == 0 ? nullptr : axis, b.number()), "rotate");
      break;
    }
    case 8: {
      auto* s = pool.solid(b);
      b.frame(frame);
      if (b.byte() % 2)
        pool.keep(b, orvalinth_dravelmont_place(s, frame), "place");
      else
        pool.keep(b, orvalinth_dravelmont_mirror(s, frame), "mirror");
      break;
    }
    case 9: {
      auto* s = pool.solid(b);
      pool.keep(b, orvalinth_dravelmont_scaled(s, b.number()), "scaled");
      break;
    }
    case 10: {
      auto* s = pool.solid(b);
      // Gives -2 to 9. -1 stands for the whole body, -2 is below any valid number, and the top
      // values lie past the faces of simple solids. The cast comes first so that the subtraction
      // is signed.
      const int face = static_cast<int>(b.small(12)) - 2;
      const double r = b.number(), g = b.number();
      pool.keep(b, orvalinth_dravelmont_coloured(s, face, r, g, b.number()), "coloured");
      break;
    }
    case 11: {
      auto* s = pool.solid(b);
      const auto list = indices(b);
      const bool all = b.byte() % 4 == 0;
      const double r = b.number(), g = b.number();
      // NULL asks for every edge without its own colour, and it is passed along with whatever
      // length the list has, since the count is not read in that form.
      pool.keep(b, orvalinth_dravelmont_edges_coloured(s, all ? nullptr : list.data(), list.size(), r, g, b.number()),
                "edges_coloured");
      break;
    }
    case 12: {
      auto* s = pool.solid(b);
      // One plain name, an empty one, one with a two-byte UTF-8 character, one with a byte that
      // UTF-8 never allows, and NULL. Only the first and third meet the rule of a non-empty UTF-8
      // name.
      static const char* const names[] = {"part", "", "Bo\xC3\xAEte", "bad \xff utf8", nullptr};
      pool.keep(b, orvalinth_dravelmont_named(s, names[b.small(5)]), "named");
      break;
    }
    case 13: {
      auto* s = pool.solid(b);
      const double tolerance = b.tolerance();
      // Mesh records come back by value with no success flag, so failure shows only in the last
      // error. It has to be read before the next call, which clears it on entry. One tolerance
      // serves all four exports, so the arrays lent by earlier ones stay valid.
      const auto m = orvalinth_dravelmont_mesh(s, tolerance);
      const char* error = orvalinth_dravelmont_last_error();
      if (error != nullptr) named_failure("mesh");
      check_mesh(m);
      check_mesh64(orvalinth_dravelmont_mesh64(s, tolerance));
      const auto p = orvalinth_dravelmont_edge_polylines(s, tolerance);
      if (orvalinth_dravelmont_last_error() != nullptr) named_failure("edge_polylines");
      check_polylines(p);
      const auto f = orvalinth_dravelmont_mesh_face_triangles(s, tolerance);
      // A count of 0 is let through because a failed call may give it; otherwise there must be one
      // entry for each face of the body.
      if (f.count > 0 && s != nullptr && f.count != orvalinth_dravelmont_face_count(s)) fail("face triangles", "mesh_face_triangles");
      break;
    }
    case 14: {
      auto* s = pool.solid(b);
      double lo[3], hi[3];
      if (!orvalinth_dravelmont_bounds64(s, b.byte() % 9 == 0 ? nullptr : lo, hi, b.tolerance()))
        named_failure("bounds64");
      break;
    }
    case 15: {
      auto* s = pool.solid(b);
      // One index is used for the edge, its curve and a face frame alike, so it is often valid for
      // some of them and past the end for others.
      const std::uint32_t index = b.byte() < 250 ? b.small(20) : 0xFFFFFFFFu;
      OrvalinthDravelmontEdge edge;
      OrvalinthDravelmontCurve curve;
      if (!orvalinth_dravelmont_edge(s, index, &edge))
        named_failure("edge");
      else
        for (std::uint32_t k = 0; k < edge.face_count; ++k)
          if (s != nullptr && edge.faces[k] >= orvalinth_dravelmont_face_count(s)) fail("edge face past the faces", "edge");
      // A false return with an empty last error is accepted here, unlike for the other calls of
      // this case; only a stored message is checked for its name.
      if (!orvalinth_dravelmont_edge_curve(s, index, &curve) && orvalinth_dravelmont_last_error() != nullptr)
        named_failure("edge_curve");
      double out[12];
      if (!orvalinth_dravelmont_face_frame(s, index, out)) named_failure("face_frame");
      OrvalinthDravelmontManifold manifold;
      if (!orvalinth_dravelmont_manifold(s, &manifold)) named_failure("manifold");
      break;
    }
    case 16: pool.keep(b, orvalinth_dravelmont_profile_rect(b.size_value(), b.size_value()), "profile_rect"); break;
    case 17: pool.keep(b, orvalinth_dravelmont_profile_circle(b.size_value()), "profile_circle"); break;
    case 18: {
      const double cx = b.number(), cy = b.number(), length = b.size_value();
      pool.keep(b, orvalinth_dravelmont_profile_slot(cx, cy, length, b.size_value()), "profile_slot");
      break;
    }
    case 19: {
      // Zero to six points, two numbers each. The export takes the count in pairs, hence the
      // halving, and an empty list is passed as NULL.
      std::vector<double> points(2 * b.small(7));
      for (double& v : points) v = b.number();
      pool.keep(b, orvalinth_dravelmont_profile_polygon(points.empty() ? nullptr : points.data(), points.size() / 2),
                "profile_polygon");
      break;
    }
    case 20: {
      auto* p = pool.profile(b);
      const auto corners = indices(b);
      const bool open = b.byte() % 2;
      pool.keep(b, orvalinth_dravelmont_profile_round(p, corners.data(), corners.size(), open, b.number()),
                "profile_round");
      break;
    }
    case 21: {
      auto* p = pool.profile(b);
      b.frame(frame);
      const bool tapered = b.byte() % 3 == 0;
      const double height = b.size_value();
      if (tapered)
        pool.keep(b, orvalinth_dravelmont_extrude_tapered(p, frame, height, b.number()), "extrude_tapered");
      else
        pool.keep(b, orvalinth_dravelmont_extrude(p, frame, height), "extrude");
      break;
    }
    case 22: {
      auto* p = pool.profile(b);
      double axis[6] = {0, 0, 0, 0, 1, 0};
      // The axis starts parallel to y and to the left of the origin: a size of 1.25 puts it at x =
      // -2.25. One time in four all six numbers are redrawn, so the direction may be zero or not
      // finite.
      axis[0] = -b.size_value() - 1;
      if (b.byte() % 4 == 0)
        for (double& v : axis) v = b.number();
      pool.keep(b, orvalinth_dravelmont_revolve(p, axis, b.number()), "revolve");
      break;
    }
    case 23: {
      auto* p = pool.profile(b);
      auto* q = pool.profile(b);
      b.frame(frame);
      b.frame(other);
      // Element 2 is the z of the origin. Lifting the second frame keeps two untouched identity
      // frames from lying in one plane, which would leave nothing to loft between.
      other[2] += b.size_value();
      pool.keep(b, orvalinth_dravelmont_loft(p, frame, q, other), "loft");
      break;
    }
    case 24: {
      auto* p = pool.profile(b);
      double axis[6] = {0, 0, 0, 0, 1, 0};
      axis[0] = -b.size_value() - 2;
      // The added 2 makes the usual pitch 3.25 or more, and the usual number of turns is about 1
      // to 8. The awkward values can still reach both.
      const double pitch = b.size_value() + 2;
      pool.keep(b, orvalinth_dravelmont_coil(p, axis, pitch, b.size_value()), "coil");
      break;
    }
    case 25: {
      // The modelling operations: a refusal is fine, but named.
      auto* s = pool.solid(b);
      auto* t = pool.solid(b);
      const double tolerance = b.tolerance();
      const auto list = indices(b);
      // The operands, tolerance and index list are drawn before the choice, so changing only the
      // operation byte keeps the same inputs. The two solids may be the same handle. Value 7 goes
      // to the default.
      switch (b.small(8)) {
        case 0: pool.keep(b, orvalinth_dravelmont_join(s, t, nullptr, nullptr, tolerance), "join"); break;
        case 1: pool.keep(b, orvalinth_dravelmont_cut(s, t, nullptr, nullptr, tolerance), "cut"); break;
        case 2: pool.keep(b, orvalinth_dravelmont_common(s, t, nullptr, nullptr, tolerance), "common"); break;
        case 3:
          pool.keep(b, orvalinth_dravelmont_fillet(s, list.data(), list.size(), nullptr, nullptr, b.number(), tolerance),
                    "fillet");
          break;
        case 4: pool.keep(b, orvalinth_dravelmont_chamfer(s, list.data(), list.size(), b.number(), tolerance), "chamfer"); break;
        case 5:
          pool.keep(b, orvalinth_dravelmont_shell(s, list.data(), list.size(), nullptr, nullptr, b.number(), tolerance),
                    "shell");
          break;
        case 6: {
          // The first listed index serves as the face, so it can be far past the body's faces; an
          // empty list means face 0.
          const std::uint32_t face = list.empty() ? 0 : list[0];
          pool.keep(b, orvalinth_dravelmont_push_pull(s, face, nullptr, nullptr, b.number(), tolerance), "push_pull");
          break;
        }
        default:
          b.frame(frame);
          pool.keep(b, orvalinth_dravelmont_split_by_plane(s, frame, nullptr, nullptr, tolerance), "split_by_plane");
          break;
      }
      break;
    }
    case 26: {
      auto* s = pool.solid(b);
      OrvalinthDravelmontFemOptions options;
      // Must come before the fields are changed, since it writes the defaults and the record's
      // size.
      orvalinth_dravelmont_fem_options_init(&options);
      options.tolerance = b.tolerance();
      options.max_size = b.byte() % 3 == 0 ? b.number() : 0;
      // One time in five the size is 0 to 31, which covers a refused record (under 8), one whose
      // tolerance is ignored (8 to 15) and one whose max_size is ignored (16 to 23).
      options.size = b.byte() % 5 == 0 ? b.small(32) : 24;
      b.frame(frame);
      auto* made = orvalinth_dravelmont_fem_mesh(s, b.byte() % 3 == 0 ? nullptr : frame, &options, nullptr, nullptr);
      if (made == nullptr) {
        named_failure("fem_mesh");
        break;
      }
      auto& slot = pool.fems[b.byte() % pool.fems.size()];
      orvalinth_dravelmont_fem_mesh_free(slot);
      slot = made;
      break;
    }
    case 27: {
      auto* fem = pool.fems[b.byte() % pool.fems.size()];
      OrvalinthDravelmontFemView view;
      // An empty slot passes NULL here and must be refused by name. The break matters because the
      // checks below read the view's counts and arrays, which only a successful call fills.
      if (!orvalinth_dravelmont_fem_mesh_view(fem, &view)) {
        named_failure("fem_mesh_view");
        break;
      }
      for (std::uint64_t i = 0; i < 3ull * view.triangle_count; ++i)
        if (view.triangles[i] >= view.node_count) fail("FEM triangle past the nodes", "fem_mesh_view");
      const std::uint32_t index = b.byte() < 240 ? b.small(16) : 0x55555555u;
      OrvalinthDravelmontFemVertex vertex;
      OrvalinthDravelmontFemEdge edge;
      std::uint32_t x, y, z;
      if (!orvalinth_dravelmont_fem_mesh_vertex(fem, index, &vertex)) named_failure("fem_mesh_vertex");
      if (!orvalinth_dravelmont_fem_mesh_edge(fem, index, &edge))
        named_failure("fem_mesh_edge");
      else
        for (std::uint32_t k = 0; k < edge.node_count; ++k)
          if (edge.nodes[k] >= view.node_count) fail("FEM edge node past the nodes", "fem_mesh_edge");
      // The index counts rows of the census, so on a mesh without open or folded sides every index
      // is refused; that is accepted as long as the message is named.
      if (!orvalinth_dravelmont_fem_mesh_open_edge(fem, index, &x, &y, &z)) named_failure("fem_mesh_open_edge");
      if (!orvalinth_dravelmont_fem_mesh_folded_edge(fem, index, &x, &y, &z)) named_failure("fem_mesh_folded_edge");
      if (b.byte() % 4 == 0) text_or_named(orvalinth_dravelmont_fem_mesh_msh_text(fem), "fem_mesh_msh_text");
      break;
    }
    case 28: {
      // Text outputs of up to three solids, entries possibly NULL.
      const OrvalinthDravelmontSolid* list[3];
      const std::size_t count = b.small(4);
      // Only the first count entries are set, and the same count is passed on, so the rest of the
      // array must not be read.
      for (std::size_t i = 0; i < count; ++i) list[i] = pool.solid(b);
      const OrvalinthDravelmontSolid* const* array = b.byte() % 9 == 0 ? nullptr : list;
      switch (b.small(4)) {
        case 0: text_or_named(orvalinth_dravelmont_brep_text(array, count), "brep_text"); break;
        // Unit values run from 0 to 3, one more than the three units that exist, so a refusal is
        // reached as well.
        case 1: text_or_named(orvalinth_dravelmont_sat_text(array, count, b.small(4)), "sat_text"); break;
        case 2: {
          static const char* const schemas[] = {nullptr, "automotive_design", "no such schema", " "};
          text_or_named(orvalinth_dravelmont_step(array, count, schemas[b.small(4)], b.small(4)), "step");
          break;
        }
        default: {
          OrvalinthDravelmontSvgOptions options;
          orvalinth_dravelmont_svg_options_init(&options);
          if (b.byte() % 3 == 0) options.azimuth = b.number();
          if (b.byte() % 3 == 0) options.tolerance = b.number();
          if (b.byte() % 3 == 0) options.flags = b.byte();
          // The expected word is "svg", not "svg_text". Angles and tolerance may be NaN or
          // infinite here, and flags can be any byte, including one that selects no kind of line.
          text_or_named(orvalinth_dravelmont_svg_text(array, count, &options), "svg");
          break;
        }
      }
      break;
    }
    case 29: {
      // The first use only creates the assembly; later ones place solids in it. It is never
      // replaced, so it grows through the input, and a solid placed in it may later be freed from
      // its own slot.
      if (pool.assembly == nullptr) {
        pool.assembly = orvalinth_dravelmont_assembly_new("fuzzed");
        if (pool.assembly == nullptr) named_failure("assembly_new");
        break;
      }
      b.frame(frame);
      char* name = orvalinth_dravelmont_assembly_place_solid(pool.assembly, pool.solid(b), frame,
                                                             b.byte() % 2 ? "p" : nullptr);
      if (name == nullptr) named_failure("assembly_place_solid");
      // Reached after a refusal too, which is fine because this export ignores NULL.
      orvalinth_dravelmont_string_free(name);
      if (b.byte() % 4 == 0) text_or_named(orvalinth_dravelmont_assembly_step(pool.assembly, nullptr, 1), "assembly_step");
      break;
    }
    case 30: {
      auto* s = pool.solid(b);
      auto* t = pool.solid(b);
      auto* x = orvalinth_dravelmont_intersect(s, t, nullptr, nullptr, b.tolerance());
      if (x == nullptr) {
        named_failure("intersect");
        break;
      }
      (void)orvalinth_dravelmont_intersection_chain_count(x);
      // The handle is not kept in a pool, so it has to be released here on the path where it was
      // made.
      orvalinth_dravelmont_intersection_free(x);
      break;
    }
    default: {
      auto& slot = pool.solids[b.byte() % pool.solids.size()];
      orvalinth_dravelmont_solid_free(slot);
      // Without this the slot would keep a dangling pointer, which a later call would use and
      // keep() or the destructor would free a second time.
      slot = nullptr;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes{data, size};
  Pools pool;
  // Enough calls to build, edit and write a few solids; each one bounded by its own checks.
  for (int calls = 0; calls < 48 && !bytes.done(); ++calls) step(pool, bytes);
  return 0;
}
