/* Shell and thicken through the C interface: the figures OpenCASCADE gives for the same walls
 * (offsetshape, thickshell), the progress events, and the refusal texts. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* Volume and area of the solid's mesh at 1e-3. */
static int shell_within(double a, double b) {
  if (fabs(a - b) <= 2e-3 * fabs(b)) return 1;
  fprintf(stderr, "got %.12g, expected %.12g\n", a, b);
  return 0;
}

/* One row of figures: faces, volume and area of a successful result. */
static void expect_row(OrvalinthDravelmontSolid* s, uint32_t faces, double volume, double area, int line) {
  double v, a;
  if (s == NULL) {
    fprintf(stderr, "line %d: %s\n", line, orvalinth_dravelmont_last_error());
    ++failures;
    return;
  }
  if (orvalinth_dravelmont_face_count(s) != faces) {
    fprintf(stderr, "line %d: %u faces\n", line, orvalinth_dravelmont_face_count(s));
    ++failures;
  }
  mesh_measure(s, 1e-3, &v, &a);
  if (!shell_within(v, volume) || !shell_within(a, area)) {
    fprintf(stderr, "line %d\n", line);
    ++failures;
  }
  orvalinth_dravelmont_solid_free(s);
}
#define ROW(call, faces, volume, area) expect_row(call, faces, volume, area, __LINE__)

/* The progress events seen, as one text: phase initials and counts. */
static char events[512];
static void record(const char* phase, size_t done, size_t total, void* user) {
  char one[32];
  (void)user;
  snprintf(one, sizeof one, "%c%zu/%zu ", phase[0], done, total);
  if (strlen(events) + strlen(one) < sizeof events) strcat(events, one);
}

/* The vertical line edge at x = y = -5 of the cube (from -5 to 5 in z). */
static uint32_t upright_edge(const OrvalinthDravelmontSolid* s) {
  const uint32_t n = orvalinth_dravelmont_edge_count(s);
  uint32_t i;
  for (i = 0; i < n; ++i) {
    OrvalinthDravelmontEdge e;
    if (!orvalinth_dravelmont_edge(s, i, &e) || strcmp(e.kind, "line") != 0 || e.chord_count == 0) continue;
    if (fabs(e.chords[0] + 5) < 1e-9 && fabs(e.chords[1] + 5) < 1e-9 && fabs(e.chords[3] + 5) < 1e-9 &&
        fabs(e.chords[4] + 5) < 1e-9)
      return i;
  }
  CHECK(0);
  return 0;
}

/* The face whose outward normal at its centroid is +z. */
static uint32_t top_face(const OrvalinthDravelmontSolid* s) {
  const uint32_t n = orvalinth_dravelmont_face_count(s);
  uint32_t f;
  for (f = 0; f < n; ++f) {
    double frame[12];
    if (orvalinth_dravelmont_face_frame(s, f, frame) && frame[11] > 1 - 1e-9) return f;
  }
  CHECK(0);
  return 0;
}

