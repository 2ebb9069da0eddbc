#include "orvalinth_express/model.hpp"

#include <algorithm>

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
  std::vector<Frame> path{{root, 0}};
  // An ancestor reached along several paths is walked once per path; a hostile lattice of
  // diamonds would make that exponential, so the walk stops after a fixed number of visits.
  std::size_t visits_left = 1u << 20;
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next_super < top.entity->supertypes.size()) {
      const ast::Entity* super = entity(schema, top.entity->supertypes[top.next_super++]);
      if (!super) continue;
      bool on_path = std::any_of(path.begin(), path.end(), [&](const Frame& f) { return f.entity == super; });
      if (!on_path && visits_left > 0) {
        --visits_left;
        path.push_back({super, 0});
      }
      continue;
    }
    const ast::Entity* e = top.entity;
    path.pop_back();
    for (const ast::Attribute& a : e->attributes) {
      auto same = std::find_if(list.begin(), list.end(), [&](const ResolvedAttribute& r) {
        return orvalinth::eq_ignore_ascii_case(r.attribute->name, a.name);
      });
      if (same != list.end())
        *same = ResolvedAttribute{e->name, &a};
      else
        list.push_back(ResolvedAttribute{e->name, &a});
    }
  }
}

}  // namespace orvalinth_express::model
