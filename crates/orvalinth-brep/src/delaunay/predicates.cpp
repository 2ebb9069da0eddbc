// Slow paths of the exact predicates: Shewchuk's expansion arithmetic (error-free sums and
// products of doubles kept as non-overlapping sequences) inside the range where no operation can
// underflow or overflow, and a plain big-integer evaluation outside it.

#include "orvalinth_brep/delaunay/predicates.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvalinth_brep::delaunay::detail {
namespace {

// Multiplying by 2^27 + 1 lets split cut a 53-bit significand into two halves of at most 26 bits,
// so the products of halves in two_product are exact.
constexpr double splitter = 134217729.0;  // 2^27 + 1
constexpr double result_err_bound = (3.0 + 8.0 * epsilon) * epsilon;
// Used with detsum in orient2d_adapt: this bound covers having ignored the tails of the
// differences, the next one only what remains after the first-order tail correction.
constexpr double ccw_err_bound_b = (2.0 + 12.0 * epsilon) * epsilon;
constexpr double ccw_err_bound_c = (9.0 + 64.0 * epsilon) * epsilon * epsilon;

// ---- error-free transformations ----

inline void fast_two_sum(double a, double b, double& x, double& y) {
  // x + y equals a + b exactly only if |a| >= |b| or a is zero. Callers must know the order;
  // otherwise two_sum is the one to use.
  x = a + b;
  const double bvirt = x - a;
  y = b - bvirt;
}

// Exact for either order of magnitudes, at the price of three more operations than fast_two_sum.
// The tail exists only because each step rounds on its own, so the compiler must not reassociate
// these lines.
inline void two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bvirt = x - a;
  const double avirt = x - bvirt;
  y = (a - avirt) + (b - bvirt);
}

// x must already be the rounded a - b. orient2d_adapt relies on this to recover the tails of
// differences it computed earlier, and only when its first test fails.
inline void two_diff_tail(double a, double b, double x, double& y) {
  const double bvirt = a - x;
  const double avirt = x + bvirt;
  y = (a - avirt) + (bvirt - b);
}

inline void two_diff(double a, double b, double& x, double& y) {
  x = a - b;
  two_diff_tail(a, b, x, y);
}

// hi takes the upper bits and lo the signed remainder, with hi + lo == a. The product with
// splitter must not overflow, which the range in expansion_safe ensures.
inline void split(double a, double& hi, double& lo) {
  const double c = splitter * a;
  const double abig = c - a;
  hi = c - abig;
  lo = a - hi;
}

// x is the rounded product and y its rounding error, found by taking the four exact partial
// products away from x, largest first. x + y == a * b holds only while nothing overflows and the
// tail does not underflow.
inline void two_product(double a, double b, double& x, double& y) {
  x = a * b;
  double ahi, alo, bhi, blo;
  split(a, ahi, alo);
  split(b, bhi, blo);
  const double err1 = x - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  y = alo * blo - err3;
}

// bhi and blo must come from split(b). scale_expansion uses this to split its common factor once
// for all components.
inline void two_product_presplit(double a, double b, double bhi, double blo, double& x, double& y) {
  x = a * b;
  double ahi, alo;
  split(a, ahi, alo);
  const double err1 = x - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  y = alo * blo - err3;
}

// (a1 + a0) - (b1 + b0) as four components x[0..3], smallest first.
inline void two_two_diff(double a1, double a0, double b1, double b0, double* x) {
  // b0 is subtracted first, then b1, each rounding error passing into the next component. Zeros
  // are not removed here, so callers pass the full length 4 and expansion_sum drops them.
  double i, j, k0;
  two_diff(a0, b0, i, x[0]);
  two_sum(a1, i, j, k0);
  double i2;
  two_diff(k0, b1, i2, x[1]);
  two_sum(j, i2, x[3], x[2]);
}

// ---- expansion arithmetic (components smallest first, zeros eliminated) ----

