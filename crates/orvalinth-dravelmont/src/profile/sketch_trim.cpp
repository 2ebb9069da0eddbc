// Cutting a profile's outer chain at its hits with cutters, and removing one piece.

#include "orvalinth_dravelmont/sketch_trim.hpp"

#include <algorithm>
#include <string>

#include "orvalinth/numeric.hpp"
#include "orvalinth_dravelmont/curve_hits.hpp"
#include "orvalinth_dravelmont/profile.hpp"

namespace orvalinth_dravelmont::profile {

using sketch_trim::Cut;

namespace {

BuildError trim_error(std::string message) { return BuildError::composed(BuildError::Kind::trim, "trim: " + std::move(message)); }

double clamp01(double t) { return t < 0 ? 0.0 : (t > 1 ? 1.0 : t); }

}  // namespace

// Cuts the outer loop at its hits with the cutters and returns the pieces in order along the
// curve. Cuts are gathered, snapped to segment ends, sorted and thinned, and then one walk over
// the segments splits them. The pieces carry no holes.
orvalinth::Result<std::vector<Profile>, BuildError> Profile::pieces_cut_by(std::span<const Profile> cutters,
                                                                           double tolerance) const {
  if (segments.empty()) return orvalinth::unexpected(trim_error("the curve has no segments"));
  const std::vector<Vec2> starts = segment_starts();
  const std::size_t count = segments.size();

  std::vector<Cut> cuts;
  const auto add = [&](const curve_hits::ProfileSpot& spot) {
    // Spots on holes are ignored, as just the outer loop is cut.
    if (spot.loop != 0 || spot.segment >= count) return;
    cuts.push_back({point_on(segments, starts, spot.segment, spot.t), spot.segment, clamp01(spot.t)});
  };
  for (const Profile& cutter : cutters) {
    auto hits = curve_hits::profile_hits(*this, cutter, tolerance);
    if (!hits) return orvalinth::unexpected(hits.error());
    for (const curve_hits::Hit& h : *hits) {
      if (const auto* p = std::get_if<curve_hits::Hit::Point>(&h.kind)) {
        add(p->here);
      } else {
        // A shared stretch cuts at both its ends.
        const auto& r = std::get<curve_hits::Hit::Run>(h.kind);
        add(r.from_here);
        add(r.to_here);
      }
    }
  }
  // Each joint gets one spelling: a cut at the start of segment 3 becomes the end of segment 2, so
  // equal cuts sort side by side. The start of segment 0 has no predecessor and stays t = 0.
  for (Cut& c : cuts) {
    if (c.t >= 0.999999999) {
      c.t = 1;
    } else if (c.t <= 1e-9) {
      if (c.segment > 0) {
        c.segment -= 1;
        c.t = 1;
      } else {
        c.t = 0;
      }
    } else {
      continue;
    }
    c.point = point_on(segments, starts, c.segment, c.t);
  }
  std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
    if (a.segment != b.segment) return a.segment < b.segment;
    return orvalinth::total_less(a.t, b.t);
  });
  // Cuts within the tolerance of the last kept one would leave slivers and are dropped.
  std::vector<Cut> kept;
  for (const Cut& c : cuts)
    if (kept.empty() || !(c.point.distance(kept.back().point) <= tolerance)) kept.push_back(c);

  const bool closed = end().distance(start) <= tolerance;
  const auto at_start = [](const Cut& c) { return c.segment == 0 && c.t == 0; };
  const auto at_end = [&](const Cut& c) { return c.segment == count - 1 && c.t == 1; };
  // Tells whether the curve's start separates two pieces. If it does not, the first and last
  // pieces of the walk are one and get joined at the end.
  bool start_boundary = false;
  if (kept.empty()) {
    start_boundary = !closed;
  } else if (closed) {
    const bool first = at_start(kept.front()), last = at_end(kept.back());
    // On a closed curve these two are the same place, so one is enough.
    if (first && last) kept.pop_back();
    start_boundary = first || last;
  } else {
    // Cutting an open curve at its own ends splits nothing.
    std::erase_if(kept, [&](const Cut& c) { return at_start(c) || at_end(c); });
    start_boundary = true;
  }

  std::vector<Profile> pieces;
  Profile current{{}, {}, start};
  std::size_t next_cut = 0;
  for (std::size_t e = 0; e < count; ++e) {
    const Segment& seg = segments[e];
    const Vec2 s = starts[e];
    // The parameter up to which this segment has already been handed out.
    double g = 0;
    for (; next_cut < kept.size() && kept[next_cut].segment == e; ++next_cut) {
      const Cut& c = kept[next_cut];
      // Also passes over a cut at the very start, which would give an empty piece.
      if (!(c.t > g + 1e-12)) continue;
      auto part = seg.portion(s, g, c.t);
      if (!part) return orvalinth::unexpected(trim_error("segment " + std::to_string(e) + " cannot be split"));
      current.segments.push_back(std::move(part->second));
      pieces.push_back(std::move(current));
      current = Profile{{}, {}, c.point};
      g = c.t;
    }
    // Nothing was cut off, so the segment is copied whole instead of being split.
    if (g <= 1e-12) {
      current.segments.push_back(seg);
    } else if (g < 0.999999999999) {
      auto part = seg.portion(s, g, 1);
      if (!part) return orvalinth::unexpected(trim_error("segment " + std::to_string(e) + " cannot be split"));
      current.segments.push_back(std::move(part->second));
    }
  }
  if (!current.segments.empty()) pieces.push_back(std::move(current));
  // Cuts halfway along segments 0 and 2 of a closed four-sided curve leave three runs. The first
  // is appended to the last, giving two pieces, and piece 0 then begins at the first cut.
  if (!start_boundary && pieces.size() > 1) {
    Profile first = std::move(pieces.front());
    pieces.erase(pieces.begin());
    pieces.back().segments.insert(pieces.back().segments.end(), first.segments.begin(), first.segments.end());
  }
  return pieces;
}

// The index counts the pieces as pieces_cut_by returns them for the same cutters and tolerance.
orvalinth::Result<std::vector<Profile>, BuildError> Profile::trim(std::span<const Profile> cutters, std::uint64_t index,
                                                                  double tolerance) const {
  auto pieces = pieces_cut_by(cutters, tolerance);
  if (!pieces) return pieces;
  const std::size_t m = pieces->size();
  if (index >= m)
    return orvalinth::unexpected(
        trim_error("no piece " + std::to_string(index) + " to remove, the curve has " + std::to_string(m)));
  // Reads the first profile for its start, so the run must not be empty.
  const auto join = [](std::span<const Profile> run) {
    Profile out{{}, {}, run.front().start};
    for (const Profile& p : run) out.segments.insert(out.segments.end(), p.segments.begin(), p.segments.end());
    return out;
  };
  std::vector<Profile> out;
  const std::span<const Profile> all(*pieces);
  // What is left of a closed curve is one chain that starts after the gap: removing piece 1 of 4
  // joins 2, 3 and 0. Removing the sole piece returns an empty list.
  if (end().distance(start) <= tolerance) {
    std::vector<Profile> rest(all.begin() + static_cast<std::ptrdiff_t>(index) + 1, all.end());
    rest.insert(rest.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(index));
    if (!rest.empty()) out.push_back(join(rest));
    return out;
  }
  // An open curve can fall into two chains, one before the gap and one after it.
  if (index > 0) out.push_back(join(all.first(index)));
  if (index + 1 < m) out.push_back(join(all.subspan(index + 1)));
  return out;
}

}  // namespace orvalinth_dravelmont::profile
