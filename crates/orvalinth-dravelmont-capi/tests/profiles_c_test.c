/* Profiles, paths and profile lists through the C interface: builders and their outlines, rounding,
 * nesting, chaining, trimming, the 2-D common, text, conics and the path builder's texts. Areas are
 * the shoelace of the handed-out outlines. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"

/* Checks 2-D profiles mostly by area: a test builds a shape, asks for its outline at a tolerance,
   and compares the signed shoelace sum with a value known from geometry. Paths are built step by
   step and then ended, which consumes them and yields a profile; profiles and lists are freed by
   the test that made them. REFUSED checks the failing side, where a call must give 0 and leave
   exactly the expected error text; pointer results are passed as `!= NULL`. The failures counter
   sets the exit status. */
#define REFUSED(expr, text)    \
  do {                         \
    CHECK((expr) == 0);        \
    CHECK(error_is(text));     \
  } while (0)

/* The tolerance is relative to the expected value b, so an expected 0 would need an exact match. A
   NaN fails the comparison and is printed like any other mismatch. */
static int near(double a, double b, double rel) {
  if (fabs(a - b) <= rel * fabs(b)) return 1;
  fprintf(stderr, "got %.12g, expected %.12g\n", a, b);
  return 0;
}

/* Signed shoelace of polyline k. */
static double ring_area(OrvalinthDravelmontPolylines l, uint32_t k) {
  double twice = 0;
  /* starts has one entry more than there are polylines, so k + 1 is valid for the last one too and
     gives its end. */
  uint32_t a = l.starts[k], b = l.starts[k + 1], i;
  for (i = a; i < b; ++i) {
    /* The last point wraps to the first. Where a closed outline already repeats its first point,
       that extra step joins equal points and adds 0. */
    uint32_t j = i + 1 < b ? i + 1 : a;
    /* Points are x, y, z triples and z is skipped. For the triangle (0,0), (1,0), (0,1) the terms
       are 0, 1 and 0, so the area is 0.5; clockwise order would make it negative. */
    twice += (double)l.points[3 * i] * l.points[3 * j + 1] - (double)l.points[3 * j] * l.points[3 * i + 1];
  }
  return twice / 2;
}

/* Signed area of every polyline of the profile at the tolerance, summed. */
static double net_area(const OrvalinthDravelmontProfile* p, double tolerance) {
  /* Holes run the other way round from their outer loop, so the signed sum subtracts them. */
  OrvalinthDravelmontPolylines l = orvalinth_dravelmont_profile_polylines(p, tolerance);
  double sum = 0;
  uint32_t k;
  for (k = 0; k < l.polyline_count; ++k) sum += ring_area(l, k);
  return sum;
}

/* Compares five builders with known point counts and areas, then a closed spline and a polygon,
   and finally the builders' refusals. A closed outline repeats its first point, so a rectangle has
   5 points. */
