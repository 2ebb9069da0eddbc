#pragma once
// The reader of OpenSCAD programs: loads the source with its include and use files, runs it and
// builds one document node per solid, meshed lazily under the generator kind "csg".

#include <optional>
#include <string>

#include "orvalinth/registry.hpp"

namespace orvalinth_openscad {

class OpenScadReader final : public orvalinth::CadReader {
 public:
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document(orvalinth::Bytes bytes) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_with(
      orvalinth::Bytes bytes, const orvalinth::Progress* progress) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_options(
      orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress* progress) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_in(
      orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress* progress,
      const orvalinth::neighbours::Neighbours& neighbours) const override;
  std::string label() const override { return "OpenSCAD"; }

  // One read. The diagnostics hold the unresolved includes, then the program's echo and
  // warning lines in order, then each geometry message once as "geometry not built: ...".
  static orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read(
      orvalinth::Bytes bytes, std::optional<double> source_unit, const orvalinth::neighbours::Neighbours& neighbours);
};

}  // namespace orvalinth_openscad
