// Scenes as BRep text: the placed bodies of a document gathered for the body writer.

#include "orvalinth_brep_file/document.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "orvalinth/basis.hpp"
#include "orvalinth/counted.hpp"
#include "orvalinth/placement.hpp"

namespace orvalinth_brep_file::document {

namespace {

using orvalinth::math::Vec2;
using orvalinth::nurbs::curve::NurbsCurve;
using orvalinth::nurbs::geometry::Curve;
using orvalinth_brep::trimmed_brep::LoopTrim;
using orvalinth_brep::trimmed_brep::TrimmedFace;
using orvalinth_brep::trimmed_brep::TrimmedLoop;
using LoopKind = orvalinth_brep::solid::LoopKind;

// A trim through the points (already on the surface): a degree-1 B-spline by chord length when
// two or more distinct points remain, else the single point doubled and no curve.
std::uint64_t polyline_trim(TrimmedBrep& body, std::vector<Vec3> points, std::optional<std::uint64_t> edge) {
  LoopTrim trim;
  trim.edge = edge;
  if (points.size() >= 2) {
    // The knots are running chord lengths with both ends doubled, as degree 1 needs. Three points
    // 3 and then 4 apart give 0, 0, 3, 7, 7: five knots for 3 points + degree 1 + 1.
    std::vector<double> knots{0, 0};
    double length = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
      length += points[i].distance(points[i - 1]);
      knots.push_back(length);
    }
    knots.push_back(length);
    body.edge_curves.push_back(Curve{NurbsCurve::make(1, points, std::nullopt, std::move(knots))});
    trim.curve = body.edge_curves.size() - 1;
  } else if (points.size() == 1) {
    points.push_back(points.front());
  }
  // The points are kept beside the curve, so the curve above was made from a copy and the move
  // comes last.
  body.edge_points.push_back(std::move(points));
  trim.points = body.edge_points.size() - 1;
  body.trims.push_back(trim);
  return body.trims.size() - 1;
}

// A trim whose two points are one point: a singular trim at a loop's junction.
std::uint64_t singular_trim(TrimmedBrep& body, const Vec3& p) { return straight_trim(body, p, p); }

}  // namespace

// Stores the two ends without a curve or an edge, and returns the trim's index in body.trims,
// which is what a loop lists.
std::uint64_t straight_trim(TrimmedBrep& body, const Vec3& a, const Vec3& b) {
  body.edge_points.push_back({a, b});
  LoopTrim trim;
  trim.points = body.edge_points.size() - 1;
  body.trims.push_back(trim);
  return body.trims.size() - 1;
}