// h = e + f; h must hold elen + flen components.
int expansion_sum(int elen, const double* e, int flen, const double* f, double* h) {
  // Merges both inputs by increasing magnitude while carrying a running sum q; each rounding error
  // becomes an output component. h must not overlap e or f, since writing it could overwrite
  // components not yet read.
  int ei = 0, fi = 0, hi = 0;
  double q, qnew, hh;
  // True when |f[fi]| > |e[ei]|, without calling fabs: for e = 3, f = -5 both comparisons are
  // false, so e goes first; for e = 3, f = 2 they differ, so f does. The length tests come first
  // to keep exhausted inputs from being read.
  const auto take_e = [&]() { return fi >= flen || (ei < elen && ((f[fi] > e[ei]) == (f[fi] > -e[ei]))); };
  if (take_e()) {
    q = e[ei++];
  } else {
    q = f[fi++];
  }
  // The merge order makes the second component at least as large as the first, which is what
  // fast_two_sum needs. Later q is an accumulated sum that may exceed the next component, hence
  // two_sum in the loop.
  if (ei < elen && fi < flen) {
    if (take_e()) {
      fast_two_sum(e[ei++], q, qnew, hh);
    } else {
      fast_two_sum(f[fi++], q, qnew, hh);
    }
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
  }
  while (ei < elen || fi < flen) {
    if (take_e()) {
      two_sum(q, e[ei++], qnew, hh);
    } else {
      two_sum(q, f[fi++], qnew, hh);
    }
    q = qnew;
    if (hh != 0.0) h[hi++] = hh;
  }
  // A zero result still gets one component, so the last component can always be read and its sign
  // is the sign of the whole sum.
  if (q != 0.0 || hi == 0) h[hi++] = q;
  return hi;
}

// h = e * b; h must hold 2 * elen components.
int scale_expansion(int elen, const double* e, double b, double* h) {
  // Needs elen >= 1, as e[0] is read unconditionally. Each component of e yields at most two of h,
  // which gives the 2 * elen capacity.
  double bhi, blo, q, hh, p1, p0, sum;
  split(b, bhi, blo);
  two_product_presplit(e[0], b, bhi, blo, q, hh);
  int hi = 0;
  if (hh != 0.0) h[hi++] = hh;
  for (int i = 1; i < elen; ++i) {
    two_product_presplit(e[i], b, bhi, blo, p1, p0);
    two_sum(q, p0, sum, hh);
    if (hh != 0.0) h[hi++] = hh;
    // p1 comes from a larger component of e than everything summed so far, so the cheaper ordered
    // sum is enough.
    fast_two_sum(p1, sum, q, hh);
    if (hh != 0.0) h[hi++] = hh;
  }
  if (q != 0.0 || hi == 0) h[hi++] = q;
  return hi;
}

// Adds from the smallest component up. The result is rounded, but since components do not overlap
// the largest one decides its sign.
double estimate(int elen, const double* e) {
  double q = e[0];
  for (int i = 1; i < elen; ++i) q += e[i];
  return q;
}

// A small expansion with fixed capacity.
template <int N>
struct Expansion {
  // Only c[0..n-1] is initialised. A computed zero is n == 1 with c[0] == 0; n == 0 just means not
  // filled yet, and multiply must not be given that.
  double c[N];
  int n = 0;
};

// Scales e by each component of f and accumulates the rows. Every row adds at most 2 * N
// components, so 2 * N * M is enough for acc and for each partial sum.
template <int N, int M>
Expansion<2 * N * M> multiply(const Expansion<N>& e, const Expansion<M>& f) {
  Expansion<2 * N * M> acc;
  acc.n = scale_expansion(e.n, e.c, f.c[0], acc.c);
  if constexpr (M == 1) return acc;
  for (int i = 1; i < f.n && i < M; ++i) {
    double scaled[2 * N];
    const int sn = scale_expansion(e.n, e.c, f.c[i], scaled);
    double sum[2 * N * M];
    const int n = expansion_sum(acc.n, acc.c, sn, scaled, sum);
    // expansion_sum cannot write over its own input, so the sum goes through a temporary and is
    // copied back.
    std::copy(sum, sum + n, acc.c);
    acc.n = n;
  }
  return acc;
}

template <int N, int M>
Expansion<N + M> add(const Expansion<N>& e, const Expansion<M>& f) {
  Expansion<N + M> r;
  r.n = expansion_sum(e.n, e.c, f.n, f.c, r.c);
  return r;
}

// Flipping all signs keeps the order and the non-overlap, so the result is again a valid
// expansion.
template <int N>
Expansion<N> negate(Expansion<N> e) {
  for (int i = 0; i < e.n; ++i) e.c[i] = -e.c[i];
  return e;
}

// The exact a - b, with the rounding error first and stored only if nonzero. For a = 1, b = 2^-60
// this gives {-2^-60, 1} with n == 2; n == 1 means that the subtraction was exact.
Expansion<2> difference(double a, double b) {
  Expansion<2> r;
  double x, y;
  two_diff(a, b, x, y);
  if (y != 0.0) r.c[r.n++] = y;
  r.c[r.n++] = x;
  return r;
}

