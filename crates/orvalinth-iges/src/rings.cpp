// Trimmed (144) and bounded (143) surfaces as rings in their base's parameter space: boundaries
// given as parameter-space curves are sampled, those given in model space only are projected.
#include <algorithm>
#include <cmath>

#include "orvalinth/numeric.hpp"
#include "orvalinth_iges/geometry.hpp"
#include "support.hpp"

namespace orvalinth_iges::geometry {

using entity::Entity;
using value::integer_at;
using value::number_at;

namespace {

// Caps the composite members looked up in one uv_curve call, also when the caller passes no
// budget. Composites may share members at several levels, so the depth limit alone would still let
// the work multiply from level to level.
constexpr std::uint64_t max_uv_visits = std::uint64_t{1} << 20;

// State of one uv_curve call, passed by reference through the recursion of uv_of so that all
// levels count into the same visits. A visits value above visit_limit doubles as the mark of an
// abandoned walk.
struct UvWalk {
  const Model& model;
  std::uint64_t segments;
  double tolerance;
  std::vector<std::uint64_t> path;  // composites being sampled
  std::uint64_t visits = 0;
  std::uint64_t visit_limit = max_uv_visits;
};

// Samples a curve entity as (x, y) points, dropping z; a kind without a case gives an empty list.
// Composites recurse and join their members' points in file order. An abandoned walk also gives an
// empty list, so the caller has to look at walk.visits to tell the two apart.
std::vector<Vec2> uv_of(UvWalk& walk, const Entity& e) {
  std::vector<Vec2> out;
  switch (e.kind) {
    case 102: {
      const auto n = integer_at(e.params, 0);
      // path holds one entry per open composite, so its size is the nesting depth. Returning here
      // is before the push and needs no matching pop.
      if (!n || *n < 1 || walk.path.size() >= max_composite_depth) return out;
      walk.path.push_back(e.sequence);
      // The second condition stops k at the parameter count, whatever count the file claims: with
      // 5 parameters and a claimed million members the loop ends after k = 5.
      for (std::int64_t k = 1; k <= *n && static_cast<std::size_t>(k) < e.params.size() + 1; ++k) {
        // Counted before the lookup, so members that are missing or already on the path use up
        // visits too.
        if (++walk.visits > walk.visit_limit) {
          out.clear();
          break;
        }
        const auto p = integer_at(e.params, static_cast<std::size_t>(k));
        const Entity* member = p ? walk.model.find(*p) : nullptr;
        // A member already on the path would repeat without end.
        if (member == nullptr || std::find(walk.path.begin(), walk.path.end(), member->sequence) != walk.path.end())
          continue;
        auto part = uv_of(walk, *member);
        // Tested before the insert, so the list does not grow past the limit. Raising visits above
        // visit_limit makes the enclosing composites give up as well, instead of joining their
        // other members around a gap.
        if (out.size() + part.size() > max_curve_points) {
          walk.visits = walk.visit_limit + 1;
          out.clear();
          break;
        }
        out.insert(out.end(), part.begin(), part.end());
      }
      walk.path.pop_back();
      // A nested composite may have been abandoned as the last member, in which case the loop
      // ended without testing visits again. The points gathered around it must go too.
      if (walk.visits > walk.visit_limit) out.clear();
      return out;
    }
    case 104:
      for (const Vec3& p : conic_arc(e, walk.segments, walk.tolerance)) out.push_back({p.x, p.y});
      return out;
    case 106:
      return copious(e);
    case 110:
      // Start x, y are parameters 0 and 1, end x, y are 3 and 4; the z values at 2 and 5 are
      // passed over. A value that is absent or no number reads as 0.
      return {{number_at(e.params, 0).value_or(0), number_at(e.params, 1).value_or(0)},
              {number_at(e.params, 3).value_or(0), number_at(e.params, 4).value_or(0)}};
    case 126: {
      auto curve = curve_of(e);
      if (!curve) return out;
      const auto [t0, t1] = curve->domain();
      // At least 4 samples, evenly spaced and without the one at t1, which on a closed curve would
      // repeat the first. With segments = 2 they lie at 0, 1/4, 1/2 and 3/4 of the domain.
      const std::uint64_t n = 2 * std::max<std::uint64_t>(walk.segments, 2);
      for (std::uint64_t k = 0; k < n; ++k) {
        const Vec3 p = curve->point(t0 + (t1 - t0) * static_cast<double>(k) / static_cast<double>(n));
        out.push_back({p.x, p.y});
      }
      return out;
    }
    default:
      return out;
  }
}

// A ring point with whether it is a pole of a revolution (its angle then comes from its
// neighbours).
struct RingPoint {
  Vec2 p;
  bool pole = false;
};

// Points that come from parameter-space curves are not marked as poles, so finish_ring keeps their
// angles up to whole turns.
std::vector<RingPoint> plain_points(const std::vector<Vec2>& points) {
  std::vector<RingPoint> out;
  out.reserve(points.size());
  for (const Vec2& p : points) out.push_back({p, false});
  return out;
}

// Decides whether a ring's x is treated as an angle that repeats after two_pi; finish_ring passes
// rings on other bases through unchanged.
bool on_revolution(const Base& base) { return std::holds_alternative<Revolution>(base.form); }

// Model-space samples projected onto the base; those that do not project are dropped.
std::vector<RingPoint> projected(const Base& base, const std::vector<Vec3>& points) {
  std::vector<RingPoint> out;
  for (const Vec3& p : points) {
    bool pole = false;
    // For a pole, project returns the angle 0 as a placeholder, so the flag has to travel with the
    // point until finish_ring replaces it.
    if (auto uv = base.project(p, &pole)) out.push_back({*uv, pole});
  }
  return out;
}

// The ring's points in the base's parameters. On a revolution the angles are made continuous
// (each within half a turn of the one before it), and a run of pole points becomes the stretch
// along the pole between the angles of its neighbours: a cone's apex joins the angle its edge
// arrives at to the one it leaves at.
std::vector<Vec2> finish_ring(std::vector<RingPoint> ring, const Base& base) {
  std::vector<Vec2> out;
  if (!on_revolution(base)) {
    for (const auto& r : ring) out.push_back(r.p);
    return out;
  }
  const auto first = std::find_if(ring.begin(), ring.end(), [](const RingPoint& r) { return !r.pole; });
  // With poles alone there is no neighbour to take an angle from. The empty result then fails the
  // callers' test for three points.
  if (first == ring.end()) return out;
  // Rotation keeps the cyclic order, so the ring stays the same closed curve. It must come before
  // the loops below: the second reads ring[i - 1] for a pole run, and ring[0] as the neighbour
  // after a run at the end.
  std::rotate(ring.begin(), first, ring.end());
  const RingPoint* previous = nullptr;
  for (RingPoint& r : ring) {
    if (r.pole) continue;
    if (previous != nullptr) {
      const double step = r.p.x - previous->p.x;
      // Removes the whole turns from the step. After 3.1, an angle of -3.1 gives a step of -6.2,
      // which rounds to -1 turn, so it becomes about 3.183. previous is already shifted, so the
      // shifts carry on and a ring may run beyond one turn.
      if (std::isfinite(step)) r.p.x -= std::round(step / detail::two_pi) * detail::two_pi;
    }
    previous = &r;
  }
  for (std::size_t i = 0; i < ring.size();) {
    if (!ring[i].pole) {
      out.push_back(ring[i].p);
      ++i;
      continue;
    }
    // The run of poles is the half-open range from i to end.
    std::size_t end = i;
    while (end < ring.size() && ring[end].pole) ++end;
    // The ring starts with a point off the pole, so a run has one before it.
    const double before = ring[i - 1].p.x;
    // A run that reaches the end of the list closes onto the first point, as the ring is cyclic.
    const double after = end < ring.size() ? ring[end].p.x : ring[0].p.x;
    // Two points replace the run, however long it is. A single pole at v = 1 between neighbours at
    // angles 0 and 1.57 becomes (0, 1) and (1.57, 1).
    out.push_back({before, ring[i].p.y});
    out.push_back({after, ring[end - 1].p.y});
    i = end;
  }
  return out;
}

// The file's parameter-space points in the base's (u, v).
std::vector<Vec2> in_base(const Base& base, std::vector<Vec2> points) {
  for (Vec2& p : points) p = base.from_file(p);
  return points;
}

// Twice the area enclosed by the ring, whichever way it winds; the modulo adds the closing edge.
// The unit square gives 2. The factor is left in because the results are only compared with one
// another.
double shoelace(const std::vector<Vec2>& ring) {
  double sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec2& a = ring[i];
    const Vec2& b = ring[(i + 1) % ring.size()];
    sum += a.x * b.y - a.y * b.x;
  }
  return std::abs(sum);
}

// The ring of one 141 boundary, or nothing.
std::optional<std::vector<Vec2>> boundary_141(const Model& model, const Entity& e, const Base& base,
                                              const Sampling& sampling) {
  if (e.params.size() < 4) return std::nullopt;
  const auto n = integer_at(e.params, 3);
  if (!n || *n < 1) return std::nullopt;
  std::vector<RingPoint> ring;
  // Start of the current curve's record: model-space pointer, sense, count k, then k
  // parameter-curve pointers. The record is therefore 3 + k long.
  std::size_t at = 4;
  // Each curve takes at least three parameters, so the walk leaves the list within its length.
  for (std::int64_t c = 0; c < *n && at < e.params.size(); ++c) {
    const auto model_pointer = integer_at(e.params, at);
    const auto sense = integer_at(e.params, at + 1);
    std::int64_t k = integer_at(e.params, at + 2).value_or(0);
    if (k < 0) k = 0;
    // The cap keeps a huge count from overflowing the index arithmetic or looping far past the
    // list.
    k = std::min<std::int64_t>(k, static_cast<std::int64_t>(e.params.size()));
    std::vector<RingPoint> points;
    for (std::int64_t j = 0; j < k; ++j) {
      const auto p = integer_at(e.params, at + 3 + static_cast<std::size_t>(j));
      const Entity* curve = p && *p != 0 ? model.find(*p) : nullptr;
      if (curve == nullptr) continue;
      auto part = plain_points(in_base(base, uv_curve(model, *curve, sampling.segments, sampling.tolerance, sampling.budget)));
      points.insert(points.end(), part.begin(), part.end());
    }
    // The model-space curve is a fallback, used when none of the parameter curves gave a point.
    if (points.empty() && model_pointer && *model_pointer != 0) {
      if (const Entity* curve = model.find(*model_pointer))
        points = projected(base, space_curve(model, *curve, sampling));
    }
    // Sense 2: the curve runs against the boundary, both its model-space and parameter curves.
    if (sense && *sense == 2) std::reverse(points.begin(), points.end());
    ring.insert(ring.end(), points.begin(), points.end());
    // An oversized boundary is refused as a whole; cutting it short would change its shape.
    if (ring.size() > max_curve_points) return std::nullopt;
    at += 3 + static_cast<std::size_t>(k);
  }
  // Two points can be enough on a revolution, since finish_ring turns one pole into two points:
  // one point off the pole and one on it come out as three. The test for three therefore follows
  // finish_ring.
  if (on_revolution(base) && ring.size() < 2) return std::nullopt;
  std::vector<Vec2> finished = finish_ring(std::move(ring), base);
  if (finished.size() < 3) return std::nullopt;
  return finished;
}

}  // namespace

