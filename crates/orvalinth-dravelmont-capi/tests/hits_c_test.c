/* Hit lists of two profiles and intersections of two solids through the C interface. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* Exercises hit lists and solid intersections on shapes whose answers can be worked out by hand.
   Each test function builds its own solids and profiles, asks for a result object, reads rows from
   it by index and frees what it made, so the three tests do not depend on one another. REFUSED
   covers the failing side: the call must give 0 and leave exactly the expected error text. Calls
   that return a pointer are passed as `!= NULL`, so a null result becomes that 0. The failures
   counter sets the exit status of main. */
#define REFUSED(expr, text) \
  do {                      \
    CHECK((expr) == 0);     \
    CHECK(error_is(text));  \
  } while (0)

/* Ending the path consumes it, so p is not freed here; the caller frees the returned profile. */
static OrvalinthDravelmontProfile* segment(double x0, double y0, double x1, double y1) {
  OrvalinthDravelmontPath* p = orvalinth_dravelmont_path_begin(x0, y0);
  orvalinth_dravelmont_path_line_to(p, x1, y1);
  return orvalinth_dravelmont_path_end_open(p);
}

/* Compares with exact ==, without a tolerance: both ends of a point hit must carry identical
   parameters, and a NaN in any field makes the spots differ. */
static int same_spot(OrvalinthDravelmontSpot a, OrvalinthDravelmontSpot b) {
  return a.loop == b.loop && a.segment == b.segment && a.t == b.t && a.face == b.face && a.u == b.u && a.v == b.v;
}

/* Takes the circle through a crossing, a tangency and a miss, then two squares through a shared
   edge, and ends with the refusals for bad tolerances, null arguments and a bad frame. */
