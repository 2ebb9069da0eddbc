/* Compiles the reading library's header as strict C and calls its library-level exports. */
#include "orvalinth.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  uint32_t i;
  if (strcmp(orvalinth_version(), "0.8.0") != 0) return 1;
  if (orvalinth_last_error() != NULL) return 2;
  if (orvalinth_mesh_format_count() != 6) return 3;
  for (i = 0; i < orvalinth_mesh_format_count(); ++i) {
    if (!orvalinth_mesh_format(i) || !orvalinth_mesh_format_extension(i) || !orvalinth_mesh_format_label(i)) return 4;
  }
  if (orvalinth_mesh_format(6) != NULL || orvalinth_mesh_format_label(6) != NULL) return 5;
  if (strcmp(orvalinth_mesh_format(1), "stl-ascii") != 0) return 6;
  if (orvalinth_lod_levels() != 3) return 7;
  puts("orvalinth.h compiles as C");
  return 0;
}
