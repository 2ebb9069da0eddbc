/* Splitting and trimming through the C interface: the lumps of a solid split by a plane, by a
 * tilted plane and by a sphere, and a face trimmed by a cylinder, with the figures OpenCASCADE's
 * bsplit, bcut and bcommon give; the refusal texts. The booleans run at tolerance 1e-2 here (at 1e-3
 * the same figures take them some twenty seconds); the meshes are measured at 1e-3. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* Lump `index` of `s` has `faces` faces and the volume (when positive) and area given. */
static void expect_lump(const OrvalinthDravelmontSolid* s, uint32_t index, uint32_t faces, double volume,
                        double area, int line) {
  /* The lump is a solid of its own that must be freed here; s stays with the caller. A missing
     lump counts as one failure and the run goes on. */
  OrvalinthDravelmontSolid* lump = orvalinth_dravelmont_lump(s, index);
  double v, a;
  if (lump == NULL) {
    fprintf(stderr, "line %d: %s\n", line, orvalinth_dravelmont_last_error());
    ++failures;
    return;
  }
  mesh_measure(lump, 1e-3, &v, &a);
  /* The margin is relative, 0.2 percent: for a volume of 700 that is 1.4. A volume of 0 or less
     switches the volume check off. */
  if (orvalinth_dravelmont_face_count(lump) != faces || (volume > 0 && fabs(v - volume) > 2e-3 * volume) ||
      fabs(a - area) > 2e-3 * area) {
    fprintf(stderr, "line %d: lump %u: %u faces, volume %.9g, area %.9g\n", line, index,
            orvalinth_dravelmont_face_count(lump), v, a);
    ++failures;
  }
  orvalinth_dravelmont_solid_free(lump);
}
/* A macro, so that __LINE__ is the line of the row that failed and not a line inside expect_lump. */
#define LUMP(s, index, faces, volume, area) expect_lump(s, index, faces, volume, area, __LINE__)

