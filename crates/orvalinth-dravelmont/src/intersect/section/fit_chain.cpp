// Chain fitting: which exact curve each stretch of a snapped chain follows, where neighbouring
// stretches on different curves meet, where open chains end on the faces' edge curves, and the
// finished chains with their curves and parameter ranges.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "foundation/angles.hpp"
#include "records.hpp"

namespace orvalinth_dravelmont::section {

namespace geo = orvalinth::nurbs::geometry;

namespace {

// A stretch of the chain and the curve it follows. `fit` is an index into the fits, or empty when
// no curve matches. `indices` below the chain's point count name chain points, higher ones name
// entries of extras_. `absorbed` runs parallel to it and marks points taken over from a dissolved
// neighbour. Neighbouring pieces share their border index: one ends with it, the next starts with
// it.
struct Piece {
  std::optional<std::size_t> fit;
  std::vector<std::size_t> indices;
  std::vector<bool> absorbed;
};

// Two pieces without a curve also count as equal, so merge_pieces joins them.
bool equal_fits(const Piece& x, const Piece& y) { return x.fit == y.fit; }

// Appends `from` without its first entry (the shared point) to `to`.
void append_tail(Piece& to, const Piece& from) {
  // [0,1,2] and [2,3,4] become [0,1,2,3,4]; the shared point keeps the absorbed flag it had in
  // `to`. The check for empty keeps begin() + 1 inside the vector.
  to.indices.insert(to.indices.end(), from.indices.begin() + (from.indices.empty() ? 0 : 1), from.indices.end());
  to.absorbed.insert(to.absorbed.end(), from.absorbed.begin() + (from.absorbed.empty() ? 0 : 1), from.absorbed.end());
}

// Fits one snapped chain; run() is meant to be called once per object, as pieces_, extras_ and
// seen_ fill up along the way. The breps and fits are held by reference and must outlive it.
class Fitter {
 public:
  Fitter(const TrimmedBrep& a, const TrimmedBrep& b, SnappedChain chain, const std::vector<Fit>& fits,
         double tolerance, double eps)
      : a_(a), b_(b), chain_(std::move(chain)), fits_(fits), tol_(tolerance), eps_(eps), n_(chain_.points.size()) {}

  // Tries the cheapest answer first: one curve for the whole chain. Only when that fails is the
  // chain split, each piece matched, equal neighbours merged, short misfits given to their
  // neighbours and the borders moved to where the curves meet. Pins come last, because they
  // replace end indices that the earlier steps still compare as chain points.
  std::vector<Chain> run() {
    sa_ = face_surface(a_, chain_.faces.first);
    sb_ = face_surface(b_, chain_.faces.second);
    // Without both surfaces there are no normals to measure, so the chain passes through
    // unchanged, without a curve and marked approximate.
    if (!sa_ || !sb_) {
      Chain c;
      c.points = chain_.points;
      c.exact = chain_.exact;
      c.faces = chain_.faces;
      c.closed = chain_.closed;
      c.approximate = true;
      return {c};
    }
    // Must run before any matching: best_fit, leeway_at and emit read the sines, allowances and
    // distance table sized here.
    measure();
    std::vector<Chain> out;
    if (fits_.empty()) {
      emit(whole(std::nullopt), chain_.closed, out);
      return out;
    }
    if (const auto best = best_fit(all_points())) {
      Piece p = whole(best);
      pin_ends(p);
      emit(p, chain_.closed, out);
      return out;
    }
    const std::vector<std::size_t> splits = split_points();
    if (splits.empty()) {
      emit(whole(std::nullopt), chain_.closed, out);
      return out;
    }
    pieces_ = make_pieces(splits);
    merge_pieces();
    take_over();
    junctions();
    // A loop that ended up as one piece lists its start again at the end, as in 3,4,...,2,3. The
    // repeat is dropped because closed output does not repeat the first point. A loop of several
    // pieces is emitted as open chains instead.
    if (chain_.closed && pieces_.size() == 1) {
      Piece p = pieces_[0];
      if (!p.indices.empty()) {
        p.indices.pop_back();
        p.absorbed.pop_back();
      }
      emit(p, true, out);
      return out;
    }
    for (Piece& p : pieces_) {
      pin_ends(p);
      emit(p, false, out);
    }
    return out;
  }

 private:
  Vec3 point(std::size_t index) const { return index < n_ ? chain_.points[index] : extras_[index - n_].first; }

  // Prefers the parameters stored with the chain and projects the point only where there are none.
  // Takes chain points only, not extras.
  std::optional<Vec2> uv_on(const Surface& s, std::size_t i, bool first) const {
    if (i < chain_.params.size()) {
      const auto& stored = first ? chain_.params[i].first : chain_.params[i].second;
      if (stored) return stored;
    }
    return s.project_hint(chain_.points[i], std::nullopt);
  }

  // The sine of the angle between the two surface normals tells how sharply the faces cross at a
  // point; it is 0 when either parameter is missing. It steers the tolerances, the splitting and
  // the approximate flag.
  void measure() {
    sines_.resize(n_);
    allowance_.resize(n_);
    distances_.assign(n_ * fits_.size(), 0.0);
    known_.assign(n_ * fits_.size(), 0);
    for (std::size_t i = 0; i < n_; ++i) {
      const auto ua = uv_on(*sa_, i, true);
      const auto ub = uv_on(*sb_, i, false);
      double sine = 0;
      if (ua && ub) sine = std::fmin(sa_->normal(ua->x, ua->y).cross(sb_->normal(ub->x, ub->y)).length(), 1.0);
      sines_[i] = sine;
      // Shallow crossings leave the point less well determined, so they get more room: a sine of 1
      // allows 2 tol, 0.5 allows 4 tol, and from 0.25 down it stays at 8 tol.
      allowance_[i] = std::fmax(tol_, 2 * tol_ / std::fmax(sine, 0.25));
    }
  }