// Runs one walk and charges it to the budget, if there is one. The result is either the whole
// sampled curve or nothing, not a part of it.
std::vector<Vec2> uv_curve(const Model& model, const Entity& entity, std::uint64_t segments, double tolerance,
                           SampleBudget* budget) {
  UvWalk walk{model, segments, tolerance, {}};
  // The walk may use no more than what earlier curves have left in the shared budget.
  if (budget != nullptr) walk.visit_limit = std::min(walk.visit_limit, budget->visits);
  auto out = uv_of(walk, entity);
  if (budget != nullptr) {
    // The counter can end one past its limit, so the subtraction is bounded to keep the unsigned
    // value from wrapping.
    budget->visits -= std::min(budget->visits, walk.visits);
    if (walk.visits > walk.visit_limit || out.size() > budget->points) {
      *budget = {};
      return {};
    }
    // Cannot wrap: a curve with more points than remain has returned above.
    budget->points -= out.size();
  }
  return out;
}

// The ring of one boundary pointer. For a 142 the parameter-space curve is tried first, and the
// projected model-space curve when that gives fewer than three points.
std::optional<std::vector<Vec2>> boundary(const Model& model, std::int64_t pointer, const Base& base,
                                          const Sampling& sampling) {
  const Entity* e = model.find(pointer);
  if (e == nullptr) return std::nullopt;
  // Another kind is sampled directly as a parameter-space curve. Its angles stay as from_file
  // gives them, without a pass through finish_ring.
  if (e->kind != 142) {
    auto ring = in_base(base, uv_curve(model, *e, sampling.segments, sampling.tolerance, sampling.budget));
    if (ring.size() < 3) return std::nullopt;
    return ring;
  }
  if (e->params.size() >= 3) {
    if (const auto b = detail::pointer_at(e->params, 2)) {
      if (const Entity* curve = model.find(*b)) {
        auto ring = in_base(base, uv_curve(model, *curve, sampling.segments, sampling.tolerance, sampling.budget));
        if (ring.size() >= 3) return ring;
      }
    }
  }
  const auto c = detail::pointer_at(e->params, 3);
  const Entity* curve = c ? model.find(*c) : nullptr;
  if (curve == nullptr) return std::nullopt;
  auto points = projected(base, space_curve(model, *curve, sampling));
  // Tests for two points here and three after finish_ring, because a pole grows into two points
  // there.
  if (on_revolution(base) && points.size() < 2) return std::nullopt;
  auto ring = finish_ring(std::move(points), base);
  if (ring.size() < 3) return std::nullopt;
  return ring;
}

