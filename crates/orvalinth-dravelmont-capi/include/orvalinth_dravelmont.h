/* liborvalinth_dravelmont: the modelling kernel of the orvalinth CAD toolkit.
 *
 * Every export carries the prefix orvalinth_dravelmont_. Each export that can fail clears the
 * calling thread's last error on entry and stores a message there when it fails; an internal
 * fault becomes the message "panicked: ..." and never reaches the host. Texts that the kernel
 * returns as results belong to the caller and are released with orvalinth_dravelmont_string_free;
 * the version, build date and last error are borrowed. */
#ifndef ORVALINTH_DRAVELMONT_H
#define ORVALINTH_DRAVELMONT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The version of this header; orvalinth_dravelmont_version() gives the library's at run time. */
#define ORVALINTH_DRAVELMONT_VERSION_MAJOR 0
#define ORVALINTH_DRAVELMONT_VERSION_MINOR 8
#define ORVALINTH_DRAVELMONT_VERSION_PATCH 0
#define ORVALINTH_DRAVELMONT_VERSION_STRING "0.8.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's last error, borrowed from its slot; NULL when the slot is empty. */
const char* orvalinth_dravelmont_last_error(void);

/* Releases a caller-owned text of this library; NULL is ignored. */
void orvalinth_dravelmont_string_free(char* text);

/* The library's version, the static text "0.8.0". */
const char* orvalinth_dravelmont_version(void);

/* The date on which the library was built, ten characters year-month-day. */
const char* orvalinth_dravelmont_build_date(void);

/* This library's B-rep layout identifier: it must equal the reading library's
 * orvalinth_brep_layout_id() for a body to be handed over. Static text. */
const char* orvalinth_dravelmont_brep_layout_id(void);

/* ---- Solids ------------------------------------------------------------------------------------
 * A solid handle holds an exact body with its colours and optional name. Operations never change
 * a handle: each returns a new one, released with orvalinth_dravelmont_solid_free. One handle is
 * used by one thread at a time (its caches fill without locks); different handles may be used on
 * different threads at once. */
typedef struct OrvalinthDravelmontSolid OrvalinthDravelmontSolid;

/* A solid sharing a body read by the reading library (orvalinth_node_brep) after comparing that
 * library's layout identifier with this one's. The reading library keeps its own reference. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_from_brep(const void* brep, const char* layout_id);
/* A copy sharing the body and colours under a new, non-empty UTF-8 name. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_named(const OrvalinthDravelmontSolid* solid, const char* name);
/* The solid's name, borrowed from the handle; NULL without one (and without an error). */
const char* orvalinth_dravelmont_solid_name(const OrvalinthDravelmontSolid* solid);
void orvalinth_dravelmont_solid_free(OrvalinthDravelmontSolid* solid);

/* Primitives: a box centred on the origin; the others stand on the xy-plane about the z axis (the
 * sphere and torus centred on the origin); the wedge's top is top_x long. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_cuboid(double x, double y, double z);
OrvalinthDravelmontSolid* orvalinth_dravelmont_cylinder(double r, double h);
OrvalinthDravelmontSolid* orvalinth_dravelmont_cone(double r, double h);
OrvalinthDravelmontSolid* orvalinth_dravelmont_sphere(double r);
OrvalinthDravelmontSolid* orvalinth_dravelmont_torus(double major, double minor);
OrvalinthDravelmontSolid* orvalinth_dravelmont_wedge(double x, double y, double z, double top_x);

/* ---- Meshes, edge polylines and bounds ---------------------------------------------------------
 * Each solid keeps one tessellation, made at the chordal tolerance last asked for (positive and
 * finite). The arrays below point into it: they stay valid until the solid is freed or meshed at
 * another tolerance. At one tolerance every export shares one meshing. */
typedef struct OrvalinthDravelmontMesh {
  const float* positions; /* three per vertex */
  const float* normals;   /* three per vertex */
  const uint32_t* indices; /* three per triangle, faces one after another */
  uint32_t vertex_count;
  uint32_t index_count;
} OrvalinthDravelmontMesh;

typedef struct OrvalinthDravelmontMesh64 {
  const double* positions;
  const double* normals;
  const uint32_t* indices;
  uint32_t vertex_count;
  uint32_t index_count;
} OrvalinthDravelmontMesh64;

/* Triangles per face of the body, in face order. */
typedef struct OrvalinthDravelmontFaceTriangles {
  const uint32_t* faces;
  uint32_t count;
} OrvalinthDravelmontFaceTriangles;

/* Polyline k runs from point starts[k] to starts[k + 1] - 1; starts has polyline_count + 1 entries. */
typedef struct OrvalinthDravelmontPolylines {
  const float* points;
  const uint32_t* starts;
  uint32_t point_count;
  uint32_t polyline_count;
} OrvalinthDravelmontPolylines;

OrvalinthDravelmontMesh orvalinth_dravelmont_mesh(const OrvalinthDravelmontSolid* solid, double tolerance);
OrvalinthDravelmontMesh64 orvalinth_dravelmont_mesh64(const OrvalinthDravelmontSolid* solid, double tolerance);
OrvalinthDravelmontFaceTriangles orvalinth_dravelmont_mesh_face_triangles(const OrvalinthDravelmontSolid* solid,
                                                                         double tolerance);
OrvalinthDravelmontPolylines orvalinth_dravelmont_edge_polylines(const OrvalinthDravelmontSolid* solid,
                                                                 double tolerance);
/* The box of the tessellation's vertices into min[3] and max[3]; bounds reads the single-precision
 * positions, bounds64 the double ones. */
bool orvalinth_dravelmont_bounds(const OrvalinthDravelmontSolid* solid, double* min, double* max, double tolerance);
bool orvalinth_dravelmont_bounds64(const OrvalinthDravelmontSolid* solid, double* min, double* max, double tolerance);
uint32_t orvalinth_dravelmont_face_count(const OrvalinthDravelmontSolid* solid);

