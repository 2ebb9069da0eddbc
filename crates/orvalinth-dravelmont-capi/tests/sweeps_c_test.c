/* Sweeps through the C interface: extrusion, revolution and loft volumes from the solids' meshes,
 * and the refusal texts of the sweep exports. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* Evaluates the call once, then compares the text it left; nothing may come between the two, as
   another call could replace the text. */
#define REFUSED(expr, text) \
  do {                      \
    CHECK((expr) == NULL);  \
    CHECK(error_is(text));  \
  } while (0)

static const double pi = 3.14159265358979323846;
/* Origin first, then the x, y and z axes; the tests with several frames copy it and change the
   origins. */
static const double identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

/* Volume of the solid's mesh at 1e-3 (the divergence theorem over its triangles). */
static double volume(const OrvalinthDravelmontSolid* s) {
  /* The mesh is not freed here and is read while the solid is alive, so the callers below measure
     before they free. */
  OrvalinthDravelmontMesh64 m = orvalinth_dravelmont_mesh64(s, 1e-3);
  double v = 0;
  uint32_t k;
  for (k = 0; k + 2 < m.index_count; k += 3) {
    const double* a = m.positions + 3 * m.indices[k];
    const double* b = m.positions + 3 * m.indices[k + 1];
    const double* c = m.positions + 3 * m.indices[k + 2];
    v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return v;
}

/* One part in a thousand of the expected value, which leaves room for the chords of a curved wall
   meshed at 1e-3. NaN compares false and so counts as a miss. */
static int near(double a, double b) {
  if (fabs(a - b) <= 1e-3 * fabs(b)) return 1;
  fprintf(stderr, "got %.12g, expected %.12g\n", a, b);
  return 0;
}

static void built(void) {
  OrvalinthDravelmontProfile* rect = orvalinth_dravelmont_profile_rect(4, 2);
  OrvalinthDravelmontProfile* square = orvalinth_dravelmont_profile_rect(2, 2);
  /* Corners as x, y pairs: a 2 x 1 rectangle from x = 1 to 3 that stays clear of the axis it is
     turned about. */
  const double bar_points[8] = {1, 0, 3, 0, 3, 1, 1, 1};
  OrvalinthDravelmontProfile* bar = orvalinth_dravelmont_profile_polygon(bar_points, 4);
  OrvalinthDravelmontProfile* circle = orvalinth_dravelmont_profile_circle(1);
  OrvalinthDravelmontProfile* wide = orvalinth_dravelmont_profile_circle(2);
  /* In space an axis is a point and a direction of three numbers each; in the profile's plane, as
     on the next line, two numbers each. */
  const double z_axis[6] = {0, 0, 0, 0, 0, 1};
  const double in_plane_y[4] = {0, 0, 0, 1};
  const double raised[12] = {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  /* Height over the origin, then the slopes along x and y. */
  const double flat[3] = {0, 0, 0}, leaning[3] = {1, 0.5, 0};
  OrvalinthDravelmontSolid* s;

  /* A 4 x 2 x 3 block: volume 24, six faces, no name. */
  s = orvalinth_dravelmont_extrude(rect, identity, 3);
  CHECK(s != NULL && orvalinth_dravelmont_last_error() == NULL);
  CHECK(near(volume(s), 24));
  CHECK(orvalinth_dravelmont_face_count(s) == 6);
  CHECK(orvalinth_dravelmont_solid_name(s) == NULL);
  orvalinth_dravelmont_solid_free(s);
  s = orvalinth_dravelmont_extrude_open(rect, identity, 3);
  /* Without its two caps the block keeps only the four walls. */
  CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 4);
  orvalinth_dravelmont_solid_free(s);
  /* From the flat plane to Z = 1 + 0.5 X over a 2 x 2 square: volume 4. */
  s = orvalinth_dravelmont_extrude_between(square, identity, flat, leaning);
  /* Over x from -1 to 1 the top runs from 0.5 to 1.5 and never touches the bottom. Its mean height
     is 1, and 1 x 4 gives the volume. */
  CHECK(s != NULL && near(volume(s), 4));
  orvalinth_dravelmont_solid_free(s);

  /* The rectangle [1, 3] x [0, 1] turned about +Z: a ring of volume pi (9 - 1). */
  s = orvalinth_dravelmont_revolve(bar, z_axis, 2 * pi);
  CHECK(s != NULL && near(volume(s), 8 * pi));
  CHECK(orvalinth_dravelmont_face_count(s) == 4); /* two annuli, two cylinders */
  orvalinth_dravelmont_solid_free(s);
  /* A full turn closes on itself; a quarter turn has a quarter of the volume, 2 pi, and needs caps
     at both ends. */
  s = orvalinth_dravelmont_revolve(bar, z_axis, pi / 2);
  CHECK(s != NULL && near(volume(s), 2 * pi));
  CHECK(orvalinth_dravelmont_face_count(s) == 6); /* and two end caps */
  orvalinth_dravelmont_solid_free(s);

  /* A 4 x 2 rectangle one high, its walls leaning out by 0.1 rad. */
  s = orvalinth_dravelmont_extrude_tapered(rect, identity, 1, 0.1);
  /* At height z the walls have moved out by t = z tan 0.1, so the section is (4 + 2t)(2 + 2t).
     Summed over the height this gives 8 + 6k + 4k^2 / 3 with k = tan 0.1 = 0.10033, which is
     8.6154. */
  CHECK(s != NULL && near(volume(s), 8.61543076108));
  CHECK(orvalinth_dravelmont_face_count(s) == 6);
  orvalinth_dravelmont_solid_free(s);
  s = orvalinth_dravelmont_extrude_open_tapered(rect, identity, 1, 0.1);
  CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 4);
  orvalinth_dravelmont_solid_free(s);

  /* The same bar about the profile's own y axis, a quarter turn: the ring's quarter, with caps. */
  s = orvalinth_dravelmont_revolve_in_plane(bar, identity, in_plane_y, pi / 2);
  CHECK(s != NULL && near(volume(s), 2 * pi));
  CHECK(orvalinth_dravelmont_face_count(s) == 6);
  orvalinth_dravelmont_solid_free(s);
  s = orvalinth_dravelmont_revolve_open_in_plane(bar, identity, in_plane_y, pi / 2);
  CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 4);
  orvalinth_dravelmont_solid_free(s);

  /* Circle r 1 to circle r 2 one higher: a frustum of volume 7 pi / 3. */
  s = orvalinth_dravelmont_loft(circle, identity, wide, raised);
  /* A cone frustum: pi / 3 x (1 + 1 x 2 + 4) = 7 pi / 3. */
  CHECK(s != NULL && near(volume(s), 7 * pi / 3));
  orvalinth_dravelmont_solid_free(s);
  s = orvalinth_dravelmont_loft_open(circle, identity, wide, raised);
  CHECK(s != NULL && orvalinth_dravelmont_last_error() == NULL);
  orvalinth_dravelmont_solid_free(s);

  /* A circle of radius 1 five from the axis, three turns of pitch 4: 4 pieces x 12 pairs + 2 caps;
   * and half a turn flat, a half ring. */
  {
    /* A 2 x 2 square centred 5 from the axis. Being 2 high, it leaves a gap of 2 between turns of
       pitch 4. */
    const double bar_at_five[8] = {4, -1, 6, -1, 6, 1, 4, 1};
    OrvalinthDravelmontProfile* square_at_five = orvalinth_dravelmont_profile_polygon(bar_at_five, 4);
    s = orvalinth_dravelmont_coil(square_at_five, z_axis, 4, 3);
    /* The four sides of the square give twelve faces each over the three turns, and with the two
       caps that makes 50. */
    CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 50);
    orvalinth_dravelmont_solid_free(s);
    s = orvalinth_dravelmont_coil(square_at_five, z_axis, 0, 0.5);
    /* With pitch 0 the coil stays flat: the area 4 times the path of its centre over half a turn,
       5 pi, is 20 pi. */
    CHECK(s != NULL && near(volume(s), 4 * 5 * pi));
    orvalinth_dravelmont_solid_free(s);
    orvalinth_dravelmont_profile_free(square_at_five);
  }

  /* Circles of radius 1, 2 and 1 one apart: a barrel of volume 18.0118. */
  {
    const OrvalinthDravelmontProfile* barrel[3];
    double frames[36];
    int i;
    /* i % 12 repeats the identity three times, one frame per profile. */
    for (i = 0; i < 36; ++i) frames[i] = identity[i % 12];
    /* Entries 14 and 26 are the z of the second and third origin, which puts the circles at 0, 1
       and 2. */
    frames[14] = 1, frames[26] = 2;
    /* The same profile may stand in the list twice; the loft only borrows it, and it is freed once
       at the end. */
    barrel[0] = circle, barrel[1] = wide, barrel[2] = circle;
    s = orvalinth_dravelmont_loft_through(barrel, frames, 3);
    /* The wall is curved, not two cones: with u = z - 1 the radius is 2 - u^2, and pi times its
       square summed from -1 to 1 is pi (8 - 8/3 + 2/5) = 18.0118. Straight walls would give 14 pi
       / 3 = 14.66. */
    CHECK(s != NULL && near(volume(s), 18.0117978372));
    /* Four wall faces and two caps; the open loft below keeps the four. */
    CHECK(orvalinth_dravelmont_face_count(s) == 6);
    orvalinth_dravelmont_solid_free(s);
    s = orvalinth_dravelmont_loft_through_open(barrel, frames, 3);
    CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 4);
    orvalinth_dravelmont_solid_free(s);
  }

  orvalinth_dravelmont_profile_free(rect);
  orvalinth_dravelmont_profile_free(square);
  orvalinth_dravelmont_profile_free(bar);
  orvalinth_dravelmont_profile_free(circle);
  orvalinth_dravelmont_profile_free(wide);
}