// The ring of one 508 loop. The uses are walked in file order; each adds its parameter curves or,
// failing those, its projected edge, and the joined list goes through finish_ring once so that
// angles run on across the joints.
std::optional<std::vector<Vec2>> loop_ring(const Model& model, const Entity& loop, const Base& base,
                                           const Sampling& sampling) {
  if (loop.kind != 508) return std::nullopt;
  const auto n = integer_at(loop.params, 0);
  if (!n || *n < 1) return std::nullopt;
  std::vector<RingPoint> ring;
  // Start of the current use: type, edge list, index, orientation, count k, then k pairs whose
  // second value is the curve pointer.
  std::size_t at = 1;
  // Each use takes at least five parameters, so the walk leaves the list within its length.
  for (std::int64_t c = 0; c < *n && at + 4 < loop.params.size(); ++c) {
    const std::int64_t type = integer_at(loop.params, at).value_or(0);
    const auto list = detail::pointer_at(loop.params, at + 1);
    const std::int64_t index = integer_at(loop.params, at + 2).value_or(0);
    const std::int64_t agrees = integer_at(loop.params, at + 3).value_or(1);
    std::int64_t k = integer_at(loop.params, at + 4).value_or(0);
    // Bounds k by the list length, so the offsets formed from it cannot overflow.
    k = std::clamp<std::int64_t>(k, 0, static_cast<std::int64_t>(loop.params.size()));
    std::vector<RingPoint> points;
    // The use's parameter curves, which run the way the loop does; a piece that starts where the
    // ring so far does not end, but ends there, is taken the other way round.
    for (std::int64_t j = 0; j < k; ++j) {
      // The first pair starts at at + 5, so its pointer is at at + 6, and the next one two further
      // on.
      const auto p = detail::pointer_at(loop.params, at + 6 + 2 * static_cast<std::size_t>(j));
      const Entity* curve = p ? model.find(*p) : nullptr;
      if (curve == nullptr) continue;
      auto part = plain_points(in_base(base, uv_curve(model, *curve, sampling.segments, sampling.tolerance, sampling.budget)));
      if (part.empty()) continue;
      // The first piece of a use is compared with the end of the ring built so far, later ones
      // with the piece before them. The very first piece of the loop has nothing to meet and keeps
      // its direction.
      const std::vector<RingPoint>& before = points.empty() ? ring : points;
      if (!before.empty() && before.back().p.distance(part.back().p) < before.back().p.distance(part.front().p))
        std::reverse(part.begin(), part.end());
      points.insert(points.end(), part.begin(), part.end());
    }
    // Without them, the edge's model-space curve projected, in the loop's direction.
    const Entity* edges = list ? model.find(*list) : nullptr;
    if (points.empty() && type == 0 && edges != nullptr && edges->kind == 504 && index >= 1 &&
        static_cast<std::uint64_t>(index) <= edges->params.size() / 5) {
      // The index counts from 1 and an edge takes five values after the leading one: index 2 reads
      // parameter 6. The bound of size / 5 above keeps this inside the list, as 11 values allow
      // indexes 1 and 2.
      const auto p = detail::pointer_at(edges->params, 1 + 5 * static_cast<std::size_t>(index - 1));
      if (const Entity* curve = p ? model.find(*p) : nullptr) {
        points = projected(base, space_curve(model, *curve, sampling));
        if (agrees == 0) std::reverse(points.begin(), points.end());
      }
    }
    ring.insert(ring.end(), points.begin(), points.end());
    if (ring.size() > max_curve_points) return std::nullopt;
    at += 5 + 2 * static_cast<std::size_t>(k);
  }
  if (on_revolution(base) && ring.size() < 2) return std::nullopt;
  std::vector<Vec2> finished = finish_ring(std::move(ring), base);
  if (finished.size() < 3) return std::nullopt;
  return finished;
}

