#pragma once
// Opening IFC texts and corpus files through the reader, for the tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "orvalinth/document.hpp"
#include "orvalinth_ifc/reader.hpp"
#include "orvalinth_step/registry.hpp"

namespace ifc_test {

inline const orvalinth_step::registry::SchemaRegistry& registry() {
  static const auto* r = new orvalinth_step::registry::SchemaRegistry(orvalinth_step::registry::SchemaRegistry::builtin());
  return *r;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string corpus(const std::string& name) {
  return slurp(std::filesystem::path(ORVALINTH_CORPUS_DIR) / "ifc" / name);
}

// An IFC4 file around the given DATA lines.
inline std::string ifc4(std::string_view data, std::string_view schema = "IFC4") {
  std::string out = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n"
                    "FILE_NAME('test.ifc','2024-01-01T00:00:00',('Ann'),('Office'),'pre','sys','');\nFILE_SCHEMA(('";
  out += schema;
  out += "'));\nENDSEC;\nDATA;\n";
  out += data;
  out += "\nENDSEC;\nEND-ISO-10303-21;\n";
  return out;
}

inline orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> read(const std::string& text, bool colors = false,
                                                                            std::size_t workers = 0) {
  orvalinth_ifc::IfcReader reader(registry());
  return reader.read_with_workers({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, colors, nullptr,
                                  workers);
}

// The node whose id is the given text, or nullptr.
inline const orvalinth::Node* by_id(const orvalinth::CadDocument& doc, std::string_view id) {
  for (const auto& n : doc.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

inline const orvalinth::Property* property(const std::vector<orvalinth::Property>& props, std::string_view name) {
  for (const auto& p : props)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace ifc_test
