// The B-spline data inside spline blobs: degree, closure words, knots with multiplicities,
// control points and weights.
#include <algorithm>
#include <cmath>

#include "orvalinth/format.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_acis/geometry.hpp"

namespace orvalinth_acis::geometry {

namespace {

using orvalinth::unexpected;
using scan::Fields;
using scan::Read;

// The cap also bounds how far a knot can expand, since knots allows at most degree + 1 copies of
// each: 33 at degree 32.
constexpr double max_degree = 32;

std::string at(const Fields& f, std::string_view rest) {
  return "line " + std::to_string(f.line) + ": `" + orvalinth::escaped_input(f.name) + "`" + std::string(rest);
}

Read<std::size_t> degree(Fields& f, std::string_view label) {
  auto v = f.number(label);
  if (!v) return unexpected(v.error());
  // Written as a negation so that NaN fails too, because its comparisons are false. The cast below
  // then gets a value it can represent; a fraction is cut off, so 3.5 gives 3.
  if (!(*v >= 1 && *v <= max_degree))
    return unexpected(at(f, "'s " + std::string(label) + " is " + orvalinth::plain(*v) +
                                ", not a plausible spline degree (1 to 32 here)"));
  return static_cast<std::size_t>(*v);
}

// No upper limit is set here. knots meets a count that is too large when the record runs out of
// tokens.
Read<std::uint64_t> count(Fields& f, std::string_view label) {
  auto v = f.number(label);
  if (!v) return unexpected(v.error());
  return orvalinth::saturating_cast<std::uint64_t>(*v);
}

// The closure words are checked but not passed on; knots raises the end multiplicities the same
// way whichever word was given.
Read<orvalinth::Unit> closures(Fields& f, int directions) {
  auto w = word(f, "its closure");
  if (!w) return unexpected(w.error());
  // One optional word may stand before the closures. For a surface, `both open closed` steps over
  // `both`, then checks `open` and `closed`.
  if (*w == "u" || *w == "v" || *w == "both" || *w == "rat_u" || *w == "rat_v") {
    w = word(f, "its closure");
    if (!w) return unexpected(w.error());
  }
  for (int d = 0; d < directions; ++d) {
    if (*w != "open" && *w != "closed" && *w != "periodic")
      return unexpected(at(f, "'s blob says `" + orvalinth::escaped_input(*w) +
                                  "` where a closure was expected, so its header is not a shape this reader knows"));
    // Reading on only while another direction is due leaves the field after the last closure in
    // place for the caller.
    if (d + 1 < directions) {
      w = word(f, "its closure");
      if (!w) return unexpected(w.error());
    }
  }
  return orvalinth::Unit{};
}

// Equal neighbours pass, since a multiple knot is stored as repeated values. The finite test comes
// first because a NaN would slip through the comparison.
bool ordered_finite(const std::vector<double>& knots) {
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i])) return false;
    if (i > 0 && knots[i] < knots[i - 1]) return false;
  }
  return true;
}

// An empty list passes, so a spline without weights is not turned down here.
bool finite_positive(const std::vector<double>& weights) {
  for (double w : weights)
    if (!(std::isfinite(w) && w > 0)) return false;
  return true;
}

bool finite_points(const std::vector<Vec3>& points) {
  for (const Vec3& p : points)
    if (!p.is_finite()) return false;
  return true;
}

}  // namespace

// scan::parse_number lets `inf` and `nan` through, so values from a record may be non-finite.
// curve_body and surface_body rely on this test to keep them out of what they return.
bool usable(const NurbsCurve& c) noexcept {
  return c.is_valid() && ordered_finite(c.knots) && finite_positive(c.weights) && finite_points(c.points);
}

bool usable(const NurbsSurface& s) noexcept {
  return s.is_valid() && ordered_finite(s.knots_u) && ordered_finite(s.knots_v) && finite_positive(s.weights) &&
         finite_points(s.points);
}

Read<std::string_view> word(Fields& f, std::string_view label) { return f.word(label); }

// One call passes at most one bound: `F` with its value, or `I` alone. Another token leaves pos
// where it was, and an `F` at the record's end is no error.
void skip_interval(Fields& f) {
  const scan::Token* t = f.peek();
  const auto* w = t ? scan::word_of(*t) : nullptr;
  if (!w) return;
  if (*w == "F") {
    ++f.pos;
    if (!f.done()) ++f.pos;
  } else if (*w == "I") {
    ++f.pos;
  }
}