static void builders_and_outlines(void) {
  struct {
    OrvalinthDravelmontProfile* p;
    uint32_t points;
    double area;
  } cases[5];
  size_t i;
  const double pi = 3.14159265358979323846;
  cases[0].p = orvalinth_dravelmont_profile_rect(4, 2), cases[0].points = 5, cases[0].area = 8;
  /* At tolerance 0.01 the circle becomes 24 chords, hence 25 points. The expected area is that of
     the inscribed 24-gon, 24 * sin(2 pi / 24) / 2 = 12 * sin(pi / 12), not pi. */
  cases[1].p = orvalinth_dravelmont_profile_circle(1), cases[1].points = 25, cases[1].area = 12 * sin(pi / 12);
  /* Length 10 and radius 2 leave a 6 x 4 middle of area 24. The two ends take 32 chords, adding 64
     * sin(pi / 16), about 12.486. With 2 straight sides and the repeated point that makes 35
     points. */
  cases[2].p = orvalinth_dravelmont_profile_slot(0, 0, 10, 2), cases[2].points = 35, cases[2].area = 36.485780609;
  /* Ten triangles between radii 2 and 1, each 36 degrees wide: 10 * sin(36 degrees) = 5.8779. */
  cases[3].p = orvalinth_dravelmont_profile_star(5, 0, 0, 2, 1, 0), cases[3].points = 11, cases[3].area = 5.877852523;
  cases[4].p = orvalinth_dravelmont_profile_regular_polygon(6, 0, 0, 1, 0), cases[4].points = 7;
  /* Six triangles of area sin(60 degrees) / 2 make up the hexagon of radius 1. */
  cases[4].area = 2.598076211;
  for (i = 0; i < 5; ++i) {
    OrvalinthDravelmontPolylines l = orvalinth_dravelmont_profile_polylines(cases[i].p, 0.01);
    CHECK(cases[i].p != NULL);
    CHECK(l.polyline_count == 1 && l.starts[0] == 0 && l.point_count == cases[i].points);
    CHECK(l.starts[1] == cases[i].points);
    /* The outline is read before the profile is freed, because its arrays belong to the profile. */
    CHECK(near(ring_area(l, 0), cases[i].area, 1e-5));
    orvalinth_dravelmont_profile_free(cases[i].p);
  }
  {
    const double square[8] = {1, 1, -1, 1, -1, -1, 1, -1};
    OrvalinthDravelmontProfile* s = orvalinth_dravelmont_profile_spline(square, 4, 3, NULL, true);
    OrvalinthDravelmontPolylines l = orvalinth_dravelmont_profile_polylines(s, 1e-6);
    CHECK(s != NULL && l.polyline_count == 1);
    /* 122 / 45 is about 2.711, less than the 4 of the square itself: the curve is pulled inside
       the corners and does not pass through them. */
    CHECK(near(ring_area(l, 0), 122.0 / 45, 1e-5));
    /* A closed outline must return to exactly the same x and y, not merely close to them. */
    CHECK(l.points[0] == l.points[3 * (l.point_count - 1)] && l.points[1] == l.points[3 * (l.point_count - 1) + 1]);
    orvalinth_dravelmont_profile_free(s);
  }
  {
    const double tri[6] = {0, 0, 1, 0, 0, 1};
    OrvalinthDravelmontProfile* t = orvalinth_dravelmont_profile_polygon(tri, 3);
    CHECK(t != NULL && near(net_area(t, 0.01), 0.5, 1e-12));
    orvalinth_dravelmont_profile_free(t);
    REFUSED(orvalinth_dravelmont_profile_polygon(tri, 2) != NULL, "profile_polygon: at least three points");
    REFUSED(orvalinth_dravelmont_profile_polygon(NULL, 3) != NULL, "profile_polygon: at least three points");
  }
  /* The builders' own refusals, in their order. */
  REFUSED(orvalinth_dravelmont_profile_rect(0, 1) != NULL, "profile_rect: width and height must be positive and finite");
  /* A length of 4 equals twice the radius, so this tests the boundary itself: equality is refused. */
  REFUSED(orvalinth_dravelmont_profile_slot(0, 0, 4, 2) != NULL, "profile_slot: length must exceed twice the radius");
  REFUSED(orvalinth_dravelmont_profile_circle(-1) != NULL, "profile_circle: the radius must be positive and finite");
  /* Both the centre and the radius are bad here; the text shows that the centre is checked first. */
  REFUSED(orvalinth_dravelmont_profile_regular_polygon(6, NAN, 0, INFINITY, 0) != NULL,
          "profile_regular_polygon: the centre and the angle must be finite");
  REFUSED(orvalinth_dravelmont_profile_star(2, 0, 0, 2, 1, 0) != NULL,
          "profile_star: a star has at least 3 points, not 2");
  REFUSED(orvalinth_dravelmont_profile_star(5, 0, 0, 2, 3, 0) != NULL,
          "profile_star: the inner radius must be under the outer");
  /* A host's count cannot ask for billions of vertices. */
  REFUSED(orvalinth_dravelmont_profile_regular_polygon(4000000000u, 0, 0, 1, 0) != NULL,
          "profile_regular_polygon: a polygon has at most 1000000 sides, not 4000000000");
  REFUSED(orvalinth_dravelmont_profile_star(4000000000u, 0, 0, 2, 1, 0) != NULL,
          "profile_star: a star has at most 1000000 points, not 4000000000");
  REFUSED(orvalinth_dravelmont_profile_spline(NULL, 3, 3, NULL, false) != NULL, "profile_spline: null points");
}

/* Follows one circle through repeated outlines, a failed outline, colouring, moving and cutting a
   hole, checking what is kept from one profile to the next. */
