// Crossing the triangle pairs of one face pair into segments and walking the segments, across
// neighbouring triangles of both meshes, into raw chains.

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "records.hpp"

namespace orvalinth_dravelmont::section {

namespace {

// events[i] belongs to ends[i], so the two arrays must be swapped or merged together.
struct Segment {
  std::array<std::vector<Event>, 2> events;
  std::array<Vec3, 2> ends;
};

using SegmentEnd = std::pair<std::uint32_t, int>;

// One grid cell per coordinate; saturated is set once a coordinate has been clamped, and the cell
// then no longer identifies the point.
struct Quantized {
  std::array<std::int64_t, 3> c;
  bool saturated = false;
};

// Divides by eps and rounds to the nearest cell: with eps 0.5, a coordinate of 1.6 gives 3.2 and
// so cell 3. An eps of 0 makes a zero coordinate NaN, which goes to cell 0, and any other finite
// coordinate infinite, which saturates.
Quantized quantize(const Vec3& p, double eps) {
  Quantized q;
  const double coords[3] = {p.x, p.y, p.z};
  constexpr double limit = 9223372036854775807.0;  // 2^63, the first value past the i64 range
  for (int i = 0; i < 3; ++i) {
    const double r = std::round(coords[i] / eps);
    if (std::isnan(r)) {
      // Casting NaN or an out-of-range double to an integer is undefined, so these cases must be
      // caught before the cast. The lower test is strict because -2^63 itself still fits.
      q.c[i] = 0;
    } else if (r >= limit) {
      q.c[i] = std::numeric_limits<std::int64_t>::max();
      q.saturated = true;
    } else if (r < -limit) {
      q.c[i] = std::numeric_limits<std::int64_t>::min();
      q.saturated = true;
    } else {
      q.c[i] = static_cast<std::int64_t>(r);
    }
  }
  return q;
}

struct Words6Hash {
  orvalinth::WordsHash words;
  std::size_t operator()(const std::array<std::int64_t, 6>& k) const noexcept { return words(k); }
};

// The first word packs the side from bit 40, the edge from bit 32 and the triangle in the low 32
// bits: edge 2 of triangle 5 fills the low 40 bits with 0x0200000005. The other body's triangle
// has its own word, so crossings of one edge by different triangles stay apart.
std::array<std::uint64_t, 2> edge_slot(Side side, const EdgeKey& key, std::uint32_t other) {
  return {(std::uint64_t{static_cast<std::uint8_t>(side)} << 40) | (std::uint64_t{key.edge} << 32) | key.triangle,
          other};
}
std::uint64_t vertex_slot(Side side, std::uint32_t vertex) {
  return (std::uint64_t{static_cast<std::uint8_t>(side)} << 32) | vertex;
}

// Collects the segments of one face pair, each stored once even if several triangle pairs produce
// it. Both bodies are held by reference and must outlive it.
class Crosser {
 public:
  Crosser(const Body& a, const Body& b, double eps) : a_(a), b_(b), eps_(eps) {}

