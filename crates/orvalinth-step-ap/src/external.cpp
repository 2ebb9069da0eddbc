/*
 * Links shape representations to the outside files that hold their geometry. The lookup runs in
 * stages: external identifications first give file names to document instances, then two kinds of
 * link lead from a document to a representation. Both link passes read the map filled by the first
 * stage, so that stage must come first. Names refused by the check at the top never enter it, so
 * neither pass can return one.
 */
#include "external.hpp"

#include <unordered_map>

#include "orvalinth/hash.hpp"
#include <vector>

#include "access.hpp"

namespace orvalinth_step_ap::reader::external {

using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

// Checks characters and closes each part at a slash in a single pass, so "parts/a.stp" passes
// while "parts/../a.stp" and "a//b" fail.
bool safe_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > 1024 || name.front() == '/') return false;
  std::size_t part = 0;
  // Running one step past the last character closes the final part too; a trailing slash leaves an
  // empty part there and is refused.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') {
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
      // the control-byte test.
      const auto c = static_cast<unsigned char>(name[i]);
      if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
      continue;
    }
    const std::string_view piece = name.substr(part, i - part);
    if (piece.empty() || piece == "." || piece == "..") return false;
    part = i + 1;
  }
  return true;
}

namespace {

// The instance numbers a list attribute refers to.
std::vector<EntityId> refs_of(const StepModel& model, const EntityRef& e, std::string_view name) {
  // Elements that are not references are skipped, and an attribute that is not a list gives an
  // empty result.
  std::vector<EntityId> out;
  if (auto list = access::list_attr(e, name))
    for (const auto& v : *list)
      if (auto id = access::untyped(model, v).as_ref()) out.push_back(*id);
  return out;
}

std::optional<EntityId> ref_of(const EntityRef& e, std::string_view name) {
  auto v = e.attr(name);
  return v ? v->as_ref() : std::nullopt;
}

}  // namespace

std::map<EntityId, std::string> files_by_representation(const StepModel& model) {
  std::map<EntityId, std::string> out;
  if (model.count_by_type("EXTERNAL_SOURCE") == 0) return out;

  // Document files by their name.
  std::unordered_map<EntityId, std::string, orvalinth::IdHash> file_of_document;
  for (const EntityRef& a : model.by_type("APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT")) {
    auto source = a.attr_entity("source");
    if (!source || source->type_name() != "EXTERNAL_SOURCE") continue;
    auto id = source->attr("source_id");
    if (!id) continue;
    auto text = model.value_str(access::untyped(model, *id));
    if (!text || !safe_name(*text)) continue;
    // The first usable name for a document stays; later assignments to the same document change
    // nothing.
    for (EntityId item : refs_of(model, a, "items")) file_of_document.try_emplace(item, std::string(*text));
  }
  if (file_of_document.empty()) return out;

  // Directly: a property of the representation defined by the document.
  for (const EntityRef& pdr : model.by_type("PROPERTY_DEFINITION_REPRESENTATION")) {
    auto property = pdr.attr_entity("definition");
    auto rep = ref_of(pdr, "used_representation");
    if (!property || !rep) continue;
    auto document = ref_of(*property, "definition");
    if (!document) continue;
    if (auto f = file_of_document.find(*document); f != file_of_document.end()) out.try_emplace(*rep, f->second);
  }

  // Through the product definition the representation gives the shape of.
  std::unordered_map<EntityId, std::string, orvalinth::IdHash> file_of_definition;
  for (const EntityRef& r : model.by_type("APPLIED_DOCUMENT_REFERENCE")) {
    auto document = ref_of(r, "assigned_document");
    if (!document) continue;
    auto f = file_of_document.find(*document);
    if (f == file_of_document.end()) continue;
    for (EntityId item : refs_of(model, r, "items")) file_of_definition.try_emplace(item, f->second);
  }
  if (file_of_definition.empty()) return out;
  for (const EntityRef& sdr : model.by_type("SHAPE_DEFINITION_REPRESENTATION")) {
    auto shape = sdr.attr_entity("definition");
    auto rep = ref_of(sdr, "used_representation");
    if (!shape || !rep) continue;
    auto definition = ref_of(*shape, "definition");
    if (!definition) continue;
    // Direct links were entered earlier, so a representation found both ways keeps the directly
    // linked file.
    if (auto f = file_of_definition.find(*definition); f != file_of_definition.end()) out.try_emplace(*rep, f->second);
  }
  return out;
}

}  // namespace orvalinth_step_ap::reader::external