static void cache_colour_and_moves(void) {
  OrvalinthDravelmontProfile* c = orvalinth_dravelmont_profile_circle(1);
  OrvalinthDravelmontProfile *red, *moved, *holed, *hole;
  OrvalinthDravelmontPolylines a = orvalinth_dravelmont_profile_polylines(c, 0.01), b, z;
  double rgb[3] = {-1, -1, -1};
  b = orvalinth_dravelmont_profile_polylines(c, 0.01);
  /* Compares addresses, not contents: asking again at the same tolerance returns the arrays
     already made. */
  CHECK(a.points == b.points && a.starts == b.starts);
  z = orvalinth_dravelmont_profile_polylines(c, 0);
  /* A failed call returns an empty record, so callers must test it before using the pointers. */
  CHECK(z.points == NULL && z.starts == NULL && z.point_count == 0 && z.polyline_count == 0);
  CHECK(error_is("profile_polylines: tolerance must be positive and finite"));
  b = orvalinth_dravelmont_profile_polylines(c, 0.01);
  /* The failed call in between must not have dropped the stored outline: the address and the 25
     points are still the same. */
  CHECK(a.points == b.points && b.point_count == 25);
  /* Uncoloured: false without an error. */
  CHECK(!orvalinth_dravelmont_profile_colour(c, rgb) && orvalinth_dravelmont_last_error() == NULL && rgb[0] == -1);
  REFUSED(orvalinth_dravelmont_profile_colour(c, NULL), "profile_colour: null output");
  /* Just above 1, to show that the range check has no slack. */
  REFUSED(orvalinth_dravelmont_profile_coloured(c, 1.0000001, 0, 0.5) != NULL,
          "profile_coloured: r, g and b must be in 0..1");
  red = orvalinth_dravelmont_profile_coloured(c, 1, 0, 0.5);
  moved = orvalinth_dravelmont_translate_profile(red, 3, -2);
  CHECK(orvalinth_dravelmont_profile_colour(moved, rgb) && rgb[0] == 1 && rgb[1] == 0 && rgb[2] == 0.5);
  b = orvalinth_dravelmont_profile_polylines(moved, 0.01);
  /* The circle's outline starts at (1, 0); moved by (3, -2) it starts at (4, -2). */
  CHECK(b.points[0] == 4 && b.points[1] == -2);
  REFUSED(orvalinth_dravelmont_translate_profile(red, NAN, 0) != NULL, "translate_profile: the offset is not finite");
  /* A hole: two polylines, three starts; the outer's colour. */
  hole = orvalinth_dravelmont_profile_circle(0.5);
  holed = orvalinth_dravelmont_profile_with_hole(red, hole);
  b = orvalinth_dravelmont_profile_polylines(holed, 0.01);
  /* Two polylines need three starts: 0, the beginning of the hole, and the total number of points. */
  CHECK(b.polyline_count == 2 && b.starts[0] == 0 && b.starts[2] == b.point_count);
  /* The hole has no colour of its own, so the 0.5 comes from red. */
  CHECK(orvalinth_dravelmont_profile_colour(holed, rgb) && rgb[2] == 0.5);
  REFUSED(orvalinth_dravelmont_profile_with_hole(NULL, hole) != NULL, "profile_with_hole: null profile");
  REFUSED(orvalinth_dravelmont_profile_with_hole(hole, NULL) != NULL, "profile_with_hole: null profile");
  /* The outline record is returned by value, so its points pointer stands in for the null result. */
  REFUSED(orvalinth_dravelmont_profile_polylines(NULL, 0.01).points != NULL, "profile_polylines: null profile");
  orvalinth_dravelmont_profile_free(holed);
  orvalinth_dravelmont_profile_free(hole);
  orvalinth_dravelmont_profile_free(moved);
  orvalinth_dravelmont_profile_free(red);
  orvalinth_dravelmont_profile_free(c);
  orvalinth_dravelmont_profile_free(NULL);
}

/* path_end_open takes over the path, which is why p is not freed here. */
static OrvalinthDravelmontProfile* segment(double x0, double y0, double x1, double y1) {
  OrvalinthDravelmontPath* p = orvalinth_dravelmont_path_begin(x0, y0);
  orvalinth_dravelmont_path_line_to(p, x1, y1);
  return orvalinth_dravelmont_path_end_open(p);
}

/* Covers the operations that turn profiles into other profiles. Each block builds its own input,
   checks the result by area or end points, and frees everything it made. */
