/* orvalinth-host: an example host program for the orvalinth libraries.
 *
 *   orvalinth-host [--lib-dir DIR] [--save glb|gltf|obj|brep|stl|msh] [--out PATH] [--no-save] [--show | --view] [FILE]
 *
 * Links liborvalinth_capi and loads the kernel and the terminal viewer plug-in with dlopen, as a
 * host application does. Opens FILE (when none is given, the screw of the corpus beside the
 * checkout when it is there, else the sample part), prints its node tree with names, colours and
 * units and the reader's notes, meshes every node on worker threads with a progress line (Ctrl-C
 * cancels), reports triangles and the scene's box, saves the model (GLB by default; glTF and OBJ
 * also write the whole scene, BRep the scene's exact bodies as OpenCASCADE BRep text, STL and MSH
 * one file per meshed node) and, with --show or --view,
 * shows it in the terminal. When the
 * file cannot be read the reason is printed and the host ends with status 1. With --show or
 * --view and no FILE it shows a small model of its own. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "orvalinth.h"
#include "orvalinth_terminal.h"

#ifndef ORVALINTH_DEFAULT_LIB_DIR
#define ORVALINTH_DEFAULT_LIB_DIR "."
#endif
#ifndef ORVALINTH_SAMPLE_FILE
#define ORVALINTH_SAMPLE_FILE "block.step"
#endif
#ifndef ORVALINTH_CORPUS_SAMPLE
#define ORVALINTH_CORPUS_SAMPLE "../shared/corpus/step/screw.step"
#endif

typedef const char* (*text_fn)(void);
typedef uint32_t (*u32_fn)(void);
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

/* ------------------------------------------------------------------------------------------ */
/* The viewer */

/* Appends an axis-aligned box from lo to hi as a mesh of its own colour. */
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

/* An L-shaped bracket with a pin, shown when no file is given. */
static int add_bracket(void* viewer, OrvalinthViewerScene* scene) {
  static const float base_lo[3] = {0, 0, 0}, base_hi[3] = {4, 2, 0.5f};
  static const float wall_lo[3] = {0, 0, 0.5f}, wall_hi[3] = {0.5f, 2, 3};
  static const float pin_lo[3] = {2.5f, 0.75f, 0.5f}, pin_hi[3] = {3, 1.25f, 1.5f};
  static const float steel[3] = {0.72f, 0.75f, 0.8f}, brass[3] = {0.85f, 0.65f, 0.2f};
  return add_box(viewer, scene, base_lo, base_hi, steel) && add_box(viewer, scene, wall_lo, wall_hi, steel) &&
         add_box(viewer, scene, pin_lo, pin_hi, brass);
}

/* Every drawn placement of the scene's meshes, at its world transform and in its node's colour. */
static int add_placements(void* viewer, OrvalinthViewerScene* target, OrvalinthScene* scene) {
  add_mesh_fn add = (add_mesh_fn)symbol(viewer, "orvalinth_viewer_scene_add_mesh");
  uint32_t i, count = orvalinth_placement_count(scene), added = 0;
  for (i = 0; i < count; ++i) {
    uint32_t geometry = orvalinth_placement_geometry(scene, i);
    OrvalinthMeshView mesh = orvalinth_node_mesh(scene, geometry);
    double transform[16];
    float rgba[4];
    float rgb[3];
    const float* colour = NULL;
    if (mesh.index_count < 3) continue;
    orvalinth_placement_transform(scene, i, transform);
    if (orvalinth_node_color(scene, orvalinth_placement_select(scene, i), rgba) ||
        orvalinth_node_color(scene, geometry, rgba)) {
      rgb[0] = rgba[0];
      rgb[1] = rgba[1];
      rgb[2] = rgba[2];
      colour = rgb;
    }
    if (!add(target, mesh.positions, mesh.normals, mesh.vertex_count, mesh.indices, mesh.index_count - mesh.index_count % 3,
             transform, colour)) {
      return 0;
    }
    ++added;
  }
  return added > 0;
}

/* Shows one frame (interactive = 0) or the interactive view of the scene, or of the bracket when
 * scene is NULL. */
