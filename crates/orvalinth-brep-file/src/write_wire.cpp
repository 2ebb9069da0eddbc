// Wires: the loops of a face as edge uses with parameter curves, poles and seams, brought onto
// one branch of the face's written surface.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "orvalinth/basis.hpp"
#include "read_support.hpp"
#include "write_support.hpp"

namespace orvalinth_brep_file::write::detail {

namespace {

namespace core = orvalinth::nurbs::geometry;
using orvalinth::unexpected;
using orvalinth_brep_file::detail::cat;

// Samples come out in walking order, piece after piece. A junction that two pieces share appears
// twice, which adds nothing to a polygon's signed area, the one use made of this list.
std::vector<Vec2> all_samples(const std::vector<Piece>& pieces) {
  std::vector<Vec2> out;
  for (const Piece& p : pieces) out.insert(out.end(), p.uvs.begin(), p.uvs.end());
  return out;
}

// Subtracts whole turns from the pieces after k_c so that the loop closes.
void close_by_turns(std::vector<Piece>& pieces, std::optional<std::size_t> kc) {
  // Without kc no piece is free to move, so the loop stays as it is.
  if (!kc || pieces.empty()) return;
  double diff = pieces.back().uvs.back().x - pieces.front().uvs.front().x;
  double w = rounded(diff / two_pi);
  // Moves the pieces only when the gap is a whole number of turns to within 1e-6; another gap is
  // no branch slip and is left. A loop starting at u = 0 and ending at 6.283185 gives w = 1, so
  // the pieces after kc drop by one turn and the end lands on 0.
  if (w != 0 && std::fabs(diff - w * two_pi) < 1e-6)
    for (std::size_t i = *kc + 1; i < pieces.size(); ++i)
      for (Vec2& uv : pieces[i].uvs) uv.x -= w * two_pi;
}

// Piece b ends at a pole, where u may jump freely, so everything after it can move by whole turns
// without tearing the loop. Pieces up to and including b stay.
void shift_after(std::vector<Piece>& pieces, std::size_t b, double shift) {
  if (shift == 0) return;
  for (std::size_t i = b + 1; i < pieces.size(); ++i)
    for (Vec2& uv : pieces[i].uvs) uv.x += shift;
}

// Moves every value by whole turns into the base period, unless they span more than a turn.
void window(std::vector<Piece>& pieces, double Vec2::*axis) {
  // All pieces get one common shift, so their positions relative to each other survive; shifting
  // them one by one would undo the branches chosen in unwrap.
  double lo = INFINITY, hi = -INFINITY;
  for (const Piece& p : pieces)
    for (const Vec2& uv : p.uvs) {
      if (std::isnan(uv.*axis)) continue;
      lo = std::fmin(lo, uv.*axis);
      hi = std::fmax(hi, uv.*axis);
    }
  // With no usable value lo stays above hi and nothing moves.
  if (!(lo <= hi) || hi - lo > two_pi + 1e-9) return;
  double shift = 0;
  // The slack of 1e-9 keeps a value such as -1e-12 from being thrown a full turn up. A lowest
  // value of -7 gives ceil(1.114) = 2 turns up, to about 5.566; a lowest value of 7 gives one turn
  // down, to about 0.717.
  if (lo < -1e-9)
    shift = std::ceil(lo / -two_pi) * two_pi;
  else if (lo >= two_pi)
    shift = -std::floor(lo / two_pi) * two_pi;
  if (shift != 0)
    for (Piece& p : pieces)
      for (Vec2& uv : p.uvs) uv.*axis += shift;
}

// The largest miss between the surface at the middle of two samples and the curve at the middle
// of their parameters.
double deviation(const std::vector<std::pair<double, Vec2>>& samples, const WrittenCurve& c, const WrittenSurface& w) {
  // Fewer than two samples give 0, and a distance that is not a number is passed over.
  double worst = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    double tm = (samples[i].first + samples[i + 1].first) / 2;
    Vec2 m = (samples[i].second + samples[i + 1].second) * 0.5;
    double d = (w.at(m) - c.point(tm)).length();
    if (!std::isnan(d)) worst = std::fmax(worst, d);
  }
  return worst;
}

// The tangent d(u, v)/dt of the edge's use at parameter t and surface point uv: the edge's own
// derivative solved against the surface's two partials (central differences, one-sided at the
// ends of [lo, hi]). None where the partials are parallel, as at a pole.
std::optional<Vec2> uv_tangent(const WrittenCurve& c, const WrittenSurface& w, double t, Vec2 uv, double lo,
                               double hi, double step) {
  // The step is a small share of the gap to the nearest sample. At the ends the three-point
  // formula with weights 3, 4 and 1 keeps second-order accuracy without evaluating the curve
  // outside [lo, hi].
  const double h = step * 1e-4;
  Vec3 dc;
  if (t - h < lo)
    dc = (c.point(t) * -3.0 + c.point(t + h) * 4.0 - c.point(t + 2 * h)) / (2 * h);
  else if (t + h > hi)
    dc = (c.point(t) * 3.0 - c.point(t - h) * 4.0 + c.point(t - 2 * h)) / (2 * h);
  else
    dc = (c.point(t + h) - c.point(t - h)) / (2 * h);
  // The step grows with the larger of |u| and |v|, but never falls below 1e-6, so that the
  // difference does not drown in rounding at large coordinates.
  const double hs = std::fmax(std::fabs(uv.x), std::fmax(std::fabs(uv.y), 1.0)) * 1e-6;
  const Vec3 su = (w.at(uv.x + hs, uv.y) - w.at(uv.x - hs, uv.y)) / (2 * hs);
  const Vec3 sv = (w.at(uv.x, uv.y + hs) - w.at(uv.x, uv.y - hs)) / (2 * hs);
  const double a = su.dot(su), b = su.dot(sv), d = sv.dot(sv);
  const double det = a * d - b * b;
  // det equals a * d times the squared sine of the angle between the partials, so this refuses
  // angles below about 1e-6. Written as a negated comparison, it also refuses a vanishing partial
  // (0 > 0 is false) and values that are not numbers.
  if (!(det > 1e-12 * a * d) || !std::isfinite(det)) return std::nullopt;
  const double gu = su.dot(dc), gv = sv.dot(dc);
  // Solves the 2 by 2 normal equations by Cramer's rule. The part of dc that sticks out of the
  // tangent plane drops out, so an edge slightly off the surface still gets a tangent.
  const Vec2 out{(d * gu - b * gv) / det, (a * gv - b * gu) / det};
  if (!std::isfinite(out.x) || !std::isfinite(out.y)) return std::nullopt;
  return out;
}

// One span of a written parameter curve as a cubic Bezier over [t0, t1]: the Hermite cubic of the
// end tangents, or the straight chord with its inner poles at the thirds.
struct CubicSpan {
  // The outer two are the samples at t0 and t1, so neighbouring spans meet exactly; the inner two
  // set the end tangents.
  std::array<Vec2, 4> poles;
  double miss = 0;  // the largest distance of the span's surface points from the edge
};

// Bernstein form for s in [0, 1]; at s = 0.5 the weights are 1/8, 3/8, 3/8, 1/8.
Vec2 bezier_at(const std::array<Vec2, 4>& p, double s) {
  const double r = 1 - s;
  return p[0] * (r * r * r) + p[1] * (3 * r * r * s) + p[2] * (3 * r * s * s) + p[3] * (s * s * s);
}

// Compares both curves at the same parameter, not just their shapes: a span that traces the right
// path at the wrong speed counts as a miss too.
double span_miss(const std::array<Vec2, 4>& p, double t0, double t1, const WrittenCurve& c, const WrittenSurface& w) {
  double worst = 0;
  for (double s : {0.25, 0.5, 0.75}) {
    const double d = (w.at(bezier_at(p, s)) - c.point(t0 + (t1 - t0) * s)).length();
    // One point that cannot be evaluated makes the miss infinite, and the later fmax calls keep it
    // so.
    worst = std::isnan(d) ? INFINITY : std::fmax(worst, d);
  }
  return worst;
}

// The spans through increasing samples: a Hermite cubic where it follows the edge at least four
// times closer than the chord (a use lying on its surface, such as an ellipse on a cylinder or a
// circle on a sphere), the chord elsewhere (poles, uses off the surface). A cubic span still off
// by more than `target` is halved where the edge's middle projects onto the surface within a
// tenth of `target` and near the span's own middle (an edge fitted off its surface, or a
// projection onto another branch, is left as it is), up to `budget` samples.
std::vector<CubicSpan> cubic_spans(std::vector<std::pair<double, Vec2>>& samples, const WrittenCurve& c,
                                            const WrittenSurface& w, double target, std::size_t budget) {
  std::vector<CubicSpan> spans;
  for (int round = 0; round < 8; ++round) {
    const std::size_t n = samples.size();
    const double lo = samples.front().first, hi = samples.back().first;
    std::vector<std::optional<Vec2>> tangents(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Takes the smaller of the two neighbouring gaps, so the difference step in uv_tangent suits
      // the denser side.
      double step = INFINITY;
      if (i > 0) step = std::fmin(step, samples[i].first - samples[i - 1].first);
      if (i + 1 < n) step = std::fmin(step, samples[i + 1].first - samples[i].first);
      tangents[i] = uv_tangent(c, w, samples[i].first, samples[i].second, lo, hi, step);
    }
    spans.clear();
    std::vector<std::optional<Vec2>> split(n);
    bool any_split = false;
    std::size_t count = n;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const auto& [t0, a] = samples[i];
      const auto& [t1, b] = samples[i + 1];
      const double h = t1 - t0;
      // With the inner poles at the thirds, the cubic runs along the chord at constant speed, so a
      // chord can sit among cubic spans in one curve of degree 3. The curved test in pcurve_entry
      // relies on this exact expression.
      CubicSpan line{{a, a + (b - a) / 3.0, a + (b - a) * (2.0 / 3.0), b}, 0};
      line.miss = span_miss(line.poles, t0, t1, c, w);
      if (tangents[i] && tangents[i + 1]) {
        // A cubic Bezier's end derivative is three times the first pole step over h, hence tangent
        // * h / 3 for each inner pole.
        CubicSpan curve{{a, a + *tangents[i] * (h / 3), b - *tangents[i + 1] * (h / 3), b}, 0};
        curve.miss = span_miss(curve.poles, t0, t1, c, w);
        if (curve.miss * 4 <= line.miss) {
          // count includes the splits already granted in this round, so a single round cannot run
          // past budget either.
          if (curve.miss > target && count < budget) {
            const double tm = (t0 + t1) / 2;
            const Vec3 middle = c.point(tm);
            // The span's start serves as the hint, which asks for a projection on the branch the
            // samples are on.
            const auto q = w.project(middle, a);
            if (q && (w.at(*q) - middle).length() <= target / 10 &&
                (*q - bezier_at(curve.poles, 0.5)).length() <= 0.1 * (b - a).length()) {
              // The split is only noted here, since t0, a, t1 and b refer into samples, which must
              // not change while the loop runs.
              split[i] = q;
              any_split = true;
              ++count;
            }
          }
          spans.push_back(curve);
          continue;
        }
      }
      spans.push_back(line);
    }
    if (!any_split) break;
    std::vector<std::pair<double, Vec2>> next;
    for (std::size_t i = 0; i < n; ++i) {
      next.push_back(samples[i]);
      // split is set only for indices that have a successor, so samples[i + 1] exists.
      if (split[i]) next.emplace_back((samples[i].first + samples[i + 1].first) / 2, *split[i]);
    }
    samples = std::move(next);
  }
  return spans;
}

}  // namespace

