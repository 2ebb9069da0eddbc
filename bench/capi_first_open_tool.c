/* capi-first-open [FILE]: opens FILE through the C interface once and closes it; without a file
 * it only loads the library. Time both in fresh processes (perf stat -r N) to see the fixed cost
 * of a process's first open. */
#include <stdio.h>

#include "orvalinth.h"

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  OrvalinthScene* scene = orvalinth_open(argv[1], NULL);
  if (!scene) {
    fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  orvalinth_close(scene);
  return 0;
}