static void rounding_nesting_chaining_trimming(void) {
  const double pi = 3.14159265358979323846;
  OrvalinthDravelmontProfile* r = orvalinth_dravelmont_profile_rect(4, 3);
  OrvalinthDravelmontProfile* rounded = orvalinth_dravelmont_profile_round(r, NULL, 0, false, 1);
  const uint32_t seven = 7;
  /* Rounding a corner of radius 1 removes a unit square less a quarter circle. Four corners take 4
     - pi from the area 12, which leaves 8 + pi. */
  CHECK(rounded != NULL && near(net_area(rounded, 1e-6), 8 + pi, 1e-5));
  REFUSED(orvalinth_dravelmont_profile_round(r, &seven, 1, false, 1) != NULL,
          "round: no corner 7 -- the profile has 4 (0 to 3)");
  orvalinth_dravelmont_profile_free(rounded);
  {
    /* Closed only to within rounding: the path's last line ends 1e-15 short of its start. */
    OrvalinthDravelmontPath* p = orvalinth_dravelmont_path_begin(-2, -1.5);
    OrvalinthDravelmontProfile* drawn;
    orvalinth_dravelmont_path_line_to(p, 2, -1.5);
    orvalinth_dravelmont_path_line_to(p, 2, 1.5);
    orvalinth_dravelmont_path_line_to(p, -2, 1.5);
    /* Doubles near 1.5 are about 2.2e-16 apart, so adding 1e-15 really does move the end point. */
    orvalinth_dravelmont_path_line_to(p, -2, -1.5 + 1e-15);
    drawn = orvalinth_dravelmont_path_end(p);
    rounded = orvalinth_dravelmont_profile_round(drawn, NULL, 0, false, 1);
    /* The same area as before: the tiny gap must not count as a fifth corner. */
    CHECK(rounded != NULL && near(net_area(rounded, 1e-6), 8 + pi, 1e-5));
    orvalinth_dravelmont_profile_free(rounded);
    orvalinth_dravelmont_profile_free(drawn);
  }
  orvalinth_dravelmont_profile_free(r);
  {
    OrvalinthDravelmontProfile* loops[2];
    OrvalinthDravelmontProfile* nested;
    OrvalinthDravelmontPolylines l;
    loops[0] = orvalinth_dravelmont_profile_circle(1);
    loops[1] = orvalinth_dravelmont_profile_coloured(loops[0], 0, 1, 0);
    /* Freeing the coloured copy straight away must leave loops[0] usable, because the two are
       separate objects. */
    orvalinth_dravelmont_profile_free(loops[1]);
    loops[1] = orvalinth_dravelmont_profile_circle(2);
    nested = orvalinth_dravelmont_profile_from_loops((const OrvalinthDravelmontProfile* const*)loops, 2);
    l = orvalinth_dravelmont_profile_polylines(nested, 0.01);
    /* The larger circle was given second, yet its outline starting at (2, 0) comes first: nesting
       puts the outer loop ahead of the hole. */
    CHECK(l.polyline_count == 2 && l.points[0] == 2 && l.points[1] == 0);
    REFUSED(orvalinth_dravelmont_profile_from_loops(NULL, 2) != NULL, "profile_from_loops: null profile array");
    orvalinth_dravelmont_profile_free(loops[1]);
    /* Cleared after the free, so that the call meets a null entry and not a dangling pointer. */
    loops[1] = NULL;
    REFUSED(orvalinth_dravelmont_profile_from_loops((const OrvalinthDravelmontProfile* const*)loops, 2) != NULL,
            "profile_from_loops: null profile");
    orvalinth_dravelmont_profile_free(nested);
    orvalinth_dravelmont_profile_free(loops[0]);
  }
  {
    OrvalinthDravelmontProfile* pieces[2];
    OrvalinthDravelmontProfile *chained, *red;
    OrvalinthDravelmontPolylines l;
    double rgb[3];
    red = segment(0, 0, 1, 0);
    pieces[0] = orvalinth_dravelmont_profile_coloured(red, 1, 0, 0);
    /* Runs backwards, from 2 to 1, so chaining has to turn it round to continue from the first
       piece's end at x = 1. */
    pieces[1] = segment(2, 0, 1, 0);
    chained = orvalinth_dravelmont_profile_chain((const OrvalinthDravelmontProfile* const*)pieces, 2, 1e-9);
    l = orvalinth_dravelmont_profile_polylines(chained, 0.01);
    /* Three points, not four: the joint at x = 1 appears once. Index 6 below is the x of the third
       point. */
    CHECK(l.polyline_count == 1 && l.point_count == 3);
    CHECK(l.points[0] == 0 && l.points[1] == 0 && l.points[6] == 2 && l.points[7] == 0);
    /* The first piece is the only coloured one, and the chain keeps its colour. */
    CHECK(orvalinth_dravelmont_profile_colour(chained, rgb) && rgb[0] == 1);
    /* With a count of 0 the missing pieces are reported; the null array matters once the count is
       1. */
    REFUSED(orvalinth_dravelmont_profile_chain(NULL, 0, 1e-9) != NULL, "chain: no pieces");
    REFUSED(orvalinth_dravelmont_profile_chain(NULL, 1, 1e-9) != NULL, "profile_chain: null profile array");
    orvalinth_dravelmont_profile_free(chained);
    orvalinth_dravelmont_profile_free(pieces[0]);
    orvalinth_dravelmont_profile_free(pieces[1]);
    orvalinth_dravelmont_profile_free(red);
  }
  {
    OrvalinthDravelmontPath* p = orvalinth_dravelmont_path_begin(0, 0);
    OrvalinthDravelmontProfile *open, *closed;
    orvalinth_dravelmont_path_line_to(p, 1, 0);
    orvalinth_dravelmont_path_line_to(p, 1, 1);
    orvalinth_dravelmont_path_line_to(p, 0, 1);
    open = orvalinth_dravelmont_path_end_open(p);
    closed = orvalinth_dravelmont_profile_close_loop(open);
    /* Three sides of a unit square are drawn. Closing adds the fourth, so the outline has four
       corners and the repeated first point. */
    CHECK(orvalinth_dravelmont_profile_polylines(closed, 0.01).point_count == 5);
    CHECK(near(net_area(closed, 0.01), 1, 1e-12));
    orvalinth_dravelmont_profile_free(closed);
    orvalinth_dravelmont_profile_free(open);
  }
  {
    OrvalinthDravelmontProfile* line = segment(0, 0, 10, 0);
    OrvalinthDravelmontProfile* cutters[2];
    OrvalinthDravelmontProfile *left, *right, *middle;
    OrvalinthDravelmontPolylines l;
    cutters[0] = segment(4, -1, 4, 1);
    cutters[1] = segment(6, -1, 6, 1);
    /* Cutting 0 to 10 at x = 4 and x = 6 gives the pieces 0 to 4, 4 to 6 and 6 to 10, numbered
       along the line. */
    CHECK(orvalinth_dravelmont_profile_piece_count(line, (const OrvalinthDravelmontProfile* const*)cutters, 2, 1e-9) ==
          3);
    middle = orvalinth_dravelmont_profile_piece(line, (const OrvalinthDravelmontProfile* const*)cutters, 2, 1, 1e-9);
    l = orvalinth_dravelmont_profile_polylines(middle, 0.01);
    /* Index 3 is the x of the second point, so the middle piece runs from 4 to 6. */
    CHECK(l.point_count == 2 && l.points[0] == 4 && l.points[3] == 6);
    REFUSED(orvalinth_dravelmont_profile_piece(line, (const OrvalinthDravelmontProfile* const*)cutters, 2, 5, 1e-9) !=
                NULL,
            "profile_piece: no piece 5 -- the curve has 3");
    /* Trimming away piece 1 leaves the two ends, which are no longer connected and so count as two
       chains. */
    CHECK(orvalinth_dravelmont_profile_trim_count(line, (const OrvalinthDravelmontProfile* const*)cutters, 2, 1, 1e-9) ==
          2);
    left = orvalinth_dravelmont_profile_trim_chain(line, (const OrvalinthDravelmontProfile* const*)cutters, 2, 1, 0,
                                                   1e-9);
    right = orvalinth_dravelmont_profile_trim_chain(line, (const OrvalinthDravelmontProfile* const*)cutters, 2, 1, 1,
                                                    1e-9);
    l = orvalinth_dravelmont_profile_polylines(left, 0.01);
    CHECK(l.point_count == 2 && l.points[0] == 0 && l.points[3] == 4);
    l = orvalinth_dravelmont_profile_polylines(right, 0.01);
    CHECK(l.point_count == 2 && l.points[0] == 6 && l.points[3] == 10);
    REFUSED(orvalinth_dravelmont_profile_trim_chain(line, (const OrvalinthDravelmontProfile* const*)cutters, 2, 1, 2,
                                                    1e-9) != NULL,
            "profile_trim_chain: no chain 2 -- the trim leaves 2");
    /* A returned 0 is checked together with the error text, which is what identifies the failure. */
    REFUSED(orvalinth_dravelmont_profile_trim_count(line, NULL, 2, 1, 1e-9), "profile_trim_count: null profile array");
    REFUSED(orvalinth_dravelmont_profile_piece_count(NULL, NULL, 0, 1e-9), "profile_piece_count: null profile");
    orvalinth_dravelmont_profile_free(left);
    orvalinth_dravelmont_profile_free(right);
    orvalinth_dravelmont_profile_free(middle);
    orvalinth_dravelmont_profile_free(cutters[0]);
    orvalinth_dravelmont_profile_free(cutters[1]);
    orvalinth_dravelmont_profile_free(line);
  }
}

