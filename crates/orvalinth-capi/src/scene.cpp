// The scene handle: construction, the per-node copies it keeps, close and the schema texts.
#include "scene.hpp"

#include <cmath>
#include <type_traits>

#include "boundary.hpp"
#include "orvalinth/overloaded.hpp"

namespace orvalinth_capi {

// Builds the handle a caller holds and the flat copies behind its views. scene_of moves a parsed
// document in and sets up empty once-slots; an accessor fills a slot on first request, through
// builders such as Narrowed::of or Lines::of_coloured, and hands out pointers into it. Those
// pointers stay good until orvalinth_close deletes the scene. Slots are indexed without a bounds
// check, so an index must be validated first, for instance by owner or scene_has_node.
Narrowed Narrowed::of(const orvalinth::Mesh& mesh) {
  Narrowed out;
  // Only attribute lists with one entry per position are kept (see orvalinth_node_mesh64).
  const std::size_t n = mesh.positions.size();
  out.positions.reserve(n * 3);
  for (const auto& p : mesh.positions) {
    out.positions.insert(out.positions.end(), {narrow(p.x), narrow(p.y), narrow(p.z)});
  }
  // With 4 positions, 4 normals give 12 floats; 3 normals give none, and view() then reports a
  // null pointer for them.
  if (mesh.normals.size() == n) {
    out.normals.reserve(n * 3);
    for (const auto& normal : mesh.normals)
      out.normals.insert(out.normals.end(), {narrow(normal.x), narrow(normal.y), narrow(normal.z)});
  }
  if (mesh.uvs.size() == n) {
    out.uvs.reserve(n * 2);
    for (const auto& uv : mesh.uvs) out.uvs.insert(out.uvs.end(), {narrow(uv[0]), narrow(uv[1])});
  }
  if (mesh.colours.size() == n) {
    out.colors.reserve(n * 4);
    for (const auto& c : mesh.colours) out.colors.insert(out.colors.end(), c.begin(), c.end());
  }
  out.indices = mesh.indices;
  return out;
}

// Borrows the vectors' storage, so the view holds only while this object lives and its vectors are
// unchanged.
OrvalinthMeshView Narrowed::view() const noexcept {
  OrvalinthMeshView view{};
  // Without positions the whole view stays zeroed, even if indices are present.
  if (positions.empty()) return view;
  view.positions = positions.data();
  view.normals = normals.empty() ? nullptr : normals.data();
  view.uvs = uvs.empty() ? nullptr : uvs.data();
  view.colors = colors.empty() ? nullptr : colors.data();
  view.indices = indices.data();
  // Three floats make one vertex: 12 floats count as 4.
  view.vertex_count = low32(positions.size() / 3);
  view.index_count = low32(indices.size());
  return view;
}

// Flattens the lines into one point array, with point_counts telling them apart. Lines of 5, 1 and
// 2 points give the counts 5 and 2 and 21 floats.
Lines Lines::of_coloured(const std::vector<orvalinth::Polyline>& polylines, const std::vector<orvalinth::Rgba>& colours) {
  Lines out;
  const bool use_colours = !colours.empty() && colours.size() == polylines.size();
  bool any_set = false;
  for (std::size_t i = 0; i < polylines.size(); ++i) {
    const auto& line = polylines[i];
    // Skipping before the colour is pushed keeps one colour per kept line, while i still addresses
    // both inputs.
    if (line.size() < 2) continue;
    out.point_counts.push_back(low32(line.size()));
    for (const auto& p : line) {
      out.points.insert(out.points.end(), {narrow(p.x), narrow(p.y), narrow(p.z)});
    }
    if (use_colours) {
      out.colors.insert(out.colors.end(), colours[i].begin(), colours[i].end());
      // A NaN alpha counts as set.
      if (!(colours[i][3] < 0)) any_set = true;
    }
  }
  // One alpha that is not negative keeps the whole array, negative entries included; otherwise
  // every colour goes.
  if (!any_set) out.colors.clear();
  return out;
}

namespace {
// A coordinate in the precision of a view: doubles as they are, floats narrowed.
template <class F>
F as(double value) noexcept {
  // The branch is chosen by type, so a double never passes through narrow and loses no precision.
  if constexpr (std::is_same_v<F, float>) return narrow(value);
  else return value;
}
}  // namespace

// Each segment becomes four control points of three values and four weights: 2 segments give 24
// point values and 8 weights. A null list gives an empty result.
template <class F>
CurvesOf<F> CurvesOf<F>::of(const std::vector<orvalinth::RationalBezier>* segments) {
  CurvesOf out;
  if (segments == nullptr) return out;
  out.points.reserve(segments->size() * 12);
  out.weights.reserve(segments->size() * 4);
  for (const auto& segment : *segments) {
    for (int i = 0; i < 4; ++i) {
      const auto& p = segment.points[i];
      out.points.insert(out.points.end(), {as<F>(p.x), as<F>(p.y), as<F>(p.z)});
      out.weights.push_back(as<F>(segment.weights[i]));
    }
  }
  out.segment_count = low32(segments->size());
  return out;
}
// The template's body is in this source, not in the header, so other sources can link only to the
// precisions instantiated here.
template struct CurvesOf<float>;
template struct CurvesOf<double>;

// Entry i of the result belongs to node.properties[i], and orvalinth_node_attribute reads both
// with one index. A property without a text is therefore still pushed.
std::vector<Text::Property> Text::properties_of(const orvalinth::Node& node) {
  std::vector<Property> out;
  out.reserve(node.properties.size());
  for (const auto& property : node.properties) {
    Property made{c_string(property.name), std::nullopt};
    // Numbers and booleans fall to the last lambda and keep an absent value; their accessor reads
    // them from the document instead.
    std::visit(orvalinth::overloaded{
                   [&](const orvalinth::Value::Text& t) { made.value = c_string(t.text); },
                   [&](const orvalinth::Value::List&) { made.value = c_string(property.value.display()); },
                   [&](const orvalinth::Value::Reference& r) { made.value = c_string(r.text); },
                   [](const auto&) {},
               },
               property.value.kind);
    out.push_back(std::move(made));
  }
  return out;
}

// The caller owns the returned pointer and gives it back through orvalinth_close. Until release(),
// the unique_ptr frees the scene if a step throws.
OrvalinthScene* scene_of(CadDocument document, const Convention& convention, std::optional<std::string> source_name,
                         std::uint64_t placement_limit) {
  const std::size_t n = document.nodes.size();
  auto scene = std::make_unique<OrvalinthScene>();
  // The drawn copies; a document whose instances stand for more than the cap says what was left out.
  auto placements = orvalinth::placement::placement_list(document, placement_limit);
  // The note must be added before texts.diagnostics is sized below: 2 diagnostics plus the note
  // need 3 slots, and without its slot the note could not be read.
  if (placements.truncated) {
    const std::string cap = std::to_string(placement_limit);
    document.diagnostics.push_back("the instances stand for more than " + cap + " placed copies; only the first " +
                                   cap + " are drawn");
  }
  auto& texts = scene->texts;
  texts.names = Slots<std::string>(n);
  texts.kinds = Slots<std::string>(n);
  texts.ids = Slots<std::string>(n);
  texts.properties = Slots<std::vector<Text::Property>>(n);
  texts.diagnostics = Slots<std::string>(document.diagnostics.size());
  texts.generators = Slots<std::string>(n);
  texts.link_names = Slots<std::string>(document.kinematics.links.size());
  texts.joint_names = Slots<std::string>(document.kinematics.joints.size());
  scene->meshes = Slots<Narrowed>(n);
  scene->edges = Slots<Lines>(n);
  scene->curves = Slots<Lines>(n);
  scene->isocurves = Slots<Lines>(n);
  scene->surface_edges = Slots<Lines>(n);
  scene->surface_isocurves = Slots<Lines>(n);
  scene->proxy_meshes = Slots<Narrowed>(n);
  scene->surfaces = Slots<orvalinth::gpu_pack::Flat>(n);
  // A FitSlot holds a mutex and cannot be moved, so the array is made in place. Without nodes the
  // pointer stays null.
  if (n != 0) scene->collisions = std::make_unique<FitSlot[]>(n);
  scene->lods = Slots<std::vector<orvalinth_lod::Level>>(n);
  scene->bound_samples = Slots<std::optional<orvalinth::gpu_surface::BoundSamples>>(n);
  scene->edge_beziers = Slots<Curves>(n);
  scene->curve_beziers = Slots<Curves>(n);
  scene->isocurve_beziers = Slots<Curves>(n);
  scene->edge_beziers64 = Slots<Curves64>(n);
  scene->curve_beziers64 = Slots<Curves64>(n);
  scene->isocurve_beziers64 = Slots<Curves64>(n);
  scene->instance_targets.assign(n, 0);
  // If only node 3 of four is an instance, of node 1, the flags become 0, 1, 0, 0. A target
  // outside the node list is skipped, as it would write past the vector.
  for (const auto& node : document.nodes) {
    if (node.instance_of && *node.instance_of < n) scene->instance_targets[*node.instance_of] = 1;
  }
  scene->placements = std::move(placements.list);
  scene->convention = convention;
  // A name with an embedded NUL is dropped whole, whereas c_string cuts other texts short.
  if (source_name && source_name->find('\0') == std::string::npos) scene->source_name = std::move(source_name);
  // Moved last, because the slot sizes and instance flags above are read from it.
  scene->document = std::move(document);
  return scene.release();
}

bool scene_has_node(const OrvalinthScene* scene, std::uint32_t node) {
  if (scene == nullptr) {
    set_error("no scene given");
    return false;
  }
  const auto count = scene->document.nodes.size();
  if (node >= count) {
    set_error("no node " + std::to_string(node) + ": the scene has " + std::to_string(count));
    return false;
  }
  return true;
}

// Elements 0-2, 4-6 and 8-10 are the axes and 12-14 the origin.
orvalinth::math::Transform transform_of(const double* m) noexcept {
  if (m == nullptr) return orvalinth::math::Transform::identity();
  return {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}, {m[12], m[13], m[14]}};
}

