// GPU surfaces of every body of the corpus STEP and BRep files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "corpus_bodies.hpp"
#include "orvalinth_brep/period.hpp"
#include "orvalinth_brep_gpu/exact_edge.hpp"
#include "orvalinth_brep_gpu/surfaces.hpp"

namespace orvalinth_brep_gpu {
namespace {

using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

double distance_to_segment(const Vec3& p, const Vec3& a, const Vec3& b) {
  const Vec3 d = b - a;
  const double len2 = d.dot(d);
  const double t = len2 > 0 ? std::clamp((p - a).dot(d) / len2, 0.0, 1.0) : 0.0;
  return p.distance(a + d * t);
}

bool has_nurbs_above_limit(const orvalinth_brep::TrimmedBrep& body) {
  for (const auto& s : body.surfaces) {
    if (!s) continue;
    const auto* n = std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&*s);
    if (n != nullptr && (n->degree_u > max_gpu_degree || n->degree_v > max_gpu_degree)) return true;
  }
  return false;
}

// A face whose stored edge points all lie on one point (a file whose edges lost their geometry).
bool all_edge_points_coincide(const orvalinth_brep::TrimmedBrep& body,
                              const orvalinth_brep::trimmed_brep::TrimmedFace& face) {
  std::optional<Vec3> first;
  for (const auto l : face.loops) {
    for (const auto t : body.loops[l].trims) {
      const auto& trim = body.trims[t];
      if (trim.pcurve || !trim.points) return false;
      for (const Vec3& p : body.edge_points[*trim.points]) {
        if (!first) first = p;
        if (p.distance(*first) > body.collapse_length()) return false;
      }
    }
  }
  return true;
}

// Every body gets a description of each face (but those of higher-degree NURBS bodies), with
// loops of finite points whose edge stretches lie on their exact edges within the tolerance.
TEST(CorpusSurfaces, EveryFaceGetsClosedLoopsOnItsEdges) {
  std::size_t windows = 0;
  for (const auto& file : corpus_bodies::files()) {
    SCOPED_TRACE(file.string());
    auto doc = corpus_bodies::open(file);
    ASSERT_TRUE(doc);
    for (const auto& entry : corpus_bodies::bodies_of(file.string(), *doc)) {
      const auto& body = *entry.body;
      const double extent = body.extent();
      const double tolerance = std::max(1e-4 * extent, 1e-9);
      auto faces = face_surfaces(body, tolerance);
      // Only NURBS surfaces above the GPU degree limit leave a body without descriptions.
      EXPECT_EQ(faces.has_value(), !has_nurbs_above_limit(body));
      if (!faces) continue;
      ASSERT_EQ(faces->size(), body.faces.size());
      std::size_t described = 0;
      double worst = 0;
      for (std::size_t f = 0; f < faces->size(); ++f) {
        const auto& face = (*faces)[f];
        if (!face) {
          EXPECT_TRUE(all_edge_points_coincide(body, body.faces[f])) << "face " << f;
          continue;
        }
        ++described;
        const auto [cu, cv] = face->surface.closed();
        auto at = [&](const Vec2& p) {
          const Vec2 q = orvalinth_brep::period::into_domain(face->surface, cu, cv, p);
          return face->surface.point(q.x, q.y);
        };
        std::vector<const std::vector<Vec2>*> rings{&face->outer};
        for (const auto& h : face->holes) rings.push_back(&h);
        for (const auto* ring : rings) {
          ASSERT_GE(ring->size(), 3u);
          for (const Vec2& p : *ring) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
        EXPECT_LT(face->uv_box[0], face->uv_box[2]);
        EXPECT_LT(face->uv_box[1], face->uv_box[3]);
        // A whole-surface window (the surface's 128-point boundary, holes, no runs) spans its holes.
        if (face->outer.size() == 128 && face->edge_runs.empty() && !face->holes.empty()) {
          ++windows;
          EXPECT_EQ(GpuSurface::trim_bounds(face->outer, {}), face->uv_box) << "face " << f;
        }
        for (const auto& run : face->edge_runs) {
          if (!run.edge) continue;
          ASSERT_LT(run.ring, rings.size());
          const auto& ring = *rings[run.ring];
          // The stored polylines of the edge's trims (a file may give one id to copies of an
          // edge placed apart).
          std::vector<const std::vector<Vec3>*> polylines;
          std::vector<const orvalinth::nurbs::geometry::Curve*> curves;
          for (const auto& t : body.trims) {
            if (t.edge != run.edge) continue;
            if (t.points && *t.points < body.edge_points.size()) polylines.push_back(&body.edge_points[*t.points]);
            if (t.curve && *t.curve < body.edge_curves.size()) curves.push_back(&body.edge_curves[*t.curve]);
          }
          if (polylines.empty() && curves.empty()) continue;
          for (std::uint64_t k = 0; k < run.count; ++k) {
            const Vec3 p = at(ring[(run.start + k) % ring.size()]);
            double d = HUGE_VAL;
            for (const auto* polyline : polylines) {
              for (std::size_t i = 0; i + 1 < polyline->size(); ++i) {
                d = std::min(d, distance_to_segment(p, (*polyline)[i], (*polyline)[i + 1]));
              }
            }
            for (const auto* curve : curves) {
              if (auto t = parameter_near(*curve, p)) d = std::min(d, p.distance(curve->point(*t)));
            }
            worst = std::max(worst, d / extent);
          }
        }
      }
      EXPECT_LE(worst * extent, tolerance);
    }
  }
  RecordProperty("whole_surface_windows", static_cast<int>(windows));
}

}  // namespace
}  // namespace orvalinth_brep_gpu