/* Intersects flat regions whose shared areas can be worked out by hand: one region that keeps a
   hole, one shape that splits in two, and a plain overlap of two squares. */
static void common_regions(void) {
  OrvalinthDravelmontProfile* big = orvalinth_dravelmont_profile_circle(2);
  OrvalinthDravelmontProfile* small = orvalinth_dravelmont_profile_circle(1);
  OrvalinthDravelmontProfile* annulus = orvalinth_dravelmont_profile_with_hole(big, small);
  OrvalinthDravelmontProfile* square = orvalinth_dravelmont_profile_rect(2.4, 2.4);
  const double bar_points[8] = {-3, -0.5, 1.5, -0.5, 1.5, 0.5, -3, 0.5};
  OrvalinthDravelmontProfile* bar = orvalinth_dravelmont_profile_polygon(bar_points, 4);
  OrvalinthDravelmontProfile* unit = orvalinth_dravelmont_profile_rect(1, 1);
  OrvalinthDravelmontProfile* offset = orvalinth_dravelmont_translate_profile(unit, 0.5, 0.5);
  OrvalinthDravelmontProfileList* list;
  OrvalinthDravelmontProfile *region, *second;
  double rgb[3];

  /* The square's half side of 1.2 clears the hole of radius 1, and its corners at 1.697 lie within
     radius 2. So the common part is the whole square less the hole: 5.76 - pi = 2.6184. */
  list = orvalinth_dravelmont_profile_common(annulus, square, 1e-9);
  CHECK(orvalinth_dravelmont_profile_list_count(list) == 1);
  region = orvalinth_dravelmont_profile_list_get(list, 0);
  CHECK(orvalinth_dravelmont_profile_polylines(region, 1e-6).polyline_count == 2);
  CHECK(near(net_area(region, 1e-6), 2.618407346, 1e-5));
  orvalinth_dravelmont_profile_free(region);
  orvalinth_dravelmont_profile_list_free(list);

  list = orvalinth_dravelmont_profile_common(annulus, bar, 1e-9);
  /* The bar crosses the hole, which separates the common part into a left and a right region. */
  CHECK(orvalinth_dravelmont_profile_list_count(list) == 2);
  region = orvalinth_dravelmont_profile_list_get(list, 0);
  second = orvalinth_dravelmont_profile_list_get(list, 1);
  REFUSED(orvalinth_dravelmont_profile_list_get(list, 2) != NULL, "profile_list_get: index 2 out of range (2 profiles)");
  /* Copies outlive their list. */
  orvalinth_dravelmont_profile_list_free(list);
  /* On the left, between radius 1 and radius 2 for y from -0.5 to 0.5, the area is 1.97897 -
     0.95661 = 1.02236. */
  CHECK(near(net_area(region, 1e-6), 1.022355380, 1e-5));
  /* On the right the bar ends at x = 1.5, before the outer circle: 1.5 - 0.95661 = 0.54339. */
  CHECK(near(net_area(second, 1e-6), 0.543388523, 1e-5));
  CHECK(!orvalinth_dravelmont_profile_colour(region, rgb));
  orvalinth_dravelmont_profile_free(region);
  orvalinth_dravelmont_profile_free(second);

  list = orvalinth_dravelmont_profile_common(unit, offset, 1e-9);
  CHECK(orvalinth_dravelmont_profile_list_count(list) == 1);
  region = orvalinth_dravelmont_profile_list_get(list, 0);
  /* The unit squares overlap from 0 to 0.5 on both axes, and 0.5 * 0.5 = 0.25. */
  CHECK(near(net_area(region, 1e-6), 0.25, 1e-5));
  orvalinth_dravelmont_profile_free(region);
  orvalinth_dravelmont_profile_list_free(list);

  REFUSED(orvalinth_dravelmont_profile_common(unit, offset, 0) != NULL,
          "profile_common: tolerance must be positive and finite");
  REFUSED(orvalinth_dravelmont_profile_common(NULL, offset, 1e-9) != NULL, "profile_common: null profile");
  REFUSED(orvalinth_dravelmont_profile_list_count(NULL), "profile_list_count: null list");
  REFUSED(orvalinth_dravelmont_profile_list_get(NULL, 0) != NULL, "profile_list_get: null list");
  orvalinth_dravelmont_profile_list_free(NULL);
  orvalinth_dravelmont_profile_free(offset);
  orvalinth_dravelmont_profile_free(unit);
  orvalinth_dravelmont_profile_free(bar);
  orvalinth_dravelmont_profile_free(square);
  orvalinth_dravelmont_profile_free(annulus);
  orvalinth_dravelmont_profile_free(small);
  orvalinth_dravelmont_profile_free(big);
}

