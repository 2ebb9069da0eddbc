// Packed GPU surfaces as a host reads them: a small evaluator of the six arrays, as a shader would
// run it, checked against the exact surfaces of a real body's faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "documents.hpp"
#include "orvalinth.h"
#include "orvalinth/gpu_surface.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "scene.hpp"
#include "scene_handle.hpp"

namespace {

using orvalinth::gpu_surface::GpuSurface;
using orvalinth::math::Vec3;
using orvalinth_brep::TrimmedBrep;
using Point = std::array<double, 3>;

// One face of the packed arrays.
class PackedFace {
 public:
  // A face takes 36 words of 32 bits, so face 2 starts at word 72. The words are copied as raw
  // bits because integers and floats share one record. The index is not checked, and the arrays
  // behind `packed` must outlive this object, since profiles and NURBS blocks are read from them
  // later.
  PackedFace(const OrvalinthSurfaces& packed, std::uint32_t face) : packed_(packed) {
    std::memcpy(words_.data(), packed.faces + 36 * std::size_t{face}, sizeof words_);
  }

  std::uint32_t kind() const { return words_[0]; }

  // The surface point at (u, v).
  Point at(double u, double v) const {
    // The frame takes three floats from each of words 4, 8, 12 and 16, and the four parameters sit
    // in words 24 to 27. What the parameters mean depends on the kind, as the cases below show.
    const Point o = vec(4), x = vec(8), y = vec(12), z = vec(16);
    const double p0 = real(24), p1 = real(25), p2 = real(26), p3 = real(27);
    const auto along = [](Point base, double a, const Point& d) {
      for (int k = 0; k < 3; ++k) base[k] += a * d[k];
      return base;
    };
    // The point at angle u and distance `radial` around the z axis, then moved by `height` along
    // it. Kinds 1 to 4 differ only in the radius and height they pass.
    const auto on_frame = [&](double radial, double height) {
      Point p = o;
      p = along(p, radial * std::cos(u), x);
      p = along(p, radial * std::sin(u), y);
      return along(p, height, z);
    };
    switch (kind()) {
      case 0: return along(along(o, u, x), v, y);
      case 1: return on_frame(p0, v);
      // Here v is the height along the axis, not the slant length: with p0 = 2, p1 = 45 degrees
      // and v = 3 the radius is 5 at height 3.
      case 2: return on_frame(p0 + v * std::tan(p1), v);
      // v is a latitude: 0 gives the circle of radius p0, and a quarter turn gives the pole at
      // height p0.
      case 3: return on_frame(p0 * std::cos(v), p0 * std::sin(v));
      case 4: return on_frame(p0 + p1 * std::cos(v), p1 * std::sin(v));
      case 5: {
        // The flag tells which parameter turns the profile: normally u turns and v runs along it,
        // and the flag swaps the two.
        const bool transposed = words_[2] != 0;
        const double spin = transposed ? v : u, along_profile = transposed ? u : v;
        // Maps the turning parameter linearly from p0..p1 to the angles p2..p3. With p0 = 0, p1 =
        // 2, p2 = 0 and p3 = pi, a value of 1 becomes a quarter turn. An empty range gives p2
        // instead of dividing by zero.
        const double angle = p1 == p0 ? p2 : p2 + (spin - p0) / (p1 - p0) * (p3 - p2);
        const Point q = profile(words_[30], words_[31], along_profile);
        // Turn q about the axis through o along z.
        Point arm{q[0] - o[0], q[1] - o[1], q[2] - o[2]};
        // The part of the arm along the axis does not turn, so it is split off into `foot` and
        // only the perpendicular rest is rotated. This needs z to be of unit length.
        const double h = arm[0] * z[0] + arm[1] * z[1] + arm[2] * z[2];
        const Point foot = along(o, h, z);
        arm = along(arm, -h, z);
        // The cross product of z and the arm is the arm turned by 90 degrees, so its sine share
        // plus the arm's cosine share gives the rotated arm.
        const Point turned{z[1] * arm[2] - z[2] * arm[1], z[2] * arm[0] - z[0] * arm[2], z[0] * arm[1] - z[1] * arm[0]};
        return along(along(foot, std::cos(angle), arm), std::sin(angle), turned);
      }
      // For this kind p0 to p2 are the direction of the sweep, and v scales it.
      case 6: return along(profile(words_[30], words_[31], u), v, {p0, p1, p2});
      case 7: return nurbs(u, v);
      case 8: {
        // The sum of two curves, each following its own parameter, shifted by o.
        const Point a = profile(words_[30], words_[31], u), b = profile(words_[32], words_[33], v);
        return {a[0] + b[0] + o[0], a[1] + b[1] + o[1], a[2] + b[2] + o[2]};
      }
      // NaN makes the distance NaN, and a comparison with NaN is false, so an unknown kind fails
      // the tolerance check.
      default: return {NAN, NAN, NAN};
    }
  }

