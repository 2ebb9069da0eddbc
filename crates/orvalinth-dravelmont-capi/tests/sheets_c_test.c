/* Sheets, raised faces and lumps through the C interface: face counts, volumes and areas of the
 * results' meshes, and the refusal texts. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* Builds open sheets, raised discs and pushed faces from one cube, one cylinder and one circle
   profile, then compares face counts and mesh measures with values worked out by hand. Each
   operation returns a new solid that is freed on its own and leaves its input as it was, so the
   cube and cylinder serve every step and are released last. Refusals are checked against their
   exact text. */
static const double sheets_pi = 3.14159265358979323846;
static const double sheets_identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

/* Volume and area of the solid's mesh at 1e-3. */
static int within(double a, double b, double share) {
  /* The margin scales with the expected value b: for 500 and a share of 1e-9 it is 5e-7. A NaN
     fails the comparison and is reported as a mismatch. */
  if (fabs(a - b) <= share * fabs(b)) return 1;
  fprintf(stderr, "got %.12g, expected %.12g\n", a, b);
  return 0;
}

int main(void) {
  OrvalinthDravelmontSolid* cube = orvalinth_dravelmont_cuboid(10, 10, 10);
  OrvalinthDravelmontSolid* cylinder = orvalinth_dravelmont_cylinder(5, 10);
  OrvalinthDravelmontProfile* circle = orvalinth_dravelmont_profile_circle(3);
  const uint32_t top[1] = {1};
  double volume, area;
  OrvalinthDravelmontSolid* s;

  /* The cube without its top: five faces of area 500. */
  s = orvalinth_dravelmont_drop_faces(cube, top, 1);
  /* A successful call must also leave no error text behind. */
  CHECK(s != NULL && orvalinth_dravelmont_last_error() == NULL);
  CHECK(orvalinth_dravelmont_face_count(s) == 5);
  mesh_measure(s, 1e-3, &volume, &area);
  /* Flat faces mesh exactly, so 1e-9 is enough; the curved results below get 2e-3 because chords
     only approximate a circle. */
  CHECK(within(area, 500, 1e-9));
  orvalinth_dravelmont_solid_free(s);

  /* The top alone. */
  s = orvalinth_dravelmont_face_sheet(cube, 1);
  CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 1);
  mesh_measure(s, 1e-3, &volume, &area);
  CHECK(within(area, 100, 1e-9));
  orvalinth_dravelmont_solid_free(s);

  /* The cylinder's two discs raised by 1: two lumps, eight faces. */
  s = orvalinth_dravelmont_extrude_faces(cylinder, 1);
  /* Each disc becomes a separate closed cylinder of radius 5 and height 1. Together they hold 2 ·
     25π = 157.08, with an area of 2 · (50π + 10π) = 376.99. */
  CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 8);
  mesh_measure(s, 1e-3, &volume, &area);
  CHECK(within(volume, 157.079632679, 2e-3));
  CHECK(within(area, 376.991118431, 2e-3));
  CHECK(orvalinth_dravelmont_lump_count(s) == 2);
  {
    OrvalinthDravelmontSolid* lower = orvalinth_dravelmont_lump(s, 0);
    CHECK(lower != NULL && orvalinth_dravelmont_face_count(lower) == 4);
    CHECK(orvalinth_dravelmont_lump_count(lower) == 1);
    mesh_measure(lower, 1e-3, &volume, &area);
    CHECK(within(volume, 25 * sheets_pi, 2e-3));
    orvalinth_dravelmont_solid_free(lower);
  }
  /* Lumps are numbered from 0, so 2 is the first index past the two found above. */
  CHECK_REFUSED(orvalinth_dravelmont_lump(s, 2), "lump: no body 2 -- the solid has 2 (0 to 1)");
  orvalinth_dravelmont_solid_free(s);

  /* The cube's top pushed out by 5 and in by 3. */
  s = orvalinth_dravelmont_push_pull(cube, 1, NULL, NULL, 5, 1e-3);
  CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 6);
  if (s) {
    mesh_measure(s, 1e-3, &volume, &area);
    /* The height grows from 10 to 15: volume 100 · 15 = 1500, area 2 · 100 + 4 · 150 = 800. */
    CHECK(within(volume, 1500, 1e-9) && within(area, 800, 1e-9));
  }
  orvalinth_dravelmont_solid_free(s);
  s = orvalinth_dravelmont_push_pull(cube, 1, NULL, NULL, -3, 1e-3);
  CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 6);
  if (s) {
    mesh_measure(s, 1e-3, &volume, &area);
    /* Starts from the untouched cube of height 10, not from the 15 just made, so 7 remains: volume
       700, area 200 + 4 · 70 = 480. */
    CHECK(within(volume, 700, 1e-9) && within(area, 480, 1e-9));
  }
  orvalinth_dravelmont_solid_free(s);

  /* A disc of radius 3 as a planar face. */
  s = orvalinth_dravelmont_face(circle, sheets_identity);
  CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 1);
  mesh_measure(s, 1e-3, &volume, &area);
  /* A single face is counted on one side only, hence πr² = 9π and not twice that. */
  CHECK(within(area, 9 * sheets_pi, 2e-3));
  orvalinth_dravelmont_solid_free(s);

  {
    const uint32_t every[6] = {0, 1, 2, 3, 4, 5};
    const uint32_t six[1] = {6};
    CHECK_REFUSED(orvalinth_dravelmont_drop_faces(cube, every, 6), "drop_faces: dropping every face leaves nothing");
    CHECK_REFUSED(orvalinth_dravelmont_drop_faces(cube, six, 1), "drop_faces: no face 6 -- the solid has 6 (0 to 5)");
    CHECK_REFUSED(orvalinth_dravelmont_face_sheet(cube, 6), "face_sheet: no face 6 -- the solid has 6 (0 to 5)");
    /* NaN is neither zero nor finite, so a test against zero alone would let it through. */
    CHECK_REFUSED(orvalinth_dravelmont_extrude_faces(cube, NAN), "extrude_faces: height must be nonzero and finite");
  }

  orvalinth_dravelmont_profile_free(circle);
  orvalinth_dravelmont_solid_free(cube);
  orvalinth_dravelmont_solid_free(cylinder);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