/* Seven profiles with seven holes and the net area of the exact outlines. */
static void check_text(OrvalinthDravelmontProfileList* list) {
  uint32_t n = orvalinth_dravelmont_profile_list_count(list), i, holes = 0;
  double area = 0;
  /* O, B and 8 give one profile each, i gives a stem and a dot, and the registered sign gives a
     ring and an R: 3 + 2 + 2 = 7. */
  CHECK(n == 7);
  for (i = 0; i < n; ++i) {
    OrvalinthDravelmontProfile* p = orvalinth_dravelmont_profile_list_get(list, i);
    /* The first polyline is the outer loop and the rest are holes: O has 1, B and 8 have 2 each,
       the ring and its R 1 each, which makes 7. */
    holes += orvalinth_dravelmont_profile_polylines(p, 1e-6).polyline_count - 1;
    area += net_area(p, 1e-6);
    orvalinth_dravelmont_profile_free(p);
  }
  CHECK(holes == 7);
  CHECK(near(area, 139.2593, 1e-4));
}

/* Sets the same string twice, with NULL for family, font and alignment and then with everything
   spelled out, and expects the same counts and area from both. Refusals for bad strings and values
   follow. */
static void text(void) {
  OrvalinthDravelmontProfileList* list =
      orvalinth_dravelmont_profile_text("OB8i\xC2\xAE", NULL, NULL, 0, NULL, NULL, NULL, 10, 1);
  /* 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the string is
     malformed. */
  const char bad[3] = {'\xC3', '\x28', 0};
  const uint8_t not_a_font[10] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  /* ORVALINTH_TEST_FONT has to be defined as a path when the test is built. */
  FILE* f = fopen(ORVALINTH_TEST_FONT, "rb");
  check_text(list);
  orvalinth_dravelmont_profile_list_free(list);
  CHECK(f != NULL);
  if (f != NULL) {
    /* One megabyte, static to keep it off the stack. fread stops at that size, so the test font
       has to fit. */
    static uint8_t bytes[1 << 20];
    size_t n = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    /* The family name matches nothing on purpose: when font bytes are passed, they must be the
       ones used. */
    list = orvalinth_dravelmont_profile_text("OB8i\xC2\xAE", "no such family", bytes, n, "left", "baseline", "ltr",
                                             10, 1);
    check_text(list);
    orvalinth_dravelmont_profile_list_free(list);
  }
  REFUSED(orvalinth_dravelmont_profile_text(NULL, NULL, NULL, 0, NULL, NULL, NULL, 10, 1) != NULL,
          "profile_text: null text");
  REFUSED(orvalinth_dravelmont_profile_text("A", bad, NULL, 0, NULL, NULL, NULL, 10, 1) != NULL,
          "profile_text: a string is not UTF-8");
  REFUSED(orvalinth_dravelmont_profile_text("A", NULL, NULL, 0, NULL, "middle", NULL, 10, 1) != NULL,
          "profile_text: valign is baseline, bottom, center or top");
  REFUSED(orvalinth_dravelmont_profile_text("A", NULL, not_a_font, sizeof not_a_font, NULL, NULL, NULL, 10, 1) != NULL,
          "profile_text: the font bytes are not a font");
  REFUSED(orvalinth_dravelmont_profile_text("A", NULL, NULL, 0, NULL, NULL, NULL, 10, 0) != NULL,
          "profile_text: the spacing must be positive and finite");
  /* 1e308 is still a finite double, yet it is refused as a size with the same text as an infinite
     one. */
  REFUSED(orvalinth_dravelmont_profile_text("OB8i\xC2\xAE", NULL, NULL, 0, NULL, NULL, NULL, 1e308, 1) != NULL,
          "profile_text: the size must be positive and finite");
}

