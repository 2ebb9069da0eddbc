#include "orvalinth_express/model.hpp"

#include <unordered_set>

#include "orvalinth/text.hpp"
#include "orvalinth_express/codec.hpp"
#include "orvalinth_express/parser.hpp"

namespace orvalinth_express::model {

Model::Model(ast::ExpressFile file) : file_(std::move(file)) {
  tables_.resize(file_.schemas.size());
  for (std::size_t s = 0; s < file_.schemas.size(); ++s) {
    const ast::Schema& schema = file_.schemas[s];
    Tables& t = tables_[s];
    for (std::size_t i = 0; i < schema.entities.size(); ++i)
      t.entity_index[orvalinth::to_lower_ascii(schema.entities[i].name)] = i;
    for (std::size_t i = 0; i < schema.types.size(); ++i)
      t.type_index[orvalinth::to_lower_ascii(schema.types[i].name)] = i;
    for (const ast::Entity& entity : schema.entities)
      for (const std::string& super : entity.supertypes)
        t.subtypes[orvalinth::to_lower_ascii(super)].push_back(entity.name);
  }
}

orvalinth::Result<Model, error::Error> Model::decode(std::span<const unsigned char> bytes) {
  auto file = codec::decode(bytes);
  if (!file) return orvalinth::unexpected(std::move(file.error()));
  return Model(std::move(*file));
}

orvalinth::Result<Model, error::Error> Model::parse_str(std::string_view text) {
  auto file = parser::parse_str(text);
  if (!file) return orvalinth::unexpected(std::move(file.error()));
  return Model(std::move(*file));
}

const ast::Entity* Model::entity(std::size_t schema, std::string_view name) const {
  if (schema >= tables_.size()) return nullptr;
  const auto& index = tables_[schema].entity_index;
  auto it = index.find(orvalinth::to_lower_ascii(name));
  return it == index.end() ? nullptr : &file_.schemas[schema].entities[it->second];
}

const ast::TypeDef* Model::type(std::size_t schema, std::string_view name) const {
  if (schema >= tables_.size()) return nullptr;
  const auto& index = tables_[schema].type_index;
  auto it = index.find(orvalinth::to_lower_ascii(name));
  return it == index.end() ? nullptr : &file_.schemas[schema].types[it->second];
}

std::vector<std::string> Model::direct_subtypes(std::size_t schema, std::string_view name) const {
  if (schema >= tables_.size()) return {};
  const auto& subtypes = tables_[schema].subtypes;
  auto it = subtypes.find(orvalinth::to_lower_ascii(name));
  return it == subtypes.end() ? std::vector<std::string>{} : it->second;
}

std::vector<ResolvedAttribute> Model::resolved_attributes(std::size_t schema, std::string_view name) const {
  std::vector<ResolvedAttribute> list;
  collect_attributes(schema, name, list);
  return list;
}

void Model::collect_attributes(std::size_t schema, std::string_view name,
                               std::vector<ResolvedAttribute>& list) const {
  // Depth first, left to right, over the supertype graph with an explicit stack so that a long
  // chain cannot exhaust the call stack. A supertype cycle is invalid EXPRESS; it is cut at the
  // entity already on the current path.
  struct Frame {
    const ast::Entity* entity;
    std::size_t next_super;
  };
  const ast::Entity* root = entity(schema, name);
  if (!root) return;
  // Where each attribute name (lowered) stands in the list, so that placing an attribute costs
  // the same however many the entity inherits.
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < list.size(); ++i) position.emplace(orvalinth::to_lower_ascii(list[i].attribute->name), i);
  std::vector<Frame> path{{root, 0}};
  std::unordered_set<const ast::Entity*> on_path{root};
  // An ancestor reached along several paths is walked once per path; a hostile lattice of
  // diamonds would make that exponential, so no further supertype is entered once the walk
  // has spent a fixed amount of work (an entity entered and each attribute it places), far
  // beyond what any real schema needs.
  std::size_t work_left = std::size_t{1} << 22;
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next_super < top.entity->supertypes.size()) {
      const ast::Entity* super = entity(schema, top.entity->supertypes[top.next_super++]);
      if (!super || on_path.count(super) != 0) continue;
      std::size_t cost = 1 + super->attributes.size();
      if (cost > work_left) {
        work_left = 0;
        continue;
      }
      work_left -= cost;
      path.push_back({super, 0});
      on_path.insert(super);
      continue;
    }
    const ast::Entity* e = top.entity;
    path.pop_back();
    on_path.erase(e);
    for (const ast::Attribute& a : e->attributes) {
      auto [at, added] = position.try_emplace(orvalinth::to_lower_ascii(a.name), list.size());
      if (added)
        list.push_back(ResolvedAttribute{e->name, &a});
      else
        list[at->second] = ResolvedAttribute{e->name, &a};
    }
  }
}

}  // namespace orvalinth_express::model