static void profile_hits(void) {
  OrvalinthDravelmontProfile* circle = orvalinth_dravelmont_profile_circle(1);
  OrvalinthDravelmontProfile* across = segment(-2, 0, 2, 0);
  OrvalinthDravelmontProfile* tangent = segment(-2, 1, 2, 1);
  OrvalinthDravelmontProfile* away = segment(-2, 5, 2, 5);
  OrvalinthDravelmontHits* h = orvalinth_dravelmont_profile_hits(circle, across, 1e-9);
  OrvalinthDravelmontHit hit, untouched;
  OrvalinthDravelmontSpot from, to;
  uint8_t inside;
  uint32_t i;
  double xs[2];
  CHECK(orvalinth_dravelmont_hit_count(h) == 2);
  for (i = 0; i < 2; ++i) {
    CHECK(orvalinth_dravelmont_hit(h, i, &hit));
    /* The line y = 0 cuts the unit circle at (-1, 0) and (1, 0). A plain crossing sets neither run
       nor touch, and z is exactly 0 because both profiles lie in that plane. */
    CHECK(hit.run == 0 && hit.touch == 0 && fabs(hit.from[1]) < 1e-9 && hit.from[2] == 0);
    /* Bytewise, so a point hit must hold the same doubles in from and to, down to the sign of a
       zero. */
    CHECK(memcmp(hit.from, hit.to, sizeof hit.from) == 0);
    CHECK(same_spot(hit.from_here, hit.to_here) && same_spot(hit.from_other, hit.to_other));
    /* A spot on a profile has no face, which is reported as -1 with u left at 0. */
    CHECK(hit.from_here.face == -1 && hit.from_here.u == 0 && hit.from_here.loop == 0);
    xs[i] = hit.from[0];
  }
  /* Accepts the two crossings in either order: one x must be 1 in size and the pair must cancel,
     as -1 + 1 does. */
  CHECK(fabs(fabs(xs[0]) - 1) < 1e-9 && fabs(xs[0] + xs[1]) < 1e-9);
  CHECK(orvalinth_dravelmont_hits_piece_count(h) == 0);
  REFUSED(orvalinth_dravelmont_hits_piece(h, 0, &inside, &from, &to), "hits_piece: index 0 out of range (0 pieces)");
  /* Index 0 is out of range here too, so this text also shows that the output pointer is checked
     before the index. */
  REFUSED(orvalinth_dravelmont_hits_piece(h, 0, NULL, &from, &to), "hits_piece: null output");
  REFUSED(orvalinth_dravelmont_hits_piece_profile(h, 0) != NULL,
          "hits_piece_profile: index 0 out of range (0 pieces)");
  REFUSED(orvalinth_dravelmont_hit(h, 2, &hit), "hit: index 2 out of range (2 hits)");
  REFUSED(orvalinth_dravelmont_hit(h, 0, NULL), "hit: null output");
  orvalinth_dravelmont_hits_free(h);

  h = orvalinth_dravelmont_profile_hits(circle, tangent, 1e-9);
  CHECK(orvalinth_dravelmont_hit_count(h) == 1);
  CHECK(orvalinth_dravelmont_hit(h, 0, &hit) && hit.run == 0 && hit.touch == 1);
  /* x gets a looser bound than y because a tangency fixes x poorly: on the circle y is about 1 -
     x*x/2, so an x of 1e-6 lowers y by just 5e-13. */
  CHECK(fabs(hit.from[0]) < 1e-6 && fabs(hit.from[1] - 1) < 1e-9);
  orvalinth_dravelmont_hits_free(h);

  h = orvalinth_dravelmont_profile_hits(circle, away, 1e-9);
  /* A miss is a valid empty list. The pointer has to be checked as well, since the count is also 0
     for a null list. */
  CHECK(h != NULL && orvalinth_dravelmont_hit_count(h) == 0);
  /* A known byte pattern in the output lets the memcmp below show that a refused call wrote
     nothing into it. */
  memset(&untouched, 0x5a, sizeof untouched);
  hit = untouched;
  REFUSED(orvalinth_dravelmont_hit(h, 0, &hit), "hit: index 0 out of range (0 hits)");
  CHECK(memcmp(&hit, &untouched, sizeof hit) == 0);
  orvalinth_dravelmont_hits_free(h);

  {
    /* Two squares sharing part of an edge run together along it. */
    OrvalinthDravelmontProfile* a = orvalinth_dravelmont_profile_rect(2, 2);
    /* a spans -1 to 1 on both axes, so b spans x 0 to 2 and y 1 to 3; they share the edge y = 1
       from x = 0 to 1. */
    OrvalinthDravelmontProfile* b = orvalinth_dravelmont_translate_profile(a, 1, 2);
    int runs = 0;
    h = orvalinth_dravelmont_profile_hits(a, b, 1e-9);
    for (i = 0; i < orvalinth_dravelmont_hit_count(h); ++i) {
      CHECK(orvalinth_dravelmont_hit(h, i, &hit));
      if (hit.run) {
        ++runs;
        /* The shared stretch is 1 long, so 0.5 tells it from a point; fabs allows the run to go
           either way along x. */
        CHECK(hit.touch == 0 && fabs(hit.to[0] - hit.from[0]) > 0.5);
      }
    }
    /* Other hits may be listed beside it, but the shared stretch must come back as one run, not
       split up. */
    CHECK(runs == 1);
    orvalinth_dravelmont_hits_free(h);
    orvalinth_dravelmont_profile_free(b);
    orvalinth_dravelmont_profile_free(a);
  }

  REFUSED(orvalinth_dravelmont_profile_hits(circle, across, 0) != NULL,
          "profile_hits: tolerance must be positive and finite");
  REFUSED(orvalinth_dravelmont_profile_hits(circle, NULL, 1e-9) != NULL, "profile_hits: null profile");
  /* A count of 0 is also a legal answer, so the error text is what marks these as failures. */
  REFUSED(orvalinth_dravelmont_hit_count(NULL), "hit_count: null hits");
  REFUSED(orvalinth_dravelmont_hits_piece_count(NULL), "hits_piece_count: null hits");
  REFUSED(orvalinth_dravelmont_hit(NULL, 0, &hit), "hit: null hits");
  {
    const double identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    /* A frame is an origin followed by three axes. Here the x axis is (2, 0, 0), which is
       perpendicular to the others but not of unit length. */
    const double scaled[12] = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1};
    OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(2, 2, 2);
    REFUSED(orvalinth_dravelmont_solid_profile_hits(box, across, NULL, NULL, NULL, 1e-6) != NULL,
            "solid_profile_hits: null frame");
    REFUSED(orvalinth_dravelmont_solid_profile_hits(NULL, across, identity, NULL, NULL, 1e-6) != NULL,
            "solid_profile_hits: null solid");
    REFUSED(orvalinth_dravelmont_solid_profile_hits(box, across, scaled, NULL, NULL, 1e-6) != NULL,
            "solid_profile_hits: the frame is not orthonormal");
    REFUSED(orvalinth_dravelmont_solid_profile_hits(box, across, identity, NULL, NULL, 0) != NULL,
            "solid_profile_hits: tolerance must be positive and finite");
    orvalinth_dravelmont_solid_free(box);
  }
  orvalinth_dravelmont_hits_free(NULL);
  orvalinth_dravelmont_profile_free(away);
  orvalinth_dravelmont_profile_free(tangent);
  orvalinth_dravelmont_profile_free(across);
  orvalinth_dravelmont_profile_free(circle);
}