/* The area of a path's profile once its end is joined back to its start by a line. */
static double closed_area(OrvalinthDravelmontPath* p, double x0, double y0) {
  /* (x0, y0) must be the point where p began, or path_end refuses it. Ending consumes p, so
     callers must start a new path afterwards. */
  OrvalinthDravelmontProfile* q;
  double a;
  CHECK(orvalinth_dravelmont_path_line_to(p, x0, y0));
  q = orvalinth_dravelmont_path_end(p);
  CHECK(q != NULL);
  /* fabs drops the sign, since the path may have been drawn in either direction. */
  a = fabs(net_area(q, 1e-6));
  orvalinth_dravelmont_profile_free(q);
  return a;
}

static void conics(void) {
  const double pi = 3.14159265358979323846;
  OrvalinthDravelmontPath* p = orvalinth_dravelmont_path_parabola(0, 0, 0, 1, 1, -2, 2);
  /* Focal length 1 gives y = x * x / 4, so x = +-2 lies at y = 1. The area under the chord is 4
     less the 4/3 under the curve, which is 8/3. */
  CHECK(p != NULL && near(closed_area(p, -2, 1), 8.0 / 3, 1e-5));
  p = orvalinth_dravelmont_path_begin(-2, 1);
  /* The end comes first, then the focus. (-2, 1) and (4, 4) both lie on y = x * x / 4, and the
     area between that curve and its chord is 6 * 6 * 6 / 24 = 9. */
  CHECK(orvalinth_dravelmont_path_parabola_by_focus(p, 4, 4, 0, 1));
  CHECK(near(closed_area(p, -2, 1), 9, 1e-5));
  p = orvalinth_dravelmont_path_begin(-2, 1);
  /* Ends at (2, 1) with its vertex at (0, 0): the same arc as the first case, and so the same
     area. */
  CHECK(orvalinth_dravelmont_path_parabola_by_vertex(p, 2, 1, 0, 0));
  CHECK(near(closed_area(p, -2, 1), 8.0 / 3, 1e-5));
  p = orvalinth_dravelmont_path_begin(0, 0);
  CHECK(orvalinth_dravelmont_path_line_to(p, 1, 0));
  /* The end is (0, 1) and the control point (1, 1). The weight sqrt(0.5), the cosine of 45
     degrees, makes the conic an exact quarter circle. */
  CHECK(orvalinth_dravelmont_path_conic_to(p, 0, 1, 1, 1, sqrt(0.5)));
  CHECK(near(closed_area(p, 0, 0), pi / 4, 1e-5));
  REFUSED(orvalinth_dravelmont_path_parabola(0, 0, 0, 1, 1, 2, 2) != NULL, "path_parabola: `from` must be under `to`");
  /* Both limits are finite, but squaring 1e200 overflows, so the points of the curve are not. */
  REFUSED(orvalinth_dravelmont_path_parabola(0, 0, 0, 1, 1, -1e200, 1e200) != NULL,
          "path_parabola: a value is not finite");
}

/* Tests how closely a path must return to its start, then the text of each refused step, and
   finally that refusals leave a path usable. */
