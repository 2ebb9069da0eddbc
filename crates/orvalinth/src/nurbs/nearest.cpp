// The parameter of the curve point nearest a given point: a sampled start and a halving local
// search over the curve's own evaluations.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <tuple>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/curve.hpp"
#include "orvalinth/short_lock.hpp"
#include "nurbs/basis_functions.hpp"
#include "nurbs/span_points.hpp"
#include "nurbs/scratch.hpp"

namespace orvalinth::nurbs::curve {

using math::Vec3;

namespace {

// The number of start samples of nearest_parameter past the first (at the domain's start).
std::size_t start_sample_count(const NurbsCurve& curve) {
  const ParamRange range = curve.domain();
  const std::size_t interior = detail::interior_knot_count(curve.knots, range.first, range.second);
  return std::min<std::size_t>(std::max<std::size_t>(4 * interior, 60), 4092) + 4;
}

// The parameter of start sample i of `count`.
double start_sample(const ParamRange& range, std::size_t count, std::size_t i) {
  const double lo = range.first, hi = range.second;
  return i == 0 ? lo : lo + static_cast<double>(i) * (hi - lo) / static_cast<double>(count);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Start samples are scanned in blocks of this many; a block whose box is farther from the point
// than the samples already kept is passed over whole.
constexpr std::size_t block_samples = 32;

// The box of one block of start samples. A block holding a coordinate that is not a finite
// number is never passed over.
struct SampleBlock {
  Vec3 min, max;
  bool finite = true;
};

// The squared distance from p to the box, as length_squared measures it: every step is rounded
// the way the same step on a sample inside the box is, and rounding keeps the order of the
// numbers, so it is never above the measured squared distance of any sample in the box.
double box_distance_squared(const SampleBlock& box, const Vec3& p) {
  const auto gap = [](double x, double lo, double hi) { return x < lo ? lo - x : (x > hi ? x - hi : 0.0); };
  return Vec3{gap(p.x, box.min.x, box.max.x), gap(p.y, box.min.y, box.max.y), gap(p.z, box.min.z, box.max.z)}
      .length_squared();
}

// For a curve whose weights are all one positive number, (a bound on its speed |C'(t)|, a bound
// on the rounding of one evaluated point): C' is a blend of the points p (P[i+1] - P[i]) /
// (knots[i+p+1] - knots[i+1]), so no speed exceeds the longest of them. None (speed infinite)
// for a rational curve, one of degree 0, one with a stretch of p + 1 equal knots (where it may
// jump), and one with a coordinate or knot that is not a finite number.
std::pair<double, double> speed_bound(const NurbsCurve& c) {
  constexpr double none = std::numeric_limits<double>::infinity();
  // Degree 0 steps from point to point.
  if (c.degree < 1 || c.points.size() < 2 || !(c.weights[0] > 0) || !std::isfinite(c.weights[0])) return {none, none};
  for (double w : c.weights)
    if (!same_bits(w, c.weights[0])) return {none, none};
  // Numbers only: a point or knot that is not one leaves stretches of the curve undefined.
  for (double k : c.knots)
    if (!std::isfinite(k)) return {none, none};
  for (const Vec3& q : c.points)
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return {none, none};
  double speed = 0, largest = 0;
  const double degree = static_cast<double>(c.degree);
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const Vec3& q = c.points[i];
    largest = std::fmax(largest, std::fmax(std::fabs(q.x), std::fmax(std::fabs(q.y), std::fabs(q.z))));
    if (i + 1 == c.points.size()) break;
    const double span = c.knots[i + c.degree + 1] - c.knots[i + 1];
    if (!(span > 0)) return {none, none};
    speed = std::fmax(speed, degree * (c.points[i + 1] - q).length() / span);
  }
  if (!std::isfinite(speed) || !std::isfinite(largest)) return {none, none};
  // Rounding is a few units in the last place of the largest coordinate; the margins are wide.
  return {speed * (1 + 1e-9) + 1e-300, 1e-9 * largest + 1e-300};
}

// The curve points at the start samples of nearest_parameter for the curve searched last on this
// thread: a run of searches on one curve (the ends and middle of an edge, each point of a
// polyline along it) samples it once. The points are the curve's own evaluations, and a curve is
// the same one when its degree, knots, points and weights are equal bit for bit, so every search
// sees the distances it would measure itself.
struct StartSamples {
  std::size_t degree = 0;
  std::vector<double> knots, weights;
  std::vector<Vec3> points, samples;
  std::size_t count = 0;
  std::vector<SampleBlock> blocks;
  // speed_bound of the curve.
  double speed = 0, rounding = 0;
  // Whether the curve's two ends meet, as nearest_by tells it for a point nearest an end sample;
  // worked out there the first time it is asked.
  std::optional<bool> ends_meet;

