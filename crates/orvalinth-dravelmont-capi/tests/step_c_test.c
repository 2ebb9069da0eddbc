/* STEP output through the kernel's C interface: a named, coloured solid chooses AP242, a schema
 * by name, placed solids and an assembly object, and the writer's refusals behind the export's
 * name. */
#include "orvalinth_dravelmont.h"

#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* Origin, then the x, y and z axes; also the starting value of the placements below. */
static const double step_identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

/* Counts occurrences that do not overlap, moving past each hit. NULL text counts as 0, so a failed
   export ends in a failed check and not a crash. `what` must not be empty, or the search would
   never move on. */
static int step_count(const char* text, const char* what) {
  int n = 0;
  const char* at = text;
  while (at != NULL && (at = strstr(at, what)) != NULL) {
    ++n;
    at += strlen(what);
  }
  return n;
}

int main(void) {
  OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(2, 3, 4);
  /* The name holds what STEP strings must escape: a letter outside ASCII (UTF-8 C3 AE, U+00EE), a
     quote and a backslash. */
  OrvalinthDravelmontSolid* named = orvalinth_dravelmont_named(box, "Bo\xC3\xAEte 'A' \\ x");
  OrvalinthDravelmontSolid* red = orvalinth_dravelmont_coloured(named, -1, 1, 0, 0);
  OrvalinthDravelmontSolid* green = orvalinth_dravelmont_coloured(red, 1, 0, 1, 0);
  const uint32_t edge0[1] = {0};
  /* Red on the whole solid, green over face 1 and blue on edge 0: three colours that must all turn
     up in the text. */
  OrvalinthDravelmontSolid* painted = orvalinth_dravelmont_edges_coloured(green, edge0, 1, 0, 0, 1);
  const OrvalinthDravelmontSolid* list[1];
  char* text;
  CHECK(painted != NULL);
  list[0] = painted;

  text = orvalinth_dravelmont_step(list, 1, NULL, 1);
  CHECK(text != NULL);
  if (text != NULL) {
    CHECK(strstr(text, "FILE_SCHEMA(('AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF'));") != NULL);
    /* Read without the C escapes: U+00EE becomes \X2\00EE\X0\, and the quotes and the backslash
       are doubled. */
    CHECK(strstr(text, "PRODUCT('1','Bo\\X2\\00EE\\X0\\te ''A'' \\\\ x','',") != NULL);
    CHECK(strstr(text, "COLOUR_RGB('',1.,0.,0.);") != NULL);
    CHECK(strstr(text, "COLOUR_RGB('',0.,1.,0.);") != NULL);
    CHECK(strstr(text, "COLOUR_RGB('',0.,0.,1.);") != NULL);
    /* The painted faces and edge must not make the writer repeat the solid. */
    CHECK(step_count(text, "MANIFOLD_SOLID_BREP(") == 1);
  }
  /* The text belongs to the caller and goes back through string_free, which is also reached with
     NULL if the export failed. */
  orvalinth_dravelmont_string_free(text);

  /* AP214 by name; AP203 writes the same solid without colours. */
  text = orvalinth_dravelmont_step(list, 1, " automotive_design ", 2);
  /* The schema name is taken in lower case and with blanks around it. The last argument selects
     the unit: 2 gives inches here, 0 below gives plain metres. */
  CHECK(text != NULL && strstr(text, "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));") != NULL &&
        strstr(text, "CONVERSION_BASED_UNIT('INCH'") != NULL);
  orvalinth_dravelmont_string_free(text);
  text = orvalinth_dravelmont_step(list, 1, "config_control_design", 0);
  CHECK(text != NULL && strstr(text, "COLOUR_RGB") == NULL && strstr(text, "SI_UNIT($,.METRE.)") != NULL);
  orvalinth_dravelmont_string_free(text);

  /* Three placements of two parts. */
  {
    OrvalinthDravelmontSolid* plate = orvalinth_dravelmont_cuboid(60, 40, 10);
    OrvalinthDravelmontSolid* post = orvalinth_dravelmont_cylinder(5, 30);
    const OrvalinthDravelmontSolid* parts[2];
    const char* names[2] = {"plate", "post"};
    /* Indices into parts: the post is used twice, so three placements need only two shapes in the
       file. */
    const uint32_t which[3] = {0, 1, 1};
    double frames[36];
    int k;
    parts[0] = plate;
    parts[1] = post;
    /* Twelve numbers per placement, one after the other; only the origins are changed afterwards. */
    for (k = 0; k < 3; ++k) memcpy(frames + 12 * k, step_identity, sizeof step_identity);
    /* Indices 12 and 14 are x and z of the second origin, 24 and 26 those of the third. The
       plate's top is at z = 5, so the posts stand on it at x = -20 and x = 20. */
    frames[12] = -20, frames[14] = 5;
    frames[24] = 20, frames[26] = 5;
    text = orvalinth_dravelmont_step_assembly(parts, names, 2, which, frames, 3, NULL, 1);
    CHECK(text != NULL && step_count(text, "NEXT_ASSEMBLY_USAGE_OCCURRENCE(") == 3 &&
          step_count(text, "ADVANCED_BREP_SHAPE_REPRESENTATION(") == 2);
    orvalinth_dravelmont_string_free(text);

    {
      /* There are only parts 0 and 1. The text names the placement, 0, and not the bad part
         number. */
      const uint32_t nowhere[1] = {7};
      CHECK(orvalinth_dravelmont_step_assembly(parts, names, 2, nowhere, frames, 1, NULL, 1) == NULL);
      CHECK(error_is("step_assembly: placement 0 names no part"));
    }

    {
      OrvalinthDravelmontAssembly* bracket = orvalinth_dravelmont_assembly_new("bracket");
      char* n1 = orvalinth_dravelmont_assembly_place_solid(bracket, plate, frames, "plate");
      /* Without a name of its own the placed post still gets one. The returned names belong to the
         caller and are freed one by one below. */
      char* n2 = orvalinth_dravelmont_assembly_place_solid(bracket, post, frames + 12, NULL);
      char* n3 = orvalinth_dravelmont_assembly_place_solid(bracket, post, frames + 24, NULL);
      CHECK(n1 != NULL && n2 != NULL && n3 != NULL);
      text = orvalinth_dravelmont_assembly_step(bracket, NULL, 1);
      /* The assembly itself is the first product, under its own name, and its placements are
         counted as in the direct export. */
      CHECK(text != NULL && strstr(text, "PRODUCT('1','bracket','',") != NULL &&
            step_count(text, "NEXT_ASSEMBLY_USAGE_OCCURRENCE(") == 3);
      orvalinth_dravelmont_string_free(text);
      orvalinth_dravelmont_string_free(n1);
      orvalinth_dravelmont_string_free(n2);
      orvalinth_dravelmont_string_free(n3);
      orvalinth_dravelmont_assembly_free(bracket);
    }
    orvalinth_dravelmont_solid_free(plate);
    orvalinth_dravelmont_solid_free(post);
  }

  orvalinth_dravelmont_solid_free(box);
  orvalinth_dravelmont_solid_free(named);
  orvalinth_dravelmont_solid_free(red);
  orvalinth_dravelmont_solid_free(green);
  orvalinth_dravelmont_solid_free(painted);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