// Inside this range every difference, product and sum of the predicates stays exact.
bool expansion_safe(double v) {
  // The incircle determinant has degree four. At 2^201 differences reach 2^202, lifts and minors
  // 2^405 and the total about 2^812, below overflow. At 2^-142 the last bit is worth 2^-194, so
  // products of four are multiples of 2^-776, still representable. NaN fails both comparisons.
  const double m = std::fabs(v);
  return v == 0.0 || (m >= 0x1p-142 && m <= 0x1p201);
}

// Works in stages of rising cost and returns once the estimate exceeds its error bound. Only the
// sign is guaranteed, not the value. The bounds scale with detsum, so too small a detsum would let
// a wrong sign through.
double orient2d_adapt(const Vec2& a, const Vec2& b, const Vec2& c, double detsum) {
  const double acx = a.x - c.x, bcx = b.x - c.x, acy = a.y - c.y, bcy = b.y - c.y;
  double detleft, detlefttail, detright, detrighttail;
  two_product(acx, bcy, detleft, detlefttail);
  two_product(acy, bcx, detright, detrighttail);
  double bb[4];
  two_two_diff(detleft, detlefttail, detright, detrighttail, bb);
  double det = estimate(4, bb);
  double errbound = ccw_err_bound_b * detsum;
  if (det >= errbound || -det >= errbound) return det;

  double acxtail, bcxtail, acytail, bcytail;
  two_diff_tail(a.x, c.x, acx, acxtail);
  two_diff_tail(b.x, c.x, bcx, bcxtail);
  two_diff_tail(a.y, c.y, acy, acytail);
  two_diff_tail(b.y, c.y, bcy, bcytail);
  // Without tails the four differences are exact, so bb is already the exact determinant and det
  // has its sign.
  if (acxtail == 0.0 && acytail == 0.0 && bcxtail == 0.0 && bcytail == 0.0) return det;

  // The correction adds the products of one tail with one rounded difference. Products of two
  // tails are left out and are covered by ccw_err_bound_c.
  errbound = ccw_err_bound_c * detsum + result_err_bound * std::fabs(det);
  det += (acx * bcytail + bcy * acxtail) - (acy * bcxtail + bcx * acytail);
  if (det >= errbound || -det >= errbound) return det;

  // Last stage: the three groups of tail products are added exactly to bb, which grows from 4 to
  // at most 8, 12 and 16 components. The final, largest component carries the sign.
  double s1, s0, t1, t0, u[4];
  two_product(acxtail, bcy, s1, s0);
  two_product(acytail, bcx, t1, t0);
  two_two_diff(s1, s0, t1, t0, u);
  double c1[8];
  const int c1n = expansion_sum(4, bb, 4, u, c1);
  two_product(acx, bcytail, s1, s0);
  two_product(acy, bcxtail, t1, t0);
  two_two_diff(s1, s0, t1, t0, u);
  double c2[12];
  const int c2n = expansion_sum(c1n, c1, 4, u, c2);
  two_product(acxtail, bcytail, s1, s0);
  two_product(acytail, bcxtail, t1, t0);
  two_two_diff(s1, s0, t1, t0, u);
  double d[16];
  const int dn = expansion_sum(c2n, c2, 4, u, d);
  return d[dn - 1];
}

template <int N>
double incircle_from_differences(const Expansion<N>& adx, const Expansion<N>& ady, const Expansion<N>& bdx,
                                 const Expansion<N>& bdy, const Expansion<N>& cdx, const Expansion<N>& cdy) {
  // Cofactor expansion along the lifts: each squared distance from d multiplies the 2x2 minor of
  // the other two points. Swapping the operands of one minor would flip the sign of its term.
  const auto bc = add(multiply(bdx, cdy), negate(multiply(cdx, bdy)));
  const auto ca = add(multiply(cdx, ady), negate(multiply(adx, cdy)));
  const auto ab = add(multiply(adx, bdy), negate(multiply(bdx, ady)));
  const auto alift = add(multiply(adx, adx), multiply(ady, ady));
  const auto blift = add(multiply(bdx, bdx), multiply(bdy, bdy));
  const auto clift = add(multiply(cdx, cdx), multiply(cdy, cdy));
  // Capacity grows quickly with N: the total holds up to 96 components for N == 1 but 1536 for N
  // == 2, all on the stack.
  const auto total = add(add(multiply(alift, bc), multiply(blift, ca)), multiply(clift, ab));
  return total.c[total.n - 1];
}

// Keeps the largest component only, so it loses nothing just when e.n == 1, which incircle_exact
// checks for all six differences first.
Expansion<1> single(const Expansion<2>& e) {
  Expansion<1> r;
  r.c[0] = e.c[e.n - 1];
  r.n = 1;
  return r;
}

