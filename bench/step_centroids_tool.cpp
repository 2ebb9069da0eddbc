// step-centroids FILE QUALITY DIVISOR [PEER.stl...]: how far the triangles of a mesh stray from
// the exact body. Opens a STEP file in this process through the STEP reader at QUALITY, meshes
// every node, and for each distinct exact body measures the largest distance of a triangle
// centroid of its mesh to the nearest exact face, as a multiple of the deflection the body asks
// for (the largest side of its box / DIVISOR: 217 at quality 0.5, 667 at quality 1). Each peer
// STL (one solid, millimetres, the file's frame, as OpenCASCADE's writestl gives it) is matched to
// the placed body whose box it fits best and measured by the same code, in that body's frame.
// Prints "centroids ours WORST peer WORST bodies N matched M".
//
// The nearest face: the faces whose boxes (of this body's own mesh, face by face, grown by five
// deflections) hold the centroid, every face when none does; the distance is to the face's
// untrimmed surface, the nearer of a fresh projection and one started from the face's last foot.
// Used by scripts/mesh-vs-peer.sh; never part of the tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/io.hpp"
#include "orvalinth/mesh.hpp"
#include "orvalinth/realize.hpp"
#include "orvalinth_brep/mesher.hpp"
#include "orvalinth_brep/patch.hpp"
#include "orvalinth_brep/trimmed_brep.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"
#include "stl_corners.hpp"

namespace {

using orvalinth::math::Aabb;
using orvalinth::math::Transform;
using orvalinth::math::Vec2;
using orvalinth::math::Vec3;

// One exact body as placed by its first node, with the face boxes that pick candidate faces.
struct PlacedBody {
  const orvalinth_brep::TrimmedBrep* body = nullptr;
  const orvalinth::Mesh* mesh = nullptr;  // our mesh, in the body's frame
  Transform placement;                    // body frame to file frame (file units)
  Aabb placed_box;                        // our mesh's box in the file frame, millimetres
  double deflection = 0;                  // millimetres
  std::vector<std::optional<Aabb>> face_boxes;
};

// Largest centroid distance (body frame units) of the triangles given as corner triples.
double worst_centroid(const PlacedBody& b, const std::vector<Vec3>& corners, double margin) {
  const auto& body = *b.body;
  std::vector<std::optional<Vec2>> last(body.faces.size());
  std::vector<std::size_t> candidates;
  double worst = 0;
  for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
    const Vec3 c = (corners[t] + corners[t + 1] + corners[t + 2]) * (1.0 / 3.0);
    candidates.clear();
    for (std::size_t f = 0; f < body.faces.size(); ++f) {
      const auto& box = b.face_boxes[f];
      if (box && c.x >= box->min.x - margin && c.x <= box->max.x + margin && c.y >= box->min.y - margin &&
          c.y <= box->max.y + margin && c.z >= box->min.z - margin && c.z <= box->max.z + margin)
        candidates.push_back(f);
    }
    if (candidates.empty())
      for (std::size_t f = 0; f < body.faces.size(); ++f) candidates.push_back(f);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t f : candidates) {
      const auto& face = body.faces[f];
      if (!face.surface || *face.surface >= body.surfaces.size() || !body.surfaces[*face.surface]) continue;
      const auto& surface = *body.surfaces[*face.surface];
      std::optional<Vec2> foot;
      double here = std::numeric_limits<double>::infinity();
      for (std::optional<Vec2> uv : {surface.project(c), last[f] ? surface.project_hint(c, last[f]) : std::nullopt}) {
        if (!uv) continue;
        const double d = (surface.point(uv->x, uv->y) - c).length();
        if (d < here) {
          here = d;
          foot = uv;
        }
      }
      if (foot) last[f] = foot;
      best = std::fmin(best, here);
    }
    if (std::isfinite(best)) worst = std::fmax(worst, best);
  }
  return worst;
}

