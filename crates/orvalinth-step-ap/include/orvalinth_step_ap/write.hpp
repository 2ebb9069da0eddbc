#pragma once
// The kernel's STEP writer: trimmed B-rep bodies as one product or as an assembly tree, with
// body, face and edge colours, written through the Part 21 emitter against any EXPRESS schema
// (AP203 by default, AP242 for colours and mechanisms, AP214 and others by name or as text).
//
// Every entity and attribute goes through the emitter, which checks it against the schema; a
// schema lacking an entity the output needs ends the write with the emitter's message. Colours,
// assembly structure and schema capabilities are checked before the first instance is written;
// any failure discards the whole text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth/nurbs/geometry.hpp"
#include "orvalinth/result.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_brep/weld.hpp"
#include "orvalinth_express/model.hpp"
#include "orvalinth_step/emit.hpp"

namespace orvalinth_step_ap::write {

using orvalinth::math::Vec3;
using orvalinth::nurbs::geometry::Curve;
using orvalinth::nurbs::geometry::Frame;
using orvalinth::nurbs::geometry::Surface;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::surface::NurbsSurface;
using orvalinth_brep::TrimmedBrep;
using orvalinth_step::emit::EmitError;
using orvalinth_step::emit::Emitter;
using orvalinth_step::emit::Id;
using orvalinth_step::emit::Val;

// Red, green, blue, each meant to lie in [0, 1].
using Rgb = std::array<double, 3>;

// The colours of one body. Face colours go by face number, edge colours by trim number (one per
// edge use). Missing entries mean no colour.
struct Colours {
  std::optional<Rgb> body;
  std::vector<std::optional<Rgb>> faces;
  std::vector<std::optional<Rgb>> edges;

  bool is_empty() const noexcept;
};

// Why a body or an assembly cannot be written.
namespace refusal {
struct SurfaceKind {
  std::uint64_t face;
  std::string kind;
};
struct CurveKind {
  std::uint64_t trim;
  std::string kind;
};
struct SweptGeneratrix {
  std::uint64_t face;
  std::string kind;
};
struct NoExactCurve {
  std::uint64_t trim;
  double reach;
};
struct NoSurface {
  std::uint64_t face;
};
struct NoSpaceEdge {
  std::uint64_t trim;
};
struct BadIndex {
  std::string what;
  std::uint64_t index;
};
struct EmptyLoop {
  std::uint64_t face, loop;
};
struct NoBound {
  std::uint64_t face;
};
struct NoFace {};
struct NoColourEntities {};
// The body's colour (no face) or face `face`'s.
struct BadColour {
  std::optional<std::uint64_t> face;
};
struct BadEdgeColour {
  std::uint64_t trim;
};
struct BadPlacement {
  std::uint64_t placement;
  std::string reason;
};
struct EmptyAssembly {
  std::string name;
};
struct Cycle {
  std::string name;
};
struct BadMechanism {
  std::string name, message;
};
struct NoKinematicEntities {};
}  // namespace refusal

using WriteErrorKind =
    std::variant<refusal::SurfaceKind, refusal::CurveKind, refusal::SweptGeneratrix, refusal::NoExactCurve,
                 refusal::NoSurface, refusal::NoSpaceEdge, refusal::BadIndex, refusal::EmptyLoop, refusal::NoBound,
                 refusal::NoFace, refusal::NoColourEntities, refusal::BadColour, refusal::BadEdgeColour,
                 refusal::BadPlacement, refusal::EmptyAssembly, refusal::Cycle, refusal::BadMechanism,
                 refusal::NoKinematicEntities, EmitError>;

struct WriteError : WriteErrorKind {
  using WriteErrorKind::WriteErrorKind;
  // The one-line text shown to people.
  std::string message() const;
};

template <class T>
using Written = orvalinth::Result<T, WriteError>;
template <class T>
using Emitted = orvalinth_step::emit::Emitted<T>;

// One list value holding a reference per id.
Val refs(std::span<const Id> ids);
// "T" or "F".
std::string logical(bool b);

// An edge already written in the current body.
struct Edge {
  Id edge_curve;
  Vec3 start, end;
  bool same_sense = true;
};

// What `Writer::solid` gives for one body.
struct Body {
  std::vector<Id> faces;
  std::vector<std::optional<Id>> trim_edges;  // the EDGE_CURVE of each trim, when it got one
  Id solid;                                   // the MANIFOLD_SOLID_BREP or SHELL_BASED_SURFACE_MODEL
  bool open = false;                          // written as an open shell (a sheet)
};

// The four units of a file: length, plane angle, solid angle, uncertainty.
struct Units {
  Id length, plane_angle, solid_angle, uncertainty;
};

struct BitsHash {
  std::size_t operator()(const std::array<std::uint64_t, 3>& k) const noexcept {
    // Each word mixed in fully (round numbers have zero low bits): a large net of grid points
    // otherwise crowds into few buckets.
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t w : k) {
      h ^= w + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      h ^= h >> 33;
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 33;
    }
    return static_cast<std::size_t>(h);
  }
};
using BitsKey = std::array<std::uint64_t, 3>;

