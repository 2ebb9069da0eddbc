/* What the kernel's C tests share: a failure count, CHECK, and the last error compared with its text. */
#ifndef ORVALINTH_DRAVELMONT_C_CHECK_H
#define ORVALINTH_DRAVELMONT_C_CHECK_H

#include "orvalinth_dravelmont.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

static inline int error_is(const char* text) {
  const char* e = orvalinth_dravelmont_last_error();
  if (e == NULL || strcmp(e, text) != 0) {
    fprintf(stderr, "last error: %s\nexpected:   %s\n", e ? e : "(null)", text);
    return 0;
  }
  return 1;
}

/* The export's result is NULL and the last error reads `text`; a result that came anyway is freed. */
#define CHECK_REFUSED(expr, text)          \
  do {                                     \
    OrvalinthDravelmontSolid* r_ = (expr); \
    CHECK(r_ == NULL);                     \
    CHECK(error_is(text));                 \
    orvalinth_dravelmont_solid_free(r_);   \
  } while (0)

/* The volume and area enclosed by the solid's double-precision mesh at the tolerance: the signed
 * tetrahedra its triangles span with the origin, and the triangles' areas. */
static inline void mesh_measure(const OrvalinthDravelmontSolid* s, double tolerance, double* volume, double* area) {
  OrvalinthDravelmontMesh64 m = orvalinth_dravelmont_mesh64(s, tolerance);
  uint32_t k;
  *volume = 0;
  *area = 0;
  for (k = 0; k + 2 < m.index_count; k += 3) {
    const double* a = m.positions + 3 * (size_t)m.indices[k];
    const double* b = m.positions + 3 * (size_t)m.indices[k + 1];
    const double* c = m.positions + 3 * (size_t)m.indices[k + 2];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    *volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
    *area += sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
  }
}

#endif
