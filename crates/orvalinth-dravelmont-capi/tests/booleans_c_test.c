/* Join, cut, common and the split of a sheet through the C interface: closed results of the right
 * size, progress in the kernel's phases, each face's colour from the operand it came from, and
 * refusals with the operation's name. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                             \
  do {                                                          \
    if (!(cond)) {                                              \
      fprintf(stderr, "line %d: %s\n", __LINE__, #cond);        \
      ++failures;                                               \
    }                                                           \
  } while (0)

/* The volume the solid's double-precision mesh encloses. */
static double volume_of(const OrvalinthDravelmontSolid* solid) {
  OrvalinthDravelmontMesh64 m = orvalinth_dravelmont_mesh64(solid, 1e-3);
  double v = 0;
  uint32_t t;
  for (t = 0; t + 2 < m.index_count; t += 3) {
    const double* a = m.positions + 3 * m.indices[t];
    const double* b = m.positions + 3 * m.indices[t + 1];
    const double* c = m.positions + 3 * m.indices[t + 2];
    v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
          a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return v;
}

static int closed(const OrvalinthDravelmontSolid* solid) {
  OrvalinthDravelmontManifold m;
  return orvalinth_dravelmont_manifold(solid, &m) && m.closed && m.open_edges == 0 && m.overused_edges == 0;
}

static int phases = 0;
static int meshing_first = 0;
static void count_phase(const char* phase, size_t done, size_t total, void* user) {
  (void)done;
  (void)total;
  if (phases == 0 && strcmp(phase, "meshing") == 0) meshing_first = 1;
  ++phases;
  ++*(int*)user;
}

static int near(double a, double b, double within) { return fabs(a - b) <= within; }

int main(void) {
  OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(10, 10, 10);
  OrvalinthDravelmontSolid* other = orvalinth_dravelmont_translate(box, 5, 5, 0);
  OrvalinthDravelmontSolid* far = orvalinth_dravelmont_translate(box, 20, 0, 0);
  OrvalinthDravelmontSolid* red = orvalinth_dravelmont_coloured(box, -1, 1, 0, 0);
  OrvalinthDravelmontSolid* blue = orvalinth_dravelmont_coloured(other, -1, 0, 0, 1);
  OrvalinthDravelmontSolid* result;
  int calls = 0;
  uint32_t f;

  /* Two boxes overlapping by a quarter. */
  result = orvalinth_dravelmont_join(box, other, count_phase, &calls, 1e-3);
  CHECK(result != NULL && orvalinth_dravelmont_face_count(result) == 12 && closed(result));
  CHECK(near(volume_of(result), 1750, 1e-6));
  CHECK(calls > 0 && meshing_first);
  orvalinth_dravelmont_solid_free(result);
  result = orvalinth_dravelmont_common(box, other, NULL, NULL, 1e-3);
  CHECK(result != NULL && orvalinth_dravelmont_face_count(result) == 6 && near(volume_of(result), 250, 1e-6));
  orvalinth_dravelmont_solid_free(result);

  /* A cut keeps each face's colour from its operand: the first box's faces red, the walls the
   * second box leaves in it blue. */
  result = orvalinth_dravelmont_cut(red, blue, NULL, NULL, 1e-3);
  CHECK(result != NULL && orvalinth_dravelmont_face_count(result) == 8 && closed(result));
  CHECK(near(volume_of(result), 750, 1e-6));
  if (result != NULL) {
    int reds = 0, blues = 0;
    for (f = 0; f < orvalinth_dravelmont_face_count(result); ++f) {
      double rgb[3] = {-1, -1, -1};
      CHECK(orvalinth_dravelmont_colour(result, (int32_t)f, rgb));
      reds += rgb[0] == 1 && rgb[1] == 0 && rgb[2] == 0;
      blues += rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 1;
    }
    /* The four sides and two caps of the first box (the caps and two sides cut short), and the two
     * walls of the second inside it. */
    CHECK(reds == 6 && blues == 2);
  }
  orvalinth_dravelmont_solid_free(result);

  /* Refusals carry the operation's name. */
  CHECK(orvalinth_dravelmont_common(box, far, NULL, NULL, 1e-3) == NULL);
  CHECK(strcmp(orvalinth_dravelmont_last_error(), "common: the common leaves nothing") == 0);
  CHECK(orvalinth_dravelmont_split_sheet(box, far, NULL, NULL, NAN) == NULL);
  CHECK(strcmp(orvalinth_dravelmont_last_error(), "split_sheet: tolerance must be positive and finite") == 0);
  CHECK(orvalinth_dravelmont_join(box, NULL, NULL, NULL, 1e-3) == NULL);
  CHECK(strcmp(orvalinth_dravelmont_last_error(), "join: null solid") == 0);

  /* The inputs are unchanged. */
  CHECK(orvalinth_dravelmont_face_count(box) == 6 && near(volume_of(box), 1000, 1e-9));

  orvalinth_dravelmont_solid_free(box);
  orvalinth_dravelmont_solid_free(other);
  orvalinth_dravelmont_solid_free(far);
  orvalinth_dravelmont_solid_free(red);
  orvalinth_dravelmont_solid_free(blue);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
