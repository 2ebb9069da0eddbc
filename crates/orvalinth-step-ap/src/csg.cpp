#include "csg.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "access.hpp"
#include "orvalinth/nurbs/finite.hpp"
#include "orvalinth/text.hpp"
#include "primitives.hpp"
#include "units.hpp"

namespace orvalinth_step_ap::csg {

namespace bsp = orvalinth_csg::bsp;
namespace primitive = orvalinth_csg::primitive;

namespace {

Frame frame_of(const primitives::Axis2Placement& p) { return {p.origin, p.x, p.y, p.z}; }

std::optional<Frame> placed_frame(const EntityRef& e) {
  auto position = e.attr_entity("position");
  if (!position) return std::nullopt;
  auto p = primitives::Axis2Placement::read(*position);
  if (!p) return std::nullopt;
  return frame_of(*p);
}

std::optional<Vec3> point_of(const std::optional<EntityRef>& e) {
  if (!e) return std::nullopt;
  return primitives::coords3(*e, "coordinates");
}

// The referenced instance number of an attribute, whether or not it names an instance.
std::optional<EntityId> ref_of(const EntityRef& e, std::string_view name) {
  auto v = e.attr(name);
  return v ? v->as_ref() : std::nullopt;
}

std::optional<bsp::BooleanOp> boolean_op(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  auto upper = orvalinth::to_upper_ascii(text);
  if (upper == "UNION") return bsp::BooleanOp::union_;
  if (upper == "INTERSECTION") return bsp::BooleanOp::intersection;
  if (upper == "DIFFERENCE") return bsp::BooleanOp::difference;
  return std::nullopt;
}

// The size of an unbounded half space on `frame` next to the box of its neighbour.
double half_space_size(const Frame& frame, const std::optional<Aabb>& neighbour) {
  if (!neighbour) return unbounded_half_space_size;
  const Aabb& b = *neighbour;
  const double g = b.min.x > b.max.x ? 0.0 : b.largest_extent();
  return ((b.centre() - frame.origin).length() + g) * 4;
}

// The mesh of a HALF_SPACE_SOLID or BOXED_HALF_SPACE; nothing when its plane does not read.
std::optional<Mesh> half_space_mesh(const EntityRef& e, const std::optional<Aabb>& neighbour) {
  auto base = e.attr_entity("base_surface");
  if (!base) return std::nullopt;
  auto frame = placed_frame(*base);
  if (!frame) return std::nullopt;
  // Material lies on the normal's side only for a stored .T.; .U. and absent count as false.
  auto flag_value = e.attr("agreement_flag");
  auto logical = flag_value ? flag_value->as_logical() : std::nullopt;
  const bool material = logical && *logical == orvalinth_step::value::logical_true;
  if (e.type_name() == "BOXED_HALF_SPACE") {
    if (auto enclosure = e.attr_entity("enclosure")) {
      auto corner = point_of(enclosure->attr_entity("corner"));
      if (!corner) return std::nullopt;
      return primitive::boxed_half_space(*frame, material, *corner, enclosure->attr_f64("xlength").value_or(0.0),
                                         enclosure->attr_f64("ylength").value_or(0.0),
                                         enclosure->attr_f64("zlength").value_or(0.0));
    }
  }
  return primitive::half_space(*frame, material, half_space_size(*frame, neighbour));
}

// One evaluation of a tree. Results are remembered per node: a boolean node by its instance
// alone (its operands' boxes come from inside it), any other node by instance and neighbour
// box, since a half space's size follows from that box. A remembered result also keeps how
// many levels it needed below its node, so that the depth limit answers exactly as if the node
// were evaluated again where it is met.
class Builder {
 public:
  Builder(const StepModel& model, double radians_per_unit) : model_(model), radians_per_unit_(radians_per_unit) {}

  std::optional<Polygons> run(EntityId item, unsigned depth, const std::optional<Aabb>& neighbour) {
    auto out = node(item, depth, neighbour);
    if (!out.polygons) return std::nullopt;
    return *out.polygons;
  }

 private:
  struct Outcome {
    std::shared_ptr<const Polygons> polygons;  // null when the node gives nothing
    unsigned height = 0;                       // levels below the node that the result needed
    bool too_deep = false;                     // nothing because the depth limit was passed
  };
  struct Key {
    EntityId item = 0;
    bool boxed = false;
    std::array<std::uint64_t, 6> box{};
    auto operator<=>(const Key&) const = default;
  };
  struct Entry {
    std::shared_ptr<const Polygons> polygons;
    unsigned height = 0;
    bool missing = false;                                   // nothing at every depth
    unsigned too_deep_from = std::numeric_limits<unsigned>::max();  // nothing at this depth and below
  };

