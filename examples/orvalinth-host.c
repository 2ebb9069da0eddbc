/* orvalinth-host: an example host program for the orvalinth libraries.
 *
 *   orvalinth-host [--lib-dir DIR] FILE
 *
 * Loads liborvalinth_capi, liborvalinth_dravelmont and liborvalinth_terminal with dlopen, as a
 * host application does, reports their versions and works on FILE with what the libraries
 * offer. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef ORVALINTH_DEFAULT_LIB_DIR
#define ORVALINTH_DEFAULT_LIB_DIR "."
#endif

typedef const char* (*text_fn)(void);
typedef uint32_t (*u32_fn)(void);
typedef const char* (*indexed_text_fn)(uint32_t);

static void* load(const char* dir, const char* name) {
  char path[4096];
  void* handle;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    exit(1);
  }
  return handle;
}

static void* symbol(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "missing export %s\n", name);
    exit(1);
  }
  return p;
}

int main(int argc, char** argv) {
  const char* lib_dir = ORVALINTH_DEFAULT_LIB_DIR;
  const char* file = NULL;
  void *capi, *kernel, *viewer;
  int i;
  uint32_t k, count;
  FILE* f;
  long size;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--lib-dir") == 0 && i + 1 < argc) {
      lib_dir = argv[++i];
    } else if (argv[i][0] == '-') {
      fprintf(stderr, "usage: %s [--lib-dir DIR] FILE\n", argv[0]);
      return 2;
    } else {
      file = argv[i];
    }
  }
  if (!file) {
    fprintf(stderr, "usage: %s [--lib-dir DIR] FILE\n", argv[0]);
    return 2;
  }

  capi = load(lib_dir, "liborvalinth_capi.so");
  kernel = load(lib_dir, "liborvalinth_dravelmont.so");
  viewer = load(lib_dir, "liborvalinth_terminal.so");

  printf("reading library %s\n", ((text_fn)symbol(capi, "orvalinth_version"))());
  printf("kernel %s, built %s\n", ((text_fn)symbol(kernel, "orvalinth_dravelmont_version"))(),
         ((text_fn)symbol(kernel, "orvalinth_dravelmont_build_date"))());
  printf("viewer %s (interface 0x%x)\n", ((text_fn)symbol(viewer, "orvalinth_viewer_name"))(),
         (unsigned)((u32_fn)symbol(viewer, "orvalinth_viewer_abi_version"))());

  count = ((u32_fn)symbol(capi, "orvalinth_mesh_format_count"))();
  printf("mesh formats:");
  for (k = 0; k < count; ++k) {
    printf(" %s", ((indexed_text_fn)symbol(capi, "orvalinth_mesh_format"))(k));
  }
  printf("\n");

  f = fopen(file, "rb");
  if (!f) {
    perror(file);
    return 1;
  }
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fclose(f);
  printf("%s: %ld bytes\n", file, size);

  dlclose(viewer);
  dlclose(kernel);
  dlclose(capi);
  return 0;
}
