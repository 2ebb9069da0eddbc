/* liborvalinth_terminal: the terminal viewer plug-in of the orvalinth CAD toolkit.
 *
 * Draws a scene of meshes and polylines into a terminal, as sixel graphics, kitty graphics or
 * Unicode half blocks: one frame (orvalinth_viewer_show) or an interactive orbit view
 * (orvalinth_viewer_view). Every export carries the prefix orvalinth_viewer_.
 *
 * Errors: functions returning bool give true on success; on failure the calling thread's
 * last-error slot holds the message (orvalinth_viewer_last_error). scene_new, both add functions,
 * show and view empty the slot on entry; the other exports leave it alone. An internal fault
 * inside those five becomes "orvalinth-terminal panicked: ..." and never reaches the host.
 *
 * Threads: the last error is per thread. Calls on one scene must not overlap; independent scenes
 * may be used on different threads. show and view drive standard input and output, so only one
 * of them should run at a time in a process; they restore the terminal (raw mode, alternate
 * screen, cursor, mouse reporting) before returning, also after a failure. */
#ifndef ORVALINTH_TERMINAL_H
#define ORVALINTH_TERMINAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The version of this header; orvalinth_viewer_name() names the plug-in's at run time, and
 * ORVALINTH_VIEWER_ABI_VERSION is what orvalinth_viewer_abi_version() answers for this interface. */
#define ORVALINTH_VIEWER_VERSION_MAJOR 0
#define ORVALINTH_VIEWER_VERSION_MINOR 8
#define ORVALINTH_VIEWER_VERSION_PATCH 0
#define ORVALINTH_VIEWER_VERSION_STRING "0.8.0"
#define ORVALINTH_VIEWER_ABI_VERSION 0x10000u

#ifdef __cplusplus
extern "C" {
#endif

/* A scene of meshes and polylines; opaque. */
typedef struct OrvalinthViewerScene OrvalinthViewerScene;

/* Options of show and view, 56 bytes. Only the first `size` bytes the caller provides are read;
 * the rest keep their defaults (size 56, y_up 0, azimuth, elevation and zoom a quiet NaN,
 * width and height 0, no_edges 0, protocol NULL). A NULL record means all defaults. */
typedef struct OrvalinthViewerOptions {
  uint32_t size;        /* bytes of this record the caller provides */
  int32_t y_up;         /* exactly 1: the scene's up axis is +y; otherwise +z */
  double azimuth;       /* start azimuth in degrees; not finite: -50 */
  double elevation;     /* start elevation in degrees; not finite: 28 */
  double zoom;          /* magnification; not finite, zero or negative: 1 */
  uint32_t width;       /* picture width in pixels, 0 = from the terminal; capped at 8192 */
  uint32_t height;      /* picture height in pixels, 0 = from the terminal; capped at 8192 */
  uint32_t no_edges;    /* bit 0 set: edges start hidden */
  const char* protocol; /* "sixel", "kitty", "blocks" (any case, blanks around ignored) or NULL
                           (automatic; see ORVALINTH_TERMINAL_GRAPHICS); any other name makes
                           show and view fail ("show: unknown protocol ...") */
} OrvalinthViewerOptions;

/* The version of this plug-in's C interface: 0x10000. */
uint32_t orvalinth_viewer_abi_version(void);

/* The plug-in's name, a static text. */
const char* orvalinth_viewer_name(void);

/* The calling thread's last error; "" when none is stored. Never NULL. Valid until the thread's
 * next call of scene_new, an add function, show or view. */
const char* orvalinth_viewer_last_error(void);

/* A new empty scene. The title (NULL for none) is read up to its NUL as UTF-8; control
 * characters are dropped. Returns NULL only after an internal fault. Release it with
 * orvalinth_viewer_scene_free. */
OrvalinthViewerScene* orvalinth_viewer_scene_new(const char* title);

/* Adds a triangle mesh: positions holds 3 x vertex_count floats, normals the same or NULL
 * (computed from the triangles), indices index_count values, three per triangle (index_count a
 * multiple of 3), each below vertex_count. transform is 16 doubles, a column-major 4 x 4 matrix (translation in elements
 * 12 to 14), or NULL for the identity. color is three floats red, green, blue in [0, 1], or NULL
 * for the default grey. An array may be NULL only when its count is 0. Fails without changing the
 * scene when an argument is bad. */
bool orvalinth_viewer_scene_add_mesh(OrvalinthViewerScene* scene, const float* positions,
                                     const float* normals, uint32_t vertex_count,
                                     const uint32_t* indices, uint32_t index_count,
                                     const double* transform, const float* color);

/* Adds line_count polylines: counts[i] points each, taken in turn from points (3 x point_count
 * floats); the counts must add up to at most point_count. Lines of fewer than 2 points are
 * dropped. transform and color as for meshes; NULL color: the frame's default line colour. */
bool orvalinth_viewer_scene_add_polylines(OrvalinthViewerScene* scene, const float* points,
                                          uint32_t point_count, const uint32_t* counts,
                                          uint32_t line_count, const double* transform,
                                          const float* color);

/* Releases a scene and everything it owns; NULL is ignored. */
void orvalinth_viewer_scene_free(OrvalinthViewerScene* scene);

/* Prints one picture of the scene at the cursor with a caption line under it. */
bool orvalinth_viewer_show(const OrvalinthViewerScene* scene, const OrvalinthViewerOptions* options);

/* Runs the interactive view until the user quits (q, Escape or Control-C), then prints a still
 * picture of the final view. When out is not NULL and out->size is at least 4, the first
 * min(out->size, 56) bytes of the options as read, with the final azimuth, elevation and zoom
 * (relative to the fitted framing), are written there; out may be the options record itself.
 * out is left untouched on failure. */
bool orvalinth_viewer_view(const OrvalinthViewerScene* scene, const OrvalinthViewerOptions* options,
                           OrvalinthViewerOptions* out);

#ifdef __cplusplus
}
#endif

#endif /* ORVALINTH_TERMINAL_H */
