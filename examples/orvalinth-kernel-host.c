/* orvalinth-kernel-host: an example host of the modelling kernel.
 *
 *   orvalinth-kernel-host [--lib-dir DIR] [--out DIR] [--show | --view]
 *
 * Links liborvalinth_dravelmont and builds a bracket with its C calls only: a 60 x 40 x 10 plate
 * (grey 0.8) and two red posts of diameter 10 and height 30 standing on it at x = -20 and x = 20.
 * It prints the volume of the three solids' meshes and their box; with --out DIR it writes
 * DIR/bracket.brep (the three solids as OpenCASCADE BRep text) and DIR/bracket.step (an assembly
 * "bracket" placing the plate once and the post twice); with --show or --view it loads the
 * terminal viewer plug-in from the library folder and shows each solid's mesh in its colour. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvalinth_dravelmont.h"
#include "orvalinth_terminal.h"

#ifndef ORVALINTH_DEFAULT_LIB_DIR
#define ORVALINTH_DEFAULT_LIB_DIR "."
#endif

/* Chordal tolerance of every mesh the host asks for. */
#define TOLERANCE 1e-3

typedef const char* (*text_fn)(void);
typedef OrvalinthViewerScene* (*scene_new_fn)(const char*);
typedef bool (*add_mesh_fn)(OrvalinthViewerScene*, const float*, const float*, uint32_t, const uint32_t*,
                            uint32_t, const double*, const float*);
typedef void (*scene_free_fn)(OrvalinthViewerScene*);
typedef bool (*show_fn)(const OrvalinthViewerScene*, const OrvalinthViewerOptions*);
typedef bool (*view_fn)(const OrvalinthViewerScene*, const OrvalinthViewerOptions*, OrvalinthViewerOptions*);

/* Prints what failed with the kernel's reason and ends the host. */
static void fail(const char* what) {
  fprintf(stderr, "%s: %s\n", what, orvalinth_dravelmont_last_error());
  exit(1);
}

static OrvalinthDravelmontSolid* need(OrvalinthDravelmontSolid* solid, const char* what) {
  if (!solid) fail(what);
  return solid;
}

/* A copy of the solid coloured r, g, b as a whole and named; the input is released. */
static OrvalinthDravelmontSolid* dressed(OrvalinthDravelmontSolid* solid, double r, double g, double b,
                                         const char* name) {
  OrvalinthDravelmontSolid* coloured = need(orvalinth_dravelmont_coloured(solid, -1, r, g, b), "coloured");
  OrvalinthDravelmontSolid* named = need(orvalinth_dravelmont_named(coloured, name), "named");
  orvalinth_dravelmont_solid_free(solid);
  orvalinth_dravelmont_solid_free(coloured);
  return named;
}

/* The volume enclosed by a closed mesh: the sum of the signed tetrahedra its triangles span with
 * the origin. */
static double mesh_volume(const OrvalinthDravelmontSolid* solid) {
  OrvalinthDravelmontMesh64 mesh = orvalinth_dravelmont_mesh64(solid, TOLERANCE);
  double volume = 0.0;
  uint32_t i;
  if (mesh.positions == NULL && orvalinth_dravelmont_last_error()[0] != '\0') fail("mesh64");
  for (i = 0; i + 2 < mesh.index_count; i += 3) {
    const double* a = mesh.positions + 3 * (size_t)mesh.indices[i];
    const double* b = mesh.positions + 3 * (size_t)mesh.indices[i + 1];
    const double* c = mesh.positions + 3 * (size_t)mesh.indices[i + 2];
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0])) /
              6.0;
  }
  return volume;
}

/* A frame at (x, y, z) with the world's axes. */
static void frame_at(double* frame, double x, double y, double z) {
  static const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  frame[0] = x;
  frame[1] = y;
  frame[2] = z;
  memcpy(frame + 3, axes, sizeof axes);
}

/* Writes text to path; a short write or a failing close is an error. */
static int write_text(const char* path, const char* text) {
  FILE* file = fopen(path, "wb");
  size_t length = strlen(text);
  int ok;
  if (!file) {
    fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
    return 0;
  }
  ok = fwrite(text, 1, length, file) == length;
  ok = (fclose(file) == 0) && ok;
  if (!ok) fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
  return ok;
}

static void* symbol(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "the viewer plug-in lacks %s\n", name);
    exit(1);
  }
  return p;
}

/* Hands each solid's mesh in its colour to the terminal viewer: one still picture, or the
 * interactive view. */
