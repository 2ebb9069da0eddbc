/* Boolean, fillet and editing exports: their own checks, then "not built yet" where the kernel
 * operation is still to come (the booleans themselves: booleans_c_test.c). */
#include "orvalinth_dravelmont.h"

#include <stdio.h>
#include <string.h>

/* Feeds the editing exports bad arguments one at a time and compares the resulting error text
   exactly. Failures are counted rather than stopping the run, and the count decides the exit
   status. */
static int failures = 0;

/* The export has already run when this is entered, as its result is an argument, so the last error
   read here belongs to that call. A solid returned against expectation is still freed. */
static void expect(OrvalinthDravelmontSolid* result, const char* message, int line) {
  const char* e = orvalinth_dravelmont_last_error();
  if (result != NULL || e == NULL || strcmp(e, message) != 0) {
    fprintf(stderr, "line %d: %s\nexpected: %s\n", line, e ? e : "(null)", message);
    ++failures;
  }
  orvalinth_dravelmont_solid_free(result);
}

/* A macro so that __LINE__ is the line of the failing call, not one inside expect. */
#define EXPECT(call, message) expect(call, message, __LINE__)

int main(void) {
  OrvalinthDravelmontSolid* a = orvalinth_dravelmont_cuboid(1, 1, 1);
  OrvalinthDravelmontSolid* b = orvalinth_dravelmont_cylinder(0.2, 3);
  /* Origin (0, 0, 5) with unrotated axes: the plane z = 5, well above the unit cube. */
  const double high[12] = {0, 0, 5, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const uint32_t edges[1] = {0};
  EXPECT(orvalinth_dravelmont_cut(a, NULL, NULL, NULL, 0.01), "cut: null solid");
  EXPECT(orvalinth_dravelmont_cut(a, b, NULL, NULL, 0), "cut: tolerance must be positive and finite");
  EXPECT(orvalinth_dravelmont_common(a, NULL, NULL, NULL, 0.01), "common: null solid");
  EXPECT(orvalinth_dravelmont_fillet(a, NULL, 2, NULL, NULL, 0.1, 0.01), "fillet: null index array");
  EXPECT(orvalinth_dravelmont_fillet(a, edges, 1, NULL, NULL, 0, 0.01), "fillet: the radius must be positive");
  /* The empty edge list is not what gets reported: with a count of 0 and a null array, the
     negative tolerance is named. */
  EXPECT(orvalinth_dravelmont_chamfer(a, NULL, 0, 0.1, -1), "chamfer: tolerance must be positive and finite");
  EXPECT(orvalinth_dravelmont_push_pull_faces(NULL, edges, 1, NULL, NULL, 1, 0.01), "push_pull: null solid");
  EXPECT(orvalinth_dravelmont_split_by_plane(a, NULL, NULL, NULL, 0.01), "split_by_plane: null frame");
  EXPECT(orvalinth_dravelmont_split_by_plane(a, high, NULL, NULL, 0.01),
         "split_by_plane: the plane does not cross the solid -- everything is on one side of it");
  EXPECT(orvalinth_dravelmont_trim(a, NULL, true, NULL, NULL, 0.01), "trim: null solid");
  /* Face 0 of a cube is flat, so there is no rounding to remove. */
  EXPECT(orvalinth_dravelmont_unfillet(a, 0), "unfillet: the face is not a round -- a fillet's band or ball");
  if (orvalinth_dravelmont_lump_count(NULL) != 0) ++failures;
  orvalinth_dravelmont_solid_free(a);
  orvalinth_dravelmont_solid_free(b);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