namespace orvalinth_brep_gpu {
namespace {

// The area of a described face: its surface integrated over the loops' box on an n x n grid of
// cell middles, a middle counting when it lies inside an odd number of the rings.
double described_area(const GpuSurface& face, int n) {
  const auto [cu, cv] = face.surface.closed();
  std::vector<const std::vector<Vec2>*> rings{&face.outer};
  for (const auto& h : face.holes) rings.push_back(&h);
  const double u0 = face.uv_box[0], v0 = face.uv_box[1];
  const double du = (face.uv_box[2] - u0) / n, dv = (face.uv_box[3] - v0) / n;
  double area = 0;
  std::vector<double> crossings;
  for (int j = 0; j < n; ++j) {
    const double v = v0 + (j + 0.5) * dv;
    crossings.clear();
    for (const auto* ring : rings) {
      for (std::size_t i = 0; i < ring->size(); ++i) {
        const Vec2 a = (*ring)[i], b = (*ring)[(i + 1) % ring->size()];
        if ((a.y > v) != (b.y > v)) crossings.push_back(a.x + (v - a.y) * (b.x - a.x) / (b.y - a.y));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (int i = 0; i < n; ++i) {
      const double u = u0 + (i + 0.5) * du;
      const auto below = std::lower_bound(crossings.begin(), crossings.end(), u) - crossings.begin();
      if (below % 2 == 0) continue;
      const Vec2 q = orvalinth_brep::period::into_domain(face.surface, cu, cv, {u, v});
      const double hu = du * 1e-3, hv = dv * 1e-3;
      const Vec3 su = (face.surface.point(q.x + hu, q.y) - face.surface.point(q.x - hu, q.y)) / (2 * hu);
      const Vec3 sv = (face.surface.point(q.x, q.y + hv) - face.surface.point(q.x, q.y - hv)) / (2 * hv);
      area += su.cross(sv).length() * du * dv;
    }
  }
  return area;
}

// The faces' areas from their descriptions against the exact areas (OpenCASCADE's surface
// properties of the same files, summed over every placement; the spheres file places one unit
// sphere twice).
TEST(CorpusSurfaces, DescribedAreasMatchTheExactAreas) {
  const struct {
    const char* file;
    double area;
  } cases[] = {{"step/screw.step", 1929.33}, {"step/bug24283_spheres.stp", 2 * 4 * std::numbers::pi}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = corpus_bodies::open(c.file);
    ASSERT_TRUE(doc);
    double total = 0;
    for (const auto& entry : corpus_bodies::bodies_of(c.file, *doc)) {
      const double tolerance = std::max(1e-4 * entry.body->extent(), 1e-9);
      const auto faces = surfaces(*entry.body, tolerance);
      ASSERT_TRUE(faces);
      double area = 0;
      for (const auto& face : *faces) area += described_area(face, 256);
      total += area * entry.placements;
    }
    EXPECT_NEAR(total, c.area, 0.005 * c.area);
    RecordProperty(c.file, std::to_string(total));
  }
}

}  // namespace
}  // namespace orvalinth_brep_gpu

namespace orvalinth_brep_gpu {
namespace {

bool same_rings(const std::vector<Vec2>& a, const std::vector<Vec2>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec2)) == 0;
}

// Two runs over one body give the same descriptions, bit for bit.
TEST(CorpusSurfaces, SameBodySameDescriptions) {
  auto doc = corpus_bodies::open("step/as1_motor.step");
  ASSERT_TRUE(doc);
  for (const auto& entry : corpus_bodies::bodies_of("as1", *doc)) {
    const double tolerance = 1e-4 * entry.body->extent();
    const auto one = surfaces(*entry.body, tolerance);
    const auto two = surfaces(*entry.body, tolerance);
    ASSERT_EQ(one.has_value(), two.has_value());
    if (!one) continue;
    ASSERT_EQ(one->size(), two->size());
    for (std::size_t f = 0; f < one->size(); ++f) {
      const GpuSurface &a = (*one)[f], &b = (*two)[f];
      EXPECT_TRUE(same_rings(a.outer, b.outer));
      ASSERT_EQ(a.holes.size(), b.holes.size());
      for (std::size_t h = 0; h < a.holes.size(); ++h) EXPECT_TRUE(same_rings(a.holes[h], b.holes[h]));
      ASSERT_EQ(a.edge_runs.size(), b.edge_runs.size());
      for (std::size_t r = 0; r < a.edge_runs.size(); ++r) {
        EXPECT_EQ(a.edge_runs[r].start, b.edge_runs[r].start);
        EXPECT_EQ(a.edge_runs[r].count, b.edge_runs[r].count);
      }
      EXPECT_EQ(std::memcmp(a.uv_box.data(), b.uv_box.data(), sizeof a.uv_box), 0);
    }
  }
}

}  // namespace
}  // namespace orvalinth_brep_gpu