/* ---- Transforms --------------------------------------------------------------------------------
 * Results keep the solid's colours and name. A frame is 12 doubles: origin, x, y and z axes; place
 * needs axes of unit length, pairwise square. An axis is 6 doubles: a point, then the direction. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_place(const OrvalinthDravelmontSolid* solid, const double* frame);
OrvalinthDravelmontSolid* orvalinth_dravelmont_mirror(const OrvalinthDravelmontSolid* solid, const double* frame);
OrvalinthDravelmontSolid* orvalinth_dravelmont_rotate(const OrvalinthDravelmontSolid* solid, const double* axis,
                                                      double angle);
OrvalinthDravelmontSolid* orvalinth_dravelmont_scaled(const OrvalinthDravelmontSolid* solid, double factor);
OrvalinthDravelmontSolid* orvalinth_dravelmont_translate(const OrvalinthDravelmontSolid* solid, double dx, double dy,
                                                         double dz);

/* ---- Colours -----------------------------------------------------------------------------------
 * Faces are numbered in the body's order, edges by the solid's edge table. Face -1 means the body.
 * The readers return false both for "no colour" (last error empty) and on failure. */
typedef struct OrvalinthDravelmontColours {
  const double* colours; /* r, g, b per edge polyline, (-1, -1, -1) for none; NULL when none at all */
  uint32_t count;
} OrvalinthDravelmontColours;

bool orvalinth_dravelmont_colour(const OrvalinthDravelmontSolid* solid, int32_t face, double* out);
OrvalinthDravelmontSolid* orvalinth_dravelmont_coloured(const OrvalinthDravelmontSolid* solid, int32_t face, double r,
                                                        double g, double b);
bool orvalinth_dravelmont_edge_colour(const OrvalinthDravelmontSolid* solid, uint32_t edge, double* out);
/* NULL edges sets the colour of every edge without its own (count not read). */
OrvalinthDravelmontSolid* orvalinth_dravelmont_edges_coloured(const OrvalinthDravelmontSolid* solid,
                                                              const uint32_t* edges, size_t count, double r, double g,
                                                              double b);
OrvalinthDravelmontColours orvalinth_dravelmont_edge_polyline_colours(const OrvalinthDravelmontSolid* solid,
                                                                      double tolerance);

/* ---- Queries ------------------------------------------------------------------------------------ */
/* Edge indices are rows of the solid's edge table; faces are numbered in the body's order. Every
 * pointer inside the records below is borrowed from the solid and lives as long as its handle. */
typedef struct OrvalinthDravelmontEdge {
  const char* kind; /* "line", "circle", "ellipse", "parabola", "hyperbola", "nurbs" or "other" */
  const uint32_t* faces;
  uint32_t face_count;
  const double* chords; /* six per chord: start x, y, z, end x, y, z */
  uint32_t chord_count;
} OrvalinthDravelmontEdge;

/* An edge's exact curve over the range the edge covers. Lines: placement holds the start and the
 * end minus the start, t0 0 and t1 1. Conics: placement is the frame (origin, x, y, z axes), t0 and
 * t1 angles or curve parameters, t0 in [0, 2 pi) for circles and ellipses and t1 possibly past it.
 * NURBS: degree, knots, control points and (unless all equal) weights over knot values t0..t1. */
typedef struct OrvalinthDravelmontCurve {
  const char* kind;
  double placement[12];
  double r1;
  double r2;
  double t0;
  double t1;
  uint32_t degree;
  const double* knots;
  uint32_t knot_count;
  const double* points;
  uint32_t point_count;
  const double* weights;
} OrvalinthDravelmontCurve;

/* The body's counts (saturated) and two flags, each 0 or 1. */
typedef struct OrvalinthDravelmontManifold {
  uint32_t faces;
  uint32_t edges;
  uint32_t vertices;
  uint32_t open_edges;
  uint32_t overused_edges;
  uint32_t pinched_vertices;
  uint32_t manifold;
  uint32_t closed;
} OrvalinthDravelmontManifold;

uint32_t orvalinth_dravelmont_edge_count(const OrvalinthDravelmontSolid* solid);
bool orvalinth_dravelmont_edge(const OrvalinthDravelmontSolid* solid, uint32_t index, OrvalinthDravelmontEdge* out);
bool orvalinth_dravelmont_edge_curve(const OrvalinthDravelmontSolid* solid, uint32_t index,
                                     OrvalinthDravelmontCurve* out);
/* Twelve doubles: a frame at the face's centroid with z the outward normal. */
bool orvalinth_dravelmont_face_frame(const OrvalinthDravelmontSolid* solid, uint32_t face, double* out);
/* "plane", "cylinder", "cone", "sphere", "torus", "nurbs", "revolution", "extrusion", "other" or "none". */
const char* orvalinth_dravelmont_face_kind(const OrvalinthDravelmontSolid* solid, uint32_t face);
/* Eight doubles naming the face across operations: kind code, point, outward normal, reach. */
bool orvalinth_dravelmont_face_ref(const OrvalinthDravelmontSolid* solid, uint32_t face, double* out);
/* The face a reference names; -1 with an empty last error when none does. hint < 0: none. */
int32_t orvalinth_dravelmont_find_face(const OrvalinthDravelmontSolid* solid, const double* reference, int32_t hint,
                                       double tolerance);
/* kind 0: largest centroid along axis `value` (0 x, 1 y, 2 z); 1: smallest; 2: outward normal
 * nearest `direction` (three doubles); 3: face `value`. */
int32_t orvalinth_dravelmont_select_face(const OrvalinthDravelmontSolid* solid, int32_t kind, const double* direction,
                                         uint32_t value);
/* Edges of the solid's welded mesh not shared by exactly two triangles, or not balanced in their
 * two directions. */
int32_t orvalinth_dravelmont_leaked_edges(const OrvalinthDravelmontSolid* solid, double tolerance);
int32_t orvalinth_dravelmont_unpaired_edges(const OrvalinthDravelmontSolid* solid, double tolerance);
bool orvalinth_dravelmont_manifold(const OrvalinthDravelmontSolid* solid, OrvalinthDravelmontManifold* out);

