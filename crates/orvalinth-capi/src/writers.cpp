// The mesh writers of orvalinth_node_save_mesh, in one place. A writer that is not part of this
// build yet stands in as a pending writer whose write fails with a clear message; each entry is
// one line, replaced by the real writer when it lands.
#include "writers.hpp"

#include "orvalinth/io.hpp"

namespace orvalinth_capi {
namespace {

class PendingWriter final : public orvalinth::MeshWriter {
 public:
  PendingWriter(std::string label, std::string extension, bool binary)
      : label_(std::move(label)), extension_(std::move(extension)), binary_(binary) {}
  orvalinth::Result<orvalinth::Unit, orvalinth::CadError> write_mesh(const orvalinth::Mesh&,
                                                                    orvalinth::ByteSink&) const override {
    return orvalinth::unexpected(orvalinth::CadError::write_error(orvalinth::IoErrorInfo::custom(
        orvalinth::IoKind::unsupported, "the " + label_ + " writer is not built into this library yet")));
  }
  std::string extension() const override { return extension_; }
  bool is_binary() const override { return binary_; }

 private:
  std::string label_, extension_;
  bool binary_;
};

}  // namespace

std::unique_ptr<orvalinth::MeshWriter> pending_writer(std::string label, std::string extension, bool binary) {
  return std::make_unique<PendingWriter>(std::move(label), std::move(extension), binary);
}

std::unique_ptr<orvalinth::MeshWriterRegistry> mesh_writers() {
  auto writers = std::make_unique<orvalinth::MeshWriterRegistry>();
  writers->register_writer({"stl"}, pending_writer("STL (binary)", "stl", true));
  writers->register_writer({"stl-ascii"}, pending_writer("STL (ASCII)", "stl", false));
  writers->register_writer({"msh"}, pending_writer("Gmsh", "msh", false));
  writers->register_writer({"glb"}, pending_writer("glTF (binary)", "glb", true));
  writers->register_writer({"gltf"}, pending_writer("glTF (text)", "gltf", false));
  writers->register_writer({"obj"}, pending_writer("Wavefront OBJ", "obj", false));
  return writers;
}

}  // namespace orvalinth_capi