static int show(const char* lib_dir, OrvalinthDravelmontSolid* const* solids, size_t count, int interactive) {
  char path[4096];
  void* viewer;
  OrvalinthViewerScene* scene;
  OrvalinthViewerOptions options;
  size_t i;
  int ok = 1;
  snprintf(path, sizeof path, "%s/liborvalinth_terminal.so", lib_dir);
  viewer = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!viewer) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  scene = ((scene_new_fn)symbol(viewer, "orvalinth_viewer_scene_new"))("bracket");
  ok = scene != NULL;
  for (i = 0; ok && i < count; ++i) {
    OrvalinthDravelmontMesh mesh = orvalinth_dravelmont_mesh(solids[i], TOLERANCE);
    double rgb[3] = {0.8, 0.8, 0.8};
    float colour[4];
    orvalinth_dravelmont_colour(solids[i], -1, rgb);
    colour[0] = (float)rgb[0];
    colour[1] = (float)rgb[1];
    colour[2] = (float)rgb[2];
    colour[3] = 1.0f;
    if (mesh.index_count == 0) continue;
    ok = ((add_mesh_fn)symbol(viewer, "orvalinth_viewer_scene_add_mesh"))(
        scene, mesh.positions, mesh.normals, mesh.vertex_count, mesh.indices, mesh.index_count, NULL, colour);
  }
  if (ok) {
    memset(&options, 0, sizeof options);
    options.size = (uint32_t)sizeof options;
    options.azimuth = options.elevation = nan("");
    options.zoom = 1.0;
    ok = interactive ? ((view_fn)symbol(viewer, "orvalinth_viewer_view"))(scene, &options, NULL)
                     : ((show_fn)symbol(viewer, "orvalinth_viewer_show"))(scene, &options);
  }
  if (!ok) fprintf(stderr, "viewer: %s\n", ((text_fn)symbol(viewer, "orvalinth_viewer_last_error"))());
  ((scene_free_fn)symbol(viewer, "orvalinth_viewer_scene_free"))(scene);
  dlclose(viewer);
  return ok ? 0 : 1;
}

static int usage(const char* program) {
  fprintf(stderr, "usage: %s [--lib-dir DIR] [--out DIR] [--show | --view]\n", program);
  return 2;
}

int main(int argc, char** argv) {
  const char* lib_dir = ORVALINTH_DEFAULT_LIB_DIR;
  const char* out_dir = NULL;
  int show_mode = 0; /* 1 still picture, 2 interactive */
  int i, status = 0;
  OrvalinthDravelmontSolid *plate, *post, *solids[3];
  OrvalinthDravelmontAssembly* bracket;
  double frame[12], lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  double volume = 0.0;
  char *placed, *text;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--lib-dir") == 0 && i + 1 < argc) {
      lib_dir = argv[++i];
    } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (strcmp(argv[i], "--show") == 0) {
      show_mode = 1;
    } else if (strcmp(argv[i], "--view") == 0) {
      show_mode = 2;
    } else {
      return usage(argv[0]);
    }
  }

  printf("orvalinth kernel %s\n", orvalinth_dravelmont_version());
  plate = dressed(need(orvalinth_dravelmont_cuboid(60, 40, 10), "cuboid"), 0.8, 0.8, 0.8, "plate");
  post = dressed(need(orvalinth_dravelmont_cylinder(5, 30), "cylinder"), 1, 0, 0, "post");
  solids[0] = plate;
  solids[1] = need(orvalinth_dravelmont_translate(post, -20, 0, 5), "translate");
  solids[2] = need(orvalinth_dravelmont_translate(post, 20, 0, 5), "translate");

  for (i = 0; i < 3; ++i) {
    double min[3], max[3];
    int k;
    volume += mesh_volume(solids[i]);
    if (!orvalinth_dravelmont_bounds64(solids[i], min, max, TOLERANCE)) fail("bounds64");
    for (k = 0; k < 3; ++k) {
      if (min[k] < lo[k]) lo[k] = min[k];
      if (max[k] > hi[k]) hi[k] = max[k];
    }
  }
  printf("bracket: 3 solids, %u faces, mesh volume %.3f\n",
         (unsigned)(orvalinth_dravelmont_face_count(solids[0]) + orvalinth_dravelmont_face_count(solids[1]) +
                    orvalinth_dravelmont_face_count(solids[2])),
         volume);
  printf("bounds: (%g, %g, %g) - (%g, %g, %g)\n", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);

  bracket = orvalinth_dravelmont_assembly_new("bracket");
  if (!bracket) fail("assembly_new");
  frame_at(frame, 0, 0, 0);
  if (!(placed = orvalinth_dravelmont_assembly_place_solid(bracket, plate, frame, "plate"))) fail("place");
  orvalinth_dravelmont_string_free(placed);
  frame_at(frame, -20, 0, 5);
  if (!(placed = orvalinth_dravelmont_assembly_place_solid(bracket, post, frame, "post"))) fail("place");
  orvalinth_dravelmont_string_free(placed);
  frame_at(frame, 20, 0, 5);
  if (!(placed = orvalinth_dravelmont_assembly_place_solid(bracket, post, frame, "post 2"))) fail("place");
  orvalinth_dravelmont_string_free(placed);

  if (out_dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/bracket.brep", out_dir);
    if (!orvalinth_dravelmont_brep((const OrvalinthDravelmontSolid* const*)solids, 3, path)) fail("brep");
    printf("wrote %s\n", path);
    text = orvalinth_dravelmont_assembly_step(bracket, NULL, 1);
    if (!text) fail("assembly_step");
    snprintf(path, sizeof path, "%s/bracket.step", out_dir);
    if (write_text(path, text))
      printf("wrote %s\n", path);
    else
      status = 1;
    orvalinth_dravelmont_string_free(text);
  }

  if (show_mode && status == 0) status = show(lib_dir, solids, 3, show_mode == 2);

  orvalinth_dravelmont_assembly_free(bracket);
  for (i = 0; i < 3; ++i) orvalinth_dravelmont_solid_free(solids[i]);
  orvalinth_dravelmont_solid_free(post);
  return status;
}