  // The distance from chain point i to fit j, searched for on first use and kept. A chain point
  // lies near one or two of a face pair's curves; the others (the far loop of two cylinders, the
  // other circle of a sphere and a cylinder) are searched only where a question needs their
  // distance itself, not only that it is large (within, nearest_fit).
  double distance(std::size_t i, std::size_t j) const {
    // The table has rows for chain points only, so i must be below n_; callers skip extras before
    // asking.
    const std::size_t at = i * fits_.size() + j;
    if (!known_[at]) {
      distances_[at] = fits_[j].nearest(chain_.points[i]).distance(chain_.points[i]);
      known_[at] = 1;
    }
    return distances_[at];
  }

  // A length the distance from chain point i to fit j is not below.
  double floor_of(std::size_t i, std::size_t j) const { return fits_[j].distance_floor(chain_.points[i]); }

  // distance(i, j) <= limit, without a search where the floor already says no.
  bool within(std::size_t i, std::size_t j, double limit) const {
    // The floor is cheap and the search is not. A result of true has always measured the distance,
    // so a later distance(i, j) is just a lookup.
    if (floor_of(i, j) > limit) return false;
    return distance(i, j) <= limit;
  }

  // The larger radius of curvature at uv, or nothing for other surfaces such as planes. On a cone
  // of radius 1 and half angle 45 degrees, at height 1, it is 2 / 0.707 = 2.83.
  static std::optional<double> local_radius(const Surface& s, const std::optional<Vec2>& uv) {
    if (!uv) return std::nullopt;
    if (const auto* c = std::get_if<geo::Cylinder>(&s)) return std::fabs(c->radius);
    if (const auto* c = std::get_if<geo::Sphere>(&s)) return std::fabs(c->radius);
    if (const auto* c = std::get_if<geo::Cone>(&s))
      return std::fabs((c->radius + uv->y * std::tan(c->half_angle)) / std::cos(c->half_angle));
    if (const auto* t = std::get_if<geo::Torus>(&s)) {
      const double cv = std::cos(uv->y);
      // The radius across the tube's direction grows without limit towards the top and bottom of
      // the torus, where cos(v) is 0; infinity stands in for that division. leeway_at caps the
      // result.
      const double across = std::fabs(cv) < 1e-300 ? INFINITY : std::fabs((t->major_radius + t->minor_radius * cv) / cv);
      return std::fmax(std::fabs(t->minor_radius), across);
    }
    return std::nullopt;
  }

  // How far a chain point may lie from a curve and still be handed to it. A circle of radius r
  // strays from its tangent by tol after sqrt(2 r tol), and twice that is granted. For r = 10, tol
  // = 0.001 and a sine of 1 this is max(0.283, 0.004) = 0.283, under the cap of 1000 tol = 1.
  double leeway_at(std::size_t i) const {
    double r = 0;
    if (const auto ra = local_radius(*sa_, uv_on(*sa_, i, true))) r = std::fmax(r, *ra);
    if (const auto rb = local_radius(*sb_, uv_on(*sb_, i, false))) r = std::fmax(r, *rb);
    return std::fmin(1000 * tol_, std::fmax(2 * std::sqrt(2 * r * tol_), 4 * tol_ / std::fmax(sines_[i], 1e-9)));
  }

  std::vector<std::size_t> all_points() const {
    std::vector<std::size_t> all(n_);
    for (std::size_t i = 0; i < n_; ++i) all[i] = i;
    return all;
  }

  // The fit matching every chain point of the list with the lowest sum of distances.
  std::optional<std::size_t> best_fit(const std::vector<std::size_t>& indices) const {
    // One point beyond its allowance rules a fit out. On equal scores the earlier fit stays. A
    // list without chain points rules nothing out and gets the first fit.
    std::optional<std::size_t> best;
    double best_score = INFINITY;
    for (std::size_t j = 0; j < fits_.size(); ++j) {
      double score = 0;
      bool matches = true;
      for (std::size_t i : indices) {
        if (i >= n_) continue;
        if (!within(i, j, allowance_[i])) {
          matches = false;
          break;
        }
        score += distance(i, j);
      }
      if (matches && (!best || score < best_score)) {
        best = j;
        best_score = score;
      }
    }
    return best;
  }

  // The piece covering the whole chain. It does not repeat the first point of a loop, unlike the
  // pieces from make_pieces.
  Piece whole(std::optional<std::size_t> fit) const {
    return Piece{fit, all_points(), std::vector<bool>(n_, false)};
  }

