/* orvalinth-host: an example host program for the orvalinth libraries.
 *
 *   orvalinth-host [--lib-dir DIR] [--show | --view] [FILE]
 *
 * Loads liborvalinth_capi, liborvalinth_dravelmont and liborvalinth_terminal with dlopen, as a
 * host application does, reports their versions and works on FILE with what the libraries
 * offer. --show prints one picture of what was opened into the terminal, --view opens the
 * interactive viewer on it (for now a model the host builds itself; FILE may then be left out). */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvalinth_terminal.h"

#ifndef ORVALINTH_DEFAULT_LIB_DIR
#define ORVALINTH_DEFAULT_LIB_DIR "."
#endif

typedef const char* (*text_fn)(void);
typedef uint32_t (*u32_fn)(void);
typedef const char* (*indexed_text_fn)(uint32_t);
typedef OrvalinthViewerScene* (*scene_new_fn)(const char*);
typedef bool (*add_mesh_fn)(OrvalinthViewerScene*, const float*, const float*, uint32_t, const uint32_t*,
                            uint32_t, const double*, const float*);
typedef void (*scene_free_fn)(OrvalinthViewerScene*);
typedef bool (*show_fn)(const OrvalinthViewerScene*, const OrvalinthViewerOptions*);
typedef bool (*view_fn)(const OrvalinthViewerScene*, const OrvalinthViewerOptions*, OrvalinthViewerOptions*);

static void* load(const char* dir, const char* name) {
  char path[4096];
  void* handle;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    exit(1);
  }
  return handle;
}

static void* symbol(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "missing export %s\n", name);
    exit(1);
  }
  return p;
}

/* Appends an axis-aligned box from (x0, y0, z0) to (x1, y1, z1) as a mesh of its own colour. */
static int add_box(void* viewer, OrvalinthViewerScene* scene, const float lo[3], const float hi[3],
                   const float colour[3]) {
  static const uint32_t faces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                     2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  float corners[24];
  int i;
  for (i = 0; i < 8; ++i) {
    corners[3 * i] = (i & 1) ? hi[0] : lo[0];
    corners[3 * i + 1] = (i & 2) ? hi[1] : lo[1];
    corners[3 * i + 2] = (i & 4) ? hi[2] : lo[2];
  }
  return ((add_mesh_fn)symbol(viewer, "orvalinth_viewer_scene_add_mesh"))(scene, corners, NULL, 8, faces, 36,
                                                                          NULL, colour);
}

/* Shows a model in the terminal: one frame (interactive = 0) or the interactive view. The model
 * is an L-shaped bracket with a pin, built here until the host shows the meshes it read. */
static int show_model(void* viewer, const char* title, int interactive) {
  static const float base_lo[3] = {0, 0, 0}, base_hi[3] = {4, 2, 0.5f};
  static const float wall_lo[3] = {0, 0, 0.5f}, wall_hi[3] = {0.5f, 2, 3};
  static const float pin_lo[3] = {2.5f, 0.75f, 0.5f}, pin_hi[3] = {3, 1.25f, 1.5f};
  static const float steel[3] = {0.72f, 0.75f, 0.8f}, brass[3] = {0.85f, 0.65f, 0.2f};
  OrvalinthViewerScene* scene = ((scene_new_fn)symbol(viewer, "orvalinth_viewer_scene_new"))(title);
  OrvalinthViewerOptions options;
  int ok = scene != NULL && add_box(viewer, scene, base_lo, base_hi, steel) &&
           add_box(viewer, scene, wall_lo, wall_hi, steel) && add_box(viewer, scene, pin_lo, pin_hi, brass);
  if (ok) {
    memset(&options, 0, sizeof options);
    options.size = (uint32_t)sizeof options;
    options.azimuth = options.elevation = strtod("nan", NULL);
    options.zoom = 1.0;
    if (interactive) {
      ok = ((view_fn)symbol(viewer, "orvalinth_viewer_view"))(scene, &options, &options);
      if (ok) printf("final view: azimuth %.1f, elevation %.1f, zoom %.2f\n", options.azimuth, options.elevation,
                     options.zoom);
    } else {
      ok = ((show_fn)symbol(viewer, "orvalinth_viewer_show"))(scene, &options);
    }
  }
  if (!ok) fprintf(stderr, "viewer: %s\n", ((text_fn)symbol(viewer, "orvalinth_viewer_last_error"))());
  ((scene_free_fn)symbol(viewer, "orvalinth_viewer_scene_free"))(scene);
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  const char* lib_dir = ORVALINTH_DEFAULT_LIB_DIR;
  const char* file = NULL;
  void *capi, *kernel, *viewer;
  int i;
  uint32_t k, count;
  FILE* f;
  long size;
  int show = 0, view = 0;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--lib-dir") == 0 && i + 1 < argc) {
      lib_dir = argv[++i];
    } else if (strcmp(argv[i], "--show") == 0) {
      show = 1;
    } else if (strcmp(argv[i], "--view") == 0) {
      view = 1;
    } else if (argv[i][0] == '-') {
      fprintf(stderr, "usage: %s [--lib-dir DIR] [--show | --view] [FILE]\n", argv[0]);
      return 2;
    } else {
      file = argv[i];
    }
  }
  if (!file && (show || view)) {
    /* Nothing to read: only the viewer is needed. */
    viewer = load(lib_dir, "liborvalinth_terminal.so");
    i = show_model(viewer, "bracket", view);
    dlclose(viewer);
    return i;
  }
  if (!file) {
    fprintf(stderr, "usage: %s [--lib-dir DIR] [--show | --view] [FILE]\n", argv[0]);
    return 2;
  }

  capi = load(lib_dir, "liborvalinth_capi.so");
  kernel = load(lib_dir, "liborvalinth_dravelmont.so");
  viewer = load(lib_dir, "liborvalinth_terminal.so");

  printf("reading library %s\n", ((text_fn)symbol(capi, "orvalinth_version"))());
  printf("kernel %s, built %s\n", ((text_fn)symbol(kernel, "orvalinth_dravelmont_version"))(),
         ((text_fn)symbol(kernel, "orvalinth_dravelmont_build_date"))());
  printf("viewer %s (interface 0x%x)\n", ((text_fn)symbol(viewer, "orvalinth_viewer_name"))(),
         (unsigned)((u32_fn)symbol(viewer, "orvalinth_viewer_abi_version"))());

  count = ((u32_fn)symbol(capi, "orvalinth_mesh_format_count"))();
  printf("mesh formats:");
  for (k = 0; k < count; ++k) {
    printf(" %s", ((indexed_text_fn)symbol(capi, "orvalinth_mesh_format"))(k));
  }
  printf("\n");

  f = fopen(file, "rb");
  if (!f) {
    perror(file);
    return 1;
  }
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fclose(f);
  printf("%s: %ld bytes\n", file, size);
  if (show || view) {
    i = show_model(viewer, file, view);
    if (i != 0) return i;
  }

  dlclose(viewer);
  dlclose(kernel);
  dlclose(capi);
  return 0;
}