  static Outcome nothing() { return {}; }
  static Outcome too_deep() { return {nullptr, 0, true}; }
  // A piece with a vertex that is not finite (a dimension read as 1.E400, or one that overflows
  // once placed) gives nothing, like any other malformed piece: the BSP would only carry it on.
  static Outcome made(Polygons polygons, unsigned height) {
    for (const auto& p : polygons)
      if (!orvalinth::nurbs::geometry::is_finite(p.vertices)) return nothing();
    return {std::make_shared<const Polygons>(std::move(polygons)), height, false};
  }

  static Key key_of(EntityId item, const std::optional<Aabb>& neighbour) {
    Key k{item, neighbour.has_value(), {}};
    if (neighbour) {
      const double v[6] = {neighbour->min.x, neighbour->min.y, neighbour->min.z,
                           neighbour->max.x, neighbour->max.y, neighbour->max.z};
      for (std::size_t i = 0; i < 6; ++i) k.box[i] = std::bit_cast<std::uint64_t>(v[i]);
    }
    return k;
  }

  Outcome node(EntityId item, unsigned depth, const std::optional<Aabb>& neighbour) {
    if (depth > max_depth) return too_deep();
    auto e = model_.entity(item);
    if (!e) return nothing();
    const bool boolean = e->type_name() == "BOOLEAN_RESULT";
    const Key key = key_of(item, boolean ? std::nullopt : neighbour);
    if (auto it = memo_.find(key); it != memo_.end()) {
      const Entry& m = it->second;
      if (m.polygons) return depth + m.height > max_depth ? too_deep() : Outcome{m.polygons, m.height, false};
      if (m.missing) return nothing();
      if (depth >= m.too_deep_from) return too_deep();
    }
    Outcome out = compute(*e, depth, neighbour);
    Entry& m = memo_[key];
    if (out.polygons) {
      m.polygons = out.polygons;
      m.height = out.height;
    } else if (out.too_deep) {
      m.too_deep_from = std::min(m.too_deep_from, depth);
    } else {
      m.missing = true;
    }
    return out;
  }

  Outcome compute(const EntityRef& e, unsigned depth, const std::optional<Aabb>& neighbour) {
    const auto type = e.type_name();
    if (type == "CSG_SOLID") {
      auto root = ref_of(e, "tree_root_expression");
      if (!root) return nothing();
      auto child = node(*root, depth + 1, neighbour);
      if (!child.polygons) return child;
      return {child.polygons, child.height + 1, false};
    }
    if (type == "BOOLEAN_RESULT") {
      auto text = e.attr_str("operator");
      auto op = text ? boolean_op(*text) : std::nullopt;
      if (!op) return nothing();
      auto first_id = ref_of(e, "first_operand");
      auto second_id = ref_of(e, "second_operand");
      if (!first_id || !second_id) return nothing();
      auto first = node(*first_id, depth + 1, std::nullopt);
      if (!first.polygons) return first;
      auto second = node(*second_id, depth + 1, bounds(*first.polygons));
      if (!second.polygons) return second;
      return made(bsp::combine(*first.polygons, *second.polygons, *op), std::max(first.height, second.height) + 1);
    }
    if (type == "SOLID_REPLICA") {
      auto parent_id = ref_of(e, "parent_solid");
      if (!parent_id) return nothing();
      auto parent = node(*parent_id, depth + 1, neighbour);
      if (!parent.polygons) return parent;
      return made(replica(e, *parent.polygons), parent.height + 1);
    }
    if (type == "HALF_SPACE_SOLID" || type == "BOXED_HALF_SPACE") {
      auto mesh = half_space_mesh(e, neighbour);
      if (!mesh) return nothing();
      return made(bsp::from_mesh(*mesh), 0);
    }
    auto mesh = leaf(e, radians_per_unit_);
    if (!mesh) return nothing();
    return made(bsp::from_mesh(*mesh), 0);
  }