  // The first fit at the smallest distance. A fit whose floor lies above a distance already
  // measured cannot be nearest and is not searched; the answer is the one a search of every fit
  // gives (their distances are numbers: a finite point and a curve with a floor give one).
  std::size_t nearest_fit(std::size_t i) const {
    const std::size_t m = fits_.size();
    if (m == 0) return 0;
    std::vector<double> floors(m);
    std::size_t lowest = 0;
    for (std::size_t j = 0; j < m; ++j) {
      floors[j] = floor_of(i, j);
      if (floors[j] < floors[lowest]) lowest = j;
    }
    // Searching the fit with the lowest floor first gives a good cutoff. With floors 0, 5 and 0.1
    // and a measured distance of 0.02, the other two fits need no search. The `lowest` fit is
    // exempt from skipping, so the scan for a first candidate always ends.
    const double reached = distance(i, lowest);
    const auto skipped = [&](std::size_t j) { return j != lowest && floors[j] > reached; };
    std::size_t best = 0;
    while (best < m && skipped(best)) ++best;
    for (std::size_t j = best + 1; j < m; ++j)
      if (!skipped(j) && distance(i, j) < distance(i, best)) best = j;
    return best;
  }

  // Collects borders from three signs: the nearest curve changes, the crossing angle has a marked
  // low, or the exact flag changes. The set keeps them sorted and free of duplicates, which
  // make_pieces relies on.
  std::vector<std::size_t> split_points() const {
    std::set<std::size_t> splits;
    const bool closed = chain_.closed;
    const std::size_t n = n_;
    if (n == 0) return {};
    auto predecessor = [&](std::size_t i) -> std::optional<std::size_t> {
      if (closed) return (i + n - 1) % n;
      if (i == 0) return std::nullopt;
      return i - 1;
    };
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = predecessor(i);
      if (!p) continue;
      const std::size_t fa = nearest_fit(*p), fc = nearest_fit(i);
      if (fa != fc) {
        // Of the two points around the change, the border goes to the one whose larger distance to
        // both curves is smaller, since it lies closest to where they meet. A tie takes the
        // earlier point.
        auto w = [&](std::size_t x) { return std::fmax(distance(x, fa), distance(x, fc)); };
        splits.insert(w(i) < w(*p) ? i : *p);
      }
    }
    // Looks for lows of the sine below 0.3, where the faces come near to touching and branches may
    // cross. No point up to four places away may be lower. On a flat low the last point wins:
    // sines 0.5, 0.2, 0.1, 0.1, 0.4 split at index 3. Places past an open chain's ends are
    // ignored, but both direct neighbours must exist.
    for (std::size_t i = closed ? 0 : 1; closed ? i < n : i + 1 < n; ++i) {
      const double s = sines_[i];
      auto at = [&](long k) -> std::optional<double> {
        long idx = static_cast<long>(i) + k;
        if (closed) return sines_[static_cast<std::size_t>(((idx % static_cast<long>(n)) + static_cast<long>(n)) %
                                                          static_cast<long>(n))];
        if (idx < 0 || idx >= static_cast<long>(n)) return std::nullopt;
        return sines_[static_cast<std::size_t>(idx)];
      };
      if (!(s < 0.3)) continue;
      const auto before = at(-1), after = at(1);
      if (!before || !after || !(*before >= s) || !(*after > s)) continue;
      bool lowest = true;
      for (long k = 2; k <= 4 && lowest; ++k)
        for (long sign : {-1L, 1L})
          if (const auto other = at(sign * k); other && *other < s) lowest = false;
      if (lowest) splits.insert(i);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = predecessor(i);
      if (!p || i >= chain_.exact.size() || *p >= chain_.exact.size()) continue;
      // The border goes to the exact point of the two, so the inexact stretch ends on a point that
      // can be held fixed.
      if (chain_.exact[*p] != chain_.exact[i]) splits.insert(chain_.exact[i] ? i : *p);
    }
    // The ends of an open chain are borders already; keeping them would make pieces of a single
    // point.
    if (!closed) {
      splits.erase(0);
      splits.erase(n - 1);
    }
    return {splits.begin(), splits.end()};
  }

  // Bounds belong to both pieces they separate. For a loop they are offsets from the first split,
  // wrapped by n: with 10 points and splits 3 and 7 the offsets 0, 4, 10 give the pieces 3..7 and
  // 7,8,9,0,1,2,3. A loop needs at least one split, as s[0] is read unchecked.
  std::vector<Piece> make_pieces(const std::vector<std::size_t>& s) const {
    std::vector<std::size_t> bounds;
    std::vector<Piece> out;
    const std::size_t n = n_;
    if (!chain_.closed) {
      bounds.push_back(0);
      bounds.insert(bounds.end(), s.begin(), s.end());
      bounds.push_back(n - 1);
    } else {
      bounds.push_back(0);
      for (std::size_t k = 1; k < s.size(); ++k) bounds.push_back(s[k] - s[0]);
      bounds.push_back(n);
    }
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      Piece p;
      for (std::size_t b = bounds[k]; b <= bounds[k + 1]; ++b)
        p.indices.push_back(chain_.closed ? (b + s[0]) % n : b);
      p.absorbed.assign(p.indices.size(), false);
      p.fit = best_fit(p.indices);
      out.push_back(std::move(p));
    }
    return out;
  }

  // Folds runs of neighbours with the same fit into one piece. Called after splitting and again
  // after each takeover, since dissolving a piece can bring two equal ones together.
  void merge_pieces() {
    if (pieces_.size() < 2) return;
    std::size_t k = 0;
    while (k < pieces_.size()) {
      while (k + 1 < pieces_.size() && equal_fits(pieces_[k], pieces_[k + 1])) {
        append_tail(pieces_[k], pieces_[k + 1]);
        pieces_.erase(pieces_.begin() + static_cast<long>(k) + 1);
      }
      // On a loop the last piece also borders the first. The first is appended to it, so the loop
      // then starts where the last piece did. The size check keeps a lone piece from being
      // appended to itself.
      if (chain_.closed && k + 1 == pieces_.size() && pieces_.size() >= 2 && equal_fits(pieces_[k], pieces_[0])) {
        append_tail(pieces_[k], pieces_[0]);
        pieces_.erase(pieces_.begin());
        continue;  // the last piece moved down one place; it is examined again
      }
      ++k;
    }
  }

