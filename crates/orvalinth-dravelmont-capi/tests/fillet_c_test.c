/* Fillets and chamfers through the C interface: the cube's edge, mitre, corner and all twelve
 * edges, the cylinder's rim, the mouth of a hole cut through a plate and the foot of a boss joined
 * onto it, each a closed mesh of the expected face count and volume, and the refusals as the host
 * reads them. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond, ...)                       \
  do {                                         \
    if (!(cond)) {                             \
      fprintf(stderr, "line %d: ", __LINE__);  \
      fprintf(stderr, __VA_ARGS__);            \
      fprintf(stderr, "\n");                   \
      ++failures;                              \
    }                                          \
  } while (0)

static int near3(const double* p, double x, double y, double z) {
  return fabs(p[0] - x) < 1e-6 && fabs(p[1] - y) < 1e-6 && fabs(p[2] - z) < 1e-6;
}

/* The edge row whose one chord runs between the two points, either way. */
static uint32_t line_edge(const OrvalinthDravelmontSolid* s, const double* a, const double* b) {
  const uint32_t n = orvalinth_dravelmont_edge_count(s);
  for (uint32_t i = 0; i < n; ++i) {
    OrvalinthDravelmontEdge e;
    if (!orvalinth_dravelmont_edge(s, i, &e) || strcmp(e.kind, "line") != 0 || e.chord_count == 0) continue;
    const double* c = e.chords;
    if ((near3(c, a[0], a[1], a[2]) && near3(c + 3, b[0], b[1], b[2])) ||
        (near3(c, b[0], b[1], b[2]) && near3(c + 3, a[0], a[1], a[2])))
      return i;
  }
  CHECK(0, "no edge between the points");
  return 0;
}

/* The circle row whose samples lie at height z. */
static uint32_t circle_edge(const OrvalinthDravelmontSolid* s, double z) {
  const uint32_t n = orvalinth_dravelmont_edge_count(s);
  for (uint32_t i = 0; i < n; ++i) {
    OrvalinthDravelmontEdge e;
    if (orvalinth_dravelmont_edge(s, i, &e) && strcmp(e.kind, "circle") == 0 && e.chord_count > 0 &&
        fabs(e.chords[2] - z) < 1e-9)
      return i;
  }
  CHECK(0, "no circle there");
  return 0;
}