void write_transform(const orvalinth::math::Transform& t, double out[16]) noexcept {
  const double values[16] = {t.x.x, t.x.y, t.x.z, 0, t.y.x, t.y.y, t.y.z, 0,
                             t.z.x, t.z.y, t.z.z, 0, t.origin.x, t.origin.y, t.origin.z, 1};
  for (int i = 0; i < 16; ++i) out[i] = values[i];
}

}  // namespace orvalinth_capi

// Slots are keyed by the result, so instances share their target's copies. If node 7 has no
// geometry and instances node 2, the answer is 2; if node 2 has none either, it is absent.
std::optional<orvalinth::NodeIndex> OrvalinthScene::owner(std::uint32_t index) const noexcept {
  const orvalinth::Node* n = node(index);
  if (n == nullptr) return std::nullopt;
  if (n->has_geometry) return index;
  if (n->instance_of) {
    const orvalinth::Node* m = document.node(*n->instance_of);
    if (m != nullptr && m->has_geometry) return *n->instance_of;
  }
  return std::nullopt;
}

// An absent mesh is stored as an empty copy, and the filled slot is not tried again.
const orvalinth_capi::Narrowed& OrvalinthScene::narrowed(orvalinth::NodeIndex owner) {
  return meshes[owner].get_or_init([&] {
    const orvalinth::Mesh* mesh = document.get_mesh(owner);
    return mesh ? orvalinth_capi::Narrowed::of(*mesh) : orvalinth_capi::Narrowed{};
  });
}