  // Curves up to this many control points are kept (the copy stays small).
  static constexpr std::size_t most_points = 1024;

  template <class PointAt>
  StartSamples& of(const NurbsCurve& c, PointAt&& point) {
    if (samples.empty() || degree != c.degree || !same_bits(knots, c.knots) || !same_bits(weights, c.weights) ||
        !same_bits(points, c.points)) {
      degree = c.degree;
      knots = c.knots;
      weights = c.weights;
      points = c.points;
      ends_meet.reset();
      count = start_sample_count(c);
      samples.resize(count + 1);
      for (std::size_t i = 0; i <= count; ++i) samples[i] = point(start_sample(c.domain(), count, i));
      blocks.clear();
      for (std::size_t first = 0; first <= count; first += block_samples) {
        SampleBlock box{samples[first], samples[first], true};
        for (std::size_t i = first; i <= count && i < first + block_samples; ++i) {
          const Vec3& s = samples[i];
          if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) box.finite = false;
          box.min = {std::fmin(box.min.x, s.x), std::fmin(box.min.y, s.y), std::fmin(box.min.z, s.z)};
          box.max = {std::fmax(box.max.x, s.x), std::fmax(box.max.y, s.y), std::fmax(box.max.z, s.z)};
        }
        blocks.push_back(box);
      }
      std::tie(speed, rounding) = speed_bound(c);
    }
    return *this;
  }
};

// A start sample's squared distance, with NaN read as infinity (so that the samples order fully),
// and its index; ordered by distance, then index.
struct Ranked {
  double d;
  std::size_t i;
  bool operator<(const Ranked& o) const { return d < o.d || (d == o.d && i < o.i); }
};

// The `most` smallest samples: the nearest one and the next nearest, from which the search looks
// again beside a hairpin. Kept unordered while samples are offered, the largest marked, and put in
// order once at the end.
struct Nearest {
  static constexpr std::size_t most = 7;
  Ranked at[most];
  std::size_t size = 0;
  std::size_t largest = 0;

