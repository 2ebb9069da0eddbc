// Curves and edges as f32 polylines with colours and as f32 or f64 Bezier segments.
#include "boundary.hpp"
#include "scene.hpp"

using namespace orvalinth_capi;

namespace {

// Borrows the vectors of `lines` without copying, so the record is valid only while that object
// lives unchanged. Points lie flat, three floats each, with one count per line: two lines of 2 and
// 3 points give counts {2, 3}, 15 floats and a point total of 5.
OrvalinthPolylines polylines_of(const Lines& lines) noexcept {
  if (lines.point_counts.empty()) return {};
  return {lines.points.data(), lines.point_counts.data(), low32(lines.point_counts.size()), low32(lines.points.size() / 3)};
}

// Four values make one colour, so 8 values are reported as 2 colours. Lines stored without colours
// give the zero record, not a null pointer with a count.
OrvalinthColors colors_of(const Lines& lines) noexcept {
  if (lines.colors.empty()) return {};
  return {lines.colors.data(), low32(lines.colors.size() / 4)};
}

// `Record` has to be the C record whose pointers match F: OrvalinthBeziers for float,
// OrvalinthBeziers64 for double. Like the polylines, the record points into `curves` and owns
// nothing.
template <class Record, class F>
Record beziers_of(const CurvesOf<F>& curves) noexcept {
  if (curves.segment_count == 0) return {};
  Record record{};
  record.points = curves.points.data();
  record.weights = curves.weights.data();
  record.segment_count = curves.segment_count;
  return record;
}

// Runs `answer` on the owner's slot of `slots`, filled by `fill`; `empty` when there is no owner.
template <class R, class T, class Fill, class Answer>
R per_owner(OrvalinthScene* scene, std::uint32_t node, Slots<T> OrvalinthScene::*slots, Fill fill, Answer answer) {
  // A null scene, a node without an owner and a fault inside the guard all give the same zero
  // record; only the fault also leaves a message in the last-error slot.
  if (scene == nullptr) return R{};
  const auto owner = scene->owner(node);
  if (!owner) return R{};
  return guarded(R{}, [&] {
    // The fill runs only while the slot is empty, and later calls reuse its value. Binding a
    // reference matters: `answer` returns pointers into the value, which would dangle if it were a
    // local copy.
    const T& value = (scene->*slots)[*owner].get_or_init([&] { return fill(*owner); });
    return answer(value);
  });
}

// The owner's lines drawn from its GPU surfaces, which are in the file's frame: mapped into the
// scene's frame like every other line of the node.
Lines surface_lines(const OrvalinthScene& scene, std::pair<std::vector<orvalinth::Polyline>, std::vector<orvalinth::Rgba>> lines) {
  const auto& convention = scene.convention;
  const double s = convention.scale(scene.document.metres_per_unit);
  // Both conditions are needed: with identity axes but a scale of 0.001 the points must still be
  // mapped. When neither changes anything the loop is skipped. The lines were taken by value, so
  // mapping them in place does not touch the document.
  if (!convention.identity_axes() || s != 1.0) {
    for (auto& line : lines.first) {
      for (auto& p : line) p = convention.map_point(p, s);
    }
  }
  return Lines::of_coloured(lines.first, lines.second);
}

// Unlike surface_edges, these lines go into the slot as the document returns them; sending them
// through surface_lines as well would apply the convention to them a second time.
Lines edges(OrvalinthScene* scene, NodeIndex owner) {
  auto [lines, colours] = scene->document.edges_with_colours(owner);
  return Lines::of_coloured(lines, colours);
}

Lines surface_edges(OrvalinthScene* scene, NodeIndex owner) {
  return surface_lines(*scene, scene->document.surface_edges_with_colours(owner));
}

}  // namespace

