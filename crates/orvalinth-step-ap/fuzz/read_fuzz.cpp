// libFuzzer target: arbitrary bytes through the whole STEP read (parse, bind, product tree,
// colours, visibility, units, kinematics, parts in sibling files), then every node's exact body, mesh (CSG trees
// included), curves, bounds and GPU surfaces.

#include <cstddef>
#include <cstdint>

#include "orvalinth/neighbours.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace {
const orvalinth_step_ap::StepApReader& reader() {
  static const auto* r = new orvalinth_step_ap::StepApReader(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}

// Every sibling file a read asks for is the input itself, so that parts kept in other files are
// read, grafted and bounded as they are beside real siblings.
class EchoSiblings final : public orvalinth::neighbours::Neighbours {
 public:
  explicit EchoSiblings(orvalinth::Bytes bytes) : bytes_(bytes) {}
  std::optional<std::string> read(std::string_view) const override {
    return std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  }

 private:
  orvalinth::Bytes bytes_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvalinth::Bytes bytes(data, size);
  orvalinth::ParseOptions options;
  options.uvs = true;
  options.colors = true;
  auto doc = reader().parse_document_in(bytes, options, nullptr, EchoSiblings(bytes));
  if (!doc) {
    (void)doc.error().message();
    return 0;
  }
  std::size_t touched = doc->diagnostics.size();
  for (const auto& n : doc->nodes) {
    if (auto body = doc->get_brep(n.index)) ++touched;
    if (doc->get_mesh(n.index)) ++touched;
    if (doc->get_curves_as_beziers(n.index)) ++touched;
    if (doc->get_bounds(n.index)) ++touched;
    if (doc->geometry->get_surfaces(n.index)) ++touched;
    (void)doc->geometry->get_generator(n.index);
  }
  (void)doc->geometry->diagnostics();
  return touched == static_cast<std::size_t>(-1) ? 1 : 0;
}