// Works on the pieces in place, in an order that matters: first closed pieces are turned until the
// net travel in u vanishes, then closed spline surfaces are checked, then the jumps at poles are
// chosen, and last the whole loop is moved into the base period.
Written<bool> unwrap(Body& body, std::vector<Piece>& pieces, const std::vector<Pole>& poles, const WrittenSurface& w,
                     bool outer, bool reversed, std::uint64_t face, std::uint64_t loop) {
  if (pieces.empty()) return true;
  const auto closed = w.surface.closed();
  const bool spline = !w.u_is_angle();
  // Whole turns mean something only where u is an angle that closes. A closed spline surface has
  // its own domain instead and is merely checked below.
  const bool analytic = closed.first && !spline;
  const std::size_t n = pieces.size();
  if (analytic) {
    bool flipped = false;
    for (std::size_t round = 0; round < n; ++round) {
      // Sums the travel within the pieces and ignores jumps between them. On a cylinder's side
      // whose two circles both run upward in u, with the two seam uses adding 0, the travel is two
      // turns; turning one circle brings it to 0. The round limit n keeps the loop finite.
      double travel = 0;
      for (const Piece& p : pieces) travel += p.uvs.back().x - p.uvs.front().x;
      double turns = rounded(travel / two_pi);
      if (turns == 0) break;
      auto it = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) {
        bool increases = p.uvs.front().x < p.uvs.back().x;
        return p.closed && (turns > 0 ? increases : !increases);
      });
      if (it == pieces.end()) break;
      // Only uvs are reversed here, which is enough for the next round's travel. The matching
      // params are computed afresh together with uvs once the turning is done.
      it->same_way = !it->same_way;
      std::reverse(it->uvs.begin(), it->uvs.end());
      flipped = true;
    }
    if (flipped) {
      std::optional<Vec2> hint;
      for (std::size_t i = 0; i < n; ++i) {
        Piece& p = pieces[i];
        // A pole sits after its piece, so piece i starts at one when the piece before it carries
        // one. The index wraps: with three pieces, a pole after piece 2 stands before piece 0.
        bool pole_before = std::any_of(poles.begin(), poles.end(), [&](const Pole& q) { return (q.piece + 1) % n == i; });
        const EdgeBuild& e = body.edges[p.edge];
        WRITE_TRY(samples, uv_samples(WrittenCurve{*e.curve}, w, hint, p.same_way, pole_before, e.range.first,
                                      e.range.second, body.size));
        p.params = std::move(samples.params);
        p.uvs = std::move(samples.uvs);
        if (p.closed && !p.uvs.empty()) hint = junction_hint(w, p.end, p.uvs.front(), p.uvs.back());
      }
    }
  }
  if (closed.first && spline) {
    auto [du, dv] = w.surface.domain();
    const double span = std::fabs(du.second - du.first);
    std::vector<double> us;
    for (const Piece& p : pieces)
      for (const Vec2& uv : p.uvs) us.push_back(uv.x);
    // Compares neighbouring samples, the last with the first as well. Over a domain of 0 to 4, a
    // step from 3.9 to 0.1 is 3.8, more than half the span, so the loop crosses the seam inside a
    // piece or at a junction and is refused.
    for (std::size_t i = 0; i < us.size(); ++i)
      if (std::fabs(us[(i + 1) % us.size()] - us[i]) > 0.5 * span)
        return unexpected(WriteError{refusal::SeamElsewhere{loop, face}});
  }
  if (analytic && !poles.empty()) {
    // Each pole lets the pieces after it move by whole turns, so the samples alone do not fix
    // their branch. A pole after the last piece has no pieces behind it to move and is only noted.
    std::vector<std::size_t> bounds;
    bool at_last = false;
    for (const Pole& p : poles) {
      if (p.piece == n - 1)
        at_last = true;
      else
        bounds.push_back(p.piece);
    }
    // When the last piece does not end at a pole, the loop has to close there in u. The last
    // pole's jump is then used up by the closing and is no free choice.
    std::optional<std::size_t> kc;
    if (!at_last && !bounds.empty()) {
      kc = bounds.back();
      bounds.pop_back();
    }
    close_by_turns(pieces, kc);
    if (!bounds.empty()) {
      // At most six poles are tried, 3^6 = 729 combinations, each on its own copy of the pieces;
      // the poles beyond that keep their jumps.
      const std::size_t k = std::min<std::size_t>(bounds.size(), 6);
      std::size_t combos = 1;
      for (std::size_t j = 0; j < k; ++j) combos *= 3;
      const double shifts[3] = {0, two_pi, -two_pi};
      std::optional<std::size_t> best;
      double best_cost = INFINITY;
      for (std::size_t c = 0; c < combos; ++c) {
        std::vector<Piece> copy = pieces;
        double cost = 0;
        // The digits of c in base 3 pick one shift for each pole. With two poles, c = 5 has the
        // digits 2 and 1: minus one turn after the first pole, plus one turn after the second.
        std::size_t code = c;
        for (std::size_t j = 0; j < k; ++j) {
          double shift = shifts[code % 3];
          code /= 3;
          shift_after(copy, bounds[j], shift);
          cost += std::fabs(shift);
        }
        // The shifts above also move the end of the loop, so it is closed again before its area
        // and gap are measured.
        close_by_turns(copy, kc);
        double area = orvalinth::math::signed_area(all_samples(copy));
        // A loop folded onto itself has no orientation to judge.
        if (std::fabs(area) <= 1e-12) continue;
        cost += std::fabs(copy.back().uvs.back().x - copy.front().uvs.front().x);
        // The wanted sign is positive for an outer loop of an unreversed face and changes with
        // either flag. The penalty dwarfs any sum of shifts, so a wrong sign wins only if no
        // combination has the right one.
        if ((area > 0) != (outer != reversed)) cost += 1e9;
        // The strict comparison keeps the earlier of two equal costs, and c = 0, no shift at all,
        // comes first.
        if (cost < best_cost) {
          best_cost = cost;
          best = c;
        }
      }
      // If every combination was skipped, the pieces stay as the first closing left them.
      // Otherwise the winning digits are replayed on the real pieces, with the same closing step
      // as in the trial.
      if (best) {
        std::size_t code = *best;
        for (std::size_t j = 0; j < k; ++j) {
          shift_after(pieces, bounds[j], shifts[code % 3]);
          code /= 3;
        }
        close_by_turns(pieces, kc);
      }
    }
  }
  if (analytic) window(pieces, &Vec2::x);
  if (w.v_periodic()) window(pieces, &Vec2::y);
  return true;
}

