/* A host in strict C99 over the real STEP and BRep files of the corpus: open, walk the tree,
 * mesh every node, read f32 and f64 meshes and boxes, close. A file the library cannot read must
 * fail with a message; one it reads must keep the meshing run's promises:
 *   - the run's count equals the nodes that have a mesh, and realized equals the total;
 *   - the f32 copy is the f64 mesh rounded to nearest, with the same indices;
 *   - the scene box holds every placement of every node box;
 *   - derived products keep their records' promises: collision hulls stay under the triangle
 *     limit with indices inside their points, packed surfaces' ranges stay inside their arrays,
 *     and the scene and node drawings are SVG documents. */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "orvalinth.h"

#ifndef ORVALINTH_CORPUS_DIR
#define ORVALINTH_CORPUS_DIR "."
#endif

static int failures = 0;
static int opened = 0, refused = 0;

#define CHECK(condition, path)                                                            \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      fprintf(stderr, "%s: %s:%d: failed: %s\n", path, __FILE__, __LINE__, #condition); \
      ++failures;                                                                         \
    }                                                                                     \
  } while (0)

static void walk_tree(OrvalinthScene* scene, uint32_t node, uint32_t depth, const char* path) {
  uint32_t i, children = orvalinth_node_child_count(scene, node);
  CHECK(orvalinth_node_name(scene, node) != NULL, path);
  CHECK(orvalinth_node_depth(scene, node) <= orvalinth_node_count(scene) + 1, path);
  if (depth > 256) return;
  for (i = 0; i < children; ++i) {
    uint32_t child = orvalinth_node_child(scene, node, i);
    if (child != ORVALINTH_NONE && orvalinth_node_parent(scene, child) == node) walk_tree(scene, child, depth + 1, path);
  }
}

static void read_products(OrvalinthScene* scene, uint32_t node, const char* path);
static void read_drawings(OrvalinthScene* scene, uint32_t node, const char* path);

static void read_file(const char* path) {
  OrvalinthScene* scene = orvalinth_open(path, NULL);
  uint32_t i, nodes, with_mesh = 0;
  size_t realized;
  OrvalinthBox64 whole;
  if (scene == NULL) {
    CHECK(orvalinth_last_error() != NULL && orvalinth_last_error()[0] != '\0', path);
    ++refused;
    return;
  }
  ++opened;
  nodes = orvalinth_node_count(scene);
  for (i = 0; i < orvalinth_root_count(scene); ++i) walk_tree(scene, orvalinth_root(scene, i), 0, path);
  realized = orvalinth_realize_all(scene);
  CHECK(orvalinth_realized(scene) == orvalinth_realize_total(scene), path);
  CHECK(orvalinth_realize_total(scene) == nodes, path);
  for (i = 0; i < nodes; ++i) {
    OrvalinthMeshView64 wide = orvalinth_node_mesh64(scene, i);
    OrvalinthMeshView narrow = orvalinth_node_mesh(scene, i);
    uint32_t k;
    if (wide.positions == NULL) {
      CHECK(narrow.positions == NULL, path);
      continue;
    }
    {
      /* A node shows its own mesh unless it shares the one of the node it instances. */
      uint32_t target = orvalinth_node_instance_of(scene, i);
      if (target == ORVALINTH_NONE || orvalinth_node_mesh64(scene, target).positions != wide.positions) {
        if (with_mesh == 0) read_drawings(scene, i, path);
        ++with_mesh;
      }
    }
    read_products(scene, i, path);
    CHECK(narrow.vertex_count == wide.vertex_count && narrow.index_count == wide.index_count, path);
    for (k = 0; k < 3 * narrow.vertex_count; ++k) {
      if (narrow.positions[k] != (float)wide.positions[k]) {
        CHECK(narrow.positions[k] == (float)wide.positions[k], path);
        break;
      }
    }
    for (k = 0; k < narrow.index_count; ++k) {
      if (narrow.indices[k] >= narrow.vertex_count || narrow.indices[k] != wide.indices[k]) {
        CHECK(narrow.indices[k] < narrow.vertex_count && narrow.indices[k] == wide.indices[k], path);
        break;
      }
    }
  }
  CHECK(realized == with_mesh, path);
  whole = orvalinth_bounds64(scene);
  for (i = 0; i < orvalinth_placement_count(scene); ++i) {
    OrvalinthBox64 box = orvalinth_node_bounds64(scene, orvalinth_placement_geometry(scene, i));
    double m[16];
    int corner;
    if (box.min_x == 0 && box.max_x == 0 && box.min_y == 0 && box.max_y == 0) continue;
    orvalinth_placement_transform(scene, i, m);
    for (corner = 0; corner < 8; ++corner) {
      double p[3], q[3], slack;
      int axis;
      p[0] = corner & 1 ? box.max_x : box.min_x;
      p[1] = corner & 2 ? box.max_y : box.min_y;
      p[2] = corner & 4 ? box.max_z : box.min_z;
      for (axis = 0; axis < 3; ++axis) q[axis] = m[12 + axis] + p[0] * m[axis] + p[1] * m[4 + axis] + p[2] * m[8 + axis];
      slack = 1e-9 * (1 + (whole.max_x - whole.min_x) + (whole.max_y - whole.min_y) + (whole.max_z - whole.min_z));
      CHECK(q[0] >= whole.min_x - slack && q[0] <= whole.max_x + slack, path);
      CHECK(q[1] >= whole.min_y - slack && q[1] <= whole.max_y + slack, path);
      CHECK(q[2] >= whole.min_z - slack && q[2] <= whole.max_z + slack, path);
    }
  }
  orvalinth_close(scene);
}