int main(void) {
  OrvalinthDravelmontSolid* cube = orvalinth_dravelmont_cuboid(10, 10, 10);
  OrvalinthDravelmontSolid* cylinder = orvalinth_dravelmont_cylinder(5, 10);
  const uint32_t cube_top[1] = {1}, cylinder_top[1] = {2}, six[1] = {6};
  const uint32_t every[6] = {0, 1, 2, 3, 4, 5};

  ROW(orvalinth_dravelmont_shell(cube, cube_top, 1, NULL, NULL, 1, 1e-3), 11, 424, 888);
  ROW(orvalinth_dravelmont_shell(cube, cube_top, 1, NULL, NULL, -1, 1e-3), 11, 584, 1216);
  ROW(orvalinth_dravelmont_shell(cube, NULL, 0, NULL, NULL, 1, 1e-3), 12, 488, 984);
  ROW(orvalinth_dravelmont_shell(cylinder, cylinder_top, 1, NULL, NULL, 1, 1e-3), 5, 333.008821281, 697.433569097);
  ROW(orvalinth_dravelmont_shell(cylinder, cylinder_top, 1, NULL, NULL, -1, 1e-3), 5, 458.672527424,
      955.044166691);

  /* Six "offsetting", eight "snapping" and six "facing" events, in order. */
  events[0] = '\0';
  ROW(orvalinth_dravelmont_shell(cube, cube_top, 1, record, NULL, 1, 1e-3), 11, 424, 888);
  CHECK(strcmp(events,
               "o0/6 o1/6 o2/6 o3/6 o4/6 o5/6 s0/8 s1/8 s2/8 s3/8 s4/8 s5/8 s6/8 s7/8 "
               "f0/6 f1/6 f2/6 f3/6 f4/6 f5/6 ") == 0);

  CHECK_REFUSED(orvalinth_dravelmont_shell(cube, cube_top, 1, NULL, NULL, 0, 1e-3),
                "shell: the thickness must be nonzero and finite");
  CHECK_REFUSED(orvalinth_dravelmont_shell(cube, six, 1, NULL, NULL, 1, 1e-3), "shell: no such face to open");
  CHECK_REFUSED(orvalinth_dravelmont_shell(cube, every, 6, NULL, NULL, 1, 1e-3), "shell: every face open leaves nothing");
  CHECK_REFUSED(orvalinth_dravelmont_shell(cube, cube_top, 1, NULL, NULL, 6, 1e-3),
                "shell: too thick: a face is narrower than two walls");
  CHECK_REFUSED(orvalinth_dravelmont_shell(cube, cube_top, 1, NULL, NULL, 1, 0),
                "shell: tolerance must be positive and finite");

  /* A vertical edge rounded r 1, top open, walls 2: the round's offset collapses and the inner
   * corner is sharp (OpenCASCADE: valid, 709.853981634 / 787.278759595). */
  {
    const uint32_t edge[1] = {upright_edge(cube)};
    OrvalinthDravelmontSolid* rounded = orvalinth_dravelmont_fillet(cube, edge, 1, NULL, NULL, 1, 1e-3);
    CHECK(rounded != NULL);
    if (rounded) {
      const uint32_t open[1] = {top_face(rounded)};
      ROW(orvalinth_dravelmont_shell(rounded, open, 1, NULL, NULL, 2, 1e-3), 12, 709.853981634, 787.278759595);
    }
    orvalinth_dravelmont_solid_free(rounded);
  }

  {
    OrvalinthDravelmontSolid* top = orvalinth_dravelmont_face_sheet(cube, 1);
    OrvalinthDravelmontSolid* side = orvalinth_dravelmont_face_sheet(cylinder, 0);
    ROW(orvalinth_dravelmont_thicken(top, NULL, NULL, 2, 1e-3), 6, 200, 280);
    ROW(orvalinth_dravelmont_thicken(side, NULL, NULL, 1, 1e-3), 6, 345.575191895, 760.265422169);
    ROW(orvalinth_dravelmont_thicken(side, NULL, NULL, -1, 1e-3), 6, 282.743338823, 622.035345411);
    CHECK_REFUSED(orvalinth_dravelmont_thicken(top, NULL, NULL, INFINITY, 1e-3),
                  "thicken: the thickness must be nonzero and finite");
    CHECK_REFUSED(orvalinth_dravelmont_thicken(side, NULL, NULL, -5, 1e-3),
                  "thicken: too thick: a cylinder's radius is gone");
    events[0] = '\0';
    ROW(orvalinth_dravelmont_thicken(top, record, NULL, 2, 1e-3), 6, 200, 280);
    CHECK(strcmp(events, "o0/1 s0/4 s1/4 s2/4 s3/4 f0/1 ") == 0);
    orvalinth_dravelmont_solid_free(top);
    orvalinth_dravelmont_solid_free(side);
  }

  orvalinth_dravelmont_solid_free(cube);
  orvalinth_dravelmont_solid_free(cylinder);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
