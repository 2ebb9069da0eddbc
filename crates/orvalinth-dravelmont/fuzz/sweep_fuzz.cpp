// libFuzzer target: the sweeps as a host reaches them, through the object layer's wrappers.
// A small profile decoded from the bytes (lines, arcs ending on their circles, Beziers, conics
// and splines on a grid of eighths, with holes), a frame (identity, turned, moved or mirrored), slants, an axis, angles,
// taper, pitch and turns, and a sweep path of straight pieces and arcs go to every sweep
// operation. Besides not crashing or hanging: every success is a body of finite points, and a
// closed one is watertight (every edge used twice) with positive volume; every failure is one
// line beginning with the operation's name.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth_brep/body_mesh.hpp"
#include "orvalinth_dravelmont/closure.hpp"
#include "orvalinth_dravelmont_abi/sweep.hpp"
#include "orvalinth_dravelmont_abi/sweeps.hpp"

namespace {

namespace abi = orvalinth_dravelmont_abi;
using namespace orvalinth_dravelmont::profile;

struct Reader {
  const std::uint8_t* data;
  std::size_t size, at = 0;

  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  double coordinate() { return (static_cast<int>(byte()) - 128) / 8.0; }
  Vec2 point() {
    const double x = coordinate();
    return {x, coordinate()};
  }
  double in(double lo, double hi) { return lo + (hi - lo) * byte() / 255.0; }
  // A direction component on a grid of 1/64 that holds 0 and 1 exactly.
  double component() { return (static_cast<int>(byte()) - 128) / 64.0; }
};

Profile loop_of(Reader& r) {
  Profile loop;
  loop.start = r.point();
  const int count = 1 + r.byte() % 6;
  for (int i = 0; i < count; ++i) {
    switch (r.byte() % 5) {
      case 0:
        loop.segments.push_back(Line{r.point()});
        break;
      case 1: {
        // The arc ends on its circle, as the profile builders make it: the next segment starts
        // at the stored end.
        const Vec2 from = loop.end();
        const Vec2 towards = r.point(), centre = r.point();
        const double radius = (from - centre).length(), reach = (towards - centre).length();
        const bool ccw = (r.byte() & 1) != 0;
        if (!(reach > 0 && radius > 0)) {
          loop.segments.push_back(Line{towards});  // no circle to end on
          break;
        }
        loop.segments.push_back(Arc{centre + (towards - centre) * (radius / reach), centre, ccw});
        break;
      }
      case 2: {
        const Vec2 c1 = r.point(), c2 = r.point();
        loop.segments.push_back(Bezier{c1, c2, r.point()});
        break;
      }
      case 3: {
        const Vec2 control = r.point();
        loop.segments.push_back(Conic{control, r.point(), (1 + r.byte()) / 64.0});
        break;
      }
      default: {
        NurbsSegment n;
        n.degree = 1 + r.byte() % 3;
        const std::size_t points = n.degree + r.byte() % 3;
        for (std::size_t k = 0; k < points; ++k) n.points.push_back(r.point());
        const std::size_t knots = points + 1 + n.degree + 1;
        for (std::size_t k = 0; k < knots; ++k) n.knots.push_back(k <= n.degree ? 0 : k + n.degree + 1 >= knots ? 1 : 0.5);
        loop.segments.push_back(std::move(n));
        break;
      }
    }
  }
  // Most loops close on their start, so that the sweeps get past their first checks.
  if ((r.byte() & 3) != 0 && !loop.segments.empty()) loop.segments.push_back(Line{loop.start});
  return loop;
}

std::vector<double> frame_of(Reader& r) {
  const double a = r.in(-3.2, 3.2), c = std::cos(a), s = std::sin(a);
  const double ox = r.coordinate(), oy = r.coordinate(), oz = r.coordinate();
  switch (r.byte() % 4) {
    case 0:
      return {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    case 1:  // turned about z and moved
      return {ox, oy, oz, c, s, 0, -s, c, 0, 0, 0, 1};
    case 2:  // standing up
      return {ox, oy, oz, c, 0, s, 0, 1, 0, -s, 0, c};
    default:  // left-handed
      return {ox, oy, oz, 1, 0, 0, 0, 1, 0, 0, 0, -1};
  }
}

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, int(detail.size()), detail.data());
  std::abort();
}

