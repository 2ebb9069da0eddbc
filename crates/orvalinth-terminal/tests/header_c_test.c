/* Compiles the viewer plug-in's header as strict C and calls every export through it. */
#include "orvalinth_terminal.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Checks the plug-in's C header in two stages. At compile time, a wrong record size or field
   offset gives an array type a negative length, which does not compile. At run time, main calls
   the exports in order and returns a different exit code for each failed check, so the code tells
   which one it was. */
typedef char options_record_is_56_bytes[sizeof(OrvalinthViewerOptions) == 56 ? 1 : -1];
typedef char protocol_at_48[offsetof(OrvalinthViewerOptions, protocol) == 48 ? 1 : -1];
typedef char no_edges_at_40[offsetof(OrvalinthViewerOptions, no_edges) == 40 ? 1 : -1];

int main(void) {
  static const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  static const uint32_t indices[3] = {0, 1, 2};
  static const uint32_t counts[1] = {3};
  static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  static const float colour[3] = {0.2f, 0.4f, 0.6f};
  OrvalinthViewerScene* scene;
  OrvalinthViewerOptions out;
  bool ok;

  if (orvalinth_viewer_abi_version() != 0x10000u) return 1;
  if (strcmp(orvalinth_viewer_name(), "orvalinth-terminal 0.8.0") != 0) return 2;
  /* Has to run before the deliberately failing calls below: with no failure yet, the message must
     be an empty string, not null. */
  if (orvalinth_viewer_last_error() == NULL || orvalinth_viewer_last_error()[0] != '\0') return 3;

  scene = orvalinth_viewer_scene_new("c header");
  if (scene == NULL) return 4;
  ok = orvalinth_viewer_scene_add_mesh(scene, positions, NULL, 3, indices, 3, identity, colour);
  if (!ok) return 5;
  ok = orvalinth_viewer_scene_add_polylines(scene, positions, 3, counts, 1, NULL, NULL);
  if (!ok) return 6;
  /* The same indices with a count of 2 vertices, so index 2 is one past the last valid index, 1. */
  if (orvalinth_viewer_scene_add_mesh(scene, positions, NULL, 2, indices, 3, NULL, NULL)) return 7;
  if (strcmp(orvalinth_viewer_last_error(), "add_mesh: index 2 is past the 2 vertices") != 0) return 8;

  memset(&out, 0, sizeof out);
  out.size = sizeof out;
  if (orvalinth_viewer_show(NULL, NULL)) return 9;
  if (strcmp(orvalinth_viewer_last_error(), "show: scene is null") != 0) return 10;
  if (orvalinth_viewer_view(NULL, NULL, &out)) return 11;
  if (strcmp(orvalinth_viewer_last_error(), "view: scene is null") != 0) return 12;

  orvalinth_viewer_scene_free(scene);
  orvalinth_viewer_scene_free(NULL);
  puts("orvalinth_terminal.h compiles as C");
  return 0;
}
