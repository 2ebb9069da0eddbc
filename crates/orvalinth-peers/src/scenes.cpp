/*
 * Generates simple closed meshes by formula and wraps them in documents for writers to be checked
 * on. A document keeps its tree and its shapes apart: nodes carry names, links, colours and
 * placements, while the geometry is a list of functions, one slot per node, that build the meshes.
 * The two are tied by position alone, so a node's index, its place in the node list and its slot
 * must agree, and adding or moving a node means adjusting all three along with the links that name
 * it.
 */
#include "orvalinth_peers/scenes.hpp"

#include <cmath>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "orvalinth/mesh_geometry.hpp"

namespace orvalinth_peers {

using orvalinth::math::Transform;

// Vertices are stored as north pole, rings from north to south, south pole, and the triangle code
// counts on that order. Needs at least 2 stacks, since the fans at the poles join on to a ring,
// and 3 slices to enclose a volume. With 8 stacks and 12 slices there are 1 + 7 x 12 + 1 = 86
// vertices and 168 triangles.
Mesh sphere(const Vec3& centre, double radius, std::uint32_t stacks, std::uint32_t slices, std::uint32_t bumps) {
  Mesh m;
  auto radial = [&](double theta, double phi) {
    double r = radius;
    // The relief fades out at both poles, where the sine of theta's multiple is zero, so each pole
    // remains a single point.
    if (bumps > 0) r *= 1.0 + 0.05 * std::sin(bumps * theta) * std::sin(bumps * phi);
    return r;
  };
  auto add = [&](double theta, double phi) {
    const Vec3 dir{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
    m.positions.push_back(centre + dir * radial(theta, phi));
    // The normal is the direction from the centre, also with bumps: it does not follow the relief.
    m.normals.push_back(dir);
  };
  add(0.0, 0.0);
  for (std::uint32_t i = 1; i < stacks; ++i) {
    const double theta = std::numbers::pi * i / stacks;
    for (std::uint32_t j = 0; j < slices; ++j) add(theta, 2.0 * std::numbers::pi * j / slices);
  }
  add(std::numbers::pi, 0.0);
  const std::uint32_t south = static_cast<std::uint32_t>(m.positions.size() - 1);
  // Index of vertex j on ring i, with rings counted from 1 after the pole at 0. The remainder
  // closes the seam: with 12 slices, ring(1, 12) is ring(1, 0) again, so no vertices are doubled
  // there.
  auto ring = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * slices + j % slices; };
  for (std::uint32_t j = 0; j < slices; ++j) m.push_triangle(0, ring(1, j), ring(1, j + 1));
  // Each cell between two neighbouring rings becomes two triangles. The test is written as i + 1 <
  // stacks because the numbers are unsigned and a subtraction could wrap.
  for (std::uint32_t i = 1; i + 1 < stacks; ++i) {
    for (std::uint32_t j = 0; j < slices; ++j) {
      m.push_triangle(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      m.push_triangle(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  }
  // The ring is taken in the opposite direction to the north fan, so that these triangles face
  // outwards as well.
  for (std::uint32_t j = 0; j < slices; ++j) m.push_triangle(south, ring(stacks - 1, j + 1), ring(stacks - 1, j));
  return m;
}

// `low` must not exceed `high` on any axis: one negative size would mirror the box and turn its
// triangles inwards.
Mesh box(const Vec3& low, const Vec3& high) {
  Mesh m;
  const Vec3 size = high - low;
  // Each side: a corner, two edge directions (counter-clockwise seen from outside) and its normal.
  const Vec3 sides[6][4] = {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                            {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
                            {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};
  auto scaled = [&](const Vec3& u) { return Vec3{u.x * size.x, u.y * size.y, u.z * size.z}; };
  for (const auto& s : sides) {
    const std::uint32_t base = static_cast<std::uint32_t>(m.positions.size());
    // Walks round the side from its corner. The first side gives (0, 0, 0), (0, 1, 0), (1, 1, 0),
    // (1, 0, 0), whose edges have the cross product (0, 0, -1), the normal listed for it.
    const Vec3 corners[4] = {s[0], s[0] + s[1], s[0] + s[1] + s[2], s[0] + s[2]};
    for (const Vec3& c : corners) {
      m.positions.push_back(low + scaled(c));
      m.normals.push_back(s[3]);
    }
    m.push_triangle(base, base + 1, base + 2);
    m.push_triangle(base, base + 2, base + 3);
  }
  return m;
}

namespace {

// The index has to be the position the node will get in the document, because parents, children
// and instances refer to it by that number.
orvalinth::Node make_node(std::uint64_t index, std::string name) {
  orvalinth::Node n;
  n.index = index;
  n.name = std::move(name);
  return n;
}

}  // namespace

orvalinth::CadDocument assembly_document() {
  orvalinth::CadDocument doc;
  const orvalinth::Rgba red{0.8f, 0.1f, 0.1f, 1.0f};
  const orvalinth::Rgba blue{0.1f, 0.2f, 0.9f, 1.0f};
  std::vector<orvalinth::Node> nodes;
  auto root = make_node(0, "assembly");
  root.children = {1, 2, 3, 5, 6};
  nodes.push_back(root);

  auto bracket = make_node(1, "bracket");
  bracket.parent = 0;
  bracket.has_geometry = true;
  bracket.colours = {red};
  bracket.transform = Transform::translation({0, 0, 2});
  nodes.push_back(bracket);

  auto pin_a = make_node(2, "pin A");
  pin_a.parent = 0;
  // An instance has neither geometry nor a mesher of its own; its shape comes from node 4.
  pin_a.instance_of = 4;
  pin_a.transform = Transform::from_z_and_x({0, 1, 1}, {1, 0, 0}, {3, 0, 0});
  nodes.push_back(pin_a);

  auto pin_b = make_node(3, "pin B");
  pin_b.parent = 0;
  pin_b.instance_of = 4;
  pin_b.transform = Transform::translation({-3, 0, 0});
  nodes.push_back(pin_b);

  auto pin = make_node(4, "pin");
  pin.has_geometry = true;
  pin.colours = {blue};
  nodes.push_back(pin);

  auto skewed = make_node(5, "skewed");
  skewed.parent = 0;
  skewed.has_geometry = true;
  skewed.colours = {{2.0f, 255.0f, 0.5f, 1.0f}};
  // The first two vectors are not perpendicular, their dot product being 0.5, so no mix of
  // translation, rotation and scale along the axes can express this placement.
  skewed.transform = Transform{{1, 0, 0}, {0.5, 1, 0}, {0, 0, 1}, {0, 4, 0}};
  nodes.push_back(skewed);

  auto mirrored = make_node(6, "mirrored");
  mirrored.parent = 0;
  mirrored.has_geometry = true;
  mirrored.colours = {red};
  // The determinant is -1, so the placement reverses the winding of the triangles it is applied
  // to.
  mirrored.transform = Transform{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -4, 0}};
  nodes.push_back(mirrored);

  auto loose = make_node(7, "loose");
  loose.has_geometry = true;
  nodes.push_back(loose);

  // Sized before the nodes are moved away below. Slots 0, 2 and 3 stay empty: the root has no
  // shape and the two pins borrow theirs.
  std::vector<orvalinth::MeshGeometry::Mesher> meshers(nodes.size());
  meshers[1] = [] { return box({0, 0, 0}, {2, 1, 0.5}); };
  meshers[4] = [] { return sphere({0, 0, 0}, 0.5, 8, 12); };
  meshers[5] = [] { return box({0, 0, 0}, {1, 1, 1}); };
  meshers[6] = [] { return box({0, 0, 0}, {1, 0.5, 0.25}); };
  meshers[7] = [] { return box({0, 0, 0}, {1, 1, 1}); };
  doc.nodes = std::move(nodes);
  doc.roots = {0};
  doc.geometry = std::make_unique<orvalinth::MeshGeometry>(orvalinth::MeshGeometry::make(std::move(meshers), "test"));
  return doc;
}

orvalinth::CadDocument single_part_document(Mesh mesh, const std::string& name) {
  orvalinth::CadDocument doc;
  auto n = make_node(0, name);
  n.has_geometry = true;
  doc.nodes.push_back(n);
  doc.roots = {0};
  std::vector<orvalinth::MeshGeometry::Mesher> meshers;
  // The function owns the mesh, as the parameter is gone once this call returns, and hands out a
  // copy each time, so it can be called repeatedly.
  meshers.push_back([mesh = std::move(mesh)] { return mesh; });
  doc.geometry = std::make_unique<orvalinth::MeshGeometry>(orvalinth::MeshGeometry::make(std::move(meshers), "test"));
  return doc;
}

}  // namespace orvalinth_peers