  // The distance a sample must be below (or equal to, with a smaller index) to enter.
  double bar() const { return size < most ? std::numeric_limits<double>::infinity() : at[largest].d; }
  void offer(Ranked r) {
    if (size < most) {
      at[size++] = r;
      if (size < most) return;
    } else if (r < at[largest]) {
      at[largest] = r;
    } else {
      return;
    }
    largest = 0;
    for (std::size_t k = 1; k < most; ++k)
      if (at[largest] < at[k]) largest = k;
  }
  // Ascending; called once the samples are all offered.
  void order() {
    for (std::size_t k = 1; k < size; ++k) {
      const Ranked r = at[k];
      std::size_t j = k;
      for (; j > 0 && r < at[j - 1]; --j) at[j] = at[j - 1];
      at[j] = r;
    }
  }
};

// Two curve points through point(t), one after the other, as pair_at gives them.
template <class PointAt>
struct OneByOne {
  PointAt& point;
  PointLanes operator()(double t1, double t2) const {
    const Vec3 first = point(t1);
    return PointLanes::of(first, point(t2));
  }
};

// NurbsCurve::nearest_parameter with the curve's points from point(t), and at the start samples
// (and whether the ends meet) from `kept` where given. pair_at(t1, t2) gives point(t1) and
// point(t2) side by side, bit for bit.
template <class PointAt, class PairAt>
double nearest_by(const NurbsCurve& curve, const Vec3& p, PointAt&& point, PairAt&& pair_at, StartSamples* kept) {
  const std::vector<Vec3>* start = kept != nullptr ? &kept->samples : nullptr;
  const ParamRange range = curve.domain();
  const double lo = range.first, hi = range.second;
  const std::size_t count = kept != nullptr ? kept->count : start_sample_count(curve);
  const double samples = static_cast<double>(count);
  auto distance = [&](double t) { return (point(t) - p).length_squared(); };
  const double bottom = lo < hi ? lo : hi, top = lo < hi ? hi : lo;
  auto clamp = [&](double t) { return t < bottom ? bottom : (t > top ? top : t); };

  struct Best {
    double t, d;
  };
  constexpr int rounds = 40;
  // The parameter and distance at the start of each round of the first search, and its answer.
  struct Trace {
    Best at[rounds];
    Best answer;
  };
  // A search whose state (parameter and distance) at the start of a round is the traced
  // search's at the same round takes the same steps from there on (the steps depend on nothing
  // else) and ends where it ended.
  // `beaten`: a distance the search only counts if it ends below. With a speed bound, a search
  // whose remaining steps (shorter together than twice the current one) cannot bring it below
  // that is given up, its answer reported as it stands, which is not below `beaten` either.
  auto refine = [&](Best best, Trace* record, const Trace* traced, double beaten) {
    // A start on p itself stays the answer: no distance is below zero (nor is one not a number).
    if (best.d == 0) {
      if (record) record->answer = best;
      return best;
    }
    const double speed = kept != nullptr ? kept->speed : std::numeric_limits<double>::infinity();
    const double rounding = kept != nullptr ? kept->rounding : 0.0;
    // |C(t') - p| >= |C(t) - p| - speed |t' - t|, and each measured point is within `rounding`
    // of the curve: give up once sqrt(d) - 2 speed h - 2 rounding stays above sqrt(beaten).
    const double floor = std::sqrt(beaten) * (1 + 1e-9);
    double h = (hi - lo) / samples;
    for (int round = 0; round < rounds; ++round) {
      if (record) record->at[round] = best;
      if (traced && same_bits(best.t, traced->at[round].t) && same_bits(best.d, traced->at[round].d))
        return traced->answer;
      if (beaten > 0 && std::isfinite(speed) && std::isfinite(best.d) &&
          std::sqrt(best.d) * (1 - 1e-9) - 2 * speed * std::fabs(h) - 2 * rounding > floor)
        return best;
      const double t = best.t;
      const double below = clamp(t - h), above = clamp(t + h);
      if (below != t && above != t) {
        // Both steps are measured together (a search narrowing inside one span gets both points
        // from one pass over its basis), then taken in the order the loop below takes them.
        const PointLanes q = pair_at(below, above);
        const double d_below = (q.first() - p).length_squared(), d_above = (q.second() - p).length_squared();
        if (d_below < best.d) best = {below, d_below};
        if (d_above < best.d) best = {above, d_above};
      } else {
        for (double candidate : {below, above}) {
          // A step clamped back onto t (at an end of the domain) would only measure best.d again.
          if (candidate == t) continue;
          double d = distance(candidate);
          if (d < best.d) best = {candidate, d};
        }
      }
      h *= 0.5;
    }
    if (record) record->answer = best;
    return best;
  };

  auto sample_distance = [&](std::size_t i) {
    return start ? ((*start)[i] - p).length_squared() : distance(start_sample(range, count, i));
  };
  // The samples are scanned twice at most: for the nearest one, and (beside a hairpin) for the
  // seven nearest. Each scan passes over a block of samples whose box is farther than its bar (no
  // sample in it would be taken) and starts with the block nearest p, so that the bar falls early.
  const double first_distance = sample_distance(0);
  // At most 4097 samples (start_sample_count), so at most this many blocks.
  double gaps[4096 / block_samples + 1];
  const bool blocked = kept != nullptr && kept->blocks.size() <= std::size(gaps);
  std::size_t closest = 0;
  if (blocked) {
    const std::vector<SampleBlock>& blocks = kept->blocks;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      gaps[b] = blocks[b].finite ? box_distance_squared(blocks[b], p) : -1.0;
      if (gaps[b] < gaps[closest]) closest = b;
    }
  }
  // take(i, d) for every sample whose distance (NaN read as infinity) is not beyond bar().
  auto scan = [&](auto&& bar, auto&& take) {
    auto run = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        double d = i == 0 ? first_distance : sample_distance(i);
        if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
        if (!(d > bar())) take(Ranked{d, i});
      }
    };
    if (!blocked) return run(0, count + 1);
    const auto block = [&](std::size_t b) { run(b * block_samples, std::min(count + 1, (b + 1) * block_samples)); };
    block(closest);
    for (std::size_t b = 0; b < kept->blocks.size(); ++b)
      if (b != closest && !(gaps[b] > bar())) block(b);
  };
  // The first sample with the smallest distance; a first sample not a number stays the nearest
  // (no distance is below it).
  Ranked best{std::numeric_limits<double>::infinity(), count + 1};
  scan([&] { return best.d; }, [&](const Ranked& r) {
    if (r < best) best = r;
  });
  const std::size_t best_index = std::isnan(first_distance) ? 0 : best.i;
  const double best_distance = std::isnan(first_distance) ? first_distance : best.d;
  const double best_t = lo + static_cast<double>(best_index) * (hi - lo) / samples;
  if (best_index > 0 && best_index < count) {
    Trace trace;
    Best found = refine({best_t, best_distance}, &trace, nullptr, 0.0);
    // Where the curve turns back within a sample step (a hairpin), the sample nearest p may lie
    // on the other branch of the turn, and the search from it ends at that branch's foot. A foot
    // farther than a billionth of the scale is sought again from the next nearest samples; one
    // of those feet wins when it is less than half as far (a point off the curve, whose feet
    // differ by a hair, keeps the first).
    const double scale = 1e-9 * std::fmax(1.0, (point(lo) - p).length());
    if (found.d > scale * scale) {
      // The samples beside the nearest one first: the seven nearest are mostly those, and the
      // bar stands near its last height from the start.
      Nearest nearest;
      const std::size_t near_from = best_index >= 3 ? best_index - 3 : 0, near_to = std::min(best_index + 3, count);
      for (std::size_t i = near_from; i <= near_to; ++i) {
        const double d = sample_distance(i);
        nearest.offer({std::isnan(d) ? std::numeric_limits<double>::infinity() : d, i});
      }
      double bar = nearest.bar();
      scan([&] { return bar; }, [&](const Ranked& r) {
        if (r.i >= near_from && r.i <= near_to) return;
        nearest.offer(r);
        bar = nearest.bar();
      });
      nearest.order();
      // nearest.at[0] is the sample searched from first.
      for (std::size_t k = 1; k < nearest.size; ++k) {
        const Ranked& r = nearest.at[k];
        const double beaten = 0.25 * found.d;
        const Best other = refine({lo + static_cast<double>(r.i) * (hi - lo) / samples, r.d}, nullptr, &trace, beaten);
        if (other.d < beaten) found = other;
      }
    }
    return found.t;
  }

  const auto ends_meet = [&] {
    math::Aabb box = math::Aabb::of_point(point(lo));
    for (int j = 1; j <= 8; ++j) box.add(point(lo + static_cast<double>(j) * (hi - lo) * 0.125));
    const double diagonal = std::fmax(box.diagonal(), 1e-9);
    return (point(hi) - point(lo)).length() <= 1e-9 * diagonal;
  };
  bool closed = false;
  if (kept == nullptr) {
    closed = ends_meet();
  } else {
    if (!kept->ends_meet) kept->ends_meet = ends_meet();
    closed = *kept->ends_meet;
  }
  if (closed) {
    Best from_lo = refine({lo, distance(lo)}, nullptr, nullptr, 0.0);
    Best from_hi = refine({hi, distance(hi)}, nullptr, nullptr, 0.0);
    return from_hi.d < from_lo.d ? from_hi.t : from_lo.t;
  }
  return refine({best_t, best_distance}, nullptr, nullptr, 0.0).t;
}

