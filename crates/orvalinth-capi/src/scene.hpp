#pragma once
// The scene handle: the parsed document and everything the library hands out about it, each made
// on first request in a once-filled slot and kept until orvalinth_close.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalinth.h"
#include "orvalinth/collision.hpp"
#include "orvalinth/convention.hpp"
#include "orvalinth/document.hpp"
#include "orvalinth/gpu_pack.hpp"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth/once.hpp"
#include "orvalinth/placement.hpp"
#include "orvalinth_lod/lod.hpp"

namespace orvalinth_capi {

using orvalinth::CadDocument;
using orvalinth::Convention;
using orvalinth::NodeIndex;
using orvalinth::OnceLock;

// The simplified levels each mesh has above its full level.
inline constexpr std::uint32_t lod_level_count = 3;

// A text as handed out: the text up to its first NUL byte (std::string keeps the terminator).
inline std::string c_string(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

// A fixed-size list of once slots, one per item.
template <class T>
class Slots {
 public:
  Slots() = default;
  explicit Slots(std::size_t n) : slots_(n ? std::make_unique<OnceLock<T>[]>(n) : nullptr), size_(n) {}
  std::size_t size() const noexcept { return size_; }
  OnceLock<T>& operator[](std::size_t i) const noexcept { return slots_[i]; }

 private:
  std::unique_ptr<OnceLock<T>[]> slots_;
  std::size_t size_ = 0;
};

// The f32 copy of a mesh.
struct Narrowed {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> uvs;
  std::vector<float> colors;
  std::vector<std::uint32_t> indices;

  static Narrowed of(const orvalinth::Mesh& mesh);
  OrvalinthMeshView view() const noexcept;
};

// f32 polylines with optional per-polyline colours.
struct Lines {
  std::vector<float> points;
  std::vector<std::uint32_t> point_counts;
  std::vector<float> colors;

  // Polylines of fewer than two points are dropped with their colour; colours are used only when
  // there is exactly one per polyline, and dropped when none of the kept ones is set.
  static Lines of_coloured(const std::vector<orvalinth::Polyline>& polylines, const std::vector<orvalinth::Rgba>& colours);
};

// Rational cubic Bezier segments in f32 (Curves) or f64 (Curves64).
template <class F>
struct CurvesOf {
  std::vector<F> points;
  std::vector<F> weights;
  std::uint32_t segment_count = 0;

  static CurvesOf of(const std::vector<orvalinth::RationalBezier>* segments);
};
using Curves = CurvesOf<float>;
using Curves64 = CurvesOf<double>;

// A node's collision fit as handed out: the fit, its hull points narrowed to three floats each,
// and the triangle limit it was made with.
struct Fitted {
  orvalinth::collision::Collision fit;
  std::vector<float> points;
  std::uint32_t limit = 0;

  static Fitted of(const orvalinth::Mesh& mesh, std::uint32_t limit);
};

// One node's collision slot: a fit replaced under the mutex when another limit is asked for.
struct FitSlot {
  std::mutex lock;
  std::optional<Fitted> fitted;
};

// The handed-out texts of a scene.
struct Text {
  struct Property {
    std::string name;
    std::optional<std::string> value;
  };
  Slots<std::string> names, kinds, ids;
  Slots<std::vector<Property>> properties;
  Slots<std::string> diagnostics;
  Slots<std::string> generators;
  Slots<std::string> link_names, joint_names;
  OnceLock<std::string> schema, schema_read;

  // A node's property texts: the name, and the value text of text, list and reference values.
  static std::vector<Property> properties_of(const orvalinth::Node& node);
};

}  // namespace orvalinth_capi

struct OrvalinthScene {
  orvalinth::CadDocument document;
  orvalinth_capi::Text texts;
  orvalinth_capi::Slots<orvalinth_capi::Narrowed> meshes;
  orvalinth_capi::Slots<orvalinth_capi::Lines> edges, curves, isocurves, surface_edges, surface_isocurves;
  orvalinth_capi::Slots<orvalinth_capi::Narrowed> proxy_meshes;
  orvalinth_capi::Slots<orvalinth::gpu_pack::Flat> surfaces;  // packed GPU surfaces, file frame
  std::unique_ptr<orvalinth_capi::FitSlot[]> collisions;      // one per node
  orvalinth_capi::Slots<std::vector<orvalinth_lod::Level>> lods;  // simplified levels, coarsest last
  orvalinth_capi::Slots<std::optional<orvalinth::gpu_surface::BoundSamples>> bound_samples;
  std::vector<orvalinth::placement::Placement> placements;
  std::vector<unsigned char> instance_targets;  // one flag per node
  orvalinth_capi::Slots<orvalinth_capi::Curves> edge_beziers, curve_beziers, isocurve_beziers;
  orvalinth_capi::Slots<orvalinth_capi::Curves64> edge_beziers64, curve_beziers64, isocurve_beziers64;
  orvalinth::Convention convention;
  std::optional<std::string> source_name;
  std::atomic<std::uint64_t> realized{0};
  std::atomic<std::uint64_t> realize_total{0};
  std::mutex geometry_diagnostics_lock;
  std::optional<std::vector<std::string>> geometry_diagnostics;  // absent before the first count
  std::mutex svg_lock;
  std::optional<std::string> svg_text;
  std::atomic<bool> cancel{false};

  // The node at a u32 index, or nullptr.
  const orvalinth::Node* node(std::uint32_t index) const noexcept { return document.node(index); }
  // The node whose geometry answers for `index`: the node itself when it has geometry, else the
  // node it instances when that one has geometry (one step only); absent otherwise.
  std::optional<orvalinth::NodeIndex> owner(std::uint32_t index) const noexcept;
  // The convention matrix for the document's unit (file frame to scene frame).
  std::array<double, 16> convention_matrix() const noexcept {
    return convention.matrix(document.metres_per_unit);
  }
  // The owner's f32 mesh, made once (meshing on demand).
  const orvalinth_capi::Narrowed& narrowed(orvalinth::NodeIndex owner);
  // The owner's simplified levels (three, coarsest last), made once; empty without a mesh.
  const std::vector<orvalinth_lod::Level>& lods_of(orvalinth::NodeIndex owner);
};

namespace orvalinth_capi {

// A new scene owning the document; `source_name` holding a NUL byte counts as none. At most
// `placement_limit` placements are kept; a cut adds a note to the document's diagnostics.
OrvalinthScene* scene_of(CadDocument document, const Convention& convention, std::optional<std::string> source_name,
                         std::uint64_t placement_limit = orvalinth::placement::max_placements);

// The rigid map of a caller's column-major 4x4 matrix (elements 3, 7, 11 and 15 unread);
// NULL gives the identity.
orvalinth::math::Transform transform_of(const double* matrix) noexcept;
// A transform as 16 column-major doubles.
void write_transform(const orvalinth::math::Transform& t, double out[16]) noexcept;

// Whether the scene is given and holds the node; otherwise stores "no scene given" or
// "no node {}: the scene has {}" as the last error.
bool scene_has_node(const OrvalinthScene* scene, std::uint32_t node);

// A copy of the mesh with the second and third corner of every complete triangle swapped; what
// rewinding conventions write (a trailing incomplete triple is copied unchanged).
orvalinth::Mesh wound_counter_clockwise(const orvalinth::Mesh& mesh);

// A count or index as the C side sees it: the low 32 bits.
inline std::uint32_t low32(std::uint64_t value) noexcept { return static_cast<std::uint32_t>(value); }

}  // namespace orvalinth_capi