  void cross(std::uint32_t ia, std::uint32_t ib) {
    const auto& ta = a_.triangles[ia];
    const auto& tb = b_.triangles[ib];
    const auto na = tri_tri::unit_normal(ta[0], ta[1], ta[2]);
    const auto nb = tri_tri::unit_normal(tb[0], tb[1], tb[2]);
    if (!na || !nb) return;
    double da[3], db[3];
    // Signed distances of each triangle's corners from the other's plane; if all three lie beyond
    // eps on the same side, the triangles cannot meet.
    for (int k = 0; k < 3; ++k) da[k] = nb->dot(ta[k] - tb[0]);
    if (one_side(da)) return;
    for (int k = 0; k < 3; ++k) db[k] = na->dot(tb[k] - ta[0]);
    if (one_side(db)) return;
    for (int k = 0; k < 3; ++k) {
      // Distances within eps become exactly 0, so rounding noise cannot decide on which side of
      // the plane a corner lies.
      if (std::fabs(da[k]) <= eps_) da[k] = 0;
      if (std::fabs(db[k]) <= eps_) db[k] = 0;
    }
    const Vec3 w = na->cross(*nb);
    const double wl = w.length();
    // |w| is a sine and eps a length: on bodies larger than 1e6 eps would exceed the 0.001 below
    // which the coincidence test sends plane pairs here, and their crossings would be lost.
    if (!(wl > std::fmin(eps_, 0.001))) return;
    // Both intervals are measured along this one direction, which is what makes their along values
    // comparable.
    const Vec3 u = w / wl;
    const auto ra = tri_tri::interval(ta[0], ta[1], ta[2], da, u, ia, eps_);
    if (!ra) return;
    const auto rb = tri_tri::interval(tb[0], tb[1], tb[2], db, u, ib, eps_);
    if (!rb) return;
    // The segment is the overlap of the two intervals: the later start and the earlier end. With a
    // over 1 to 5 and b over 3 to 7 it runs from 3, taken from b, to 5, taken from a. On a tie a's
    // point is used.
    const bool start_b = rb->first.along > ra->first.along;
    const bool end_b = rb->second.along < ra->second.along;
    const double lo = start_b ? rb->first.along : ra->first.along;
    const double hi = end_b ? rb->second.along : ra->second.along;
    // Triangles that touch in a point, or overlap by no more than eps, give no segment.
    if (!(hi - lo > eps_)) return;
    TriangleCrossing c;
    c.keys_a = {ra->first.key, ra->second.key};
    c.points_a = {ra->first.point, ra->second.point};
    c.keys_b = {rb->first.key, rb->second.key};
    c.points_b = {rb->first.point, rb->second.point};
    c.ends = {start_b ? rb->first.point : ra->first.point, end_b ? rb->second.point : ra->second.point};
    c.ts = {start_b ? rb->first.t : ra->first.t, end_b ? rb->second.t : ra->second.t};
    c.from_b = {start_b, end_b};
    Quantized q0 = quantize(c.ends[0], eps_), q1 = quantize(c.ends[1], eps_);
    std::vector<Event> start_events = events_of(a_, b_, c, 0, eps_);
    std::vector<Event> end_events = events_of(a_, b_, c, 1, eps_);
    // A saturated coordinate no longer tells segments apart, so such a key matches nothing.
    const bool keyed = !q0.saturated && !q1.saturated;
    if (keyed) {
      // Ordering the two cells makes the key the same whichever way the segment runs.
      if (q1.c < q0.c) std::swap(q0, q1);
      const std::array<std::int64_t, 6> key{q0.c[0], q0.c[1], q0.c[2], q1.c[0], q1.c[1], q1.c[2]};
      // The index filed here is that of the segment about to be appended, so nothing may be added
      // to segments between this and the push below.
      const auto [it, fresh] = keys_.try_emplace(key, static_cast<std::uint32_t>(segments.size()));
      if (!fresh) {
        Segment& s = segments[it->second];
        // The repeat may run the other way, so its start is matched to the nearer stored end. Its
        // events are kept although its points are dropped, because they lead to neighbours the
        // first copy does not know, as when a segment lies along an edge shared by two triangles.
        const int r = s.ends[0].distance(c.ends[0]) <= s.ends[0].distance(c.ends[1]) ? 0 : 1;
        merge_into(s.events[r], start_events);
        merge_into(s.events[1 - r], end_events);
        return;
      }
    }
    segments.push_back(Segment{{std::move(start_events), std::move(end_events)}, c.ends});
  }

  // The walker refers to this list directly, so the crosser must outlive it.
  std::vector<Segment> segments;

 private:
  // A corner within eps of the plane keeps the pair alive, so touching triangles still go on to
  // the interval test.
  bool one_side(const double (&d)[3]) const {
    return (d[0] > eps_ && d[1] > eps_ && d[2] > eps_) || (d[0] < -eps_ && d[1] < -eps_ && d[2] < -eps_);
  }
  // Appends in order without duplicates; the order counts, as neighbours takes the first edge
  // event of each side.
  static void merge_into(std::vector<Event>& target, const std::vector<Event>& events) {
    for (const Event& e : events)
      if (std::find(target.begin(), target.end(), e) == target.end()) target.push_back(e);
  }

