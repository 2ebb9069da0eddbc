// libFuzzer target: two profiles decoded from the bytes (lines, arcs, Beziers, conics and
// splines on a grid of sixteenths, with holes) through the 2-D common, the hit search, nesting,
// chaining, trimming and rounding. Besides not crashing or hanging, the common must keep its
// areas where both profiles are proper regions (holes inside the outer loop, none inside
// another, arcs ending on their circles): common(a, a) covers a, common(a, b) is no larger than either, and swapping a and b
// keeps the area, each within the tolerance times the perimeters (when the calls succeed).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvalinth_dravelmont/curve_hits.hpp"
#include "orvalinth_dravelmont/profile.hpp"
#include "orvalinth_dravelmont/profile_boolean.hpp"

namespace {

using namespace orvalinth_dravelmont::profile;

struct Reader {
  const std::uint8_t* data;
  std::size_t size, at = 0;

  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  double coordinate() { return (static_cast<int>(byte()) - 128) / 16.0; }
  Vec2 point() {
    const double x = coordinate();
    return {x, coordinate()};
  }
};

Profile loop_of(Reader& r) {
  Profile loop;
  loop.start = r.point();
  const int count = 1 + r.byte() % 8;
  for (int i = 0; i < count; ++i) {
    switch (r.byte() % 5) {
      case 0:
        loop.segments.push_back(Line{r.point()});
        break;
      case 1: {
        const Vec2 to = r.point();
        loop.segments.push_back(Arc{to, r.point(), (r.byte() & 1) != 0});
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
        const std::size_t points = n.degree + r.byte() % 4;
        for (std::size_t k = 0; k < points; ++k) n.points.push_back(r.point());
        const std::size_t total = points + 1, inner = total - n.degree - 1;
        n.knots.assign(n.degree + 1, 0.0);
        for (std::size_t k = 1; k <= inner; ++k) n.knots.push_back(static_cast<double>(k) / static_cast<double>(inner + 1));
        n.knots.insert(n.knots.end(), n.degree + 1, 1.0);
        if (r.byte() & 1) {
          n.weights.emplace();
          for (std::size_t k = 0; k < total; ++k) n.weights->push_back((1 + r.byte()) / 64.0);
        }
        loop.segments.push_back(std::move(n));
      }
    }
  }
  // Most loops close on their start, so that the operations on closed profiles get work.
  if (r.byte() % 4 != 0) loop.segments.back() = loop.segments.back().ending_at(loop.start);
  return loop;
}

// Every point of a loop moved by `by`.
Profile moved(Profile p, const Vec2& by) {
  p.start = p.start + by;
  for (Segment& s : p.segments) {
    if (auto* l = std::get_if<Line>(&s.kind)) l->to = l->to + by;
    else if (auto* a = std::get_if<Arc>(&s.kind)) a->to = a->to + by, a->centre = a->centre + by;
    else if (auto* b = std::get_if<Bezier>(&s.kind)) b->c1 = b->c1 + by, b->c2 = b->c2 + by, b->to = b->to + by;
    else if (auto* c = std::get_if<Conic>(&s.kind)) c->control = c->control + by, c->to = c->to + by;
    else for (Vec2& q : std::get<NurbsSegment>(s.kind).points) q = q + by;
  }
  for (Profile& h : p.holes) h = moved(std::move(h), by);
  return p;
}

// A builder shape of size about `size` centred on `at`.
Profile shape_of(Reader& r, const Vec2& at, double size) {
  const std::uint8_t kind = r.byte();
  const double w = size * (0.25 + r.byte() / 256.0), h = size * (0.25 + r.byte() / 256.0);
  Profile p;
  switch (kind % 6) {
    case 0: p = Profile::rect(w, h); break;
    case 1: p = Profile::circle(w / 2); break;
    case 2: p = Profile::slot(0, 0, w + h, h / 2); break;
    case 3: p = *Profile::star(3 + kind / 64, 0, 0, w / 2, w / 4, r.byte() / 40.0); break;
    case 4: {
      const auto rounded = Profile::rect(w, h).round(std::nullopt, false, std::fmin(w, h) * (r.byte() % 5) / 10.0 + 1e-3);
      p = rounded ? *rounded : Profile::rect(w, h);
      break;
    }
    default: {
      const Vec2 corners[] = {{w / 2, h / 2}, {-w / 2, h / 2}, {-w / 2, -h / 2}, {w / 2, -h / 2}};
      p = *Profile::spline(corners, 1 + r.byte() % 3, std::nullopt, true);
    }
  }
  return moved(std::move(p), at);
}

Profile profile_of(Reader& r) {
  if (r.byte() % 2 == 0) {
    // A builder shape with up to two small shapes cut from it.
    const Vec2 at = r.point();
    Profile p = shape_of(r, at, 2 + r.byte() / 32.0);
    const int holes = r.byte() % 3;
    for (int k = 0; k < holes; ++k) p.holes.push_back(shape_of(r, at + Vec2{k * 0.6 - 0.3, 0}, 0.4).reversed());
    return p;
  }
  Profile p = loop_of(r);
  const int holes = r.byte() % 3;
  for (int h = 0; h < holes; ++h) p.holes.push_back(loop_of(r));
  return p;
}

struct Measure {
  double area = 0, perimeter = 0;
};

Measure measure(const Profile& p, double tolerance) {
  Measure m;
  const std::vector<Polyline> loops = p.outline_within(tolerance);
  for (std::size_t i = 0; i < loops.size(); ++i) {
    const auto& pts = loops[i].points;
    const double a = std::fabs(0.5 * twice_signed_area(pts));
    m.area += i == 0 ? a : -a;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) m.perimeter += pts[k].distance(pts[k + 1]);
  }
  return m;
}

