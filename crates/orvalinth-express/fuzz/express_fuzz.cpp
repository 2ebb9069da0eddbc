// libFuzzer target: EXPRESS text of any shape must parse or fail with a report, never crash,
// hang or exhaust the stack. The parser expects UTF-8, so invalid input is made valid first,
// as every caller does.
//
//   express_fuzz -dict=fuzz/express.dict -max_total_time=600 corpus/ fuzz/seeds/

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvalinth/text.hpp"
#include "orvalinth_express/codec.hpp"
#include "orvalinth_express/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = orvalinth::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto model = orvalinth_express::model::Model::parse_str(text);
  if (model) {
    // Whatever parses must survive the compact form unchanged.
    std::string blob = orvalinth_express::codec::encode(model->express_file());
    auto back = orvalinth_express::codec::decode(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()));
    if (!back || !(*back == model->express_file())) __builtin_trap();
    // The model over the same blob that decodes on lookup answers as the whole model.
    auto lazy = orvalinth_express::model::Model::decode_static(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()));
    if (!lazy || !(lazy->express_file() == model->express_file())) __builtin_trap();
    const auto& schemas = model->express_file().schemas;
    for (std::size_t s = 0; s < schemas.size(); ++s)
      for (const auto& entity : schemas[s].entities) {
        const auto* a = lazy->entity(s, entity.name);
        const auto* b = model->entity(s, entity.name);
        if (!a || !b || !(*a == *b) || lazy->direct_subtypes(s, entity.name) != model->direct_subtypes(s, entity.name))
          __builtin_trap();
      }
    for (const auto& schema : model->express_file().schemas)
      for (const auto& entity : schema.entities) (void)model->resolved_attributes(0, entity.name);
  } else {
    (void)model.error().message();
  }
  return 0;
}
