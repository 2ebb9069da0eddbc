/* FEM surface meshes, drawings of solids with profiles, and file outputs that run out of room,
 * through the kernel's C interface. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "c_check.h"

/* Checks FEM meshes, SVG drawings and file writers, comparing saved files with the text the
   library returns for the same content. main fills this directory name through mkdtemp before any
   test runs, and out_path builds each file name from it. The last test lowers the process's file
   size limit so that writes fail part way, then raises it again. Afterwards main removes the known
   files and the directory, and the failures counter sets the exit status. */
static char out_dir[64];

/* Returns one static buffer that the next call overwrites, so a path that must last has to be
   copied, as the expected messages below do with snprintf. */
static char* out_path(const char* name) {
  static char path[128];
  snprintf(path, sizeof path, "%s/%s", out_dir, name);
  return path;
}

/* The whole file, NUL-terminated, or NULL. */
static char* slurp(const char* path) {
  /* Binary mode keeps the offset from ftell equal to the number of bytes that fread delivers. */
  FILE* f = fopen(path, "rb");
  char* text;
  long n;
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* One extra byte holds the terminator that lets callers use strcmp on the content. */
  text = malloc((size_t)n + 1);
  if (text != NULL && fread(text, 1, (size_t)n, f) == (size_t)n) {
    text[n] = '\0';
  } else {
    /* Reached when malloc failed or the read came up short; free accepts NULL, so both cases share
       this branch. */
    free(text);
    text = NULL;
  }
  fclose(f);
  return text;
}

static int phases_seen = 0; /* bit 1: meshing, bit 2: welding, bit 4: anything else */

/* Collects phases as a bit mask: order and repeats are lost, and an unknown name sets 4. A value
   of 3 therefore means that meshing and welding were both seen and nothing else. */
static void note_phase(const char* phase, size_t done, size_t total, void* user) {
  (void)done;
  (void)total;
  (void)user;
  if (strcmp(phase, "meshing") == 0)
    phases_seen |= 1;
  else if (strcmp(phase, "welding") == 0)
    phases_seen |= 2;
  else
    phases_seen |= 4;
}

/* Meshes one 2 x 3 x 4 box under several options and placements. The view, the vertex and edge
   rows, the MSH text and the saved file must agree with the box's geometry; refusals and oversized
   spheres follow. */
