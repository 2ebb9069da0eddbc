#include "voids.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "orvalinth/env.hpp"
#include "orvalinth_brep/fill_clip.hpp"

#include "access.hpp"
#include "context.hpp"
#include "placement.hpp"

namespace orvalinth_ifc::voids {

using geometry::ConversionSettings;
using geometry::ProductGeometry;
using orvalinth::math::Transform;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;
using orvalinth::math::Vec3;
using orvalinth::mesh::Mesh;

Voids Voids::build(const StepModel& model) {
  Voids out;
  for (const EntityRef& r : model.by_type("IfcRelVoidsElement")) {
    auto host = access::ref_of(r, "RelatingBuildingElement");
    auto opening = access::ref_of(r, "RelatedOpeningElement");
    if (host && opening) out.openings_of[*host].push_back(*opening);
  }
  if (out.openings_of.empty()) return out;
  std::unordered_map<EntityId, bool> listed;
  for (const auto& [host, list] : out.openings_of)
    for (EntityId o : list) listed[o] = true;
  if (auto products = product::products_with_geometry(model))
    for (auto& p : *products)
      if (listed.count(p.id)) out.products[p.id] = std::move(p);
  return out;
}

namespace {

Transform host_transform(const StepModel& model, const product::GeometricProduct& h, const ConversionSettings& s) {
  Transform t = Transform::identity();
  if (s.apply_placement && h.placement) t = placement::placement_chain(model, *h.placement);
  if (!(s.length_scale == 1.0)) {
    Transform scale{{s.length_scale, 0, 0}, {0, s.length_scale, 0}, {0, 0, s.length_scale}, {0, 0, 0}};
    t = scale.compose(t);
  }
  return t;
}

}  // namespace

namespace {

std::int64_t key_of(double v) {
  if (!(v == v)) return 0;
  double s = std::round(v * 1e6);
  if (s >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (s <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(s);
}

// The connected pieces of a cutter mesh, vertices identified by their position at 1e-6: separate
// boxes modelled as one opening become separate convex cutters.
std::vector<Mesh> pieces(const Mesh& mesh) {
  const std::size_t tris = mesh.indices.size() / 3;
  if (mesh.indices.size() < 3) return {mesh};
  std::map<std::array<std::int64_t, 3>, std::size_t> ids;
  std::vector<std::size_t> vertex_id(mesh.positions.size());
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    const Vec3& p = mesh.positions[i];
    vertex_id[i] = ids.emplace(std::array<std::int64_t, 3>{key_of(p.x), key_of(p.y), key_of(p.z)}, ids.size()).first->second;
  }
  std::vector<std::size_t> up(ids.size());
  for (std::size_t i = 0; i < up.size(); ++i) up[i] = i;
  auto find = [&](std::size_t i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
  };
  auto valid = [&](std::size_t t) {
    for (int k = 0; k < 3; ++k)
      if (mesh.indices[3 * t + k] >= mesh.positions.size()) return false;
    return true;
  };
  for (std::size_t t = 0; t < tris; ++t) {
    if (!valid(t)) continue;
    std::size_t a = find(vertex_id[mesh.indices[3 * t]]);
    for (int k = 1; k < 3; ++k) {
      std::size_t b = find(vertex_id[mesh.indices[3 * t + k]]);
      if (a != b) up[b] = a;
    }
  }
  std::map<std::size_t, std::size_t> piece_of_root;
  std::vector<std::size_t> piece_of_tri(tris, 0);
  for (std::size_t t = 0; t < tris; ++t) {
    if (!valid(t)) continue;
    std::size_t root = find(vertex_id[mesh.indices[3 * t]]);
    piece_of_tri[t] = piece_of_root.emplace(root, piece_of_root.size()).first->second;
  }
  if (piece_of_root.size() < 2) return {mesh};
  std::vector<Mesh> out(piece_of_root.size());
  std::vector<std::map<std::uint32_t, std::uint32_t>> renumber(out.size());
  const bool normals = mesh.normals.size() == mesh.positions.size();
  for (std::size_t t = 0; t < tris; ++t) {
    if (!valid(t)) continue;
    Mesh& m = out[piece_of_tri[t]];
    auto& map = renumber[piece_of_tri[t]];
    for (int k = 0; k < 3; ++k) {
      std::uint32_t src = mesh.indices[3 * t + k];
      auto [it, fresh] = map.emplace(src, static_cast<std::uint32_t>(m.positions.size()));
      if (fresh) {
        m.positions.push_back(mesh.positions[src]);
        if (normals) m.normals.push_back(mesh.normals[src]);
      }
      m.indices.push_back(it->second);
    }
  }
  return out;
}

// A mesh encloses a volume when its triangles' area vectors cancel: their sum is at most 1e-6 of
// the total area. T-junctions and solids that touch along an edge pass; a cracked or open mesh
// does not, and its "volume" would depend on where the origin lies.
bool closed(const Mesh& m) {
  Vec3 sum{0, 0, 0};
  double total = 0;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    if (m.indices[t] >= m.positions.size() || m.indices[t + 1] >= m.positions.size() ||
        m.indices[t + 2] >= m.positions.size())
      return false;
    const Vec3& a = m.positions[m.indices[t]];
    const Vec3& b = m.positions[m.indices[t + 1]];
    const Vec3& c = m.positions[m.indices[t + 2]];
    Vec3 area = (b - a).cross(c - a);
    sum = sum + area;
    total += area.length();
  }
  return total > 0 && sum.length() <= 1e-6 * total;
}

// A cutter reaching far past its host cut down to the host's box grown by 1 % of its diagonal,
// which leaves the difference as it is. The boolean splits the host by every plane of the cutter,
// and a cutter tens of metres wide (a storey's slab modelled as one wall's opening) left a crack
// along the host's edge where the cutter met it. A cutter that does not close once clipped
// is kept whole.
Mesh within_box_of(const Mesh& cutter, const Mesh& host) {
  if (host.positions.empty() || cutter.positions.empty()) return cutter;
  auto box = [](const Mesh& m) {
    auto b = orvalinth::math::Aabb::of_point(m.positions.front());
    for (const auto& p : m.positions) b.add(p);
    return b;
  };
  const auto hb = box(host), cb = box(cutter);
  const double g = 0.01 * (hb.max - hb.min).length();
  const Vec3 lo = hb.min - Vec3{g, g, g}, hi = hb.max + Vec3{g, g, g};
  if (cb.min.x >= lo.x && cb.min.y >= lo.y && cb.min.z >= lo.z && cb.max.x <= hi.x && cb.max.y <= hi.y &&
      cb.max.z <= hi.z)
    return cutter;
  const Vec3 normals[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  Mesh m = cutter;
  for (int k = 0; k < 6 && !m.indices.empty(); ++k)
    m = orvalinth_brep::clip::clip_by_plane(m, k < 3 ? hi : lo, normals[k], true);
  return closed(m) ? m : cutter;
}

struct Record {
  std::string type_name;
  EntityId id = 0;
  std::vector<Mesh> cutters;
  bool all_closed = true;
};

const char* const uncut_note =
    "the opening is not convex and the general boolean did not return a usable result, so it is left uncut";

}  // namespace

namespace {

// The builder of a product's exact solids: evaluates a fresh copy of the pending tree on every
// call, so it may run on any thread, any number of times.
ExactBuilder builder_of(std::vector<geometry::Pending> pending, std::optional<EntityId> debug_host) {
  auto tree = std::make_shared<const std::vector<geometry::Pending>>(std::move(pending));
  return [tree, debug_host]() {
    auto solids = geometry::resolve_all(*tree);
    if (!solids && debug_host)
      std::fprintf(stderr, "[voiddbg] host #%llu: a cut was refused; no surfaces\n",
                   static_cast<unsigned long long>(*debug_host));
    return solids;
  };
}

// Where an opening lands: in file coordinates (scaled) with apply_placement, else in the host's.
Transform opening_transform(const StepModel& model, const product::GeometricProduct& host,
                            const product::GeometricProduct& opening, const ConversionSettings& settings) {
  Transform chain = opening.placement ? placement::placement_chain(model, *opening.placement) : Transform::identity();
  if (settings.apply_placement) {
    if (!(settings.length_scale == 1.0)) {
      double k = settings.length_scale;
      chain = Transform{{k, 0, 0}, {0, k, 0}, {0, 0, k}, {0, 0, 0}}.compose(chain);
    }
    return chain;
  }
  Transform host_inverse =
      host.placement ? placement::placement_chain(model, *host.placement).inverse_rigid() : Transform::identity();
  return host_inverse.compose(chain);
}

// The builder of a product's exact solids given its own pending solids: the openings' solids cut
// from them; empty when an opening has no exact form.
ExactBuilder exact_cut(const StepModel& model, const product::GeometricProduct& product, const Voids& voids,
                       const ConversionSettings& settings, std::vector<geometry::Pending> solids) {
  auto it = voids.openings_of.find(product.id);
  if (it == voids.openings_of.end()) return builder_of(std::move(solids), std::nullopt);
  ConversionSettings exact_settings = settings;
  exact_settings.keep_exact = true;
  std::vector<geometry::Pending> cutters;
  for (EntityId o : it->second) {
    auto op = voids.products.find(o);
    if (op == voids.products.end()) continue;
    auto oc = geometry::convert_product_parametric_at(model, op->second.representations, exact_settings,
                                                      opening_transform(model, product, op->second, settings));
    // An opening that has no exact form leaves the host without one.
    if (!oc.solids) return {};
    for (auto& p : *oc.solids) cutters.push_back(std::move(p));
  }
  bool debug = orvalinth::env_text("ORVALINTH_VOIDDBG").has_value();
  std::vector<geometry::Pending> tree;
  tree.push_back(geometry::Pending::boolean(std::move(solids), std::move(cutters), 2));
  return builder_of(std::move(tree), debug ? std::optional<EntityId>(product.id) : std::nullopt);
}

}  // namespace

ExactBuilder exact_builder(const StepModel& model, const product::GeometricProduct& product, const Voids& voids,
                           const ConversionSettings& settings) {
  ConversionSettings exact_settings = settings;
  exact_settings.keep_exact = true;
  auto converted = geometry::convert_product_parametric_at(model, product.representations, exact_settings,
                                                           host_transform(model, product, settings));
  if (!converted.solids) return {};
  return exact_cut(model, product, voids, settings, std::move(*converted.solids));
}

Cut convert_product_cut_parametric(const StepModel& model, const product::GeometricProduct& product, const Voids& voids,
                                   const ConversionSettings& settings) {
  auto converted =
      geometry::convert_product_parametric_at(model, product.representations, settings, host_transform(model, product, settings));
  Cut result;
  ProductGeometry& g = result.geometry;
  g = std::move(converted.geometry);
  // The exact cut: the host's solids less every opening's, evaluated on request.
  if (converted.solids) result.exact = exact_cut(model, product, voids, settings, std::move(*converted.solids));
  auto it = voids.openings_of.find(product.id);
  if (it == voids.openings_of.end()) return result;
  Transform host_inverse =
      product.placement ? placement::placement_chain(model, *product.placement).inverse_rigid() : Transform::identity();

  Mesh host = g.plain_mesh();
  if (host.indices.empty()) return result;
  std::vector<Record> records;
  std::size_t resolved = 0, cutter_count = 0;
  for (EntityId o : it->second) {
    auto op = voids.products.find(o);
    if (op == voids.products.end()) continue;
    ++resolved;
    // Only the opening's mesh is used here: its exact solids are not gathered.
    ConversionSettings mesh_settings = settings;
    mesh_settings.keep_exact = false;
    ProductGeometry og = geometry::convert_product_with(model, op->second, mesh_settings);
    Mesh m = og.plain_mesh();
    if (!settings.apply_placement) {
      Transform opening = op->second.placement ? placement::placement_chain(model, *op->second.placement)
                                               : Transform::identity();
      m.transform(host_inverse.compose(opening));
    }
    if (m.indices.size() < 3) continue;
    Record r{op->second.type_name, o, pieces(m), true};
    for (const auto& c : r.cutters) r.all_closed = r.all_closed && closed(c);
    cutter_count += r.cutters.size();
    records.push_back(std::move(r));
  }
  if (orvalinth::env_text("ORVALINTH_VOIDDBG"))
    std::fprintf(stderr, "[voiddbg] host #%llu declares %zu openings, %zu resolve to a product, %zu tessellate to a cutter\n",
                 static_cast<unsigned long long>(product.id), it->second.size(), resolved, cutter_count);
  // Each cutter's signed volume, closedness and box beside the host's: a cutter inside out, open
  // or placed away from its host shows here.
  if (orvalinth::env_text("ORVALINTH_VOIDDBG")) {
    auto box = [](const Mesh& m) {
      auto b = orvalinth::math::Aabb::of_point(m.positions.empty() ? Vec3{0, 0, 0} : m.positions.front());
      for (const auto& p : m.positions) b.add(p);
      return b;
    };
    auto hb = box(host);
    std::fprintf(stderr, "[voiddbg] host #%llu volume %g closed %d box (%g %g %g)-(%g %g %g)\n",
                 static_cast<unsigned long long>(product.id), host.signed_volume(), closed(host) ? 1 : 0, hb.min.x,
                 hb.min.y, hb.min.z, hb.max.x, hb.max.y, hb.max.z);
    for (const auto& r : records)
      for (const auto& c : r.cutters) {
        auto cb = box(c);
        std::fprintf(stderr, "[voiddbg]   opening #%llu cutter volume %g closed %d box (%g %g %g)-(%g %g %g)\n",
                     static_cast<unsigned long long>(r.id), c.signed_volume(), closed(c) ? 1 : 0, cb.min.x, cb.min.y,
                     cb.min.z, cb.max.x, cb.max.y, cb.max.z);
      }
  }
  if (records.empty()) return result;

  std::vector<geometry::Unsupported> notes;
  // An opening with a piece that encloses nothing would clip as if it were a solid: left uncut.
  std::vector<const Record*> usable;
  for (const auto& r : records) {
    if (r.all_closed) usable.push_back(&r);
    else notes.push_back({r.type_name, uncut_note, r.id});
  }
  std::vector<Mesh> all;
  for (const auto* r : usable) all.insert(all.end(), r->cutters.begin(), r->cutters.end());
  std::optional<Mesh> cut;
  if (!all.empty()) cut = orvalinth_brep::clip::subtract_convex_many(host, all);
  if (cut) {
    host = std::move(*cut);
  } else if (!all.empty()) {
    std::vector<Mesh> convex;
    std::vector<const Record*> general;
    for (const auto* r : usable) {
      if (orvalinth_brep::clip::subtract_convex_many(host, r->cutters)) {
        convex.insert(convex.end(), r->cutters.begin(), r->cutters.end());
      } else {
        general.push_back(r);
      }
    }
    if (!convex.empty())
      if (auto h = orvalinth_brep::clip::subtract_convex_many(host, convex)) host = std::move(*h);
    for (const auto* r : general) {
      // The general boolean's volume test means nothing on an open host.
      bool ok = closed(host);
      Mesh m = host;
      if (ok) {
        double v = std::fabs(host.signed_volume());
        double k = 0;
        for (const auto& c : r->cutters) k += std::fabs(c.signed_volume());
        for (const auto& c : r->cutters) {
          m = geometry::mesh_boolean(m, within_box_of(c, host), 2);
          if (m.indices.empty()) {
            ok = false;
            break;
          }
        }
        if (ok) {
          double t = std::max(v * 1e-6, 1e-9);
          double w = std::fabs(m.signed_volume());
          ok = !(w > v + t || w < v - k - t);
        }
      }
      if (ok) host = std::move(m);
      else notes.push_back({r->type_name, uncut_note, r->id});
    }
  }
  g.faces.faces.clear();
  g.face_keys.clear();
  g.face_items.clear();
  g.mesh = std::move(host);
  g.unsupported.insert(g.unsupported.end(), notes.begin(), notes.end());
  return result;
}

}  // namespace orvalinth_ifc::voids