  const Body& a_;
  const Body& b_;
  double eps_;
  std::unordered_map<std::array<std::int64_t, 6>, std::uint32_t, Words6Hash> keys_;
};

// Joins segments end to end by looking up which other ends share an edge or vertex slot. It reads
// the segments once on construction, so the list must be complete by then.
class Walker {
 public:
  // The segment ends filed under their edge and vertex slots. Each table is one list of (slot,
  // segment end) entries in filing order, sorted stably by slot, so that the entries of one slot
  // are a contiguous run in filing order, found by a binary search: the same lists as a hash map
  // of growing lists, without an allocation per slot.
  Walker(const Body& a, const Body& b, std::vector<Segment>& segments) : a_(a), b_(b), segments_(segments) {
    for (std::uint32_t g = 0; g < segments_.size(); ++g)
      for (int e = 0; e < 2; ++e)
        for (const Event& ev : segments_[g].events[e]) {
          if (const auto* edge = std::get_if<EdgeEvent>(&ev))
            by_edge_.push_back({edge_slot(edge->side, edge->key, edge->other), {g, e}});
          else if (const auto* vertex = std::get_if<VertexEvent>(&ev))
            by_vertex_.push_back({vertex_slot(vertex->side, vertex->vertex), {g, e}});
        }
    const auto by_slot = [](const auto& x, const auto& y) { return x.slot < y.slot; };
    std::stable_sort(by_edge_.begin(), by_edge_.end(), by_slot);
    std::stable_sort(by_vertex_.begin(), by_vertex_.end(), by_slot);
  }

  // Each untaken segment seeds a chain that grows from its end 1 and, unless it closes, from its
  // end 0 as well. Taking the first untaken neighbour makes the result depend on filing order, and
  // no segment enters two chains.
  std::vector<RawChain> walk(FacePair faces) {
    std::vector<RawChain> out;
    std::vector<bool> taken(segments_.size(), false);
    for (std::uint32_t g = 0; g < segments_.size(); ++g) {
      if (taken[g]) continue;
      taken[g] = true;
      RawChain chain;
      chain.faces = faces;
      std::vector<Vec3> forward{segments_[g].ends[0], segments_[g].ends[1]};
      SegmentEnd current{g, 1};
      bool closed = false;
      while (true) {
        const auto& near = neighbours(current);
        // Return to the seed is tested before looking for an untaken segment, because the seed is
        // already taken and would otherwise never be found.
        if (std::find(near.begin(), near.end(), SegmentEnd{g, 0}) != near.end()) {
          // Three segments give four points, the last repeating the first, so that is the smallest
          // loop; the repeated point is then removed.
          closed = forward.size() >= 4;
          forward.pop_back();
          break;
        }
        const auto next = std::find_if(near.begin(), near.end(), [&](const SegmentEnd& s) { return !taken[s.first]; });
        if (next == near.end()) break;
        taken[next->first] = true;
        // The chain enters a segment at the matched end and goes on from the opposite one.
        current = {next->first, 1 - next->second};
        forward.push_back(segments_[current.first].ends[current.second]);
      }
      if (closed) {
        chain.points = std::move(forward);
        chain.closed = true;
        out.push_back(std::move(chain));
        continue;
      }
      std::vector<Vec3> backward;
      SegmentEnd back{g, 0};
      while (true) {
        const auto& near = neighbours(back);
        const auto next = std::find_if(near.begin(), near.end(), [&](const SegmentEnd& s) { return !taken[s.first]; });
        if (next == near.end()) break;
        taken[next->first] = true;
        back = {next->first, 1 - next->second};
        backward.push_back(segments_[back.first].ends[back.second]);
      }
      // Backward points were gathered moving away from the seed, so they are reversed: m1, m2
      // before p0, p1 becomes m2, m1, p0, p1.
      chain.points.assign(backward.rbegin(), backward.rend());
      chain.points.insert(chain.points.end(), forward.begin(), forward.end());
      // back and current still name the outermost ends reached, whose events describe where the
      // open chain stops.
      chain.start_events = segments_[back.first].events[back.second];
      chain.end_events = segments_[current.first].events[current.second];
      out.push_back(std::move(chain));
    }
    return out;
  }

