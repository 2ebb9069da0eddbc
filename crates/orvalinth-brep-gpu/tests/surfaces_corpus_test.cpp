// GPU surfaces of every body of the corpus STEP and BRep files.

#include <gtest/gtest.h>

#include <cmath>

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
bool all_edge_points_coincide(const orvalinth_brep::TrimmedBrep& body, const orvalinth_brep::trimmed_brep::TrimmedFace& face) {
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
}

}  // namespace
}  // namespace orvalinth_brep_gpu
