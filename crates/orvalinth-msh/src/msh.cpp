/*
 * Writes one triangle mesh as ASCII MSH 4.1 text. Usable triangles are counted before any text
 * goes out, because the $Elements header states the count ahead of the rows; the row loop repeats
 * the same validity test, so the two must stay in step. Text passes through Out, which keeps the
 * first sink failure until finish() returns it.
 */
#include "orvalinth_msh/msh.hpp"

#include <cstdint>
#include <string>

#include "orvalinth/format.hpp"
#include "out.hpp"

namespace orvalinth_msh {

using detail::coordinates;
using detail::Out;
using orvalinth::math::Vec3;

orvalinth::Result<orvalinth::Unit, orvalinth::CadError> MshWriter::write_mesh(const orvalinth::Mesh& mesh,
                                                                             orvalinth::ByteSink& sink) const {
  const std::uint64_t n = mesh.positions.size();
  auto valid = [&](std::size_t t) {
    return mesh.indices[t] < n && mesh.indices[t + 1] < n && mesh.indices[t + 2] < n;
  };
  std::uint64_t triangles = 0;
  for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) triangles += valid(t) ? 1 : 0;

  Out out(sink);
  out << "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Entities\n";
  detail::Box box;
  for (const Vec3& p : mesh.positions) box.add(p);
  // When every x is NaN the box stays inverted, so no surface is declared even though n is not 0.
  if (n == 0 || box.empty()) {
    out << "0 0 0 0\n";
  } else {
    out << "0 0 1 0\n1 " << coordinates(box.lo) << " " << coordinates(box.hi) << " 0 0\n";
  }
  out << "$EndEntities\n$Nodes\n";
  if (n == 0) {
    out << "0 0 0 0\n";
  } else {
    out << "1 " << n << " 1 " << n << "\n2 1 0 " << n << "\n";
    for (std::uint64_t i = 1; i <= n; ++i) out << i << "\n";
    for (const Vec3& p : mesh.positions) out << coordinates(p) << "\n";
  }
  out << "$EndNodes\n$Elements\n";
  if (triangles == 0) {
    out << "0 0 0 0\n";
  } else {
    out << "1 " << triangles << " 1 " << triangles << "\n2 1 2 " << triangles << "\n";
    std::uint64_t tag = 1;
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
      if (!valid(t)) continue;
      // Node tags are 1-based. Widening before the +1 keeps a 32-bit index from wrapping, and tag
      // advances only for kept triangles, so element tags have no gaps.
      out << tag++ << " " << std::uint64_t{mesh.indices[t]} + 1 << " " << std::uint64_t{mesh.indices[t + 1]} + 1 << " "
          << std::uint64_t{mesh.indices[t + 2]} + 1 << "\n";
    }
  }
  out << "$EndElements\n";
  return out.finish();
}

void register_writers(orvalinth::MeshWriterRegistry& registry) {
  registry.register_writer({"msh"}, std::make_unique<MshWriter>());
}

}  // namespace orvalinth_msh
