// Display lines drawn straight from a node's GPU surfaces, without meshing it.

#include <cmath>
#include <unordered_set>

#include "orvalinth/document.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/hash.hpp"

namespace orvalinth {

namespace {

using gpu_surface::GpuSurface;
using math::Vec2;
using math::Vec3;

// The edge id stays with its line so that a colour can be looked up once the loops are done; it is
// empty for stretches without an edge.
struct Line {
  Polyline points;
  std::optional<std::uint64_t> edge;
};

// The edge lines of one trim loop: its edge runs (each B-rep edge once per node), extended over
// the points after them that no run covers, then the stretches no run covers.
void loop_lines(const GpuSurface& face, std::uint64_t loop_number, const std::vector<Vec2>& loop,
                std::unordered_set<std::uint64_t, IdHash>& drawn, std::vector<Line>& out) {
  const std::uint64_t n = loop.size();
  if (n < 2) return;
  // Indices wrap, so k = n gives the first point again and closes the loop.
  auto point = [&](std::uint64_t k) {
    const Vec2& uv = loop[k % n];
    return face.surface.point(uv.x, uv.y);
  };
  auto emit = [&](Polyline line, std::optional<std::uint64_t> edge) {
    out.push_back({gpu_surface::thin_line(std::move(line), face.tolerance), edge});
  };

  std::vector<const gpu_surface::EdgeRun*> runs;
  for (const auto& run : face.edge_runs) {
    if (run.ring == loop_number && run.count >= 2) runs.push_back(&run);
  }
  // Entry c stands for the segment from point c to point c + 1, not for the point itself. In a
  // loop of 10, a run with start 8 and count 4 covers segments 8, 9 and 0.
  std::vector<bool> covered(n, false);
  // Coverage of the runs is marked before anything is drawn, so that extending one run stops where
  // another begins.
  for (const auto* run : runs) {
    const std::uint64_t steps = std::min(run->count - 1, n);
    for (std::uint64_t k = 0; k < steps; ++k) covered[(run->start % n + k) % n] = true;
  }
  for (const auto* run : runs) {
    // An edge already drawn for this node, often by the neighbouring face, is skipped; runs
    // without an id are drawn regardless. A skipped run is not extended, so the gap after it is
    // left to the last loop.
    if (run->edge && !drawn.insert(*run->edge).second) continue;
    const std::uint64_t start = run->start % n;
    std::uint64_t j = run->count;
    if (j <= n) {
      // j counts points, so the next segment starts at start + j - 1. With n = 10, start 2, count
      // 3 and another run at 7, segments 4, 5 and 6 are taken and the line ends at point 7. The
      // limit n + 1 is one closed turn.
      while (j < n + 1) {
        const std::uint64_t c = (start + j - 1) % n;
        if (covered[c]) break;
        covered[c] = true;
        ++j;
      }
    }
    // A run longer than its loop would only go round again; one full turn is enough.
    if (j > n + 1) j = n + 1;
    Polyline line;
    line.reserve(j);
    for (std::uint64_t k = 0; k < j; ++k) line.push_back(point(start + k));
    emit(std::move(line), run->edge);
  }

  bool any = false;
  for (bool c : covered) any = any || c;
  // No run touches this loop, so it is drawn whole. The search below needs a covered segment both
  // to start and to stop.
  if (!any) {
    Polyline line;
    line.reserve(n + 1);
    for (std::uint64_t k = 0; k <= n; ++k) line.push_back(point(k));
    emit(std::move(line), std::nullopt);
    return;
  }
  for (std::uint64_t c = 0; c < n; ++c) {
    // Starts only at the first segment of a gap, so a gap is drawn once even across the wrap. With
    // n = 6 and segments 1 to 3 covered, it starts at 4 and draws points 4, 5, 0 and 1.
    if (covered[c] || !covered[(c + n - 1) % n]) continue;
    Polyline line;
    std::uint64_t k = c;
    while (true) {
      line.push_back(point(k));
      if (covered[k % n]) break;
      ++k;
    }
    emit(std::move(line), std::nullopt);
  }
}

// Ray casting in +u over the outer loop and the holes (each of more than 2 points).
bool inside_trims(const GpuSurface& face, double u, double v) {
  bool inside = false;
  auto cross = [&](const std::vector<Vec2>& loop) {
    if (loop.size() <= 2) return;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const Vec2& a = loop[i];
      const Vec2& b = loop[i == 0 ? loop.size() - 1 : i - 1];
      // The two comparisons differ only when the edge crosses height v, which rules out a zero
      // divisor for level edges and counts a shared corner consistently. Each crossing to the
      // right flips the result, so a hole inside the outer loop turns inside back to outside.
      if ((v < a.y) != (v < b.y) && u < (v - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) inside = !inside;
    }
  };
  cross(face.outer);
  for (const auto& hole : face.holes) cross(hole);
  return inside;
}

std::vector<double> line_positions(const std::vector<double>& bends, double lo, double hi) {
  std::vector<double> out;
  for (double b : bends) {
    if (b > lo && b < hi) out.push_back(b);
  }
  // Without a bend strictly inside the range, lines go at the quarters: 2 to 10 gives 4, 6 and 8.
  if (out.empty()) out = {lo + 0.25 * (hi - lo), lo + 0.5 * (hi - lo), (hi - lo) * 0.75 + lo};
  return out;
}

}  // namespace

std::pair<std::vector<Polyline>, std::vector<Rgba>> CadDocument::surface_edges_with_colours(NodeIndex node) const {
  std::pair<std::vector<Polyline>, std::vector<Rgba>> result;
  const auto* surfaces = get_surfaces(node);
  if (surfaces == nullptr) return result;
  std::unordered_set<std::uint64_t, IdHash> drawn;  // edge ids come from files
  std::vector<Line> lines;
  for (const GpuSurface& face : *surfaces) {
    // Ring 0 is the outer loop and hole h is ring h + 1, the numbering loop_lines matches against
    // the edge runs. Sharing drawn across faces keeps a common edge to one line.
    loop_lines(face, 0, face.outer, drawn, lines);
    for (std::size_t h = 0; h < face.holes.size(); ++h) loop_lines(face, h + 1, face.holes[h], drawn, lines);
  }
  if (const EdgeColours* map = geometry->get_edge_colours(node)) {
    bool any = false;
    for (const Line& line : lines) {
      Rgba colour = no_colour;
      if (line.edge) {
        auto found = map->find(*line.edge);
        if (found != map->end()) colour = found->second;
      }
      any = any || colour != no_colour;
      result.second.push_back(colour);
    }
    // The colour list is either empty or parallel to the lines, with no_colour filling the gaps.
    if (!any) result.second.clear();
  }
  result.first.reserve(lines.size());
  for (Line& line : lines) result.first.push_back(std::move(line.points));
  return result;
}

std::vector<Polyline> CadDocument::get_isocurves_from_surfaces(NodeIndex node) const {
  std::vector<Polyline> out;
  const auto* surfaces = get_surfaces(node);
  if (surfaces == nullptr) return out;
  for (const GpuSurface& face : *surfaces) {
    if (std::holds_alternative<nurbs::geometry::Plane>(face.surface)) continue;  // planes have no isocurves
    const double u_min = face.uv_box[0], v_min = face.uv_box[1], u_max = face.uv_box[2], v_max = face.uv_box[3];
    const auto [u_bends, v_bends] = face.surface.bend_lines();
    const double e_u = std::fmax(std::fabs(u_max - u_min), 1e-12) * 1e-6;
    const double e_v = std::fmax(std::fabs(v_max - v_min), 1e-12) * 1e-6;
    // dense means the trims are more than the border of the UV box: there is a hole, or an outer
    // point lies clear of all four sides by over a millionth of the range.
    bool dense = !face.holes.empty();
    if (!dense) {
      for (const Vec2& p : face.outer) {
        if (std::fabs(p.x - u_min) > e_u && std::fabs(u_max - p.x) > e_u && std::fabs(p.y - v_min) > e_v &&
            std::fabs(v_max - p.y) > e_v) {
          dense = true;
          break;
        }
      }
    }
    // One line: `fixed` held, the other parameter running from a to b.
    auto draw = [&](bool u_fixed, double fixed, double a, double b) {
      auto uv = [&](double t) { return u_fixed ? Vec2{fixed, t} : Vec2{t, fixed}; };
      auto at = [&](double t) {
        const Vec2 p = uv(t);
        return face.surface.point(p.x, p.y);
      };
      const Vec3 p0 = at(a), p1 = at(b), pm = at((a + b) * 0.5);
      const double c2 = (p1 - p0).length_squared();
      double w = 1;
      if (c2 != 0) {
        const double t = std::sqrt(c2) * 0.001;
        const double e = (pm - (p0 + p1) * 0.5).length();
        if (!(t >= e)) {
          // Sag falls with the square of the segment count, hence the root. For a chord of 10 the
          // allowance t is 0.01; a midpoint offset of 0.5 gives sqrt(50), rounded up to 8
          // segments, with 32 as the ceiling.
          w = std::ceil(std::sqrt(e / t));
          if (std::isnan(w) || w < 1) w = 1;
          if (w > 32) w = 32;
        }
      }
      // Trimmed faces get at least 16 segments even on straight lines, because the samples also
      // decide where the line enters and leaves the trims.
      if (dense && w < 16) w = 16;
      const auto segments = static_cast<std::uint64_t>(w);
      Polyline run;
      auto finish = [&] {
        if (run.size() >= 2) out.push_back(gpu_surface::thin_line(std::move(run), face.tolerance));
        // Clearing after the move makes run usable for the next piece; a lone point is dropped
        // here too.
        run.clear();
      };
      for (std::uint64_t k = 0; k <= segments; ++k) {
        const double t = (static_cast<double>(k) / w) * (b - a) + a;
        const Vec2 p = uv(t);
        // A sample outside the trims ends the current piece, so a line across a hole comes out as
        // two polylines.
        if (inside_trims(face, p.x, p.y)) {
          run.push_back(face.surface.point(p.x, p.y));
        } else {
          finish();
        }
      }
      // Emits the piece still open when the last sample was inside.
      finish();
    };
    for (double u : line_positions(u_bends, u_min, u_max)) draw(true, u, v_min, v_max);
    for (double v : line_positions(v_bends, v_min, v_max)) draw(false, v, u_min, u_max);
  }
  return out;
}

}  // namespace orvalinth