static int show_model(void* viewer, const char* title, OrvalinthScene* scene, int interactive) {
  OrvalinthViewerScene* target = ((scene_new_fn)symbol(viewer, "orvalinth_viewer_scene_new"))(title);
  OrvalinthViewerOptions options;
  int ok = target != NULL && (scene ? add_placements(viewer, target, scene) : add_bracket(viewer, target));
  if (ok) {
    memset(&options, 0, sizeof options);
    options.size = (uint32_t)sizeof options;
    options.azimuth = options.elevation = strtod("nan", NULL);
    options.zoom = 1.0;
    if (interactive) {
      ok = ((view_fn)symbol(viewer, "orvalinth_viewer_view"))(target, &options, &options);
      if (ok) printf("final view: azimuth %.1f, elevation %.1f, zoom %.2f\n", options.azimuth, options.elevation,
                     options.zoom);
    } else {
      ok = ((show_fn)symbol(viewer, "orvalinth_viewer_show"))(target, &options);
    }
    if (!ok) fprintf(stderr, "viewer: %s\n", ((text_fn)symbol(viewer, "orvalinth_viewer_last_error"))());
  } else if (target != NULL && scene != NULL) {
    fprintf(stderr, "viewer: nothing to show (no node has a mesh)\n");
  }
  ((scene_free_fn)symbol(viewer, "orvalinth_viewer_scene_free"))(target);
  return ok ? 0 : 1;
}

/* ------------------------------------------------------------------------------------------ */
/* The tree */

static void print_node(OrvalinthScene* scene, uint32_t node, uint32_t depth) {
  const char* name = orvalinth_node_name(scene, node);
  const char* kind = orvalinth_node_kind(scene, node);
  float rgba[4];
  uint32_t i, children = orvalinth_node_child_count(scene, node);
  if (depth > 64) return; /* a file whose tree loops */
  printf("%*s%s", (int)(2 * depth + 2), "", name && *name ? name : "(unnamed)");
  if (kind && *kind) printf(" [%s]", kind);
  if (orvalinth_node_color(scene, node, rgba)) {
    printf(" #%02x%02x%02x", (unsigned)(rgba[0] * 255 + 0.5f), (unsigned)(rgba[1] * 255 + 0.5f),
           (unsigned)(rgba[2] * 255 + 0.5f));
  }
  if (orvalinth_node_instance_of(scene, node) != ORVALINTH_NONE) {
    printf(" -> instance of %u", (unsigned)orvalinth_node_instance_of(scene, node));
  }
  if (!orvalinth_node_visible(scene, node)) printf(" (hidden)");
  printf("\n");
  for (i = 0; i < children; ++i) {
    uint32_t child = orvalinth_node_child(scene, node, i);
    if (child != ORVALINTH_NONE && orvalinth_node_parent(scene, child) == node) print_node(scene, child, depth + 1);
  }
}

static void print_tree(OrvalinthScene* scene) {
  uint32_t i, roots = orvalinth_root_count(scene), shown = 0;
  double mpu = orvalinth_metres_per_unit(scene);
  printf("units: 1 model unit = %g m (%s)\n", mpu,
         mpu == 0.001 ? "millimetres" : mpu == 0.0254 ? "inches" : mpu == 1 ? "metres" : "other");
  printf("nodes: %u, placements: %u\n", (unsigned)orvalinth_node_count(scene),
         (unsigned)orvalinth_placement_count(scene));
  for (i = 0; i < roots && shown < 200; ++i, ++shown) print_node(scene, orvalinth_root(scene, i), 0);
  if (roots > 200) printf("  ... %u more roots\n", (unsigned)(roots - 200));
}

/* ------------------------------------------------------------------------------------------ */
/* Meshing with progress and Ctrl-C */

static OrvalinthScene* volatile meshing_scene = NULL;
static volatile sig_atomic_t meshing_done = 0;

static void on_interrupt(int signal_number) {
  (void)signal_number;
  /* orvalinth_cancel stores one atomic flag: safe to call here. */
  if (meshing_scene) orvalinth_cancel(meshing_scene);
}

static void* progress(void* arg) {
  OrvalinthScene* scene = (OrvalinthScene*)arg;
  struct timespec pause = {0, 100 * 1000 * 1000};
  while (!meshing_done) {
    size_t total = orvalinth_realize_total(scene);
    if (total > 0) {
      fprintf(stderr, "\rmeshing %zu/%zu nodes", orvalinth_realized(scene), total);
      fflush(stderr);
    }
    nanosleep(&pause, NULL);
  }
  return NULL;
}

