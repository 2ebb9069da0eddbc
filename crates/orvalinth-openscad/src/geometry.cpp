/*
 * Turns a tree of evaluated OpenSCAD objects into coloured triangle meshes. build() runs
 * build_here() through deep_stack, and that feeds top-level objects to one Builder. There
 * collect() carries placement, paint and resolution down to the parts that can stay apart, and
 * node() turns such a part into polygon lists, on which the booleans work. Flat shapes stay 2D
 * regions in shape_of() until flat() sweeps them by the extrusion recorded in the Context. Parts
 * of equal look end up united in one solid. One triangle budget spans all objects, and exceeding
 * it turns the whole result into an error.
 */
#include "orvalinth_openscad/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "orvalinth/text.hpp"
#include "orvalinth_2d/offset.hpp"
#include "orvalinth_2d/sweep.hpp"
#include "orvalinth_csg/bsp.hpp"
#include "orvalinth_csg/hull.hpp"
#include "orvalinth_csg/primitive.hpp"
#include "orvalinth_text/text.hpp"
#include "deep_stack.hpp"
#include "import.hpp"
#include "import_2d.hpp"

namespace orvalinth_openscad::geometry {

using eval::Arguments;
using eval::Object;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;
using orvalinth_csg::bsp::BooleanOp;
using orvalinth_csg::bsp::Polygon;
using value::Kind;
using value::Value;
using Polygons = std::vector<Polygon>;

namespace {

// Limit handed to iterable() wherever points, faces and index lists are read from script values.
constexpr std::uint64_t geometry_cap = 100000;

// A name match anywhere in the list beats a position, and the first of two equal names wins.
// Positions count unnamed arguments alone: in cube(center = true, 5) the 5 is position 0. The
// pointer refers into `args`, so it must not outlive them.
const Value* find_arg(const Arguments& args, std::string_view name, int position = -1) {
  for (const auto& [n, v] : args) {
    if (n && *n == name) return &v;
  }
  if (position >= 0) {
    int k = 0;
    for (const auto& [n, v] : args) {
      if (n) continue;
      if (k == position) return &v;
      ++k;
    }
  }
  return nullptr;
}

// A missing argument and one of the wrong type both give nullopt, so a caller's value_or() covers
// the two cases alike.
std::optional<double> number_arg(const Arguments& args, std::string_view name, int position = -1) {
  const Value* v = find_arg(args, name, position);
  if (v && v->is_number()) return v->as_number();
  return std::nullopt;
}

// A missing argument counts as false.
bool truth_arg(const Arguments& args, std::string_view name, int position = -1) {
  const Value* v = find_arg(args, name, position);
  return v && v->is_true();
}

// A value that is not a string is treated like a missing one and gives the fallback.
std::string string_arg(const Arguments& args, std::string_view name, int position, std::string fallback) {
  const Value* v = find_arg(args, name, position);
  if (v && v->is_string()) return v->as_string();
  return fallback;
}

// Component i of a list value, or `fallback` when missing or not a number.
double component(const Value& v, std::size_t i, double fallback) {
  if (!v.is_list() || i >= v.as_list().size() || !v.as_list()[i].is_number()) return fallback;
  return v.as_list()[i].as_number();
}

// The fallback fills the entries a short list lacks: sizes and scales pass 1 so that an axis stays
// usable, offsets and angles pass 0.
Vec3 vec3_of(const Value& v, double fallback) {
  return {component(v, 0, fallback), component(v, 1, fallback), component(v, 2, fallback)};
}

std::uint64_t to_unsigned(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// Flattens the transform column by column: the images of the x, y and z axes, then the origin.
std::array<double, 12> map_of(const Transform& t) {
  return {t.x.x, t.x.y, t.x.z, t.y.x, t.y.y, t.y.z, t.z.x, t.z.y, t.z.z, t.origin.x, t.origin.y, t.origin.z};
}

std::uint64_t triangles_of(const Mesh& mesh) { return mesh.indices.size() / 3; }

// Reads a list of index lists such as [[0, 1, 2], [2, 3, 0]]. An entry that is not a number is
// left out, which shortens its face; negatives become 0, and indices beyond 32 bits are clamped to
// the largest value instead of wrapping round to a valid point. A null value gives no lists.
std::vector<std::vector<std::uint32_t>> index_lists(const Value* v) {
  std::vector<std::vector<std::uint32_t>> out;
  if (!v) return out;
  for (const Value& e : v->iterable(geometry_cap)) {
    std::vector<std::uint32_t> face;
    for (const Value& i : e.iterable(geometry_cap)) {
      if (!i.is_number()) continue;
      std::uint64_t k = to_unsigned(i.as_number());
      face.push_back(k > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(k));
    }
    out.push_back(std::move(face));
  }
  return out;
}

// How a flat outline becomes a solid. Plate means that no extrusion encloses the shape, and
// collect() walks through groups and transforms in that state alone.
enum class ExtrudeKind : std::uint8_t { Linear = 0, Rotate = 1, Plate = 2 };

// The settings of the enclosing extrusion, filled in by node() and read by flat(). Linear uses
// height, centring, scale, twist and slices; Rotate uses the angle.
struct Extrude {
  ExtrudeKind kind = ExtrudeKind::Plate;
  double height = 100;
  bool centre = false;
  double sx = 1, sy = 1, twist = 0;
  std::uint64_t slices = 1;
  double angle = 360;
};

// What an object inherits from those around it. It is copied on the way down, so a change made for
// one child does not reach its siblings. `placement` moves finished 3D meshes, while `plane` acts
// on 2D outlines before they are swept; node() picks between them by whether an extrusion encloses
// the object.
struct Context {
  Extrude extrude;
  Transform placement;
  double fn = 0, fa = 12, fs = 2;
  Transform plane;
};

// The look inherited on the way down through collect(). An unset colour means that no color object
// has named one so far.
struct Paint {
  std::optional<Rgb> colour;
  float alpha = 1;
  bool background = false;
};

// A bucket of polygon lists that share one look. The parts are merely gathered here;
// build_object() unites them once the whole object has been collected.
struct Painted {
  std::string name;
  std::vector<Polygons> parts;
  std::optional<Rgb> colour;
  float alpha = 1;
  bool background = false;
  bool flat = false;
};

// Decides whether a new part may join an existing bucket. Flat and solid parts are kept apart even
// when their colours agree.
bool same_look(const Painted& p, const std::optional<Rgb>& colour, float alpha, bool background, bool flat) {
  if (p.flat != flat || p.background != background) return false;
  if (p.colour.has_value() != colour.has_value()) return false;
  if (colour && ((*p.colour)[0] != (*colour)[0] || (*p.colour)[1] != (*colour)[1] || (*p.colour)[2] != (*colour)[2])) {
    return false;
  }
  // Comparing bit patterns lets a NaN alpha match an identical NaN; with == it would match
  // nothing, and every such part would open a bucket of its own.
  return std::bit_cast<std::uint32_t>(p.alpha) == std::bit_cast<std::uint32_t>(alpha);
}

// Two codes matter in this code: 1 marks the object to show alone, 3 marks a background object.
bool has_modifier(const Object& o, std::uint8_t code) {
  return std::find(o.modifiers.begin(), o.modifiers.end(), code) != o.modifiers.end();
}

// Depth-first search in document order, testing an object before its children, so the outermost
// mark on a branch wins. The result points into `objects`, or is null when nothing is marked.
const Object* find_show_only(const std::vector<Object>& objects) {
  for (const Object& o : objects) {
    if (has_modifier(o, 1)) return &o;
    if (const Object* inner = find_show_only(o.children)) return inner;
  }
  return nullptr;
}

// Ending for a report about an object that needs exactly one flat child, for example "offset" + "
// of cube, which is not a flat shape".
std::string why_not_flat(const std::vector<Object>& children) {
  if (children.empty()) return " with nothing under it";
  if (children.size() == 1) return " of " + children[0].name + ", which is not a flat shape";
  return " of " + std::to_string(children.size()) + " shapes at once";
}

// Holds the state of one build. Messages, solids and the triangle count add up over successive
// build_object() calls, while the look buckets are emptied at the start of each call.
class Builder {
 public:
  explicit Builder(const orvalinth::neighbours::Neighbours& files) : files_(files) {}

  // Grows with each object; build_here() moves it out at the end, after which the builder has
  // nothing more to give.
  Built built;
  // Once set it stays set. Functions below then return empty results, so an empty result by itself
  // does not tell "nothing made" from "stopped".
  bool over_budget = false;

  // Collects the object into buckets by look, then unites each bucket and emits it as a solid. An
  // object with parts in two colours therefore gives two solids.
  void build_object(const Object& object) {
    painted_.clear();
    collect(object, Context{}, Paint{});
    for (Painted& p : painted_) {
      if (over_budget) return;
      std::vector<Polygons> lists = std::move(p.parts);
      // Uniting in pairwise rounds keeps the operands of similar size, where adding parts one at a
      // time would drag an ever larger list through each boolean. Five lists become three, then
      // two, then one.
      while (lists.size() > 1) {
        std::vector<Polygons> next;
        for (std::size_t i = 0; i + 1 < lists.size(); i += 2) {
          next.push_back(combine(std::move(lists[i]), std::move(lists[i + 1]), BooleanOp::union_));
        }
        // With an odd count the last list has no partner and moves to the next round unchanged.
        if (lists.size() % 2) next.push_back(std::move(lists.back()));
        lists = std::move(next);
      }
      if (lists.empty()) continue;
      Mesh mesh = orvalinth_csg::bsp::to_mesh(lists.front());
      // A boolean may leave nothing behind, and such a bucket gives no solid.
      if (mesh.indices.empty()) continue;
      built.solids.push_back(Solid{p.name, std::move(mesh), p.colour, p.alpha, p.background, p.flat});
    }
  }

 private:
  // Charges work to the budget before or after it is done and tells the caller whether to go on.
  // Intermediate results are charged too, so the count measures work, not the size of the output.
  // Reaching max_triangles exactly is still allowed.
  bool take(std::uint64_t triangles) {
    if (over_budget) return false;
    made_ += triangles;
    if (made_ > max_triangles) over_budget = true;
    return !over_budget;
  }

  // Boolean with the budget applied to its result. The charge is per polygon here, so a merged
  // quad counts once. After the budget has run out the answer is an empty list, and callers look
  // at over_budget to tell that from a truly empty result.
  Polygons combine(Polygons a, Polygons b, BooleanOp op) {
    if (over_budget) return {};
    Polygons out = orvalinth_csg::bsp::combine(std::move(a), std::move(b), op);
    if (!take(out.size())) return {};
    return out;
  }

  // A message repeated by many objects, such as a font problem in a loop, is kept once, at the
  // place it first came up.
  void report(const std::string& message) {
    if (reported_.insert(message).second) built.messages.push_back(message);
  }

  // Lets $fn, $fa and $fs given by name on an object replace the inherited values. Callers pass
  // their own copy of the context, so the change holds for the object and what lies under it.
  static void resolution(const Object& o, Context& ctx) {
    for (const auto& [n, v] : o.arguments) {
      if (!n || !v.is_number()) continue;
      if (*n == "$fn") ctx.fn = v.as_number();
      if (*n == "$fa") ctx.fa = v.as_number();
      if (*n == "$fs") ctx.fs = v.as_number();
    }
  }

  // Walks through objects that merely group, move or colour, so their children can keep separate
  // looks. Anything else is handed to node() as one part, and its polygons go to the bucket of the
  // same look.
  void collect(const Object& o, Context ctx, Paint paint) {
    if (over_budget) return;
    resolution(o, ctx);
    if (has_modifier(o, 3)) paint.background = true;
    // Under an extrusion nothing is walked: the object goes to node() whole, which applies
    // transforms to the outline plane instead of to the placement.
    if (ctx.extrude.kind == ExtrudeKind::Plate) {
      const std::string& n = o.name;
      bool walk = false;
      if (n == "union" || n == "group" || n == "render") {
        walk = true;
      } else if (n == "color") {
        auto [c, a] = color_of(o.arguments);
        // A colour that could not be read keeps the inherited one, whereas the alpha is replaced
        // in either case.
        if (c) paint.colour = c;
        paint.alpha = a;
        walk = true;
      } else if (n == "translate" || n == "rotate" || n == "scale" || n == "mirror" || n == "multmatrix") {
        // compose() applies its argument first, so the transform nearest the shape acts before the
        // ones around it.
        ctx.placement = ctx.placement.compose(transform_of(o.arguments, n));
        walk = true;
      } else if ((n == "difference" || n == "intersection") && o.children.size() == 1) {
        walk = true;
      }
      if (walk) {
        for (const Object& child : o.children) collect(child, ctx, paint);
        return;
      }
    }
    // node() can re-enter collect() for a background child and passes it paint_ as the inherited
    // look. The previous value is put back because this call may itself be such a nested one.
    Paint saved = paint_;
    paint_ = paint;
    colour_override_.reset();
    alpha_override_.reset();
    flat_ = false;
    auto result = node(o, ctx);
    auto colour = colour_override_;
    auto alpha = alpha_override_;
    bool flat = flat_;
    paint_ = saved;
    if (!result || result->empty()) return;
    // A colour or alpha found by node() inside the part takes precedence over the inherited paint.
    std::optional<Rgb> look_colour = colour ? colour : paint.colour;
    float look_alpha = alpha ? *alpha : paint.alpha;
    // The first bucket with the same look takes the part. The bucket keeps the name of the object
    // that opened it, whatever joins later.
    for (Painted& p : painted_) {
      if (same_look(p, look_colour, look_alpha, paint.background, flat)) {
        p.parts.push_back(std::move(*result));
        return;
      }
    }
    Painted p;
    p.name = o.name;
    p.parts.push_back(std::move(*result));
    p.colour = look_colour;
    p.alpha = look_alpha;
    p.background = paint.background;
    p.flat = flat;
    painted_.push_back(std::move(p));
  }

  // Folds the children's results in document order, which matters for a difference: later results
  // are cut from what has been gathered before them. The optional stays unset when no child gave a
  // result.
  std::optional<Polygons> combine_children(const Object& o, const Context& ctx, BooleanOp op) {
    std::optional<Polygons> acc;
    for (const Object& child : o.children) {
      if (over_budget) return std::nullopt;
      // A background child takes no part in the boolean. It is collected under its own look, at
      // the place the current context gives it.
      if (has_modifier(child, 3)) {
        collect(child, ctx, paint_);
        continue;
      }
      auto r = node(child, ctx);
      if (!r) continue;
      if (!acc) {
        acc = std::move(*r);
      } else {
        acc = combine(std::move(*acc), std::move(*r), op);
      }
    }
    return acc;
  }

  // Turns a mesh in its own coordinates into placed polygons. The budget is charged before the
  // costly steps, and the mesh is moved before the polygons are formed, so their planes belong to
  // the final position.
  std::optional<Polygons> placed(const Mesh& mesh, const Context& ctx) {
    if (!take(triangles_of(mesh))) return std::nullopt;
    return merged_quads(orvalinth_csg::bsp::from_mesh(orvalinth_csg::primitive::transformed(mesh, map_of(ctx.placement))));
  }

  // The primitives and sweeps cut each flat quad into the triangles (a, b, c) and (a, c, d),
  // one after the other; joined again into one convex polygon they halve what the booleans'
  // trees hold. Pairs that are not such a quad, not coplanar or not convex stay as they are.
  static Polygons merged_quads(Polygons polygons) {
    Polygons out;
    out.reserve(polygons.size());
    for (std::size_t i = 0; i < polygons.size(); ++i) {
      if (i + 1 < polygons.size()) {
        if (auto quad = join(polygons[i], polygons[i + 1])) {
          out.push_back(std::move(*quad));
          // The second triangle of the pair is used up by the quad, so the loop steps over it as
          // well.
          ++i;
          continue;
        }
      }
      out.push_back(std::move(polygons[i]));
    }
    return out;
  }

  // Expects p = (a, b, c) and q = (a, c, d). For example (0,0), (1,0), (1,1) and (0,0), (1,1),
  // (0,1) give the square (0,0), (1,0), (1,1), (0,1). Any doubt returns nullopt and the two
  // triangles stay separate.
  static std::optional<Polygon> join(const Polygon& p, const Polygon& q) {
    if (p.vertices.size() != 3 || q.vertices.size() != 3) return std::nullopt;
    const auto& a = p.vertices;
    const auto& b = q.vertices;
    // The shared diagonal is matched by exact equality: the first corners must agree, and p's last
    // corner must be q's second.
    if (!(a[0] == b[0] && a[2] == b[1])) return std::nullopt;
    // For unit normals this allows a tilt of about 1.4e-6 radians between the two triangles.
    if (p.normal.dot(q.normal) < 1 - 1e-12) return std::nullopt;
    std::vector<Vec3> quad{a[0], a[1], a[2], b[2]};
    // Going round the quad, each corner must turn strictly left as seen against the normal. A
    // reflex corner gives a negative product and a straight one gives 0; both are refused, as is
    // NaN.
    for (std::size_t k = 0; k < 4; ++k) {
      Vec3 e0 = quad[(k + 1) % 4] - quad[k];
      Vec3 e1 = quad[(k + 2) % 4] - quad[(k + 1) % 4];
      if (!(e0.cross(e1).dot(p.normal) > 0)) return std::nullopt;
    }
    auto joined = Polygon::new_(std::move(quad));
    // The joined polygon computes its own plane from four corners, so its normal is compared again
    // with the one it replaces.
    if (!joined || joined->normal.dot(p.normal) < 1 - 1e-12) return std::nullopt;
    return joined;
  }

  // Evaluates one object, with everything under it, to a single polygon list. Groups and booleans
  // recurse through combine_children(), leaves end in placed() or flat(). nullopt means nothing
  // was made; an object whose name is not handled ends up in the messages.
  std::optional<Polygons> node(const Object& o, Context ctx) {
    if (over_budget) return std::nullopt;
    resolution(o, ctx);
    const std::string& n = o.name;
    if (n == "union" || n == "group" || n == "render") return combine_children(o, ctx, BooleanOp::union_);
    if (n == "intersection") return combine_children(o, ctx, BooleanOp::intersection);
    if (n == "difference") return combine_children(o, ctx, BooleanOp::difference);
    if (n == "translate" || n == "rotate" || n == "scale" || n == "mirror" || n == "multmatrix") {
      Transform t = transform_of(o.arguments, n);
      // Outside an extrusion a transform moves the finished solid. Inside one the shape is still
      // an outline, so the transform has to act before the sweep.
      if (ctx.extrude.kind == ExtrudeKind::Plate) {
        ctx.placement = ctx.placement.compose(t);
      } else {
        ctx.plane = ctx.plane.compose(t);
      }
      return combine_children(o, ctx, BooleanOp::union_);
    }
    if (n == "color") {
      auto [c, a] = color_of(o.arguments);
      // An override that is already set is kept. It is set before the children are visited, so an
      // outer color goes before one nested in it.
      if (!colour_override_ && c) colour_override_ = c;
      if (!alpha_override_) alpha_override_ = a;
      return combine_children(o, ctx, BooleanOp::union_);
    }
    if (n == "hull") return hull(o, ctx);
    // The extrusion is just recorded in the context. The flat leaves below read it in flat() and
    // sweep themselves, so booleans under an extrusion run on the swept solids and not on 2D
    // outlines.
    if (n == "linear_extrude") {
      Extrude e;
      e.kind = ExtrudeKind::Linear;
      e.height = number_arg(o.arguments, "height", 0).value_or(100);
      e.twist = number_arg(o.arguments, "twist").value_or(0);
      if (const Value* s = find_arg(o.arguments, "scale")) {
        // A single number scales both directions of the top; a list sets them separately, with 1
        // for a missing entry.
        if (s->is_number()) {
          e.sx = e.sy = s->as_number();
        } else if (s->is_list()) {
          e.sx = component(*s, 0, 1);
          e.sy = component(*s, 1, 1);
        }
      }
      if (auto slices = number_arg(o.arguments, "slices")) {
        e.slices = to_unsigned(*slices);
      } else {
        // Without a slice count, a twist gets one band per 5 degrees and at least two: 90 degrees
        // give 18, 3 degrees give 2. An untwisted extrusion needs a single band.
        e.slices = e.twist == 0 ? 1 : std::max<std::uint64_t>(to_unsigned(std::ceil(std::fabs(e.twist) / 5)), 2);
      }
      e.centre = truth_arg(o.arguments, "center");
      ctx.extrude = e;
      // Transforms met from here down gather in a fresh plane and act on the outline before it is
      // swept.
      ctx.plane = Transform{};
      return combine_children(o, ctx, BooleanOp::union_);
    }
    if (n == "rotate_extrude") {
      Extrude e;
      e.kind = ExtrudeKind::Rotate;
      e.angle = number_arg(o.arguments, "angle").value_or(360);
      ctx.extrude = e;
      ctx.plane = Transform{};
      return combine_children(o, ctx, BooleanOp::union_);
    }
    if (n == "cube" || n == "sphere" || n == "cylinder" || n == "polyhedron") {
      Mesh mesh = solid(o, ctx);
      return placed(mesh, ctx);
    }
    if (n == "square" || n == "circle" || n == "polygon") {
      // These three give exactly one region, so taking the first loses nothing.
      auto regions = shape_of(o, ctx);
      if (!regions || regions->empty()) return std::nullopt;
      return flat((*regions)[0], ctx);
    }
    if (n == "text" || n == "resize" || n == "offset") {
      // The flat reading is tried first. If it fails, an offset says why, while a resize can still
      // work on the solid.
      auto regions = shape_of(o, ctx);
      if (!regions) {
        if (n == "offset") report("offset" + why_not_flat(o.children));
        // A resize of anything not flat resizes the solid.
        if (n == "resize") return resize_solid(o, ctx);
        return std::nullopt;
      }
      return flats(*regions, ctx);
    }
    if (n == "projection") {
      // The projection has become a set of flat regions, so from here it is treated like any 2D
      // shape: a surrounding extrusion sweeps it, otherwise it becomes a plate.
      auto regions = projection(o, ctx);
      if (!regions) return std::nullopt;
      return flats(*regions, ctx);
    }
    if (n == "import") return import_file(o, ctx);
    if (n == "surface") return surface(o, ctx);
    if (n == "minkowski") return minkowski(o, ctx);
    // The name of the object serves as the whole message.
    report(n);
    return std::nullopt;
  }

  // ---- files ----

  std::optional<Polygons> import_file(const Object& o, const Context& ctx) {
    // Drawings take the 2D route through regions and sweeps, other files are read as meshes. A
    // failed fetch or read is reported and the rest of the model goes on without this object.
    std::string name = string_arg(o.arguments, "file", 0, "");
    if (imports::is_drawing(name)) {
      auto regions = drawing(o, ctx);
      if (!regions) return std::nullopt;
      return flats(*regions, ctx);
    }
    auto bytes = imports::fetch(name, files_);
    if (!bytes) {
      report("import (" + bytes.error() + ")");
      return std::nullopt;
    }
    // The reader gets what is left of the budget. The min() keeps the unsigned subtraction from
    // wrapping to a huge allowance if made_ has passed the limit.
    auto meshes = imports::read_mesh(name, *bytes, max_triangles - std::min(made_, max_triangles));
    if (!meshes) {
      report("import of " + name + " (" + meshes.error() + ")");
      return std::nullopt;
    }
    // The objects of one file are united, as OpenSCAD unites them.
    std::vector<Polygons> parts;
    for (const Mesh& mesh : *meshes) {
      auto part = placed(mesh, ctx);
      if (!part) return std::nullopt;
      parts.push_back(std::move(*part));
    }
    // A single part needs no boolean and keeps its polygons as they were read.
    if (parts.size() == 1) return std::move(parts.front());
    Polygons all = unite(std::move(parts));
    if (all.empty()) return std::nullopt;
    return all;
  }

  // The regions of an imported DXF or SVG drawing (options: layer, origin, scale; the
  // resolution segments DXF curves).
  std::optional<std::vector<Region>> drawing(const Object& o, const Context& ctx) {
    std::string name = string_arg(o.arguments, "file", 0, "");
    auto bytes = imports::fetch(name, files_);
    if (!bytes) {
      report("import (" + bytes.error() + ")");
      return std::nullopt;
    }
    imports::DrawingOptions options;
    options.fn = ctx.fn, options.fa = ctx.fa, options.fs = ctx.fs;
    // OpenSCAD takes the layer as `layer`, and as `layername` from older programs.
    if (const Value* layer = find_arg(o.arguments, "layer"); layer && layer->is_string()) {
      options.layer = layer->as_string();
    } else if (const Value* old = find_arg(o.arguments, "layername"); old && old->is_string()) {
      options.layer = old->as_string();
    }
    if (const Value* origin = find_arg(o.arguments, "origin"); origin && origin->is_list()) {
      options.origin = {component(*origin, 0, 0), component(*origin, 1, 0)};
    }
    // An infinite or NaN scale is ignored, since it would spoil every coordinate of the drawing.
    if (auto scale = number_arg(o.arguments, "scale"); scale && std::isfinite(*scale)) options.scale = *scale;
    auto regions = imports::read_drawing(name, *bytes, options);
    if (!regions) {
      report("import of " + name + " (" + regions.error() + ")");
      return std::nullopt;
    }
    if (regions->empty()) return std::nullopt;
    return std::move(*regions);
  }

  // Builds a solid from a height grid. The file name decides how it is read: a name ending in
  // .png, in any letter case, is an image, and anything else is a text grid, for which `invert`
  // has no effect.
  std::optional<Polygons> surface(const Object& o, const Context& ctx) {
    std::string name = string_arg(o.arguments, "file", 0, "");
    bool image = orvalinth::to_lower_ascii(name).ends_with(".png");
    auto bytes = imports::fetch(name, files_);
    if (!bytes) {
      report("surface (" + bytes.error() + ")");
      return std::nullopt;
    }
    auto grid = image ? imports::read_png(*bytes, truth_arg(o.arguments, "invert", 2)) : imports::read_grid(*bytes);
    if (!grid) {
      report("surface of " + name + " (" + grid.error() + ")");
      return std::nullopt;
    }
    Mesh mesh = imports::surface(*grid, truth_arg(o.arguments, "center", 1));
    if (mesh.indices.empty()) return std::nullopt;
    return placed(mesh, ctx);
  }

  // ---- resize of solids ----

  // OpenSCAD's resize: each axis given a size above 0 is scaled to it (about the origin); with
  // auto, an axis given 0 takes the scale of the axis given the largest size; others stay.
  std::optional<Polygons> resize_solid(const Object& o, const Context& ctx) {
    Context inner = ctx;
    // The size has to be measured along the object's own axes, so the children are built without
    // the placement; it is applied after the scaling, at the end.
    inner.placement = Transform{};
    auto child = combine_children(o, inner, BooleanOp::union_);
    if (!child || child->empty()) return child;
    auto [size, automatic] = resize_arguments(o.arguments, 3);
    // The box starts inside out, at plus and minus infinity, so the first corner sets both ends.
    // The child is known to hold polygons by now.
    Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
    Vec3 hi = -lo;
    for (const Polygon& p : *child) {
      for (const Vec3& v : p.vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
      }
    }
    std::array<double, 3> extent{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    std::array<double, 3> scale = resize_scales(size, automatic, extent);
    Transform t{{scale[0], 0, 0}, {0, scale[1], 0}, {0, 0, scale[2]}, {0, 0, 0}};
    // compose() makes the scaling act first, about the object's own origin, and the placement
    // after it.
    return map_polygons(*child, ctx.placement.compose(t));
  }

  // newsize (a list; missing or non-number entries 0) and auto (a boolean for every axis, or a
  // list of them) of a resize with `axes` axes.
  static std::pair<std::array<double, 3>, std::array<bool, 3>> resize_arguments(const Arguments& a, std::size_t axes) {
    std::array<double, 3> size{0, 0, 0};
    std::array<bool, 3> automatic{false, false, false};
    if (const Value* v = find_arg(a, "newsize", 0); v && v->is_list()) {
      for (std::size_t i = 0; i < axes; ++i) size[i] = component(*v, i, 0);
    }
    if (const Value* v = find_arg(a, "auto", 1)) {
      // A list shorter than the number of axes leaves the remaining axes off, whereas a single
      // value goes to all of them.
      if (v->is_list()) {
        for (std::size_t i = 0; i < axes && i < v->as_list().size(); ++i) automatic[i] = v->as_list()[i].is_true();
      } else {
        automatic.fill(v->is_true());
      }
    }
    return {size, automatic};
  }

  // Works out the factor per axis; 1 leaves an axis alone. Size {20, 0, 0} on an extent of {10, 5,
  // 4} gives {2, 1, 1}, and with auto on all axes {2, 2, 2}.
  static std::array<double, 3> resize_scales(const std::array<double, 3>& size, const std::array<bool, 3>& automatic,
                                             const std::array<double, 3>& extent) {
    std::array<double, 3> scale{1, 1, 1};
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < 3; ++i) {
      // An axis without a wanted size, without any real extent or with an infinite quotient keeps
      // factor 1 and cannot become the reference for auto.
      if (!(size[i] > 0) || !(extent[i] > 1e-12) || !std::isfinite(size[i] / extent[i])) continue;
      scale[i] = size[i] / extent[i];
      if (!largest || size[i] > size[*largest]) largest = i;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      // `largest` is unset when no axis could be scaled, and then auto has no factor to copy. This
      // needs a second pass because the reference axis may come after the one that copies it.
      if (automatic[i] && !(size[i] > 0) && largest) scale[i] = scale[*largest];
    }
    return scale;
  }

  // The polygons under an affine map (through a mesh, so that a mirror rewinds them).
  std::optional<Polygons> map_polygons(const Polygons& polygons, const Transform& t) {
    Mesh mesh = orvalinth_csg::bsp::to_mesh(polygons);
    // The rebuilt triangles are charged to the budget again, since they are new work.
    if (!take(triangles_of(mesh))) return std::nullopt;
    return merged_quads(orvalinth_csg::bsp::from_mesh(orvalinth_csg::primitive::transformed(mesh, map_of(t))));
  }

  // ---- projection ----

  // OpenSCAD's projection: the children (united, in the projection's own coordinates) cut by
  // the plane z = 0 with `cut`, else their shadow on it. The shadow is the cut at z = 0 of the
  // union of upright prisms, from z = -1 to 1, over the upward faces' outlines. Nothing when
  // the cut or shadow is empty.
  std::optional<std::vector<Region>> projection(const Object& o, const Context& ctx) {
    // Only the resolution is inherited: surrounding moves and extrusions belong to the finished
    // projection, not to the solid being cut.
    Context inner = ctx;
    inner.placement = Transform{};
    inner.plane = Transform{};
    inner.extrude = Extrude{};
    auto child = combine_children(o, inner, BooleanOp::union_);
    if (!child || child->empty()) return std::nullopt;
    Polygons solid;
    if (truth_arg(o.arguments, "cut")) {
      solid = std::move(*child);
    } else {
      std::vector<Polygons> prisms;
      for (const Polygon& p : *child) {
        // On a closed solid the upward faces already cover the whole shadow. Downward faces would
        // cover the same area again, and upright ones cast none.
        if (!(p.normal.z > 1e-12)) continue;
        std::vector<Vec3> top, bottom;
        // The top keeps the face's winding and the bottom reverses it, so both caps face outwards.
        // With the caps at 1 and -1 the plane z = 0 passes through the sides and never lies in a
        // cap.
        for (const Vec3& v : p.vertices) top.push_back({v.x, v.y, 1});
        for (auto it = p.vertices.rbegin(); it != p.vertices.rend(); ++it) bottom.push_back({it->x, it->y, -1});
        Polygons prism;
        if (auto t = Polygon::new_(top)) prism.push_back(std::move(*t));
        if (auto b = Polygon::new_(bottom)) prism.push_back(std::move(*b));
        // An outline too thin to make a proper polygon gives no prism.
        if (prism.size() != 2) continue;
        for (std::size_t i = 0; i < p.vertices.size(); ++i) {
          const Vec3& a = p.vertices[i];
          const Vec3& b = p.vertices[(i + 1) % p.vertices.size()];
          // For an outline that runs counterclockwise, the order low a, low b, high b, high a
          // makes the side face away from the prism.
          if (auto side = Polygon::new_({{a.x, a.y, -1}, {b.x, b.y, -1}, {b.x, b.y, 1}, {a.x, a.y, 1}})) {
            prism.push_back(std::move(*side));
          }
        }
        if (!take(prism.size())) return std::nullopt;
        prisms.push_back(std::move(prism));
      }
      solid = unite(std::move(prisms));
    }
    Mesh mesh = orvalinth_csg::bsp::to_mesh(solid);
    auto regions = section(mesh, false);
    // A solid that only touches the plane from above gives the face it stands on, as in
    // OpenSCAD (a face in the plane, read as below it).
    if (regions.empty()) regions = section(mesh, true);
    if (regions.empty()) return std::nullopt;
    return regions;
  }

  // The regions where the plane z = 0 cuts a closed mesh. A corner at z = 0 counts as above it
  // (below it with `low`), so every crossing edge has one corner strictly on its side of the
  // plane; each triangle across the plane gives
  // one segment, run with the solid on its left seen from above; the segments join end to end
  // into rings: counterclockwise outer rings, clockwise holes, each hole in the smallest outer
  // ring around it.
  static std::vector<Region> section(const Mesh& mesh, bool low) {
    double size = 1;
    for (const Vec3& p : mesh.positions) size = std::max({size, std::fabs(p.x), std::fabs(p.y)});
    // Grid step for deciding that two end points are the same, scaled to the drawing: 1e-7 for
    // coordinates up to 100. For drawings smaller than 1 it stays at 1e-9.
    const double quantum = 1e-9 * size;
    using Key = std::pair<long long, long long>;
    auto key = [&](const Vec2& p) { return Key{std::llround(p.x / quantum), std::llround(p.y / quantum)}; };
    // Takes the lower corner first whichever way the triangle runs. Two triangles sharing an edge
    // thus do the same arithmetic and get the same point. With z = -1 below and z = 3 above, t is
    // 0.25. A corner lying in the plane is returned as it is, without rounding.
    auto cut = [](const Vec3& below, const Vec3& above) {
      if (above.z == 0) return Vec2{above.x, above.y};
      if (below.z == 0) return Vec2{below.x, below.y};
      double t = (0 - below.z) / (above.z - below.z);
      return Vec2{below.x + (above.x - below.x) * t, below.y + (above.y - below.y) * t};
    };
    struct Segment {
      Vec2 from, to;
      bool used = false;
    };
    std::vector<Segment> segments;
    // Maps a start point to the segments leaving it. More than one segment can start where rings
    // touch in a corner.
    std::map<Key, std::vector<std::size_t>> starts;
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
      const Vec3* v[3];
      bool bad = false;
      for (int k = 0; k < 3; ++k) {
        std::uint32_t at = mesh.indices[i + k];
        if (at >= mesh.positions.size()) bad = true;
        v[k] = bad ? nullptr : &mesh.positions[at];
      }
      if (bad) continue;
      auto above = [low](double z) { return low ? z > 0 : z >= 0; };
      bool up[3] = {above(v[0]->z), above(v[1]->z), above(v[2]->z)};
      // A triangle wholly on one side adds nothing, and that includes one lying in the plane: its
      // neighbours across the plane supply the outline.
      if (up[0] == up[1] && up[1] == up[2]) continue;
      std::vector<Vec2> points;
      // With corners on both sides, exactly two of the three edges cross. The ternary keeps the
      // lower corner first for cut().
      for (int k = 0; k < 3; ++k) {
        int j = (k + 1) % 3;
        if (up[k] != up[j]) points.push_back(up[k] ? cut(*v[j], *v[k]) : cut(*v[k], *v[j]));
      }
      if (points.size() != 2) continue;
      Vec3 n = (*v[1] - *v[0]).cross(*v[2] - *v[0]);
      // Along z x n: the inside, against the outward normal, lies to the left.
      Vec2 along{-n.y, n.x};
      Vec2 d{points[1].x - points[0].x, points[1].y - points[0].y};
      // Turns the segment to run along the computed direction. For a wall facing +x that direction
      // is +y, which has the solid, at smaller x, on its left.
      if (d.x * along.x + d.y * along.y < 0) std::swap(points[0], points[1]);
      // A segment whose ends fall on the same grid point would close a ring with itself, so it is
      // dropped.
      if (key(points[0]) == key(points[1])) continue;
      starts[key(points[0])].push_back(segments.size());
      segments.push_back({points[0], points[1]});
    }
    std::vector<std::vector<Vec2>> rings;
    // Follows segments from end to start until the first point comes round again. A segment is
    // marked as used when visited, so it belongs to one ring at most.
    for (std::size_t s0 = 0; s0 < segments.size(); ++s0) {
      if (segments[s0].used) continue;
      std::vector<Vec2> ring;
      std::size_t at = s0;
      Key first = key(segments[s0].from);
      bool closed = false;
      for (std::size_t steps = 0; steps <= segments.size(); ++steps) {
        segments[at].used = true;
        ring.push_back(segments[at].from);
        Key next = key(segments[at].to);
        if (next == first) {
          closed = true;
          break;
        }
        auto it = starts.find(next);
        std::optional<std::size_t> following;
        if (it != starts.end()) {
          // Where several segments start at one point, the first unused one in the order of the
          // triangles is followed.
          for (std::size_t c : it->second) {
            if (!segments[c].used) {
              following = c;
              break;
            }
          }
        }
        if (!following) break;
        at = *following;
      }
      // A chain that ran out of segments, or a ring with fewer than three corners, bounds no area
      // and is left out.
      if (closed && ring.size() >= 3) rings.push_back(std::move(ring));
    }
    std::vector<Region> out;
    std::vector<std::vector<Vec2>> holes;
    for (auto& ring : rings) {
      // The winding given to the segments tells the rings apart: positive area is an outer ring,
      // negative a hole, and zero is dropped.
      double area = orvalinth_2d::region::signed_area(ring);
      if (area > 0) {
        Region r;
        r.outer = std::move(ring);
        out.push_back(std::move(r));
      } else if (area < 0) {
        holes.push_back(std::move(ring));
      }
    }
    for (auto& hole : holes) {
      // The middle of the hole's first edge, clear of the corners it may share with its outer ring.
      Vec2 probe{(hole[0].x + hole[1].x) / 2, (hole[0].y + hole[1].y) / 2};
      Region* best = nullptr;
      double best_area = 0;
      // Rings may nest, as with an island inside a hole. Taking the smallest outer ring around the
      // probe gives the island's own hole to the island and not to the ring around everything. A
      // hole that no ring contains is dropped.
      for (Region& r : out) {
        double area = orvalinth_2d::region::signed_area(r.outer);
        if (ring_contains(r.outer, probe) && (!best || area < best_area)) best = &r, best_area = area;
      }
      if (best) best->holes.push_back(std::move(hole));
    }
    return out;
  }

  // ---- minkowski ----

  // Corners of a polygon list, each once.
  static std::vector<Vec3> corners(const Polygons& polygons) {
    std::vector<Vec3> out;
    for (const Polygon& p : polygons) out.insert(out.end(), p.vertices.begin(), p.vertices.end());
    // Sorting by x, then y, then z puts equal corners side by side, which std::unique needs. The
    // comparison is exact, so corners that differ by rounding both stay.
    std::sort(out.begin(), out.end(), [](const Vec3& a, const Vec3& b) {
      return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Whether the closed surface is convex: every corner on or behind every polygon's plane.
  static bool convex(const Polygons& polygons, const std::vector<Vec3>& points) {
    // The test costs polygons times corners. Above 5e7 it is skipped and the shape counts as not
    // convex: 10000 polygons with 6000 corners already pass that mark.
    if (static_cast<double>(polygons.size()) * static_cast<double>(points.size()) > 5e7) return false;
    double size = 0;
    for (const Vec3& v : points) size = std::max({size, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    // Rounding allowance that grows with the coordinates, with a floor for shapes close to the
    // origin.
    double tolerance = 1e-9 * (size + 1);
    for (const Polygon& p : polygons) {
      for (const Vec3& v : points) {
        // Written as a negated test so that a NaN distance also makes the shape count as not
        // convex.
        if (!(p.normal.dot(v) - p.w <= tolerance)) return false;
      }
    }
    return true;
  }

  // The hull of every sum of a point of `a` and a point of `b`, as polygons; nothing when flat.
  std::optional<Polygons> sum_hull(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    std::vector<Vec3> sums;
    // The list grows to the product of both sizes. minkowski() checks its limit on the number of
    // sums before calling, so that has to happen for any new caller too.
    sums.reserve(a.size() * b.size());
    for (const Vec3& p : a) {
      for (const Vec3& q : b) sums.push_back(p + q);
    }
    Mesh h = orvalinth_csg::hull::hull(sums);
    if (h.indices.empty() || !take(triangles_of(h))) return std::nullopt;
    return orvalinth_csg::bsp::from_mesh(h);
  }

  // The union of polygon lists in pairwise rounds.
  Polygons unite(std::vector<Polygons> lists) {
    // The same pairwise rounds as in build_object(), with a stop as soon as the budget is gone. No
    // lists, or a spent budget, give an empty result.
    while (lists.size() > 1 && !over_budget) {
      std::vector<Polygons> next;
      for (std::size_t i = 0; i + 1 < lists.size(); i += 2) {
        next.push_back(combine(std::move(lists[i]), std::move(lists[i + 1]), BooleanOp::union_));
      }
      if (lists.size() % 2) next.push_back(std::move(lists.back()));
      lists = std::move(next);
    }
    return lists.empty() || over_budget ? Polygons{} : std::move(lists.front());
  }

  // OpenSCAD's minkowski: the children summed in turn. Children are built in their own
  // coordinates and the sum placed afterwards (a sum of placed shapes would move twice). Two
  // convex shapes give the hull of their corner sums; a shape A with a convex B gives the union
  // of A moved by a corner b of B and the hulls of each face of A with B: a point a + b' of the
  // sum either lies in A + b or, walking b' towards b, passes a face of A.
  std::optional<Polygons> minkowski(const Object& o, const Context& ctx) {
    // Bounds the corner sums of one step, which would otherwise grow with the product of the two
    // corner counts.
    constexpr double most_sums = 4e6;
    Context inner = ctx;
    inner.placement = Transform{};
    std::optional<Polygons> acc;
    for (const Object& child : o.children) {
      if (over_budget) return std::nullopt;
      auto r = node(child, inner);
      if (!r || r->empty()) continue;
      if (!acc) {
        acc = std::move(*r);
        continue;
      }
      std::vector<Vec3> a = corners(*acc), b = corners(*r);
      bool a_convex = convex(*acc, a), b_convex = convex(*r, b);
      // Brings the pair into the form the second method needs: the shape that is not convex first,
      // the convex one second. Swapping is allowed because the sum does not depend on the order.
      if (!a_convex && b_convex) {
        // Fine.
      } else if (a_convex && !b_convex) {
        std::swap(*acc, *r);
        std::swap(a, b);
        std::swap(a_convex, b_convex);
      } else if (!a_convex) {
        report("minkowski (of two shapes neither of which is convex)");
        return std::nullopt;
      }
      // At this point a convex first shape means that both are convex, so one hull of all corner
      // sums is the answer.
      if (a_convex) {
        if (static_cast<double>(a.size()) * static_cast<double>(b.size()) > most_sums) {
          report("minkowski (too many corners)");
          return std::nullopt;
        }
        acc = sum_hull(a, b);
        if (!acc) return std::nullopt;
        continue;
      }
      double sums = 0;
      // The sums are made face by face, so the limit is checked against the total over all faces.
      for (const Polygon& f : *acc) sums += static_cast<double>(f.vertices.size()) * static_cast<double>(b.size());
      if (sums > most_sums) {
        report("minkowski (too many corners)");
        return std::nullopt;
      }
      std::vector<Polygons> parts;
      Polygons moved = *acc;
      // Any corner of the convex shape would do for the shift. It exists because empty results
      // were skipped above.
      Transform shift = Transform::translation(b.front());
      auto first = map_polygons(moved, shift);
      if (!first) return std::nullopt;
      parts.push_back(std::move(*first));
      for (const Polygon& f : *acc) {
        // A face whose sum with the convex shape is flat adds no volume and is passed over; a
        // spent budget gives the same nullopt, hence the check that follows.
        if (auto h = sum_hull(f.vertices, b)) parts.push_back(std::move(*h));
        if (over_budget) return std::nullopt;
      }
      acc = unite(std::move(parts));
    }
    if (!acc || acc->empty()) return std::nullopt;
    // The children were built without the placement, so it is applied here, once, to the finished
    // sum.
    return map_polygons(*acc, ctx.placement);
  }

  // Makes the mesh of a 3D primitive in its own coordinates; placed() moves it afterwards. Names
  // other than cube, sphere and cylinder fall through to the polyhedron part.
  Mesh solid(const Object& o, const Context& ctx) {
    namespace primitive = orvalinth_csg::primitive;
    const Arguments& a = o.arguments;
    if (o.name == "cube") {
      Vec3 size{1, 1, 1};
      if (const Value* s = find_arg(a, "size", 0)) {
        if (s->is_number()) {
          size = {s->as_number(), s->as_number(), s->as_number()};
        } else if (s->is_list()) {
          // Missing entries become 1, so cube([2, 3]) is 2 by 3 by 1.
          size = vec3_of(*s, 1);
        }
      }
      primitive::Frame frame;
      // Blocks grow from the frame's origin, so centring moves that origin back by half of each
      // side.
      if (truth_arg(a, "center", 1)) frame.origin = {-size.x / 2, -size.y / 2, -size.z / 2};
      return primitive::block(frame, size.x, size.y, size.z);
    }
    if (o.name == "sphere") {
      double r = radius_of(o);
      return primitive::sphere({0, 0, 0}, fragment_count(r, ctx.fn, ctx.fa, ctx.fs), r);
    }
    if (o.name == "cylinder") {
      double h = number_arg(a, "h", 0).value_or(1);
      double r = radius_of(o);
      // The common radius is the default for both ends, and each end can replace it, a diameter
      // going before a radius. cylinder(h = 10, d = 8, r2 = 1) has 4 at the bottom and 1 at the
      // top.
      double r1 = r, r2 = r;
      if (auto d1 = number_arg(a, "d1")) {
        r1 = *d1 * 0.5;
      } else if (auto v = number_arg(a, "r1", 1)) {
        r1 = *v;
      }
      if (auto d2 = number_arg(a, "d2")) {
        r2 = *d2 * 0.5;
      } else if (auto v = number_arg(a, "r2", 2)) {
        r2 = *v;
      }
      // The larger end sets the number of sides, so a cone ending in a point is as round as its
      // base asks for.
      double larger = std::isnan(r2) ? r1 : std::max(r1, r2);
      primitive::Frame frame;
      if (truth_arg(a, "center", 3)) frame.origin = {0, 0, -h / 2};
      return primitive::frustum(frame, fragment_count(larger, ctx.fn, ctx.fa, ctx.fs), h, r1, r2);
    }
    // polyhedron
    std::vector<Vec3> points;
    if (const Value* p = find_arg(a, "points", 0)) {
      // An entry that is not a list becomes the origin instead of being dropped, because dropping
      // it would shift the indices of all later points.
      for (const Value& e : p->iterable(geometry_cap)) points.push_back(e.is_list() ? vec3_of(e, 0) : Vec3{0, 0, 0});
    }
    const Value* faces = find_arg(a, "faces", 1);
    // `triangles` is consulted when `faces` is not given at all.
    if (!faces) faces = find_arg(a, "triangles");
    // OpenSCAD lists faces clockwise seen from outside; reversing them gives outward triangles.
    return primitive::polyhedron(points, index_lists(faces), false);
  }

  // Pools the corners of all children, already placed by their context, and wraps them once. The
  // children need no union first, and the result must not be placed again.
  std::optional<Polygons> hull(const Object& o, const Context& ctx) {
    std::vector<Vec3> points;
    for (const Object& child : o.children) {
      auto r = node(child, ctx);
      if (!r) continue;
      Mesh m = orvalinth_csg::bsp::to_mesh(*r);
      points.insert(points.end(), m.positions.begin(), m.positions.end());
    }
    Mesh h = orvalinth_csg::hull::hull(points);
    if (h.indices.empty()) return std::nullopt;
    if (!take(triangles_of(h))) return std::nullopt;
    return orvalinth_csg::bsp::from_mesh(h);
  }

  // Sweeps one region into a placed solid according to the enclosing extrusion. The plane
  // transform is applied to the outline first, the placement to the finished mesh.
  Polygons flat(const Region& region, const Context& ctx) {
    namespace sweep = orvalinth_2d::sweep;
    std::vector<std::string> notes;
    Region r = in_plane(region, ctx.plane);
    Mesh mesh;
    std::uint64_t points = r.outer.size();
    for (const auto& h : r.holes) points += h.size();
    switch (ctx.extrude.kind) {
      case ExtrudeKind::Linear: {
        const Extrude& e = ctx.extrude;
        // Bands times ring points, both sides of each band, before the sweep makes them.
        std::uint64_t slices = std::max<std::uint64_t>(e.slices, 1);
        // 20 slices over 100 points are estimated at 4000 triangles. An excessive slice count is
        // replaced by a value just over the limit instead of being multiplied, as the product
        // could wrap.
        std::uint64_t estimate = slices > max_triangles ? max_triangles + 1 : slices * points * 2;
        if (points > max_triangles || !take(estimate)) return {};
        // The estimate served as a check before the sweep allocates anything. It is given back
        // because placed() charges the triangles really made.
        made_ -= estimate;
        mesh = sweep::linear(r, {e.sx, e.sy, e.twist}, slices, e.centre, e.height, &notes);
        break;
      }
      case ExtrudeKind::Rotate: {
        // The segment count comes from the radius of the transformed outline, so moving a profile
        // away from the axis also makes the turn finer.
        std::uint64_t segments = fragment_count(r.radius(), ctx.fn, ctx.fa, ctx.fs);
        mesh = sweep::rotate(r, segments, ctx.extrude.angle, &notes);
        break;
      }
      case ExtrudeKind::Plate: {
        // With no extrusion around it the shape is shown as a thin plate, 0.2 percent of its
        // radius thick but at least 0.001: radius 50 gives 0.1. The mark keeps plates in buckets
        // apart from true solids.
        flat_ = true;
        double thickness = std::max(0.002 * r.radius(), 0.001);
        mesh = sweep::linear(r, {1, 1, 0}, 1, false, thickness, &notes);
        break;
      }
    }
    // What the sweeps lowered or refused (too many points or segments) is said, not dropped.
    for (const std::string& note : notes) report(note);
    auto out = placed(mesh, ctx);
    return out ? std::move(*out) : Polygons{};
  }

  // Sweeps the regions one by one, each on its own, and unites the solids.
  std::optional<Polygons> flats(const std::vector<Region>& regions, const Context& ctx) {
    // United in pairs, then pairs of pairs: a drawing's many strokes stay cheap to join.
    std::vector<Polygons> parts;
    for (const Region& r : regions) {
      Polygons p = flat(r, ctx);
      if (!p.empty()) parts.push_back(std::move(p));
    }
    Polygons all = unite(std::move(parts));
    if (all.empty()) return std::nullopt;
    return all;
  }

  // Reads an object as 2D regions, or gives nullopt if it is not flat. Groups and transforms are
  // followed through a single child, since outlines are not combined here. Transforms act on the
  // regions at once; the plane of the context is left for flat() to apply.
  std::optional<std::vector<Region>> shape_of(const Object& o, Context ctx) {
    if (over_budget) return std::nullopt;
    resolution(o, ctx);
    const std::string& n = o.name;
    const Arguments& a = o.arguments;
    if (n == "square") return std::vector<Region>{square(a)};
    if (n == "polygon") return std::vector<Region>{polygon(a)};
    if (n == "circle") {
      double r = radius_of(o);
      std::vector<std::string> notes;
      Region circle = Region::circle(fragment_count(r, ctx.fn, ctx.fa, ctx.fs), r, &notes);
      for (const std::string& note : notes) report(note);
      return std::vector<Region>{std::move(circle)};
    }
    if (n == "text") {
      std::vector<Region> regions;
      if (const Value* t = find_arg(a, "text", 0); t && t->is_string()) {
        orvalinth_text::Style style;
        style.font = string_arg(a, "font", 2, "");
        style.halign = string_arg(a, "halign", 3, "left");
        style.valign = string_arg(a, "valign", 4, "baseline");
        style.direction = string_arg(a, "direction", 6, "ltr");
        style.size = number_arg(a, "size", 1).value_or(10);
        style.spacing = number_arg(a, "spacing", 5).value_or(1);
        // The text size stands in for the radius when the fineness of the curves is chosen.
        style.fragments = fragment_count(style.size, ctx.fn, ctx.fa, ctx.fs);
        regions = orvalinth_text::outline(t->as_string(), style);
      }
      if (regions.empty()) {
        report("text (no font could be read)");
        return std::nullopt;
      }
      return regions;
    }
    if (n == "projection") return projection(o, ctx);
    if (n == "import" && imports::is_drawing(string_arg(a, "file", 0, ""))) return drawing(o, ctx);
    // This test has to follow the shapes that need no children and precede the cases below, which
    // read children[0], offset() included.
    if (o.children.size() != 1) return std::nullopt;
    if (n == "resize") {
      auto inner = shape_of(o.children[0], ctx);
      if (!inner) return std::nullopt;
      return resized(*inner, a);
    }
    if (n == "offset") return offset(o, ctx);
    if (n == "union" || n == "group" || n == "render") return shape_of(o.children[0], ctx);
    if (n == "translate" || n == "rotate" || n == "scale" || n == "mirror" || n == "multmatrix") {
      auto inner = shape_of(o.children[0], ctx);
      if (!inner) return std::nullopt;
      // The child's regions already carry their inner transforms, so this outer one is applied
      // last.
      Transform t = transform_of(a, n);
      for (Region& r : *inner) r = in_plane(r, t);
      return inner;
    }
    return std::nullopt;
  }

  // Relies on shape_of() having checked that there is exactly one child. `r` goes before `delta`,
  // and with neither the outline grows by 1 with round corners.
  std::optional<std::vector<Region>> offset(const Object& o, const Context& ctx) {
    auto inner = shape_of(o.children[0], ctx);
    if (!inner) return std::nullopt;
    const Arguments& a = o.arguments;
    orvalinth_2d::offset::OffsetJoin join;
    double distance;
    if (auto r = number_arg(a, "r", 0)) {
      distance = *r;
      // A negative r shrinks the outline, so the arc fineness is taken from its absolute value
      // while the distance keeps its sign.
      join = orvalinth_2d::offset::Round{fragment_count(std::fabs(*r), ctx.fn, ctx.fa, ctx.fs)};
    } else if (auto d = number_arg(a, "delta")) {
      distance = *d;
      if (truth_arg(a, "chamfer")) {
        join = orvalinth_2d::offset::Chamfer{};
      } else {
        // Straight joins: the mitre point whatever the angle.
        join = orvalinth_2d::offset::Miter{1e6};
      }
    } else {
      distance = 1;
      join = orvalinth_2d::offset::Round{fragment_count(1, ctx.fn, ctx.fa, ctx.fs)};
    }
    std::vector<Region> out;
    for (const Region& r : *inner) {
      Region grown = orvalinth_2d::offset::offset(r, join, distance);
      // Shrinking can use up a region entirely; fewer than three corners left means that it is
      // gone.
      if (grown.outer.size() >= 3) out.push_back(std::move(grown));
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  // Scales all regions together by one common box, so their positions relative to each other are
  // kept in proportion.
  static std::vector<Region> resized(std::vector<Region> regions, const Arguments& a) {
    auto [size, automatic] = resize_arguments(a, 2);
    double lo_x = std::numeric_limits<double>::infinity(), hi_x = -lo_x, lo_y = lo_x, hi_y = -lo_x;
    // Outer rings are enough for the box, since holes lie inside them. With no usable point the
    // extent stays negative and resize_scales() leaves the scale at 1.
    for (const Region& r : regions) {
      for (const Vec2& p : r.outer) {
        if (!std::isnan(p.x)) lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
        if (!std::isnan(p.y)) lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
      }
    }
    std::array<double, 3> scale = resize_scales(size, automatic, {hi_x - lo_x, hi_y - lo_y, 0});
    Transform t{{scale[0], 0, 0}, {0, scale[1], 0}, {0, 0, 1}, {0, 0, 0}};
    for (Region& r : regions) r = in_plane(r, t);
    return regions;
  }

  // A reference, so the file source must outlive the builder.
  const orvalinth::neighbours::Neighbours& files_;
  // The look buckets of the object being built.
  std::vector<Painted> painted_;
  // The look in force while node() runs, needed when it meets a background child.
  Paint paint_;
  // Colour and alpha found by node() below the object that collect() handed over.
  std::optional<Rgb> colour_override_;
  std::optional<float> alpha_override_;
  // Messages already given, kept across all objects of the build.
  std::unordered_set<std::string> reported_;
  // Set by flat() when it makes a plate.
  bool flat_ = false;
  // Running charge for the whole build, intermediate results included.
  std::uint64_t made_ = 0;
};

}  // namespace

namespace {
// Declared ahead so that build() can call it; the definition needs functions that come later.
orvalinth::Result<Built, std::string> build_here(const std::vector<Object>& objects,
                                                 const orvalinth::neighbours::Neighbours& files);
}  // namespace

// Number of sides for a circle of radius r. A positive fn decides alone, with at least 3.
// Otherwise the coarser of the angle and length rules applies, with at least 5: with fa = 12 and
// fs = 2, radius 10 gives min(30, 31.4) = 30, and radius 3 gives 9.42 rounded up to 10. A tiny,
// negative or NaN radius gives 3.
std::uint64_t fragment_count(double r, double fn, double fa, double fs) {
  if (!(r >= 1e-6)) return 3;
  if (fn > 0) return std::max<std::uint64_t>(to_unsigned(fn), 3);
  // The lower bound of 0.01 keeps a zero or negative setting from dividing by zero or turning the
  // count negative.
  double a = 360 / std::max(fa, 0.01);
  double b = 2 * std::numbers::pi * r / std::max(fs, 0.01);
  double m = std::isnan(b) ? a : std::min(a, b);
  return std::max<std::uint64_t>(to_unsigned(std::ceil(m)), 5);
}

// A diameter goes before a radius, and 1 is used when neither is a number.
double radius_of(const Object& o) {
  if (auto d = number_arg(o.arguments, "d")) return *d * 0.5;
  if (auto r = number_arg(o.arguments, "r")) return *r;
  // OpenSCAD reads sphere(r) and circle(r) by position as well; a named r that is not a
  // number still keeps the position from counting.
  if ((o.name == "sphere" || o.name == "circle") && !find_arg(o.arguments, "r")) {
    if (auto r = number_arg(o.arguments, "", 0)) return *r;
  }
  return 1;
}

// Gives the colour, if one could be read, and the alpha separately, because color() may change the
// alpha alone.
std::pair<std::optional<Rgb>, float> color_of(const Arguments& a) {
  float alpha = 1;
  if (auto v = number_arg(a, "alpha", 1)) alpha = static_cast<float>(*v);
  const Value* c = find_arg(a, "c", 0);
  if (!c) return {std::nullopt, alpha};
  if (c->is_list()) {
    Rgb rgb{static_cast<float>(component(*c, 0, 1)), static_cast<float>(component(*c, 1, 1)),
            static_cast<float>(component(*c, 2, 1))};
    // A fourth list entry overrides the alpha argument: color([1, 0, 0, 0.5], 0.2) has alpha 0.5.
    if (c->as_list().size() > 3 && c->as_list()[3].is_number()) alpha = static_cast<float>(c->as_list()[3].as_number());
    return {rgb, alpha};
  }
  if (c->is_string()) {
    struct Named {
      const char* name;
      float r, g, b;
    };
    static constexpr Named table[] = {
        {"red", 1, 0, 0},         {"green", 0, 0.5f, 0},        {"blue", 0, 0, 1},          {"cyan", 0, 1, 1},
        {"magenta", 1, 0, 1},     {"yellow", 1, 1, 0},          {"black", 0, 0, 0},         {"white", 1, 1, 1},
        {"gray", 0.5f, 0.5f, 0.5f}, {"grey", 0.5f, 0.5f, 0.5f}, {"silver", 0.75f, 0.75f, 0.75f},
        {"orange", 1, 0.65f, 0},  {"pink", 1, 0.75f, 0.8f},     {"gold", 1, 0.84f, 0},      {"brown", 0.65f, 0.16f, 0.16f},
        {"purple", 0.5f, 0, 0.5f},
    };
    // Names are compared in lower case, so "Red" is found. A string that is not in the table gives
    // no colour but keeps the alpha.
    std::string lower = orvalinth::to_lower_ascii(c->as_string());
    for (const Named& n : table) {
      if (lower == n.name) return {Rgb{n.r, n.g, n.b}, alpha};
    }
  }
  return {std::nullopt, alpha};
}

// Rotation by the right-hand rule about an axis through the origin. The axis may have any length,
// and one of practically zero length gives the identity. About z by 90 degrees, the x axis goes to
// (0, 1, 0) and the y axis to (-1, 0, 0).
Transform about_axis(const Vec3& axis, double degrees) {
  double l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (!(l > 1e-30)) return Transform{};
  Vec3 n{axis.x / l, axis.y / l, axis.z / l};
  double t = degrees * 0.017453292519943295;
  double c = std::cos(t), s = std::sin(t), k = 1 - c;
  // Columns of c I + s [n]x + (1 - c) n n^T.
  Vec3 x{c + k * n.x * n.x, s * n.z + k * n.x * n.y, -s * n.y + k * n.x * n.z};
  Vec3 y{-s * n.z + k * n.y * n.x, c + k * n.y * n.y, s * n.x + k * n.y * n.z};
  Vec3 z{s * n.y + k * n.z * n.x, -s * n.x + k * n.z * n.y, c + k * n.z * n.z};
  return Transform{x, y, z, {0, 0, 0}};
}

namespace {

// Three readings in order: an angle about a given axis, a list of angles about x, y and z, or a
// single angle about z. An axis of zero length falls through to the other two.
Transform rotate(const Arguments& args) {
  const Value* a = find_arg(args, "a", 0);
  const Value* v = find_arg(args, "v", 1);
  if (v && v->is_list()) {
    Vec3 axis = vec3_of(*v, 0);
    if (std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z) > 1e-12) {
      return about_axis(axis, a && a->is_number() ? a->as_number() : 0);
    }
  }
  if (a && a->is_list()) {
    Vec3 angles = vec3_of(*a, 0);
    Transform rx = about_axis({1, 0, 0}, angles.x);
    Transform ry = about_axis({0, 1, 0}, angles.y);
    Transform rz = about_axis({0, 0, 1}, angles.z);
    // The rightmost factor acts first, so the turns happen about x, then y, then z. rotate([90, 0,
    // 90]) takes (0, 1, 0) to (0, 0, 1), which the z turn then leaves in place.
    return rz.compose(ry).compose(rx);
  }
  return about_axis({0, 0, 1}, a && a->is_number() ? a->as_number() : 0);
}

}  // namespace

// Unusable arguments and unknown names give the identity, so such an object leaves its children
// where they are.
Transform transform_of(const Arguments& args, const std::string& name) {
  if (name == "translate") {
    const Value* v = find_arg(args, "v", 0);
    if (!v || !v->is_list()) return Transform{};
    return Transform::translation(vec3_of(*v, 0));
  }
  if (name == "scale") {
    const Value* v = find_arg(args, "v", 0);
    if (v && v->is_number()) {
      double s = v->as_number();
      return Transform{{s, 0, 0}, {0, s, 0}, {0, 0, s}, {0, 0, 0}};
    }
    if (v && v->is_list()) {
      // A missing entry becomes 1, so scale([2]) stretches x and leaves y and z.
      Vec3 s = vec3_of(*v, 1);
      return Transform{{s.x, 0, 0}, {0, s.y, 0}, {0, 0, s.z}, {0, 0, 0}};
    }
    return Transform{};
  }
  if (name == "mirror") {
    const Value* v = find_arg(args, "v", 0);
    Vec3 m = v && v->is_list() ? vec3_of(*v, 0) : Vec3{0, 0, 0};
    double l = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    // The mirror plane is given by its normal, which may have any length. Without a direction
    // there is no plane, and nothing is mirrored.
    if (!(l > 1e-30)) return Transform{};
    Vec3 n{m.x / l, m.y / l, m.z / l};
    // Columns of I - 2 n n^T, the reflection in the plane through the origin with unit normal n.
    // For n = (1, 0, 0) the x axis becomes (-1, 0, 0) and the others stay.
    return Transform{{1 - 2 * n.x * n.x, -2 * n.y * n.x, -2 * n.z * n.x},
                     {-2 * n.x * n.y, 1 - 2 * n.y * n.y, -2 * n.z * n.y},
                     {-2 * n.x * n.z, -2 * n.y * n.z, 1 - 2 * n.z * n.z},
                     {0, 0, 0}};
  }
  if (name == "multmatrix") {
    const Value* m = find_arg(args, "m", 0);
    if (!m || !m->is_list()) return Transform{};
    // Starting from the identity means that missing rows, short rows and entries that are not
    // numbers keep their neutral value. A fourth row is not read.
    double e[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    auto rows = m->iterable(16);
    for (std::size_t i = 0; i < 3 && i < rows.size(); ++i) {
      auto entries = rows[i].iterable(16);
      for (std::size_t j = 0; j < 4 && j < entries.size(); ++j) {
        if (entries[j].is_number()) e[i][j] = entries[j].as_number();
      }
    }
    // The script gives rows and Transform holds columns, so the entries are read transposed; the
    // fourth column is the offset.
    return Transform{{e[0][0], e[1][0], e[2][0]}, {e[0][1], e[1][1], e[2][1]}, {e[0][2], e[1][2], e[2][2]},
                     {e[0][3], e[1][3], e[2][3]}};
  }
  if (name == "rotate") return rotate(args);
  return Transform{};
}

Region square(const Arguments& a) {
  double w = 1, h = 1;
  if (const Value* s = find_arg(a, "size", 0)) {
    if (s->is_number()) {
      w = h = s->as_number();
    } else if (s->is_list()) {
      w = component(*s, 0, 1);
      h = component(*s, 1, 1);
    }
  }
  Region r = Region::square(w, h);
  if (truth_arg(a, "center", 1)) {
    // The outline starts with its corner at the origin, so centring shifts it by half of each
    // side.
    for (Vec2& p : r.outer) p = Vec2{p.x - w / 2, p.y - h / 2};
  }
  return r;
}

// Without paths the points form one outline in the order given. With paths, the first is the outer
// ring and the rest are holes: paths [[0, 1, 2, 3], [4, 5, 6]] make a four-sided outline with a
// triangular hole.
Region polygon(const Arguments& a) {
  std::vector<Vec2> points;
  if (const Value* p = find_arg(a, "points", 0)) {
    for (const Value& e : p->iterable(geometry_cap)) {
      // A malformed point becomes the origin so that later indices still meet their points.
      points.push_back(e.is_list() ? Vec2{component(e, 0, 0), component(e, 1, 0)} : Vec2{0, 0});
    }
  }
  auto paths = index_lists(find_arg(a, "paths", 1));
  Region r;
  if (paths.empty()) {
    r.outer = std::move(points);
    return r;
  }
  for (std::size_t k = 0; k < paths.size(); ++k) {
    std::vector<Vec2> ring;
    for (std::uint32_t i : paths[k]) {
      // An index outside the points is skipped, which also removes those that index_lists()
      // clamped.
      if (i < points.size()) ring.push_back(points[i]);
    }
    if (k == 0) {
      r.outer = std::move(ring);
    } else {
      r.holes.push_back(std::move(ring));
    }
  }
  return r;
}

// Even-odd test: counts the edges crossed by a ray from p towards larger x, an odd count meaning
// inside. It works for either winding.
bool ring_contains(const std::vector<Vec2>& ring, const Vec2& p) {
  bool in = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    // The strict comparison on both ends counts a corner at the height of p for one side only, and
    // it rules out level edges, which would divide by zero below.
    if ((ring[i].y > p.y) != (ring[j].y > p.y) &&
        p.x < (ring[j].x - ring[i].x) * (p.y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x) {
      in = !in;
    }
  }
  return in;
}

// Applies the x and y parts of a 3D transform to an outline. Whatever the transform does along z
// is dropped, so a move in z has no effect on a flat shape.
Region in_plane(const Region& region, const Transform& t) {
  auto map = [&](const Vec2& p) {
    return Vec2{p.x * t.x.x + p.y * t.y.x + t.origin.x, p.x * t.x.y + p.y * t.y.y + t.origin.y};
  };
  Region out;
  out.outer.reserve(region.outer.size());
  for (const Vec2& p : region.outer) out.outer.push_back(map(p));
  for (const auto& h : region.holes) {
    std::vector<Vec2> ring;
    ring.reserve(h.size());
    for (const Vec2& p : h) ring.push_back(map(p));
    out.holes.push_back(std::move(ring));
  }
  return out;
}

// The recursion is as deep as the script's nesting, so it goes through deep_stack. The lambda
// writes `result` by reference, and it is read after run() has reported success. A null `files` is
// replaced by a source without files.
orvalinth::Result<Built, std::string> build(const std::vector<Object>& objects,
                                            const orvalinth::neighbours::Neighbours* files) {
  std::optional<orvalinth::Result<Built, std::string>> result;
  orvalinth::neighbours::NoNeighbours none;
  if (!deep_stack::run([&] { result.emplace(build_here(objects, files ? *files : none)); })) {
    return orvalinth::unexpected(std::string("no thread could be started for the geometry"));
  }
  return std::move(*result);
}

namespace {

// One builder serves all objects, which is what makes the budget and the removal of repeated
// messages span the whole model.
orvalinth::Result<Built, std::string> build_here(const std::vector<Object>& objects,
                                                 const orvalinth::neighbours::Neighbours& files) {
  Builder builder(files);
  // An object marked to be shown alone replaces the whole model. It starts from a fresh context,
  // so moves and colours of the objects around it do not apply.
  if (const Object* only = find_show_only(objects)) {
    builder.build_object(*only);
  } else {
    for (const Object& o : objects) {
      builder.build_object(o);
      if (builder.over_budget) break;
    }
  }
  // Solids finished before the budget ran out are discarded, so the caller gets a complete model
  // or an error.
  if (builder.over_budget) {
    return orvalinth::unexpected("triangle budget exceeded: more than " + std::to_string(max_triangles) +
                                 " triangles made");
  }
  return std::move(builder.built);
}

}  // namespace

}  // namespace orvalinth_openscad::geometry
