// Error texts that echo the caller's input stay short and on one line: every quoted piece of input
// is cut to its first 64 characters with "…", every last error is one line without runs of blanks
// and under 1 KB, whatever a file or an argument holds.
#include <gtest/gtest.h>

#include <string>

#include "documents.hpp"
#include "orvalinth.h"
#include "scene_handle.hpp"

namespace {

using capi_test::scene_from;

// The calling thread's last error, checked for the shape every message has.
std::string last_error_line() {
  const char* error = orvalinth_last_error();
  EXPECT_NE(error, nullptr);
  const std::string text = error ? error : "";
  EXPECT_LT(text.size(), 1024u);
  EXPECT_EQ(text.find('\n'), std::string::npos) << text.substr(0, 200);
  EXPECT_EQ(text.find("  "), std::string::npos) << text.substr(0, 200);
  return text;
}

std::string step_file(const std::string& header_schema, const std::string& data) {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('a','',(''),(''),'','','');\n"
         "FILE_SCHEMA(('" + header_schema + "'));\nENDSEC;\nDATA;\n" + data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(Messages, HugeInputIsQuotedByItsFirst64Characters) {
  const std::string mega(1'000'000, 'X');
  const std::string digits(1'000'000, '7');
  const struct {
    const char* name;
    std::string bytes;
    const char* format;
    char repeated;  // the input's one character: the message shows 64 of it, then "…"
  } cases[] = {
      // (In DATA, an instance holding such a token is dropped with a note instead.)
      {"a STEP string token where HEADER expects an entity", "ISO-10303-21;\nHEADER;\n'" + mega + "';\nENDSEC;\n",
       "step", 'X'},
      {"a STEP number", "ISO-10303-21;\nHEADER;\nFILE_NAME(" + digits + ");\nENDSEC;\n", "step", '7'},
      {"a BRep number", "DBRep_DrawableShape\n\nCASCADE Topology V1, (c) Matra-Datavision\nLocations " + digits + "\n",
       "brep", '7'},
      {"a BRep header word", mega + "\n", "brep", 'X'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrvalinthScene* scene = orvalinth_open_memory(c.bytes.data(), c.bytes.size(), c.format, nullptr);
    if (scene != nullptr) orvalinth_close(scene);
    ASSERT_EQ(scene, nullptr);
    const std::string error = last_error_line();
    const std::size_t at = error.find(std::string(64, c.repeated));
    ASSERT_NE(at, std::string::npos) << error;
    EXPECT_EQ(error.find(std::string(65, c.repeated)), std::string::npos) << error;
    EXPECT_NE(error.find("\u2026", at), std::string::npos) << error;
  }
}

TEST(Messages, AHugeSchemaNameInANoteIsCut) {
  const std::string text = step_file(std::string(1'000'000, 'S'), "#1=CARTESIAN_POINT('',(0.,0.,0.));\n");
  OrvalinthScene* scene = orvalinth_open_memory(text.data(), text.size(), "step", nullptr);
  ASSERT_NE(scene, nullptr) << orvalinth_last_error();
  bool noted = false;
  for (std::uint32_t i = 0; i < orvalinth_diagnostic_count(scene); ++i) {
    const std::string note = orvalinth_diagnostic(scene, i);
    EXPECT_LT(note.size(), 1024u);
    if (note.rfind("no schema registered for " + std::string(64, 'S') + "\u2026;", 0) == 0) noted = true;
  }
  EXPECT_TRUE(noted);
  orvalinth_close(scene);
}

TEST(Messages, AHugeFormatNameGivenToASaveIsCut) {
  auto scene = scene_from(capi_test::document_of({true}));
  const std::string format(99'999, 'f');
  const std::string shown = "\"" + std::string(64, 'f') + "\"\u2026";
  EXPECT_FALSE(orvalinth_node_save_mesh(scene.get(), 0, "/tmp/never-written.x", format.c_str()));
  EXPECT_EQ(last_error_line(), "no mesh writer is registered as " + shown);
  EXPECT_FALSE(orvalinth_scene_save(scene.get(), "/tmp/never-written.x", format.c_str()));
  EXPECT_EQ(last_error_line(), "no scene writer is registered as " + shown + " (glb, gltf, obj, brep)");
  // Control characters in a name are escaped, so the message stays one line.
  EXPECT_FALSE(orvalinth_node_save_mesh(scene.get(), 0, "/tmp/never-written.x", "st\nl"));
  EXPECT_EQ(last_error_line(), "no mesh writer is registered as \"st\\nl\"");
}

TEST(Messages, LongOptionMessagesHaveNoRunsOfBlanks) {
  const std::string text = step_file("AUTOMOTIVE_DESIGN", "");
  OrvalinthConvention custom{};
  custom.x = ORVALINTH_AXIS_X;
  custom.y = ORVALINTH_AXIS_Y;
  custom.z = ORVALINTH_AXIS_Z;
  custom.units_per_metre = 0;
  const struct {
    const char* name;
    std::uint64_t size;
    std::uint32_t convention;
    const OrvalinthConvention* custom;
    const char* starts;
  } cases[] = {
      {"a record too short", 7, 0, nullptr, "OrvalinthOpenOptions.size is 7, which is shorter than the struct has ever been;"},
      {"an unknown preset", 96, 9, nullptr, "unknown convention 9 (0x9); expected 0-4, ORVALINTH_NATIVE..ORVALINTH_BLENDER."},
      {"no units", 96, 0, &custom, "convention.units_per_metre is 0, which is not a positive finite number; this"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrvalinthOpenOptions options;
    orvalinth_open_options_init(&options);
    options.size = c.size;
    options.convention = c.convention;
    options.custom_convention = c.custom;
    EXPECT_EQ(orvalinth_open_memory(text.data(), text.size(), "step", &options), nullptr);
    EXPECT_EQ(last_error_line().rfind(c.starts, 0), 0u);
  }
}

}  // namespace
