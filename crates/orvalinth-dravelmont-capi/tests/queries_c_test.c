/* Edge rows, curves, faces, manifold counts, output texts and assemblies through the C interface. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"

/* Checks what the C interface reports about solids, the text it exports and the assemblies it
   builds, including the error text left by each refused call. main runs three independent groups,
   and each creates and frees its own handles. They share the failure count, the last error text
   and this identity placement, laid out as an origin followed by three axis vectors. Because the
   error text belongs to the latest refusal, each error_is has to stay directly behind the call it
   is about. */
static const double identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

static void edges_and_faces(void) {
  OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(2, 3, 4);
  OrvalinthDravelmontSolid* cyl = orvalinth_dravelmont_cylinder(1, 2);
  OrvalinthDravelmontEdge edge;
  OrvalinthDravelmontCurve curve;
  OrvalinthDravelmontManifold m;
  double frame[12], ref[8];
  uint32_t e;
  int circles = 0;
  CHECK(orvalinth_dravelmont_edge_count(box) == 12);
  /* Each of the cuboid's edges borders two faces. As a straight line it runs over parameters 0 to
     1 and carries no spline data, so the knot and weight pointers stay null. */
  for (e = 0; e < 12; ++e) {
    CHECK(orvalinth_dravelmont_edge(box, e, &edge));
    CHECK(strcmp(edge.kind, "line") == 0 && edge.face_count == 2 && edge.chord_count >= 2);
    CHECK(orvalinth_dravelmont_edge_curve(box, e, &curve));
    CHECK(curve.t0 == 0 && curve.t1 == 1 && curve.knots == NULL && curve.weights == NULL && curve.degree == 0);
  }
  /* Indices start at 0, so 12 is the first one past the end; the message gives the index and then
     the count. */
  CHECK(!orvalinth_dravelmont_edge(box, 12, &edge));
  CHECK(error_is("edge: edge 12 of 12"));
  CHECK(!orvalinth_dravelmont_edge(box, 0, NULL));
  CHECK(error_is("edge: null output"));

  CHECK(orvalinth_dravelmont_edge_count(cyl) == 3);
  /* Only the count of circles is fixed, not their positions: two of the three edges are the rims,
     and the third is of another kind. */
  for (e = 0; e < 3; ++e) {
    CHECK(orvalinth_dravelmont_edge_curve(cyl, e, &curve));
    if (strcmp(curve.kind, "circle") == 0) {
      ++circles;
      /* A full rim spans 0 to 2π. Neighbouring doubles near 6.28 lie about 8.9e-16 apart, so 1e-15
         forgives one step of rounding and no more. */
      CHECK(curve.t0 == 0 && fabs(curve.t1 - 6.283185307179586) < 1e-15 && curve.r1 == 1);
    }
  }
  CHECK(circles == 2);
  CHECK(strcmp(orvalinth_dravelmont_face_kind(cyl, 0), "cylinder") == 0);
  CHECK(strcmp(orvalinth_dravelmont_face_kind(cyl, 1), "plane") == 0);
  CHECK(orvalinth_dravelmont_face_kind(cyl, 3) == NULL);
  CHECK(error_is("face_kind: face 3 of 3"));

  CHECK(orvalinth_dravelmont_manifold(box, &m));
  /* The counts satisfy Euler's formula for a simple closed body: 8 vertices - 12 edges + 6 faces =
     2. */
  CHECK(m.faces == 6 && m.edges == 12 && m.vertices == 8 && m.open_edges == 0 && m.overused_edges == 0 &&
        m.pinched_vertices == 0 && m.manifold == 1 && m.closed == 1);
  /* Both the index and the output are bad here; the expected text shows that the face index is the
     one reported. */
  CHECK(!orvalinth_dravelmont_face_frame(box, 9, NULL));
  CHECK(error_is("face_frame: face 9 of 6"));
  CHECK(orvalinth_dravelmont_face_frame(box, 0, frame));
  /* Round trip: a reference taken from face 4 must lead back to index 4. Since 0 is a valid face,
     find_face signals failure with -1. */
  CHECK(orvalinth_dravelmont_face_ref(box, 4, ref));
  CHECK(orvalinth_dravelmont_find_face(box, ref, -1, 1e-6) == 4);
  CHECK(orvalinth_dravelmont_find_face(box, NULL, -1, 1e-6) == -1);
  CHECK(error_is("find_face: null reference"));
  CHECK(orvalinth_dravelmont_select_face(box, 2, NULL, 0) == -1);
  CHECK(error_is("select_face: null direction"));
  CHECK(orvalinth_dravelmont_leaked_edges(box, 0.01) == 0);
  /* Zero means that no edge is unpaired, so a refused tolerance has to come back as -1 to be told
     apart from a good result. */
  CHECK(orvalinth_dravelmont_unpaired_edges(box, -1) == -1);
  CHECK(error_is("unpaired_edges: tolerance must be positive and finite"));
  orvalinth_dravelmont_solid_free(box);
  orvalinth_dravelmont_solid_free(cyl);
}