  // Pieces before and after k, wrapping on a loop. In a loop of two pieces both answers are the
  // same piece.
  std::pair<std::optional<std::size_t>, std::optional<std::size_t>> neighbours(std::size_t k) const {
    const std::size_t m = pieces_.size();
    if (chain_.closed) {
      if (m < 2) return {std::nullopt, std::nullopt};
      return {(k + m - 1) % m, (k + 1) % m};
    }
    return {k > 0 ? std::optional<std::size_t>(k - 1) : std::nullopt,
            k + 1 < m ? std::optional<std::size_t>(k + 1) : std::nullopt};
  }

  // Decides whether piece k may be dissolved into its neighbours. A piece without a curve needs
  // its chain points to be within leeway of at least one neighbour's curve, not necessarily the
  // same one throughout. A piece with a curve goes only when both neighbours share one other curve
  // and its points all lie near that.
  bool qualifies(std::size_t k) const {
    const Piece& p = pieces_[k];
    // A stretch is tried once per exact list of indices. Without this, a piece whose takeover
    // failed would be chosen again forever.
    if (seen_.contains(p.indices)) return false;
    const auto [prev, next] = neighbours(k);
    std::vector<std::size_t> neighbour_fits;
    if (prev && pieces_[*prev].fit) neighbour_fits.push_back(*pieces_[*prev].fit);
    if (next && pieces_[*next].fit) neighbour_fits.push_back(*pieces_[*next].fit);
    if (!p.fit) {
      if (neighbour_fits.empty()) return false;
      for (std::size_t i : p.indices) {
        if (i >= n_) continue;
        const double leeway = leeway_at(i);
        bool any = false;
        for (std::size_t g : neighbour_fits) any = any || within(i, g, leeway);
        if (!any) return false;
      }
      return true;
    }
    if (!prev || !next || !pieces_[*prev].fit || !pieces_[*next].fit) return false;
    const std::size_t g = *pieces_[*prev].fit;
    if (*pieces_[*next].fit != g || g == *p.fit) return false;
    for (std::size_t i : p.indices)
      if (i < n_ && !within(i, g, leeway_at(i))) return false;
    return true;
  }

  // Dissolves one qualifying piece per round and then scans from the start, because the takeover
  // and merge change the neighbours of other pieces.
  void take_over() {
    while (true) {
      std::optional<std::size_t> chosen;
      for (std::size_t k = 0; k < pieces_.size() && !chosen; ++k)
        if (qualifies(k)) chosen = k;
      if (!chosen) return;
      const std::size_t k = *chosen;
      // A copy, since the neighbours are rewritten and the piece itself is erased below.
      const Piece piece = pieces_[k];
      seen_.insert(piece.indices);
      const auto [prev, next] = neighbours(k);
      // The border points already belong to the neighbours, so only the points between them are
      // handed over. At an open chain's end there is no neighbour on that side, and the end point
      // counts as interior.
      std::size_t from = prev ? 1 : 0;
      std::size_t to = piece.indices.size() - (next && !piece.indices.empty() ? 1 : 0);
      if (to < from) to = from;
      const std::vector<std::size_t> interior(piece.indices.begin() + static_cast<long>(from),
                                              piece.indices.begin() + static_cast<long>(to));
      const bool prev_fit = prev && pieces_[*prev].fit;
      const bool next_fit = next && pieces_[*next].fit;
      // Between two different curves the piece is replaced by their meeting point. The search
      // starts at the chain point with the smallest larger distance to both curves. If they do not
      // meet close by, the piece stays as it is and seen_ keeps it from being tried again.
      if (prev_fit && next_fit && *pieces_[*prev].fit != *pieces_[*next].fit) {
        const std::size_t fa = *pieces_[*prev].fit, fb = *pieces_[*next].fit;
        std::optional<std::size_t> m;
        double best = INFINITY;
        for (std::size_t i : piece.indices) {
          if (i >= n_) continue;
          const double w = std::fmax(distance(i, fa), distance(i, fb));
          if (!m || w < best) {
            m = i;
            best = w;
          }
        }
        if (!m) continue;
        const auto x = meeting_point(fa, fb, chain_.points[*m], leeway_at(*m));
        if (!x) continue;
        extras_.push_back({*x, true});
        // Extras are numbered on from the chain points: with n_ = 50 the first one is index 50.
        // Both neighbours get the same index and so stay joined.
        const std::size_t e = n_ + extras_.size() - 1;
        Piece& before = pieces_[*prev];
        Piece after_new;
        std::vector<std::size_t> to_next;
        for (std::size_t i : interior) {
          if (i >= n_) continue;
          // Interior points go to the nearer curve, a tie to the earlier piece. They need not lie
          // in order along it, nor on the right side of the meeting point; finish sorts them and
          // drops those outside.
          if (distance(i, fb) >= distance(i, fa)) {
            before.indices.push_back(i);
            before.absorbed.push_back(true);
          } else {
            to_next.push_back(i);
          }
        }
        before.indices.push_back(e);
        before.absorbed.push_back(false);
        Piece& after = pieces_[*next];
        after_new.fit = after.fit;
        after_new.indices.push_back(e);
        after_new.absorbed.push_back(false);
        for (std::size_t i : to_next) {
          after_new.indices.push_back(i);
          after_new.absorbed.push_back(true);
        }
        after_new.indices.insert(after_new.indices.end(), after.indices.begin(), after.indices.end());
        after_new.absorbed.insert(after_new.absorbed.end(), after.absorbed.begin(), after.absorbed.end());
        after = std::move(after_new);
      } else if (prev_fit) {
        Piece& before = pieces_[*prev];
        for (std::size_t i : interior) {
          before.indices.push_back(i);
          before.absorbed.push_back(true);
        }
        if (next && !piece.indices.empty()) {
          before.indices.push_back(piece.indices.back());
          before.absorbed.push_back(false);
        }
      } else {
        // Only the next piece has a curve, since qualifies demands at least one. The taken points
        // go in front of its own, led by the border with the previous piece if there is one.
        Piece& after = pieces_[*next];
        Piece fresh;
        fresh.fit = after.fit;
        if (prev && !piece.indices.empty()) {
          fresh.indices.push_back(piece.indices.front());
          fresh.absorbed.push_back(false);
        }
        for (std::size_t i : interior) {
          fresh.indices.push_back(i);
          fresh.absorbed.push_back(true);
        }
        fresh.indices.insert(fresh.indices.end(), after.indices.begin(), after.indices.end());
        fresh.absorbed.insert(fresh.absorbed.end(), after.absorbed.begin(), after.absorbed.end());
        after = std::move(fresh);
      }
      pieces_.erase(pieces_.begin() + static_cast<long>(k));
      merge_pieces();
    }
  }