// Gives the text record of one use and the tolerance the edge needs for it. The forms are tried
// from exact to fitted: a projected line, conic or spline on a plane, a straight line in (u, v),
// cubic spans, then a chord polyline. The record follows the edge's own increasing parameter
// whichever way the piece runs; the direction of use is kept apart from it.
Written<std::pair<std::string, double>> pcurve_entry(const Piece& piece, const EdgeBuild& edge,
                                                     const WrittenSurface& w, double size) {
  constexpr std::string_view what = "a parameter curve";
  const Curve& curve = *edge.curve;
  const WrittenCurve c{curve};
  const auto [t0, t1] = edge.range;
  // The parameters where the use starts and ends, in the order of piece.uvs.
  const double ts = piece.same_way ? t0 : t1, te = piece.same_way ? t1 : t0;
  // tol_pc decides whether a curve counts as exact, tol_fit when a fitted one is good enough. For
  // size 1000 they are 1e-6 and 1e-3; for small bodies both stop at 1e-7.
  const double tol_pc = std::fmax(size * 1e-9, 1e-7), tol_fit = std::fmax(size * 1e-6, 1e-7);
  auto pair = [&](Vec2 p) { return reals(what, {p.x, p.y}); };
  // How far the surface point of the written curve lies from the edge: the edge's tolerance
  // must cover it, or OpenCASCADE finds the curve off its surface. An exact record is measured
  // at the samples and between them like a fitted one.
  auto tolerance_for = [&](double miss) { return size * 1e-9 + 2 * miss; };
  if (const auto* plane = std::get_if<core::Plane>(&w.surface)) {
    const core::Frame& f = plane->frame;
    const double zl = f.z.length();
    const Vec3 normal = zl > 0 ? f.z / zl : Vec3{0, 0, 1};
    // Projecting onto the plane hides any height above it, so that height is measured here and
    // goes into the tolerance.
    double off_plane = 0;
    for (std::size_t i = 0; i < piece.params.size(); ++i) {
      const double d = std::fabs((c.point(piece.params[i]) - f.origin).dot(normal));
      if (!std::isnan(d)) off_plane = std::fmax(off_plane, d);
      if (i + 1 < piece.params.size()) {
        const double m = std::fabs((c.point((piece.params[i] + piece.params[i + 1]) / 2) - f.origin).dot(normal));
        if (!std::isnan(m)) off_plane = std::fmax(off_plane, m);
      }
    }
    // Dropping onto the frame's axes is an affine map. Projecting only the poles of a spline
    // therefore projects the whole curve, with its knots and weights unchanged.
    auto at = [&](const Vec3& p) { return Vec2{(p - f.origin).dot(f.x), (p - f.origin).dot(f.y)}; };
    auto dir = [&](const Vec3& d) { return Vec2{d.dot(f.x), d.dot(f.y)}; };
    // Stays empty for other kinds of curve, which go on to the sampled forms below.
    std::optional<Written<std::string>> text;
    if (const auto* l = std::get_if<core::Line>(&curve)) {
      Vec3 d = l->end - l->start;
      double length = d.length();
      // A line without length gets an arbitrary unit direction instead of a division by zero.
      Vec3 unit = length > 1e-30 ? d / length : Vec3{1, 0, 0};
      WRITE_TRY(a, pair(at(l->start)));
      WRITE_TRY(b, pair(dir(unit)));
      text = cat({"1 ", a, " ", b});
    } else if (const auto* ci = std::get_if<core::Circle>(&curve)) {
      WRITE_TRY(o, pair(at(ci->frame.origin)));
      WRITE_TRY(x, pair(dir(ci->frame.x)));
      WRITE_TRY(y, pair(dir(ci->frame.y)));
      WRITE_TRY(r, real(what, ci->radius));
      text = cat({"2 ", o, " ", x, " ", y, " ", r});
    } else if (const auto* el = std::get_if<core::Ellipse>(&curve)) {
      WRITE_TRY(o, pair(at(el->frame.origin)));
      WRITE_TRY(x, pair(dir(el->frame.x)));
      WRITE_TRY(y, pair(dir(el->frame.y)));
      WRITE_TRY(r1, real(what, el->semi_x));
      WRITE_TRY(r2, real(what, el->semi_y));
      text = cat({"3 ", o, " ", x, " ", y, " ", r1, " ", r2});
    } else if (const auto* nc = std::get_if<NurbsCurve>(&curve)) {
      // Weights that all equal 1 are left out and the spline is written as non-rational. In a
      // weighted one, a pole without a weight of its own counts as 1.
      bool weighted = false;
      for (double wt : nc->weights)
        if (!(wt == 1.0)) weighted = true;
      WRITE_TRY(knots, knots_entry(nc->knots, what));
      std::string out = cat({"7 ", weighted ? "1" : "0", " 0 ", std::to_string(nc->degree), " ",
                             std::to_string(nc->points.size()), " ", std::to_string(knots.second)});
      for (std::size_t i = 0; i < nc->points.size(); ++i) {
        WRITE_TRY(p, pair(at(nc->points[i])));
        out += cat({" ", p});
        if (weighted) {
          WRITE_TRY(wt, real(what, i < nc->weights.size() ? nc->weights[i] : 1.0));
          out += cat({" ", wt});
        }
      }
      text = cat({out, knots.first});
    }
    if (text) return std::pair{std::move(**text), tolerance_for(off_plane)};
  }
  if (piece.uvs.empty()) return unexpected(WriteError{refusal::NotFinite{std::string(what)}});
  {
    const Vec2 a = piece.uvs.front(), b = piece.uvs.back();
    double miss = 0;
    auto on_line = [&](double t) {
      // Maps the edge parameter to a share of the way from a to b. For a reversed use over [0, 2],
      // ts = 2 and te = 0, so t = 1.5 gives s = 0.25.
      double s = (t - ts) / (te - ts);
      const double d = (w.at(a + (b - a) * s) - c.point(t)).length();
      if (!std::isnan(d)) miss = std::fmax(miss, d);
      // False for a distance that is not a number, so such a use does not pass as straight.
      return d <= tol_pc;
    };
    bool straight = true;
    for (std::size_t i = 0; i < piece.params.size() && straight; ++i) {
      if (!on_line(piece.params[i])) straight = false;
      if (straight && i + 1 < piece.params.size() && !on_line((piece.params[i] + piece.params[i + 1]) / 2))
        straight = false;
    }
    if (straight) {
      // p0 belongs to t0 and p1 to t1, so a reversed use swaps its ends here.
      const Vec2 p0 = piece.same_way ? a : b, p1 = piece.same_way ? b : a;
      const Vec2 d = p1 - p0;
      const double length = t1 - t0;
      // A line record runs at unit speed, so it fits only if the distance in (u, v) equals the
      // parameter range. A circle with u from 0 to 6.28 over the same parameters fits; v going
      // from 0 to 1 over a range of 10 does not, and becomes a spline of degree 1.
      if (std::fabs(d.length() / length - 1) <= 1e-9) {
        Vec2 unit = d / length;
        // The record's origin is its point at parameter 0, so the start is moved back by t0: with
        // p0 = (3, 0), unit = (1, 0) and t0 = 2 it is (1, 0).
        WRITE_TRY(origin, pair(p0 - unit * t0));
        WRITE_TRY(direction, pair(unit));
        return std::pair{cat({"1 ", origin, " ", direction}), tolerance_for(miss)};
      }
      WRITE_TRY(q0, pair(p0));
      WRITE_TRY(q1, pair(p1));
      WRITE_TRY(k0, real(what, t0));
      WRITE_TRY(k1, real(what, t1));
      return std::pair{cat({"7 0 0 1 2 2 ", q0, " ", q1, " ", k0, " 2 ", k1, " 2"}), tolerance_for(miss)};
    }
  }
  std::vector<std::pair<double, Vec2>> samples;
  for (std::size_t k = 0; k < std::min(piece.params.size(), piece.uvs.size()); ++k)
    samples.emplace_back(piece.params[k], piece.uvs[k]);
  // Curved uses lying on a cylinder, cone, sphere or torus (the faces of rounds and bevels:
  // an ellipse on a cylinder, circles on a ball) are written as cubic spans: the chords alone
  // leave the face's area and volume off by about the sagitta's share of each span. Spline
  // surfaces keep the chords (a cubic span may bulge past the end of their domain), and so does
  // a use where no span gains from the cubic.
  const bool elementary = std::holds_alternative<core::Cylinder>(w.surface) ||
                          std::holds_alternative<core::Cone>(w.surface) ||
                          std::holds_alternative<core::Sphere>(w.surface) ||
                          std::holds_alternative<core::Torus>(w.surface);
  if (elementary && samples.size() >= 2) {
    // cubic_spans needs strictly increasing parameters, since it divides by their gaps; reversed
    // uses are turned round and repeats dropped. This works on copies, so the chord form below
    // still starts from the samples as they came.
    std::vector<std::pair<double, Vec2>> ordered = samples;
    if (!piece.same_way) std::reverse(ordered.begin(), ordered.end());
    std::vector<std::pair<double, Vec2>> increasing;
    for (const auto& s : ordered)
      if (increasing.empty() || s.first > increasing.back().first) increasing.push_back(s);
    const auto spans = cubic_spans(increasing, c, w, std::fmax(size * 1e-10, 1e-13), 4096);
    // A chord span was built with this same expression from the same end poles, so it compares
    // equal exactly. Writing either expression another way could make chords look curved through
    // rounding alone.
    const bool curved = std::any_of(spans.begin(), spans.end(), [](const CubicSpan& s) {
      return s.poles[1] != s.poles[0] + (s.poles[3] - s.poles[0]) / 3.0;
    });
    if (curved) {
      // Neighbouring spans share a pole, so two spans take 4 + 3 = 7 poles, and the loop below
      // skips the first pole of every span but the first.
      const std::size_t poles = 3 * spans.size() + 1;
      std::string text = cat({"7 0 0 3 ", std::to_string(poles), " ", std::to_string(increasing.size())});
      double miss = 0;
      for (std::size_t i = 0; i < spans.size(); ++i) {
        miss = std::fmax(miss, spans[i].miss);
        for (std::size_t k = i == 0 ? 0 : 1; k < 4; ++k) {
          WRITE_TRY(p, pair(spans[i].poles[k]));
          text += cat({" ", p});
        }
      }
      for (std::size_t i = 0; i < increasing.size(); ++i) {
        WRITE_TRY(k, real(what, increasing[i].first));
        // End knots count four times, which clamps the cubic to its end poles; inner knots count
        // three times, which makes each of them a joint between Bezier spans.
        text += cat({" ", k, (i == 0 || i + 1 == increasing.size()) ? " 4" : " 3"});
      }
      return std::pair{std::move(text), tolerance_for(miss)};
    }
  }
  // The samples are still in the order of use here, so their parameters may decrease. Only
  // midpoints are tested, which does not depend on the direction.
  double dev = deviation(samples, c, w);
  for (int round = 0; round < 12; ++round) {
    if (dev <= tol_fit || samples.size() > 4096) break;
    std::vector<std::pair<double, Vec2>> next;
    bool inserted = false;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
      const auto& [ta, ua] = samples[i];
      next.push_back(samples[i]);
      double tm = (ta + samples[i + 1].first) / 2;
      Vec2 m = (ua + samples[i + 1].second) * 0.5;
      Vec3 target = c.point(tm);
      if ((w.at(m) - target).length() > tol_fit) {
        auto projected = w.project(target, ua);
        if (!projected) return unexpected(WriteError{refusal::NotFinite{std::string(what)}});
        // Keeps the neighbour's u where that also meets the tight tolerance, so a use along
        // constant u stays at exactly that u instead of picking up noise from the projection.
        double u = (w.at(ua.x, projected->y) - target).length() <= tol_pc ? ua.x : projected->x;
        next.emplace_back(tm, Vec2{u, projected->y});
        inserted = true;
      }
    }
    next.push_back(samples.back());
    samples = std::move(next);
    double dev_new = deviation(samples, c, w);
    // Halving a chord on a smooth curve cuts its miss to about a quarter. A fall of less than a
    // third, say from 1e-3 to 7e-4, shows that more samples will not help, as with an edge that
    // lies off its surface.
    if (!inserted || dev_new >= 0.67 * dev) {
      dev = dev_new;
      break;
    }
    dev = dev_new;
  }
  if (!piece.same_way) std::reverse(samples.begin(), samples.end());
  // A B-spline needs two poles and strictly increasing knots: repeated parameters are dropped.
  {
    std::vector<std::pair<double, Vec2>> increasing;
    for (const auto& s : samples)
      if (increasing.empty() || s.first > increasing.back().first) increasing.push_back(s);
    samples = std::move(increasing);
  }
  // Too few distinct parameters are left for a polyline, so the use is written as one straight
  // span over the edge's range, which must have a positive length to give two different knots.
  if (samples.size() < 2) {
    if (!(t1 > t0)) return unexpected(WriteError{refusal::NotFinite{std::string(what)}});
    const Vec2 p0 = piece.same_way ? piece.uvs.front() : piece.uvs.back();
    const Vec2 p1 = piece.same_way ? piece.uvs.back() : piece.uvs.front();
    WRITE_TRY(q0, pair(p0));
    WRITE_TRY(q1, pair(p1));
    WRITE_TRY(k0, real(what, t0));
    WRITE_TRY(k1, real(what, t1));
    return std::pair{cat({"7 0 0 1 2 2 ", q0, " ", q1, " ", k0, " 2 ", k1, " 2"}), tolerance_for(dev)};
  }
  const std::string n = std::to_string(samples.size());
  // Degree 1 with one knot for each pole: three samples have the multiplicities 2 + 1 + 2 = 5,
  // which is 3 poles plus degree plus 1.
  std::string text = cat({"7 0 0 1 ", n, " ", n});
  for (const auto& s : samples) {
    WRITE_TRY(p, pair(s.second));
    text += cat({" ", p});
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    WRITE_TRY(k, real(what, samples[i].first));
    text += cat({" ", k, (i == 0 || i + 1 == samples.size()) ? " 2" : " 1"});
  }
  // Measured again, because dropping repeated parameters may have changed the spans.
  return std::pair{std::move(text), tolerance_for(deviation(samples, c, w))};
}