/* The derived products of one meshed node. */
static void read_products(OrvalinthScene* scene, uint32_t node, const char* path) {
  OrvalinthCollision fit;
  OrvalinthHull hull;
  OrvalinthSurfaces packed = orvalinth_node_surfaces(scene, node);
  uint32_t k;
  memset(&fit, 0, sizeof fit);
  fit.size = sizeof fit;
  CHECK(orvalinth_node_collision(scene, node, 0, &fit) && fit.size == 200 && fit.shape <= ORVALINTH_SHAPE_HULL, path);
  hull = orvalinth_node_collision_hull(scene, node, 0);
  CHECK(hull.vertex_count == fit.hull_vertex_count && hull.index_count == fit.hull_index_count, path);
  CHECK((fit.shape == ORVALINTH_SHAPE_HULL) == (hull.points != NULL), path);
  CHECK(hull.index_count % 3 == 0 && hull.index_count / 3 <= 254, path);
  for (k = 0; k < hull.index_count; ++k) {
    if (hull.indices[k] >= hull.vertex_count) {
      CHECK(hull.indices[k] < hull.vertex_count, path);
      break;
    }
  }
  for (k = 0; k < packed.face_count; ++k) {
    const uint32_t* face = packed.faces + 36 * (size_t)k;
    CHECK(face[0] <= 8 && face[28] + face[29] <= packed.loop_count, path);
    CHECK(face[30] + face[31] <= packed.profile_sample_count && face[32] + face[33] <= packed.profile_sample_count, path);
    CHECK(face[34] + face[35] <= packed.nurbs_count, path);
  }
  for (k = 0; k < packed.loop_count; ++k) {
    CHECK(packed.loops[2 * k] + packed.loops[2 * k + 1] <= packed.loop_point_count, path);
  }
}

/* The scene's drawing and one node's. */
static void read_drawings(OrvalinthScene* scene, uint32_t node, const char* path) {
  OrvalinthSvgOptions options;
  const char* text;
  orvalinth_svg_options_init(&options);
  text = orvalinth_scene_svg_text(scene, &options);
  CHECK(text != NULL && strstr(text, "<svg") != NULL && strstr(text, "</svg>") != NULL, path);
  options.flags = ORVALINTH_SVG_EDGES | ORVALINTH_SVG_ISOCURVES | ORVALINTH_SVG_POLYLINES;
  text = orvalinth_node_svg_text(scene, node, &options);
  CHECK(text != NULL && strstr(text, "<svg") != NULL && strstr(text, "</svg>") != NULL, path);
}

/* Every file under dir whose size is at most max_size, in directory order. */
static void read_folder(const char* dir, long max_size) {
  DIR* listing = opendir(dir);
  struct dirent* entry;
  if (listing == NULL) return;
  while ((entry = readdir(listing)) != NULL) {
    char path[4096];
    struct stat info;
    if (entry->d_name[0] == '.') continue;
    snprintf(path, sizeof path, "%s/%s", dir, entry->d_name);
    if (stat(path, &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      read_folder(path, max_size);
    } else if (S_ISREG(info.st_mode) && info.st_size <= max_size) {
      read_file(path);
    }
  }
  closedir(listing);
}

int main(void) {
  read_folder(ORVALINTH_CORPUS_DIR "/step", 1000000L);
  read_folder(ORVALINTH_CORPUS_DIR "/brep", 1000000L);
  printf("%d files read, %d refused with a message\n", opened, refused);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  return opened + refused > 0 ? 0 : 1;
}