static void outputs(void) {
  OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(1, 1, 1);
  const OrvalinthDravelmontSolid* list[1];
  OrvalinthDravelmontSvgOptions options;
  char* text;
  list[0] = box;
  text = orvalinth_dravelmont_brep_text(list, 1);
  /* Compares just the 19 characters of the leading word, so the rest of the text may change
     freely. */
  CHECK(text != NULL && strncmp(text, "DBRep_DrawableShape", 19) == 0);
  orvalinth_dravelmont_string_free(text);
  CHECK(orvalinth_dravelmont_brep_text(list, 0) == NULL);
  CHECK(error_is("brep_text: no solids"));
  CHECK(orvalinth_dravelmont_step(list, 1, "no_such_schema", 0) == NULL);
  CHECK(error_is("step: schema: no built-in schema named no_such_schema"));
  {
    const char* names[1] = {"box"};
    const uint32_t parts[1] = {0};
    double frames[12];
    /* The shared identity is const, so a copy is spoiled instead: one NaN in the last axis is
       enough to have placement 0 refused. */
    memcpy(frames, identity, sizeof frames);
    frames[11] = NAN;
    CHECK(orvalinth_dravelmont_step_assembly(list, names, 1, parts, frames, 1, NULL, 0) == NULL);
    CHECK(error_is("step_assembly: placement 0: not finite"));
    CHECK(orvalinth_dravelmont_step_assembly(list, names, 1, parts, NULL, 1, NULL, 0) == NULL);
    CHECK(error_is("step_assembly: null placement array"));
  }
  /* Units run from 0 to 2, which makes 3 the first refused value. */
  CHECK(orvalinth_dravelmont_sat_text(list, 1, 3) == NULL);
  CHECK(error_is("sat_text: unit must be 0 (metre), 1 (millimetre) or 2 (inch)"));

  orvalinth_dravelmont_svg_options_init(&options);
  CHECK(options.size == sizeof options);
  text = orvalinth_dravelmont_svg_text(list, 1, &options);
  CHECK(text != NULL && strstr(text, "<g id=\"solid-0\"") != NULL && strstr(text, "#000000") != NULL);
  orvalinth_dravelmont_string_free(text);
  /* init stores the struct's size, and the drawing call compares it with its own; 80 stands for a
     caller whose struct has a different layout. */
  options.size = 80;
  CHECK(orvalinth_dravelmont_svg_text(list, 1, &options) == NULL);
  CHECK(error_is("svg: size is 80, not sizeof(OrvalinthDravelmontSvgOptions) -- call "
                 "orvalinth_dravelmont_svg_options_init first"));
  /* Starts again from the defaults, because the wrong size left above would be refused before the
     tolerance is looked at. */
  orvalinth_dravelmont_svg_options_init(&options);
  options.flags = 9;
  options.tolerance = 1e-9;
  {
    OrvalinthDravelmontSolid* torus = orvalinth_dravelmont_torus(3, 1);
    const OrvalinthDravelmontSolid* many[10];
    int i;
    /* The list holds the same handle ten times. It only borrows the solid, so the torus is freed
       once. */
    for (i = 0; i < 10; ++i) many[i] = torus;
    CHECK(orvalinth_dravelmont_svg_text(many, 10, &options) == NULL);
    CHECK(error_is("svg: tolerance 0.000000001 is too fine for this drawing"));
    orvalinth_dravelmont_solid_free(torus);
  }
  orvalinth_dravelmont_solid_free(box);
}