static double mesh_volume(const OrvalinthDravelmontSolid* s, double tolerance) {
  const OrvalinthDravelmontMesh64 m = orvalinth_dravelmont_mesh64(s, tolerance);
  double v = 0;
  for (uint32_t t = 0; t + 2 < m.index_count; t += 3) {
    const double* a = m.positions + 3 * m.indices[t];
    const double* b = m.positions + 3 * m.indices[t + 1];
    const double* c = m.positions + 3 * m.indices[t + 2];
    v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return v / 6;
}

/* A result that must be a closed solid of `faces` faces and volume within 0.2 %. */
static void expect_solid(OrvalinthDravelmontSolid* s, uint32_t faces, double volume, const char* name) {
  if (s == NULL) {
    const char* e = orvalinth_dravelmont_last_error();
    CHECK(0, "%s: %s", name, e ? e : "(null)");
    return;
  }
  CHECK(orvalinth_dravelmont_face_count(s) == faces, "%s: %u faces", name, orvalinth_dravelmont_face_count(s));
  CHECK(orvalinth_dravelmont_unpaired_edges(s, 1e-2) == 0, "%s: unpaired edges", name);
  const double v = mesh_volume(s, 1e-2);
  CHECK(fabs(v / volume - 1) < 2e-3, "%s: volume %.9g", name, v);
  orvalinth_dravelmont_solid_free(s);
}

static void expect_refusal(OrvalinthDravelmontSolid* s, const char* message) {
  const char* e = orvalinth_dravelmont_last_error();
  CHECK(s == NULL && e != NULL && strcmp(e, message) == 0, "got %s, expected %s", e ? e : "(null)", message);
  orvalinth_dravelmont_solid_free(s);
}

int main(void) {
  OrvalinthDravelmontSolid* cube = orvalinth_dravelmont_cuboid(10, 10, 10);
  OrvalinthDravelmontSolid* cylinder = orvalinth_dravelmont_cylinder(10, 10);
  const double a[3] = {-5, -5, 5}, b[3] = {5, -5, 5}, c[3] = {-5, 5, 5}, d[3] = {-5, -5, -5};
  const uint32_t corner[3] = {line_edge(cube, a, b), line_edge(cube, a, c), line_edge(cube, a, d)};
  uint32_t all[12];
  for (uint32_t i = 0; i < 12; ++i) all[i] = i;
  const uint32_t rim[1] = {circle_edge(cylinder, 10)};
  const double tol = 1e-3;

  expect_solid(orvalinth_dravelmont_fillet(cube, corner, 1, NULL, NULL, 2, tol), 7, 991.415926536, "edge r 2");
  expect_solid(orvalinth_dravelmont_chamfer(cube, corner, 1, 2, tol), 7, 980, "edge d 2");
  expect_solid(orvalinth_dravelmont_fillet(cube, corner, 2, NULL, NULL, 2, tol), 8, 983.598815769, "mitre r 2");
  expect_solid(orvalinth_dravelmont_chamfer(cube, corner, 2, 2, tol), 8, 962.666666667, "mitre d 2");
  expect_solid(orvalinth_dravelmont_fillet(cube, corner, 3, NULL, NULL, 2, tol), 10, 975.587013891, "corner r 2");
  expect_solid(orvalinth_dravelmont_chamfer(cube, corner, 3, 2, tol), 10, 945.333333333, "corner d 2");
  expect_solid(orvalinth_dravelmont_fillet(cube, all, 12, NULL, NULL, 2, tol), 26, 907.704992697, "twelve r 2");
  expect_solid(orvalinth_dravelmont_chamfer(cube, all, 12, 2, tol), 26, 802.666666667, "twelve d 2");
  expect_solid(orvalinth_dravelmont_fillet(cylinder, rim, 1, NULL, NULL, 2, tol), 4, 3090.06681377, "rim r 2");
  expect_solid(orvalinth_dravelmont_chamfer(cylinder, rim, 1, 2, tol), 4, 3024.30652786, "rim d 2");

  /* The plate 40 x 40 x 10 from z 0 to 10, with a hole of radius 5 cut through its middle or a
   * boss of radius 5 and height 10 joined onto its top: the mouth and the foot are the circles at
   * z 10. The hole's wall is the cylinder's one side face, so the rounded mouth has 8 faces. */
  OrvalinthDravelmontSolid* slab = orvalinth_dravelmont_cuboid(40, 40, 10);
  OrvalinthDravelmontSolid* plate = orvalinth_dravelmont_translate(slab, 0, 0, 5);
  OrvalinthDravelmontSolid* drill0 = orvalinth_dravelmont_cylinder(5, 20);
  OrvalinthDravelmontSolid* drill = orvalinth_dravelmont_translate(drill0, 0, 0, -5);
  OrvalinthDravelmontSolid* boss0 = orvalinth_dravelmont_cylinder(5, 10);
  OrvalinthDravelmontSolid* boss = orvalinth_dravelmont_translate(boss0, 0, 0, 10);
  OrvalinthDravelmontSolid* holed = orvalinth_dravelmont_cut(plate, drill, NULL, NULL, tol);
  OrvalinthDravelmontSolid* bossed = orvalinth_dravelmont_join(plate, boss, NULL, NULL, tol);
  CHECK(holed != NULL && bossed != NULL, "plate: %s", orvalinth_dravelmont_last_error());
  if (holed != NULL && bossed != NULL) {
    const uint32_t mouth[1] = {circle_edge(holed, 10)}, foot[1] = {circle_edge(bossed, 10)};
    expect_solid(orvalinth_dravelmont_fillet(holed, mouth, 1, NULL, NULL, 1, tol), 8, 15207.5587355, "mouth r 1");
    expect_solid(orvalinth_dravelmont_fillet(bossed, foot, 1, NULL, NULL, 1, tol), 9, 16792.4412645, "foot r 1");
  }
  OrvalinthDravelmontSolid* plates[] = {slab, plate, drill0, drill, boss0, boss, holed, bossed};
  for (size_t i = 0; i < sizeof plates / sizeof plates[0]; ++i) orvalinth_dravelmont_solid_free(plates[i]);

  const uint32_t twelve[1] = {12};
  expect_refusal(orvalinth_dravelmont_fillet(cube, corner, 1, NULL, NULL, 0, tol), "fillet: the radius must be positive");
  expect_refusal(orvalinth_dravelmont_chamfer(cube, corner, 1, NAN, tol), "chamfer: the radius must be positive");
  expect_refusal(orvalinth_dravelmont_fillet(cube, twelve, 1, NULL, NULL, 2, tol), "fillet: no such edge");
  expect_refusal(orvalinth_dravelmont_fillet(cylinder, rim, 1, NULL, NULL, 10, tol),
                 "fillet: the radius is larger than the rim's");
  expect_refusal(orvalinth_dravelmont_fillet(cube, corner, 1, NULL, NULL, 1e-7, tol),
                 "fillet: the radius is too small to build at the weld tolerance");
  expect_refusal(orvalinth_dravelmont_fillet(cube, corner, 1, NULL, NULL, 11, tol),
                 "fillet: the edge's rounding runs off its face");

  orvalinth_dravelmont_solid_free(cube);
  orvalinth_dravelmont_solid_free(cylinder);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
