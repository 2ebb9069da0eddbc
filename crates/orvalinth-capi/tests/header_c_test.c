/* Compiles the reading library's header as strict C99 and checks, through the header alone, the
 * record layouts, the library-level tables, the results of NULL arguments and short records, and
 * the exact messages of refused open options. */
#include "orvalinth.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Compile-time layout checks (C99 has no static assertion: a negative array size fails). */
#define LAYOUT(name, condition) typedef char layout_##name[(condition) ? 1 : -1]

/* A false condition turns the array size into -1, which stops compilation, so a moved field is
   caught before anything runs. Each first argument becomes part of a typedef name, and C99 rejects
   a repeated typedef at file scope, so the names must stay distinct. */
LAYOUT(open_options_size, sizeof(OrvalinthOpenOptions) == 96);
LAYOUT(open_options_convention, offsetof(OrvalinthOpenOptions, convention) == 8);
/* The pointer fills bytes 16 to 23 and file_units follows at 24, so these numbers hold only where
   pointers take eight bytes. */
LAYOUT(open_options_custom, offsetof(OrvalinthOpenOptions, custom_convention) == 16);
LAYOUT(open_options_file_units, offsetof(OrvalinthOpenOptions, file_units) == 24);
LAYOUT(open_options_uvs, offsetof(OrvalinthOpenOptions, uvs) == 28);
/* A record cut at 32 bytes ends just before this field. The "size 32 leaves colors unread" case in
   refused_options depends on that boundary, so moving the field means changing that case too. */
LAYOUT(open_options_colors, offsetof(OrvalinthOpenOptions, colors) == 32);
LAYOUT(open_options_metres, offsetof(OrvalinthOpenOptions, source_meters_per_unit) == 40);
LAYOUT(open_options_schemas, offsetof(OrvalinthOpenOptions, schemas) == 48);
LAYOUT(open_options_schema_count, offsetof(OrvalinthOpenOptions, schema_count) == 56);
LAYOUT(open_options_schema_text, offsetof(OrvalinthOpenOptions, schema_text) == 64);
LAYOUT(open_options_schema_text_len, offsetof(OrvalinthOpenOptions, schema_text_len) == 72);
LAYOUT(open_options_chooser, offsetof(OrvalinthOpenOptions, member_chooser) == 80);
LAYOUT(open_options_context, offsetof(OrvalinthOpenOptions, member_chooser_context) == 88);
LAYOUT(convention_size, sizeof(OrvalinthConvention) == 32);
LAYOUT(convention_units, offsetof(OrvalinthConvention, units_per_metre) == 16);
LAYOUT(convention_keep, offsetof(OrvalinthConvention, keep_file_units) == 24);
LAYOUT(convention_rewind, offsetof(OrvalinthConvention, rewind) == 28);
LAYOUT(member_size, sizeof(OrvalinthMember) == 24);
LAYOUT(member_depth, offsetof(OrvalinthMember, depth) == 16);
LAYOUT(attribute_size, sizeof(OrvalinthAttribute) == 48);
LAYOUT(attribute_kind, offsetof(OrvalinthAttribute, kind) == 8);
LAYOUT(attribute_text, offsetof(OrvalinthAttribute, text) == 16);
LAYOUT(attribute_integer, offsetof(OrvalinthAttribute, integer) == 24);
LAYOUT(attribute_real, offsetof(OrvalinthAttribute, real) == 32);
LAYOUT(attribute_boolean, offsetof(OrvalinthAttribute, boolean) == 40);
LAYOUT(mesh_view_size, sizeof(OrvalinthMeshView) == 48);
LAYOUT(mesh_view_indices, offsetof(OrvalinthMeshView, indices) == 32);
/* The two counts sit next to each other at 40 and 44 and fill the last eight bytes of the 48-byte
   view. */