// The kind of the surface under a trimmed or bounded surface, found without building its geometry.
// A 143 has the pointer at parameter 1, other kinds are read at 0.
std::optional<std::uint32_t> base_kind(const Model& model, const Entity& e) {
  const std::size_t at = e.kind == 143 ? 1 : 0;
  const auto p = detail::pointer_at(e.params, at);
  const Entity* base = p ? model.find(*p) : nullptr;
  if (base == nullptr) return std::nullopt;
  return base->kind;
}

std::optional<FaceRings> trimmed_rings(const Model& model, const Entity& e, const Sampling& given) {
  // Stands in when the caller gives no budget. Base, outer boundary and holes then draw on this
  // one allowance, so a face with many holes is bounded as a whole.
  SampleBudget budget = face_budget;
  Sampling sampling = given;
  if (sampling.budget == nullptr) sampling.budget = &budget;
  const auto p = detail::pointer_at(e.params, 0);
  const Entity* surface = p ? model.find(*p) : nullptr;
  if (surface == nullptr) return std::nullopt;
  auto base = base_of(model, *surface, sampling);
  if (!base) return std::nullopt;
  const std::int64_t holes = integer_at(e.params, 2).value_or(0);
  const std::int64_t outer_pointer = integer_at(e.params, 3).value_or(0);
  std::optional<std::vector<Vec2>> outer =
      outer_pointer != 0 ? boundary(model, outer_pointer, *base, sampling) : domain_ring(*base);
  if (!outer) return std::nullopt;
  // Moves the base into the result, so the hole loop below has to use rings.base and not *base.
  FaceRings rings{std::move(*outer), std::move(*base), {}};
  // Hole pointers past the list's end find nothing, so a huge count costs nothing.
  const std::int64_t count = std::min<std::int64_t>(holes, static_cast<std::int64_t>(e.params.size()));
  for (std::int64_t k = 1; k <= count; ++k) {
    const auto h = integer_at(e.params, 3 + static_cast<std::size_t>(k));
    if (!h || *h == 0) continue;
    // A hole that cannot be built is left out and the face is kept, whereas a failed outer
    // boundary rejects the face.
    if (auto ring = boundary(model, *h, rings.base, sampling)) rings.holes.push_back(std::move(*ring));
  }
  return rings;
}