double box_gap(const Aabb& a, const Aabb& b) {
  return (a.min - b.min).length() + (a.max - b.max).length();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: step-centroids FILE QUALITY DIVISOR [PEER.stl...]\n");
    return 2;
  }
  const auto quality = static_cast<float>(std::strtod(argv[2], nullptr));
  const double divisor = std::strtod(argv[3], nullptr);
  auto bytes = orvalinth::read_file(argv[1]);
  if (!bytes || !(divisor > 0)) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  const auto reader = orvalinth_step_ap::StepApReader::with_quality(orvalinth_step::registry::SchemaRegistry::builtin(),
                                                                    quality);
  auto doc = reader.read(orvalinth::Bytes(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), false,
                         false, nullptr);
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", argv[1], doc.error().message().c_str());
    return 1;
  }
  orvalinth::realize_all(*doc, nullptr);
  const double mm = doc->metres_per_unit * 1000;
  std::vector<PlacedBody> bodies;
  std::vector<orvalinth::Counted<const orvalinth_brep::TrimmedBrep>> held;
  std::set<const orvalinth_brep::TrimmedBrep*> seen;
  std::vector<std::size_t> placement_body;  // per placement below: its entry of `bodies`
  std::vector<PlacedBody> placements;       // every node with a body, for matching peer solids
  for (const auto& n : doc->nodes) {
    auto body = orvalinth_brep::brep_of(*doc, n.index);
    const orvalinth::Mesh* mesh = doc->get_mesh(n.index);
    if (!body || mesh == nullptr || mesh->indices.empty() || body->faces.empty()) continue;
    PlacedBody b;
    b.body = body.get();
    b.mesh = mesh;
    b.placement = n.transform;
    Aabb box = Aabb::of_point(n.transform.apply_point(mesh->positions.front()) * mm);
    for (const Vec3& p : mesh->positions) box.add(n.transform.apply_point(p) * mm);
    b.placed_box = box;
    const Vec3 side = box.max - box.min;
    b.deflection = std::max({side.x, side.y, side.z}) / divisor;
    if (seen.insert(body.get()).second) {
      // Face boxes from a fresh mesh of the body that says which triangles are whose.
      const double size = body->extent();
      const double tol = std::fmax(orvalinth_brep::trimmed::curvature_tolerance(quality, size), 1e-9);
      const auto faced = orvalinth_brep::trimmed_brep::mesh_faces_reporting_uv(*body, false, 3, tol, 0);
      b.face_boxes.resize(body->faces.size());
      std::size_t t = 0;
      for (std::size_t f = 0; f < body->faces.size() && f < faced.face_triangles.size(); ++f)
        for (std::uint32_t k = 0; k < faced.face_triangles[f]; ++k, ++t) {
          const auto [p, q, r] = faced.mesh.triangle(t);
          auto& fb = b.face_boxes[f];
          if (!fb) fb = Aabb::of_point(p);
          fb->add(p);
          fb->add(q);
          fb->add(r);
        }
      bodies.push_back(b);
      held.push_back(std::move(body));
    }
    const auto found = std::find_if(bodies.begin(), bodies.end(), [&](const PlacedBody& x) { return x.body == b.body; });
    placement_body.push_back(static_cast<std::size_t>(found - bodies.begin()));
    placements.push_back(b);
  }
  // Ours: each distinct body's own mesh in its own frame.
  double ours = 0;
  for (const auto& b : bodies) {
    std::vector<Vec3> corners;
    corners.reserve(b.mesh->indices.size());
    for (auto i : b.mesh->indices) corners.push_back(b.mesh->positions[i]);
    const double d = b.deflection / mm;
    ours = std::fmax(ours, worst_centroid(b, corners, 5 * d) / d);
  }
  // The peer's solids, each placed back into the frame of the body it fits.
  double peer = 0;
  int matched = 0;
  for (int a = 4; a < argc; ++a) {
    const auto read = bench_stl::read_corners(argv[a]);
    if (!read || read->empty() || placements.empty()) continue;
    std::vector<Vec3> corners;
    corners.reserve(read->size());
    for (const auto& p : *read) corners.push_back({p[0], p[1], p[2]});
    Aabb box = Aabb::of_point(corners.front());
    for (const Vec3& p : corners) box.add(p);
    std::size_t best = 0;
    for (std::size_t i = 1; i < placements.size(); ++i)
      if (box_gap(box, placements[i].placed_box) < box_gap(box, placements[best].placed_box)) best = i;
    const PlacedBody& at = placements[best];
    // Only a solid that fits its body's box to within a deflection or two is the same body.
    if (box_gap(box, at.placed_box) > 4 * at.deflection) continue;
    ++matched;
    const Transform back = at.placement.inverse_rigid();
    for (Vec3& p : corners) p = back.apply_point(p * (1 / mm));
    PlacedBody b = bodies[placement_body[best]];
    const double d = at.deflection / mm;
    peer = std::fmax(peer, worst_centroid(b, corners, 5 * d) / d);
  }
  std::printf("centroids ours %.3f peer %.3f bodies %zu matched %d\n", ours, peer, bodies.size(), matched);
  return 0;
}