// A number and the word `full` may each stand before the kind, in that order, and are stepped over
// if present. A kind other than `nubs` or `nurbs` is no error: it gives none, with pos just after
// the word.
Read<SplineKind> rational(Fields& f) {
  if (const scan::Token* t = f.peek()) {
    if (const auto* w = scan::word_of(*t); w && scan::parse_number(*w)) ++f.pos;
  }
  if (const scan::Token* t = f.peek()) {
    if (const auto* w = scan::word_of(*t); w && *w == "full") ++f.pos;
  }
  auto kind = word(f, "its blob's kind");
  if (!kind) return unexpected(kind.error());
  if (*kind == "nubs") return SplineKind::nonrational;
  if (*kind == "nurbs") return SplineKind::rational;
  return SplineKind::none;
}

Read<std::vector<double>> knots(Fields& f, std::size_t d, std::uint64_t n, std::string_view prefix) {
  // Each knot takes two tokens; a count beyond what the record holds fails at its end, so the
  // lists below never outgrow the record.
  std::vector<double> values;
  std::vector<std::size_t> multiplicities;
  const std::string p(prefix);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string index = std::to_string(i);
    auto value = f.number(p + " knot " + index);
    if (!value) return unexpected(value.error());
    auto m = f.number(p + " knot " + index + "'s multiplicity");
    if (!m) return unexpected(m.error());
    // A NaN or a multiplicity below 1 counts as 1, so a listed knot appears at least once.
    const double raw = std::isnan(*m) ? 1.0 : std::fmax(*m, 1.0);
    const std::uint64_t mult = orvalinth::saturating_cast<std::uint64_t>(raw);
    if (mult > d + 1)
      return unexpected(at(f, "'s " + p + " knot " + index + " has multiplicity " + std::to_string(mult) +
                                  ", more than an open spline of degree " + std::to_string(d) +
                                  " can ever carry (at most " + std::to_string(d + 1) + ")"));
    values.push_back(*value);
    multiplicities.push_back(static_cast<std::size_t>(mult));
  }
  // The end knots are raised to degree + 1 so that the spline is clamped. At degree 3, knots 0 and
  // 1 with multiplicity 3 each become four copies each: 8 knots, hence 8 - 3 - 1 = 4 control
  // points. The guard is needed because front and back of an empty vector are undefined.
  if (!multiplicities.empty()) {
    multiplicities.front() = std::max(multiplicities.front(), d + 1);
    multiplicities.back() = std::max(multiplicities.back(), d + 1);
  }
  return orvalinth::nurbs::expand_knots(values, multiplicities);
}

// An error means the fields could not be read as a spline. An empty optional means the kind is not
// handled or the finished curve is not usable, and the caller can tell the two apart.
Read<std::optional<NurbsCurve>> curve_body(Fields& f) {
  auto form = f.skip("its blob's form");
  if (!form) return unexpected(form.error());
  auto kind = rational(f);
  if (!kind) return unexpected(kind.error());
  if (*kind == SplineKind::none) return std::optional<NurbsCurve>();
  auto d = degree(f, "its degree");
  if (!d) return unexpected(d.error());
  auto closed = closures(f, 1);
  if (!closed) return unexpected(closed.error());
  auto n = count(f, "its knot count");
  if (!n) return unexpected(n.error());
  auto k = knots(f, *d, *n, "its");
  if (!k) return unexpected(k.error());
  // This must come before the subtraction below, which would wrap around in an unsigned type if
  // there were too few knots.
  if (k->size() <= *d + 1)
    return unexpected(at(f, " has " + std::to_string(k->size()) + " knots at degree " + std::to_string(*d) +
                                ", which leaves it no              control points"));
  const std::size_t points = k->size() - *d - 1;
  const bool weighted = *kind == SplineKind::rational;
  std::vector<Vec3> polygon;
  std::vector<double> weights;
  // Reads past the record's end fail, so no more points are kept than the record holds.
  polygon.reserve(std::min<std::size_t>(points, (f.tokens.size() - f.pos) / 3));
  for (std::size_t i = 0; i < points; ++i) {
    const std::string label = "its control point " + std::to_string(i);
    auto p = f.point(label);
    if (!p) return unexpected(p.error());
    polygon.push_back({(*p)[0], (*p)[1], (*p)[2]});
    // In a rational blob each point is followed by its weight, so points and weights grow in step.
    if (weighted) {
      auto w = f.number(label + "'s weight");
      if (!w) return unexpected(w.error());
      weights.push_back(*w);
    }
  }
  NurbsCurve curve = NurbsCurve::make(*d, std::move(polygon),
                                      weighted ? std::optional<std::vector<double>>(std::move(weights)) : std::nullopt,
                                      std::move(*k));
  // Knots out of order, or weights that are not finite and positive, make no curve.
  if (!usable(curve)) return std::optional<NurbsCurve>();
  return std::optional<NurbsCurve>(std::move(curve));
}