static void assemblies(void) {
  OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(1, 1, 1);
  OrvalinthDravelmontAssembly* a = orvalinth_dravelmont_assembly_new("A");
  OrvalinthDravelmontAssembly* b = orvalinth_dravelmont_assembly_new("B");
  const char* both[2] = {"part", "part 2"};
  char* name;
  int i;
  const char* expected[3] = {"part", "part 2", "part 3"};
  /* With a null name the assembly picks one itself and numbers repeats from 2, giving part, part
     2, part 3. The returned string belongs to the caller. */
  for (i = 0; i < 3; ++i) {
    name = orvalinth_dravelmont_assembly_place_solid(a, box, identity, NULL);
    CHECK(name != NULL && strcmp(name, expected[i]) == 0);
    orvalinth_dravelmont_string_free(name);
  }
  /* An unnamed placement of an assembly takes that assembly's own name. */
  name = orvalinth_dravelmont_assembly_place_assembly(a, b, identity, NULL);
  CHECK(name != NULL && strcmp(name, "B") == 0);
  orvalinth_dravelmont_string_free(name);
  /* B already sits inside A, so placing A in B would close a loop. The escaped bytes are a UTF-8
     arrow, and the space after them keeps the following A from being read as another hex digit. */
  CHECK(orvalinth_dravelmont_assembly_place_assembly(b, a, identity, NULL) == NULL);
  CHECK(error_is("place: placing 'A' here closes a cycle: B \xe2\x86\x92 A \xe2\x86\x92 B"));
  CHECK(orvalinth_dravelmont_assembly_place_assembly(b, NULL, identity, NULL) == NULL);
  CHECK(error_is("assembly_place_assembly: null assembly"));
  CHECK(orvalinth_dravelmont_assembly_link(a, "L", NULL, 0) == false);
  CHECK(error_is("link: link 'L' names no placements"));
  /* Needs the placements named in the loop above. The refused attempt before it must not have used
     up the name L. */
  CHECK(orvalinth_dravelmont_assembly_link(a, "L", both, 2));
  CHECK(orvalinth_dravelmont_assembly_joint(a, "J", "L", NULL) == false);
  CHECK(error_is("assembly_joint: null name"));
  CHECK(orvalinth_dravelmont_assembly_step(a, NULL, 3) == NULL);
  CHECK(error_is("step: unit must be 0 (metre), 1 (millimetre) or 2 (inch)"));
  CHECK(orvalinth_dravelmont_assembly_new("") == NULL);
  CHECK(error_is("assembly: a name cannot be empty"));
  /* Compares addresses, not text: repeated calls return the same pointer, which is not released
     here, unlike the placement names. */
  CHECK(orvalinth_dravelmont_assembly_name(a) == orvalinth_dravelmont_assembly_name(a));
  CHECK(strcmp(orvalinth_dravelmont_assembly_name(a), "A") == 0);
  /* B goes first although A still has it placed; freeing a null assembly is accepted too. */
  orvalinth_dravelmont_assembly_free(b);
  orvalinth_dravelmont_assembly_free(a);
  orvalinth_dravelmont_assembly_free(NULL);
  orvalinth_dravelmont_solid_free(box);
}

int main(void) {
  edges_and_faces();
  outputs();
  assemblies();
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