  // Moves the shared point between two pieces on different curves to where the curves meet. A loop
  // has as many borders as pieces, an open chain one fewer.
  void junctions() {
    const std::size_t m = pieces_.size();
    const std::size_t pairs = chain_.closed ? (m >= 2 ? m : 0) : (m > 0 ? m - 1 : 0);
    for (std::size_t k = 0; k < pairs; ++k) {
      Piece& first = pieces_[k];
      Piece& second = pieces_[(k + 1) % m];
      if (!first.fit || !second.fit || *first.fit == *second.fit || first.indices.empty() || second.indices.empty())
        continue;
      const std::size_t s = first.indices.back();
      // An extra here is already a meeting point placed by take_over. Chain ends that have edge
      // curves are left to pin_ends.
      if (s >= n_) continue;
      if (!chain_.closed && ((s == 0 && !chain_.end_curves[0].empty()) || (s == n_ - 1 && !chain_.end_curves[1].empty())))
        continue;
      const auto x = meeting_point(*first.fit, *second.fit, chain_.points[s], leeway_at(s));
      if (!x) continue;
      extras_.push_back({*x, true});
      const std::size_t e = n_ + extras_.size() - 1;
      // Both sides must change together, or the two finished chains would no longer share their
      // end point.
      first.indices.back() = e;
      second.indices.front() = e;
    }
  }

  // Projects back and forth between the two curves until a round moves the point by no more than a
  // millionth of tol. Curves that miss each other settle near their closest approach, which the
  // tolerance checks turn down. Those checks also decide when the 200 rounds run out, as can
  // happen where the curves are almost parallel.
  std::optional<Vec3> meeting_point(std::size_t a, std::size_t b, const Vec3& p, double limit) const {
    Vec3 x = p, moved = p;
    for (int round = 0; round < 200; ++round) {
      const Vec3 y = fits_[a].nearest(x);
      moved = fits_[b].nearest(y);
      if (moved.distance(x) <= 1e-6 * tol_) break;
      x = moved;
    }
    if (moved.distance(p) <= limit && fits_[a].nearest(moved).distance(moved) <= tol_ &&
        fits_[b].nearest(moved).distance(moved) <= tol_)
      return moved;
    return std::nullopt;
  }

  // Finds where fit f meets one of the edge curves at a chain end, by the same back and forth. i
  // must be 0 or the last point. The first edge curve that works is taken, not the nearest. The
  // result lies on the edge curve; its flag says exact only if the fit passes within 0.001 tol.
  std::optional<std::pair<Vec3, bool>> pin_point(std::size_t i, std::size_t f) const {
    const auto& curves = i == 0 ? chain_.end_curves[0] : chain_.end_curves[1];
    if (curves.empty()) return std::nullopt;
    // The pin may move the end by the larger of its allowance and its leeway, the latter cut to
    // 100 tol here.
    const double r = std::fmax(allowance_[i], std::fmin(leeway_at(i), 100 * tol_));
    const Vec3& start = chain_.points[i];
    for (const Curve& c : curves) {
      Vec3 x = start, z = start;
      bool lost = false;
      for (int round = 0; round < 200; ++round) {
        const Vec3 y = fits_[f].nearest(x);
        const auto on = nearest_on_curve(c, y);
        if (!on) {
          lost = true;
          break;
        }
        z = *on;
        if (z.distance(x) <= 1e-6 * tol_) break;
        x = z;
      }
      if (lost) continue;
      const double d = fits_[f].nearest(z).distance(z);
      if (z.distance(start) <= r && d <= tol_) return std::pair{z, d <= 0.001 * tol_};
    }
    return std::nullopt;
  }