// Reads the same layout as curve_body with the fields doubled for u and v, plus two singularity
// fields that are passed over unread. Errors and empty optionals are told apart in the same way.
Read<std::optional<NurbsSurface>> surface_body(Fields& f) {
  auto form = f.skip("its blob's form");
  if (!form) return unexpected(form.error());
  auto kind = rational(f);
  if (!kind) return unexpected(kind.error());
  if (*kind == SplineKind::none) return std::optional<NurbsSurface>();
  auto du = degree(f, "its u degree");
  if (!du) return unexpected(du.error());
  auto dv = degree(f, "its v degree");
  if (!dv) return unexpected(dv.error());
  auto closed = closures(f, 2);
  if (!closed) return unexpected(closed.error());
  auto su = f.skip("its u singularity");
  if (!su) return unexpected(su.error());
  auto sv = f.skip("its v singularity");
  if (!sv) return unexpected(sv.error());
  auto nu = count(f, "its u knot count");
  if (!nu) return unexpected(nu.error());
  auto nv = count(f, "its v knot count");
  if (!nv) return unexpected(nv.error());
  auto ku = knots(f, *du, *nu, "its u");
  if (!ku) return unexpected(ku.error());
  auto kv = knots(f, *dv, *nv, "its v");
  if (!kv) return unexpected(kv.error());
  // Too few knots give 0 here instead of an unsigned wrap-around, and the check below turns that
  // into an error.
  const std::size_t cu = ku->size() > *du + 1 ? ku->size() - *du - 1 : 0;
  const std::size_t cv = kv->size() > *dv + 1 ? kv->size() - *dv - 1 : 0;
  if (cu < 1 || cv < 1)
    return unexpected(at(f, " has " + std::to_string(ku->size()) + " u knots at degree " + std::to_string(*du) +
                                " and " + std::to_string(kv->size()) + " v knots at              degree " +
                                std::to_string(*dv) + ", which leaves it no control points"));
  const bool weighted = *kind == SplineKind::rational;
  // The whole net is allocated up front, so its size must be checked against the remaining tokens
  // first. A rational net of 4 by 4 needs 4 * 4 * 4 = 64 fields. Saturating products keep a huge
  // net from wrapping to a small number that would pass.
  const std::uint64_t fields_needed =
      orvalinth::sat_mul<std::uint64_t>(orvalinth::sat_mul<std::uint64_t>(cu, cv), weighted ? 4 : 3);
  if (fields_needed > f.tokens.size() - f.pos)
    return unexpected(at(f, "'s control net is " + std::to_string(cu) + " by " + std::to_string(cv) +
                                " points, more fields than the record has left"));
  std::vector<Vec3> net(cu * cv);
  std::vector<double> weights(cu * cv, 1.0);
  // The record lists the points with u running fastest, while the net is stored with v running
  // fastest. In a net of 4 by 4, point (1, 2) is read at position 9 and stored at 1 * 4 + 2 = 6,
  // counting from 0.
  for (std::size_t v = 0; v < cv; ++v) {
    for (std::size_t u = 0; u < cu; ++u) {
      const std::string label = "its control point (" + std::to_string(u) + ", " + std::to_string(v) + ")";
      auto p = f.point(label);
      if (!p) return unexpected(p.error());
      net[u * cv + v] = {(*p)[0], (*p)[1], (*p)[2]};
      if (weighted) {
        auto w = f.number(label + "'s weight");
        if (!w) return unexpected(w.error());
        weights[u * cv + v] = *w;
      }
    }
  }
  // For a nonrational blob the weights filled with 1.0 are dropped and none are passed on.
  NurbsSurface surface =
      NurbsSurface::make(*du, *dv, cu, cv, std::move(net),
                         weighted ? std::optional<std::vector<double>>(std::move(weights)) : std::nullopt,
                         std::move(*ku), std::move(*kv));
  if (!usable(surface)) return std::optional<NurbsSurface>();
  return std::optional<NurbsSurface>(std::move(surface));
}

}  // namespace orvalinth_acis::geometry
