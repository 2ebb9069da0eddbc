/* Pushes through the C interface: several faces in turn, a cylinder's side and an elliptic rim
 * moved by a change of radius; face counts, closed meshes' volumes and areas, refusal texts. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

static int push_within(double a, double b, double share) {
  if (fabs(a - b) <= share * fabs(b)) return 1;
  fprintf(stderr, "got %.12g, expected %.12g\n", a, b);
  return 0;
}

/* The first face of the solid on a cylinder. */
static uint32_t push_side_of(const OrvalinthDravelmontSolid* s) {
  uint32_t f;
  for (f = 0; f < orvalinth_dravelmont_face_count(s); ++f) {
    const char* kind = orvalinth_dravelmont_face_kind(s, f);
    if (kind && strcmp(kind, "cylinder") == 0) return f;
  }
  return UINT32_MAX;
}

/* Face count, closed mesh at 1e-3 and its volume and area within 0.2 %. */
static void push_expect(OrvalinthDravelmontSolid* s, uint32_t faces, double volume, double area) {
  double v, a;
  CHECK(s != NULL);
  if (!s) {
    fprintf(stderr, "error: %s\n", orvalinth_dravelmont_last_error());
    return;
  }
  CHECK(orvalinth_dravelmont_face_count(s) == faces);
  CHECK(orvalinth_dravelmont_leaked_edges(s, 1e-3) == 0);
  CHECK(orvalinth_dravelmont_unpaired_edges(s, 1e-3) == 0);
  mesh_measure(s, 1e-3, &v, &a);
  CHECK(push_within(v, volume, 2e-3));
  CHECK(push_within(a, area, 2e-3));
  orvalinth_dravelmont_solid_free(s);
}

int main(void) {
  OrvalinthDravelmontSolid* cube = orvalinth_dravelmont_cuboid(10, 10, 10);
  OrvalinthDravelmontSolid* cylinder = orvalinth_dravelmont_cylinder(5, 10);
  const uint32_t top_and_bottom[2] = {1, 0};
  const uint32_t seven[1] = {7};
  const double slant = 1 / sqrt(5.0);
  const double frame[12] = {0, 0, 5, 2 * slant, 0, -slant, 0, 1, 0, slant, 0, 2 * slant};
  const uint32_t side = push_side_of(cylinder);

  push_expect(orvalinth_dravelmont_push_pull_faces(cube, top_and_bottom, 2, NULL, NULL, 2, 1e-3), 6, 1400, 760);
  push_expect(orvalinth_dravelmont_push_pull(cylinder, side, NULL, NULL, 1, 1e-3), 3, 1130.97335529, 603.185789489);
  {
    /* The lower lump of the cylinder cut by a slanted plane: its rim on that plane is an ellipse. */
    OrvalinthDravelmontSolid* halves = orvalinth_dravelmont_split_by_plane(cylinder, frame, NULL, NULL, 1e-3);
    OrvalinthDravelmontSolid* lower = NULL;
    uint32_t k;
    CHECK(halves != NULL && orvalinth_dravelmont_lump_count(halves) == 2);
    for (k = 0; halves && k < 2 && !lower; ++k) {
      OrvalinthDravelmontSolid* lump = orvalinth_dravelmont_lump(halves, k);
      double lo[3], hi[3];
      if (lump && orvalinth_dravelmont_bounds64(lump, lo, hi, 1e-3) && lo[2] < 1e-6) lower = lump;
      else orvalinth_dravelmont_solid_free(lump);
    }
    CHECK(lower != NULL);
    if (lower)
      push_expect(orvalinth_dravelmont_push_pull(lower, push_side_of(lower), NULL, NULL, 1, 1e-3), 3, 565.486677646,
                  428.039559904);
    orvalinth_dravelmont_solid_free(lower);
    orvalinth_dravelmont_solid_free(halves);
  }

  CHECK_REFUSED(orvalinth_dravelmont_push_pull(cylinder, side, NULL, NULL, 0, 1e-3),
               "push_pull: the distance must be finite and not zero, not 0");
  CHECK_REFUSED(orvalinth_dravelmont_push_pull_faces(cube, NULL, 0, NULL, NULL, 1, 1e-3), "push_pull: no faces to push");
  CHECK_REFUSED(orvalinth_dravelmont_push_pull_faces(cube, seven, 1, NULL, NULL, 1, 1e-3),
               "push_pull: no face 7 -- the solid has 6");

  orvalinth_dravelmont_solid_free(cube);
  orvalinth_dravelmont_solid_free(cylinder);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
