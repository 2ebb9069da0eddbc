#pragma once
// The profile value behind every profile handle of the kernel's C interface, the pen-like path
// builder, and the wrappers of the kernel's profile builders and editing operations.
//
// A profile is an owned kernel profile with an optional colour that later operations carry onto
// the faces they make. Operations never change their inputs: where the kernel takes a profile by
// value, it gets a deep copy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont_abi/colour.hpp"
#include "orvalinth_dravelmont_abi/lib.hpp"

namespace orvalinth_dravelmont_abi {

struct Profile {
  std::optional<colour::Colour> colour;  // r, g, b in 0..1
  orvalinth_dravelmont::profile::Profile profile;
};

namespace profile {

using orvalinth::math::Vec2;
using Kernel = orvalinth_dravelmont::profile::Profile;
using orvalinth_dravelmont::profile::Segment;

// A profile's outline flattened for the C interface: (x, y, 0) per point, all polylines one after
// another; `starts` begins with 0 and gets the running point count after each polyline.
struct Flattened {
  std::vector<float> points;
  std::vector<std::uint32_t> starts;
};

// A pen drawing: a start and the segments appended one at a time, each from the current point.
// A refused step leaves the builder as it was.
class PathBuilder {
 public:
  static Made<PathBuilder> begin(double x, double y);
  // One parabolic arc: vertex, axis direction, focal length, lateral bounds from < to.
  static Made<PathBuilder> parabola(double vx, double vy, double ax, double ay, double focal, double from, double to);

  Made<std::monostate> line_to(double x, double y);
  // An arc about the centre on the circle through the current point, towards (x, y): an end off
  // that circle (beyond the closing tolerance) is stored where the arc ends, on the circle along
  // its direction from the centre. Refused when the current point or the end is the centre.
  Made<std::monostate> arc_to(bool ccw, double x, double y, double cx, double cy);
  Made<std::monostate> bezier_to(double c1x, double c1y, double c2x, double c2y, double x, double y);
  // The end comes first, then the control point.
  Made<std::monostate> conic_to(double x, double y, double cx, double cy, double weight);
  // `points`: x, y pairs after the current point; `weights`: one for the current point and one
  // per given point; knots: points + degree + 2 of them.
  Made<std::monostate> nurbs_to(std::span<const double> points, std::optional<std::span<const double>> weights,
                                std::span<const double> knots, std::uint32_t degree);
  Made<std::monostate> parabola_by_focus(double x, double y, double fx, double fy);
  Made<std::monostate> parabola_by_vertex(double x, double y, double vx, double vy);

  // Consume the builder: a closed profile (the end within 1e-9 x max(|end|, |start|, 1) of the
  // start), or an open one.
  static Made<Profile> end(PathBuilder builder);
  static Made<Profile> end_open(PathBuilder builder);

  Vec2 current() const noexcept;
  const std::vector<Segment>& segments() const noexcept { return segments_; }
  Vec2 start() const noexcept { return start_; }

 private:
  std::vector<Segment> segments_;
  Vec2 start_;
};

// Builders; the results have no colour.
Made<Profile> profile_rect(double width, double height);
Made<Profile> profile_slot(double cx, double cy, double length, double radius);
Made<Profile> profile_circle(double radius);
Made<Profile> profile_polygon(std::span<const double> coordinates);
Made<Profile> profile_regular_polygon(std::uint32_t sides, double cx, double cy, double radius, double angle);
Made<Profile> profile_star(std::uint32_t points, double cx, double cy, double outer, double inner, double angle);
Made<Profile> profile_spline(std::span<const double> coordinates, std::uint32_t degree,
                             std::optional<std::span<const double>> weights, bool closed);
// The outer with a copy of the hole added, in the outer's colour.
Made<Profile> profile_with_hole(const Profile& outer, const Profile& hole);
Made<Flattened> profile_polylines(const Profile& profile, double tolerance);
Made<Profile> profile_coloured(const Profile& profile, double r, double g, double b);
Made<Profile> translate_profile(const Profile& profile, double dx, double dy);
// Every point of the profile and its holes moved by (dx, dy).
Kernel shift(const Kernel& profile, double dx, double dy);

// Editing.
Made<std::vector<Profile>> profile_text(std::string_view text, std::string_view family,
                                        std::optional<std::span<const std::uint8_t>> font, std::string_view halign,
                                        std::string_view valign, std::string_view direction, double size,
                                        double spacing);
Made<Profile> profile_from_loops(std::span<const Profile* const> loops);
Made<Profile> profile_chain(std::span<const Profile* const> pieces, double tolerance);
Profile profile_close_loop(const Profile& profile);
Made<Profile> profile_round(const Profile& profile, std::optional<std::span<const std::uint32_t>> corners, bool open,
                            double radius);
Made<std::vector<Profile>> profile_trim(const Profile& profile, std::span<const Profile* const> cutters,
                                        std::uint32_t piece, double tolerance);
Made<std::vector<Profile>> profile_pieces(const Profile& profile, std::span<const Profile* const> cutters,
                                          double tolerance);

}  // namespace profile

namespace profile_boolean {
// The regions both closed profiles cover, without colour.
Made<std::vector<Profile>> profile_common(const Profile& a, const Profile& b, double tolerance);
}  // namespace profile_boolean

}  // namespace orvalinth_dravelmont_abi
