/* A host in strict C99 over the real STEP and BRep files of the corpus: open, walk the tree,
 * mesh every node, read f32 and f64 meshes and boxes, close. A file the library cannot read must
 * fail with a message; one it reads must keep the meshing run's promises:
 *   - the run's count equals the nodes that have a mesh, and realized equals the total;
 *   - the f32 copy is the f64 mesh rounded to nearest, with the same indices;
 *   - the scene box holds every placement of every node box. */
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
      if (target == ORVALINTH_NONE || orvalinth_node_mesh64(scene, target).positions != wide.positions) ++with_mesh;
    }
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