  // Replaces the chain's own end points by pins; borders inside the chain are left alone. When no
  // pin is found the chain point stays, and emit still holds it fixed.
  void pin_ends(Piece& piece) {
    if (!piece.fit || chain_.closed || piece.indices.empty()) return;
    auto pin = [&](std::size_t slot) {
      const std::size_t i = piece.indices[slot];
      const bool at_start = i == 0 && !chain_.end_curves[0].empty();
      const bool at_end = i == n_ - 1 && !chain_.end_curves[1].empty();
      if (!at_start && !at_end) return;
      if (const auto result = pin_point(i, *piece.fit)) {
        extras_.push_back(*result);
        piece.indices[slot] = n_ + extras_.size() - 1;
        piece.absorbed[slot] = false;
      }
    };
    pin(0);
    // For a piece of one point this is the same slot. If it was pinned above, its index is now
    // past n_, so it is not pinned twice.
    pin(piece.indices.size() - 1);
  }

  // ---- Finishing ------------------------------------------------------------------------------

  struct Gathered {
    Vec3 point;
    bool exact;
    // Loose points are projected onto the curve and may be reordered or dropped by finish. The
    // others are anchors that keep their position.
    bool loose;
  };

  // The result whenever no curve can be given: the points survive, and the curve and range stay at
  // their defaults.
  Chain curveless(const std::vector<Vec3>& points, const std::vector<bool>& exact, bool closed, bool approximate) const {
    Chain c;
    c.points = points;
    c.exact = exact;
    c.faces = chain_.faces;
    c.closed = closed;
    c.approximate = approximate;
    return c;
  }

