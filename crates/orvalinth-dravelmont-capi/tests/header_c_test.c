/* Compiles the kernel's header as strict C and calls its library-level exports. */
#include "orvalinth_dravelmont.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  const char* date = orvalinth_dravelmont_build_date();
  if (strcmp(orvalinth_dravelmont_version(), "0.8.0") != 0) return 1;
  if (orvalinth_dravelmont_last_error() != NULL) return 2;
  if (strlen(date) != 10 || date[4] != '-' || date[7] != '-') return 3;
  orvalinth_dravelmont_string_free(NULL);
  puts("orvalinth_dravelmont.h compiles as C");
  return 0;
}
