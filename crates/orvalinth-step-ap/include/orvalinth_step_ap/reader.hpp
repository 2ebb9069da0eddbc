#pragma once
// The STEP reader: an ISO 10303-21 file to a document with its product tree, names, colours,
// visibility, units and kinematics, and a geometry object whose answers are built lazily per
// body item and shared by every node that places the item.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/mesh_geometry.hpp"
#include "orvalinth/registry.hpp"
#include "orvalinth_step/registry.hpp"

namespace orvalinth_step_ap::reader {

// The meshing settings every lazy builder of one read receives.
struct ItemMeshSettings {
  float quality = 0.5f;
  float edge_quality = 0.3f;  // always 0.3: the edge-length ceiling's own quality
  bool simple = false;        // ORVALINTH_SIMPLE_MESH
  std::uint8_t uv_mode = 3;   // 2 with texture coordinates, 3 without
};

// Faces that failed to mesh, counted once per body item by the builders of one document.
struct MeshTrouble {
  std::atomic<std::uint64_t> regionless_faces{0};  // boundary encloses no region: not meshed
  std::atomic<std::uint64_t> empty_faces{0};       // meshing produced no triangles

  // One note per node whose mesh lacks faces of its body, in node order.
  std::mutex mutex;
  std::map<orvalinth::NodeIndex, std::string> left_out;

  // One note per face or body left out for a number that is not finite, by instance number.
  std::map<std::uint64_t, std::string> not_finite;

  void note_not_finite(std::uint64_t id, std::string note) {
    std::lock_guard lock(mutex);
    not_finite.try_emplace(id, std::move(note));
  }

  void note_faces_left_out(orvalinth::NodeIndex node, std::string_view name, std::uint64_t faces) {
    std::string note = "node " + std::to_string(node) + " (\"" + std::string(name) + "\"): " +
                       std::to_string(faces) + " face(s) of its body got no triangles; its mesh has holes";
    std::lock_guard lock(mutex);
    left_out.try_emplace(node, std::move(note));
  }

  // One note per node whose closed solid meshed open or folded, in node order.
  std::map<orvalinth::NodeIndex, std::string> leaks;

  void note_leaks(orvalinth::NodeIndex node, std::string_view name, std::string_view leaks_text) {
    std::string note = "node " + std::to_string(node) + " (\"" + std::string(name) + "\"): " + std::string(leaks_text);
    std::lock_guard lock(mutex);
    leaks.try_emplace(node, std::move(note));
  }
};

// The geometry object of STEP documents: the standard per-node geometry plus wireframe curves,
// their boxes, the meshing trouble counters and the colours of styled edges.
class StepGeometry final : public orvalinth::CadGeometry {
 public:
  using Curves = std::optional<std::vector<orvalinth::RationalBezier>>;

  StepGeometry(orvalinth::MeshGeometry inner, std::vector<Curves> curves,
               std::vector<std::optional<orvalinth::math::Aabb>> curve_bounds, std::shared_ptr<MeshTrouble> trouble,
               std::optional<orvalinth::EdgeColours> edge_colours);

  const orvalinth::Mesh* get_mesh(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::RationalBezier>* get_curves_as_beziers(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::RationalBezier>* get_edges_as_beziers(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::Polyline>* get_edges_as_polylines(orvalinth::NodeIndex node) const override;
  bool has_unmeshed_edge_beziers(orvalinth::NodeIndex node) const override;
  const std::vector<std::optional<std::uint64_t>>* get_edge_ids(orvalinth::NodeIndex node) const override;
  const orvalinth::EdgeColours* get_edge_colours(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::RationalBezier>* get_isocurves_as_beziers(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::math::Vec3>* get_points(orvalinth::NodeIndex node) const override;
  void forget_meshes() override;
  bool is_meshed(orvalinth::NodeIndex node) const override;
  void forget_mesh(orvalinth::NodeIndex node) override;
  std::optional<std::uint64_t> estimate_triangles(orvalinth::NodeIndex node) const override;
  std::optional<std::uint64_t> mesh_work(orvalinth::NodeIndex node) const override;
  const std::vector<orvalinth::gpu_surface::GpuSurface>* get_surfaces(orvalinth::NodeIndex node) const override;
  orvalinth::BodyHandle get_brep(orvalinth::NodeIndex node) const override;
  const orvalinth::math::Aabb* get_bounds(orvalinth::NodeIndex node) const override;
  std::string_view get_generator(orvalinth::NodeIndex node) const override;
  std::vector<std::string> diagnostics() const override;

  const MeshTrouble& trouble() const noexcept { return *trouble_; }

 private:
  orvalinth::MeshGeometry inner_;
  std::vector<Curves> curves_;
  std::vector<std::optional<orvalinth::math::Aabb>> curve_bounds_;
  std::shared_ptr<MeshTrouble> trouble_;
  std::optional<orvalinth::EdgeColours> edge_colours_;
};

class StepApReader final : public orvalinth::CadReader {
 public:
  // A reader on a copy of the registry whose entries (and their once-loaded schema models) are
  // shared with the given one; meshing quality 0.5.
  explicit StepApReader(const orvalinth_step::registry::SchemaRegistry& registry, float quality = 0.5f);
  static StepApReader with_quality(const orvalinth_step::registry::SchemaRegistry& registry, float quality) {
    return StepApReader(registry, quality);
  }

  // Parses and binds the file and builds the document; only a parse or bind failure fails.
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read(orvalinth::Bytes bytes, bool uvs, bool colors,
                                                                       const orvalinth::Progress* progress) const;

  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document(orvalinth::Bytes bytes) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_with(
      orvalinth::Bytes bytes, const orvalinth::Progress* progress) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_options(
      orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress* progress) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_in(
      orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress* progress,
      const orvalinth::neighbours::Neighbours& neighbours) const override;
  std::string label() const override;

  float quality() const noexcept { return quality_; }

  // The settings the builders of one read get; reads ORVALINTH_SIMPLE_MESH anew on every call
  // (on, when set to anything but "" or "0").
  ItemMeshSettings settings(bool uvs) const;

 private:
  // Sibling files read for parts kept in files of their own, and the tree read from one file.
  struct External;
  struct Parts;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read_in(orvalinth::Bytes bytes, bool uvs, bool colors,
                                                                          const orvalinth::Progress* progress,
                                                                          External* external) const;
  orvalinth::Result<Parts, orvalinth::CadError> read_parts(orvalinth::Bytes bytes, bool uvs, bool colors,
                                                           const orvalinth::Progress* progress,
                                                           External* external) const;

  orvalinth_step::registry::SchemaRegistry registry_;
  float quality_;
};

}  // namespace orvalinth_step_ap::reader

namespace orvalinth_step_ap {
using reader::StepApReader;
}  // namespace orvalinth_step_ap
