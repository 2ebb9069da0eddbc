#pragma once
// The indexed schema model of one EXPRESS file: name lookups per schema, direct subtypes and
// attributes resolved along the supertype chain. Immutable once built; any number of threads
// may query one model at once. Shared as std::shared_ptr<const Model>.
//
// A model over a constant compact blob (`decode_static`) is checked whole when made but
// decodes each type and entity only when first looked up, so a file that uses a hundred of a
// schema's thousands of entities touches little memory.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_express/ast.hpp"
#include "orvalinth_express/error.hpp"

namespace orvalinth_express::model {

// An explicit attribute as it stands in an instance: the entity that declares (or last
// redeclares) it, and the attribute. Both point into the model and live as long as it.
struct ResolvedAttribute {
  std::string_view entity;
  const ast::Attribute* attribute = nullptr;
};

class Model {
 public:
  // Builds the name tables. Never fails; lookups ignore ASCII case only.
  explicit Model(ast::ExpressFile file);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  ~Model();

  // Decodes a compact ("XEXP") schema blob into a model.
  static orvalinth::Result<Model, error::Error> decode(std::span<const unsigned char> bytes);
  // As decode, for a blob of constant data that outlives the model: the blob is checked whole
  // (the same errors as decode) and each type and entity decoded on first lookup.
  static orvalinth::Result<Model, error::Error> decode_static(std::span<const unsigned char> bytes);
  // Parses EXPRESS text into a model.
  static orvalinth::Result<Model, error::Error> parse_str(std::string_view text);

  // The whole file (a model over a constant blob decodes it all on the first call).
  const ast::ExpressFile& express_file() const;
  std::size_t schema_count() const noexcept;
  // The name of a schema as declared; empty beyond the last schema.
  std::string_view schema_name(std::size_t schema) const noexcept;

  // The entity of that name (ASCII case ignored) in the schema, or nullptr. When two entities
  // share a lowered name, the later one is found.
  const ast::Entity* entity(std::size_t schema, std::string_view name) const;
  // The named type of that name (ASCII case ignored) in the schema, or nullptr.
  const ast::TypeDef* type(std::size_t schema, std::string_view name) const;
  // The entities naming `name` in their SUBTYPE OF clause, as declared, in declaration order.
  std::vector<std::string> direct_subtypes(std::size_t schema, std::string_view name) const;
  // The entity's explicit attributes in instance order: inherited ones first, from the root
  // down, then its own; a redeclaration takes the inherited attribute's position. Empty when
  // the entity is not declared. A supertype cycle (invalid EXPRESS) is cut at the entity
  // already on the current path.
  std::vector<ResolvedAttribute> resolved_attributes(std::size_t schema, std::string_view name) const;
  // The recursive step of resolved_attributes: appends or replaces into `list`.
  void collect_attributes(std::size_t schema, std::string_view name, std::vector<ResolvedAttribute>& list) const;

 private:
  struct Tables {
    std::unordered_map<std::string, std::size_t> entity_index;
    std::unordered_map<std::string, std::size_t> type_index;
    std::unordered_map<std::string, std::vector<std::string>> subtypes;
  };
  struct Lazy;
  explicit Model(std::unique_ptr<Lazy> lazy);

  ast::ExpressFile file_;
  std::vector<Tables> tables_;  // one per schema
  std::unique_ptr<Lazy> lazy_;  // set for a model over a constant blob
};

}  // namespace orvalinth_express::model
