#include "orvalinth_dravelmont/shell_fit.hpp"

#include <algorithm>
#include <cmath>

namespace orvalinth_dravelmont::shell {

namespace {

// The knot span of t (Cox-de Boor's s): the last span for t at or past 1, the largest i with
// u_i <= t otherwise, p when none is (t below 0 or NaN).
std::size_t span_of(std::span<const double> knots, std::size_t n, std::size_t p, double t) {
  if (t >= 1) return n - 1;
  if (!(t >= 0)) return p;
  // Knots are non-decreasing: the last knot not above t, found by bisection.
  const auto above = std::upper_bound(knots.begin(), knots.begin() + std::ptrdiff_t(n + p), t);
  if (above == knots.begin()) return p;
  return std::size_t(above - knots.begin()) - 1;
}

// The p + 1 basis values of degree p at t, for the functions s - p ... s, by the triangular
// Cox-de Boor recursion over the local knots (the same values as the full recursion, whose other
// entries are zero). Functions past the last control point (index n or more) get zero.
std::vector<double> local_basis(std::span<const double> u, std::size_t s, std::size_t p, double t) {
  // values[j] holds N_(s - k + j, k) while the degree k rises.
  std::vector<double> values(p + 1, 0.0);
  values[p] = 1.0;  // N_(s, 0)
  for (std::size_t k = 1; k <= p; ++k) {
    for (std::size_t j = p - k; j <= p; ++j) {
      // i = s - p + j: the function index whose degree-k value is formed.
      const std::size_t i = s + j - p;
      double a = 0, b = 0;
      if (i + k < u.size() && u[i + k] > u[i]) a = (t - u[i]) / (u[i + k] - u[i]) * values[j];
      if (j + 1 <= p && i + k + 1 < u.size() && u[i + k + 1] > u[i + 1])
        b = (u[i + k + 1] - t) / (u[i + k + 1] - u[i + 1]) * values[j + 1];
      values[j] = a + b;
    }
  }
  return values;
}

}  // namespace

std::optional<FitRows> fit_many(std::span<const std::vector<Vec3>> rows, std::span<const double> params,
                                unsigned degree) {
  const std::size_t p = degree;
  const std::size_t n = params.size();
  if (p == 0 || n < p + 1 || rows.empty()) return std::nullopt;
  for (const auto& row : rows)
    if (row.size() != n) return std::nullopt;

  std::vector<double> knots(n + p + 1, 0.0);
  for (std::size_t j = 1; j + p < n; ++j) {
    double sum = 0;
    for (std::size_t k = j; k < j + p; ++k) sum += params[k];
    knots[p + j] = sum / double(p);
  }
  for (std::size_t i = n; i <= n + p; ++i) knots[i] = 1.0;

  // Sparse rows: the first column and the values from there on. Elimination below a pivot only
  // reaches the pivot row's columns, so a row stays within a few bands of its span.
  struct Row {
    std::size_t first = 0;
    std::vector<double> values;
    double at(std::size_t c) const { return c >= first && c - first < values.size() ? values[c - first] : 0.0; }
  };
  std::vector<Row> matrix(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t s = span_of(knots, n, p, params[j]);
    std::vector<double> basis = local_basis(knots, s, p, params[j]);
    // Functions s - p ... s; those past n - 1 are cut (they are zero at t inside the domain).
    Row row{s - p, {}};
    for (std::size_t k = 0; k <= p && s - p + k < n; ++k) row.values.push_back(basis[k]);
    matrix[j] = std::move(row);
  }
  std::vector<std::vector<Vec3>> rhs(rows.begin(), rows.end());

  // Rows waiting for a pivot, by their first column; every waiting row starts at the current
  // column or later.
  std::vector<std::vector<std::size_t>> waiting(n);
  for (std::size_t j = 0; j < n; ++j) waiting[std::min(matrix[j].first, n - 1)].push_back(j);
  std::vector<std::size_t> pivot_of(n);
  for (std::size_t c = 0; c < n; ++c) {
    std::vector<std::size_t>& candidates = waiting[c];
    if (candidates.empty()) return std::nullopt;
    std::sort(candidates.begin(), candidates.end());
    std::size_t best = 0;
    for (std::size_t k = 1; k < candidates.size(); ++k)
      if (!(std::fabs(matrix[candidates[best]].at(c)) > std::fabs(matrix[candidates[k]].at(c)))) best = k;
    const std::size_t r = candidates[best];
    const double pivot = matrix[r].at(c);
    if (!(std::fabs(pivot) >= 1e-14)) return std::nullopt;
    pivot_of[c] = r;
    const Row& top = matrix[r];
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (k == best) continue;
      const std::size_t q = candidates[k];
      Row& row = matrix[q];
      const double f = row.at(c) / pivot;
      if (f != 0) {
        const std::size_t last = std::max(row.first + row.values.size(), top.first + top.values.size());
        std::vector<double> values(last - (c + 1), 0.0);
        for (std::size_t col = c + 1; col < last; ++col) values[col - c - 1] = row.at(col) - f * top.at(col);
        row.values = std::move(values);
        for (auto& column : rhs) column[q] = column[q] - column[r] * f;
      } else {
        std::vector<double> values;
        for (std::size_t col = c + 1; col < row.first + row.values.size(); ++col) values.push_back(row.at(col));
        row.values = std::move(values);
      }
      row.first = c + 1;
      if (c + 1 < n) waiting[c + 1].push_back(q);
    }
    candidates.clear();
    candidates.shrink_to_fit();
  }

  // Back substitution along the pivots' upper rows.
  std::vector<std::vector<Vec3>> controls(rhs.size(), std::vector<Vec3>(n, Vec3{0, 0, 0}));
  for (std::size_t c = n; c-- > 0;) {
    const Row& row = matrix[pivot_of[c]];
    const double diagonal = row.at(c);
    for (std::size_t m = 0; m < rhs.size(); ++m) {
      Vec3 sum = rhs[m][pivot_of[c]];
      for (std::size_t col = c + 1; col < row.first + row.values.size() && col < n; ++col) {
        const double v = row.at(col);
        if (v != 0) sum = sum - controls[m][col] * v;
      }
      controls[m][c] = sum / diagonal;
    }
  }
  return FitRows{std::move(controls), std::move(knots)};
}

std::optional<orvalinth::nurbs::curve::NurbsCurve> fit_cubic(std::span<const Vec3> points,
                                                             std::span<const double> params) {
  const std::vector<std::vector<Vec3>> rows{std::vector<Vec3>(points.begin(), points.end())};
  auto fit = fit_many(rows, params, 3);
  if (!fit) return std::nullopt;
  return orvalinth::nurbs::curve::NurbsCurve::make(3, std::move(fit->first[0]), std::nullopt, std::move(fit->second));
}

}  // namespace orvalinth_dravelmont::shell
