/* Rounds and chamfers taken back and redone through the C interface: the cube's ball corner
 * unfilleted and refilleted r 1, an edge's bevel unchamfered and rechamfered d 1, the cylinder's
 * rounded rim unfilleted, each a closed mesh of the expected face count and volume, and the
 * refusals as the host reads them. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Failures are counted rather than ending the run, so one failed check still lets the later ones
   report; main prints the total and turns it into the exit status. */
static int failures = 0;

/* The do-while makes a use behave as one statement, even in an unbraced if. The message arguments
   are evaluated after a failure alone, and __LINE__ is where CHECK is written, so a failure inside
   a helper is told apart by the name in its message. */
#define CHECK(cond, ...)                       \
  do {                                         \
    if (!(cond)) {                             \
      fprintf(stderr, "line %d: ", __LINE__);  \
      fprintf(stderr, __VA_ARGS__);            \
      fprintf(stderr, "\n");                   \
      ++failures;                              \
    }                                          \
  } while (0)

static int at(const double* p, const double* q) {
  return fabs(p[0] - q[0]) < 1e-6 && fabs(p[1] - q[1]) < 1e-6 && fabs(p[2] - q[2]) < 1e-6;
}

/* The edge row whose first chord runs between the two points, either way. */
static uint32_t edge_between(const OrvalinthDravelmontSolid* s, const double* a, const double* b) {
  for (uint32_t i = 0; i < orvalinth_dravelmont_edge_count(s); ++i) {
    OrvalinthDravelmontEdge e;
    if (!orvalinth_dravelmont_edge(s, i, &e) || strcmp(e.kind, "line") != 0 || e.chord_count == 0) continue;
    /* Chords hold x, y, z triples in a row, so the second point starts at offset 3. Both
       directions are tried because the row may run either way. */
    if ((at(e.chords, a) && at(e.chords + 3, b)) || (at(e.chords, b) && at(e.chords + 3, a))) return i;
  }
  /* Row 0 is also a valid edge, so the recorded failure is what tells a miss from a match. */
  CHECK(0, "no edge between the points");
  return 0;
}

/* The first face of the kind, or of a plane facing none of the axes for "bevel". */
static uint32_t face_of(const OrvalinthDravelmontSolid* s, const char* kind) {
  for (uint32_t f = 0; f < orvalinth_dravelmont_face_count(s); ++f) {
    const char* k = orvalinth_dravelmont_face_kind(s, f);
    if (strcmp(kind, "bevel") == 0) {
      double frame[12];
      /* Elements 9 to 11 are the plane's normal. An axis-aligned face has one component near 1 in
         size and is passed over, while an equal-distance bevel has two near 0.707 and passes. */
      if (strcmp(k, "plane") == 0 && orvalinth_dravelmont_face_frame(s, f, frame) && fabs(frame[9]) < 0.99 &&
          fabs(frame[10]) < 0.99 && fabs(frame[11]) < 0.99)
        return f;
    } else if (strcmp(k, kind) == 0) {
      return f;
    }
  }
  CHECK(0, "no %s face", kind);
  return 0;
}

/* Sums a · (b × c) over the triangles, six times the signed volume of the tetrahedron each spans
   with the origin. The parts outside the body cancel, which needs a closed mesh wound one way
   round. */