  const StepModel& model_;
  double radians_per_unit_;
  std::map<Key, Entry> memo_;
};

}  // namespace

bool is_csg(const StepModel& model, EntityId item) {
  auto e = model.entity(item);
  if (!e) return false;
  static constexpr std::string_view kinds[] = {"BLOCK",          "TORUS",           "SPHERE",
                                               "CSG_SOLID",      "SOLID_REPLICA",   "BOOLEAN_RESULT",
                                               "HALF_SPACE_SOLID", "BOXED_HALF_SPACE", "RIGHT_ANGULAR_WEDGE",
                                               "RIGHT_CIRCULAR_CONE", "RIGHT_CIRCULAR_CYLINDER"};
  auto type = e->type_name();
  for (auto k : kinds)
    if (type == k) return true;
  return false;
}

std::optional<Mesh> evaluate(const StepModel& model, EntityId item) {
  Builder builder(model, units::radians_per_unit(model));
  auto polygons = builder.run(item, 0, std::nullopt);
  if (!polygons) return std::nullopt;
  return bsp::to_mesh(*polygons);
}

std::optional<Polygons> build(const StepModel& model, EntityId item, unsigned depth,
                              const std::optional<Aabb>& neighbour) {
  Builder builder(model, units::radians_per_unit(model));
  return builder.run(item, depth, neighbour);
}

std::optional<Mesh> leaf(const EntityRef& e, double radians_per_unit) {
  const auto type = e.type_name();
  auto num = [&](std::string_view name) { return e.attr_f64(name); };
  if (type == "BLOCK") {
    auto frame = placed_frame(e);
    auto x = num("x"), y = num("y"), z = num("z");
    if (!frame || !x || !y || !z) return std::nullopt;
    return primitive::block(*frame, *x, *y, *z);
  }
  if (type == "RIGHT_ANGULAR_WEDGE") {
    auto frame = placed_frame(e);
    auto x = num("x"), y = num("y"), z = num("z");
    if (!frame || !x || !y || !z) return std::nullopt;
    return primitive::wedge(*frame, *x, *y, *z, num("ltx").value_or(0.0));
  }
  if (type == "TORUS") {
    auto frame = axis_placed(e);
    auto major = num("major_radius"), minor = num("minor_radius");
    if (!frame || !major || !minor) return std::nullopt;
    return primitive::torus(*frame, segments, *major, *minor);
  }
  if (type == "SPHERE") {
    auto centre = point_of(e.attr_entity("centre"));
    auto radius = num("radius");
    if (!centre || !radius) return std::nullopt;
    return primitive::sphere(*centre, segments, *radius);
  }
  if (type == "RIGHT_CIRCULAR_CONE") {
    auto frame = axis_placed(e);
    auto height = num("height"), radius = num("radius"), angle = num("semi_angle");
    if (!frame || !height || !radius || !angle) return std::nullopt;
    return primitive::cone(*frame, segments, *height, *radius, *angle * radians_per_unit);
  }
  if (type == "RIGHT_CIRCULAR_CYLINDER") {
    auto frame = axis_placed(e);
    auto height = num("height"), radius = num("radius");
    if (!frame || !height || !radius) return std::nullopt;
    return primitive::cylinder(*frame, segments, *height, *radius);
  }
  return std::nullopt;
}

std::optional<Frame> axis_placed(const EntityRef& e) {
  auto position = e.attr_entity("position");
  if (!position) return std::nullopt;
  auto origin = point_of(position->attr_entity("location"));
  if (!origin) return std::nullopt;
  Vec3 axis{0, 0, 1};
  if (auto a = position->attr_entity("axis")) axis = primitives::direction(*a).value_or(axis);
  return Frame::from_axis(*origin, axis);
}

Aabb bounds(const Polygons& polygons) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Aabb box{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const auto& p : polygons)
    for (const auto& v : p.vertices) box.add(v);
  return box;
}

std::optional<ReplicaMap> transform(const EntityRef& op) {
  const auto& model = op.model();
  std::optional<Vec3> origin;
  std::vector<Vec3> axes;
  double scale = 1.0;
  for (const auto& v : op.params()) {
    if (auto r = v.as_real()) {
      if (*r > 0) scale = *r;
      continue;
    }
    auto target = access::ref_entity(model, v);
    if (!target) continue;
    if (target->type_name() == "CARTESIAN_POINT") {
      if (auto p = primitives::coords3(*target, "coordinates")) origin = *p;
    } else if (target->type_name() == "DIRECTION") {
      if (auto d = primitives::direction(*target)) axes.push_back(*d);
    }
  }
  if (!origin) return std::nullopt;
  Vec3 x{1, 0, 0}, y{0, 1, 0};
  if (!axes.empty()) x = axes[0];
  if (axes.size() >= 2) y = axes[1];
  const Vec3 z = axes.size() >= 3 ? axes[2] : x.cross(y);
  return ReplicaMap{*origin, x * scale, y * scale, z * scale};
}

Polygons replica(const EntityRef& solid_replica, Polygons parent) {
  const auto& model = solid_replica.model();
  std::optional<EntityRef> op;
  for (std::string_view name : {"transformation_operator", "transformation"}) {
    auto v = solid_replica.attr(name);
    if (!v || !v->as_ref()) continue;
    op = model.entity(*v->as_ref());
    break;
  }
  auto map = op ? transform(*op) : std::nullopt;
  if (!map) return parent;
  Polygons out;
  out.reserve(parent.size());
  for (auto& p : parent) {
    for (auto& v : p.vertices) v = map->apply(v);
    if (auto q = bsp::Polygon::new_(std::move(p.vertices))) out.push_back(std::move(*q));
  }
  return out;
}

}  // namespace orvalinth_step_ap::csg
