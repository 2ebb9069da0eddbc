#pragma once
// The record readers behind Model::from_bytes, one group per table.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvalinth_rhino3dm/archive.hpp"
#include "orvalinth_rhino3dm/model.hpp"

namespace orvalinth_rhino3dm {

namespace attributes {
// One colour word; its top byte is a transparency, turned into an opacity.
Read<Colour> color(Archive& a);
// The attributes record of an object (the body of its attributes chunk).
Read<Attributes> attributes(Archive a, std::uint32_t archive_version);
// The user-text pairs of an object's attribute user-data chunk.
Read<std::vector<std::pair<std::string, std::string>>> user_text(Archive a);
}  // namespace attributes

namespace layer {
// The archive over a record's class data, none when the record has no class data.
Read<std::optional<Archive>> class_data(Archive record);
Read<std::vector<Layer>> layers(Archive table);
Read<std::vector<std::string>> groups(Archive table);
}  // namespace layer

namespace geometry {
// Finds the class chunk of a record: the class UUID and an archive over the class data.
Read<std::optional<std::pair<Uuid, Archive>>> class_of(Archive record);
// Decodes the class data of one object by its class.
Read<Geometry> geometry(const Uuid& cls, Archive data, std::uint32_t opennurbs_version);
}  // namespace geometry

namespace extrusion {
Read<orvalinth_extrusion::Extrusion> extrusion(Archive data);
// One 2-D ring of several, points closer than 1e-9 (relative) to the last kept one dropped.
std::vector<orvalinth::math::Vec2> merge_rings(const std::vector<std::vector<orvalinth::math::Vec2>>& rings);
}  // namespace extrusion

namespace text {
Read<geometry::Text> text(Archive data);
// The plain text of rich text; other text is returned unchanged.
std::string plain_text(const std::string& rich);
}  // namespace text

namespace subd {
// The control net of a SubD object (its class data).
Read<orvalinth_subd::ControlNet> subd(Archive data);
}  // namespace subd

namespace object {
Read<std::vector<Object>> objects(Archive table, std::uint32_t opennurbs_version, std::vector<std::string>& notes);
Read<std::vector<InstanceDefinition>> definitions(Archive table, std::vector<std::string>& notes);
}  // namespace object

}  // namespace orvalinth_rhino3dm