LAYOUT(mesh_view_counts, offsetof(OrvalinthMeshView, vertex_count) == 40 && offsetof(OrvalinthMeshView, index_count) == 44);
LAYOUT(mesh_view64_size, sizeof(OrvalinthMeshView64) == 48);
LAYOUT(mesh_view64_counts, offsetof(OrvalinthMeshView64, index_count) == 44);
LAYOUT(polylines_size, sizeof(OrvalinthPolylines) == 24);
LAYOUT(polylines_counts, offsetof(OrvalinthPolylines, polyline_count) == 16 && offsetof(OrvalinthPolylines, point_count) == 20);
LAYOUT(colors_size, sizeof(OrvalinthColors) == 16);
LAYOUT(beziers_size, sizeof(OrvalinthBeziers) == 24 && offsetof(OrvalinthBeziers, segment_count) == 16);
LAYOUT(beziers64_size, sizeof(OrvalinthBeziers64) == 24 && offsetof(OrvalinthBeziers64, segment_count) == 16);
/* With max_z at 20 in a 24-byte record, four bytes are left for the last coordinate. In the 64
   variant below, 40 in 48 leaves eight. */
LAYOUT(box_size, sizeof(OrvalinthBox) == 24 && offsetof(OrvalinthBox, max_z) == 20);
LAYOUT(box64_size, sizeof(OrvalinthBox64) == 48 && offsetof(OrvalinthBox64, max_z) == 40);
LAYOUT(fem_options_size, sizeof(OrvalinthFemOptions) == 24 && offsetof(OrvalinthFemOptions, max_size) == 16);
LAYOUT(fem_view_size, sizeof(OrvalinthFemView) == 104);
/* closed at 76 and from_mesh at 77 are neighbouring single bytes, and min_angle then starts at 80,
   the next multiple of eight. */
LAYOUT(fem_view_fields, offsetof(OrvalinthFemView, face_count) == 56 && offsetof(OrvalinthFemView, closed) == 76 &&
                            offsetof(OrvalinthFemView, from_mesh) == 77 && offsetof(OrvalinthFemView, min_angle) == 80 &&
                            offsetof(OrvalinthFemView, worst_triangle) == 88 &&
                            offsetof(OrvalinthFemView, longest_edge) == 96);
LAYOUT(fem_vertex_size, sizeof(OrvalinthFemVertex) == 40 && offsetof(OrvalinthFemVertex, has_position) == 32);
LAYOUT(fem_edge_size, sizeof(OrvalinthFemEdge) == 56);
LAYOUT(fem_edge_fields, offsetof(OrvalinthFemEdge, runs) == 24 && offsetof(OrvalinthFemEdge, run_count) == 32 &&
                            offsetof(OrvalinthFemEdge, end) == 48 && offsetof(OrvalinthFemEdge, seam) == 53);
LAYOUT(svg_options_size, sizeof(OrvalinthSvgOptions) == 88);
LAYOUT(svg_options_fields, offsetof(OrvalinthSvgOptions, stroke) == 72 && offsetof(OrvalinthSvgOptions, flags) == 80);
LAYOUT(collision_size, sizeof(OrvalinthCollision) == 200);
LAYOUT(collision_fields, offsetof(OrvalinthCollision, frame) == 16 && offsetof(OrvalinthCollision, half_extents) == 144 &&
                             offsetof(OrvalinthCollision, fit_error) == 184 &&
                             offsetof(OrvalinthCollision, hull_index_count) == 196);
LAYOUT(hull_size, sizeof(OrvalinthHull) == 24);
LAYOUT(surfaces_size, sizeof(OrvalinthSurfaces) == 96);
LAYOUT(surfaces_fields, offsetof(OrvalinthSurfaces, loop_count) == 24 && offsetof(OrvalinthSurfaces, nurbs) == 64 &&
                            offsetof(OrvalinthSurfaces, edge_bit_count) == 88);
