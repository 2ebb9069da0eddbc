#pragma once
// The IFC reader: building models written against an IFC schema (IFC2X3, IFC4, IFC4X1,
// IFC4X3) read into a document with the spatial tree, products with their properties, colours
// and visibility, the file's length unit, and per-product geometry converted on worker threads.

#include "orvalinth/document.hpp"
#include "orvalinth/registry.hpp"
#include "orvalinth_step/registry.hpp"

namespace orvalinth_ifc {

class IfcReader final : public orvalinth::CadReader {
 public:
  // A reader on a copy of the registry whose entries are shared with the given one.
  explicit IfcReader(const orvalinth_step::registry::SchemaRegistry& registry) : registry_(registry) {}

  // Parses and binds the file and builds the document; only a parse or bind failure fails. With
  // `colors`, products whose faces carry different item styles get per-vertex colours.
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read(orvalinth::Bytes bytes, bool colors,
                                                                       const orvalinth::Progress* progress) const;
  // The same with a given number of conversion workers (0: the machine's parallelism).
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read_with_workers(
      orvalinth::Bytes bytes, bool colors, const orvalinth::Progress* progress, std::size_t workers) const;

  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document(orvalinth::Bytes bytes) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_with(
      orvalinth::Bytes bytes, const orvalinth::Progress* progress) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_options(
      orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress* progress) const override;
  orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> parse_document_in(
      orvalinth::Bytes bytes, const orvalinth::ParseOptions& options, const orvalinth::Progress* progress,
      const orvalinth::neighbours::Neighbours& neighbours) const override;
  std::string label() const override { return "IFC"; }

 private:
  orvalinth_step::registry::SchemaRegistry registry_;
};

}  // namespace orvalinth_ifc
