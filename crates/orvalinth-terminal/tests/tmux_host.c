/* A small host for the terminal tests: builds a torus and calls show or view.
 *
 *   orvalinth_terminal_tmux_host show|view [PROTOCOL]
 *
 * Prints the outcome (and for view the azimuth, elevation and zoom written back) after the
 * plug-in returns, so a test reading the terminal can check it. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvalinth_terminal.h"

/* Builds a torus mesh in static arrays, puts it in a viewer scene and makes one show or view call,
   chosen by the first argument. The outcome is printed as one line on stdout. The exit status is 0
   when the call succeeds, 1 when the scene or the call fails and 2 for wrong arguments. */
enum { RING = 40, TUBE = 20 };

int main(int argc, char** argv) {
  static float positions[RING * TUBE * 3];
  static uint32_t indices[RING * TUBE * 6];
  const float colour[3] = {0.9f, 0.55f, 0.2f};
  OrvalinthViewerScene* scene;
  OrvalinthViewerOptions options;
  int i, j, ok;
  uint32_t n = 0;

  if (argc < 2 || (strcmp(argv[1], "show") != 0 && strcmp(argv[1], "view") != 0)) {
    fprintf(stderr, "usage: %s show|view [PROTOCOL]\n", argv[0]);
    return 2;
  }
  for (i = 0; i < RING; ++i) {
    for (j = 0; j < TUBE; ++j) {
      const double u = 6.283185307179586 * i / RING, v = 6.283185307179586 * j / TUBE;
      float* p = positions + 3 * (i * TUBE + j);
      p[0] = (float)((2.0 + 0.7 * cos(v)) * cos(u));
      p[1] = (float)((2.0 + 0.7 * cos(v)) * sin(u));
      p[2] = (float)(0.7 * sin(v));
    }
  }
  for (i = 0; i < RING; ++i) {
    for (j = 0; j < TUBE; ++j) {
      /* The modulo wraps both directions, so the last ring and tube segment reuse the first
         vertices and the surface closes without duplicates. For i = 39, j = 19 the corners are a =
         799, b = 19, c = 0 and d = 780. */
      const uint32_t a = (uint32_t)(i * TUBE + j), b = (uint32_t)(((i + 1) % RING) * TUBE + j);
      const uint32_t c = (uint32_t)(((i + 1) % RING) * TUBE + (j + 1) % TUBE);
      const uint32_t d = (uint32_t)(i * TUBE + (j + 1) % TUBE);
      indices[n++] = a; indices[n++] = b; indices[n++] = c;
      indices[n++] = a; indices[n++] = c; indices[n++] = d;
    }
  }
  scene = orvalinth_viewer_scene_new("tmux torus");
  if (!scene || !orvalinth_viewer_scene_add_mesh(scene, positions, NULL, RING * TUBE, indices, n, NULL, colour)) {
    fprintf(stderr, "scene failed: %s\n", orvalinth_viewer_last_error());
    return 1;
  }
  memset(&options, 0, sizeof options);
  /* Set after the memset, which would otherwise clear it again. */
  options.size = sizeof options;
  options.azimuth = NAN;
  options.elevation = NAN;
  options.zoom = NAN;
  options.protocol = argc > 2 ? argv[2] : NULL;
  if (strcmp(argv[1], "show") == 0) {
    ok = orvalinth_viewer_show(scene, &options);
    printf("show %s %s\n", ok ? "ok" : "failed", orvalinth_viewer_last_error());
  } else {
    /* The same struct is input and output, so the line below prints the values after the call. */
    ok = orvalinth_viewer_view(scene, &options, &options);
    printf("view %s %s az=%.3f el=%.3f zoom=%.3f\n", ok ? "ok" : "failed", orvalinth_viewer_last_error(),
           options.azimuth, options.elevation, options.zoom);
  }
  fflush(stdout);
  orvalinth_viewer_scene_free(scene);
  return ok ? 0 : 1;
}