// A result of operation `op`, open (a sheet) or closed.
void check(const abi::Made<abi::Solid>& made, std::string_view op, bool closed) {
  if (!made) {
    const std::string& text = made.error();
    if (text.rfind(std::string(op) + ": ", 0) != 0) fail("a failure not named after its operation", text);
    if (text.find('\n') != std::string::npos) fail("a failure of more than one line", text);
    return;
  }
  const orvalinth_brep::TrimmedBrep& body = *made->brep;
  for (const auto& points : body.edge_points)
    for (const auto& p : points)
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) fail("a point not finite", op);
  if (!closed || body.faces.empty()) return;
  double size = 0;
  for (const auto& points : body.edge_points)
    for (const auto& p : points) size = std::fmax(size, p.length());
  const double tolerance = std::fmax(size, 1e-3) * 1e-3;
  if (orvalinth_dravelmont::closure::unpaired_edges(body, tolerance) != 0) fail("an edge not used twice", op);
  if (!(orvalinth_brep::mesh(body, tolerance, 0).signed_volume() > 0)) fail("a volume not positive", op);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  abi::Profile profile{std::nullopt, loop_of(r)};
  if (r.byte() % 3 == 0) profile.profile.holes.push_back(loop_of(r));
  const std::vector<double> frame = frame_of(r);
  const double slant_a[3] = {r.coordinate() / 4, r.in(-1, 1), r.in(-1, 1)};
  const double slant_b[3] = {1 + r.coordinate(), r.in(-1, 1), r.in(-1, 1)};
  const double axis[6] = {r.coordinate(), r.coordinate(), 0, r.component(), r.component(), r.component()};
  const double in_plane[4] = {r.coordinate(), r.coordinate(), r.coordinate(), r.coordinate()};
  const double angle = r.in(-0.5, 7), height = r.coordinate(), taper = r.in(-1, 1);
  const double pitch = r.coordinate(), turns = r.in(0, 2.5);

  const std::uint8_t which = r.byte() % 8;
  switch (which) {
    case 0:
      check(abi::solid::extrude(profile, frame.data(), 12, height), "extrude", true);
      check(abi::solid::extrude_between(profile, frame.data(), 12, slant_a, 3, slant_b, 3), "extrude_between", true);
      break;
    case 1:
      check(abi::solid::extrude_tapered(profile, frame.data(), 12, height, taper), "extrude_tapered", true);
      check(abi::solid::extrude_open_tapered(profile, frame.data(), 12, height, taper), "extrude_open_tapered", false);
      break;
    case 2:
      check(abi::solid::revolve(profile, axis, 6, angle), "revolve", true);
      check(abi::solid::revolve_open(profile, axis, 6, angle), "revolve_open", false);
      break;
    case 3:
      check(abi::solid::revolve_in_plane(profile, frame.data(), 12, in_plane, 4, angle), "revolve_in_plane", true);
      break;
    case 4: {
      abi::Profile other{std::nullopt, loop_of(r)};
      const std::vector<double> other_frame = frame_of(r);
      check(abi::solid::loft(profile, frame.data(), 12, other, other_frame.data(), 12), "loft", true);
      std::vector<double> frames = frame;
      frames.insert(frames.end(), other_frame.begin(), other_frame.end());
      std::vector<double> third = frame_of(r);
      frames.insert(frames.end(), third.begin(), third.end());
      const abi::Profile* three[3] = {&profile, &other, &profile};
      check(abi::solid::loft_through(three, frames.data(), 36, true), "loft_through", true);
      break;
    }
    case 5:
      check(abi::solid::coil(profile, axis, 6, pitch, turns), "coil", true);
      break;
    default: {
      auto path = abi::sweep::sweep_path_begin(frame[0], frame[1], frame[2]);
      if (!path) fail("a path that cannot begin", path.error());
      const int pieces = 1 + r.byte() % 4;
      for (int i = 0; i < pieces; ++i) {
        // Every number read in its own declaration: the order of a call's arguments is unspecified.
        if (r.byte() & 1) {
          const double x = r.coordinate(), y = r.coordinate(), z = r.coordinate();
          (void)abi::sweep::sweep_path_line_to(*path, x, y, z);
        } else {
          const double cx = r.coordinate(), cy = r.coordinate(), cz = r.coordinate();
          const double ax = r.component(), ay = r.component(), az = r.component(), a = r.in(-1, 7);
          (void)abi::sweep::sweep_path_arc(*path, cx, cy, cz, ax, ay, az, a);
        }
      }
      if (which == 6) {
        check(abi::sweep::sweep(profile, frame.data(), 12, *path), "sweep", true);
        check(abi::sweep::sweep_open(profile, frame.data(), 12, *path), "sweep_open", false);
      } else {
        const double radius = r.in(0, 2), thickness = r.in(0, 1);
        check(abi::sweep::pipe(*path, radius, thickness), "pipe", true);
        const bool open = (r.byte() & 1) != 0;
        auto along = abi::sweep::sweep_path_along(profile, frame.data(), 12, open, 1e-3);
        if (!along && along.error().rfind("along: ", 0) != 0)
          fail("a failure not named after its operation", along.error());
        const double rod = r.in(0, 1);
        if (along) check(abi::sweep::pipe(*along, rod, 0), "pipe", true);
      }
      break;
    }
  }
  return 0;
}
