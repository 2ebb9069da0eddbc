/*
 * Presents the schema blobs and entity name tables linked into the library as an array of rows,
 * and searches such a name table. One macro declares the linked symbols for an index and another
 * turns the same index into a row, whose views point straight at the embedded bytes. schemas()
 * builds the array on its first call and hands out a view of it from then on. table_holds doesn't
 * touch the array: it works on whatever sorted table the caller passes, normally a row's
 * entity_names.
 */
#include "orvalinth_schemas/schemas.hpp"

#include <array>
#include <cstdint>

// Each embedded file comes with a label at its end; sizes are taken from the two addresses,
// so building the table reads none of the 36 size words, each on its own page of the library.
#define ORVALINTH_BLOB(i)                                          \
  extern "C" const unsigned char orvalinth_schema_blob_##i[];      \
  extern "C" const unsigned char orvalinth_schema_blob_##i##_end[]; \
  extern "C" const unsigned char orvalinth_schema_names_##i[];     \
  extern "C" const unsigned char orvalinth_schema_names_##i##_end[];
// Each index used by a row needs its declarations here, so a new schema means a new line here, a
// new row in table() and a larger builtin_count.
ORVALINTH_BLOB(0)
ORVALINTH_BLOB(1)
ORVALINTH_BLOB(2)
ORVALINTH_BLOB(3)
ORVALINTH_BLOB(4)
ORVALINTH_BLOB(5)
ORVALINTH_BLOB(6)
ORVALINTH_BLOB(7)
ORVALINTH_BLOB(8)
ORVALINTH_BLOB(9)
ORVALINTH_BLOB(10)
ORVALINTH_BLOB(11)
ORVALINTH_BLOB(12)
ORVALINTH_BLOB(13)
ORVALINTH_BLOB(14)
ORVALINTH_BLOB(15)
ORVALINTH_BLOB(16)
ORVALINTH_BLOB(17)
#undef ORVALINTH_BLOB

namespace orvalinth_schemas {

namespace {

// Subtracts integers because the two labels are separate arrays to the language, and a pointer
// difference across arrays is undefined. `end` must not lie before `begin`, or the unsigned result
// wraps to a huge size.
std::size_t span_size(const unsigned char* begin, const unsigned char* end) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(begin));
}

#define ORVALINTH_ROW(i, name, file)                                                                      \
  BuiltinSchema {                                                                                         \
    name, file,                                                                                           \
        std::span<const unsigned char>(orvalinth_schema_blob_##i,                                         \
                                       span_size(orvalinth_schema_blob_##i, orvalinth_schema_blob_##i##_end)), \
        std::string_view(reinterpret_cast<const char*>(orvalinth_schema_names_##i),                       \
                         span_size(orvalinth_schema_names_##i, orvalinth_schema_names_##i##_end))          \
  }

// The position of a row is its registration order, and the tests pick schemas by position. Too
// many rows fail to compile, but too few would leave empty rows at the end without an error.
std::array<BuiltinSchema, builtin_count> table() {
  return {{
      ORVALINTH_ROW(0, "dimensional_inspection_schema", "10303-219-AIM-long.exp"),
      ORVALINTH_ROW(1, "lifecycle_integration_schema", "15926-0002-lifecycle_integration.exp"),
      ORVALINTH_ROW(2, "ap242_managed_model_based_3d_engineering_mim_lf", "AP242.exp"),
      ORVALINTH_ROW(3, "AUTOMOTIVE_DESIGN", "AP214E3_2010.exp"),
      ORVALINTH_ROW(4, "engineering_properties_schema", "AP235_TC_engineering_properties_schema_20110222.exp"),
      ORVALINTH_ROW(5, "process_planning_schema", "AP240_aim_lf.exp"),
      ORVALINTH_ROW(6, "IFC2X3", "IFC2X3_TC1.exp"),
      ORVALINTH_ROW(7, "IFC4X3_ADD2", "IFC4X3_ADD2.exp"),
      ORVALINTH_ROW(8, "IFC4", "IFC4_ADD2_TC1.exp"),
      ORVALINTH_ROW(9, "IFC4X1", "IFC4x1.exp"),
      ORVALINTH_ROW(10, "config_control_design", "ap203.exp"),
      ORVALINTH_ROW(11, "Ap203_configuration_controlled_3d_design_of_mechanical_parts_and_assemblies_mim_lf",
                    "ap203e2_mim_lf.exp"),
      ORVALINTH_ROW(12, "ap209_multidisciplinary_analysis_and_design_mim_lf", "ap209_N8334_mim_lf.exp"),
      ORVALINTH_ROW(13, "ap210_electronic_assembly_interconnect_and_packaging_design_mim_lf",
                    "ap210e3_n8232_mim_lf.exp"),
      ORVALINTH_ROW(14, "plant_spatial_configuration", "ap227.exp"),
      ORVALINTH_ROW(15, "integrated_cnc_schema", "ap238-aim-long.exp"),
      ORVALINTH_ROW(16, "AP239_PRODUCT_LIFE_CYCLE_SUPPORT_ARM_LF", "ap239_arm_lf.exp"),
      ORVALINTH_ROW(17, "pdm_schema", "pdm_schema_12.exp"),
  }};
}

#undef ORVALINTH_ROW

}  // namespace

std::span<const BuiltinSchema> schemas() {
  // Built on first use and leaked on purpose (no dynamic initialiser at namespace scope).
  static const std::array<BuiltinSchema, builtin_count>* rows = new std::array<BuiltinSchema, builtin_count>(table());
  // The array is never freed, so the span and the views in its rows stay valid until the process
  // ends. The static is initialised once even if several threads make the first call together.
  return *rows;
}

}  // namespace orvalinth_schemas

namespace orvalinth_schemas {

// Compares bytes, so an upper-case `lowered` finds nothing in a lower-cased table. In
// "a\nbb\nc\n", a search for "c" starts at offset 3, steps back to 2, reads "bb", moves lo to 5
// and finds "c" there. An empty table gives false at once.
bool table_holds(std::string_view names, std::string_view lowered) noexcept {
  // Binary search over the sorted lines: [lo, hi) is a range of byte offsets at line starts.
  std::size_t lo = 0, hi = names.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    while (mid > lo && names[mid - 1] != '\n') --mid;  // back to the start of its line
    std::size_t end = names.find('\n', mid);
    // A last line without a newline ends at the table's end. lo can then become size + 1, which is
    // why the loop tests lo < hi and not inequality.
    if (end == std::string_view::npos) end = names.size();
    const std::string_view line = names.substr(mid, end - mid);
    if (line == lowered) return true;
    if (line < lowered) {
      lo = end + 1;
    } else {
      // hi is exclusive, so this drops the line just read. As mid is below the old hi, the range
      // shrinks and the loop ends.
      hi = mid;
    }
  }
  return false;
}

}  // namespace orvalinth_schemas