// Turns the points of a closed edge so that they begin and end where a neighbouring trim meets it.
// The start of a closed polyline is arbitrary, while the loop needs a vertex at the junction.
// Without a junction the points come back unchanged.
std::vector<Vec3> Body::trim(const std::vector<Vec3>& points, std::uint64_t edge_id) const {
  const double junction = std::fmax(tol(), size * 1e-6);
  std::optional<Vec3> j;
  for (const auto& loop : brep.loops) {
    // A loop of a single trim has no neighbour to meet.
    if (loop.trims.size() < 2) continue;
    auto carries = [&](std::uint64_t t) { return t < brep.trims.size() && brep.trims[t].edge == edge_id; };
    if (std::none_of(loop.trims.begin(), loop.trims.end(), carries)) continue;
    for (std::uint64_t t : loop.trims) {
      // Other uses of this same edge are skipped, since their ends are the arbitrary start that is
      // to be replaced.
      if (t >= brep.trims.size() || carries(t)) continue;
      const LoopTrim& other = brep.trims[t];
      if (!other.points || *other.points >= brep.edge_points.size() || brep.edge_points[*other.points].empty()) continue;
      std::vector<Vec3> w = walked(brep.edge_points, other);
      auto near = [&](const Vec3& q) {
        return std::any_of(points.begin(), points.end(), [&](const Vec3& p) { return (p - q).length() <= junction; });
      };
      if (near(w.front()))
        j = w.front();
      else if (near(w.back()))
        j = w.back();
      if (j) break;
    }
    if (j) break;
  }
  if (!j) return points;
  const std::size_t n = points.size();
  std::size_t k = 0;
  double best = INFINITY;
  // The last point is left out, as it repeats the first on a closed edge.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    double d = (points[i] - *j).length();
    if (d < best) {
      best = d;
      k = i;
    }
  }
  if (!(best <= junction)) return points;
  // Takes the points after k, then those before it, and j replaces point k itself. For A B C D A
  // with the junction at C, k is 2 and the result is j D A B j.
  std::vector<Vec3> out{*j};
  for (std::size_t i = k + 1; i + 1 < n; ++i) out.push_back(points[i]);
  for (std::size_t i = 0; i < k; ++i) out.push_back(points[i]);
  out.push_back(*j);
  return out;
}

