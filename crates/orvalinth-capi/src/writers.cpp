// The mesh writers of orvalinth_node_save_mesh, in one place.
#include "writers.hpp"

#include "orvalinth/io.hpp"

#include "orvalinth_gltf/gltf.hpp"
#include "orvalinth_msh/msh.hpp"
#include "orvalinth_obj/obj.hpp"
#include "orvalinth_stl/stl.hpp"

namespace orvalinth_capi {

std::unique_ptr<orvalinth::MeshWriterRegistry> mesh_writers() {
  auto writers = std::make_unique<orvalinth::MeshWriterRegistry>();
  orvalinth_stl::register_writers(*writers);
  orvalinth_msh::register_writers(*writers);
  orvalinth_gltf::register_writers(*writers);
  orvalinth_obj::register_writers(*writers);
  return writers;
}

orvalinth::Result<orvalinth::Unit, orvalinth::CadError> save_with(const orvalinth::MeshWriter& writer,
                                                                  const orvalinth::Mesh& mesh, const std::string& path) {
  orvalinth::StringSink bytes;
  if (auto made = writer.write_mesh(mesh, bytes); !made) {
    orvalinth::CadError error = std::move(made.error());
    if (error.kind == orvalinth::CadError::Kind::write_error && error.path.empty()) error.path = path;
    return orvalinth::unexpected(std::move(error));
  }
  if (auto written = orvalinth::write_file(path, bytes.bytes()); !written) {
    return orvalinth::unexpected(orvalinth::CadError::write_error(std::move(written.error()), path));
  }
  return orvalinth::Unit{};
}

}  // namespace orvalinth_capi