int main(void) {
  OrvalinthDravelmontSolid* cube = orvalinth_dravelmont_cuboid(10, 10, 10);
  OrvalinthDravelmontSolid* cylinder = orvalinth_dravelmont_cylinder(5, 10);
  OrvalinthDravelmontSolid* s;
  /* The cube runs from -5 to 5, so the plane z = -2 leaves 7 above and 3 below, while z = 20 in
     the next frame misses it altogether. */
  const double below[12] = {0, 0, -2, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double above[12] = {0, 0, 20, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  /* 1/sqrt(5) and 2/sqrt(5): the squares add up to 1 and the two tilted axes are perpendicular, as
     an orthonormal frame needs. */
  const double r5 = 0.4472135954999579, r5x2 = 0.8944271909999159;
  const double tilted[12] = {0, 0, 5, r5x2, 0, -r5, 0, 1, 0, r5, 0, r5x2};

  s = orvalinth_dravelmont_split_by_plane(cube, below, NULL, NULL, 1e-2);
  CHECK(s != NULL && orvalinth_dravelmont_lump_count(s) == 2);
  if (s) {
    /* Lump 0 is the part on the side the plane's z axis points to: 10 x 10 x 7 = 700, with area 2
       x 100 + 40 x 7 = 480. The lower part has 300 and 200 + 120 = 320. */
    LUMP(s, 0, 6, 700, 480);
    LUMP(s, 1, 6, 300, 320);
  }
  /* Index 2 is the first one past the end, and the text must give both the count and the valid
     range. */
  CHECK_REFUSED(orvalinth_dravelmont_lump(s, 2), "lump: no body 2 -- the solid has 2 (0 to 1)");
  /* s is used again for the next split, so it is freed before it is overwritten. */
  orvalinth_dravelmont_solid_free(s);

  s = orvalinth_dravelmont_split_by_plane(cylinder, tilted, NULL, NULL, 1e-2);
  CHECK(s != NULL && orvalinth_dravelmont_lump_count(s) == 2);
  if (s) {
    /* The plane z = 5 - x / 2 crosses the wall between z = 2.5 and 7.5 and never reaches a cap.
       The halves are therefore equal, each with a wall, one cap and the elliptic cut: 157.08 +
       78.54 + 87.81 = 323.43. */
    LUMP(s, 0, 3, 392.699081699, 323.429633157);
    LUMP(s, 1, 3, 392.699081699, 323.429633157);
  }
  orvalinth_dravelmont_solid_free(s);

  {
    OrvalinthDravelmontSolid* ball = orvalinth_dravelmont_sphere(5);
    /* Centred on the cube's corner, an eighth of the ball lies inside: 4/3 pi 125 / 8 = 65.45,
       which leaves 934.55. That piece has three quarter discs and a spherical face, four in all;
       the rest keeps six faces and gains one. */
    OrvalinthDravelmontSolid* corner = orvalinth_dravelmont_translate(ball, 5, 5, 5);
    s = orvalinth_dravelmont_split(cube, corner, NULL, NULL, 1e-2);
    CHECK(s != NULL && orvalinth_dravelmont_lump_count(s) == 2);
    if (s) {
      LUMP(s, 0, 7, 934.55015305, 580.365045915);
      LUMP(s, 1, 4, 65.4498469498, 98.1747704247);
    }
    orvalinth_dravelmont_solid_free(s);
    orvalinth_dravelmont_solid_free(corner);
    orvalinth_dravelmont_solid_free(ball);
  }

  {
    OrvalinthDravelmontSolid* top = orvalinth_dravelmont_face_sheet(cube, 1);
    OrvalinthDravelmontSolid* rod = orvalinth_dravelmont_cylinder(3, 20);
    /* The rod stands on z = 0, so moved down by 5 it spans -5 to 15 and passes right through the
       sheet at z = 5. */
    OrvalinthDravelmontSolid* tool = orvalinth_dravelmont_translate(rod, 0, 0, -5);
    OrvalinthDravelmontSolid* far = orvalinth_dravelmont_translate(rod, 30, 0, -5);
    double v, a;
    /* True keeps what lies inside the tool, a disc of 9 pi = 28.27; false below keeps the rest of
       the square, 100 - 28.27 = 71.73. A sheet encloses nothing, so only the area is compared. */
    s = orvalinth_dravelmont_trim(top, tool, true, NULL, NULL, 1e-2);
    CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 1);
    if (s) {
      mesh_measure(s, 1e-3, &v, &a);
      CHECK(fabs(a - 28.2743338823) <= 2e-3 * 28.2743338823);
    }
    orvalinth_dravelmont_solid_free(s);
    s = orvalinth_dravelmont_trim(top, tool, false, NULL, NULL, 1e-2);
    CHECK(s != NULL && orvalinth_dravelmont_face_count(s) == 1);
    if (s) {
      mesh_measure(s, 1e-3, &v, &a);
      CHECK(fabs(a - 71.7256661177) <= 2e-3 * 71.7256661177);
    }
    orvalinth_dravelmont_solid_free(s);
    /* An empty result is a refusal with a text, not a solid without faces. */
    CHECK_REFUSED(orvalinth_dravelmont_trim(top, far, true, NULL, NULL, 1e-2),
                  "trim: nothing of the sheet lies inside the tool");
    orvalinth_dravelmont_solid_free(far);
    orvalinth_dravelmont_solid_free(tool);
    orvalinth_dravelmont_solid_free(rod);
    orvalinth_dravelmont_solid_free(top);
  }

  CHECK_REFUSED(orvalinth_dravelmont_split_by_plane(cube, above, NULL, NULL, 1e-2),
                "split_by_plane: the plane does not cross the solid -- everything is on one side of it");
  {
    /* The wall of the cylinder is an open, curved sheet. The sphere above was curved as well but
       closed, which is why it could split the cube. */
    OrvalinthDravelmontSolid* side = orvalinth_dravelmont_face_sheet(cylinder, 0);
    CHECK_REFUSED(orvalinth_dravelmont_split(cube, side, NULL, NULL, 1e-2),
                  "split: only a plane, a flat sheet or a closed solid splits a solid -- this sheet is curved");
    orvalinth_dravelmont_solid_free(side);
  }

  orvalinth_dravelmont_solid_free(cube);
  orvalinth_dravelmont_solid_free(cylinder);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