// Simplifies the document's own mesh, not the narrowed copy.
const std::vector<orvalinth_lod::Level>& OrvalinthScene::lods_of(orvalinth::NodeIndex owner) {
  return lods[owner].get_or_init([&] {
    const orvalinth::Mesh* mesh = document.get_mesh(owner);
    return mesh ? orvalinth_lod::levels(*mesh, orvalinth_capi::lod_level_count) : std::vector<orvalinth_lod::Level>{};
  });
}

using namespace orvalinth_capi;

namespace {

// The display text of the first document property with this exact name, or "".
const char* schema_text(OrvalinthScene* scene, OnceLock<std::string>& slot, std::string_view name) {
  // The slot keeps the string alive behind the returned pointer. A missing property is stored as
  // an empty text, so the answer is then "" and not NULL.
  return slot
      .get_or_init([&] {
        for (const auto& property : scene->document.properties) {
          if (property.name == name) return c_string(property.value.display());
        }
        return std::string();
      })
      .c_str();
}

}  // namespace

extern "C" {

// Ends the life of every text and view pointer taken from the scene. NULL is allowed and does
// nothing.
ORVALINTH_EXPORT void orvalinth_close(OrvalinthScene* scene) { delete scene; }

ORVALINTH_EXPORT const char* orvalinth_schema(OrvalinthScene* scene) {
  if (scene == nullptr) return nullptr;
  return guarded<const char*>(nullptr, [&] { return schema_text(scene, scene->texts.schema, "Schema"); });
}

ORVALINTH_EXPORT const char* orvalinth_schema_read(OrvalinthScene* scene) {
  if (scene == nullptr) return nullptr;
  return guarded<const char*>(nullptr, [&] { return schema_text(scene, scene->texts.schema_read, "Schema read"); });
}

}  // extern "C"