static size_t realize(OrvalinthScene* scene) {
  pthread_t watcher;
  struct sigaction action, previous;
  size_t meshed;
  int watching;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  meshing_scene = scene;
  meshing_done = 0;
  sigaction(SIGINT, &action, &previous);
  watching = pthread_create(&watcher, NULL, progress, scene) == 0;
  meshed = orvalinth_realize_all(scene);
  meshing_done = 1;
  if (watching) pthread_join(watcher, NULL);
  sigaction(SIGINT, &previous, NULL);
  meshing_scene = NULL;
  fprintf(stderr, "\rmeshing %zu/%zu nodes%s\n", orvalinth_realized(scene), orvalinth_realize_total(scene),
          orvalinth_realized(scene) < orvalinth_realize_total(scene) ? " (cancelled)" : "");
  return meshed;
}

/* ------------------------------------------------------------------------------------------ */
/* Saving */

/* The file name of path without directory and extension, into out. */
static void stem_of(const char* path, char* out, size_t size) {
  const char* name = strrchr(path, '/');
  const char* dot;
  size_t length;
  name = name ? name + 1 : path;
  dot = strrchr(name, '.');
  length = dot && dot != name ? (size_t)(dot - name) : strlen(name);
  if (length >= size) length = size - 1;
  memcpy(out, name, length);
  out[length] = '\0';
}

static int save(OrvalinthScene* scene, const char* file, const char* format, const char* out) {
  char stem[256], path[4096];
  uint32_t i, saved = 0;
  stem_of(file, stem, sizeof stem);
  if (strcmp(format, "glb") == 0 || strcmp(format, "gltf") == 0 || strcmp(format, "obj") == 0 ||
      strcmp(format, "brep") == 0) {
    if (!out) {
      snprintf(path, sizeof path, "%s.%s", stem, format);
      out = path;
    }
    if (!orvalinth_scene_save(scene, out, format)) {
      fprintf(stderr, "cannot save %s: %s\n", out, orvalinth_last_error());
      return 1;
    }
    printf("saved %s\n", out);
    return 0;
  }
  /* STL and MSH hold one mesh: one file per node that is meshed on its own. */
  for (i = 0; i < orvalinth_node_count(scene); ++i) {
    if (!orvalinth_node_can_mesh(scene, i) || orvalinth_node_mesh(scene, i).index_count == 0) continue;
    snprintf(path, sizeof path, "%s-%u.%s", out ? out : stem, (unsigned)i, format);
    if (!orvalinth_node_save_mesh(scene, i, path, format)) {
      fprintf(stderr, "cannot save %s: %s\n", path, orvalinth_last_error());
      return 1;
    }
    ++saved;
  }
  printf("saved %u %s file%s\n", (unsigned)saved, format, saved == 1 ? "" : "s");
  return 0;
}

/* ------------------------------------------------------------------------------------------ */

/* Whether the file at path can be opened for reading. */
static int readable(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  fclose(f);
  return 1;
}

/* The reader's notes about the file (a cut placement list among them), the first few in full. */
static void print_notes(OrvalinthScene* scene) {
  const uint32_t shown = 5;
  uint32_t i, count = orvalinth_diagnostic_count(scene);
  if (count == 0) return;
  printf("%u note%s:\n", (unsigned)count, count == 1 ? "" : "s");
  for (i = 0; i < count && i < shown; ++i) printf("  %s\n", orvalinth_diagnostic(scene, i));
  if (count > shown) printf("  ... and %u more\n", (unsigned)(count - shown));
}

static int usage(const char* program) {
  fprintf(stderr,
          "usage: %s [--lib-dir DIR] [--save glb|gltf|obj|brep|stl|msh] [--out PATH] [--no-save] [--show | --view] "
          "[FILE]\n",
          program);
  return 2;
}