 private:
  // The entries filed under one slot, in filing order.
  template <typename Entry, typename Slot>
  static std::span<const Entry> filed(const std::vector<Entry>& table, const Slot& slot) {
    // The binary search relies on the constructor's sort, and the returned span points into the
    // table, which does not change afterwards.
    const auto first = std::lower_bound(table.begin(), table.end(), slot,
                                        [](const Entry& entry, const Slot& s) { return entry.slot < s; });
    auto last = first;
    while (last != table.end() && last->slot == slot) ++last;
    return {first, last};
  }

  // The neighbours of a segment end, in a list kept for the walk: valid until the next call.
  const std::vector<SegmentEnd>& neighbours(SegmentEnd end) {
    std::vector<SegmentEnd>& out = near_;
    out.clear();
    auto add = [&](std::span<const EdgeEntry> entries) {
      for (const EdgeEntry& entry : entries)
        if (entry.end.first != end.first && std::find(out.begin(), out.end(), entry.end) == out.end())
          out.push_back(entry.end);
    };
    auto edge_list = [&](Side side, const EdgeKey& key, std::uint32_t other) {
      return filed(by_edge_, edge_slot(side, key, other));
    };
    const auto& events = segments_[end.first].events[end.second];
    const EdgeEvent* first_a = nullptr;
    const EdgeEvent* first_b = nullptr;
    for (const Event& ev : events) {
      const auto* edge = std::get_if<EdgeEvent>(&ev);
      if (!edge) continue;
      if (edge->side == Side::First && !first_a) first_a = edge;
      if (edge->side == Side::Second && !first_b) first_b = edge;
      const Body& body = edge->side == Side::First ? a_ : b_;
      // The neighbouring triangle names the shared edge by its own number, so the slot is built
      // from what opposite returns. The other body's triangle stays the same for this step.
      if (const auto across = body.opposite(edge->key.triangle, edge->key.edge))
        add(edge_list(edge->side, EdgeKey{across->first, across->second}, edge->other));
    }
    // Where an edge of each mesh passes through the end, the chain may change triangle in both at
    // once. From pair (4, 7), with 5 across in a and 8 across in b, the loop above finds (5, 7)
    // and (4, 8), and this step finds (5, 8).
    if (first_a && first_b) {
      const auto across_a = a_.opposite(first_a->key.triangle, first_a->key.edge);
      const auto across_b = b_.opposite(first_b->key.triangle, first_b->key.edge);
      if (across_a && across_b) {
        add(edge_list(Side::First, EdgeKey{across_a->first, across_a->second}, across_b->first));
        add(edge_list(Side::Second, EdgeKey{across_b->first, across_b->second}, across_a->first));
      }
    }
    // Vertex matches come last, so the walk prefers a neighbour across an edge to one that merely
    // shares a corner.
    for (const Event& ev : events)
      if (const auto* vertex = std::get_if<VertexEvent>(&ev))
        for (const VertexEntry& entry : filed(by_vertex_, vertex_slot(vertex->side, vertex->vertex)))
          if (entry.end.first != end.first && std::find(out.begin(), out.end(), entry.end) == out.end())
            out.push_back(entry.end);
    return out;
  }

  struct EdgeEntry {
    std::array<std::uint64_t, 2> slot;
    SegmentEnd end;
  };
  struct VertexEntry {
    std::uint64_t slot;
    SegmentEnd end;
  };

  const Body& a_;
  const Body& b_;
  std::vector<Segment>& segments_;
  std::vector<EdgeEntry> by_edge_;
  std::vector<VertexEntry> by_vertex_;
  std::vector<SegmentEnd> near_;
};

}  // namespace

// All pairs are crossed before the walker is made, since it files the segment ends only once.
std::vector<RawChain> raw_chains(const Body& a, const Body& b, FacePair faces, const TrianglePairs& pairs, double eps) {
  Crosser crosser(a, b, eps);
  for (const auto& [ia, ib] : pairs) crosser.cross(ia, ib);
  Walker walker(a, b, crosser.segments);
  return walker.walk(faces);
}

}  // namespace orvalinth_dravelmont::section
