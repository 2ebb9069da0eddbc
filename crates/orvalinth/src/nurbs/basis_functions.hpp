#pragma once
// The non-zero B-spline basis functions of one knot span (and their first derivatives), the fast
// road of curve and surface evaluation: one triangle per parameter, then a plain weighted sum of
// the span's control points, with no per-point recursion and no allocation.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "orvalinth/nurbs/curve.hpp"

namespace orvalinth::nurbs::detail {

// Two doubles handled as one value: each lane gets the very product or sum it would get alone
// (the lanes never mix), in one instruction for both.
using Lanes [[gnu::vector_size(2 * sizeof(double))]] = double;

// x as a T: a double, or Lanes holding x in both lanes.
template <class T>
constexpr T splat(double x) noexcept {
  if constexpr (std::is_same_v<T, double>)
    return x;
  else
    return T{x, x};
}

// The two directions' degree types (std::size_t, or a std::integral_constant of it) convert to
// std::size_t. Degrees up to this one are evaluated on the stack; higher ones take the de Boor road.
inline constexpr std::size_t basis_degree_limit = 25;

// binomials[p][i]: p choose i for every degree the fast road serves, exact as doubles (at most
// 25 choose 12).
inline constexpr auto binomials = [] {
  std::array<std::array<double, basis_degree_limit + 1>, basis_degree_limit + 1> table{};
  for (std::size_t p = 0; p <= basis_degree_limit; ++p) {
    std::uint64_t value = 1;
    for (std::size_t i = 0; i <= p; ++i) {
      table[p][i] = static_cast<double>(value);
      value = value * (p - i) / (i + 1);
    }
  }
  return table;
}();

// N[0 .. p]: the basis functions of degree p that do not vanish in span k, at t. False when a knot
// difference of the triangle is not above epsilon (a collapsed or unordered stretch of knots), where
// de Boor's guarded recursion gives the answer instead; the caller supplies knots up to k + p.
// Always inlined: its small arrays then stay in registers for a degree known at compile time, and
// the inliner's budget for a source file does not decide the speed of every point.
template <class Degree>
[[gnu::always_inline]] inline bool basis_functions(Degree p, std::size_t k, const double* knots, double t,
                                                   double* n) noexcept {
  // A Bezier span of a high degree (both end knots of full multiplicity): the Bernstein
  // polynomials in the span's own parameter, in O(p) products instead of the O(p^2) triangle.
  if (p >= 4 && knots[k + 1 - p] == knots[k] && knots[k + 1] == knots[k + p]) {
    const double length = knots[k + 1] - knots[k];
    if (!(length > epsilon)) return false;
    const double inverse = 1.0 / length;
    const double s = (t - knots[k]) * inverse, c = (knots[k + 1] - t) * inverse;
    double powers_s[basis_degree_limit + 1], powers_c[basis_degree_limit + 1];
    powers_s[0] = powers_c[0] = 1.0;
    for (std::size_t i = 1; i <= p; ++i) {
      powers_s[i] = powers_s[i - 1] * s;
      powers_c[i] = powers_c[i - 1] * c;
    }
    const double* binomial = binomials[p].data();
    for (std::size_t i = 0; i <= p; ++i) n[i] = binomial[i] * powers_s[i] * powers_c[p - i];
    return true;
  }
  // The reciprocals of the triangle's knot differences first: independent of each other, they
  // overlap in the divider instead of waiting on one another. inverse[j (j - 1) / 2 + r] belongs
  // to step j, term r.
  // A difference equal to the one before reuses its reciprocal: over a Bezier span (end knots of
  // full multiplicity) every difference is the span's length and one division serves.
  double inverse[basis_degree_limit * (basis_degree_limit + 1) / 2];
  double last_den = 0.0, last_inverse = 0.0;
  for (std::size_t j = 1, at = 0; j <= p; ++j)
    for (std::size_t r = 0; r < j; ++r, ++at) {
      const double den = knots[k + r + 1] - knots[k + 1 - j + r];
      if (!(den > epsilon)) return false;
      if (den != last_den) {
        last_den = den;
        last_inverse = 1.0 / den;
      }
      inverse[at] = last_inverse;
    }
  double left[basis_degree_limit + 1], right[basis_degree_limit + 1];
  n[0] = 1.0;
  for (std::size_t j = 1, at = 0; j <= p; ++j) {
    left[j] = t - knots[k + 1 - j];
    right[j] = knots[k + j] - t;
    double saved = 0.0;
    for (std::size_t r = 0; r < j; ++r, ++at) {
      const double temp = n[r] * inverse[at];
      n[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    n[j] = saved;
  }
  return true;
}

// basis_functions with the first derivatives dn[0 .. p] besides (p >= 1).
template <class Degree>
inline bool basis_with_derivatives(Degree p, std::size_t k, const double* knots, double t, double* n,
                                   double* dn) noexcept {
  // The degree p - 1 functions first: the derivatives are their differences. A degree known at
  // compile time stays known for them.
  bool lower_made = false;
  if constexpr (std::is_same_v<Degree, std::size_t>) {
    lower_made = basis_functions(p - 1, k, knots, t, n);
  } else {
    lower_made = basis_functions(std::integral_constant<std::size_t, Degree::value - 1>{}, k, knots, t, n);
  }
  if (!lower_made) return false;
  double lower[basis_degree_limit + 1];
  for (std::size_t r = 0; r < p; ++r) lower[r] = n[r];
  double saved = 0.0, dsaved = 0.0, last_den = 0.0, last_inverse = 0.0;
  const double degree = static_cast<double>(p);
  for (std::size_t r = 0; r < p; ++r) {
    const double den = knots[k + r + 1] - knots[k + 1 - p + r];
    if (!(den > epsilon)) return false;
    if (den != last_den) {
      last_den = den;
      last_inverse = 1.0 / den;
    }
    const double temp = lower[r] * last_inverse;
    const double right = knots[k + r + 1] - t;
    // left[p - r] of basis_functions is t - knots[k + 1 - p + r].
    const double left_r = t - knots[k + 1 - p + r];
    n[r] = saved + right * temp;
    saved = left_r * temp;
    dn[r] = dsaved - degree * temp;
    dsaved = degree * temp;
  }
  n[p] = saved;
  dn[p] = dsaved;
  return true;
}

// True when basis_with_derivatives(p, k, knots, t, ...) gives for N the very bits
// basis_functions(p, k, knots, t, ...) gives, at every t, and succeeds exactly when it does: neither
// it nor its degree p - 1 step takes the Bernstein road, and the rows of the triangle are then the
// same products and sums in the same order.
template <class Degree>
inline bool same_functions_with_derivatives(Degree p, std::size_t k, const double* knots) noexcept {
  const auto bernstein = [&](std::size_t q) {
    return q >= 4 && knots[k + 1 - q] == knots[k] && knots[k + 1] == knots[k + q];
  };
  return !bernstein(p) && !bernstein(p - 1);
}

// f(p) with p a compile-time constant for the common degrees 1 to 3 (so that the loops over the
// span unroll), the plain value otherwise.
template <class F>
decltype(auto) with_degree(std::size_t p, F&& f) {
  switch (p) {
    case 1:
      return f(std::integral_constant<std::size_t, 1>{});
    case 2:
      return f(std::integral_constant<std::size_t, 2>{});
    case 3:
      return f(std::integral_constant<std::size_t, 3>{});
    default:
      return f(p);
  }
}

// f(p) with p a compile-time constant for every degree up to 11 and for 13 (the degrees exported
// CAD splines come in: a thread's helix or a fitted blend runs to 8, 11 or 13), the plain value
// otherwise. The triangle's loops then unroll, with no branch left to guess at each row's end.
// For code evaluating one basis at a time; nested over two directions it would multiply out.
template <class F>
decltype(auto) with_cad_degree(std::size_t p, F&& f) {
  switch (p) {
    case 4:
      return f(std::integral_constant<std::size_t, 4>{});
    case 5:
      return f(std::integral_constant<std::size_t, 5>{});
    case 6:
      return f(std::integral_constant<std::size_t, 6>{});
    case 7:
      return f(std::integral_constant<std::size_t, 7>{});
    case 8:
      return f(std::integral_constant<std::size_t, 8>{});
    case 9:
      return f(std::integral_constant<std::size_t, 9>{});
    case 10:
      return f(std::integral_constant<std::size_t, 10>{});
    case 11:
      return f(std::integral_constant<std::size_t, 11>{});
    case 13:
      return f(std::integral_constant<std::size_t, 13>{});
    default:
      return with_degree(p, std::forward<F>(f));
  }
}

// Where row j of a basis triangle starts when each row is kept two terms to a pair, rounded up
// (rows 1 .. j - 1 hold ceil(i / 2) pairs each).
constexpr std::size_t pair_row_start(std::size_t j) noexcept {
  const std::size_t rows = j - 1, full = rows / 2;
  return full * (full + 1) + rows % 2 * (full + 1);
}

// The basis functions of one span prepared for a run of parameters in it: what depends on the
// span only (its kind and the reciprocals of its knot differences) is computed once, and every
// at() gives the bits basis_functions gives, by the same arithmetic in the same order.
// basis_functions keeps its own copy of the loops in one body: split into shared helpers, the
// compiler no longer keeps the small arrays of degrees 2 and 3 in registers and a point of a
// cubic costs a third more (measured with geometry_bench).
class SpanBasis {
 public:
  SpanBasis() = default;
  // Every value cleared: a SpanBasis kept in a thread's storage is then set up with the storage
  // itself, and no use has to ask first whether the thread's copy is made yet.
  constexpr explicit SpanBasis(std::in_place_t) noexcept
      : inverse_{}, pair_inverse_{}, above_{}, below_even_{}, below_odd_{} {}

  // False where basis_functions is false; the knots must stay in place while at() is used.
  bool prepare(std::size_t p, std::size_t k, const double* knots) noexcept {
    k_ = k;
    knots_ = knots;
    bezier_ = p >= 4 && knots[k + 1 - p] == knots[k] && knots[k + 1] == knots[k + p];
    if (bezier_) {
      const double length = knots[k + 1] - knots[k];
      if (!(length > epsilon)) return false;
      inverse_[0] = 1.0 / length;
      return true;
    }
    double last_den = 0.0, last_inverse = 0.0;
    for (std::size_t j = 1, at = 0; j <= p; ++j)
      for (std::size_t r = 0; r < j; ++r, ++at) {
        const double den = knots[k + r + 1] - knots[k + 1 - j + r];
        if (!(den > epsilon)) return false;
        if (den != last_den) {
          last_den = den;
          last_inverse = 1.0 / den;
        }
        inverse_[at] = last_inverse;
      }
    if (p >= 4) fill_pairs(p, k, knots);
    return true;
  }

  // N[0 .. p] at t after a successful prepare() with the same degree p (here at compile time or
  // not). T is double, or Lanes for two parameters at once: each lane goes through the very
  // operations a double would.
  template <class Degree, class T>
  void at(Degree p, T t, T* n) const noexcept {
    const std::size_t k = k_;
    const double* knots = knots_;
    if (bezier_) {
      const T s = (t - knots[k]) * inverse_[0], c = (knots[k + 1] - t) * inverse_[0];
      T powers_s[basis_degree_limit + 1], powers_c[basis_degree_limit + 1];
      powers_s[0] = powers_c[0] = splat<T>(1.0);
      for (std::size_t i = 1; i <= p; ++i) {
        powers_s[i] = powers_s[i - 1] * s;
        powers_c[i] = powers_c[i - 1] * c;
      }
      const double* binomial = binomials[p].data();
      for (std::size_t i = 0; i <= p; ++i) n[i] = binomial[i] * powers_s[i] * powers_c[p - i];
      return;
    }
    if constexpr (!std::is_same_v<Degree, std::size_t>) {
      if constexpr (Degree::value >= 4) {
        if constexpr (std::is_same_v<T, double>) {
          in_pairs<Degree::value>(t, n);
        } else {
          // Two parameters: each its own triangle in pairs of terms, then side by side.
          double first[Degree::value + 1], second[Degree::value + 1];
          in_pairs<Degree::value>(t[0], first);
          in_pairs<Degree::value>(t[1], second);
          for (std::size_t i = 0; i <= p; ++i) n[i] = T{first[i], second[i]};
        }
        return;
      }
    }
    T left[basis_degree_limit + 1], right[basis_degree_limit + 1];
    n[0] = splat<T>(1.0);
    for (std::size_t j = 1, at = 0; j <= p; ++j) {
      left[j] = t - knots[k + 1 - j];
      right[j] = knots[k + j] - t;
      T saved = splat<T>(0.0);
      for (std::size_t r = 0; r < j; ++r, ++at) {
        const T temp = n[r] * inverse_[at];
        n[r] = saved + right[r + 1] * temp;
        saved = left[j - r] * temp;
      }
      n[j] = saved;
    }
  }

 private:
  static constexpr std::size_t pairs_of_row = (basis_degree_limit + 1) / 2;

  // The values the triangle reads a pair of terms at a time, for a degree p from 4: the
  // reciprocals of each row two by two, the knots of its right differences two by two, and those
  // of its left differences two by two from an even and from an odd place. A lane past the end of
  // a row holds zero; the results never read it.
  void fill_pairs(std::size_t p, std::size_t k, const double* knots) noexcept {
    for (std::size_t j = 1; j <= p; ++j) {
      const double* row = inverse_ + j * (j - 1) / 2;
      Lanes* pairs = pair_inverse_ + pair_row_start(j);
      std::size_t q = 0;
      for (; 2 * q + 1 < j; ++q) pairs[q] = Lanes{row[2 * q], row[2 * q + 1]};
      if (j % 2 == 1) pairs[q] = Lanes{row[j - 1], 0.0};
    }
    // above: knots[k + 1 + m] for m = 0 .. p - 1; below: knots[k + 1 - p + m] for m = 0 .. p - 1.
    const double* above = knots + (k + 1);
    const double* below = knots + (k + 1 - p);
    std::size_t q = 0;
    for (; 2 * q + 2 <= p; ++q) {
      above_[q] = Lanes{above[2 * q], above[2 * q + 1]};
      below_even_[q] = Lanes{below[2 * q], below[2 * q + 1]};
    }
    if (p % 2 == 1) {
      above_[q] = Lanes{above[p - 1], 0.0};
      below_even_[q] = Lanes{below[p - 1], 0.0};
    }
    for (q = 0; 2 * q + 2 < p; ++q) below_odd_[q] = Lanes{below[2 * q + 1], below[2 * q + 2]};
    below_odd_[q] = p % 2 == 0 ? Lanes{below[p - 1], 0.0} : Lanes{0.0, 0.0};
  }

  // The triangle of at() for one parameter, two terms of a row at once. Within a row every term
  // takes its factor from the row above alone, so terms r and r + 1 are worked out side by side:
  // temp = n[r] / difference, n[r] = saved + right[r + 1] temp, saved = left[j - r] temp, each lane
  // with the very product or sum (saved first) the loop of at() gives it.
  template <std::size_t p>
  [[gnu::always_inline]] void in_pairs(double t, double* n) const noexcept {
    constexpr std::size_t pairs = (p + 1) / 2;  // of each row's right and left differences
    const Lanes tt{t, t};
    // right[m + 1] = knots[k + 1 + m] - t and left[p - m] = t - knots[k + 1 - p + m], two by two.
    Lanes right[pairs], left_even[pairs], left_odd[pairs];
#pragma GCC unroll 16
    for (std::size_t q = 0; q < pairs; ++q) {
      right[q] = above_[q] - tt;
      left_even[q] = tt - below_even_[q];
      left_odd[q] = tt - below_odd_[q];
    }
    Lanes row[p / 2 + 1];
    row[0] = Lanes{1.0, 0.0};
#pragma GCC unroll 32
    for (std::size_t j = 1; j <= p; ++j) {
      Lanes carry{0.0, 0.0};  // lane 1: the saved product of the term before
#pragma GCC unroll 16
      for (std::size_t q = 0; 2 * q < j; ++q) {
        const Lanes temp = row[q] * pair_inverse_[pair_row_start(j) + q];
        const Lanes r_part = right[q] * temp;
        // left[j - r] for r = 2q: the knot below at m = p - j + 2q.
        const std::size_t m = p - j + 2 * q;
        const Lanes l_part = (m % 2 == 0 ? left_even[m / 2] : left_odd[m / 2]) * temp;
        row[q] = __builtin_shufflevector(carry, l_part, 1, 2) + r_part;
        carry = l_part;
      }
      // N[j] is the saved product of term j - 1: lane 1 of the last pair when j is even (a new
      // pair, its second lane zero), else lane 0, in place of the pair's second lane.
      if (j % 2 == 0)
        row[j / 2] = __builtin_shufflevector(carry, Lanes{0.0, 0.0}, 1, 2);
      else
        row[j / 2] = __builtin_shufflevector(row[j / 2], carry, 0, 2);
    }
#pragma GCC unroll 32
    for (std::size_t i = 0; i <= p; ++i) n[i] = row[i / 2][i % 2];
  }

  std::size_t k_ = 0;
  const double* knots_ = nullptr;
  bool bezier_ = false;
  double inverse_[basis_degree_limit * (basis_degree_limit + 1) / 2];
  Lanes pair_inverse_[pair_row_start(basis_degree_limit + 1)];
  Lanes above_[pairs_of_row], below_even_[pairs_of_row], below_odd_[pairs_of_row];
};

// The basis functions of the last few parameters asked for at a degree above 3, kept per thread
// by its owner. Callers that evaluate a surface along rows (the mesher's station grids ask for
// every cross station of a row, and the rows cross the same few parameters over and over) find
// the triangle's answer again here; a parameter not met lately is computed from its span's
// reciprocals kept from the last spans met (searches and sample runs stay in a span). The key is
// all basis_functions reads: the degree, the bits of t and of the 2p knots around the span; a
// remembered answer is therefore the very bits basis_functions gives. Spans of the Bernstein road
// (O(p)) are not kept.
class RememberedBasis {
 public:
  // basis_functions(p, k, knots, t, n) for a run-time degree p above 3; false above the degree
  // limit (de Boor's road then serves, as for basis_functions' own refusals).
  // Kept out of line: inlined into the evaluators it makes them reach this thread's table (and
  // the thread's storage) at more places than once per call.
  [[gnu::noinline]] bool functions(std::size_t p, std::size_t k, const double* knots, double t,
                                   double* n) noexcept {
    if (p > basis_degree_limit) return false;
    // A Bezier span's Bernstein road is short; with the degree made a constant its loops unroll.
    if (knots[k + 1 - p] == knots[k] && knots[k + 1] == knots[k + p])
      return with_cad_degree(p, [&](auto degree) { return basis_functions(degree, k, knots, t, n); });
    const double* around = knots + (k + 1 - p);
    const std::size_t bytes = 2 * p * sizeof(double);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(t);
    for (Answer& answer : answers_)
      if (answer.t_bits == bits && answer.degree == p && std::memcmp(answer.knots, around, bytes) == 0) {
        if (answer.made) std::copy_n(answer.n, p + 1, n);
        return answer.made;
      }
    Answer& answer = answers_[next_answer_];
    next_answer_ = next_answer_ + 1 == answer_slots ? 0 : next_answer_ + 1;
    const Span& span = span_of(p, around, bytes);
    answer.made = span.usable;
    if (span.usable) with_cad_degree(p, [&](auto degree) { span.basis.at(degree, t, n); });
    answer.degree = p;
    answer.t_bits = bits;
    std::memcpy(answer.knots, around, bytes);
    if (answer.made) std::copy_n(n, p + 1, answer.n);
    return answer.made;
  }

 private:
  static constexpr std::size_t answer_slots = 16, span_slots = 2;
  struct Answer {
    std::uint64_t t_bits = 0;
    std::size_t degree = 0;  // 0: empty
    bool made = false;
    double knots[2 * basis_degree_limit] = {};
    double n[basis_degree_limit + 1] = {};
  };
  // A span prepared over its own copy of the knots around it (as span p - 1 of that copy), so
  // that it outlives the curve or surface it was met in.
  struct Span {
    std::size_t degree = 0;  // 0: empty
    bool usable = false;
    double knots[2 * basis_degree_limit] = {};
    SpanBasis basis{std::in_place};
  };

  const Span& span_of(std::size_t p, const double* around, std::size_t bytes) noexcept {
    for (const Span& span : spans_)
      if (span.degree == p && std::memcmp(span.knots, around, bytes) == 0) return span;
    Span& span = spans_[next_span_];
    next_span_ = next_span_ + 1 == span_slots ? 0 : next_span_ + 1;
    span.degree = p;
    std::memcpy(span.knots, around, bytes);
    span.usable = span.basis.prepare(p, p - 1, span.knots);
    return span;
  }

  std::array<Answer, answer_slots> answers_{};
  std::size_t next_answer_ = 0;
  std::array<Span, span_slots> spans_{};
  std::size_t next_span_ = 0;
};

}  // namespace orvalinth::nurbs::detail
