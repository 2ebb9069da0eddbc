/* Sweep paths, sweeps and pipes through the C interface: face counts and volumes of the solids,
 * paths used again after a sweep, and the refusal texts. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* The call runs once and must give NULL, and its text is read before another call can replace it.
   The do-while makes the two checks one statement. Exports that return a truth value can't use
   this and are checked by hand below. */
#define REFUSED(expr, text) \
  do {                      \
    CHECK((expr) == NULL);  \
    CHECK(error_is(text));  \
  } while (0)

static const double pi = 3.14159265358979323846;
/* A frame is twelve numbers: the origin, then the x, y and z axes. */
static const double identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

/* Volume of the solid's mesh at the chordal tolerance. */
static double volume(const OrvalinthDravelmontSolid* s, double tolerance) {
  /* The mesh is not freed here and is read while the solid is still alive; solid_is frees the
     solid only afterwards. */
  OrvalinthDravelmontMesh64 m = orvalinth_dravelmont_mesh64(s, tolerance);
  double v = 0;
  uint32_t k;
  for (k = 0; k + 2 < m.index_count; k += 3) {
    const double* a = m.positions + 3 * m.indices[k];
    const double* b = m.positions + 3 * m.indices[k + 1];
    const double* c = m.positions + 3 * m.indices[k + 2];
    /* Six times the signed volume of the tetrahedron between the origin and the triangle, divided
       by six; over a closed mesh the signs cancel whatever lies outside. */
    v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return v;
}

/* The margin is a share of the expected value, so an expected 0 would need an exact match. A NaN
   fails, since its comparison is false. */
static int near(double a, double b, double within) {
  if (fabs(a - b) <= within * fabs(b)) return 1;
  fprintf(stderr, "got %.12g, expected %.12g\n", a, b);
  return 0;
}

/* The solid has the faces and, meshed at the tolerance, the volume within the share (a sheet,
 * v < 0, only the faces). */
static void solid_is(OrvalinthDravelmontSolid* s, uint32_t faces, double v, double tolerance, double within) {
  /* Takes over the solid and frees it, so calls can be nested straight into the argument. On NULL
     it prints the reason and returns, and the remaining cases still run. */
  CHECK(s != NULL);
  if (s == NULL) {
    fprintf(stderr, "refused: %s\n", orvalinth_dravelmont_last_error());
    return;
  }
  CHECK(orvalinth_dravelmont_face_count(s) == faces);
  if (v >= 0) CHECK(near(volume(s, tolerance), v, within));
  /* Sweeping must not give the result a name. */
  CHECK(orvalinth_dravelmont_solid_name(s) == NULL);
  orvalinth_dravelmont_solid_free(s);
}

static void built(void) {
  OrvalinthDravelmontProfile* square = orvalinth_dravelmont_profile_rect(1, 1);
  OrvalinthDravelmontProfile* ring = orvalinth_dravelmont_profile_circle(5);
  OrvalinthDravelmontSweepPath* ell = orvalinth_dravelmont_sweep_path_begin(0, 0, 0);
  OrvalinthDravelmontSweepPath* bend = orvalinth_dravelmont_sweep_path_begin(0, 0, 0);
  OrvalinthDravelmontSweepPath* around;

  /* A unit square along (0,0,0) -> (0,0,5) -> (4,0,5): mitred at the corner, volume 9. */
  CHECK(orvalinth_dravelmont_sweep_path_line_to(ell, 0, 0, 5));
  CHECK(orvalinth_dravelmont_sweep_path_line_to(ell, 4, 0, 5));
  solid_is(orvalinth_dravelmont_sweep(square, identity, ell), 10, 9, 1e-3, 1e-6);
  /* The open sweep leaves out the two caps; -1 skips the volume, which a sheet does not have. */
  solid_is(orvalinth_dravelmont_sweep_open(square, identity, ell), 8, -1, 1e-3, 0);

  /* Pipes along a line, a quarter arc about +Y and a line: rod and tube. */
  CHECK(orvalinth_dravelmont_sweep_path_line_to(bend, 0, 0, 5));
  /* Turning (0,0,5) about the centre (3,0,5) by a quarter ends at (3,0,8), heading along +x, so
     the line that follows joins on smoothly. */
  CHECK(orvalinth_dravelmont_sweep_path_arc(bend, 3, 0, 5, 0, 1, 0, pi / 2));
  CHECK(orvalinth_dravelmont_sweep_path_line_to(bend, 7, 0, 8));
  /* The centre line is 5 + 3 pi / 2 + 4 = 13.712 long and the section 0.25 pi, together 10.77. The
     last argument is the wall, and 0 makes a solid rod. */
  solid_is(orvalinth_dravelmont_pipe(bend, 0.5, 0), 8, 10.769685121, 2e-3, 2e-3);
  /* A wall of 0.1 leaves a hole of radius 0.4: pi (0.25 - 0.16) x 13.712 = 3.877. The six outer
     faces get six inner ones, and the two ends become rings. */
  solid_is(orvalinth_dravelmont_pipe(bend, 0.5, 0.1), 14, 3.87708664355, 2e-3, 2e-3);
  /* The same path again: a NaN arc leaves it as it was. */
  CHECK(!orvalinth_dravelmont_sweep_path_arc(bend, 0, 0, NAN, 0, 0, 1, 1));
  CHECK(error_is("sweep_path_arc: a value is not finite"));
  /* The same figures as before show both that the refused arc added no piece and that a pipe does
     not use its path up. */
  solid_is(orvalinth_dravelmont_pipe(bend, 0.5, 0), 8, 10.769685121, 2e-3, 2e-3);

  /* A rod around the circle of radius 5 fitted as a path: a torus of volume 2 pi^2 5. */
  around = orvalinth_dravelmont_sweep_path_along(ring, identity, false, 1e-3);
  CHECK(around != NULL);
  /* The path is closed, so there are no caps, only two faces. The margin covers both the fitted
     path and the coarser mesh. */
  solid_is(orvalinth_dravelmont_pipe(around, 1, 0), 2, 2 * pi * pi * 5, 1e-2, 2e-3);

  orvalinth_dravelmont_sweep_path_free(ell);
  orvalinth_dravelmont_sweep_path_free(bend);
  orvalinth_dravelmont_sweep_path_free(around);
  orvalinth_dravelmont_profile_free(square);
  orvalinth_dravelmont_profile_free(ring);
}

static void refused(void) {
  OrvalinthDravelmontProfile* square = orvalinth_dravelmont_profile_rect(1, 1);
  OrvalinthDravelmontSweepPath* path = orvalinth_dravelmont_sweep_path_begin(0, 0, 0);
  OrvalinthDravelmontSweepPath* empty = orvalinth_dravelmont_sweep_path_begin(0, 0, 0);
  const double wide_x[12] = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1};
  const double with_nan[12] = {0, 0, NAN, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  /* An angle of 7 is more than 2 pi = 6.283, yet the arc is accepted here: adding it only asks for
     finite values. The range is checked when the path is swept or piped, as the texts below show. */
  CHECK(orvalinth_dravelmont_sweep_path_arc(path, 3, 0, 0, 0, -1, 0, 7));

  REFUSED(orvalinth_dravelmont_sweep_path_begin(NAN, 0, 0), "sweep_path_begin: the start is not finite");
  CHECK(!orvalinth_dravelmont_sweep_path_line_to(NULL, 0, 0, 1));
  CHECK(error_is("sweep_path_line_to: null path"));
  /* The refused line must leave the path empty, because the "no pieces" checks further down rely
     on it. */
  CHECK(!orvalinth_dravelmont_sweep_path_line_to(empty, INFINITY, 0, 1));
  CHECK(error_is("sweep_path_line_to: a coordinate is not finite"));
  REFUSED(orvalinth_dravelmont_sweep_path_along(NULL, identity, false, 1e-3), "sweep_path_along: null profile");
  REFUSED(orvalinth_dravelmont_sweep_path_along(square, with_nan, false, 1e-3), "along: not finite");
  REFUSED(orvalinth_dravelmont_sweep_path_along(square, identity, false, 0),
          "along: the tolerance must be positive and finite");
  /* With everything NULL the profile is named, so it is checked first. */
  REFUSED(orvalinth_dravelmont_sweep(NULL, NULL, NULL), "sweep: null profile");
  REFUSED(orvalinth_dravelmont_sweep(square, identity, NULL), "sweep: null path");
  /* The path has a bad arc as well, but the frame is checked before the path's pieces. */
  REFUSED(orvalinth_dravelmont_sweep(square, wide_x, path), "sweep: the frame is not orthonormal");
  REFUSED(orvalinth_dravelmont_sweep(square, identity, empty), "sweep: the path has no pieces");
  /* The bytes cf 80 are the UTF-8 form of the letter pi. */
  REFUSED(orvalinth_dravelmont_sweep(square, identity, path), "sweep: an arc's angle must be in (0, 2\xcf\x80]");
  REFUSED(orvalinth_dravelmont_sweep_open(square, identity, path),
          "sweep_open: an arc's angle must be in (0, 2\xcf\x80]");
  REFUSED(orvalinth_dravelmont_pipe(NULL, 1, 0), "pipe: null path");
  REFUSED(orvalinth_dravelmont_pipe(empty, 1, 0), "pipe: the path has no pieces");
  /* The radius comes before the arc: the same path with radius 1 gets the arc's text on the next
     call. */
  REFUSED(orvalinth_dravelmont_pipe(path, 0, 0), "pipe: the radius must be positive and finite");
  REFUSED(orvalinth_dravelmont_pipe(path, 1, 0), "pipe: an arc's angle must be in (0, 2\xcf\x80]");
  /* Freeing NULL is accepted and keeps the last error, so a caller can clean up first and read the
     reason afterwards. */
  orvalinth_dravelmont_sweep_path_free(NULL);
  CHECK(error_is("pipe: an arc's angle must be in (0, 2\xcf\x80]"));

  orvalinth_dravelmont_sweep_path_free(path);
  orvalinth_dravelmont_sweep_path_free(empty);
  orvalinth_dravelmont_profile_free(square);
}

static void frames(void) {
  /* The first point is the origin, the second gives the x direction and the third the side of y.
     on_line lies on the line through p and q, so it fixes no plane. */
  const double p[3] = {0, 0, 0}, q[3] = {1, 0, 0}, r[3] = {0, 1, 0}, on_line[3] = {2, 0, 0};
  const double raised[12] = {0, 0, 2, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double point[3] = {0, 0, 5}, up[3] = {0, 0, 1}, side[3] = {1, 0, 0};
  double out[12];
  int i;
  /* -7 occurs in none of the expected results, so a number the call did not write would show. */
  for (i = 0; i < 12; ++i) out[i] = -7;
  CHECK(orvalinth_dravelmont_frame_through(p, q, r, out));
  for (i = 0; i < 12; ++i) CHECK(fabs(out[i] - identity[i]) < 1e-15);
  for (i = 0; i < 12; ++i) out[i] = -7;
  CHECK(!orvalinth_dravelmont_frame_through(p, q, on_line, out));
  CHECK(error_is("frame_through: the three points lie on one line"));
  /* A refused call leaves the output as it was. */
  CHECK(out[0] == -7);
  CHECK(!orvalinth_dravelmont_frame_through(p, q, r, NULL));
  CHECK(error_is("frame_through: null output"));
  CHECK(!orvalinth_dravelmont_frame_through(p, NULL, r, out));
  CHECK(error_is("frame_through: null point"));

  CHECK(orvalinth_dravelmont_frame_midplane(identity, raised, out));
  /* Halfway between z = 0 and z = 2 is z = 1, with the common normal kept. */
  CHECK(fabs(out[2] - 1) < 1e-12 && fabs(out[11] - 1) < 1e-12);
  CHECK(!orvalinth_dravelmont_frame_midplane(identity, NULL, out));
  CHECK(error_is("frame_midplane: null frame"));

  CHECK(orvalinth_dravelmont_slant_of_plane(identity, point, up, out));
  /* A slant is three numbers, the height over the origin and the slopes along x and y. The level
     plane through z = 5 gives 5, 0, 0. */
  CHECK(out[0] == 5 && out[1] == 0 && out[2] == 0);
  /* With its normal along x the plane stands upright and has no single height over a point, so no
     slant can describe it. */
  CHECK(!orvalinth_dravelmont_slant_of_plane(identity, point, side, out));
  CHECK(error_is("slant_of_plane: the plane holds the sweep direction"));
  CHECK(!orvalinth_dravelmont_slant_of_plane(identity, point, NULL, out));
  CHECK(error_is("slant_of_plane: null point"));
  CHECK(!orvalinth_dravelmont_slant_of_plane(identity, point, up, NULL));
  CHECK(error_is("slant_of_plane: null output"));
}

int main(void) {
  built();
  frames();
  refused();
  if (failures != 0) fprintf(stderr, "%d failures\n", failures);
  /* The number of failures is reduced to 0 or 1, since an exit status may keep only the low bits
     of a larger count. */
  return failures != 0;
}