// The answers given lately in this process, for the curves asked about lately: the reading of a
// model asks for the same curve points again and again (an edge's ends, once for each face the
// edge bounds and again when each of those faces is meshed), often on other threads. An answer is
// taken from the book only for a curve equal bit for bit to the one it was worked out on (degree,
// knots, points and weights) and a point equal bit for bit, so it is the answer the search would
// give again. Small curves only, and a bounded number of them: at most `most_pages` curves of at
// most `most_points` points, each with its last `most_answers` answers (a few megabytes at worst).
class AnswerBook {
 public:
  static constexpr std::size_t most_pages = 1024, most_points = 64, most_answers = 16;

  // The key of a curve, from every bit of its defining numbers; equal curves have equal keys.
  static std::uint64_t key_of(const NurbsCurve& c) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ c.degree;
    const auto mix = [&h](double x) {
      h ^= std::bit_cast<std::uint64_t>(x);
      h *= 0xff51afd7ed558ccdULL;
      h ^= h >> 32;
    };
    for (double k : c.knots) mix(k);
    for (double w : c.weights) mix(w);
    for (const Vec3& q : c.points) {
      mix(q.x);
      mix(q.y);
      mix(q.z);
    }
    return h ^ (c.points.size() << 1);
  }

  std::optional<double> find(const NurbsCurve& c, std::uint64_t key, const Vec3& p) {
    const std::lock_guard hold(lock_);
    const Page* page = page_of(c, key);
    if (page == nullptr) return std::nullopt;
    for (const Answer& a : page->answers)
      if (std::memcmp(&a.p, &p, sizeof(Vec3)) == 0) return a.t;
    return std::nullopt;
  }

  void add(const NurbsCurve& c, std::uint64_t key, const Vec3& p, double t) {
    const std::lock_guard hold(lock_);
    Page* page = page_of(c, key);
    if (page == nullptr) {
      // A new page, in place of the oldest once the book is full (or of a curve with this key).
      std::size_t at = 0;
      if (const auto found = index_.find(key); found != index_.end()) {
        at = found->second;
      } else if (pages_.size() < most_pages) {
        at = pages_.size();
        pages_.emplace_back();
      } else {
        at = next_;
        next_ = (next_ + 1) % most_pages;
        index_.erase(pages_[at].key);
      }
      page = &pages_[at];
      page->key = key;
      page->degree = c.degree;
      page->knots = c.knots;
      page->weights = c.weights;
      page->points = c.points;
      page->answers.clear();
      page->next = 0;
      index_[key] = at;
    }
    for (const Answer& a : page->answers)
      if (std::memcmp(&a.p, &p, sizeof(Vec3)) == 0) return;  // another thread put it in first
    if (page->answers.size() < most_answers) {
      page->answers.push_back({p, t});
    } else {
      page->answers[page->next] = {p, t};
      page->next = (page->next + 1) % most_answers;
    }
  }

 private:
  struct Answer {
    Vec3 p;
    double t;
  };
  struct Page {
    std::uint64_t key = 0;
    std::size_t degree = 0;
    std::vector<double> knots, weights;
    std::vector<Vec3> points;
    std::vector<Answer> answers;
    std::size_t next = 0;  // the answer replaced next once the page is full
  };

  // The page of this very curve, if the book has one.
  Page* page_of(const NurbsCurve& c, std::uint64_t key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    Page& page = pages_[found->second];
    if (page.degree != c.degree || !same_bits(page.knots, c.knots) || !same_bits(page.weights, c.weights) ||
        !same_bits(page.points, c.points))
      return nullptr;
    return &page;
  }

  orvalinth::ShortLock lock_;
  std::vector<Page> pages_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  std::size_t next_ = 0;  // the page replaced next once the book is full
};

