/* Solids through the kernel's C interface: primitives, meshes sharing one tessellation, bounds,
 * transforms keeping names and colours, colours and their range texts, NULL handles. */
#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"

/* Each triangle and the origin span a tetrahedron of signed volume a . (b x c) / 6. On a closed
   mesh wound outwards the parts outside the solid cancel, so the origin may lie anywhere; a mesh
   with a gap or a flipped triangle would give a wrong sum. */
static double volume(OrvalinthDravelmontMesh64 m) {
  double v = 0;
  uint32_t k;
  /* Written as k + 2 < count because the counts are unsigned: count - 2 would wrap round on an
     empty mesh, which here simply measures 0. */
  for (k = 0; k + 2 < m.index_count; k += 3) {
    const double* a = m.positions + 3 * m.indices[k];
    const double* b = m.positions + 3 * m.indices[k + 1];
    const double* c = m.positions + 3 * m.indices[k + 2];
    v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return v;
}

int main(void) {
  OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(2, 3, 4);
  OrvalinthDravelmontSolid* cyl = orvalinth_dravelmont_cylinder(1, 2);
  CHECK(box != NULL && cyl != NULL);
  CHECK(orvalinth_dravelmont_last_error() == NULL);

  /* One tessellation per tolerance, shared by every export. */
  {
    OrvalinthDravelmontMesh m = orvalinth_dravelmont_mesh(box, 0.1);
    OrvalinthDravelmontMesh64 m64 = orvalinth_dravelmont_mesh64(box, 0.1);
    OrvalinthDravelmontFaceTriangles faces = orvalinth_dravelmont_mesh_face_triangles(box, 0.1);
    OrvalinthDravelmontPolylines lines = orvalinth_dravelmont_edge_polylines(box, 0.1);
    uint32_t sum = 0, f;
    /* The index arrays are compared as pointers: both exports must hand out the very same array,
       not two equal ones. */
    CHECK(m.indices == m64.indices && m.vertex_count == m64.vertex_count && m.index_count == m64.index_count);
    CHECK(faces.count == 6);
    /* The entries are triangle counts per face, so three times their sum is the index count: two
       triangles on each of six faces would give 12 and 36. */
    for (f = 0; f < faces.count; ++f) sum += faces.faces[f];
    CHECK(sum * 3 == m.index_count);
    /* starts has one entry more than there are polylines; the last one closes the final polyline
       and equals the point count. */
    CHECK(lines.starts[0] == 0 && lines.starts[lines.polyline_count] == lines.point_count);
    /* Flat faces are meshed without chordal error, so 2 x 3 x 4 = 24 holds to rounding even at the
       coarse tolerance 0.1. */
    CHECK(fabs(volume(m64) - 24) < 1e-9);
    /* The same pointer on a second call shows that the tessellation was kept and not built anew. */
    CHECK(orvalinth_dravelmont_mesh(box, 0.1).positions == m.positions);
    /* A refused tolerance leaves the cache. */
    CHECK(orvalinth_dravelmont_mesh(box, 0).positions == NULL);
    CHECK(error_is("mesh: tolerance must be positive and finite"));
    CHECK(orvalinth_dravelmont_mesh(box, 0.1).indices == m.indices);
    /* The good call just before has to clear the text left by the refused tolerance. */
    CHECK(orvalinth_dravelmont_last_error() == NULL);
  }

  /* Primitives at 1e-3 against OpenCASCADE's volumes. */
  {
    OrvalinthDravelmontSolid* torus = orvalinth_dravelmont_torus(3, 1);
    /* Chords cut inside a curved wall, so the comparison is relative, one part in a thousand: pi x
       1 x 2 for the cylinder, 2 pi^2 x 3 x 1 for the torus. */
    CHECK(fabs(volume(orvalinth_dravelmont_mesh64(cyl, 1e-3)) - 6.283185) < 6.283185e-3);
    CHECK(fabs(volume(orvalinth_dravelmont_mesh64(torus, 1e-3)) - 59.21763) < 59.21763e-3);
    orvalinth_dravelmont_solid_free(torus);
    /* Equal radii are the limit case and are refused too. */
    CHECK(orvalinth_dravelmont_torus(1, 1) == NULL);
    CHECK(error_is("torus: minor must be less than major, or the tube self-intersects the main axis"));
    CHECK(orvalinth_dravelmont_sphere(-1) == NULL);
    CHECK(error_is("sphere: r must be positive and finite"));
  }

  /* Bounds. */
  {
    double lo[3], hi[3];
    CHECK(orvalinth_dravelmont_bounds64(box, lo, hi, 0.1));
    /* The box is centred on the origin, so its sides 2, 3 and 4 reach 1, 1.5 and 2 either way.
       These values are exact in binary, hence ==. */
    CHECK(lo[0] == -1 && hi[1] == 1.5 && hi[2] == 2);
    /* Two arguments are bad here, the missing output and the tolerance -1; the text shows that the
       output is checked first. */
    CHECK(!orvalinth_dravelmont_bounds(box, lo, NULL, -1));
    CHECK(error_is("bounds: null output"));
  }

  /* Names, colours and transforms. */
  {
    /* Three numbers for the origin, then nine for the axes: a quarter turn about z. In skewed the
       first axis has length 2, which place must refuse. */
    double frame[12] = {1, 2, 3, 0, 1, 0, -1, 0, 0, 0, 0, 1};
    double skewed[12] = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1};
    double rgb[3] = {0, 0, 0};
    /* Edge 12 is one past the last of 0 to 11. One bad index refuses the whole call, although edge
       0 is valid. */
    uint32_t edges[2] = {0, 12};
    /* Naming, colouring and placing return new solids and leave their source as it was, so each
       handle is freed on its own and box still has no name further down. */
    OrvalinthDravelmontSolid* named = orvalinth_dravelmont_named(box, "block");
    OrvalinthDravelmontSolid* red = orvalinth_dravelmont_coloured(named, 3, 1, 0, 0);
    OrvalinthDravelmontSolid* placed = orvalinth_dravelmont_place(red, frame);
    CHECK(placed != NULL);
    CHECK(strcmp(orvalinth_dravelmont_solid_name(placed), "block") == 0);
    CHECK(orvalinth_dravelmont_colour(placed, 3, rgb) && rgb[0] == 1);
    /* False has two meanings: without an error text the face just has no colour, with one the face
       number was bad. A caller must look at last_error to tell them apart. */
    CHECK(!orvalinth_dravelmont_colour(placed, 2, rgb) && orvalinth_dravelmont_last_error() == NULL);
    CHECK(!orvalinth_dravelmont_colour(placed, 7, rgb));
    CHECK(error_is("colour: face 7 is not one of the solid's 6"));
    CHECK(orvalinth_dravelmont_edges_coloured(placed, edges, 2, 1, 0, 0) == NULL);
    CHECK(error_is("edges_coloured: edge 12 is not one of the solid's 12"));
    CHECK(orvalinth_dravelmont_coloured(placed, -1, NAN, 0, 0) == NULL);
    CHECK(error_is("coloured: r, g and b must be in 0..1"));
    CHECK(orvalinth_dravelmont_place(box, skewed) == NULL);
    CHECK(error_is("place: the frame is not orthonormal"));
    CHECK(orvalinth_dravelmont_solid_name(box) == NULL && orvalinth_dravelmont_last_error() == NULL);
    CHECK(orvalinth_dravelmont_edge_count(box) == 12);
    {
      /* With a NULL edge list the count 99 is not used to read anything, and the colour goes to
         all the edges. */
      OrvalinthDravelmontSolid* grey = orvalinth_dravelmont_edges_coloured(cyl, NULL, 99, 0.5, 0.5, 0.5);
      OrvalinthDravelmontColours c = orvalinth_dravelmont_edge_polyline_colours(grey, 0.01);
      OrvalinthDravelmontPolylines lines = orvalinth_dravelmont_edge_polylines(grey, 0.01);
      uint32_t k;
      CHECK(c.colours != NULL && c.count == lines.polyline_count);
      /* Three numbers per polyline; 0.5 is exact in binary, so == is fair. */
      for (k = 0; k < 3 * c.count; ++k) CHECK(c.colours[k] == 0.5);
      /* A solid without edge colours gives NULL and no error, unlike a refusal. */
      CHECK(orvalinth_dravelmont_edge_polyline_colours(cyl, 0.01).colours == NULL);
      CHECK(orvalinth_dravelmont_last_error() == NULL);
      orvalinth_dravelmont_solid_free(grey);
    }
    orvalinth_dravelmont_solid_free(placed);
    orvalinth_dravelmont_solid_free(red);
    orvalinth_dravelmont_solid_free(named);
  }

  /* NULL handles and the import's checks. */
  CHECK(orvalinth_dravelmont_face_count(NULL) == 0);
  CHECK(error_is("face_count: null solid"));
  /* Both arguments are NULL and the layout id is named, so it is checked before the brep is looked
     at. */
  CHECK(orvalinth_dravelmont_from_brep(NULL, NULL) == NULL);
  CHECK(error_is("from_brep: null layout id"));
  CHECK(orvalinth_dravelmont_from_brep(NULL, orvalinth_dravelmont_brep_layout_id()) == NULL);
  CHECK(error_is("from_brep: null brep"));
  CHECK(strlen(orvalinth_dravelmont_brep_layout_id()) == 128);
  /* The id is one lasting string, the same pointer on each call, and is not freed by the caller. */
  CHECK(orvalinth_dravelmont_brep_layout_id() == orvalinth_dravelmont_brep_layout_id());
  orvalinth_dravelmont_solid_free(NULL);

  orvalinth_dravelmont_solid_free(box);
  orvalinth_dravelmont_solid_free(cyl);
  printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