// One STEP text being written.
class Writer {
 public:
  Writer(const orvalinth_express::model::Model& model, std::string schema_name);

  // Geometry, shared where the values are bit for bit equal.
  Emitted<Id> point(const Vec3& p);
  Emitted<Id> direction(const Vec3& d);
  Emitted<Id> vector(const Vec3& v);
  Emitted<Id> placement(const Frame& frame);
  // A VERTEX_POINT welded within the current body's tolerance.
  Emitted<Id> vertex(const Vec3& p);
  Written<Id> curve_entity(const Curve& curve, std::uint64_t trim);
  Written<Id> bspline(const NurbsCurve& curve, std::uint64_t trim);
  Written<Id> generatrix(const Curve& profile, std::uint64_t face);
  Written<Id> bspline_surface(const NurbsSurface& surface, std::uint64_t face);

  // One face of `body` as an ADVANCED_FACE.
  Written<Id> face(const TrimmedBrep& body, std::uint64_t index);

  // Units, contexts and the product chain.
  Emitted<Units> units(std::uint32_t length_unit);
  Emitted<Id> context(const Units& units, std::string_view identifier);
  // The mechanical and design contexts.
  Emitted<std::pair<Id, Id>> product_header();
  // The PRODUCT_DEFINITION and the PRODUCT_DEFINITION_SHAPE.
  Emitted<std::pair<Id, Id>> product(Id mechanical, Id design, std::string_view id, std::string_view name,
                                     std::string_view category);
  // A body's faces, shell and solid; none for a body without faces.
  Written<std::optional<Body>> solid(const TrimmedBrep& body);

  // Colours.
  Emitted<Id> colour_rgb(const Rgb& c);
  Emitted<Id> styled_item(const Rgb& c, Id item);
  Emitted<Id> styled_with(Id assignment, Id item);
  Written<std::vector<Id>> paint(const Body& body, const Colours& colours);
  Emitted<std::monostate> presentation(std::span<const Id> styled_items, Id context);

  Emitter& emitter() noexcept { return emitter_; }
  std::string finish(std::string_view description, std::string_view file_name) &&;

  // Fixes the time stamp of the finished text (seconds since 1970 in UTC), for reproducible output.
  void stamp_at(std::int64_t unix_seconds) { stamp_ = unix_seconds; }

 private:
  Written<std::vector<Id>> loop_edges(const TrimmedBrep& body, std::uint64_t face, std::uint64_t loop);
  Written<Id> surface_entity(const Surface& surface, std::uint64_t face);
  Emitted<Id> add(std::string_view entity, std::initializer_list<orvalinth_step::emit::Named> values) {
    return emitter_.add(entity, values);
  }

