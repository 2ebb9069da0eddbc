// libFuzzer target: arbitrary bytes through the STEP physical file parser (strict, and dropping
// malformed instances), schema binding against the built-in schemas, and the entity queries
// readers make afterwards.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"

namespace {
// The registry is built on the first call and never deleted, so later inputs reuse the same
// schemas instead of loading them again.
const orvalinth_step::registry::SchemaRegistry& registry() {
  static const auto* r = new orvalinth_step::registry::SchemaRegistry(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}

// Parses, binds, then runs the read-only queries, adding up what they find; a refused parse or a
// failed bind counts as 0.
std::size_t parse_and_query(std::string_view bytes, orvalinth_step::model::Instances instances) {
  auto model = orvalinth_step::StepModel::parse_bytes(bytes, instances);
  if (!model) {
    (void)model.error().message();
    return 0;
  }
  if (model->syntax_note()) (void)model->syntax_note()->size();
  (void)model->schema_names();
  // Without a bound schema `attr` gives nullopt for every name, so an input that fails to bind
  // stops here.
  if (!model->bind(registry())) return 0;
  std::size_t touched = 0;
  for (const auto& rec : model->records()) {
    // A record's position is its index in `records()`, recovered here from its address.
    orvalinth_step::EntityRef e(*model, static_cast<std::uint32_t>(&rec - model->records().data()));
    for (const auto& [type, params] : e.parts()) {
      touched += type.size() + params.size();
      for (const auto& v : params) {
        if (auto s = model->value_str(v)) touched += s->size();
        if (auto span = v.as_span()) touched += model->values(*span).size();
        if (e.resolve(v)) ++touched;
      }
    }
    for (const char* name : {"name", "items", "coordinates", "prefix"}) {
      if (e.attr(name)) ++touched;
      // An attribute holding a Ref to an existing instance counts twice, once here and once above.
      if (e.attr_entity(name)) ++touched;
    }
  }
  for (const char* type : {"CARTESIAN_POINT", "REPRESENTATION_ITEM", "IFCROOT"}) touched += model->by_supertype(type).size();
  return touched;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t touched = parse_and_query(bytes, orvalinth_step::model::Instances::strict);
  touched += parse_and_query(bytes, orvalinth_step::model::Instances::skip_malformed);
  // Using the sum in the result keeps the queries' values needed; anything but the maximum
  // `size_t` returns 0.
  return touched == static_cast<std::size_t>(-1) ? 1 : 0;
}
