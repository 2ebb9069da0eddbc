/* A host as a user builds it against an installed orvalinth: it includes the three public headers,
 * links the three libraries and checks that the versions the headers promise are the ones the
 * libraries answer. */
#include <orvalinth.h>
#include <orvalinth_dravelmont.h>
#include <orvalinth_terminal.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  const char* reading = orvalinth_version();
  const char* kernel = orvalinth_dravelmont_version();
  if (reading == NULL || strcmp(reading, ORVALINTH_VERSION_STRING) != 0) {
    fprintf(stderr, "reading library version %s, header %s\n", reading ? reading : "(null)", ORVALINTH_VERSION_STRING);
    return 1;
  }
  if (kernel == NULL || strcmp(kernel, ORVALINTH_DRAVELMONT_VERSION_STRING) != 0) {
    fprintf(stderr, "kernel version %s, header %s\n", kernel ? kernel : "(null)", ORVALINTH_DRAVELMONT_VERSION_STRING);
    return 1;
  }
  if (orvalinth_viewer_abi_version() != ORVALINTH_VIEWER_ABI_VERSION) {
    fprintf(stderr, "viewer interface 0x%x, header 0x%x\n", (unsigned)orvalinth_viewer_abi_version(),
            (unsigned)ORVALINTH_VIEWER_ABI_VERSION);
    return 1;
  }
  printf("orvalinth %s, kernel %s, viewer %s\n", reading, kernel, orvalinth_viewer_name());
  return 0;
}