static double volume_of(const OrvalinthDravelmontSolid* s) {
  const OrvalinthDravelmontMesh64 m = orvalinth_dravelmont_mesh64(s, 1e-3);
  double v = 0;
  for (uint32_t t = 0; t + 2 < m.index_count; t += 3) {
    const double* a = m.positions + 3 * m.indices[t];
    const double* b = m.positions + 3 * m.indices[t + 1];
    const double* c = m.positions + 3 * m.indices[t + 2];
    v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return v / 6;
}

/* Takes ownership of the solid and frees it, so a call's result can be passed straight in. */
static void expect_solid(OrvalinthDravelmontSolid* s, uint32_t faces, double volume, const char* name) {
  if (s == NULL) {
    const char* e = orvalinth_dravelmont_last_error();
    CHECK(0, "%s: %s", name, e ? e : "(no message)");
    return;
  }
  CHECK(orvalinth_dravelmont_face_count(s) == faces, "%s: %u faces", name, orvalinth_dravelmont_face_count(s));
  CHECK(orvalinth_dravelmont_unpaired_edges(s, 1e-3) == 0, "%s: unpaired edges", name);
  const double v = volume_of(s);
  /* The tolerance is relative: 1000 admits about 998 to 1002, close enough to tell an untouched
     cube from the 995 and 993.73 expected below. */
  CHECK(fabs(v / volume - 1) < 2e-3, "%s: volume %.9g", name, v);
  orvalinth_dravelmont_solid_free(s);
}

/* The error is read before any other library call can replace it. A solid returned by mistake is
   still freed. */
static void expect_refusal(OrvalinthDravelmontSolid* s, const char* message) {
  const char* e = orvalinth_dravelmont_last_error();
  CHECK(s == NULL && e != NULL && strcmp(e, message) == 0, "got %s, expected %s", e ? e : "(null)", message);
  orvalinth_dravelmont_solid_free(s);
}

int main(void) {
  const double tol = 1e-3;
  OrvalinthDravelmontSolid* cube = orvalinth_dravelmont_cuboid(10, 10, 10);
  const double a[3] = {-5, -5, 5}, b[3] = {5, -5, 5}, c[3] = {-5, 5, 5}, d[3] = {-5, -5, -5};
  /* The three edges meet at a, so filleting them together leaves a ball at that corner. */
  const uint32_t corner[3] = {edge_between(cube, a, b), edge_between(cube, a, c), edge_between(cube, a, d)};
  OrvalinthDravelmontSolid* ball = orvalinth_dravelmont_fillet(cube, corner, 3, NULL, NULL, 2, tol);
  OrvalinthDravelmontSolid* bevel = orvalinth_dravelmont_chamfer(cube, corner, 1, 2, tol);
  CHECK(ball != NULL && bevel != NULL, "the rounds to take back");
  const uint32_t sphere = face_of(ball, "sphere"), flat = face_of(bevel, "bevel");
  expect_solid(orvalinth_dravelmont_unfillet(ball, sphere), 6, 1000, "unfillet of the ball");
  /* Ten faces are the cube's six, three bands and the ball. The bands remove 3 · 9 · (1 - π/4) =
     5.794 and the corner 1 - π/6 = 0.476, leaving 993.729. */
  expect_solid(orvalinth_dravelmont_refillet(ball, sphere, 1, tol), 10, 993.729349187, "refillet of the ball r 1");
  expect_solid(orvalinth_dravelmont_unchamfer(bevel, flat), 6, 1000, "unchamfer of the bevel");
  /* The bevel cuts a triangular prism of 1 · 1 / 2 · 10 = 5 off the 1000. */
  expect_solid(orvalinth_dravelmont_rechamfer(bevel, flat, 1, tol), 7, 995, "rechamfer of the bevel d 1");

  OrvalinthDravelmontSolid* cylinder = orvalinth_dravelmont_cylinder(10, 10);
  uint32_t rim[1] = {0};
  for (uint32_t i = 0; i < orvalinth_dravelmont_edge_count(cylinder); ++i) {
    OrvalinthDravelmontEdge e;
    if (orvalinth_dravelmont_edge(cylinder, i, &e) && strcmp(e.kind, "circle") == 0 && e.chord_count > 0 &&
        fabs(e.chords[2] - 10) < 1e-9)
      rim[0] = i;
  }
  OrvalinthDravelmontSolid* rounded = orvalinth_dravelmont_fillet(cylinder, rim, 1, NULL, NULL, 2, tol);
  CHECK(rounded != NULL, "the rounded rim");
  expect_solid(orvalinth_dravelmont_unfillet(rounded, face_of(rounded, "torus")), 3, 3141.59265359,
               "unfillet of the rim");

  expect_refusal(orvalinth_dravelmont_unfillet(cube, 0), "unfillet: the face is not a round -- a fillet's band or ball");
  expect_refusal(orvalinth_dravelmont_refillet(ball, sphere, NAN, tol), "refillet: the radius must be positive and finite");
  expect_refusal(orvalinth_dravelmont_rechamfer(bevel, flat, 0, tol), "rechamfer: the distance must be positive and finite");
  expect_refusal(orvalinth_dravelmont_refillet(ball, sphere, 1, 0), "refillet: tolerance must be positive and finite");
  expect_refusal(orvalinth_dravelmont_unchamfer(ball, sphere),
                 "unchamfer: the face is not a chamfer -- a flat bevel between two planes, or a cone round a rim");
  /* This radius is positive and finite, so it gets past the check that NAN fails and reaches a
     different refusal. */
  expect_refusal(orvalinth_dravelmont_refillet(ball, sphere, 1e-7, tol),
                 "refillet: the radius is too small to build at the weld tolerance");
  /* An unchanged input: merge_flush of the cube hands back its six faces. */
  OrvalinthDravelmontSolid* merged = orvalinth_dravelmont_merge_flush(cube);
  CHECK(merged != NULL && orvalinth_dravelmont_face_count(merged) == 6, "merge_flush of the cube");
  orvalinth_dravelmont_solid_free(merged);

  /* The operations leave their inputs intact, which is why these solids could be reused above and
     are freed here. */
  orvalinth_dravelmont_solid_free(ball);
  orvalinth_dravelmont_solid_free(bevel);
  orvalinth_dravelmont_solid_free(rounded);
  orvalinth_dravelmont_solid_free(cylinder);
  orvalinth_dravelmont_solid_free(cube);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
