/* liborvalinth_capi: the reading library of the orvalinth CAD toolkit.
 *
 * Opens CAD files into a scene of nodes and hands out meshes, curves and other products.
 * Every export carries the prefix orvalinth_. Texts returned by the library belong to it;
 * failures leave a message in the calling thread's last-error slot (orvalinth_last_error). */
#ifndef ORVALINTH_H
#define ORVALINTH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The version of this header; orvalinth_version() gives the library's at run time. */
#define ORVALINTH_VERSION_MAJOR 0
#define ORVALINTH_VERSION_MINOR 8
#define ORVALINTH_VERSION_PATCH 0
#define ORVALINTH_VERSION_STRING "0.8.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's last error message, or NULL when none is stored. The text stays valid
 * until the next call on this thread that stores or clears a message. Only the exports whose
 * documentation says so clear it; others leave an earlier message in place on success. */
const char* orvalinth_last_error(void);

/* The library's version, the static text "0.8.0". */
const char* orvalinth_version(void);

/* Number of mesh output formats (6) and their rows: writer name ("stl", "stl-ascii", "msh",
 * "glb", "gltf", "obj"), file extension without a dot, and label. NULL for an index of 6 or
 * more; the texts live as long as the process. */
uint32_t orvalinth_mesh_format_count(void);
const char* orvalinth_mesh_format(uint32_t index);
const char* orvalinth_mesh_format_extension(uint32_t index);
const char* orvalinth_mesh_format_label(uint32_t index);

/* Number of simplified levels above level 0 that the level-of-detail calls build per node (3). */
uint32_t orvalinth_lod_levels(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVALINTH_H */
