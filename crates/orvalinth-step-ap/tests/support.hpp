#pragma once
// Opening STEP texts and corpus files through the reader, for the tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "orvalinth_step/model.hpp"
#include "orvalinth_step/registry.hpp"
#include "orvalinth_step_ap/reader.hpp"

namespace step_ap_test {

// The pieces joined (GCC 12 warns wrongly on chains of std::string operator+ with literals).
inline std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto p : pieces) out += p;
  return out;
}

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

inline std::string corpus(const std::string& relative) {
  return slurp(std::filesystem::path(ORVALINTH_CORPUS_DIR) / relative);
}

inline std::string fixture(const std::string& name) {
  return slurp(std::filesystem::path(ORVALINTH_TEST_FIXTURES) / name);
}

inline orvalinth::Bytes bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline orvalinth::Result<orvalinth::CadDocument, orvalinth::CadError> open(const std::string& text, bool uvs = false,
                                                                           bool colors = false,
                                                                           const orvalinth::Progress* progress = nullptr) {
  orvalinth_step_ap::StepApReader reader(registry());
  return reader.read(bytes_of(text), uvs, colors, progress);
}

// A whole file around DATA lines, in the AP214 schema.
inline std::string step_file(const std::string& data, const std::string& schema = "AUTOMOTIVE_DESIGN") {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('t','',(''),(''),'','','');\n"
         "FILE_SCHEMA(('" + schema + "'));\nENDSEC;\nDATA;\n" + data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// A bound store of a DATA section, for the module tests.
inline orvalinth_step::StepModel bound(const std::string& data, const std::string& schema = "AUTOMOTIVE_DESIGN") {
  auto m = orvalinth_step::StepModel::parse(step_file(data, schema));
  EXPECT_TRUE(m.has_value());
  auto model = std::move(*m);
  EXPECT_TRUE(model.bind(registry()).has_value());
  return model;
}

}  // namespace step_ap_test
