// MSH 4.1 text of FEM surface meshes, with the B-rep's vertices, edges and faces as entities.
#include "orvalinth_msh/fem_msh.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "out.hpp"

namespace orvalinth_msh {

namespace {

using detail::coordinates;
using detail::Out;
using orvalinth::math::Vec3;
using orvalinth_brep::fem::FemEdge;
using orvalinth_brep::fem::NodeOnKind;

// "min max" as six numbers; all zeros when nothing (or no x) was added.
std::string box_text(const detail::Box& box) {
  // Decided up front so that an entity without usable nodes still gets six numbers.
  if (box.empty()) return "0e0 0e0 0e0 0e0 0e0 0e0";
  return coordinates(box.lo) + " " + coordinates(box.hi);
}

// Adds the quotes but escapes nothing, so the prefix must not contain a quote itself.
std::string quoted(std::string_view prefix, std::uint64_t tag) {
  std::string text(1, '"');
  text.append(prefix);
  text.append(std::to_string(tag));
  text.push_back('"');
  return text;
}

// Everything the text needs, derived once from the mesh.
struct Layout {
  std::uint64_t n = 0;                 // nodes
  // At least 1, so there is a surface even for a mesh that claims no faces.
  std::uint64_t slots = 1;             // face slots
  std::vector<std::uint64_t> points;   // vertex indices with a position, ascending
  std::vector<std::uint64_t> curves;   // edge indices with a curve entity, ascending
  std::vector<bool> is_curve;          // per edge
  std::vector<std::vector<std::uint32_t>> face_triangles;  // kept triangle indices per slot
  std::vector<std::vector<std::uint64_t>> face_curves;     // curve tags per slot
  // The ordered map yields blocks by dimension and then by tag, and the nodes within a block
  // ascend because they are filed in index order.
  std::map<std::pair<int, std::uint64_t>, std::vector<std::uint32_t>> blocks;  // (dim, tag) -> nodes
};

bool has_point(const FemMesh& m, std::uint64_t v) { return v < m.vertices.size() && m.vertices[v].has_value(); }

// The order of the steps matters: filing the nodes at the end needs the curve flags and each
// node's first face. Indices are checked here, so that the writer can use the kept triangles
// without testing them again.
Layout layout_of(const FemMesh& m) {
  Layout l;
  l.n = m.nodes.size();
  l.slots = m.face_count == 0 ? 1 : m.face_count;
  for (std::uint64_t v = 0; v < m.vertices.size(); ++v)
    if (m.vertices[v]) l.points.push_back(v);
  l.is_curve.assign(m.edges.size(), false);
  for (std::uint64_t e = 0; e < m.edges.size(); ++e)
    if (!m.edges[e].seam && !m.edges[e].nodes.empty()) {
      l.curves.push_back(e);
      l.is_curve[e] = true;
    }

  // Kept triangles per face, and each node's first face.
  l.face_triangles.resize(l.slots);
  // Optional, because 0 is a real face slot and could not mean that no triangle uses the node.
  std::vector<std::optional<std::uint32_t>> first_face(l.n);
  // A triangle without a face entry is left out, as is a face entry without a triangle.
  const std::size_t count = std::min(m.triangles.size(), m.triangle_faces.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& t = m.triangles[i];
    const std::uint32_t f = m.triangle_faces[i];
    if (t[0] >= l.n || t[1] >= l.n || t[2] >= l.n || f >= l.slots) continue;
    l.face_triangles[f].push_back(static_cast<std::uint32_t>(i));
    for (std::uint32_t k : t)
      if (!first_face[k]) first_face[k] = f;
  }

  l.face_curves.resize(l.slots);
  for (std::uint64_t e : l.curves) {
    const FemEdge& edge = m.edges[e];
    // Edge index 4 between faces 1 and 2 puts tag 5 in both lists. If both sides name the same
    // face, the tag is entered once.
    if (edge.face < l.slots) l.face_curves[edge.face].push_back(e + 1);
    if (edge.other_face && *edge.other_face != edge.face && *edge.other_face < l.slots)
      l.face_curves[*edge.other_face].push_back(e + 1);
  }

  // Node filing.
  for (std::uint64_t j = 0; j < l.n; ++j) {
    // Stays empty when the node's claimed place is out of range or has no entity, and the fallback
    // below then decides.
    std::optional<std::pair<int, std::uint64_t>> at;
    if (j < m.node_on.size()) {
      const auto [kind, index] = m.node_on[j];
      switch (kind) {
        case NodeOnKind::vertex:
          if (has_point(m, index)) at = {0, std::uint64_t{index} + 1};
          break;
        case NodeOnKind::edge:
          if (index < m.edges.size()) {
            const FemEdge& edge = m.edges[index];
            if (edge.seam) {
              // A seam has no curve entity, so its nodes go to the surface it lies in.
              if (edge.face < l.slots) at = {2, std::uint64_t{edge.face} + 1};
            } else if (l.is_curve[index]) {
              at = {1, std::uint64_t{index} + 1};
            }
          }
          break;
        case NodeOnKind::face:
          if (index < l.slots) at = {2, std::uint64_t{index} + 1};
          break;
      }
    }
    // Falls back to the first face using the node, or to surface 1, which exists because slots is
    // at least 1. Every node thus lands in exactly one block, which the node total in the file
    // depends on.
    if (!at) at = {2, first_face[j] ? std::uint64_t{*first_face[j]} + 1 : 1};
    l.blocks[*at].push_back(static_cast<std::uint32_t>(j));
  }
  return l;
}

// The segments of a curve entity, run by run.
std::vector<std::pair<std::uint32_t, std::uint32_t>> segments_of(const FemEdge& edge, std::uint64_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  const std::size_t size = edge.nodes.size();
  for (std::size_t r = 0; r < edge.runs.size(); ++r) {
    // Runs hold start offsets into the node list, each ending where the next begins; offsets past
    // the end are clamped. Five nodes with runs at 0 and 3 give segments 0-1, 1-2 and 3-4. If the
    // edge is closed, 2-0 follows the first run, while the second, with two nodes, gets nothing
    // more.
    const std::size_t start = std::min<std::size_t>(edge.runs[r], size);
    const std::size_t end = r + 1 < edge.runs.size() ? std::min<std::size_t>(edge.runs[r + 1], size) : size;
    const auto add = [&](std::uint32_t a, std::uint32_t b) {
      // A segment naming a node that does not exist is dropped without ending the run.
      if (a < n && b < n) out.emplace_back(a, b);
    };
    for (std::size_t k = start; k + 1 < end; ++k) add(edge.nodes[k], edge.nodes[k + 1]);
    // A closed run of two nodes already has its one segment; closing it again would double it.
    if (edge.closed && end > start + 2) add(edge.nodes[end - 1], edge.nodes[start]);
  }
  return out;
}

}  // namespace

orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> check_fem(const FemMesh& m) {
  const std::uint64_t t = m.triangles.size(), n = m.nodes.size();
  // The layout allocates lists for every claimed face, so the claim is bounded by the mesh's real
  // size first. With 2 triangles and 4 nodes, 6 faces pass and 7 are refused.
  if (m.face_count > t + n)
    return orvalinth::unexpected(orvalinth::IoErrorInfo::custom(
        orvalinth::IoKind::invalid_input,
        "FemMesh.face_count (" + std::to_string(m.face_count) + ") exceeds triangles.len() + nodes.len() (" +
            std::to_string(t) + " + " + std::to_string(n) + " = " + std::to_string(t + n) +
            "); refusing rather than allocating one surface entity per claimed face"));
  return orvalinth::Unit{};
}

orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> write_fem(const FemMesh& m, orvalinth::ByteSink& sink) {
  // Comes before the layout and before any output, so a refusal costs no allocation and leaves the
  // sink untouched.
  if (auto checked = check_fem(m); !checked) return checked;
  const Layout l = layout_of(m);
  Out out(sink);

  // 1-2. Format and physical names.
  out << "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$PhysicalNames\n";
  // Must equal the number of name lines that follow. A closed box with 8 vertices, 12 edges and 6
  // faces gives 27, the last being the volume.
  out << std::uint64_t{l.points.size() + l.curves.size() + l.slots + (m.closed ? 1 : 0)} << "\n";
  for (std::uint64_t v : l.points) out << "0 " << v + 1 << " " << quoted("vertex_", v + 1) << "\n";
  for (std::uint64_t e : l.curves) out << "1 " << e + 1 << " " << quoted("edge_", e + 1) << "\n";
  for (std::uint64_t i = 1; i <= l.slots; ++i) out << "2 " << i << " " << quoted("face_", i) << "\n";
  if (m.closed) out << "3 1 \"body\"\n";
  out << "$EndPhysicalNames\n";

  // 3. Entities.
  out << "$Entities\n"
      << std::uint64_t{l.points.size()} << " " << std::uint64_t{l.curves.size()} << " " << l.slots << " "
      << std::uint64_t{m.closed ? 1U : 0U} << "\n";
  // The trailing 1 is the number of physical groups, followed by the group's tag, which equals the
  // entity's own tag.
  for (std::uint64_t v : l.points) out << v + 1 << " " << coordinates(*m.vertices[v]) << " 1 " << v + 1 << "\n";
  for (std::uint64_t e : l.curves) {
    const FemEdge& edge = m.edges[e];
    detail::Box box;
    for (std::uint32_t k : edge.nodes)
      if (k < l.n) box.add(m.nodes[k]);
    // Collected before printing because their count goes in front of them. An end that is absent
    // or has no position is left out, so the count may be 0, 1 or 2.
    std::vector<std::uint64_t> ends;
    if (has_point(m, edge.start)) ends.push_back(std::uint64_t{edge.start} + 1);
    if (edge.end && has_point(m, *edge.end)) ends.push_back(std::uint64_t{*edge.end} + 1);
    out << e + 1 << " " << box_text(box) << " 1 " << e + 1 << " " << std::uint64_t{ends.size()};
    for (std::uint64_t tag : ends) out << " " << tag;
    out << "\n";
  }
  // Every slot gets a surface, even one without triangles, because names, volume and node blocks
  // may refer to it.
  for (std::uint64_t i = 1; i <= l.slots; ++i) {
    detail::Box box;
    for (std::uint32_t t : l.face_triangles[i - 1])
      for (std::uint32_t k : m.triangles[t]) box.add(m.nodes[k]);
    out << i << " " << box_text(box) << " 1 " << i << " " << std::uint64_t{l.face_curves[i - 1].size()};
    for (std::uint64_t tag : l.face_curves[i - 1]) out << " " << tag;
    out << "\n";
  }
  if (m.closed) {
    detail::Box box;
    for (const Vec3& p : m.nodes) box.add(p);
    // The volume is bounded by all the surfaces, so their count and every tag follow.
    out << "1 " << box_text(box) << " 1 1 " << l.slots;
    for (std::uint64_t i = 1; i <= l.slots; ++i) out << " " << i;
    out << "\n";
  }
  out << "$EndEntities\n";

  // 4. Nodes, block by block.
  out << "$Nodes\n";
  // Without nodes there is no lowest or highest tag, so the header is all zeros.
  if (l.n == 0) {
    out << "0 0 0 0\n";
  } else {
    // Block count, node count, lowest and highest tag; the tags run from 1 to n without gaps,
    // although the blocks need not list them in order.
    out << std::uint64_t{l.blocks.size()} << " " << l.n << " 1 " << l.n << "\n";
    for (const auto& [key, nodes] : l.blocks) {
      // The 0 says that the nodes carry no parametric coordinates.
      out << std::uint64_t(key.first) << " " << key.second << " 0 " << std::uint64_t{nodes.size()} << "\n";
      for (std::uint32_t j : nodes) out << std::uint64_t{j} + 1 << "\n";
      // The format wants all tags of a block first and then all coordinates, so both loops must
      // keep the same order.
      for (std::uint32_t j : nodes) out << coordinates(m.nodes[j]) << "\n";
    }
  }
  out << "$EndNodes\n";

  // 5. Elements: points, lines, triangles.
  std::vector<std::uint64_t> point_blocks;  // vertex indices
  // A vertex with a position but no valid node keeps its point entity and just gets no point
  // element.
  for (std::uint64_t v : l.points)
    if (v < m.vertex_nodes.size() && m.vertex_nodes[v] < l.n) point_blocks.push_back(v);
  std::vector<std::pair<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>>> line_blocks;
  for (std::uint64_t e : l.curves)
    if (auto segments = segments_of(m.edges[e], l.n); !segments.empty()) line_blocks.emplace_back(e, std::move(segments));
  // The totals stand in the section header, so they are worked out before any element is written.
  // Two points, one curve of 3 segments and one face of 4 triangles make 4 blocks and 9 elements.
  std::uint64_t block_count = point_blocks.size() + line_blocks.size(), total = point_blocks.size();
  for (const auto& [e, segments] : line_blocks) total += segments.size();
  for (const auto& triangles : l.face_triangles) {
    block_count += triangles.empty() ? 0 : 1;
    total += triangles.size();
  }
  out << "$Elements\n";
  if (total == 0) {
    out << "0 0 0 0\n";
  } else {
    out << block_count << " " << total << " 1 " << total << "\n";
    // One counter runs through points, lines and triangles, so the last tag equals the total given
    // in the header.
    std::uint64_t tag = 1;
    // Gmsh's element types are 15 for a point, 1 for a line and 2 for a triangle; each point forms
    // a block of its own.
    for (std::uint64_t v : point_blocks) out << "0 " << v + 1 << " 15 1\n" << tag++ << " " << std::uint64_t{m.vertex_nodes[v]} + 1 << "\n";
    for (const auto& [e, segments] : line_blocks) {
      out << "1 " << e + 1 << " 1 " << std::uint64_t{segments.size()} << "\n";
      for (const auto& [a, b] : segments) out << tag++ << " " << std::uint64_t{a} + 1 << " " << std::uint64_t{b} + 1 << "\n";
    }
    for (std::uint64_t i = 1; i <= l.slots; ++i) {
      const auto& triangles = l.face_triangles[i - 1];
      // Skips just the faces that were left out of the block count above.
      if (triangles.empty()) continue;
      out << "2 " << i << " 2 " << std::uint64_t{triangles.size()} << "\n";
      for (std::uint32_t t : triangles) {
        const auto& tri = m.triangles[t];
        out << tag++ << " " << std::uint64_t{tri[0]} + 1 << " " << std::uint64_t{tri[1]} + 1 << " "
            << std::uint64_t{tri[2]} + 1 << "\n";
      }
    }
  }
  out << "$EndElements\n";
  // Nothing above tests for a failed write, so this result is where the caller learns of one.
  return out.finish_io();
}

orvalinth::Result<std::string, orvalinth::IoErrorInfo> to_string_fem(const FemMesh& m) {
  orvalinth::StringSink sink;
  // On failure the partly filled sink is discarded and only the error is passed on.
  if (auto r = write_fem(m, sink); !r) return orvalinth::unexpected(std::move(r.error()));
  return sink.bytes();
}

orvalinth::Result<orvalinth::Unit, orvalinth::IoErrorInfo> save_fem(const FemMesh& m, const std::string& path) {
  // The refusal comes before the file is opened, so a refused mesh never empties a file.
  auto text = to_string_fem(m);
  if (!text) return orvalinth::unexpected(std::move(text.error()));
  // The whole text is in memory by now, so the file is opened only once there is something
  // complete to write.
  return orvalinth::write_file(path, *text);
}

}  // namespace orvalinth_msh