static void fem_meshes(void) {
  OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(2, 3, 4);
  OrvalinthDravelmontFemOptions options;
  OrvalinthDravelmontFemView view, plain_view;
  OrvalinthDravelmontFemVertex vertex;
  OrvalinthDravelmontFemEdge edge;
  OrvalinthDravelmontFemMesh *mesh, *plain;
  /* A placement is an origin followed by three axes: this one moves the box 10 along x without
     turning it. */
  const double moved[12] = {10, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  /* Starts as a valid identity and stays writable, because one entry is turned into NaN further
     down. */
  double bad[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double flat[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint32_t a, b, e, i;
  char* text;
  char* file;

  orvalinth_dravelmont_fem_options_init(&options);
  CHECK(options.size == 24 && options.tolerance == 0.01 && options.max_size == 0);
  mesh = orvalinth_dravelmont_fem_mesh(box, moved, &options, note_phase, NULL);
  CHECK(mesh != NULL);
  CHECK(phases_seen == 3);
  CHECK(orvalinth_dravelmont_fem_mesh_view(mesh, &view));
  /* The cuboid: 6 faces, 12 edges, 8 vertices, closed, placed 10 along x. */
  CHECK(view.face_count == 6 && view.edge_count == 12 && view.vertex_count == 8);
  /* Only the low byte of flags is compared, so the higher bits are free to differ. */
  CHECK((view.flags & 0xFF) == 1 && view.open_edge_count == 0 && view.folded_edge_count == 0);
  /* Lower bounds that any mesh of the box must meet: a node at each of 8 corners, and two
     triangles on each of 6 rectangular faces. */
  CHECK(view.node_count >= 8 && view.triangle_count >= 12);
  for (i = 0; i < view.node_count; ++i) {
    /* The box is 2 wide around x = 10, so nodes lie from 9 to 11. */
    CHECK(fabs(view.nodes[3 * i] - 10) <= 1 + 1e-12);
    CHECK(view.node_on_kinds[i] <= 2);
  }
  for (i = 0; i < view.triangle_count; ++i) CHECK(view.triangle_faces[i] < 6);
  /* The angles of a triangle add up to 180 degrees, so its smallest cannot exceed 60. */
  CHECK(view.min_angle > 0 && view.min_angle <= 60 && view.max_edge > 0);

  /* Defaults through init are the defaults of NULL. */
  plain = orvalinth_dravelmont_fem_mesh(box, moved, NULL, NULL, NULL);
  CHECK(plain != NULL && orvalinth_dravelmont_fem_mesh_view(plain, &plain_view));
  /* Compares the sizes of the two meshes, not their coordinates. */
  CHECK(plain_view.node_count == view.node_count && plain_view.triangle_count == view.triangle_count);
  orvalinth_dravelmont_fem_mesh_free(plain);

  /* Every vertex has its node at a corner; the last row plus one is refused with the count. */
  for (i = 0; i < view.vertex_count; ++i) {
    CHECK(orvalinth_dravelmont_fem_mesh_vertex(mesh, i, &vertex));
    CHECK(vertex.has_position && vertex.node < view.node_count);
    /* Half the box's sizes are 1, 1.5 and 2, so the corners are (10 +- 1, +-1.5, +-2). */
    CHECK(fabs(fabs(vertex.x - 10) - 1) < 1e-12 && fabs(fabs(vertex.y) - 1.5) < 1e-12 &&
          fabs(fabs(vertex.z) - 2) < 1e-12);
  }
  CHECK(!orvalinth_dravelmont_fem_mesh_vertex(mesh, 8, &vertex));
  CHECK(error_is("fem_mesh_vertex: no FEM vertex 8: this mesh has 8"));
  for (i = 0; i < view.edge_count; ++i) {
    CHECK(orvalinth_dravelmont_fem_mesh_edge(mesh, i, &edge));
    CHECK(edge.node_count >= 2 && edge.run_count == 1 && edge.run_starts[0] == 0);
    /* A box edge is shared by two faces, and these must be different ones. */
    CHECK(edge.face < 6 && edge.other_face < 6 && edge.face != edge.other_face);
    CHECK(edge.start_vertex < 8 && edge.end_vertex < 8 && (edge.flags & 0xFF) == 0);
  }
  CHECK(!orvalinth_dravelmont_fem_mesh_edge(mesh, 12, &edge));
  CHECK(error_is("fem_mesh_edge: no FEM edge 12: this mesh has 12"));
  /* A census row index whose row end would wrap in 32 bits is refused, not read. */
  CHECK(!orvalinth_dravelmont_fem_mesh_open_edge(mesh, 0, &a, &b, &e));
  CHECK(error_is("fem_mesh_open_edge: no open edge 0: this mesh has 0"));
  /* Rows hold three values. 0x55555555 times 3 is 4294967295, the largest 32-bit number, so the
     row's end, 3 further on, would wrap to 2 and look like a small valid offset. */
  CHECK(!orvalinth_dravelmont_fem_mesh_folded_edge(mesh, 0x55555555u, &a, &b, &e));
  CHECK(error_is("fem_mesh_folded_edge: no folded edge 1431655765: this mesh has 0"));
  /* The same index 0 as above now reports the null output, so pointers are checked before the
     range. */
  CHECK(!orvalinth_dravelmont_fem_mesh_open_edge(mesh, 0, &a, NULL, &e));
  CHECK(error_is("fem_mesh_open_edge: null output"));

  /* The MSH text is the file's. */
  text = orvalinth_dravelmont_fem_mesh_msh_text(mesh);
  /* 20 is the length of this header, both line breaks included; what follows it is compared
     through the file below. */
  CHECK(text != NULL && strncmp(text, "$MeshFormat\n4.1 0 8\n", 20) == 0);
  CHECK(orvalinth_dravelmont_fem_mesh_save_msh(mesh, out_path("box.msh")));
  file = slurp(out_path("box.msh"));
  CHECK(file != NULL && text != NULL && strcmp(file, text) == 0);
  /* file came from malloc in slurp and text from the library, so each goes back to its own release
     function. */
  free(file);
  orvalinth_dravelmont_string_free(text);
  CHECK(!orvalinth_dravelmont_fem_mesh_save_msh(mesh, NULL) && error_is("fem_mesh_save_msh: null path"));
  /* The byte 0xFF cannot occur in UTF-8. The escape ends at the dot, which is not a hex digit. */
  CHECK(!orvalinth_dravelmont_fem_mesh_save_msh(mesh, "\xff.msh") && error_is("fem_mesh_save_msh: path is not UTF-8"));
  orvalinth_dravelmont_fem_mesh_free(mesh);

  /* A size of 16 reads the tolerance and leaves max_size alone, whatever the third field holds. */
  options.size = 16;
  options.tolerance = 0.5;
  options.max_size = -7;
  mesh = orvalinth_dravelmont_fem_mesh(box, NULL, &options, NULL, NULL);
  CHECK(mesh != NULL);
  orvalinth_dravelmont_fem_mesh_free(mesh);

  /* Refusals, in the order they are checked. */
  options.size = 4;
  CHECK(orvalinth_dravelmont_fem_mesh(box, NULL, &options, NULL, NULL) == NULL);
  CHECK(error_is("fem_mesh: OrvalinthDravelmontFemOptions.size is 4, which is shorter than the struct has ever "
                 "been; call orvalinth_dravelmont_fem_options_init, or set it to "
                 "sizeof(OrvalinthDravelmontFemOptions), or pass NULL for defaults"));
  bad[4] = nan("");
  /* Cleared so that the check below can show the callback did not run: a bad placement is refused
     before meshing starts. */
  phases_seen = 0;
  CHECK(orvalinth_dravelmont_fem_mesh(box, bad, NULL, note_phase, NULL) == NULL);
  CHECK(error_is("fem_mesh: placement: not finite") && phases_seen == 0);
  CHECK(orvalinth_dravelmont_fem_mesh(box, flat, NULL, NULL, NULL) == NULL);
  /* Matches the first 55 characters, the fixed part of the message; the reported value after "got
     " is left open. */
  CHECK(strncmp(orvalinth_dravelmont_last_error(), "fem_mesh: placement must be finite and invertible, got ", 55) == 0);
  /* size is still 4 from the earlier refusal and would be reported first, so the defaults are
     restored before tolerance is spoiled. */
  orvalinth_dravelmont_fem_options_init(&options);
  options.tolerance = -1;
  CHECK(orvalinth_dravelmont_fem_mesh(box, NULL, &options, NULL, NULL) == NULL);
  CHECK(error_is("fem_mesh: tolerance must be finite and > 0, got -1"));
  CHECK(orvalinth_dravelmont_fem_mesh(NULL, NULL, NULL, NULL, NULL) == NULL && error_is("fem_mesh: null solid"));
  CHECK(!orvalinth_dravelmont_fem_mesh_view(NULL, &view) && error_is("fem_mesh_view: null FEM mesh"));
  orvalinth_dravelmont_fem_mesh_free(NULL);
  orvalinth_dravelmont_solid_free(box);

  /* Spheres of radius 1e200 and 1e308 are beyond what the mesher measures (squared distances overflow):
   * an empty mesh without an error, and a FEM mesh refused, both at once (they used to run for
   * ever). */
  {
    /* The square of 1e200 would be 1e400, past the largest double of about 1.8e308. */
    const double radii[2] = {1e200, 1e308};
    for (i = 0; i < 2; ++i) {
      OrvalinthDravelmontSolid* huge = orvalinth_dravelmont_sphere(radii[i]);
      OrvalinthDravelmontMesh empty = orvalinth_dravelmont_mesh(huge, radii[i] / 100);
      CHECK(huge != NULL && empty.index_count == 0 && orvalinth_dravelmont_last_error() == NULL);
      orvalinth_dravelmont_fem_options_init(&options);
      options.tolerance = radii[i] / 100;
      /* Runs the refusal once with a maximum size set and once with the default of 0. */
      options.max_size = i == 0 ? 10 : 0;
      CHECK(orvalinth_dravelmont_fem_mesh(huge, NULL, &options, NULL, NULL) == NULL);
      CHECK(error_is("fem_mesh: the body meshes to no triangles"));
      orvalinth_dravelmont_solid_free(huge);
    }
  }
}

/* Draws a box and two profiles as SVG text and as a file, then checks how empty input, null
   arrays, null entries, a null path and null options are refused. */
static void drawings(void) {
  OrvalinthDravelmontSolid* box = orvalinth_dravelmont_cuboid(2, 3, 4);
  OrvalinthDravelmontProfile* rect = orvalinth_dravelmont_profile_rect(5, 1);
  /* The coloured profile is a new object beside rect, so both are freed at the end. */
  OrvalinthDravelmontProfile* red = orvalinth_dravelmont_profile_coloured(rect, 1, 0, 0);
  const OrvalinthDravelmontSolid* solids[1];
  const OrvalinthDravelmontProfile* profiles[2];
  OrvalinthDravelmontSvgOptions options;
  char *both, *alone, *file;
  solids[0] = box;
  profiles[0] = rect;
  profiles[1] = red;
  orvalinth_dravelmont_svg_options_init(&options);

  both = orvalinth_dravelmont_drawing_svg_text(solids, 1, profiles, 2, &options);
  CHECK(both != NULL);
  if (both != NULL) {
    const char* solid_group = strstr(both, "id=\"solid-0\"");
    const char* profile_group = strstr(both, "id=\"profile-0\"");
    /* Both pointers lie in the same string, so comparing them compares positions: solids are
       written before profiles. */
    CHECK(solid_group != NULL && profile_group != NULL && solid_group < profile_group);
    CHECK(strstr(both, "id=\"profile-1\"") != NULL && strstr(both, "#ff0000") != NULL);
  }
  /* No solids (and no solid array) with a profile draws the profile; the file is the text. */
  alone = orvalinth_dravelmont_drawing_svg_text(NULL, 0, profiles, 1, &options);
  /* A count of 0 allows a null array. The same null with a count of 1 is refused below. */
  CHECK(alone != NULL && strstr(alone, "id=\"profile-0\"") != NULL && strstr(alone, "solid-") == NULL);
  CHECK(orvalinth_dravelmont_drawing_svg(NULL, 0, profiles, 1, out_path("profile.svg"), &options));
  file = slurp(out_path("profile.svg"));
  CHECK(file != NULL && alone != NULL && strcmp(file, alone) == 0);
  free(file);
  orvalinth_dravelmont_string_free(alone);
  orvalinth_dravelmont_string_free(both);

  CHECK(orvalinth_dravelmont_drawing_svg_text(NULL, 0, NULL, 0, &options) == NULL);
  CHECK(error_is("svg: no solids or profiles"));
  CHECK(orvalinth_dravelmont_drawing_svg_text(solids, 1, NULL, 1, &options) == NULL);
  CHECK(error_is("svg: null profile array"));
  /* Only a count of 2 reaches this null entry; the calls after it pass 1, so that their own path
     or options error is the one reported. */
  profiles[1] = NULL;
  CHECK(orvalinth_dravelmont_drawing_svg_text(solids, 1, profiles, 2, &options) == NULL);
  CHECK(error_is("svg: null profile"));
  CHECK(!orvalinth_dravelmont_drawing_svg(solids, 1, profiles, 1, NULL, &options) && error_is("svg: null path"));
  /* Options are required here, unlike fem_mesh, where NULL stands for the defaults. */
  CHECK(!orvalinth_dravelmont_drawing_svg(solids, 1, profiles, 1, out_path("x.svg"), NULL));
  CHECK(error_is("svg: no options given"));
  orvalinth_dravelmont_profile_free(red);
  orvalinth_dravelmont_profile_free(rect);
  orvalinth_dravelmont_solid_free(box);
}

/* With files limited to 1,000 bytes a single write stores 1,000 bytes and reports them written;
 * every file output must notice that the rest never reached the file. */
static int error_starts(const char* text) {
  const char* e = orvalinth_dravelmont_last_error();
  /* Compares the beginning alone, so a message may go on after the expected text; having no error
     at all also fails. */
  if (e == NULL || strncmp(e, text, strlen(text)) != 0) {
    fprintf(stderr, "last error: %s\nexpected:   %s...\n", e ? e : "(null)", text);
    return 0;
  }
  return 1;
}

/* Builds the solids, the mesh and the sample text first, then lowers the limit, so that the four
   writers are what runs into it. */
static void files_that_run_out_of_room(void) {
  OrvalinthDravelmontSolid* torus = orvalinth_dravelmont_torus(3, 1);
  const OrvalinthDravelmontSolid* solids[8];
  OrvalinthDravelmontSvgOptions options;
  OrvalinthDravelmontFemMesh* mesh = orvalinth_dravelmont_fem_mesh(torus, NULL, NULL, NULL, NULL);
  struct rlimit limit;
  char expected[256];
  char* text;
  size_t i;
  /* A torus(3, 1) is 8 across, so steps of 10 leave a gap of 2 between neighbours. Each copy is a
     new solid, freed separately below. */
  for (i = 0; i < 8; ++i) solids[i] = orvalinth_dravelmont_translate(torus, 10.0 * (double)i, 0, 0);
  /* Eight tori apart: every text below is well past the limit. */
  text = orvalinth_dravelmont_brep_text(solids, 8);
  CHECK(text != NULL && strlen(text) > 4000);
  orvalinth_dravelmont_string_free(text);
  orvalinth_dravelmont_svg_options_init(&options);
  /* By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with
     EFBIG, whose text is "File too large". */
  signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = 1000;
  /* Only the soft limit is lowered. The hard limit has to stay high, because an unprivileged
     process could not raise the soft limit past it again. */
  limit.rlim_max = RLIM_INFINITY;
  CHECK(mesh != NULL && setrlimit(RLIMIT_FSIZE, &limit) == 0);

  /* Each writer must return false, and its error must begin with its own operation name, the path
     and the system's reason. */
  CHECK(!orvalinth_dravelmont_brep(solids, 8, out_path("big.brep")));
  snprintf(expected, sizeof expected, "brep: %s: File too large", out_path("big.brep"));
  CHECK(error_starts(expected));
  CHECK(!orvalinth_dravelmont_sat(solids, 8, out_path("big.sat"), 1));
  snprintf(expected, sizeof expected, "sat: %s: File too large", out_path("big.sat"));
  CHECK(error_starts(expected));
  CHECK(!orvalinth_dravelmont_svg(solids, 8, out_path("big.svg"), &options));
  snprintf(expected, sizeof expected, "svg: %s: File too large", out_path("big.svg"));
  CHECK(error_starts(expected));
  CHECK(!orvalinth_dravelmont_fem_mesh_save_msh(mesh, out_path("big.msh")));
  snprintf(expected, sizeof expected, "fem_mesh_save_msh: %s: File too large", out_path("big.msh"));
  CHECK(error_starts(expected));

  /* Lifts the limit before cleanup, since it applies to whatever file the process writes to. */
  limit.rlim_cur = RLIM_INFINITY;
  setrlimit(RLIMIT_FSIZE, &limit);
  orvalinth_dravelmont_fem_mesh_free(mesh);
  /* The array's element type is const for the writers' sake; the cast removes that so the copies
     can be freed. */
  for (i = 0; i < 8; ++i) orvalinth_dravelmont_solid_free((OrvalinthDravelmontSolid*)solids[i]);
  orvalinth_dravelmont_solid_free(torus);
}

int main(void) {
  /* Must list every file the tests create, because rmdir refuses a directory that still holds
     anything. x.svg is left out: its call is refused for null options. */
  const char* names[] = {"box.msh", "profile.svg", "big.brep", "big.sat", "big.svg", "big.msh"};
  size_t i;
  /* mkdtemp replaces the six X characters in place, so the template has to sit in a writable
     array. */
  strcpy(out_dir, "/tmp/orvalinth-outputs-XXXXXX");
  if (mkdtemp(out_dir) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  /* The records' layout as a C compiler sees it. */
  CHECK(sizeof(OrvalinthDravelmontFemOptions) == 24 && sizeof(OrvalinthDravelmontFemView) == 104);
  /* Pins field positions that compiled callers rely on: moving or resizing a field fails here.
     max_edge at 96 leaves 8 bytes up to the view's size of 104. */
  CHECK(offsetof(OrvalinthDravelmontFemView, flags) == 76 && offsetof(OrvalinthDravelmontFemView, max_edge) == 96);
  CHECK(sizeof(OrvalinthDravelmontFemVertex) == 40 && offsetof(OrvalinthDravelmontFemVertex, has_position) == 32);
  CHECK(sizeof(OrvalinthDravelmontFemEdge) == 56 && offsetof(OrvalinthDravelmontFemEdge, flags) == 52);
  fem_meshes();
  drawings();
  files_that_run_out_of_room();
  /* Results are ignored, so a file that a failed test did not create adds no failure of its own. */
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) remove(out_path(names[i]));
  rmdir(out_dir);
  return failures == 0 ? 0 : 1;
}
