#pragma once
// Parts kept in files of their own: a shape representation whose geometry lies in another STEP
// file beside this one, named through a document file and its external source.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "orvalinth_step/model.hpp"

namespace orvalinth_step_ap::reader::external {

// The file that holds each externally defined shape representation, by the representation's
// instance number. A representation is linked to a DOCUMENT_FILE either directly (a
// PROPERTY_DEFINITION_REPRESENTATION whose property is defined by the document) or through its
// product definition (an APPLIED_DOCUMENT_REFERENCE of the document naming it); the document's
// file name is the source_id of the EXTERNAL_SOURCE an APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT
// gives it. Names that could leave the folder of the file (see `safe_name`) are not listed.
std::map<orvalinth_step::EntityId, std::string> files_by_representation(const orvalinth_step::StepModel& model);

// Whether a referenced file name stays inside the folder of the file naming it: relative, with
// '/' between non-empty parts none of which is "." or "..", no '\\' or ':' and no control bytes.
bool safe_name(std::string_view name) noexcept;

}  // namespace orvalinth_step_ap::reader::external
