/* Compiles the viewer plug-in's header as strict C and calls its library-level exports. */
#include "orvalinth_terminal.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  if (orvalinth_viewer_abi_version() != 0x10000u) return 1;
  if (strcmp(orvalinth_viewer_name(), "orvalinth-terminal 0.8.0") != 0) return 2;
  if (orvalinth_viewer_last_error() == NULL || orvalinth_viewer_last_error()[0] != '\0') return 3;
  puts("orvalinth_terminal.h compiles as C");
  return 0;
}