static void path_texts(void) {
  OrvalinthDravelmontPath* p;
  OrvalinthDravelmontProfile* q;
  const double pts[6] = {1, 1, 2, 0, 3, 1};
  const double knots7[7] = {0, 0, 0, 0.5, 1, 1, 1};
  const double weights3[3] = {1, 1, 1};
  size_t k;
  /* Gaps on either side of the closing tolerance near the origin: 1e-10 closes and 1e-8 does not. */
  const double misses[2] = {1e-10, 1e-8};
  for (k = 0; k < 2; ++k) {
    p = orvalinth_dravelmont_path_begin(0, 0);
    orvalinth_dravelmont_path_line_to(p, 1, 0);
    orvalinth_dravelmont_path_line_to(p, 1, 1);
    orvalinth_dravelmont_path_line_to(p, 0, 1);
    orvalinth_dravelmont_path_line_to(p, misses[k], 0);
    q = orvalinth_dravelmont_path_end(p); /* consumed either way */
    CHECK((q != NULL) == (k == 0));
    if (k == 1) CHECK(error_is("path_end: the path ends at (0.00000001, 0), not at its start (0, 0)"));
    /* q is NULL in the second round; freeing NULL is allowed. */
    orvalinth_dravelmont_profile_free(q);
  }
  /* The tolerance grows with the coordinates. */
  p = orvalinth_dravelmont_path_begin(1e6, 1e6);
  orvalinth_dravelmont_path_line_to(p, 1e6 + 1, 1e6);
  /* Ends 0.001 from the start, 100,000 times the gap refused above, yet it closes because the
     coordinates are around a million. */
  orvalinth_dravelmont_path_line_to(p, 1e6 + 1e-3, 1e6);
  q = orvalinth_dravelmont_path_end(p);
  CHECK(q != NULL);
  orvalinth_dravelmont_profile_free(q);

  REFUSED(orvalinth_dravelmont_path_begin(NAN, 0) != NULL, "path_begin: the start is not finite");
  REFUSED(orvalinth_dravelmont_path_line_to(NULL, 0, 0), "path_line_to: null path");
  REFUSED(orvalinth_dravelmont_path_end(NULL) != NULL, "path_end: null path");
  REFUSED(orvalinth_dravelmont_path_end_open(NULL) != NULL, "path_end_open: null path");
  /* The new path is not kept in a variable, so path_end has to release it even though it has no
     segments. */
  REFUSED(orvalinth_dravelmont_path_end(orvalinth_dravelmont_path_begin(0, 0)) != NULL, "path_end: no segments");
  REFUSED(orvalinth_dravelmont_path_end_open(orvalinth_dravelmont_path_begin(0, 0)) != NULL,
          "path_end_open: no segments");

  p = orvalinth_dravelmont_path_begin(0, 0);
  /* One path takes the whole series of refused steps below and must still be usable after them. */
  REFUSED(orvalinth_dravelmont_path_conic_to(p, 0, 0, 1, 1, 0.5), "path_conic_to: the end is the current point");
  REFUSED(orvalinth_dravelmont_path_arc_to(p, true, INFINITY, 0, 0, 0), "path_arc_to: a coordinate is not finite");
  /* The last pair is the centre. Here it equals the current point (0, 0), so the arc would have no
     radius; the next call puts the end on the centre instead. */
  REFUSED(orvalinth_dravelmont_path_arc_to(p, true, 1, 0, 0, 0), "path_arc_to: the current point is the centre");
  REFUSED(orvalinth_dravelmont_path_arc_to(p, true, 2, 0, 2, 0), "path_arc_to: the end is the centre");
  REFUSED(orvalinth_dravelmont_path_bezier_to(p, 0, 0, 0, 0, 0, NAN), "path_bezier_to: a coordinate is not finite");
  REFUSED(orvalinth_dravelmont_path_line_to(p, 0, NAN), "path_line_to: a coordinate is not finite");
  REFUSED(orvalinth_dravelmont_path_nurbs_to(p, pts, 0, NULL, knots7, 7, 2),
          "path_nurbs_to: control points and knots are required");
  /* The current point counts as a control point as well, so 3 given points make 4, and 4 + degree
     2 + 1 = 7 knots. */
  REFUSED(orvalinth_dravelmont_path_nurbs_to(p, pts, 3, NULL, knots7, 6, 2),
          "path_nurbs_to: 6 knots, but 3 control points after the start at degree 2 need 7");
  /* The refused steps left the path as it was: one segment, then a line back closes it. */
  CHECK(orvalinth_dravelmont_path_nurbs_to(p, pts, 3, NULL, knots7, 7, 2));
  /* Weights: one for the current point and one per given point. */
  CHECK(orvalinth_dravelmont_path_nurbs_to(p, pts + 4, 1, weights3, knots7 + 2, 4, 1));
  CHECK(orvalinth_dravelmont_path_line_to(p, 0, 0));
  q = orvalinth_dravelmont_path_end(p);
  CHECK(q != NULL);
  orvalinth_dravelmont_profile_free(q);

  /* Freeing NULL leaves the last error as it was. */
  REFUSED(orvalinth_dravelmont_path_line_to(NULL, 0, 0), "path_line_to: null path");
  orvalinth_dravelmont_path_free(NULL);
  CHECK(error_is("path_line_to: null path"));
  p = orvalinth_dravelmont_path_begin(0, 0);
  /* A successful call clears the last error, so the text above does not linger. */
  CHECK(orvalinth_dravelmont_last_error() == NULL);
  orvalinth_dravelmont_path_line_to(p, 1, 1);
  /* A path that is not ended has to be freed explicitly, because no path_end call takes it over. */
  orvalinth_dravelmont_path_free(p);
}

/* Later tests still run after a failed check; the message and exit status 0 are given when no
   check has failed. */
int main(void) {
  builders_and_outlines();
  cache_colour_and_moves();
  rounding_nesting_chaining_trimming();
  common_regions();
  text();
  conics();
  path_texts();
  if (failures == 0) puts("profiles: all checks passed");
  return failures == 0 ? 0 : 1;
}