  Emitter emitter_;
  const orvalinth_express::model::Model* model_;
  std::unordered_map<BitsKey, Id, BitsHash> points_;
  std::unordered_map<BitsKey, Id, BitsHash> directions_;
  orvalinth_brep::weld::VertexRegistry vertices_{1e-9};
  std::vector<Id> vertex_points_;
  std::unordered_map<std::uint64_t, Edge, orvalinth::IdHash> edges_;
  std::unordered_map<std::uint64_t, Id, orvalinth::IdHash> curves_;
  std::unordered_map<std::uint64_t, Id, orvalinth::IdHash> surfaces_;
  std::vector<std::optional<Id>> trim_edges_;
  std::unordered_map<BitsKey, Id, BitsHash> colours_;
  std::unordered_map<BitsKey, Id, BitsHash> surface_styles_;
  std::unordered_map<BitsKey, Id, BitsHash> curve_styles_;
  std::optional<std::int64_t> stamp_;
};

// Whether the schema declares every entity the colour output writes.
bool carries_colour(const orvalinth_express::model::Model& model);
// Whether the schema declares every entity the mechanism output writes.
bool carries_kinematics(const orvalinth_express::model::Model& model);
// The colours against a body of `trims` trims and `faces` faces, and the schema.
Written<std::monostate> check_colours(std::uint64_t trims, std::uint64_t faces, const Colours& colours,
                                      const orvalinth_express::model::Model& model);
// What makes a NURBS curve or surface unfit to be written (a short or long weight list, a
// decreasing or non-finite knot, too few points), or none.
std::optional<std::string> nurbs_problem(const NurbsCurve& curve);
std::optional<std::string> nurbs_problem(const NurbsSurface& surface);
// A right-handed orthonormal frame with finite numbers.
bool frame_is_rigid(const Frame& frame);
// The FILE_SCHEMA name of a model: its first schema's name upper-cased.
std::string file_schema_name(const orvalinth_express::model::Model& model);

// A body with its colours, in output order.
struct ColouredBody {
  const TrimmedBrep* body = nullptr;
  Colours colours;
};

// All bodies as one product; `length_unit` 0 metre, 1 millimetre, 2 inch. `unix_seconds` fixes
// the time stamp (the current time when absent).
Written<std::string> write_breps_named(std::span<const ColouredBody> bodies, std::string_view product_name,
                                       const orvalinth_express::model::Model& model, std::uint32_t length_unit,
                                       std::optional<std::int64_t> unix_seconds = std::nullopt);
Written<std::string> write_breps_coloured(std::span<const ColouredBody> bodies,
                                          const orvalinth_express::model::Model& model, std::uint32_t length_unit,
                                          std::optional<std::int64_t> unix_seconds = std::nullopt);

// Assembly trees.
struct PlacedPart {
  std::uint64_t part = 0;
};
struct PlacedAssembly {
  std::uint64_t assembly = 0;
};
using Placed = std::variant<PlacedPart, PlacedAssembly>;

struct AssemblyPlacement {
  Placed placed;
  std::string name;
  Frame frame;
};
struct AssemblyLink {
  std::string name;
  std::vector<std::uint64_t> placements;
};
struct AssemblyJoint {
  std::string name;
  std::uint64_t a = 0, b = 0;
};
struct AssemblyDef {
  std::vector<AssemblyPlacement> placements;
  std::vector<AssemblyLink> links;
  std::vector<AssemblyJoint> joints;
  std::string name;
};
struct NamedPart {
  std::string name;
  const TrimmedBrep* body = nullptr;
  Colours colours;
};

// The assemblies reachable from assembly 0, each after every assembly it places.
Written<std::vector<std::uint64_t>> post_order(std::span<const AssemblyDef> assemblies);

Written<std::string> write_assembly_tree(std::span<const NamedPart> parts, std::span<const AssemblyDef> assemblies,
                                         const orvalinth_express::model::Model& model, std::uint32_t length_unit,
                                         std::optional<std::int64_t> unix_seconds = std::nullopt);
// One assembly "assembly" placing each (part number, frame) in order, named after its part.
Written<std::string> write_assembly_coloured(std::span<const NamedPart> parts,
                                             std::span<const std::pair<std::uint64_t, Frame>> placements,
                                             const orvalinth_express::model::Model& model, std::uint32_t length_unit,
                                             std::optional<std::int64_t> unix_seconds = std::nullopt);

}  // namespace orvalinth_step_ap::write