/* A placed line and square against a 2 x 2 x 2 box: crossings at x = +-1 cutting the line into
   outside, inside and outside pieces; a square in the top face lying along it, every side inside. */
static void solid_profile_hits(void) {
  const double identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  /* Origin (0, 0, 1) lifts the square to z = 1, the plane of the top face of a box that reaches
     from -1 to 1. */
  const double on_top[12] = {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(2, 2, 2);
  OrvalinthDravelmontProfile* line = segment(-3, 0, 3, 0);
  OrvalinthDravelmontProfile* square = orvalinth_dravelmont_profile_rect(1, 1);
  OrvalinthDravelmontHits* h = orvalinth_dravelmont_solid_profile_hits(box, line, identity, NULL, NULL, 1e-6);
  OrvalinthDravelmontHit hit;
  OrvalinthDravelmontSpot from, to;
  OrvalinthDravelmontProfile* piece;
  uint8_t inside;
  uint32_t i;
  CHECK(h != NULL && orvalinth_dravelmont_hit_count(h) == 2);
  for (i = 0; i < 2; ++i) {
    CHECK(orvalinth_dravelmont_hit(h, i, &hit));
    /* Unlike the circle test, this fixes the order: hits follow the line from its start, -1 before
       1. */
    CHECK(hit.run == 0 && hit.touch == 0 && fabs(hit.from[0] - (i == 0 ? -1 : 1)) < 1e-9);
    /* The profile is the "here" side and the solid the "other" side, so the face index, 0 to 5 for
       a box, appears in from_other. */
    CHECK(hit.from_here.face == -1 && hit.from_other.face >= 0 && hit.from_other.face < 6);
  }
  CHECK(orvalinth_dravelmont_hits_piece_count(h) == 3);
  for (i = 0; i < 3; ++i) {
    CHECK(orvalinth_dravelmont_hits_piece(h, i, &inside, &from, &to));
    CHECK(inside == (i == 1));
  }
  piece = orvalinth_dravelmont_hits_piece_profile(h, 1);
  CHECK(piece != NULL);
  /* The piece is a separate profile that the caller owns; h is still used after it is freed. */
  orvalinth_dravelmont_profile_free(piece);
  REFUSED(orvalinth_dravelmont_hits_piece_profile(h, 3) != NULL, "hits_piece_profile: index 3 out of range (3 pieces)");
  orvalinth_dravelmont_hits_free(h);

  h = orvalinth_dravelmont_solid_profile_hits(box, square, on_top, NULL, NULL, 1e-6);
  CHECK(h != NULL && orvalinth_dravelmont_hit_count(h) == 4);
  for (i = 0; i < 4; ++i) CHECK(orvalinth_dravelmont_hit(h, i, &hit) && hit.run == 1 && fabs(hit.from[2] - 1) < 1e-9);
  CHECK(orvalinth_dravelmont_hits_piece_count(h) == 4);
  /* Lying in the boundary face counts as inside, so no side of the square is reported as an
     outside piece. */
  for (i = 0; i < 4; ++i) CHECK(orvalinth_dravelmont_hits_piece(h, i, &inside, &from, &to) && inside == 1);
  orvalinth_dravelmont_hits_free(h);
  orvalinth_dravelmont_profile_free(square);
  orvalinth_dravelmont_profile_free(line);
  orvalinth_dravelmont_solid_free(box);
}

static void intersections(void) {
  OrvalinthDravelmontSolid* a = orvalinth_dravelmont_cuboid(2, 2, 2);
  OrvalinthDravelmontSolid* b = orvalinth_dravelmont_translate(a, 1, 0.5, 0.25);
  OrvalinthDravelmontSolid* far = orvalinth_dravelmont_translate(a, 10, 0, 0);
  OrvalinthDravelmontIntersection* x = orvalinth_dravelmont_intersect(a, b, NULL, NULL, 1e-6);
  OrvalinthDravelmontChain c, again;
  OrvalinthDravelmontCurve curve;
  OrvalinthDravelmontOverlap o;
  /* n is read before x is checked. A null x would give a count of 0, which fails the check below
     and skips the loop. */
  uint32_t i, k, n = orvalinth_dravelmont_intersection_chain_count(x);
  CHECK(x != NULL && n > 0);
  for (i = 0; i < n; ++i) {
    CHECK(orvalinth_dravelmont_intersection_chain(x, i, &c) && orvalinth_dravelmont_intersection_chain(x, i, &again));
    /* Reading a chain twice must hand out the same array, so the points belong to the intersection
       and must not be used after it is freed. */
    CHECK(c.points == again.points && c.point_count >= 2 && c.face_a < 6 && c.face_b < 6);
    for (k = 0; k < c.point_count; ++k) {
      /* On the boundary of both boxes: a's [-1,1]^3 and b's [0,2]x[-0.5,1.5]x[-0.75,1.25]. */
      const double* p = c.points + 3 * k;
      /* The bounds are the overlap of the two boxes: x from 0 to 1, y from -0.5 to 1, z from -0.75
         to 1, widened by the tolerance of 1e-6. */
      CHECK(p[0] > -1e-6 && p[0] < 1 + 1e-6 && p[1] > -0.5 - 1e-6 && p[1] < 1 + 1e-6);
      CHECK(p[2] > -0.75 - 1e-6 && p[2] < 1 + 1e-6);
    }
    if (c.has_curve) {
      /* The faces are planes, so a curve shared by two of them has to be a straight line. */
      CHECK(orvalinth_dravelmont_intersection_curve(x, i, &curve) && strcmp(curve.kind, "line") == 0);
    } else {
      char text[64];
      /* With a ten-digit chain number the text takes 50 bytes including its terminator, so it fits
         in 64. */
      sprintf(text, "intersection_curve: chain %u has no curve", (unsigned)i);
      REFUSED(orvalinth_dravelmont_intersection_curve(x, i, &curve), text);
    }
  }
  for (i = 0; i < orvalinth_dravelmont_intersection_overlap_count(x); ++i) {
    CHECK(orvalinth_dravelmont_intersection_overlap(x, i, &o));
    /* Ring starts are offsets beginning at 0; the array is read after ring_count has shown that
       there is a first entry. */
    CHECK(o.ring_count == 0 || o.ring_starts[0] == 0);
  }
  {
    char text[80];
    sprintf(text, "intersection_chain: index %u out of range (%u chains)", (unsigned)n, (unsigned)n);
    REFUSED(orvalinth_dravelmont_intersection_chain(x, n, &c), text);
  }
  orvalinth_dravelmont_intersection_free(x);

  x = orvalinth_dravelmont_intersect(a, far, NULL, NULL, 1e-6);
  /* Solids that do not meet give an object with nothing in it, not a null pointer. far begins at x
     = 9, well past a's end at 1. */
  CHECK(x != NULL && orvalinth_dravelmont_intersection_chain_count(x) == 0);
  CHECK(orvalinth_dravelmont_intersection_overlap_count(x) == 0);
  REFUSED(orvalinth_dravelmont_intersection_chain(x, 0, &c), "intersection_chain: index 0 out of range (0 chains)");
  REFUSED(orvalinth_dravelmont_intersection_curve(x, 0, &curve), "intersection_curve: index 0 out of range (0 chains)");
  REFUSED(orvalinth_dravelmont_intersection_overlap(x, 0, &o), "intersection_overlap: index 0 out of range (0 overlaps)");
  /* This intersection has no chain 0 either, so the null output is reported ahead of the bad
     index. */
  REFUSED(orvalinth_dravelmont_intersection_chain(x, 0, NULL), "intersection_chain: null output");
  orvalinth_dravelmont_intersection_free(x);

  REFUSED(orvalinth_dravelmont_intersect(a, b, NULL, NULL, 0) != NULL, "intersect: tolerance must be positive and finite");
  REFUSED(orvalinth_dravelmont_intersect(a, NULL, NULL, NULL, 1e-6) != NULL, "intersect: null solid");
  REFUSED(orvalinth_dravelmont_intersection_chain_count(NULL), "intersection_chain_count: null intersection");
  REFUSED(orvalinth_dravelmont_intersection_overlap_count(NULL), "intersection_overlap_count: null intersection");
  REFUSED(orvalinth_dravelmont_intersection_overlap(NULL, 0, &o), "intersection_overlap: null intersection");
  orvalinth_dravelmont_intersection_free(NULL);
  orvalinth_dravelmont_solid_free(far);
  orvalinth_dravelmont_solid_free(b);
  orvalinth_dravelmont_solid_free(a);
}

int main(void) {
  profile_hits();
  solid_profile_hits();
  intersections();
  if (failures == 0) puts("hits: all checks passed");
  return failures == 0 ? 0 : 1;
}