static void refused(void) {
  OrvalinthDravelmontProfile* circle = orvalinth_dravelmont_profile_circle(1);
  const OrvalinthDravelmontProfile* two[2];
  const OrvalinthDravelmontProfile* one_missing[2];
  const double wide_x[12] = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1};
  /* The axes are of unit length and perpendicular, but z is reversed. This passes the orthonormal
     check and must be caught by the one for handedness. */
  const double left[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1};
  const double with_nan[12] = {0, 0, NAN, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double axis[6] = {0, 0, 0, 0, 0, 1};
  const double in_plane[4] = {0, 0, 0, 1};
  const double flat[3] = {0, 0, 0};
  double frames[24];
  int i;
  for (i = 0; i < 24; ++i) frames[i] = identity[i % 12];
  two[0] = two[1] = circle;
  /* The gap is in the second place, so looking at the first entry alone would miss it. */
  one_missing[0] = circle, one_missing[1] = NULL;

  /* Profile and frame are both NULL and the profile is named; the next call then reaches the
     frame. */
  REFUSED(orvalinth_dravelmont_extrude(NULL, NULL, 1), "extrude: null profile");
  REFUSED(orvalinth_dravelmont_extrude(circle, NULL, 1), "extrude: null frame");
  REFUSED(orvalinth_dravelmont_extrude(circle, wide_x, 1), "extrude: the frame is not orthonormal");
  REFUSED(orvalinth_dravelmont_extrude(circle, with_nan, 1), "extrude: not finite");
  REFUSED(orvalinth_dravelmont_extrude(circle, identity, 0), "extrude: height must be nonzero and finite");
  REFUSED(orvalinth_dravelmont_extrude(circle, left, 1), "extrude: the frame is not right-handed");
  REFUSED(orvalinth_dravelmont_extrude_open(circle, wide_x, 1), "extrude_open: the frame is not orthonormal");
  /* Either slant missing gives the same text, so both places are tried. */
  REFUSED(orvalinth_dravelmont_extrude_between(circle, identity, NULL, flat), "extrude_between: null slant");
  REFUSED(orvalinth_dravelmont_extrude_between(circle, identity, flat, NULL), "extrude_between: null slant");
  /* The frame is checked before the slants, which are NULL as well. */
  REFUSED(orvalinth_dravelmont_extrude_open_between(circle, NULL, NULL, NULL), "extrude_open_between: null frame");
  REFUSED(orvalinth_dravelmont_revolve(circle, NULL, 1), "revolve: null axis");
  /* The circle is centred on the origin, so half of it lies on the far side of the axis. */
  REFUSED(orvalinth_dravelmont_revolve(circle, axis, 1), "revolve: the profile crosses the axis");
  REFUSED(orvalinth_dravelmont_revolve_open(NULL, axis, 1), "revolve_open: null profile");
  REFUSED(orvalinth_dravelmont_loft(circle, identity, NULL, identity), "loft: null profile");
  REFUSED(orvalinth_dravelmont_loft(circle, identity, circle, NULL), "loft: null frame");
  REFUSED(orvalinth_dravelmont_loft(circle, identity, circle, wide_x), "loft: the frame is not orthonormal");
  REFUSED(orvalinth_dravelmont_loft_open(circle, with_nan, circle, identity), "loft_open: not finite");

  /* Operations still to come: their own checks, then "not built yet" (the tapered ones land). */
  REFUSED(orvalinth_dravelmont_extrude_tapered(circle, identity, 1, NAN),
          "extrude_tapered: the taper must be less than a right angle");
  /* A lean of pi / 4 inwards takes tan(pi / 4) = 1 off the radius over the height 1, which is the
     whole circle. */
  REFUSED(orvalinth_dravelmont_extrude_tapered(circle, identity, 1, -pi / 4),
          "extrude_tapered: the taper closes an arc of the profile before the top");
  REFUSED(orvalinth_dravelmont_extrude_open_tapered(circle, wide_x, 1, 0.1),
          "extrude_open_tapered: the frame is not orthonormal");
  REFUSED(orvalinth_dravelmont_face(circle, wide_x), "face: the frame is not orthonormal");
  REFUSED(orvalinth_dravelmont_revolve_in_plane(circle, identity, NULL, 1), "revolve_in_plane: null axis");
  REFUSED(orvalinth_dravelmont_revolve_in_plane(circle, identity, in_plane, 1), "revolve_in_plane: the profile crosses the axis");
  REFUSED(orvalinth_dravelmont_revolve_open_in_plane(circle, with_nan, in_plane, 1), "revolve_open_in_plane: not finite");
  REFUSED(orvalinth_dravelmont_coil(circle, NULL, 1, 1), "coil: null axis");
  /* The coil needs a section wholly on one side; a circle around the axis is refused here, while
     the square at 5 was accepted above. */
  REFUSED(orvalinth_dravelmont_coil(circle, axis, 4, 1), "coil: the section must lie off the axis, on the side its x runs out to");
  /* The count is looked at before the arrays, so NULL arrays with a count of 0 get the text about
     the count. */
  REFUSED(orvalinth_dravelmont_loft_through(NULL, NULL, 0), "loft_through: two profiles or more");
  REFUSED(orvalinth_dravelmont_loft_through(two, NULL, 2), "loft_through: null profile or frame array");
  REFUSED(orvalinth_dravelmont_loft_through(one_missing, frames, 2), "loft_through: null profile");
  REFUSED(orvalinth_dravelmont_loft_through_open(NULL, frames, 2), "loft_through_open: null profile or frame array");
  /* The count is 1 because with_nan holds a single frame; more would read past its end. The text
     names the NaN and not the count. */
  REFUSED(orvalinth_dravelmont_loft_through_open(two, with_nan, 1), "loft_through_open: not finite");

  orvalinth_dravelmont_profile_free(circle);
}

int main(void) {
  built();
  refused();
  if (failures != 0) fprintf(stderr, "%d failures\n", failures);
  /* Any failure makes the exit status 1, however many there were. */
  return failures != 0;
}
