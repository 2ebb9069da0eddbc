/* A body read by the reading library handed to the kernel without copying: the corpus wedge
 * opened through liborvalinth_capi, taken by reference into kernel solids, meshed and measured;
 * references released in every order (AddressSanitizer and the thread sanitizer watch the counts);
 * four threads meshing their own named copies while the reading library lets go of its reference;
 * assemblies placed from several threads at once. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "orvalinth.h"

#ifndef ORVALINTH_CORPUS_DIR
#define ORVALINTH_CORPUS_DIR "../shared/corpus"
#endif

static double mesh_volume(const OrvalinthDravelmontSolid* solid) {
  double volume, area;
  mesh_measure(solid, 1e-3, &volume, &area);
  return volume;
}

/* The first node of the scene holding a body, with a reference the caller releases. */
static const void* first_body(OrvalinthScene* scene) {
  uint32_t i, n = orvalinth_node_count(scene);
  for (i = 0; i < n; ++i) {
    const void* body = orvalinth_node_brep(scene, i);
    if (body != NULL) return body;
  }
  return NULL;
}

struct worker {
  OrvalinthDravelmontSolid* solid;
  double volume;
  uint32_t faces;
};

static void* mesh_own_copy(void* arg) {
  struct worker* w = arg;
  int round;
  for (round = 0; round < 3; ++round) {
    w->volume = mesh_volume(w->solid);
    w->faces = orvalinth_dravelmont_face_count(w->solid);
  }
  return NULL;
}

struct placer {
  OrvalinthDravelmontAssembly* assembly;
  const OrvalinthDravelmontSolid* solid;
  int placed;
};

static void* place_many(void* arg) {
  struct placer* p = arg;
  double frame[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  int i;
  for (i = 0; i < 50; ++i) {
    char* name;
    frame[0] = (double)i;
    name = orvalinth_dravelmont_assembly_place_solid(p->assembly, p->solid, frame, NULL);
    if (name != NULL) ++p->placed;
    orvalinth_dravelmont_string_free(name);
  }
  return NULL;
}

int main(void) {
  OrvalinthScene* scene = orvalinth_open(ORVALINTH_CORPUS_DIR "/brep/wedge_ok.brep", NULL);
  const void* body;
  OrvalinthDravelmontSolid *first, *second, *named;
  struct worker workers[4];
  pthread_t threads[4];
  int i;

  if (scene == NULL) {
    fprintf(stderr, "cannot open the corpus wedge: %s\n", orvalinth_last_error());
    return 1;
  }
  /* Both libraries describe the body type the same way. */
  CHECK(strcmp(orvalinth_brep_layout_id(), orvalinth_dravelmont_brep_layout_id()) == 0);

  /* Two imports share one body; the reading library's reference goes first, then the solids in
   * the order they were made. */
  body = first_body(scene);
  CHECK(body != NULL);
  first = orvalinth_dravelmont_from_brep(body, orvalinth_brep_layout_id());
  second = orvalinth_dravelmont_from_brep(body, orvalinth_brep_layout_id());
  CHECK(first != NULL && second != NULL);
  CHECK(orvalinth_dravelmont_face_count(first) == 6);
  CHECK(fabs(mesh_volume(first) - 560) <= 0.56);
  orvalinth_brep_release(body);
  CHECK(fabs(mesh_volume(second) - 560) <= 0.56);
  orvalinth_dravelmont_solid_free(first);
  orvalinth_dravelmont_solid_free(second);

  /* The other order: solids first, the reading library's reference last, after the scene. */
  body = first_body(scene);
  first = orvalinth_dravelmont_from_brep(body, orvalinth_brep_layout_id());
  orvalinth_dravelmont_solid_free(first);
  orvalinth_close(scene);
  second = orvalinth_dravelmont_from_brep(body, orvalinth_brep_layout_id());
  CHECK(second != NULL);
  orvalinth_brep_release(body);
  CHECK(second != NULL && orvalinth_dravelmont_face_count(second) == 6);

  /* A layout identifier changed in one byte is refused. */
  {
    char other[256];
    strncpy(other, orvalinth_dravelmont_brep_layout_id(), sizeof other - 1);
    other[sizeof other - 1] = '\0';
    other[0] = other[0] == 'x' ? 'y' : 'x';
    CHECK(orvalinth_dravelmont_from_brep(body, other) == NULL);
  }

  /* Four threads, each with its own named copy of one shared body, while the only other
   * reference (the second import) is let go. */
  for (i = 0; i < 4; ++i) {
    char name[16];
    snprintf(name, sizeof name, "copy %d", i);
    workers[i].solid = orvalinth_dravelmont_named(second, name);
    workers[i].volume = 0;
    workers[i].faces = 0;
  }
  for (i = 0; i < 4; ++i) pthread_create(&threads[i], NULL, mesh_own_copy, &workers[i]);
  orvalinth_dravelmont_solid_free(second);
  for (i = 0; i < 4; ++i) {
    pthread_join(threads[i], NULL);
    CHECK(workers[i].faces == 6 && fabs(workers[i].volume - 560) <= 0.56);
  }

  /* Placements into one assembly from four threads. */
  {
    OrvalinthDravelmontAssembly* assembly = orvalinth_dravelmont_assembly_new("shared");
    struct placer placers[4];
    for (i = 0; i < 4; ++i) {
      placers[i].assembly = assembly;
      placers[i].solid = workers[i].solid;
      placers[i].placed = 0;
      pthread_create(&threads[i], NULL, place_many, &placers[i]);
    }
    for (i = 0; i < 4; ++i) {
      pthread_join(threads[i], NULL);
      CHECK(placers[i].placed == 50);
    }
    named = orvalinth_dravelmont_named(workers[0].solid, "last");
    CHECK(named != NULL);
    {
      char* text = orvalinth_dravelmont_assembly_step(assembly, NULL, 1);
      CHECK(text != NULL);
      orvalinth_dravelmont_string_free(text);
    }
    orvalinth_dravelmont_solid_free(named);
    orvalinth_dravelmont_assembly_free(assembly);
  }
  for (i = 0; i < 4; ++i) orvalinth_dravelmont_solid_free(workers[i].solid);
  return failures == 0 ? 0 : 1;
}