 private:
  double real(std::size_t word) const {
    float f;
    std::memcpy(&f, &words_[word], sizeof f);
    return f;
  }
  Point vec(std::size_t word) const { return {real(word), real(word + 1), real(word + 2)}; }

  // The profile samples interpolated linearly at parameter t (clamped to their range).
  Point profile(std::uint32_t start, std::uint32_t count, double t) const {
    // A sample is four floats, the position and then its parameter; `start` counts samples, not
    // floats.
    const float* s = packed_.profile_samples + 4 * std::size_t{start};
    // The scan ends at the first sample not below t, or at the last one. For parameters 0, 1, 3
    // and t = 2 it stops at k = 2 and interpolates halfway between the last two. Sample k is read
    // in any case, so a profile needs at least two samples.
    std::uint32_t k = 1;
    while (k + 1 < count && s[4 * k + 3] < t) ++k;
    const float* a = s + 4 * (k - 1);
    const float* b = s + 4 * k;
    const double span = b[3] - a[3];
    const double f = span == 0 ? 0 : std::clamp((t - a[3]) / span, 0.0, 1.0);
    return {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
  }

  // Rational de Boor over the packed block, parameters clamped into the knot domain.
  Point nurbs(double u, double v) const {
    // The block holds two degrees and two point counts as floats, then the u knots, the v knots
    // and the control points of four floats each. Degree 3 both ways with 4 by 4 points takes 4 +
    // 8 + 8 + 64 = 84 floats.
    const float* block = packed_.nurbs + words_[34];
    const auto du = static_cast<std::size_t>(block[0]), dv = static_cast<std::size_t>(block[1]);
    const auto nu = static_cast<std::size_t>(block[2]), nv = static_cast<std::size_t>(block[3]);
    const float* ku = block + 4;
    const float* kv = ku + nu + du + 1;
    const float* cp = kv + nv + dv + 1;
    const auto basis = [](const float* knots, std::size_t degree, std::size_t count, double t) {
      t = std::clamp(t, double{knots[degree]}, double{knots[count]});
      // The search never goes beyond count - 1, so t at the end of the domain uses the last span.
      // Because equal knots are passed over, a t on a repeated inner knot lands in the span that
      // begins there.
      std::size_t span = degree;
      while (span + 1 < count && knots[span + 1] <= t) ++span;
      std::vector<double> n(degree + 1, 0.0), left(degree + 1), right(degree + 1);
      n[0] = 1;
      // Each pass raises the degree by one in place, with `saved` carrying the share that belongs
      // to the next function. For degree 1, knots 0, 0, 1, 1 and t = 0.25 the result is 0.75 and
      // 0.25.
      for (std::size_t j = 1; j <= degree; ++j) {
        left[j] = t - knots[span + 1 - j];
        right[j] = knots[span + j] - t;
        double saved = 0;
        for (std::size_t r = 0; r < j; ++r) {
          const double denominator = right[r + 1] + left[j - r];
          const double temp = denominator == 0 ? 0 : n[r] / denominator;
          n[r] = saved + right[r + 1] * temp;
          saved = left[j - r] * temp;
        }
        n[j] = saved;
      }
      return std::pair{span, n};
    };
    const auto [su, bu] = basis(ku, du, nu, u);
    const auto [sv, bv] = basis(kv, dv, nv, v);
    std::array<double, 4> sum{0, 0, 0, 0};
    for (std::size_t i = 0; i <= du; ++i) {
      for (std::size_t j = 0; j <= dv; ++j) {
        // v runs fastest: each step in u skips nv points. The functions that are not zero belong
        // to the points from span - degree up to span.
        const float* c = cp + 4 * ((su - du + i) * nv + (sv - dv + j));
        for (int k = 0; k < 4; ++k) sum[k] += bu[i] * bv[j] * c[k];
      }
    }
    // The coordinates are summed without multiplying by a weight, so they must be stored already
    // multiplied by it; the division by the fourth sum undoes that.
    return {sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3]};
  }