LAYOUT(manifold_size, sizeof(OrvalinthManifold) == 32);
LAYOUT(manifold_fields, offsetof(OrvalinthManifold, vertices) == 8 && offsetof(OrvalinthManifold, manifold) == 24 &&
                            offsetof(OrvalinthManifold, closed_solid) == 28);
LAYOUT(window_size, sizeof(OrvalinthWindow) == 16 && offsetof(OrvalinthWindow, handle) == 8);

/* Running total shared by CHECK and the table loop in refused_options. A failed check only adds to
   it, so one run reports every mismatch, and main turns a non-zero total into the exit code. */
static int failures = 0;

/* The do/while (0) wrapper makes the macro a single statement that needs its own semicolon, so it
   also works as the body of an unbraced if. The condition is evaluated once, which matters because
   many checks call functions with side effects on the last error. */
#define CHECK(condition)                                                 \
  do {                                                                   \
    if (!(condition)) {                                                  \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* A NULL text counts as a mismatch instead of reaching strcmp, so a lookup that returns nothing
   shows up as a failed check. The expected text must not be NULL. */
static int text_is(const char* text, const char* expected) { return text != NULL && strcmp(text, expected) == 0; }
/* Compares only as many characters as the prefix has, for messages whose tail is not pinned down
   here. NULL is a mismatch, as in text_is. */
static int text_starts(const char* text, const char* prefix) {
  return text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

/* Opens one byte as STEP with the options; returns the last error (every open fails while the
 * options are refused, and with the reader's error otherwise). */
static const char* open_error(const OrvalinthOpenOptions* options) {
  static const char bytes[] = "x";
  OrvalinthScene* scene = orvalinth_open_memory(bytes, 1, "step", options);
  /* An unexpected success is closed first and then reported as a text that matches none of the
     expected messages, so the caller's comparison fails and prints it. */
  if (scene != NULL) {
    orvalinth_close(scene);
    return "(opened)";
  }
  /* The caller has to compare this text before its next library call, since a later call can clear
     or replace the last error. */
  return orvalinth_last_error();
}

/* Has to run before the other groups: it expects the last error to be NULL at its start, and the
   later groups provoke errors on purpose. */
static void library_tables(void) {
  /* Entry i here belongs to entry i of the extensions below, and both follow the library's own
     index order. A new format must be inserted at the same position in both arrays, with the
     counts of 7 raised. */
  static const char* const labels[7] = {"ACIS SAT", "IFC", "IGES", "OpenCASCADE BREP", "OpenSCAD", "Rhino 3DM", "STEP"};
  static const char* const extensions[7] = {"sat", "ifc", "iges;igs", "brep;brp", "scad", "3dm", "step;stp"};
  uint32_t i;
  CHECK(text_is(orvalinth_version(), "0.8.0"));
  CHECK(orvalinth_last_error() == NULL);
  CHECK(orvalinth_format_count() == 7);
  for (i = 0; i < 7; ++i) {
    CHECK(text_is(orvalinth_format_name(i), labels[i]));
    CHECK(text_is(orvalinth_format_extensions(i), extensions[i]));
  }
  /* Index 7 is one past the last entry. It answers NULL, and the last check of this function shows
     that such a lookup leaves no error behind. */
  CHECK(orvalinth_format_name(7) == NULL && orvalinth_format_extensions(7) == NULL);
  /* Compares addresses, not characters: two calls must hand out the same stored string, so a
     caller sees one pointer per entry. */
  CHECK(orvalinth_format_name(3) == orvalinth_format_name(3));
  CHECK(orvalinth_mesh_format_count() == 6);
  CHECK(text_is(orvalinth_mesh_format(1), "stl-ascii"));
  CHECK(text_is(orvalinth_mesh_format_label(2), "Gmsh"));
  /* Six mesh formats take the indices 0 to 5, so 6 is the first one past the end. */
  CHECK(orvalinth_mesh_format(6) == NULL && orvalinth_mesh_format_label(6) == NULL);
  CHECK(orvalinth_mesh_format_label(0) == orvalinth_mesh_format_label(0));
  CHECK(orvalinth_lod_levels() == 3);
  CHECK(orvalinth_brep_layout_id() != NULL && strlen(orvalinth_brep_layout_id()) == 128);
  CHECK(orvalinth_brep_layout_id() == orvalinth_brep_layout_id());
  /* Repeated at the end to show that none of the lookups above, including those past the end,
     recorded an error. */
  CHECK(orvalinth_last_error() == NULL);
}

/* Runs a table of option records through open_error. Each row starts from valid defaults and
   spoils one thing, so the message can be tied to that field. The rows expecting "ParsingError("
   are the counterpart: the options were accepted and the STEP reader then rejected the single
   byte. */
static void refused_options(void) {
  /* The byte 0xff cannot occur in UTF-8. It stands after 'a' and 'b', hence offset 2 in the
     expected message and a schema_text_len of 3. */
  static const char* const bad_schema = "ab\xff";
  const char* entries[2];
  OrvalinthOpenOptions o;
  OrvalinthConvention custom;
  struct {
    const char* name;
    /* Claimed record size, which bounds what the library reads. Size 12 just covers convention at
       bytes 8 to 11, so preset 9 is refused; size 32 stops short of colors, so the value 7 goes
       unnoticed; size 7 cannot even hold the size field. */
    uint64_t size;
    uint32_t convention, uvs, colors;
    double metres;
    int custom_case; /* 0 none, 1 x = y, 2 units 0, 3 axis 7, 4 valid */
    int schema_case; /* 0 none, 1 count without array, 2 second entry NULL, 3 bad text */
    const char* expected;
    /* When 1, expected is only the start of the message; when 0, the whole text must match. */
    int prefix_only;
  } cases[] = {
      {"size 7", 7, 0, 0, 0, 0, 0, 0,
       "OrvalinthOpenOptions.size is 7, which is shorter than the struct has ever been; set it to "
       "sizeof(OrvalinthOpenOptions), or pass NULL for defaults",
       0},
      {"size 0", 0, 0, 0, 0, 0, 0, 0,
       "OrvalinthOpenOptions.size is 0, which is shorter than the struct has ever been; set it to "
       "sizeof(OrvalinthOpenOptions), or pass NULL for defaults",
       0},
      {"preset 9", 12, 9, 0, 0, 0, 0, 0,
       "unknown convention 9 (0x9); expected 0-4, ORVALINTH_NATIVE..ORVALINTH_BLENDER. The file-units "
       "and world-uv flags that used to be OR'd in here are OrvalinthOpenOptions' own "
       "`file_units` and `uvs` fields now",
       0},
      {"preset 255", 96, 255, 0, 0, 0, 0, 0, "unknown convention 255 (0xff); expected 0-4,", 1},
      {"uvs 2", 96, 0, 2, 0, 0, 0, 0, "unknown uvs 2; expected 0 or 1", 0},
      {"colors 3", 96, 0, 0, 3, 0, 0, 0, "unknown colors 3; expected 0 or 1", 0},
      {"metres -1", 96, 0, 0, 0, -1.0, 0, 0,
       "source_meters_per_unit must be a positive number, or 0 to leave it unsaid; got -1", 0},
      {"metres -inf", 96, 0, 0, 0, -HUGE_VAL, 0, 0,
       "source_meters_per_unit must be a positive number, or 0 to leave it unsaid; got -inf", 0},
      {"schemas without array", 96, 0, 0, 0, 0, 0, 1, "schemas: a count was given but no array", 0},
      {"schema entry NULL", 96, 0, 0, 0, 0, 0, 2, "schemas: entry 1 is not readable text", 0},
      {"schema text not UTF-8", 96, 0, 0, 0, 0, 0, 3,
       "the schema is not UTF-8 (bad byte at offset 2); EXPRESS files are text", 0},
      {"custom x = y", 96, 0, 0, 0, 0, 1, 0, "convention.x (X -> ", 1},
      {"custom units 0", 96, 0, 0, 0, 0, 2, 0,
       "convention.units_per_metre is 0, which is not a positive finite number; this convention "
       "converts into the target's units and cannot use it",
       0},
      {"custom axis 7", 96, 0, 0, 0, 0, 3, 0, "convention.y is axis code 7; expected 0-5", 1},
      /* Not refused: the stand-in or real STEP reader answers instead. */
      {"valid custom with preset 9", 96, 9, 0, 0, 0, 4, 0, "ParsingError(", 1},
      {"size 32 leaves colors unread", 32, 0, 0, 7, 0, 0, 0, "ParsingError(", 1},
      {"size 8 reads nothing more", 8, 99, 9, 9, -5, 0, 0, "ParsingError(", 1},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const char* error;
    memset(&o, 0xAB, sizeof o); /* bytes beyond size must never be read */
    /* Must come after the fill and before the assignments below. It replaces the 0xAB bytes with
       defaults, so the pointers a row does not set are not left as garbage. */
    orvalinth_open_options_init(&o);
    /* Overrides the size set by the init call, so a row can pretend to come from a caller with a
       shorter record. */
    o.size = cases[i].size;
    o.convention = cases[i].convention;
    o.uvs = cases[i].uvs;
    o.colors = cases[i].colors;
    o.source_meters_per_unit = cases[i].metres;
    /* Rebuilt on every pass, because an earlier row may have spoiled it. The axes and 1000 units
       set below form a valid convention, which custom_case 4 uses unchanged through the default
       branch. */
    memset(&custom, 0, sizeof custom);
    custom.x = ORVALINTH_AXIS_X;
    custom.y = ORVALINTH_AXIS_Y;
    custom.z = ORVALINTH_AXIS_Z;
    custom.units_per_metre = 1000;
    switch (cases[i].custom_case) {
      case 1: custom.y = ORVALINTH_AXIS_X; break;
      case 2: custom.units_per_metre = 0; break;
      case 3: custom.y = 7; break;
      default: break;
    }
    /* Attached only on request. The row with a valid custom convention and preset 9 gets past the
       options, which shows that the bad preset is not refused once this pointer is set. */
    if (cases[i].custom_case != 0) o.custom_convention = &custom;
    entries[0] = "/nonexistent/schema.exp";
    entries[1] = NULL;
    switch (cases[i].schema_case) {
      case 1: o.schema_count = 2; o.schemas = NULL; break;
      /* Entry 0 is readable text and entry 1 is NULL, so the message must name entry 1. The file
         behind entry 0 does not need to exist. */
      case 2: o.schema_count = 2; o.schemas = entries; break;
      case 3: o.schema_text = bad_schema; o.schema_text_len = 3; break;
      default: break;
    }
    /* Has to follow all the assignments above, since it overwrites everything except the first
       eight bytes. The size stays 8 while the pointers become all ones, so reading any later field
       would yield nonsense. */
    if (cases[i].size == 8) {
      /* Garbage after the size field. */
      memset((char*)&o + 8, 0xFF, sizeof o - 8);
    }
    error = open_error(&o);
    /* Failures are counted by hand here instead of through CHECK, so the output names the table
       row and the text received. The error may be NULL, which both helpers treat as a mismatch. */
    if (cases[i].prefix_only ? !text_starts(error, cases[i].expected) : !text_is(error, cases[i].expected)) {
      fprintf(stderr, "case %s: got %s\n", cases[i].name, error ? error : "(null)");
      ++failures;
    }
  }
  /* An axis slot whose upper bytes are set is read by its lowest byte only. */
  orvalinth_open_options_init(&o);
  memset(&custom, 0, sizeof custom);
  /* 0x100 | X keeps X in the lowest byte, so the slot must pass as axis X instead of being refused
     as an out-of-range code. */
  custom.x = 0x100u | ORVALINTH_AXIS_X;
  custom.y = 0xFF00u | ORVALINTH_AXIS_Y;
  custom.z = ORVALINTH_AXIS_Z;
  /* units_per_metre is still 0 from the memset, the value refused in custom_case 2. It is accepted
     here because keeping the file's units needs no target unit. */
  custom.keep_file_units = 1;
  custom.rewind = 0x100u;
  o.custom_convention = &custom;
  CHECK(text_starts(open_error(&o), "ParsingError("));
}

/* Checks which complaint wins when an open is refused for its format, bytes or path, with NULL
   options standing for the defaults. */
static void opening(void) {
  static const char bytes[] = "ISO-10303-21;";
  /* A missing, empty, blank or non-UTF-8 format name all count as no format given, so the four
     share one message. */
  const char* blank[] = {NULL, "", "  \t", "\xff"};
  size_t i;
  const char* listing =
      "no format given: bytes in memory carry no file name, so the format has to be named -- \"3dm\", \"brep\", "
      "\"brp\", \"ifc\", \"iges\", \"igs\", \"sat\", \"scad\", \"step\", \"stp\"";
  for (i = 0; i < 4; ++i) {
    /* sizeof bytes - 1 leaves out the terminating zero, passing the 13 characters only. */
    CHECK(orvalinth_open_memory(bytes, sizeof bytes - 1, blank[i], NULL) == NULL);
    CHECK(text_is(orvalinth_last_error(), listing));
  }
  CHECK(orvalinth_open_memory(NULL, 0, "step", NULL) == NULL);
  CHECK(text_is(orvalinth_last_error(), "no bytes given"));
  /* Blanks around a name are not trimmed: " step" is looked up as it stands and fails, although a
     name made only of blanks counts as missing. */
  CHECK(orvalinth_open_memory(bytes, sizeof bytes - 1, " step", NULL) == NULL);
  CHECK(text_is(orvalinth_last_error(), "no reader for ' step'"));
  CHECK(orvalinth_open_memory(bytes, sizeof bytes - 1, "obj", NULL) == NULL);
  CHECK(text_is(orvalinth_last_error(), "no reader for 'obj'"));
  /* Leading dots and upper case are accepted. The error comes from the STEP reader, so the name
     was resolved. */
  CHECK(orvalinth_open_memory(bytes, sizeof bytes - 1, "..STP", NULL) == NULL);
  CHECK(text_starts(orvalinth_last_error(), "ParsingError(\""));
  /* A length of 0 with a non-NULL pointer gets past the "no bytes given" check and reaches the zip
     handling, which then reports the problem. */
  CHECK(orvalinth_open_memory(bytes, 0, "zip", NULL) == NULL);
  CHECK(text_starts(orvalinth_last_error(), "not a zip archive: "));
  CHECK(orvalinth_open(NULL, NULL) == NULL);
  CHECK(text_is(orvalinth_last_error(), "no path given"));
  /* A path that is not UTF-8 is reported exactly like a NULL one. */
  CHECK(orvalinth_open("\xff.step", NULL) == NULL);
  CHECK(text_is(orvalinth_last_error(), "no path given"));
  /* Only the path and colon are compared, as the reason after them is not fixed by this test. */
  CHECK(orvalinth_open("/nonexistent/dir/part.step", NULL) == NULL);
  CHECK(text_starts(orvalinth_last_error(), "/nonexistent/dir/part.step: "));
}

/* Works in two halves. Up to the check that the last error is still NULL, the calls must answer
   with neutral values and stay silent. After it, each refusal is paired with its message, and &&
   guarantees that the call runs before the error is read. */
static void null_scene(void) {
  double m[16];
  float rgba[4] = {9, 9, 9, 9};
  OrvalinthMeshView view;
  OrvalinthAttribute attribute;
  OrvalinthBox box;
  OrvalinthCollision collision;
  OrvalinthManifold manifold;
  OrvalinthWindow window;
  uint32_t out[2];
  int i;
  /* The query clears the last error on entry, so what follows starts from an empty slot. */
  CHECK(orvalinth_query(NULL, "name ~= x", out, 2) == 0 && orvalinth_last_error() == NULL);
  CHECK(orvalinth_node_count(NULL) == 0 && orvalinth_root_count(NULL) == 0);
  /* Index lookups answer ORVALINTH_NONE instead of 0, since 0 is a valid node index. */
  CHECK(orvalinth_root(NULL, 0) == ORVALINTH_NONE && orvalinth_node_parent(NULL, 0) == ORVALINTH_NONE);
  CHECK(orvalinth_node_child(NULL, 0, 0) == ORVALINTH_NONE && orvalinth_node_select_as(NULL, 0) == ORVALINTH_NONE);
  CHECK(orvalinth_metres_per_unit(NULL) == 1.0);
  CHECK(orvalinth_node_name(NULL, 0) == NULL && orvalinth_node_kind(NULL, 0) == NULL);
  CHECK(orvalinth_node_generator(NULL, 0) == NULL && orvalinth_source_name(NULL) == NULL);
  CHECK(orvalinth_schema(NULL) == NULL && orvalinth_schema_read(NULL) == NULL);
  CHECK(orvalinth_node_visible(NULL, 0));
  /* The buffer was filled with 9 beforehand, so finding 9 again shows that a refused colour query
     leaves it alone. */
  CHECK(!orvalinth_node_color(NULL, 0, rgba) && rgba[0] == 9);
  /* Filling with 7 makes sure the identity matrix is really written: the diagonal sits at 0, 5, 10
     and 15, and the x translation at 12. */
  for (i = 0; i < 16; ++i) m[i] = 7;
  orvalinth_node_transform(NULL, 0, m);
  CHECK(m[0] == 1 && m[1] == 0 && m[5] == 1 && m[10] == 1 && m[12] == 0 && m[15] == 1);
  orvalinth_node_transform(NULL, 0, NULL);
  orvalinth_placement_transform(NULL, 0, NULL);
  attribute = orvalinth_node_attribute(NULL, 0, 0);
  CHECK(attribute.name == NULL && attribute.kind == 0);
  view = orvalinth_node_mesh(NULL, 0);
  CHECK(view.positions == NULL && view.vertex_count == 0);
  CHECK(orvalinth_node_mesh64(NULL, 0).positions == NULL);
  CHECK(orvalinth_node_mesh_lod(NULL, 0, 1).positions == NULL && orvalinth_node_lod_error(NULL, 0, 1) == 0);
  /* The estimate answers -1, which cannot be mistaken for a count of zero triangles. */
  CHECK(orvalinth_node_triangle_estimate(NULL, 0) == -1 && !orvalinth_node_can_mesh(NULL, 0));
  CHECK(orvalinth_node_edges(NULL, 0).points == NULL && orvalinth_node_edge_colors(NULL, 0).count == 0);
  CHECK(orvalinth_node_curve_beziers64(NULL, 0).segment_count == 0);
  box = orvalinth_bounds(NULL);
  CHECK(box.min_x == 0 && box.max_z == 0);
  CHECK(orvalinth_bounds64(NULL).max_x == 0 && orvalinth_node_bounds_placed(NULL, 0, NULL).max_x == 0);
  CHECK(orvalinth_realize_all(NULL) == 0 && orvalinth_realized(NULL) == 0 && orvalinth_realize_total(NULL) == 0);
  /* These calls return nothing, so they are tested only by coming back from NULL and by the last
     error staying empty. */
  orvalinth_cancel(NULL);
  orvalinth_forget_meshes(NULL);
  orvalinth_close(NULL);
  CHECK(orvalinth_node_surfaces(NULL, 0).faces == NULL);
  CHECK(!orvalinth_node_surface_pick(NULL, 0, NULL, NULL, NULL));
  orvalinth_surface_matrix(NULL, NULL);
  memset(&collision, 0, sizeof collision);
  /* The record carries its own size, which the caller fills in before the call. */
  collision.size = sizeof collision;
  CHECK(!orvalinth_node_collision(NULL, 0, 0, &collision) && orvalinth_node_collision_hull(NULL, 0, 0).points == NULL);
  CHECK(orvalinth_last_error() == NULL); /* none of the above reports */

  CHECK(orvalinth_node_fem_mesh(NULL, 0, NULL, NULL) == NULL && text_is(orvalinth_last_error(), "no scene given"));
  CHECK(!orvalinth_fem_mesh_view(NULL, NULL) && text_is(orvalinth_last_error(), "no FEM mesh given"));
  orvalinth_fem_mesh_free(NULL);
  CHECK(orvalinth_node_brep(NULL, 0) == NULL && text_is(orvalinth_last_error(), "no scene given"));
  CHECK(!orvalinth_brep_manifold(NULL, &manifold) && text_is(orvalinth_last_error(), "no brep given"));
  orvalinth_brep_release(NULL);
  /* Scene and path are both missing, and the path is the one reported. A change in the order of
     the argument checks would therefore show up here. */
  CHECK(!orvalinth_node_svg(NULL, 0, NULL, NULL) && text_is(orvalinth_last_error(), "svg: no path given"));
  CHECK(orvalinth_scene_svg_text(NULL, NULL) == NULL && text_is(orvalinth_last_error(), "svg: no scene given"));
  CHECK(!orvalinth_node_save_mesh(NULL, 0, NULL, NULL) && text_is(orvalinth_last_error(), "no path given"));
  /* The .glb ending of the path does not stand in for the format argument. Once the next call
     names the format, the missing scene is reported instead. */
  CHECK(!orvalinth_scene_save(NULL, "x.glb", NULL) && text_is(orvalinth_last_error(), "no format given"));
  CHECK(!orvalinth_scene_save(NULL, "x.glb", "glb") && text_is(orvalinth_last_error(), "no scene given"));
  CHECK(orvalinth_meshlets_build(NULL, NULL, 0, NULL, 0, 64, 64, 0) == NULL);
  CHECK(text_is(orvalinth_last_error(), "meshlets need positions and indices"));
  CHECK(orvalinth_meshlets_count(NULL) == 0);
  orvalinth_meshlets_free(NULL);
  /* The init functions must accept NULL and simply return. */
  orvalinth_open_options_init(NULL);
  orvalinth_fem_options_init(NULL);
  orvalinth_svg_options_init(NULL);

  window.kind = 1;
  window.handle = NULL;
  /* NULL alone does not tell why no file came back, so the message is checked as well. */
  CHECK(orvalinth_pick_file(&window) == NULL);
  CHECK(text_starts(orvalinth_last_error(), "the window kind is unknown or unsupported on this build"));
  window.kind = ORVALINTH_WINDOW_APPKIT;
  CHECK(orvalinth_pick_save(&window, NULL) == NULL);
  CHECK(text_starts(orvalinth_last_error(), "the window kind is unknown"));
  /* No native panel on this platform: a clear refusal rather than a silent cancel. */
  CHECK(orvalinth_pick_file(NULL) == NULL && orvalinth_last_error() != NULL);
}

/* Runs the groups in the order they depend on, with library_tables first while no error has been
   recorded. The layout checks need no call, since they were settled when the file compiled. */
int main(void) {
  library_tables();
  refused_options();
  opening();
  null_scene();
  /* The exit code is what a test runner sees: 1 for any number of failures, with the total on
     stderr. */
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  puts("orvalinth.h: layouts, tables, NULL arguments and option messages as documented");
  return 0;
}