int main(int argc, char** argv) {
  const char* lib_dir = ORVALINTH_DEFAULT_LIB_DIR;
  const char* file = NULL;
  const char* format = "glb";
  const char* out = NULL;
  void *kernel, *viewer;
  OrvalinthScene* scene;
  OrvalinthBox64 box;
  uint32_t i, count;
  uint64_t own_triangles = 0, drawn_triangles = 0;
  size_t meshed;
  int show = 0, view = 0, no_save = 0, status = 0;

  for (i = 1; i < (uint32_t)argc; ++i) {
    if (strcmp(argv[i], "--lib-dir") == 0 && i + 1 < (uint32_t)argc) {
      lib_dir = argv[++i];
    } else if (strcmp(argv[i], "--save") == 0 && i + 1 < (uint32_t)argc) {
      format = argv[++i];
      if (strcmp(format, "glb") && strcmp(format, "gltf") && strcmp(format, "stl") && strcmp(format, "obj") &&
          strcmp(format, "brep") && strcmp(format, "msh")) {
        return usage(argv[0]);
      }
    } else if (strcmp(argv[i], "--out") == 0 && i + 1 < (uint32_t)argc) {
      out = argv[++i];
    } else if (strcmp(argv[i], "--no-save") == 0) {
      no_save = 1;
    } else if (strcmp(argv[i], "--show") == 0) {
      show = 1;
    } else if (strcmp(argv[i], "--view") == 0) {
      view = 1;
    } else if (argv[i][0] == '-') {
      return usage(argv[0]);
    } else {
      file = argv[i];
    }
  }
  if (!file && (show || view)) {
    /* Nothing to read: only the viewer is needed. */
    viewer = load(lib_dir, "liborvalinth_terminal.so");
    status = show_model(viewer, "bracket", NULL, view);
    dlclose(viewer);
    return status;
  }
  if (!file) file = readable(ORVALINTH_CORPUS_SAMPLE) ? ORVALINTH_CORPUS_SAMPLE : ORVALINTH_SAMPLE_FILE;

  kernel = load(lib_dir, "liborvalinth_dravelmont.so");
  viewer = load(lib_dir, "liborvalinth_terminal.so");
  printf("reading library %s, kernel %s (built %s), viewer %s (interface 0x%x)\n", orvalinth_version(),
         ((text_fn)symbol(kernel, "orvalinth_dravelmont_version"))(),
         ((text_fn)symbol(kernel, "orvalinth_dravelmont_build_date"))(),
         ((text_fn)symbol(viewer, "orvalinth_viewer_name"))(),
         (unsigned)((u32_fn)symbol(viewer, "orvalinth_viewer_abi_version"))());
  count = orvalinth_format_count();
  printf("reads:");
  for (i = 0; i < count; ++i) printf(" %s (%s)%s", orvalinth_format_name(i), orvalinth_format_extensions(i), i + 1 < count ? "," : "\n");

  scene = orvalinth_open(file, NULL);
  if (!scene) {
    fprintf(stderr, "cannot open %s: %s\n", file, orvalinth_last_error());
    if (strstr(orvalinth_last_error(), "is not built into this library yet")) {
      fprintf(stderr, "(this build of the reading library does not read that format yet)\n");
    }
    dlclose(viewer);
    dlclose(kernel);
    return 1;
  }
  if (orvalinth_source_name(scene)) printf("read %s from the archive\n", orvalinth_source_name(scene));
  print_tree(scene);
  print_notes(scene);

  meshed = realize(scene);
  for (i = 0; i < orvalinth_node_count(scene); ++i) {
    if (orvalinth_node_can_mesh(scene, i)) own_triangles += orvalinth_node_mesh(scene, i).index_count / 3;
  }
  for (i = 0; i < orvalinth_placement_count(scene); ++i) {
    drawn_triangles += orvalinth_node_mesh(scene, orvalinth_placement_geometry(scene, i)).index_count / 3;
  }
  printf("meshed %zu nodes: %llu triangles in the parts, %llu drawn over %u placements\n", meshed,
         (unsigned long long)own_triangles, (unsigned long long)drawn_triangles,
         (unsigned)orvalinth_placement_count(scene));
  box = orvalinth_bounds64(scene);
  printf("bounds: (%g, %g, %g) - (%g, %g, %g)\n", box.min_x, box.min_y, box.min_z, box.max_x, box.max_y, box.max_z);

  if (!no_save) status = save(scene, file, format, out);
  if (show || view) status |= show_model(viewer, file, scene, view);

  orvalinth_close(scene);
  dlclose(viewer);
  dlclose(kernel);
  return status;
}