std::optional<FaceRings> bounded_rings(const Model& model, const Entity& e, const Sampling& given) {
  SampleBudget budget = face_budget;
  Sampling sampling = given;
  if (sampling.budget == nullptr) sampling.budget = &budget;
  if (e.params.size() < 2) return std::nullopt;
  const auto p = detail::pointer_at(e.params, 1);
  const Entity* surface = p ? model.find(*p) : nullptr;
  if (surface == nullptr) return std::nullopt;
  auto base = base_of(model, *surface, sampling);
  if (!base) return std::nullopt;
  // The count is at parameter 2 and the boundary pointers follow from 3 on.
  std::int64_t n = integer_at(e.params, 2).value_or(0);
  n = std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(e.params.size()));
  std::vector<std::vector<Vec2>> rings;
  for (std::int64_t k = 1; k <= n; ++k) {
    const auto b = detail::pointer_at(e.params, 2 + static_cast<std::size_t>(k));
    const Entity* boundary_entity = b ? model.find(*b) : nullptr;
    if (boundary_entity == nullptr || boundary_entity->kind != 141) continue;
    if (auto ring = boundary_141(model, *boundary_entity, *base, sampling)) rings.push_back(std::move(*ring));
  }
  if (rings.empty()) return std::nullopt;
  // The ring with the largest area in parameter space becomes the outer one, wherever it stands in
  // the file. The test is "not less", so a tie goes to the later ring: areas 4, 9, 9 choose index
  // 2.
  std::size_t outer = 0;
  double largest = shoelace(rings[0]);
  for (std::size_t i = 1; i < rings.size(); ++i) {
    const double area = shoelace(rings[i]);
    if (!orvalinth::total_less(area, largest)) {
      largest = area;
      outer = i;
    }
  }
  // rings[outer] is moved from here, which is why the loop below has to skip it.
  FaceRings out{std::move(rings[outer]), std::move(*base), {}};
  for (std::size_t i = 0; i < rings.size(); ++i)
    if (i != outer) out.holes.push_back(std::move(rings[i]));
  return out;
}

}  // namespace orvalinth_iges::geometry