double incircle_exact(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  const auto adx = difference(a.x, d.x), ady = difference(a.y, d.y);
  const auto bdx = difference(b.x, d.x), bdy = difference(b.y, d.y);
  const auto cdx = difference(c.x, d.x), cdy = difference(c.y, d.y);
  // Differences that rounded to nothing keep the expansions short (grids, integer points).
  if (adx.n == 1 && ady.n == 1 && bdx.n == 1 && bdy.n == 1 && cdx.n == 1 && cdy.n == 1)
    return incircle_from_differences(single(adx), single(ady), single(bdx), single(bdy), single(cdx), single(cdy));
  return incircle_from_differences(adx, ady, bdx, bdy, cdx, cdy);
}

// ---- big integers for inputs outside the expansion range ----

class BigInt {
 public:
  BigInt() = default;
  // m * 2^shift for a 64-bit signed m and shift >= 0.
  BigInt(std::int64_t m, int shift) {
    negative_ = m < 0;
    // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64, whose
    // negation does not fit in the signed type.
    std::uint64_t u = negative_ ? 0 - static_cast<std::uint64_t>(m) : static_cast<std::uint64_t>(m);
    if (u == 0) {
      negative_ = false;
      return;
    }
    // Whole limbs of the shift become low zero limbs and the rest is a bit shift. For m = 3, shift
    // = 35: one zero limb, then 3 << 3 = 24, giving {0, 24}. The 128-bit type holds 64 bits
    // shifted by up to 31.
    limbs_.assign(static_cast<std::size_t>(shift / 32), 0);
    const int bits = shift % 32;
    unsigned __int128 v = static_cast<unsigned __int128>(u) << bits;
    while (v != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(v));
      v >>= 32;
    }
  }

  int sign() const { return limbs_.empty() ? 0 : (negative_ ? -1 : 1); }

  friend BigInt operator-(BigInt a) {
    // Zero must stay non-negative, since operator+ chooses between adding and subtracting by
    // comparing the flags.
    if (!a.limbs_.empty()) a.negative_ = !a.negative_;
    return a;
  }
  friend BigInt operator+(const BigInt& a, const BigInt& b) {
    if (a.negative_ == b.negative_) {
      BigInt r;
      r.limbs_ = add_mag(a.limbs_, b.limbs_);
      r.negative_ = a.negative_;
      return r;
    }
    // With opposite signs the smaller magnitude is taken from the larger, whose sign wins. Equal
    // magnitudes return a fresh zero, never a negative one.
    const int c = compare_mag(a.limbs_, b.limbs_);
    if (c == 0) return BigInt();
    BigInt r;
    if (c > 0) {
      r.limbs_ = sub_mag(a.limbs_, b.limbs_);
      r.negative_ = a.negative_;
    } else {
      r.limbs_ = sub_mag(b.limbs_, a.limbs_);
      r.negative_ = b.negative_;
    }
    return r;
  }
  friend BigInt operator-(const BigInt& a, const BigInt& b) { return a + (-b); }
  friend BigInt operator*(const BigInt& a, const BigInt& b) {
    BigInt r;
    if (a.limbs_.empty() || b.limbs_.empty()) return r;
    r.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0);
    for (std::size_t i = 0; i < a.limbs_.size(); ++i) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < b.limbs_.size(); ++j) {
        // Cannot overflow: (2^32 - 1)^2 plus two further values of at most 2^32 - 1 is exactly
        // 2^64 - 1.
        const std::uint64_t t = static_cast<std::uint64_t>(a.limbs_[i]) * b.limbs_[j] + r.limbs_[i + j] + carry;
        r.limbs_[i + j] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
      }
      std::size_t k = i + b.limbs_.size();
      while (carry != 0) {
        const std::uint64_t t = static_cast<std::uint64_t>(r.limbs_[k]) + carry;
        r.limbs_[k++] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
      }
    }
    trim(r.limbs_);
    r.negative_ = a.negative_ != b.negative_;
    return r;
  }

 private:
  using Limbs = std::vector<std::uint32_t>;
  static void trim(Limbs& l) {
    while (!l.empty() && l.back() == 0) l.pop_back();
  }
  static int compare_mag(const Limbs& a, const Limbs& b) {
    // Comparing lengths first is valid only because stored magnitudes have no leading zero limbs,
    // so every operation that may create them calls trim.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }
  static Limbs add_mag(const Limbs& a, const Limbs& b) {
    // The extra limb takes a final carry; trim removes it if there was none.
    Limbs r(std::max(a.size(), b.size()) + 1, 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const std::uint64_t t = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
      r[i] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    trim(r);
    return r;
  }
  // |a| - |b| for |a| > |b|.
  static Limbs sub_mag(const Limbs& a, const Limbs& b) {
    Limbs r(a.size(), 0);
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // t is at least -2^32, so adding 2^32 once always brings it back into limb range.
      std::int64_t t = static_cast<std::int64_t>(a[i]) - borrow - (i < b.size() ? static_cast<std::int64_t>(b[i]) : 0);
      borrow = t < 0 ? 1 : 0;
      if (t < 0) t += std::int64_t{1} << 32;
      r[i] = static_cast<std::uint32_t>(t);
    }
    trim(r);
    return r;
  }

  bool negative_ = false;
  // Least significant limb first, base 2^32, no zero limb at the top; empty means zero.
  Limbs limbs_;
};

