/* liborvalinth_terminal: the terminal viewer plug-in of the orvalinth CAD toolkit.
 *
 * Draws a scene of meshes and polylines into a terminal. Every export carries the prefix
 * orvalinth_viewer_. Failures leave a message in the calling thread's last-error slot. */
#ifndef ORVALINTH_TERMINAL_H
#define ORVALINTH_TERMINAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this plug-in's C interface. */
uint32_t orvalinth_viewer_abi_version(void);

/* The plug-in's name, a static text. */
const char* orvalinth_viewer_name(void);

/* The calling thread's last error; "" when none is stored. Never NULL. */
const char* orvalinth_viewer_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVALINTH_TERMINAL_H */