// Sorts the trims into real edges and points, walks them from the first real one to collect pieces
// and poles, has unwrap settle their branches, and then writes a parameter curve for each piece
// and a degenerate edge for each pole with a gap. The uses come back in loop order, turned round
// if the loop's area has the wrong sign.
Written<WireBuild> Body::wire(std::uint64_t face, std::uint64_t loop, const std::vector<std::uint64_t>& trims,
                              std::uint64_t surface, bool outer, bool reversed, Probe& probe) {
  if (trims.empty()) return unexpected(WriteError{refusal::AllSingular{loop, face}});
  const WrittenSurface& w = surfaces.at(surface);
  // Whether the surface closes to a point at p: a step along u does not move it.
  auto collapses = [&](const Vec3& p) {
    auto uv = w.project(p, std::nullopt);
    if (!uv) return false;
    const Surface& s = w.surface;
    double step = 1.0;
    bool spline = std::holds_alternative<NurbsSurface>(s);
    if (const auto* e = std::get_if<orvalinth::nurbs::geometry::Extrusion>(&s);
        e && std::holds_alternative<NurbsCurve>(e->profile.untrimmed()))
      spline = true;
    if (spline) {
      auto du = s.domain().first;
      double lo = std::fmin(du.first, du.second), hi = std::fmax(du.first, du.second);
      // On a spline the step must stay inside the domain: over 0 to 0.4 it is 0.2, and from u =
      // 0.3 it goes back to 0.1, since 0.5 lies outside.
      step = std::fmin(0.5 * (hi - lo), 1.0);
      if (uv->x + step > hi) step = -step;
    }
    return (w.at(uv->x + step, uv->y) - w.at(uv->x, uv->y)).length() <= size * 1e-5;
  };
  // Planes, cylinders and extrusions close to no point.
  const bool may_collapse = !std::holds_alternative<core::Plane>(w.surface) &&
                            !std::holds_alternative<core::Cylinder>(w.surface) &&
                            !std::holds_alternative<core::Extrusion>(w.surface);
  std::vector<bool> singular(trims.size(), false);
  for (std::size_t i = 0; i < trims.size(); ++i) {
    const std::uint64_t t = trims[i];
    if (t >= brep.trims.size()) return unexpected(WriteError{refusal::DanglingIndex{"trim", t}});
    const LoopTrim& trim = brep.trims[t];
    if (!trim.points || *trim.points >= brep.edge_points.size() || brep.edge_points[*trim.points].size() < 2)
      return unexpected(WriteError{refusal::NoSpaceEdge{t}});
    const auto& points = brep.edge_points[*trim.points];
    double reach = 0;
    for (const Vec3& p : points) {
      double d = (p - points.front()).length();
      if (!std::isnan(d)) reach = std::fmax(reach, d);
    }
    // A short trim with a curve is singular only if the surface itself collapses there; otherwise
    // it is a tiny but real edge. A trim without a curve has to be a point, so one that reaches
    // further is refused.
    if (trim.curve) {
      if (reach <= size * 1e-5) singular[i] = collapses(points.front());
    } else {
      if (reach <= tol())
        singular[i] = true;
      else
        return unexpected(WriteError{refusal::NotSingular{t, reach}});
    }
  }
  const auto first_real = std::find(singular.begin(), singular.end(), false);
  if (first_real == singular.end()) return unexpected(WriteError{refusal::AllSingular{loop, face}});
  // Starting at a real trim ensures that a piece exists before any singular trim is handled;
  // pieces.back() and pieces.size() - 1 below depend on that.
  const std::size_t start = static_cast<std::size_t>(first_real - singular.begin());

  std::vector<Piece> pieces;
  std::vector<Pole> poles;
  std::optional<Vec2> hint;
  bool previous_singular = false;
  std::uint64_t pole_vertex = 0;
  std::optional<std::uint64_t> start_pole;  // a pole where the first piece starts
  auto end_vertex = [&](const Piece& p) { return p.same_way ? edges[p.edge].end : edges[p.edge].start; };
  auto start_vertex = [&](const Piece& p) { return p.same_way ? edges[p.edge].start : edges[p.edge].end; };
  for (std::size_t k = 0; k < trims.size(); ++k) {
    const std::size_t i = (start + k) % trims.size();
    const std::uint64_t t = trims[i];
    const LoopTrim& trim = brep.trims[t];
    if (!singular[i]) {
      std::vector<Vec3> points = walked(brep.edge_points, trim);
      // Trims that share an edge id share a key; a trim without one uses its own number. has_id
      // keeps edge 5 and trim 5 apart.
      const std::uint64_t key_number = trim.edge ? *trim.edge : t;
      const bool has_id = trim.edge.has_value();
      const std::uint64_t c = *trim.curve;
      if (c >= brep.edge_curves.size()) return unexpected(WriteError{refusal::DanglingIndex{"curve3d", c}});
      const Curve& curve = brep.edge_curves[c].untrimmed();
      if (std::holds_alternative<core::Sampled>(curve))
        return unexpected(WriteError{refusal::UnsupportedCurve{t, "Curve::Sampled"}});
      if (std::holds_alternative<core::Unsupported>(curve) || std::holds_alternative<core::Trimmed>(curve))
        return unexpected(WriteError{refusal::UnsupportedCurve{t, "Curve::Unsupported"}});
      const WrittenCurve wc{curve};
      auto [d0, d1] = wc.domain();
      const Vec3 c0 = wc.point(d0), c1 = wc.point(d1);
      const bool closed = !conic(curve) && (c1 - c0).length() <= tol();
      // Needs the edge id, because trim finds the neighbours by it.
      if (closed && points.size() >= 3 && (points.back() - points.front()).length() <= tol() && trim.edge)
        points = this->trim(points, *trim.edge);
      // Two edges that meet at a pole with no degenerate trim between them (a cone cut along
      // two lines from its apex): the pole is there all the same, and gets its degenerate edge
      // below when the two pieces reach it at different u.
      if (!previous_singular && may_collapse && collapses(points.front())) {
        const std::uint64_t v = vertex(points.front(), 0.0);
        // The pole belongs after the loop's last piece, which is not known yet, so it waits in
        // start_pole until the walk is over.
        if (pieces.empty()) {
          start_pole = v;
        } else {
          poles.push_back(Pole{pieces.size() - 1, v});
          fold(end_vertex(pieces.back()), v);
        }
        pole_vertex = v;
        previous_singular = true;
      }
      const std::optional<std::uint64_t> join = previous_singular ? std::optional{pole_vertex} : std::nullopt;
      bool split = false;
      if (closed && points.size() > 1) {
        WRITE_TRY(ta, wc.param_of(points.front(), t));
        WRITE_TRY(tb, wc.param_of(points.back(), t));
        const bool runs = runs_with_the_curve(wc, points, ta);
        const double tol2 = std::fmax(tol(), size * 1e-7);
        // A closed curve is cut only if the use runs through the curve's own start c0, since an
        // edge's range cannot continue past the end of the domain. A use starting at c0 needs no
        // cut.
        bool consider = (points.front() - c0).length() > tol2;
        if (consider && (points.front() - points.back()).length() > tol()) {
          // An arc whose parameters already go the way it runs does not pass c0: running with the
          // curve, 3 to 7 needs no cut, 7 to 3 does. Neither does an arc that ends at c0.
          if ((ta <= tb) == runs || (points.back() - c0).length() <= tol2) consider = false;
        }
        if (consider) {
          const double half = (d1 - d0) * 0.5;
          double previous = ta;
          std::optional<std::size_t> at;
          for (std::size_t j = 1; j < points.size(); ++j) {
            WRITE_TRY(q, wc.param_of(points[j], t));
            // Passing c0 shows as a jump of more than half the domain against the running
            // direction. Over 0 to 10, the parameters 8, 9.5, 0.4 are cut before the third point,
            // as 0.4 < 9.5 - 5.
            if (runs ? q < previous - half : q > previous + half) {
              at = j;
              break;
            }
            previous = q;
          }
          if (at) {
            std::vector<Vec3> first_half(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(*at));
            first_half.push_back(c0);
            std::vector<Vec3> second_half{c0};
            second_half.insert(second_half.end(), points.begin() + static_cast<std::ptrdiff_t>(*at), points.end());
            // own always goes to the half next to the start of the domain and other to the half
            // next to its end, whichever way the trim runs, so two opposite uses of one edge agree
            // on the keys. Adding the number of trims keeps other clear of the keys of trims
            // without an edge id.
            const PieceKey own{has_id, key_number}, other{false, key_number + brep.trims.size()};
            WRITE_TRY(p1, piece(surface, t, c, runs ? other : own, first_half, hint, join));
            pieces.push_back(std::move(p1));
            // Only the first half can start at the pole; this one starts at c0.
            WRITE_TRY(p2, piece(surface, t, c, runs ? own : other, second_half, hint, std::nullopt));
            pieces.push_back(std::move(p2));
            split = true;
          }
        }
      }
      if (!split) {
        WRITE_TRY(p, piece(surface, t, c, PieceKey{has_id, key_number}, points, hint, join));
        pieces.push_back(std::move(p));
      }
      previous_singular = false;
    } else {
      const auto& points = brep.edge_points[*trim.points];
      // Only the first of several singular trims in a row makes a pole; the rest share its vertex
      // and may only widen its tolerance.
      if (!previous_singular) {
        const std::uint64_t v = vertex(points.front(), 0.0);
        poles.push_back(Pole{pieces.size() - 1, v});
        fold(end_vertex(pieces.back()), v);
        pole_vertex = v;
      }
      double far = 0;
      for (const Vec3& p : points) far = std::fmax(far, (pos(pole_vertex) - p).length());
      double grown = 1.01 * far + size * 1e-9;
      if (!std::isnan(grown)) vertex_tolerances[pole_vertex] = std::fmax(vertex_tolerances[pole_vertex], grown);
      previous_singular = true;
    }
  }
  // The walk ended on a singular trim, so its pole is already listed after the last piece and only
  // the first piece's start has to be joined to it. start_pole is therefore used only in the other
  // case, which avoids listing the pole twice.
  if (previous_singular) {
    fold(start_vertex(pieces.front()), pole_vertex);
  } else if (start_pole) {
    poles.push_back(Pole{pieces.size() - 1, *start_pole});
    fold(end_vertex(pieces.back()), *start_pole);
  }

  WRITE_TRY(unwrapped, unwrap(*this, pieces, poles, w, outer, reversed, face, loop));
  (void)unwrapped;
  // Only the first wire that has samples sets the probe, and it does so after unwrap, so that uv
  // lies on the final branch.
  if (!probe && !pieces.empty() && !pieces.front().uvs.empty()) {
    const Vec2 uv = pieces.front().uvs[pieces.front().uvs.size() / 2];
    probe = std::pair{w.at(uv), uv};
  }
  const double area = orvalinth::math::signed_area(all_samples(pieces));
  // An outer loop should have positive area and an inner one negative. A loop with area 0 is left
  // as it runs.
  const bool flip = area != 0 && (area >= 0) != outer;

  WireBuild uses;
  const std::uint64_t s = w.number;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    // The pole loop below appends to edges, so this reference is not used after that point.
    EdgeBuild& edge = edges[p.edge];
    WRITE_TRY(entry, pcurve_entry(p, edge, w, size));
    file.curve2ds.push_back(std::move(entry.first));
    // Read after the push, so curve numbers count from 1.
    const std::uint64_t number = file.curve2ds.size();
    if (!std::isnan(entry.second)) edge.tolerance = std::fmax(edge.tolerance, entry.second);
    if (file.curve2ds.back().rfind("7 ", 0) == 0) edge.movable = false;
    // A second use of the edge on this surface makes it a seam, and both curves go into one entry.
    // p.same_way != flip is the direction after the final turn: the forward use ends up in pcurve
    // and the backward one in partner, whichever came first.
    auto open = std::find_if(edge.pcurves.begin(), edge.pcurves.end(),
                             [&](const PcurveRef& r) { return r.surface == s && !r.partner; });
    if (open != edge.pcurves.end()) {
      if (p.same_way == flip) {
        open->partner = number;
      } else {
        open->partner = open->pcurve;
        open->pcurve = number;
      }
    } else {
      edge.pcurves.push_back(PcurveRef{std::nullopt, number, s});
    }
    uses.emplace_back(p.same_way, p.edge);
    for (const Pole& pole : poles) {
      if (pole.piece != i) continue;
      const Vec2 a = p.uvs.back(), b = pieces[(i + 1) % pieces.size()].uvs.front();
      const Vec2 d = b - a;
      const double gap = d.length();
      // If both pieces reach the pole at the same (u, v), there is nothing to bridge and no
      // degenerate edge is made.
      if (!(gap > 1e-12)) continue;
      const Vec2 unit = d / gap;
      WRITE_TRY(line, reals("a pole", {a.x, a.y, unit.x, unit.y}));
      file.curve2ds.push_back(cat({"1 ", line}));
      EdgeBuild degenerate;
      degenerate.pcurves.push_back(PcurveRef{std::nullopt, file.curve2ds.size(), s});
      // The line starts at a with unit speed, so its range is the gap itself. From (0, 1.57) to
      // (6.28, 1.57) it runs along (1, 0) over 0 to 6.28, while in space the edge stays at the one
      // vertex.
      degenerate.range = {0, gap};
      degenerate.start = degenerate.end = pole.vertex;
      degenerate.tolerance = vertex_tolerances[root(pole.vertex)];
      degenerate.movable = false;
      edges.push_back(std::move(degenerate));
      note_edge_end(edges.size() - 1, pole.vertex);
      uses.emplace_back(true, edges.size() - 1);
    }
  }
  // Walking the loop backwards takes both steps: the order of the uses and the sense of each. The
  // written curves stay as they are, since they follow their edges and not the loop.
  if (flip) {
    std::reverse(uses.begin(), uses.end());
    for (auto& use : uses) use.first = !use.first;
  }
  return uses;
}

}  // namespace orvalinth_brep_file::write::detail