// All coordinates as integers over the common scale 2^emin (a positive factor, so signs of
// homogeneous polynomials are kept).
template <std::size_t N>
std::vector<BigInt> as_integers(const double (&v)[N]) {
  std::int64_t mant[N];
  int expo[N];
  int emin = 0;
  bool any = false;
  for (std::size_t i = 0; i < N; ++i) {
    if (v[i] == 0.0) {
      // Zeros do not take part in emin; their exponent of 0 would otherwise force needless shifts
      // when all other values have large exponents.
      mant[i] = 0;
      expo[i] = 0;
      continue;
    }
    int e = 0;
    const double f = std::frexp(v[i], &e);
    // frexp gives |f| in [0.5, 1), so f * 2^53 is an exact integer, for subnormals too. For {0.75,
    // 3.0} both mantissas are 0.75 * 2^53 with exponents -53 and -51; emin is -53 and the shifts
    // are 0 and 2.
    mant[i] = static_cast<std::int64_t>(std::ldexp(f, 53));
    expo[i] = e - 53;
    emin = any ? std::min(emin, expo[i]) : expo[i];
    any = true;
  }
  std::vector<BigInt> out;
  out.reserve(N);
  for (std::size_t i = 0; i < N; ++i) out.emplace_back(mant[i], mant[i] == 0 ? 0 : expo[i] - emin);
  return out;
}

// Returns just -1, 0 or 1, unlike orient2d_adapt, so callers may rely on the sign but not on the
// magnitude.
double orient2d_big(const Vec2& a, const Vec2& b, const Vec2& c) {
  const double v[6] = {a.x, a.y, b.x, b.y, c.x, c.y};
  const auto n = as_integers(v);
  const BigInt acx = n[0] - n[4], acy = n[1] - n[5], bcx = n[2] - n[4], bcy = n[3] - n[5];
  return (acx * bcy - acy * bcx).sign();
}

double incircle_big(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  const double v[8] = {a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y};
  const auto n = as_integers(v);
  const BigInt adx = n[0] - n[6], ady = n[1] - n[7];
  const BigInt bdx = n[2] - n[6], bdy = n[3] - n[7];
  const BigInt cdx = n[4] - n[6], cdy = n[5] - n[7];
  const BigInt alift = adx * adx + ady * ady;
  const BigInt blift = bdx * bdx + bdy * bdy;
  const BigInt clift = cdx * cdx + cdy * cdy;
  return (alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) + clift * (adx * bdy - bdx * ady)).sign();
}

bool finite(const Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool safe(const Vec2& p) { return expansion_safe(p.x) && expansion_safe(p.y); }

}  // namespace

// Non-finite input is answered with 0, the same as collinear points, before as_integers could meet
// a value that has no mantissa and exponent. One coordinate outside the safe range sends the whole
// test to big integers.
double orient2d_slow(const Vec2& a, const Vec2& b, const Vec2& c, double detsum) noexcept {
  if (!finite(a) || !finite(b) || !finite(c)) return 0.0;
  if (safe(a) && safe(b) && safe(c)) return orient2d_adapt(a, b, c, detsum);
  return orient2d_big(a, b, c);
}

// The last parameter is ignored: there are no staged error bounds here, and finite input goes
// straight to an exact evaluation.
double incircle_slow(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d, double) noexcept {
  if (!finite(a) || !finite(b) || !finite(c) || !finite(d)) return 0.0;
  if (safe(a) && safe(b) && safe(c) && safe(d)) return incircle_exact(a, b, c, d);
  return incircle_big(a, b, c, d);
}

}  // namespace orvalinth_brep::delaunay::detail