// Turns each surface into one face, linked by indices into the body's growing lists. Returns
// nothing when no surface keeps a loop.
std::optional<TrimmedBrep> brep_of(const std::vector<orvalinth::gpu_surface::GpuSurface>& surfaces) {
  TrimmedBrep body;
  for (const auto& gpu : surfaces) {
    body.surfaces.push_back(gpu.surface);
    const std::uint64_t surface = body.surfaces.size() - 1;
    const auto& s = gpu.surface;
    TrimmedFace face{surface, {}, gpu.reversed};
    // Ring 0 is the outer loop and the holes follow from 1, the numbering that run.ring is
    // compared with below.
    std::vector<const std::vector<Vec2>*> rings{&gpu.outer};
    for (const auto& hole : gpu.holes) rings.push_back(&hole);
    for (std::size_t r = 0; r < rings.size(); ++r) {
      const auto& loop = *rings[r];
      // The skipped ring still uses up its number r, so the runs of later rings keep matching.
      if (loop.size() <= 2) continue;
      const std::uint64_t n = loop.size();
      std::vector<orvalinth::gpu_surface::EdgeRun> runs;
      for (const auto& run : gpu.edge_runs)
        if (run.ring == r && run.count >= 2) runs.push_back(run);
      // Trims must follow the loop round; runs with equal starts keep their given order.
      std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
      // Without runs the whole loop becomes one trim with no edge. Its n + 1 points close it: for
      // n = 4 the indices are 0, 1, 2, 3, 0.
      if (runs.empty()) runs.push_back({std::nullopt, r, 0, n + 1});
      TrimmedLoop trimmed;
      trimmed.kind = face.loops.empty() ? LoopKind::outer : LoopKind::inner;
      for (const auto& run : runs) {
        std::vector<Vec3> points;
        // A run longer than its loop goes round at most once more.
        const std::uint64_t count = std::min<std::uint64_t>(run.count, n + 1);
        for (std::uint64_t k = 0; k < count; ++k) {
          // The remainder carries a run over the loop's seam: with n = 4, start 3 and count 2 it
          // takes points 3 and 0.
          const Vec2 uv = loop[(run.start + k) % n];
          const Vec3 p = s.point(uv.x, uv.y);
          // Different parameters can land on one point in space, as at a sphere's pole. Dropping
          // the repeat avoids a zero-length chord and so a doubled inner knot.
          if (points.empty() || !(points.back() == p)) points.push_back(p);
        }
        trimmed.trims.push_back(polyline_trim(body, std::move(points), run.edge));
      }
      const auto box = orvalinth::gpu_surface::GpuSurface::trim_bounds(loop, {});
      const double du = box[2] - box[0], dv = box[3] - box[1];
      // A loop with almost no area runs out and back over itself in parameter space. The limit
      // grows with the bounding box: a 10 by 10 box allows 101e-9. Such a loop gets a singular
      // trim at each of its two turning points.
      if (std::fabs(orvalinth::math::signed_area(loop)) <= (std::fabs(du * dv) + 1) * 1e-9) {
        std::size_t far = 0;
        double far_d = -1;
        for (std::size_t i = 0; i < loop.size(); ++i) {
          double d = loop[i].distance(loop[0]);
          if (d >= far_d) {
            far_d = d;
            far = i;
          }
        }
        // The first turn is the loop point farthest from the start in parameters; on a tie the
        // later one wins.
        const Vec3 junction = s.point(loop[far].x, loop[far].y);
        std::size_t after = 0;
        double near_d = INFINITY;
        for (std::size_t i = 0; i < trimmed.trims.size(); ++i) {
          const auto& pts = body.edge_points[*body.trims[trimmed.trims[i]].points];
          double d = pts.back().distance(junction);
          if (d < near_d) {
            near_d = d;
            after = i;
          }
        }
        const std::uint64_t first = singular_trim(body, junction);
        // The first singular trim goes behind the trim that ends nearest the far point, the second
        // at the loop's end. Trims a and b, with a ending there, become a, far, b, start.
        trimmed.trims.insert(trimmed.trims.begin() + static_cast<std::ptrdiff_t>(after + 1), first);
        trimmed.trims.push_back(singular_trim(body, s.point(loop[0].x, loop[0].y)));
      }
      body.loops.push_back(std::move(trimmed));
      face.loops.push_back(body.loops.size() - 1);
    }
    if (face.loops.empty()) {
      // The surface pushed for this face is still the last one and no face refers to it, so
      // popping it leaves earlier indices intact.
      body.surfaces.pop_back();
      continue;
    }
    body.faces.push_back(std::move(face));
  }
  if (body.faces.empty()) return std::nullopt;
  return body;
}

// An exact body is preferred over one assembled from the node's surfaces. A node with neither is
// left out, and if that leaves nothing placed the write is refused.
write::Written<std::string> write_document(const orvalinth::CadDocument& document) {
  // Bodies are assembled once per node and kept alive for the write.
  std::unordered_map<orvalinth::NodeIndex, const TrimmedBrep*> bodies;
  std::vector<orvalinth::Counted<const TrimmedBrep>> shared;
  std::vector<std::unique_ptr<TrimmedBrep>> assembled;
  std::vector<write::PlacedBody> placed;
  for (const auto& p : orvalinth::placement::placements(document)) {
    auto known = bodies.find(p.geometry);
    if (known == bodies.end()) {
      const TrimmedBrep* body = nullptr;
      if (auto exact = orvalinth_brep::brep_of(document, p.geometry)) {
        // The writer gets plain pointers, so the handle moves into shared to keep this body alive
        // until the write returns.
        body = &*exact;
        shared.push_back(std::move(exact));
      } else if (const auto* surfaces = document.get_surfaces(p.geometry)) {
        if (auto made = brep_of(*surfaces)) {
          // Held through unique_ptr, the body keeps its address when the vector grows.
          assembled.push_back(std::make_unique<TrimmedBrep>(std::move(*made)));
          body = assembled.back().get();
        }
      }
      // A null is remembered too, so a node without a body is tried once, however often it is
      // placed.
      known = bodies.emplace(p.geometry, body).first;
    }
    if (known->second) placed.push_back({known->second, p.transform});
  }
  if (placed.empty()) return orvalinth::unexpected(write::WriteError{write::refusal::MeshOnly{}});
  return write::write_breps_placed(placed);
}

}  // namespace orvalinth_brep_file::document