/* ---- Booleans, fillets and editing --------------------------------------------------------------
 * Each returns a new solid (NULL on failure) and leaves its inputs unchanged. Index arrays are
 * copied; with a count of 0 the pointer may be NULL. Progress, where taken, reaches `progress`
 * (NULL: none) on the calling thread with the kernel's phase names; a phase pointer stays valid
 * until the export returns. Shell and thicken offset free-form (B-spline) faces by fitted surfaces
 * within a quarter of the tolerance. */
typedef void (*OrvalinthDravelmontProgressFn)(const char* phase, size_t done, size_t total, void* user);

OrvalinthDravelmontSolid* orvalinth_dravelmont_join(const OrvalinthDravelmontSolid* a, const OrvalinthDravelmontSolid* b,
                                                    OrvalinthDravelmontProgressFn progress, void* user,
                                                    double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_cut(const OrvalinthDravelmontSolid* a, const OrvalinthDravelmontSolid* b,
                                                   OrvalinthDravelmontProgressFn progress, void* user, double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_common(const OrvalinthDravelmontSolid* a,
                                                      const OrvalinthDravelmontSolid* b,
                                                      OrvalinthDravelmontProgressFn progress, void* user,
                                                      double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_split_sheet(const OrvalinthDravelmontSolid* a,
                                                           const OrvalinthDravelmontSolid* sheet,
                                                           OrvalinthDravelmontProgressFn progress, void* user,
                                                           double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_fillet(const OrvalinthDravelmontSolid* solid, const uint32_t* edges,
                                                      size_t count, OrvalinthDravelmontProgressFn progress, void* user,
                                                      double radius, double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_chamfer(const OrvalinthDravelmontSolid* solid, const uint32_t* edges,
                                                       size_t count, double distance, double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_refillet(const OrvalinthDravelmontSolid* solid, uint32_t face,
                                                        double radius, double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_rechamfer(const OrvalinthDravelmontSolid* solid, uint32_t face,
                                                         double distance, double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_unfillet(const OrvalinthDravelmontSolid* solid, uint32_t face);
OrvalinthDravelmontSolid* orvalinth_dravelmont_unchamfer(const OrvalinthDravelmontSolid* solid, uint32_t face);
OrvalinthDravelmontSolid* orvalinth_dravelmont_shell(const OrvalinthDravelmontSolid* solid, const uint32_t* open_faces,
                                                     size_t count, OrvalinthDravelmontProgressFn progress, void* user,
                                                     double thickness, double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_thicken(const OrvalinthDravelmontSolid* sheet,
                                                       OrvalinthDravelmontProgressFn progress, void* user,
                                                       double thickness, double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_push_pull(const OrvalinthDravelmontSolid* solid, uint32_t face,
                                                         OrvalinthDravelmontProgressFn progress, void* user,
                                                         double distance, double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_push_pull_faces(const OrvalinthDravelmontSolid* solid,
                                                               const uint32_t* faces, size_t count,
                                                               OrvalinthDravelmontProgressFn progress, void* user,
                                                               double distance, double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_merge_flush(const OrvalinthDravelmontSolid* solid);
OrvalinthDravelmontSolid* orvalinth_dravelmont_extrude_faces(const OrvalinthDravelmontSolid* solid, double height);
OrvalinthDravelmontSolid* orvalinth_dravelmont_drop_faces(const OrvalinthDravelmontSolid* solid, const uint32_t* faces,
                                                          size_t count);
OrvalinthDravelmontSolid* orvalinth_dravelmont_face_sheet(const OrvalinthDravelmontSolid* solid, uint32_t face);
OrvalinthDravelmontSolid* orvalinth_dravelmont_trim(const OrvalinthDravelmontSolid* sheet,
                                                    const OrvalinthDravelmontSolid* tool, bool keep_inside,
                                                    OrvalinthDravelmontProgressFn progress, void* user,
                                                    double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_split(const OrvalinthDravelmontSolid* solid,
                                                     const OrvalinthDravelmontSolid* tool,
                                                     OrvalinthDravelmontProgressFn progress, void* user,
                                                     double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_split_by_plane(const OrvalinthDravelmontSolid* solid,
                                                              const double* frame,
                                                              OrvalinthDravelmontProgressFn progress, void* user,
                                                              double tolerance);
OrvalinthDravelmontSolid* orvalinth_dravelmont_lump(const OrvalinthDravelmontSolid* solid, uint32_t index);
uint32_t orvalinth_dravelmont_lump_count(const OrvalinthDravelmontSolid* solid);

/* ---- FEM surface meshes ------------------------------------------------------------------------
 * A surface mesh for a finite-element solver: welded nodes, triangles with their body faces, what
 * each node lies on, chains of nodes along the body's edges, nodes at its vertices, a census of open
 * and folded sides and quality figures. The handle never changes once made: several threads may
 * read one at once; it does not refer to the solid, which may be freed first. Every pointer in the
 * view and edge records is borrowed from the handle until orvalinth_dravelmont_fem_mesh_free.
 * Counts and ids wider than 32 bits read 0xFFFFFFFF. */
typedef struct OrvalinthDravelmontFemMesh OrvalinthDravelmontFemMesh;

/* size: the record's size as the caller knows it (orvalinth_dravelmont_fem_options_init writes 24):
 * under 8 is refused, from 16 tolerance is read, from 24 max_size as well. */
typedef struct OrvalinthDravelmontFemOptions {
  uint64_t size;
  double tolerance; /* chordal tolerance in model units; default 0.01, finite and > 0 */
  double max_size;  /* largest element side; 0 (default) for no limit; finite and >= 0 */
} OrvalinthDravelmontFemOptions;

typedef struct OrvalinthDravelmontFemView {
  const double* nodes; /* three per node, placed */
  uint32_t node_count;
  const uint32_t* triangles; /* three node indices per triangle */
  uint32_t triangle_count;
  const uint32_t* triangle_faces; /* per triangle, the body face it lies on */
  const uint32_t* node_on_kinds;  /* per node: 0 at a vertex, 1 on an edge, 2 inside a face */
  const uint32_t* node_on_ids;    /* per node: that vertex's, edge's or face's index */
  uint32_t face_count;
  uint32_t edge_count;   /* records of orvalinth_dravelmont_fem_mesh_edge */
  uint32_t vertex_count; /* records of orvalinth_dravelmont_fem_mesh_vertex */
  uint32_t open_edge_count;
  uint32_t folded_edge_count;
  uint16_t flags;   /* low byte 1: the census ran and found no open or folded side; high byte 0 */
  double min_angle; /* smallest triangle angle in degrees; infinity without triangles */
  uint32_t worst_triangle;
  double max_edge; /* longest triangle side */
} OrvalinthDravelmontFemView;

typedef struct OrvalinthDravelmontFemVertex {
  uint32_t node; /* the node at this vertex, 0xFFFFFFFF when none */
  double x, y, z; /* placed; zeros without a position */
  bool has_position;
} OrvalinthDravelmontFemVertex;

typedef struct OrvalinthDravelmontFemEdge {
  uint32_t id;           /* the body edge followed */
  const uint32_t* nodes; /* node indices along the edge, run after run */
  uint32_t node_count;
  const uint32_t* run_starts; /* where each run starts in nodes */
  uint32_t run_count;
  uint32_t face;
  uint32_t other_face;   /* 0xFFFFFFFF when none */
  uint32_t start_vertex;
  uint32_t end_vertex;   /* 0xFFFFFFFF when none */
  uint16_t flags;        /* low byte 1: each run closes on its first node; high byte 1: left out of
                            the MSH text's curve entities */
} OrvalinthDravelmontFemEdge;

void orvalinth_dravelmont_fem_options_init(OrvalinthDravelmontFemOptions* options);
/* placement: 12 doubles, origin then x, y and z axes (not the reading library's 16-number matrix),
 * or NULL for the identity; options NULL for the defaults. Progress phases "meshing", "welding". */
OrvalinthDravelmontFemMesh* orvalinth_dravelmont_fem_mesh(const OrvalinthDravelmontSolid* solid,
                                                          const double* placement,
                                                          const OrvalinthDravelmontFemOptions* options,
                                                          OrvalinthDravelmontProgressFn progress, void* user);
bool orvalinth_dravelmont_fem_mesh_view(const OrvalinthDravelmontFemMesh* mesh, OrvalinthDravelmontFemView* out);
bool orvalinth_dravelmont_fem_mesh_vertex(const OrvalinthDravelmontFemMesh* mesh, uint32_t index,
                                          OrvalinthDravelmontFemVertex* out);
bool orvalinth_dravelmont_fem_mesh_edge(const OrvalinthDravelmontFemMesh* mesh, uint32_t index,
                                        OrvalinthDravelmontFemEdge* out);
/* Census row `index`: the side's two nodes and an edge both lie on (0xFFFFFFFF when none). */
bool orvalinth_dravelmont_fem_mesh_open_edge(const OrvalinthDravelmontFemMesh* mesh, uint32_t index, uint32_t* a,
                                             uint32_t* b, uint32_t* edge);
bool orvalinth_dravelmont_fem_mesh_folded_edge(const OrvalinthDravelmontFemMesh* mesh, uint32_t index, uint32_t* a,
                                               uint32_t* b, uint32_t* edge);
/* Gmsh MSH 4.1 text, the caller's (orvalinth_dravelmont_string_free); the file holds the same text. */
char* orvalinth_dravelmont_fem_mesh_msh_text(const OrvalinthDravelmontFemMesh* mesh);
bool orvalinth_dravelmont_fem_mesh_save_msh(const OrvalinthDravelmontFemMesh* mesh, const char* path);
void orvalinth_dravelmont_fem_mesh_free(OrvalinthDravelmontFemMesh* mesh);

/* ---- Output --------------------------------------------------------------------------------------
 * Texts are the caller's, released with orvalinth_dravelmont_string_free. Units: 0 metre,
 * 1 millimetre, 2 inch. */
/* STEP text; schema NULL or blank for the default (AP203, or AP242 when a solid is coloured), a
 * built-in schema's name, or EXPRESS source. */
char* orvalinth_dravelmont_step(const OrvalinthDravelmontSolid* const* solids, size_t count, const char* schema,
                                uint32_t unit);
/* One assembly of `placement_count` placements: placement k puts part parts[k] (an index into the
 * `count` solids, each named names[i]) at frames[12 k .. 12 k + 11]. */
char* orvalinth_dravelmont_step_assembly(const OrvalinthDravelmontSolid* const* solids, const char* const* names,
                                         size_t count, const uint32_t* parts, const double* frames,
                                         size_t placement_count, const char* schema, uint32_t unit);
bool orvalinth_dravelmont_sat(const OrvalinthDravelmontSolid* const* solids, size_t count, const char* path,
                              uint32_t unit);
char* orvalinth_dravelmont_sat_text(const OrvalinthDravelmontSolid* const* solids, size_t count, uint32_t unit);
/* OpenCASCADE BRep text, each solid at the identity placement; colours and names are not written. */
bool orvalinth_dravelmont_brep(const OrvalinthDravelmontSolid* const* solids, size_t count, const char* path);
char* orvalinth_dravelmont_brep_text(const OrvalinthDravelmontSolid* const* solids, size_t count);

/* SVG line drawings of solids by their edges. The record must carry exactly its size: fill it with
 * orvalinth_dravelmont_svg_options_init, then change fields. */
typedef struct OrvalinthDravelmontSvgOptions {
  uint32_t size;         /* sizeof(OrvalinthDravelmontSvgOptions) */
  uint32_t up;           /* 0: Z up; 1: Y up */
  double azimuth;        /* degrees, default -50 */
  double elevation;      /* degrees, default 28 */
  double fov;            /* 0 orthographic, else 1 to 179 degrees */
  double width;          /* not positive: 1000 */
  double height;         /* not positive: 1000 */
  double margin;         /* default 0.05 */
  double tolerance;      /* not positive: 0.1 */
  double stroke_width;   /* not positive: 1 */
  uint32_t stroke;       /* 0xRRGGBB, default black */
  uint32_t background;   /* 0xRRGGBB, 0xFFFFFFFF for none (default) */
  uint32_t flags;        /* 1 EDGES, 2 CURVES, 4 ISOCURVES (one at least), 8 flatten curves */
} OrvalinthDravelmontSvgOptions;

void orvalinth_dravelmont_svg_options_init(OrvalinthDravelmontSvgOptions* options);
bool orvalinth_dravelmont_svg(const OrvalinthDravelmontSolid* const* solids, size_t count, const char* path,
                              const OrvalinthDravelmontSvgOptions* options);
char* orvalinth_dravelmont_svg_text(const OrvalinthDravelmontSolid* const* solids, size_t count,
                                    const OrvalinthDravelmontSvgOptions* options);
/* Solids and planar profiles in one drawing: solids by their edges ("solid-{i}" groups), then each
 * profile's boundary where it lies, in the plane z = 0 ("profile-{i}" groups, in the profile's
 * colour). With a solid count of 0 the solid array is not read; either list may be empty, not both.
 * Profile handles are described with the profile exports below. */
struct OrvalinthDravelmontProfile;
bool orvalinth_dravelmont_drawing_svg(const OrvalinthDravelmontSolid* const* solids, size_t solid_count,
                                      const struct OrvalinthDravelmontProfile* const* profiles, size_t profile_count,
                                      const char* path, const OrvalinthDravelmontSvgOptions* options);
char* orvalinth_dravelmont_drawing_svg_text(const OrvalinthDravelmontSolid* const* solids, size_t solid_count,
                                            const struct OrvalinthDravelmontProfile* const* profiles,
                                            size_t profile_count, const OrvalinthDravelmontSvgOptions* options);

/* ---- Assemblies --------------------------------------------------------------------------------
 * A named tree of placements of solids (as they are when placed) and other assemblies, with links
 * and joints, written as one STEP file. Handles may be used from several threads at once. */
typedef struct OrvalinthDravelmontAssembly OrvalinthDravelmontAssembly;

OrvalinthDravelmontAssembly* orvalinth_dravelmont_assembly_new(const char* name);
void orvalinth_dravelmont_assembly_free(OrvalinthDravelmontAssembly* assembly);
/* Borrowed from the handle. */
const char* orvalinth_dravelmont_assembly_name(const OrvalinthDravelmontAssembly* assembly);
/* The new placement's name (the given one, or one made from the solid's name or "part"), the
 * caller's. The frame is 12 doubles, right-handed and orthonormal. */
char* orvalinth_dravelmont_assembly_place_solid(OrvalinthDravelmontAssembly* assembly,
                                                const OrvalinthDravelmontSolid* solid, const double* frame,
                                                const char* name);
char* orvalinth_dravelmont_assembly_place_assembly(OrvalinthDravelmontAssembly* assembly,
                                                   const OrvalinthDravelmontAssembly* child, const double* frame,
                                                   const char* name);
bool orvalinth_dravelmont_assembly_link(OrvalinthDravelmontAssembly* assembly, const char* name,
                                        const char* const* placements, size_t count);
bool orvalinth_dravelmont_assembly_joint(OrvalinthDravelmontAssembly* assembly, const char* name, const char* start,
                                         const char* end);
char* orvalinth_dravelmont_assembly_step(const OrvalinthDravelmontAssembly* assembly, const char* schema,
                                         uint32_t unit);

/* ---- Profiles ----------------------------------------------------------------------------------
 * A profile handle holds a planar profile (an outer loop or open chain, with hole loops) and an
 * optional colour that operations building faces from it carry onto those faces. A profile never
 * changes; every operation returns a new handle, released with orvalinth_dravelmont_profile_free.
 * A handle keeps the last outline handed out, filled without locks: one profile handle is used by
 * one thread at a time; different handles may be used on different threads at once.
 * Arrays of profile handles may be NULL when their count is 0. */
typedef struct OrvalinthDravelmontProfile OrvalinthDravelmontProfile;

/* Builders. rect is centred on the origin; slot runs along x with round ends; circle is centred on
 * the origin; polygon takes point_count x, y pairs; star alternates outer and inner radius. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_rect(double width, double height);
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_slot(double cx, double cy, double length, double radius);
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_circle(double radius);
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_polygon(const double* points, size_t point_count);
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_regular_polygon(uint32_t sides, double cx, double cy,
                                                                         double radius, double angle);
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_star(uint32_t points, double cx, double cy, double outer,
                                                              double inner, double angle);
/* point_count x, y pairs; weights, when not NULL, one per point. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_spline(const double* points, size_t point_count,
                                                                uint32_t degree, const double* weights, bool closed);

/* The outer profile with the hole added, in the outer's colour. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_with_hole(const OrvalinthDravelmontProfile* outer,
                                                                   const OrvalinthDravelmontProfile* hole);
/* The outline within the chordal tolerance, points (x, y, 0), outer loop first. The arrays are
 * borrowed from the handle: they stay valid until the profile is freed or its outline is asked for
 * at another tolerance (a call at the same tolerance returns the same arrays; a failed call leaves
 * them). On failure every field is zero. */
OrvalinthDravelmontPolylines orvalinth_dravelmont_profile_polylines(const OrvalinthDravelmontProfile* profile,
                                                                    double tolerance);
/* Writes r, g, b to out[3] and returns true for a coloured profile; false without a colour (and
 * without an error). */
bool orvalinth_dravelmont_profile_colour(const OrvalinthDravelmontProfile* profile, double* out);
/* A copy in the colour r, g, b, each in 0..1. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_coloured(const OrvalinthDravelmontProfile* profile, double r,
                                                                  double g, double b);
/* A copy moved by (dx, dy), keeping the colour. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_translate_profile(const OrvalinthDravelmontProfile* profile,
                                                                   double dx, double dy);
void orvalinth_dravelmont_profile_free(OrvalinthDravelmontProfile* profile);

/* ---- Profile editing and profile lists ---------------------------------------------------------
 * A list handle is never changed after it is made and may be read from several threads at once;
 * profiles taken from it are independent copies that outlive it. */
typedef struct OrvalinthDravelmontProfileList OrvalinthDravelmontProfileList;

/* One profile per glyph shape with exact outlines. family, halign ("left", "center", "right"),
 * valign ("baseline", "bottom", "center", "top") and direction ("ltr", "rtl") may be NULL for
 * their defaults (no family, "left", "baseline", "ltr"); font, when not NULL, is font_len bytes of
 * a font file used instead of the family. */
OrvalinthDravelmontProfileList* orvalinth_dravelmont_profile_text(const char* text, const char* family,
                                                                  const uint8_t* font, size_t font_len,
                                                                  const char* halign, const char* valign,
                                                                  const char* direction, double size, double spacing);
/* The loop of largest area becomes the outer loop, the others its holes; the first loop's colour. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_from_loops(const OrvalinthDravelmontProfile* const* loops,
                                                                    size_t count);
/* Open pieces joined end to end within the tolerance; the first piece's colour. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_chain(const OrvalinthDravelmontProfile* const* pieces,
                                                               size_t count, double tolerance);
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_close_loop(const OrvalinthDravelmontProfile* profile);
/* Corners replaced by tangent arcs: with corners NULL every corner of the outer loop and the holes,
 * else the corner_count listed corners of the outer loop (a count of 0 rounds none). open rounds
 * the outer loop as an open chain. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_round(const OrvalinthDravelmontProfile* profile,
                                                               const uint32_t* corners, size_t corner_count, bool open,
                                                               double radius);
/* The profile's outer chain cut by the cutters: the number of pieces, or piece `piece`. Each call
 * computes the whole cut. */
uint32_t orvalinth_dravelmont_profile_piece_count(const OrvalinthDravelmontProfile* profile,
                                                  const OrvalinthDravelmontProfile* const* cutters,
                                                  size_t cutter_count, double tolerance);
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_piece(const OrvalinthDravelmontProfile* profile,
                                                               const OrvalinthDravelmontProfile* const* cutters,
                                                               size_t cutter_count, uint32_t piece, double tolerance);
/* What remains with piece `piece` removed: the number of chains left, or chain `chain`. */
uint32_t orvalinth_dravelmont_profile_trim_count(const OrvalinthDravelmontProfile* profile,
                                                 const OrvalinthDravelmontProfile* const* cutters,
                                                 size_t cutter_count, uint32_t piece, double tolerance);
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_trim_chain(const OrvalinthDravelmontProfile* profile,
                                                                    const OrvalinthDravelmontProfile* const* cutters,
                                                                    size_t cutter_count, uint32_t piece,
                                                                    uint32_t chain, double tolerance);
/* The regions both closed profiles cover, largest first, without colour. */
OrvalinthDravelmontProfileList* orvalinth_dravelmont_profile_common(const OrvalinthDravelmontProfile* a,
                                                                    const OrvalinthDravelmontProfile* b,
                                                                    double tolerance);
uint32_t orvalinth_dravelmont_profile_list_count(const OrvalinthDravelmontProfileList* list);
/* A new profile handle holding a copy of entry `index`. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_profile_list_get(const OrvalinthDravelmontProfileList* list,
                                                                  uint32_t index);
void orvalinth_dravelmont_profile_list_free(OrvalinthDravelmontProfileList* list);

/* ---- Paths -------------------------------------------------------------------------------------
 * A path draws a profile like a pen: begin at a point (or with a parabolic arc), append one segment
 * at a time from the current point, then finish. A refused step leaves the path as it was.
 * orvalinth_dravelmont_path_end and orvalinth_dravelmont_path_end_open CONSUME the path, also when
 * they fail: do not use or free it afterwards. orvalinth_dravelmont_path_free is only for paths
 * never finished. One path is used by one thread at a time. */
typedef struct OrvalinthDravelmontPath OrvalinthDravelmontPath;

OrvalinthDravelmontPath* orvalinth_dravelmont_path_begin(double x, double y);
/* The arc vertex + (s^2 / 4 focal) u + s w for s from `from` to `to`, u the unit axis and w = (u.y,
 * -u.x); the path starts at s = from. */
OrvalinthDravelmontPath* orvalinth_dravelmont_path_parabola(double vx, double vy, double ax, double ay, double focal,
                                                            double from, double to);
bool orvalinth_dravelmont_path_line_to(OrvalinthDravelmontPath* path, double x, double y);
/* An arc about (cx, cy) towards (x, y), counter-clockwise when ccw. It runs on the circle through
 * the current point and ends where that circle meets the ray from the centre through (x, y); the
 * next segment starts there. Refused when the current point or (x, y) is the centre. */
bool orvalinth_dravelmont_path_arc_to(OrvalinthDravelmontPath* path, bool ccw, double x, double y, double cx,
                                      double cy);
bool orvalinth_dravelmont_path_bezier_to(OrvalinthDravelmontPath* path, double c1x, double c1y, double c2x,
                                         double c2y, double x, double y);
/* The end (x, y) first, then the control point and the weight. */
bool orvalinth_dravelmont_path_conic_to(OrvalinthDravelmontPath* path, double x, double y, double cx, double cy,
                                        double weight);
/* point_count x, y pairs after the current point; weights, when not NULL, point_count + 1 values
 * (the first for the current point); knot_count = point_count + degree + 2 knots. */
bool orvalinth_dravelmont_path_nurbs_to(OrvalinthDravelmontPath* path, const double* points, size_t point_count,
                                        const double* weights, const double* knots, size_t knot_count,
                                        uint32_t degree);
bool orvalinth_dravelmont_path_parabola_by_focus(OrvalinthDravelmontPath* path, double x, double y, double fx,
                                                 double fy);
bool orvalinth_dravelmont_path_parabola_by_vertex(OrvalinthDravelmontPath* path, double x, double y, double vx,
                                                  double vy);
/* A closed profile (the path must end on its start) or an open one; the path is consumed. */
OrvalinthDravelmontProfile* orvalinth_dravelmont_path_end(OrvalinthDravelmontPath* path);
OrvalinthDravelmontProfile* orvalinth_dravelmont_path_end_open(OrvalinthDravelmontPath* path);
void orvalinth_dravelmont_path_free(OrvalinthDravelmontPath* path);

/* ---- Sweeps ------------------------------------------------------------------------------------
 * New solids and sheets from profiles. The profile handles and number arrays are borrowed for the
 * call only and never changed; the new handle has no name and no colour, whatever colour the
 * profile carries, and is released with orvalinth_dravelmont_solid_free. Arrays are read for
 * exactly their fixed lengths: a frame is 12 numbers (origin, x axis, y axis, z axis; the axes of
 * unit length and pairwise square within 1e-6, right-handed), a slant 3 (height, slope along x,
 * slope along y: the plane Z = height + slope_x X + slope_y Y in the frame's coordinates), an axis
 * 6 (a point, then the direction), an axis in the plane 4 (two points (u1, v1), (u2, v2) of the
 * profile's plane). A profile point (u, v) lies at origin + u x + v y; z is the sweep direction.
 * Angles are in radians, 0 < angle <= 2 pi. The "open" forms give sheets without caps; face gives
 * the profile as one planar face. */

/* Along the frame's z by the signed height. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_extrude(const OrvalinthDravelmontProfile* profile, const double* frame,
                                                       double height);
OrvalinthDravelmontSolid* orvalinth_dravelmont_extrude_open(const OrvalinthDravelmontProfile* profile,
                                                            const double* frame, double height);
/* Between two slant planes of the frame. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_extrude_between(const OrvalinthDravelmontProfile* profile,
                                                               const double* frame, const double* start_slant,
                                                               const double* end_slant);
OrvalinthDravelmontSolid* orvalinth_dravelmont_extrude_open_between(const OrvalinthDravelmontProfile* profile,
                                                                    const double* frame, const double* start_slant,
                                                                    const double* end_slant);
/* Walls leaning by the taper angle (radians, below a right angle in size): a positive taper
 * widens the outer loop and narrows the holes towards the far end. Lines, arcs and cubic Beziers
 * only; arcs and Beziers must meet their neighbours tangent. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_extrude_tapered(const OrvalinthDravelmontProfile* profile,
                                                               const double* frame, double height, double taper);
OrvalinthDravelmontSolid* orvalinth_dravelmont_extrude_open_tapered(const OrvalinthDravelmontProfile* profile,
                                                                    const double* frame, double height, double taper);
/* A one-face sheet of the placed profile. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_face(const OrvalinthDravelmontProfile* profile, const double* frame);
/* The profile, in its own plane coordinates taken as (radius, height) about the axis, turned by
 * angle about the axis in space. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_revolve(const OrvalinthDravelmontProfile* profile, const double* axis,
                                                       double angle);
OrvalinthDravelmontSolid* orvalinth_dravelmont_revolve_open(const OrvalinthDravelmontProfile* profile,
                                                            const double* axis, double angle);
/* The placed profile turned about an axis given in its own plane, right-handedly about the line
 * from the first point towards the second, starting where the placed profile lies; the profile
 * may touch the axis but not lie on both sides of it. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_revolve_in_plane(const OrvalinthDravelmontProfile* profile,
                                                                const double* frame, const double* axis,
                                                                double angle);
OrvalinthDravelmontSolid* orvalinth_dravelmont_revolve_open_in_plane(const OrvalinthDravelmontProfile* profile,
                                                                     const double* frame, const double* axis,
                                                                     double angle);
/* Ruled faces from the first placed profile to the second, with a cap on each for a solid. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_loft(const OrvalinthDravelmontProfile* profile_a, const double* frame_a,
                                                    const OrvalinthDravelmontProfile* profile_b,
                                                    const double* frame_b);
OrvalinthDravelmontSolid* orvalinth_dravelmont_loft_open(const OrvalinthDravelmontProfile* profile_a,
                                                         const double* frame_a,
                                                         const OrvalinthDravelmontProfile* profile_b,
                                                         const double* frame_b);
/* Smooth faces through count profiles (one curve of degree up to 3 across them), frames holding
 * 12 numbers for each; with count 0 both arrays may be NULL. Two profiles are a plain loft. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_loft_through(const OrvalinthDravelmontProfile* const* profiles,
                                                            const double* frames, size_t count);
OrvalinthDravelmontSolid* orvalinth_dravelmont_loft_through_open(const OrvalinthDravelmontProfile* const* profiles,
                                                                 const double* frames, size_t count);
/* The profile (its x the distance from the axis, its y the height along it) swept along a helix
 * about the axis: pitch is the rise per turn (negative descends), turns at most 125000. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_coil(const OrvalinthDravelmontProfile* profile, const double* axis,
                                                    double pitch, double turns);

/* ---- Sweep paths, sweeps and pipes ------------------------------------------------------------
 * A sweep path is a start point and pieces in space: straight pieces and arcs (a centre, an axis
 * direction of any length, and an angle turning the current point right-handedly about the axis).
 * Building checks only that the numbers are finite; the sweeps check the pieces' geometry. A path
 * is only read by the sweeps and may be swept, grown and swept again; it is released with
 * orvalinth_dravelmont_sweep_path_free. A sweep carries the placed profile (its frame's z the
 * direction in which the path leaves its start, or its opposite) along the path: straight pieces
 * meeting at corners are mitred; the path must pass smoothly into and out of every arc. */
typedef struct OrvalinthDravelmontSweepPath OrvalinthDravelmontSweepPath;

OrvalinthDravelmontSweepPath* orvalinth_dravelmont_sweep_path_begin(double x, double y, double z);
bool orvalinth_dravelmont_sweep_path_line_to(OrvalinthDravelmontSweepPath* path, double x, double y, double z);
bool orvalinth_dravelmont_sweep_path_arc(OrvalinthDravelmontSweepPath* path, double cx, double cy, double cz,
                                         double ax, double ay, double az, double angle);
/* The path traced by the profile placed by the frame (12 numbers): lines and arcs carried over,
 * other curves fitted by arcs within the tolerance; unless open, a closing straight piece back to
 * the start when the profile ends away from it. Failures begin with "along". */
OrvalinthDravelmontSweepPath* orvalinth_dravelmont_sweep_path_along(const OrvalinthDravelmontProfile* profile,
                                                                    const double* frame, bool open,
                                                                    double tolerance);
void orvalinth_dravelmont_sweep_path_free(OrvalinthDravelmontSweepPath* path);
/* A closed solid, or (open) the sheet of the outer loop without caps. */
OrvalinthDravelmontSolid* orvalinth_dravelmont_sweep(const OrvalinthDravelmontProfile* profile, const double* frame,
                                                     const OrvalinthDravelmontSweepPath* path);
OrvalinthDravelmontSolid* orvalinth_dravelmont_sweep_open(const OrvalinthDravelmontProfile* profile,
                                                          const double* frame,
                                                          const OrvalinthDravelmontSweepPath* path);
/* A rod (thickness 0) or a tube whose wall is thickness thick (less than the radius). */
OrvalinthDravelmontSolid* orvalinth_dravelmont_pipe(const OrvalinthDravelmontSweepPath* path, double radius,
                                                    double thickness);
/* Frames and slants for the sweeps, written to out only on success. The frame through three
 * points: origin p, x towards q, z square to the plane of the three (12 numbers). */
bool orvalinth_dravelmont_frame_through(const double* p, const double* q, const double* r, double* out);
/* The frame halfway between two frames' planes (12 numbers). */
bool orvalinth_dravelmont_frame_midplane(const double* a, const double* b, double* out);
/* The slant (height, slope along x, slope along y; 3 numbers) naming the plane through the point
 * with the normal in the frame's terms, for extrude_between. */
bool orvalinth_dravelmont_slant_of_plane(const double* frame, const double* point, const double* normal,
                                         double* out);

/* ---- Hits and intersections --------------------------------------------------------------------
 * A hit list or intersection handle never changes after it is made and lives until its free
 * function. Hit and piece records are copies; the arrays lent by chain, overlap and curve records
 * belong to the intersection handle and stay valid until orvalinth_dravelmont_intersection_free. */
typedef struct OrvalinthDravelmontHits OrvalinthDravelmontHits;
typedef struct OrvalinthDravelmontIntersection OrvalinthDravelmontIntersection;

/* A place on a profile (loop 0 the outer loop, k the k-th hole; face -1, u and v 0) or on a
 * solid's face (loop and segment -1, t 0). */
typedef struct OrvalinthDravelmontSpot {
  int32_t loop;
  int32_t segment;
  double t;
  int32_t face;
  double u;
  double v;
} OrvalinthDravelmontSpot;

/* One hit: a point (run 0; touch 1 when the two meet without crossing; from equals to) or a
 * stretch the two run along together (run 1). "here" is the profile, "other" the second profile
 * or the solid's face. */
typedef struct OrvalinthDravelmontHit {
  uint8_t run;
  uint8_t touch;
  double from[3];
  double to[3];
  OrvalinthDravelmontSpot from_here;
  OrvalinthDravelmontSpot to_here;
  OrvalinthDravelmontSpot from_other;
  OrvalinthDravelmontSpot to_other;
} OrvalinthDravelmontHit;

/* One intersection chain on face_a of solid a and face_b of solid b; points (x, y, z) lent. */
typedef struct OrvalinthDravelmontChain {
  const double* points;
  uint32_t point_count;
  uint32_t face_a;
  uint32_t face_b;
  uint8_t closed;
  uint8_t mark;
  uint8_t has_curve;
} OrvalinthDravelmontChain;

/* A region where a face of each solid coincides: all rings' points one after another, ring k
 * starting at point ring_starts[k]; both arrays lent. */
typedef struct OrvalinthDravelmontOverlap {
  uint32_t face_a;
  uint32_t face_b;
  const double* points;
  const uint32_t* ring_starts;
  uint32_t point_count;
  uint32_t ring_count;
} OrvalinthDravelmontOverlap;

OrvalinthDravelmontHits* orvalinth_dravelmont_profile_hits(const OrvalinthDravelmontProfile* a,
                                                           const OrvalinthDravelmontProfile* b, double tolerance);
/* The profile placed by the 12-number frame (origin, x, y, z axes) against the solid. */
OrvalinthDravelmontHits* orvalinth_dravelmont_solid_profile_hits(const OrvalinthDravelmontSolid* solid,
                                                                 const OrvalinthDravelmontProfile* profile,
                                                                 const double* frame,
                                                                 OrvalinthDravelmontProgressFn progress, void* user,
                                                                 double tolerance);
uint32_t orvalinth_dravelmont_hit_count(const OrvalinthDravelmontHits* hits);
bool orvalinth_dravelmont_hit(const OrvalinthDravelmontHits* hits, uint32_t index, OrvalinthDravelmontHit* out);
uint32_t orvalinth_dravelmont_hits_piece_count(const OrvalinthDravelmontHits* hits);
bool orvalinth_dravelmont_hits_piece(const OrvalinthDravelmontHits* hits, uint32_t index, uint8_t* inside,
                                     OrvalinthDravelmontSpot* from, OrvalinthDravelmontSpot* to);
OrvalinthDravelmontProfile* orvalinth_dravelmont_hits_piece_profile(const OrvalinthDravelmontHits* hits,
                                                                   uint32_t index);
void orvalinth_dravelmont_hits_free(OrvalinthDravelmontHits* hits);

OrvalinthDravelmontIntersection* orvalinth_dravelmont_intersect(const OrvalinthDravelmontSolid* a,
                                                                const OrvalinthDravelmontSolid* b,
                                                                OrvalinthDravelmontProgressFn progress, void* user,
                                                                double tolerance);
uint32_t orvalinth_dravelmont_intersection_chain_count(const OrvalinthDravelmontIntersection* intersection);
bool orvalinth_dravelmont_intersection_chain(const OrvalinthDravelmontIntersection* intersection, uint32_t index,
                                             OrvalinthDravelmontChain* out);
/* The chain's exact curve; its arrays are lent by the intersection handle. */
bool orvalinth_dravelmont_intersection_curve(const OrvalinthDravelmontIntersection* intersection, uint32_t index,
                                             OrvalinthDravelmontCurve* out);
uint32_t orvalinth_dravelmont_intersection_overlap_count(const OrvalinthDravelmontIntersection* intersection);
bool orvalinth_dravelmont_intersection_overlap(const OrvalinthDravelmontIntersection* intersection, uint32_t index,
                                               OrvalinthDravelmontOverlap* out);
void orvalinth_dravelmont_intersection_free(OrvalinthDravelmontIntersection* intersection);

#ifdef __cplusplus
}
#endif

#endif /* ORVALINTH_DRAVELMONT_H */
