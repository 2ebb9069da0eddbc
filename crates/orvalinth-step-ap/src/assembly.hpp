#pragma once
// Which shape representations are placed where in the product structure, with their names
// and product properties.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvalinth/document.hpp"
#include "orvalinth/hash.hpp"
#include "orvalinth/math.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::assembly {

using orvalinth::Property;
using orvalinth::math::Transform;
using orvalinth_step::EntityId;
using orvalinth_step::EntityRef;
using orvalinth_step::StepModel;

// One enclosing assembly representation of an instance.
struct Ancestor {
  std::optional<EntityId> via;  // places this level into the previous (outer) one
  std::string name;
  std::vector<Property> properties;
  EntityId representation = 0;
};

// One placed occurrence of a representation.
struct Instance {
  std::optional<EntityId> via;  // places `shape` into the innermost ancestor
  std::string name;
  std::vector<Property> properties;
  std::vector<Ancestor> ancestors;  // outermost first
  EntityId representation = 0;      // holds the geometry
  EntityId shape = 0;               // the representation through which it is placed
  Transform transform;              // representation coordinates to the outermost ancestor's
};

struct ProductInfo {
  std::string name;
  std::vector<Property> properties;
};

using ProductTable = std::unordered_map<EntityId, ProductInfo, orvalinth::IdHash>;

// Every placement of a representation of one of `kinds`, ordered by representation, then walk
// order. Stops at the document's placement cap with a note when the product tree expands past
// it (or nests deeper than any real assembly).
std::vector<Instance> placed(const StepModel& model, std::span<const std::string_view> kinds,
                             std::vector<std::string>* notes = nullptr);

// The leaf parts of the product structure whose shape representation holds no geometry (only
// placements): the parts an external-reference assembly keeps in other files. They are placed
// like the others, so that the tree shows them by name. Representations that are assemblies
// here or among `others` (the instances placed already) are left out.
std::vector<Instance> placed_parts_without_geometry(const StepModel& model, std::span<const Instance> others,
                                                    std::vector<std::string>* notes = nullptr);

// Product definition -> its shape representations, in file order, duplicates kept.
std::unordered_map<EntityId, std::vector<EntityId>, orvalinth::IdHash> all_representations_of_definitions(
    const StepModel& model);

// The display name of a representation, never empty.
std::string representation_name(const ProductTable& products, const StepModel& model, EntityId representation);

// The properties of one instance: one per attribute with a usable value, in declared order.
std::vector<Property> entity_properties(const StepModel& model, const EntityRef& instance);

// The note added when the product tree was cut at the placement cap.
inline constexpr std::string_view cut_note =
    "the product tree places more instances than a document holds (or nests too deeply); it was cut";

}  // namespace orvalinth_step_ap::assembly