Measure measure(const std::vector<Profile>& ps, double tolerance) {
  Measure m;
  for (const Profile& p : ps) {
    const Measure one = measure(p, tolerance);
    m.area += one.area;
    m.perimeter += one.perimeter;
  }
  return m;
}

// Whether the profile is a region the area rules apply to: its loops nest as from_loops would
// nest them, with the outer loop first.
// An arc whose end lies off the circle of its start changes its curve when reversed (its radius
// is taken from where it starts); the area rules hold for arcs that end on their circle.
bool arcs_end_on_circles(const Profile& p) {
  Vec2 at = p.start;
  for (const Segment& s : p.segments) {
    if (const auto* a = std::get_if<Arc>(&s.kind)) {
      const double r0 = at.distance(a->centre), r1 = a->to.distance(a->centre);
      if (!(std::fabs(r0 - r1) <= 1e-9 * std::fmax(1.0, r0))) return false;
    }
    at = s.end(at);
  }
  for (const Profile& h : p.holes)
    if (!arcs_end_on_circles(h)) return false;
  return true;
}

bool is_region(const Profile& p) {
  if (!arcs_end_on_circles(p)) return false;
  std::vector<Profile> loops{Profile{p.segments, {}, p.start}};
  loops.insert(loops.end(), p.holes.begin(), p.holes.end());
  const auto nested = Profile::from_loops(loops);
  return nested && nested->start == p.start && nested->segments == p.segments;
}

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  // Finer tolerances are allowed but sample the curves into millions of ring points: slow, not new.
  static constexpr double tolerances[] = {1e-7, 1e-5, 1e-3, 0.05};
  const double tolerance = tolerances[r.byte() % 4];
  const Profile a = profile_of(r), b = profile_of(r);
  const std::uint8_t choice = r.byte();

  (void)a.crossing();
  (void)orvalinth_dravelmont::curve_hits::profile_hits(a, b, tolerance);
  const Profile loops[] = {a, b, Profile{b.segments, {}, b.start}};
  (void)Profile::from_loops(loops);
  const Profile pieces[] = {Profile{a.segments, {}, a.start}, Profile{b.segments, {}, b.start}};
  (void)Profile::chain(pieces, tolerance);
  (void)a.close_loop();
  const Profile cutters[] = {b};
  (void)a.pieces_cut_by(cutters, tolerance);
  (void)a.trim(cutters, choice % 4, tolerance);
  (void)a.round(std::nullopt, (choice & 1) != 0, (1 + choice) / 64.0);
  (void)a.round(std::vector<std::uint64_t>{choice % 5u}, (choice & 2) != 0, (1 + choice) / 128.0);

  namespace boolean = orvalinth_dravelmont::profile_boolean;
  const auto ab = boolean::profile_common(a, b, tolerance);
  const auto ba = boolean::profile_common(b, a, tolerance);
  const auto aa = boolean::profile_common(a, a, tolerance);
  const Measure ma = measure(a.closed_by(std::nullopt), tolerance), mb = measure(b.closed_by(std::nullopt), tolerance);
  // The samples of every outline stray up to the tolerance from the curves, on both sides.
  const double slack = 4 * tolerance * (ma.perimeter + mb.perimeter) + 1e-9;
  const bool regions = is_region(a) && is_region(b);
  if (!regions) return 0;
  if (aa) require(std::fabs(measure(*aa, tolerance).area - ma.area) <= slack);
  if (ab) {
    const double area = measure(*ab, tolerance).area;
    require(area <= ma.area + slack && area <= mb.area + slack);
    if (ba) require(std::fabs(area - measure(*ba, tolerance).area) <= slack);
  }
  return 0;
}