extern "C" {

// Shares its slot and its fill with orvalinth_node_edge_colors, so whichever is called first
// stores lines and colours together and the two answers belong to the same lines.
ORVALINTH_EXPORT OrvalinthPolylines orvalinth_node_edges(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthPolylines>(scene, node, &OrvalinthScene::edges, [&](NodeIndex o) { return edges(scene, o); },
                                       polylines_of);
}

ORVALINTH_EXPORT OrvalinthColors orvalinth_node_edge_colors(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthColors>(scene, node, &OrvalinthScene::edges, [&](NodeIndex o) { return edges(scene, o); },
                                    colors_of);
}

// The empty second argument means that no colours are stored with these lines; there is no colour
// export for this slot.
ORVALINTH_EXPORT OrvalinthPolylines orvalinth_node_curves(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthPolylines>(
      scene, node, &OrvalinthScene::curves,
      [&](NodeIndex o) { return Lines::of_coloured(scene->document.get_curves_as_polylines(o), {}); }, polylines_of);
}

ORVALINTH_EXPORT OrvalinthPolylines orvalinth_node_isocurves(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthPolylines>(
      scene, node, &OrvalinthScene::isocurves,
      [&](NodeIndex o) { return Lines::of_coloured(scene->document.get_isocurves_as_polylines(o), {}); }, polylines_of);
}

// Kept in a slot apart from orvalinth_node_edges, because the two sets come from different
// document calls and only this one is mapped from the file's frame.
ORVALINTH_EXPORT OrvalinthPolylines orvalinth_node_surface_edges(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthPolylines>(scene, node, &OrvalinthScene::surface_edges,
                                       [&](NodeIndex o) { return surface_edges(scene, o); }, polylines_of);
}

ORVALINTH_EXPORT OrvalinthColors orvalinth_node_surface_edge_colors(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthColors>(scene, node, &OrvalinthScene::surface_edges,
                                    [&](NodeIndex o) { return surface_edges(scene, o); }, colors_of);
}

// Isocurves bring no colours, so an empty list is paired with them just to pass through
// surface_lines, which does the mapping into the scene's frame.
ORVALINTH_EXPORT OrvalinthPolylines orvalinth_node_surface_isocurves(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthPolylines>(
      scene, node, &OrvalinthScene::surface_isocurves,
      [&](NodeIndex o) { return surface_lines(*scene, {scene->document.get_isocurves_from_surfaces(o), {}}); },
      polylines_of);
}

// Fills the same slot that orvalinth_node_surface_edge_beziers reads, so a change to what is
// stored here changes that export's answer too.
ORVALINTH_EXPORT OrvalinthBeziers orvalinth_node_edge_beziers(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthBeziers>(
      scene, node, &OrvalinthScene::edge_beziers,
      [&](NodeIndex o) { return Curves::of(scene->document.get_edges_as_beziers(o)); },
      beziers_of<OrvalinthBeziers, float>);
}

ORVALINTH_EXPORT OrvalinthBeziers orvalinth_node_surface_edge_beziers(OrvalinthScene* scene, uint32_t node) {
  if (scene == nullptr) return {};
  const auto owner = scene->owner(node);
  if (!owner) return {};
  return guarded(OrvalinthBeziers{}, [&] {
    // Asked on every call: only geometries that have edges without meshing answer.
    const auto* segments = scene->document.get_edges_from_surfaces_as_beziers(*owner);
    // Returns before the slot is touched. Storing an empty result here would make a later
    // orvalinth_node_edge_beziers find the slot filled and report no edges.
    if (segments == nullptr) return OrvalinthBeziers{};
    // If orvalinth_node_edge_beziers has already filled the slot, its segments are handed out and
    // the ones just fetched are not converted.
    const auto& curves = scene->edge_beziers[*owner].get_or_init([&] { return Curves::of(segments); });
    return beziers_of<OrvalinthBeziers>(curves);
  });
}

ORVALINTH_EXPORT OrvalinthBeziers orvalinth_node_curve_beziers(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthBeziers>(
      scene, node, &OrvalinthScene::curve_beziers,
      [&](NodeIndex o) { return Curves::of(scene->document.get_curves_as_beziers(o)); },
      beziers_of<OrvalinthBeziers, float>);
}

ORVALINTH_EXPORT OrvalinthBeziers orvalinth_node_isocurve_beziers(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthBeziers>(
      scene, node, &OrvalinthScene::isocurve_beziers,
      [&](NodeIndex o) { return Curves::of(scene->document.get_isocurves_as_beziers(o)); },
      beziers_of<OrvalinthBeziers, float>);
}

// Reads the same document segments as the f32 export but keeps them in a slot of its own, since
// the two records need arrays of different element types. Asking for both precisions therefore
// holds both copies.
ORVALINTH_EXPORT OrvalinthBeziers64 orvalinth_node_edge_beziers64(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthBeziers64>(
      scene, node, &OrvalinthScene::edge_beziers64,
      [&](NodeIndex o) { return Curves64::of(scene->document.get_edges_as_beziers(o)); },
      beziers_of<OrvalinthBeziers64, double>);
}

ORVALINTH_EXPORT OrvalinthBeziers64 orvalinth_node_curve_beziers64(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthBeziers64>(
      scene, node, &OrvalinthScene::curve_beziers64,
      [&](NodeIndex o) { return Curves64::of(scene->document.get_curves_as_beziers(o)); },
      beziers_of<OrvalinthBeziers64, double>);
}

// The slot, the Curves64 fill and the `double` argument of beziers_of must change together, as the
// slot's element type decides which record can point into it.
ORVALINTH_EXPORT OrvalinthBeziers64 orvalinth_node_isocurve_beziers64(OrvalinthScene* scene, uint32_t node) {
  return per_owner<OrvalinthBeziers64>(
      scene, node, &OrvalinthScene::isocurve_beziers64,
      [&](NodeIndex o) { return Curves64::of(scene->document.get_isocurves_as_beziers(o)); },
      beziers_of<OrvalinthBeziers64, double>);
}

}  // extern "C"