  const OrvalinthSurfaces& packed_;
  std::array<std::uint32_t, 36> words_{};
};

// The faces of a body as GPU surfaces: each face's exact surface with its loops lifted into its
// parameter plane (the surface's whole domain when no loop lifts).
std::vector<GpuSurface> faces_of(const TrimmedBrep& body, double tolerance) {
  std::vector<GpuSurface> faces;
  for (std::size_t f = 0; f < body.faces.size(); ++f) {
    const auto& face = body.faces[f];
    // A face without a surface is skipped, so from there on an index into the result is lower than
    // the face's index in the body.
    if (!face.surface || !body.surfaces[*face.surface]) continue;
    GpuSurface gpu;
    gpu.surface = *body.surfaces[*face.surface];
    gpu.reversed = face.reversed;
    gpu.tolerance = tolerance;
    for (const auto loop : face.loops) {
      // A loop is left out only when both calls fail to lift it.
      auto lifted = body.loop_lifted(f, loop, true);
      if (!lifted) lifted = body.loop_lifted(f, loop, false);
      if (!lifted) continue;
      // The first loop marked as outer fills `outer`; a further one goes to the holes.
      if (lifted->outer && gpu.outer.empty()) {
        gpu.outer = std::move(lifted->points);
      } else {
        gpu.holes.push_back(std::move(lifted->points));
      }
    }
    if (gpu.outer.empty() && gpu.holes.empty()) {
      const auto [us, vs] = gpu.surface.domain();
      gpu.outer = {{us.first, vs.first}, {us.second, vs.first}, {us.second, vs.second}, {us.first, vs.second}};
    }
    // The box is minimum u, minimum v, maximum u, maximum v. It is computed from the loops, so the
    // fallback rectangle above has to be in place first.
    gpu.uv_box = GpuSurface::trim_bounds(gpu.outer, gpu.holes);
    faces.push_back(std::move(gpu));
  }
  return faces;
}

class PackedSurfaces : public ::testing::TestWithParam<const char*> {};

TEST_P(PackedSurfaces, EveryFaceEvaluatesToItsExactSurface) {
  OrvalinthScene* opened = orvalinth_open((std::string(ORVALINTH_CORPUS_DIR) + "/" + GetParam()).c_str(), nullptr);
  ASSERT_NE(opened, nullptr) << orvalinth_last_error();
  std::vector<GpuSurface> faces;
  for (std::uint32_t node = 0; node < orvalinth_node_count(opened); ++node) {
    const void* body = orvalinth_node_brep(opened, node);
    if (body == nullptr) continue;
    const auto& brep = *static_cast<const TrimmedBrep*>(body);
    // The tolerance follows the body's size: an extent of 200 gives 0.02.
    auto more = faces_of(brep, brep.extent() * 1e-4);
    faces.insert(faces.end(), more.begin(), more.end());
    // The handle is released once for each body obtained. The surfaces were copied out of it, so
    // the faces are still usable after the scene is closed.
    orvalinth_brep_release(body);
  }
  orvalinth_close(opened);
  ASSERT_FALSE(faces.empty());

  // A scene whose one node has those faces as its GPU surfaces.
  auto document = capi_test::document_of({true});
  // Ownership is taken out of the document because `with_surfaces` consumes the object through its
  // concrete type; the emptied original is deleted by hand once its successor is in place.
  auto* geometry = static_cast<orvalinth::MeshGeometry*>(document.geometry.release());
  std::vector<std::optional<std::vector<GpuSurface>>> surfaces{faces};
  document.geometry =
      std::make_unique<orvalinth::MeshGeometry>(std::move(*geometry).with_surfaces(std::move(surfaces)));
  delete geometry;
  auto scene = capi_test::scene_from(std::move(document));
  const OrvalinthSurfaces packed = orvalinth_node_surfaces(scene.get(), 0);
  // The loop below pairs packed face i with `faces[i]`, so a dropped face would shift all later
  // comparisons.
  ASSERT_EQ(packed.face_count, faces.size());

  std::array<int, 9> kinds{};
  // The largest coordinate at two opposite corners of each box. It measures distance from the
  // origin rather than size, since the rounding of an f32 grows with the magnitude of the
  // coordinate.
  double extent = 0;
  for (const auto& face : faces) {
    for (const double f : {0.0, 1.0}) {
      const Vec3 p = face.surface.point(face.uv_box[0] + f * (face.uv_box[2] - face.uv_box[0]),
                                        face.uv_box[1] + f * (face.uv_box[3] - face.uv_box[1]));
      extent = std::max({extent, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
    }
  }
  double worst = 0;
  for (std::uint32_t i = 0; i < packed.face_count; ++i) {
    const PackedFace face(packed, i);
    const auto& exact = faces[i];
    SCOPED_TRACE(::testing::Message() << "face " << i << " kind " << face.kind());
    ASSERT_LT(face.kind(), 9u);
    ++kinds[face.kind()];
    // Nine points inside the box of each face. Some may fall into a hole, which does not matter
    // because the surface is evaluated untrimmed.
    for (const double fu : {0.1, 0.5, 0.9}) {
      for (const double fv : {0.2, 0.5, 0.8}) {
        const double u = exact.uv_box[0] + fu * (exact.uv_box[2] - exact.uv_box[0]);
        const double v = exact.uv_box[1] + fv * (exact.uv_box[3] - exact.uv_box[1]);
        const Vec3 want = exact.surface.point(u, v);
        const Point got = face.at(u, v);
        const double off = std::hypot(got[0] - want.x, got[1] - want.y, got[2] - want.z);
        worst = std::max(worst, off);
        // f32 rounding of positions and parameters, and the profiles' chordal tolerance.
        EXPECT_LE(off, 1e-5 * extent + exact.tolerance) << u << ", " << v;
      }
    }
  }
  std::printf("%s: packed faces per kind 0-8:", GetParam());
  for (const int count : kinds) std::printf(" %d", count);
  std::printf("; worst offset %g of extent %g\n", worst, extent);
}

// A STEP file's nodes hand out their faces packed: face i of a node whose every face got a
// description is face i of its B-rep, and evaluates to that face's exact surface.
TEST(PackedSurfaces, StepNodesHandOutTheirFacesPacked) {
  for (const char* name : {"step/screw.step", "step/as1_motor.step", "step/trj6_pm4-ec-203.stp"}) {
    SCOPED_TRACE(name);
    auto scene = std::unique_ptr<OrvalinthScene, capi_test::SceneCloser>(
        orvalinth_open((std::string(ORVALINTH_CORPUS_DIR) + "/" + name).c_str(), nullptr));
    ASSERT_NE(scene, nullptr) << orvalinth_last_error();
    std::size_t bodies = 0, packed_bodies = 0, compared = 0, faces_seen = 0;
    double worst = 0;
    for (std::uint32_t node = 0; node < orvalinth_node_count(scene.get()); ++node) {
      // Instances are passed over, so only nodes that are not instances of another are counted and
      // compared.
      if (orvalinth_node_instance_of(scene.get(), node) != ORVALINTH_NONE) continue;
      const void* handle = orvalinth_node_brep(scene.get(), node);
      if (handle == nullptr) continue;
      ++bodies;
      const auto& body = *static_cast<const TrimmedBrep*>(handle);
      const OrvalinthSurfaces packed = orvalinth_node_surfaces(scene.get(), node);
      if (packed.face_count != 0) {
        ++packed_bodies;
      } else {
        // Only a body with a NURBS face of a degree above 7 goes without.
        const bool high_degree = std::any_of(body.faces.begin(), body.faces.end(), [&](const auto& f) {
          // The pointer is null for a face without a surface and for any other surface type, so
          // neither counts as a high degree.
          const auto* nurbs = f.surface ? std::get_if<orvalinth::nurbs::surface::NurbsSurface>(&*body.surfaces[*f.surface])
                                        : nullptr;
          return nurbs != nullptr && std::max(nurbs->degree_u, nurbs->degree_v) > 7;
        });
        EXPECT_TRUE(high_degree) << "node " << node;
      }
      faces_seen += packed.face_count;
      for (std::uint32_t k = 0; k < packed.loop_count; ++k) {
        // The loops are pairs of start and count; the sum is taken in 64 bits because two large
        // 32-bit values could wrap and pass.
        ASSERT_LE(std::uint64_t{packed.loops[2 * k]} + packed.loops[2 * k + 1], packed.loop_point_count);
      }
      // Only with equal counts does packed face i correspond to body face i, so other bodies are
      // left out of the comparison.
      if (packed.face_count == body.faces.size()) {
        const double extent = body.extent();
        for (std::uint32_t i = 0; i < packed.face_count; ++i) {
          const PackedFace face(packed, i);
          const auto& exact = *body.surfaces[*body.faces[i].surface];
          float box[4];
          // Words 20 to 23 hold the parameter box as floats, in the order minimum u, minimum v,
          // maximum u, maximum v.
          std::memcpy(box, packed.faces + 36 * std::size_t{i} + 20, sizeof box);
          for (const double fu : {0.1, 0.5, 0.9}) {
            for (const double fv : {0.2, 0.5, 0.8}) {
              const double u = box[0] + fu * (box[2] - box[0]), v = box[1] + fv * (box[3] - box[1]);
              const Vec3 want = exact.point(u, v);
              const Point got = face.at(u, v);
              const double off = std::hypot(got[0] - want.x, got[1] - want.y, got[2] - want.z);
              // Dividing by the extent makes offsets from bodies of different sizes comparable in
              // the printed summary.
              worst = std::max(worst, off / extent);
              EXPECT_LE(off, 1e-4 * extent) << "node " << node << " face " << i << " at " << u << ", " << v;
            }
          }
          ++compared;
        }
      }
      orvalinth_brep_release(handle);
    }
    // Without these two checks a file that yields no bodies, or none with matching counts, would
    // pass with nothing compared.
    EXPECT_GT(bodies, 0u);
    EXPECT_GT(compared, 0u);
    std::printf("%s: %zu of %zu bodies packed, %zu faces, %zu compared, worst offset %g of the body size\n", name,
                packed_bodies, bodies, faces_seen, compared, worst);
  }
}

// The paths are relative to the corpus directory, and each becomes a test of its own.
INSTANTIATE_TEST_SUITE_P(Corpus, PackedSurfaces,
                         ::testing::Values("step/screw.step", "brep/bottle.brep", "step/as1_motor.step",
                                           "step/bug28414_bug_toroidal_surface.stp", "step/trj6_pm4-ec-203.stp",
                                           "step/pr1sy.stp", "step/bug24283_spheres.stp", "step/trj12_gd1-id-214.stp",
                                           "step/M6-1x12-countersunk-screw.step"));

}  // namespace