  // Turns a piece into points with flags. Extras and chain ends on edge curves are fixed; absorbed
  // or inexact chain points are loose, and absorbed ones lose their exact flag because they will
  // be moved.
  void emit(const Piece& piece, bool closed, std::vector<Chain>& out) const {
    std::vector<Gathered> g;
    const std::size_t count = std::min(piece.indices.size(), piece.absorbed.size());
    std::size_t chain_count = 0;
    double middle_sine = 1.0;
    const std::size_t middle = piece.indices.size() / 2;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t index = piece.indices[k];
      if (index >= n_) {
        g.push_back({extras_[index - n_].first, extras_[index - n_].second, false});
        continue;
      }
      const bool b = chain_.exact[index];
      const bool f = piece.absorbed[k];
      const bool boundary_end = !chain_.closed && ((index == 0 && !chain_.end_curves[0].empty()) ||
                                                   (index == n_ - 1 && !chain_.end_curves[1].empty()));
      if (boundary_end)
        g.push_back({chain_.points[index], b, false});
      else
        g.push_back({chain_.points[index], f ? false : b, f ? true : !b});
      // Takes the sine halfway along as typical of the piece. Only chain points have one, so with
      // many extras the count may not get that far and the sine stays 1. A value below 0.05 marks
      // the result approximate.
      if (chain_count == middle) middle_sine = sines_[index];
      ++chain_count;
    }
    bool approximate = middle_sine < 0.05;
    for (const auto& x : g) approximate = approximate || !x.exact;
    std::vector<Vec3> points;
    std::vector<bool> exact;
    for (const auto& x : g) {
      points.push_back(x.point);
      exact.push_back(x.exact);
    }
    if (!piece.fit) {
      out.push_back(curveless(points, exact, closed, approximate));
      return;
    }
    finish(fits_[*piece.fit], g, closed, middle_sine, approximate, out);
  }

  // Projects loose points, puts them in order along the curve, drops repeats and then attaches the
  // curve with a rising parameter range. Wherever the curve cannot carry the points, the chain
  // goes out without one.
  void finish(const Fit& fit, std::vector<Gathered> g, bool closed, double middle_sine, bool approximate,
              std::vector<Chain>& out) const {
    const std::size_t m = g.size();
    for (auto& x : g)
      if (x.loose) x.point = fit.nearest(x.point);
    std::optional<double> period;
    if (fit.is_closed()) {
      const auto [d0, d1] = fit.curve.domain();
      period = d1 - d0;
    }
    std::vector<double> u(m);
    for (std::size_t k = 0; k < m; ++k) {
      const double t = fit.param(g[k].point);
      if (k == 0) {
        u[0] = t;
        continue;
      }
      // On a closed curve the shorter way round is taken, so u runs on smoothly across the seam:
      // from 6.2 to 0.1 on a circle the step is +0.183, not -6.1, and u becomes 6.383.
      double d = t - fit.param(g[k - 1].point);
      if (period) {
        d = std::fmod(d, *period);
        if (d < 0) d += std::fabs(*period);
        if (d > *period / 2) d -= *period;
      }
      u[k] = u[k - 1] + d;
    }
    // The sense of travel, from the first to the last unwrapped parameter. Multiplying by it lets
    // the comparisons below treat both senses as rising.
    const double dir = m > 0 && u[0] > u[m - 1] ? -1.0 : 1.0;
    // Order the runs of loose points along the curve between their fixed anchors.
    std::vector<std::optional<std::size_t>> slots(m);
    // Output position to source point. A slot left empty drops its point.
    for (std::size_t k = 0; k < m; ++k) slots[k] = k;
    for (std::size_t r = 0; r < m;) {
      if (!g[r].loose) {
        ++r;
        continue;
      }
      std::size_t e = r;
      while (e < m && g[e].loose) ++e;
      // Anchors: the fixed points before and after the run, where there are any.
      constexpr std::size_t none = static_cast<std::size_t>(-1);
      const std::size_t p = r > 0 ? r - 1 : none;
      const std::size_t q = e < m ? e : none;
      std::vector<std::pair<double, std::size_t>> kept;
      // Keeps only points strictly beyond the anchor before and short of the anchor after. With
      // anchors at 0 and 1 and loose points at 0.4, 0.3 and 1.2, the slots receive 0.3 and 0.4 and
      // the third is left empty. A run without anchors keeps its chain order.
      for (std::size_t i = r; i < e; ++i) {
        if (p != none && q != none) {
          const double key = (u[i] - u[p]) * dir;
          if (0 < key && key < (u[q] - u[p]) * dir) kept.push_back({key, i});
        } else if (p != none) {
          const double key = (u[i] - u[p]) * dir;
          if (key > 0) kept.push_back({key, i});
        } else if (q != none) {
          const double ahead = (u[q] - u[i]) * dir;
          // With only a later anchor, the negated distance puts the farthest point first.
          if (ahead > 0) kept.push_back({-ahead, i});
        } else {
          kept.push_back({static_cast<double>(i), i});
        }
      }
      std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      for (std::size_t s = r; s < e; ++s)
        slots[s] = s - r < kept.size() ? std::optional<std::size_t>(kept[s - r].second) : std::nullopt;
      r = e;
    }
    // Loose ends have no anchor beyond them, so points between could still overshoot. Those not
    // strictly inside the span of the two end points are dropped.
    if (!closed && m >= 2 && slots[0] && slots[m - 1]) {
      const std::size_t h0 = *slots[0], h1 = *slots[m - 1];
      const double span = (u[h1] - u[h0]) * dir;
      if (span > 0)
        for (std::size_t s = 1; s + 1 < m; ++s)
          if (slots[s]) {
            const double at = (u[*slots[s]] - u[h0]) * dir;
            if (at <= 0 || at >= span) slots[s].reset();
          }
    }
    std::vector<Vec3> points;
    std::vector<bool> exact;
    for (const auto& s : slots) {
      if (!s) continue;
      // Of points closer than eps the earlier one stays, whichever flags they have.
      if (!points.empty() && g[*s].point.distance(points.back()) <= eps_) continue;
      points.push_back(g[*s].point);
      exact.push_back(g[*s].exact);
    }
    if (closed)
      while (points.size() >= 2 && points.back().distance(points.front()) <= eps_) {
        points.pop_back();
        exact.pop_back();
      }
    // A loop shrunk to fewer than three points is reported as open.
    const bool closed_out = closed && points.size() >= 3;
    if (points.size() < 2) {
      out.push_back(curveless(points, exact, closed_out, approximate));
      return;
    }
    // Anchors were not projected, so they are checked too. One point off by more than tol, or a
    // NaN distance, costs the whole chain its curve.
    for (const Vec3& p : points)
      if (!(fit.nearest(p).distance(p) <= tol_)) {
        out.push_back(curveless(points, exact, closed_out, approximate));
        return;
      }
    auto with_curve = [&](std::vector<Vec3> pts, std::vector<bool> ex, Curve curve, double r0, double r1, bool cl,
                          bool approx) {
      Chain c;
      c.points = std::move(pts);
      c.exact = std::move(ex);
      c.curve = std::move(curve);
      c.faces = chain_.faces;
      c.range = {r0, r1};
      c.closed = cl;
      c.approximate = approx;
      out.push_back(std::move(c));
    };
    if (const auto* line = std::get_if<geo::Line>(&fit.curve)) {
      (void)line;
      if (closed_out) {
        out.push_back(curveless(points, exact, true, approximate));
        return;
      }
      // The line is rebuilt between the projected ends, hence the range 0 to 1. Ends that fall
      // together would leave it without a direction.
      const Vec3 q0 = fit.nearest(points.front()), q1 = fit.nearest(points.back());
      if (q1.distance(q0) <= eps_) {
        out.push_back(curveless(points, exact, false, approximate));
        return;
      }
      with_curve(points, exact, geo::Line{q0, q1}, 0, 1, false, approximate);
      return;
    }
    const bool conic = std::holds_alternative<geo::Circle>(fit.curve) || std::holds_alternative<geo::Ellipse>(fit.curve);
    const auto* nurbs = std::get_if<NurbsCurve>(&fit.curve);
    if (!conic && !nurbs) {
      out.push_back(curveless(points, exact, closed_out, approximate));
      return;
    }
    const std::size_t count = points.size();
    std::vector<double> a(count);
    // Computed afresh, because points were dropped and moved since u was filled.
    for (std::size_t k = 0; k < count; ++k) a[k] = fit.param(points[k]);
    // The signed step the short way round, above -p/2 and up to p/2.
    auto wrap = [](double d, double p) {
      d = std::fmod(d, p);
      if (d < 0) d += p;
      if (d > p / 2) d -= p;
      return d;
    };
    auto reverse_all = [&]() {
      std::reverse(points.begin(), points.end());
      std::reverse(exact.begin(), exact.end());
      std::reverse(a.begin(), a.end());
    };
    if (conic) {
      double total = 0;
      for (std::size_t k = 1; k < count; ++k) total += wrap(a[k] - a[k - 1], two_pi);
      if (closed_out) total += wrap(a[0] - a[count - 1], two_pi);
      // The steps of a loop add up to whole turns. Anything but one turn either way, such as 0 for
      // points that go out and come back, is no full circle or ellipse.
      if (closed_out && std::fabs(std::fabs(total) - two_pi) > std::numbers::pi) {
        out.push_back(curveless(points, exact, true, approximate));
        return;
      }
      // Reversing the points makes the parameter rise, so the range can be given as start and end
      // with the start lower.
      if (total < 0) reverse_all();
      if (closed_out) {
        const double t0 = fit.curve.domain().first;
        with_curve(points, exact, fit.curve, t0, t0 + two_pi, true, approximate);
        return;
      }
      // The end may pass two_pi: from 6.0 to 0.5 the sweep is 0.783 and the range 6.0 to 6.783. If
      // the points went almost all the way round and both ends share one angle, the sweep reads as
      // 0 and is set to a full turn.
      double d = std::fmod(a.back() - a.front(), two_pi);
      if (d < 0) d += two_pi;
      if (std::fabs(total) > std::numbers::pi && d < 1e-9) d = two_pi;
      with_curve(points, exact, fit.curve, a.front(), a.front() + d, false, approximate);
      return;
    }
    if (nurbs->knots.size() <= nurbs->points.size() || nurbs->degree >= nurbs->knots.size()) {
      out.push_back(curveless(points, exact, closed_out, approximate));
      return;
    }
    const double t0 = nurbs->knots[nurbs->degree], t1 = nurbs->knots[nurbs->points.size()];
    // Unlike conics, a closed spline's range is kept inside its knots, so an open stretch that
    // crosses the seam is cut into two chains there.
    if (fit.is_closed()) {
      const double p = t1 - t0;
      double total = 0;
      for (std::size_t k = 1; k < count; ++k) total += wrap(a[k] - a[k - 1], p);
      if (closed_out) total += wrap(a[0] - a[count - 1], p);
      if (closed_out && std::fabs(std::fabs(total) - p) > p / 2) {
        out.push_back(curveless(points, exact, true, approximate));
        return;
      }
      if (total < 0) reverse_all();
      if (closed_out) {
        with_curve(points, exact, fit.curve, t0, t1, true, approximate);
        return;
      }
      std::optional<std::size_t> seam;
      // Parameters rise here, so a fall by more than half the period marks the seam. With knots
      // from 0 to 1 and parameters 0.8, 0.95, 0.05, 0.2 the cut comes after 0.95, giving ranges
      // 0.8 to 1 and 0 to 0.2.
      for (std::size_t k = 0; k + 1 < count && !seam; ++k)
        if (a[k + 1] < a[k] - p / 2) seam = k;
      if (!seam) {
        with_curve(points, exact, fit.curve, a.front(), a.back(), false, approximate);
        return;
      }
      const std::size_t k = *seam;
      const Vec3 q = nurbs->point(t0);
      std::vector<Vec3> first(points.begin(), points.begin() + static_cast<long>(k) + 1);
      std::vector<bool> first_exact(exact.begin(), exact.begin() + static_cast<long>(k) + 1);
      // The seam point closes off both halves, unless a chain point already lies there.
      if (q.distance(points[k]) > eps_) {
        first.push_back(q);
        first_exact.push_back(true);
      }
      std::vector<Vec3> second(points.begin() + static_cast<long>(k) + 1, points.end());
      std::vector<bool> second_exact(exact.begin() + static_cast<long>(k) + 1, exact.end());
      if (q.distance(points[k + 1]) > eps_) {
        second.insert(second.begin(), q);
        second_exact.insert(second_exact.begin(), true);
      }
      // Each half is judged by its own flags, so an inexact point in one does not mark the other.
      auto half_approximate = [&](const std::vector<bool>& ex) {
        bool approx = middle_sine < 0.05;
        for (bool e : ex) approx = approx || !e;
        return approx;
      };
      // A half with a single point or an empty range is left out.
      if (first.size() >= 2 && t1 > a[0])
        with_curve(first, first_exact, fit.curve, a[0], t1, false, half_approximate(first_exact));
      if (second.size() >= 2 && a.back() > t0)
        with_curve(second, second_exact, fit.curve, t0, a.back(), false, half_approximate(second_exact));
      return;
    }
    // A spline with separate ends cannot carry a loop.
    if (closed_out) {
      out.push_back(curveless(points, exact, true, approximate));
      return;
    }
    if (a.front() > a.back()) reverse_all();
    with_curve(points, exact, fit.curve, a.front(), a.back(), false, approximate);
  }

  const TrimmedBrep& a_;
  const TrimmedBrep& b_;
  SnappedChain chain_;
  const std::vector<Fit>& fits_;
  double tol_, eps_;
  // Read from chain_ in the constructor, not from the moved argument, so chain_ must stay declared
  // before it. It also divides chain indices from extras.
  std::size_t n_;
  const Surface* sa_ = nullptr;
  const Surface* sb_ = nullptr;
  std::vector<double> sines_, allowance_;
  // Per chain point and fit (point-major): the distance, and whether it has been searched for.
  mutable std::vector<double> distances_;
  mutable std::vector<char> known_;
  // Added points with their exact flags. Entries are only appended, so indices handed out to
  // pieces stay good.
  std::vector<std::pair<Vec3, bool>> extras_;
  std::vector<Piece> pieces_;
  std::set<std::vector<std::size_t>> seen_;
};

}  // namespace

// One chain in can give several out, one per curve stretch, or two where a stretch crosses a
// spline's seam. `tolerance` bounds the distance from points to curve, `eps` the spacing below
// which points count as one. Without fits the chain comes back without a curve.
std::vector<Chain> fit_chain(const TrimmedBrep& a, const TrimmedBrep& b, SnappedChain chain,
                             const std::vector<Fit>& fits, double tolerance, double eps) {
  return Fitter(a, b, std::move(chain), fits, tolerance, eps).run();
}

}  // namespace orvalinth_dravelmont::section