// Never destroyed: threads of the pool may still ask while the process ends.
AnswerBook& answer_book() {
  static AnswerBook* const book = new AnswerBook;
  return *book;
}

}  // namespace

double NurbsCurve::nearest_parameter(const Vec3& p) const {
  // A curve that point() evaluates on the basis road takes its points from one evaluator, which
  // keeps the span it is in between the samples; any other gives point()'s answers directly.
  if (!is_valid() || !detail::ordered(knots[degree], knots[points.size()]) || degree > detail::basis_degree_limit) {
    const auto point_of = [&](double t) { return point(t); };
    return nearest_by(*this, p, point_of, OneByOne<const decltype(point_of)>{point_of}, nullptr);
  }
  const bool booked = points.size() <= AnswerBook::most_points;
  const std::uint64_t key = booked ? AnswerBook::key_of(*this) : 0;
  if (booked)
    if (const std::optional<double> known = answer_book().find(*this, key, p)) return *known;
  const double t = detail::with_cad_degree(degree, [&](auto d) {
    SpanPoints<decltype(d)> at(*this, d);
    const auto point_at = [&](double t) { return at.at(t); };
    const auto pair_at = [&](double t1, double t2) { return at.lanes(t1, t2); };
    if (points.size() > StartSamples::most_points) return nearest_by(*this, p, point_at, pair_at, nullptr);
    thread_local StartSamples memo;
    return nearest_by(*this, p, point_at, pair_at, &memo.of(*this, point_at));
  });
  if (booked) answer_book().add(*this, key, p, t);
  return t;
}

}  // namespace orvalinth::nurbs::curve
