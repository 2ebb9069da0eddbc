#pragma once
// The IGES reader: one root node per independent geometry entity, with free curves made while the
// file is read and surfaces (128, 143, 144) meshed, estimated and turned into exact bodies only
// when asked. The reader holds no state; one instance serves any number of files and threads.

#include <cstdint>
#include <memory>
#include <string>

#include "orvalinth/registry.hpp"
#include "orvalinth_iges/model.hpp"

namespace orvalinth_iges {

// Points the free curves of one document may hold together; curves past it are left out with a
// note, so that a small file of nested composites cannot ask for gigabytes of display curves.
inline constexpr std::uint64_t max_document_curve_points = std::uint64_t{1} << 19;
inline constexpr std::uint64_t max_document_curve_visits = std::uint64_t{1} << 22;

class IgesReader final : public orvalinth::CadReader {
 public:
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document(orvalinth::Bytes bytes) const override;
  std::string label() const override { return "IGES"; }
};

// The document of a read model.
orvalinth::CadDocument document_of(std::shared_ptr<const Model> model);

}  // namespace orvalinth_iges
