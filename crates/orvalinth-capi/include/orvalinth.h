/* liborvalinth_capi: the reading library of the orvalinth CAD toolkit.
 *
 * A host opens a CAD file, bytes in memory or a member of a zip archive into a scene
 * (orvalinth_open, orvalinth_open_memory), walks its node tree, meshes its nodes on demand or on
 * worker threads (orvalinth_realize_all), reads meshes, curves, boxes and derived products as
 * plain C records, saves meshes and scenes, and closes the scene (orvalinth_close).
 *
 * General rules
 * - Every pointer argument may be NULL: NULL options mean the defaults (except for the four SVG
 *   calls, which refuse NULL options: their record must be filled, by orvalinth_svg_options_init
 *   at least, and carry exactly its full size), a NULL scene or handle gives the empty result
 *   stated at each export. Nothing here ever ends the host's process, except exhausted memory,
 *   which aborts.
 * - Index results are uint32_t with ORVALINTH_NONE (0xFFFFFFFF) for none. Counts are uint32_t (the
 *   low 32 bits of the stored lengths) except those of the meshing run and the geometry
 *   diagnostics, which are size_t. Records returned by value are all zero when there is nothing
 *   to show.
 * - Failures store a message in the calling thread's last-error slot (orvalinth_last_error). Only
 *   the exports that say so clear it; all others leave an older message in place on success.
 *   Node-data, mesh, curve, bound, level, collision and surface accessors never touch it.
 * - Lifetimes: texts and arrays handed out about a scene belong to the scene and live until
 *   orvalinth_close, keeping their contents, unless the export says otherwise (the f64 mesh views
 *   end at orvalinth_forget_meshes, geometry-diagnostic texts at the next count, SVG texts at the
 *   next SVG text, hull arrays at a refit). FEM mesh handles, meshlet handles and B-rep references
 *   belong to the host, are freed by their own calls and may outlive the scene.
 * - Frames: every mesh, polyline, Bezier segment and box of a scene is in the scene's frame, that
 *   is in the file's coordinates converted by the open options' convention (axes and units). The
 *   packed GPU surfaces, surface picks and B-rep bodies stay in the file's own frame; map them
 *   with orvalinth_surface_matrix.
 * - Threads: a scene may be read from any number of threads at once, also while a meshing run is
 *   going on. orvalinth_close and orvalinth_forget_meshes must not overlap any other call on the
 *   same scene. Each per-node answer is computed once; concurrent askers wait for it.
 * - Records the host fills begin with their own size (OrvalinthOpenOptions, OrvalinthFemOptions:
 *   uint64_t; OrvalinthSvgOptions, OrvalinthCollision: uint32_t); call the matching *_init first.
 *   One-byte flags are uint8_t: 0 is false, any other value true. */
#ifndef ORVALINTH_H
#define ORVALINTH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The version of this header; orvalinth_version() gives the library's at run time. */
#define ORVALINTH_VERSION_MAJOR 0
#define ORVALINTH_VERSION_MINOR 8
#define ORVALINTH_VERSION_PATCH 0
#define ORVALINTH_VERSION_STRING "0.8.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The index that stands for no node, root, child, link, joint or placement. */
#define ORVALINTH_NONE 0xFFFFFFFFu

/* ---------------------------------------------------------------------------------------------
 * Library-level calls */

/* The calling thread's last error message, or NULL when none is stored. The text stays valid
 * until the next call on this thread that stores or clears a message, or until the thread ends.
 * A message that would hold a NUL byte is stored as "error". */
const char* orvalinth_last_error(void);

/* The library's version, the static text "0.8.0". */
const char* orvalinth_version(void);

/* The readable formats (7 rows, sorted by label): label ("ACIS SAT", "IFC", "IGES",
 * "OpenCASCADE BREP", "OpenSCAD", "Rhino 3DM", "STEP") and extensions without dots joined by ';'
 * ("iges;igs"). NULL for an index of 7 or more. Zip archives are no row: the open calls handle
 * them. The texts live as long as the process; the same index gives the same pointer. */
uint32_t orvalinth_format_count(void);
const char* orvalinth_format_name(uint32_t index);
const char* orvalinth_format_extensions(uint32_t index);

/* Number of mesh output formats (6) and their rows: writer name ("stl", "stl-ascii", "msh",
 * "glb", "gltf", "obj"), file extension without a dot, and label. NULL for an index of 6 or
 * more; the texts live as long as the process. */
uint32_t orvalinth_mesh_format_count(void);
const char* orvalinth_mesh_format(uint32_t index);
const char* orvalinth_mesh_format_extension(uint32_t index);
const char* orvalinth_mesh_format_label(uint32_t index);

/* Number of simplified levels above level 0 that the level-of-detail calls build per node (3). */
uint32_t orvalinth_lod_levels(void);

/* ---------------------------------------------------------------------------------------------
 * Open options */

/* Axis codes of OrvalinthConvention: where a file axis goes. */
#define ORVALINTH_AXIS_X 0u
#define ORVALINTH_AXIS_Y 1u
#define ORVALINTH_AXIS_Z 2u
#define ORVALINTH_AXIS_NEG_X 3u
#define ORVALINTH_AXIS_NEG_Y 4u
#define ORVALINTH_AXIS_NEG_Z 5u

/* Convention presets of OrvalinthOpenOptions.convention:
 *   0 native:         file units kept, axes unchanged
 *   1 centimetres:    100 units per metre, y -> -Y, triangles of written files rewound
 *   2 y up:           metres, y and z swapped (a mirror; nothing rewound)
 *   3 y up, rotated:  metres, y -> -Z, z -> Y
 *   4 Blender:        metres, axes unchanged */
#define ORVALINTH_NATIVE 0u
#define ORVALINTH_CENTIMETRES_Y_DOWN 1u
#define ORVALINTH_Y_UP_MIRRORED 2u
#define ORVALINTH_Y_UP 3u
#define ORVALINTH_BLENDER 4u

/* A convention of the caller's own (32 bytes). Of each axis slot and of rewind only the lowest
 * byte is read; an axis code above 5 is refused. The axis images must be pairwise orthogonal, and
 * unless keep_file_units is set, units_per_metre must be positive and finite. */
typedef struct OrvalinthConvention {
  uint32_t x;              /* offset 0: axis code the file's x axis goes to */
  uint32_t y;              /* offset 4 */
  uint32_t z;              /* offset 8 */
  uint32_t reserved0;      /* offset 12: not read */
  double units_per_metre;  /* offset 16: target units per metre */
  uint8_t keep_file_units; /* offset 24: coordinates keep the file's units */
  uint8_t reserved1[3];    /* offset 25: not read */
  uint32_t rewind;         /* offset 28: written meshes, FEM meshes and scene files are rewound */
} OrvalinthConvention;

/* One readable member of a zip archive, handed to the member chooser (24 bytes). The texts live
 * only during the chooser call: copy what you keep. */
typedef struct OrvalinthMember {
  const char* path;      /* offset 0: normalised path inside the archive ("" when not representable) */
  const char* extension; /* offset 8: lower-case extension without the dot */
  uint64_t depth;        /* offset 16: number of '/' in path */
} OrvalinthMember;

/* Picks the archive member to read: return an index below count, or any other value (count, for
 * instance) to decline every member. Called on the opening thread during the open, whenever the
 * archive holds at least one readable member, also when there is only one. */
typedef size_t (*OrvalinthMemberChooser)(const OrvalinthMember* members, size_t count, void* context);

/* Options of orvalinth_open and orvalinth_open_memory (96 bytes). A field is read only when size
 * covers it whole; fields beyond size keep their defaults; bytes past 96 are never read. The
 * record is read during the open call only: paths and schema text are copied. */
typedef struct OrvalinthOpenOptions {
  uint64_t size;                                  /* offset 0: sizeof(OrvalinthOpenOptions); at least 8 */
  uint32_t convention;                            /* offset 8: preset 0-4 */
  uint32_t reserved0;                             /* offset 12 */
  const OrvalinthConvention* custom_convention;   /* offset 16: replaces convention and file_units */
  uint8_t file_units;                             /* offset 24: keep the file's units under any preset */
  uint8_t reserved1[3];                           /* offset 25 */
  uint32_t uvs;                                   /* offset 28: 0 or 1, world-space texture coordinates */
  uint32_t colors;                                /* offset 32: 0 or 1, read colours */
  uint32_t reserved2;                             /* offset 36 */
  double source_meters_per_unit;                  /* offset 40: the file's unit in metres; 0 leaves it unsaid */
  const char* const* schemas;                     /* offset 48: EXPRESS schema files or directories */
  uint64_t schema_count;                          /* offset 56 */
  const void* schema_text;                        /* offset 64: EXPRESS text, not NUL-terminated */
  uint64_t schema_text_len;                       /* offset 72 */
  OrvalinthMemberChooser member_chooser;          /* offset 80: picks the zip member to read */
  void* member_chooser_context;                   /* offset 88: handed back to member_chooser */
} OrvalinthOpenOptions;

/* Fills the record with its defaults: size 96, everything else zero (preset 0, no schemas, no
 * chooser). NULL is ignored. */
void orvalinth_open_options_init(OrvalinthOpenOptions* options);

/* ---------------------------------------------------------------------------------------------
 * Opening */

typedef struct OrvalinthScene OrvalinthScene;

/* Opens the file at path (UTF-8) by its extension, ASCII case ignored: a zip archive reads one of
 * its members, any other extension goes to its reader. NULL on failure, with the last error set:
 * "no path given", "<path>: <I/O error>", "no reader for '<ext>'", an options message, a schema
 * message, the reader's error in its diagnostic form (e.g. ParsingError("...")) or, for archives,
 * the archive error's text. Success leaves an older last error in place. The scene is the
 * caller's: free it with orvalinth_close. */
OrvalinthScene* orvalinth_open(const char* path, const OrvalinthOpenOptions* options);

/* Opens bytes in memory; format names the extension (leading dots dropped, ASCII case ignored,
 * e.g. ".STEP", "zip"). The bytes are only read during the call. NULL bytes fail with "no bytes
 * given"; a NULL, empty or blank format with "no format given: ..." listing every readable
 * extension. Otherwise as orvalinth_open. */
OrvalinthScene* orvalinth_open_memory(const void* bytes, size_t length, const char* format,
                                      const OrvalinthOpenOptions* options);

/* Frees the scene and every text, copy and array it handed out. NULL does nothing. Must not
 * overlap any other call on the scene. B-rep references, FEM mesh and meshlet handles survive. */
void orvalinth_close(OrvalinthScene* scene);

/* The display text of the document property "Schema" (or "Schema read"), "" when there is none,
 * NULL for a NULL scene. Same pointer on every call; lives until orvalinth_close. */
const char* orvalinth_schema(OrvalinthScene* scene);
const char* orvalinth_schema_read(OrvalinthScene* scene);

/* ---------------------------------------------------------------------------------------------
 * Node tree and node data. None of these touches the last error. Texts live until
 * orvalinth_close (same pointer on every call) and are cut at their first NUL byte.
 *
 * Transforms are 16 doubles, a column-major 4x4 matrix: x axis (0-2), 0, y axis (4-6), 0, z axis
 * (8-10), 0, origin (12-14), 1. A node's transform places the node's own geometry in the scene's
 * frame as it stands: it is NOT relative to the parent and must never be composed with the
 * parents' transforms. The one exception is a node inside a prototype (a definition that instance
 * nodes place): its transform is relative to the placing instance. orvalinth_placement_* hands
 * out the flattened, composed list of everything drawn. */

uint32_t orvalinth_node_count(const OrvalinthScene* scene);                  /* 0 for NULL */
uint32_t orvalinth_root_count(const OrvalinthScene* scene);                  /* 0 for NULL */
uint32_t orvalinth_root(const OrvalinthScene* scene, uint32_t i);            /* ORVALINTH_NONE when invalid */
double orvalinth_metres_per_unit(const OrvalinthScene* scene);               /* 1.0 for NULL */
/* The archive member the scene was read from, NULL for plain files and bytes. */
const char* orvalinth_source_name(const OrvalinthScene* scene);
uint32_t orvalinth_diagnostic_count(const OrvalinthScene* scene);
const char* orvalinth_diagnostic(OrvalinthScene* scene, uint32_t i);
/* Collects the geometry's diagnostics now and returns their number. The texts of
 * orvalinth_geometry_diagnostic live until the next count call on the scene (from any thread);
 * NULL before the first count. */
size_t orvalinth_geometry_diagnostic_count(OrvalinthScene* scene);
const char* orvalinth_geometry_diagnostic(OrvalinthScene* scene, uint32_t i);

uint32_t orvalinth_node_child_count(const OrvalinthScene* scene, uint32_t node);
uint32_t orvalinth_node_child(const OrvalinthScene* scene, uint32_t node, uint32_t i);
uint32_t orvalinth_node_parent(const OrvalinthScene* scene, uint32_t node);   /* NONE for a root */
/* Number of ancestors; a parent chain that loops gives the node count + 1. */
uint32_t orvalinth_node_depth(const OrvalinthScene* scene, uint32_t node);
uint32_t orvalinth_node_instance_of(const OrvalinthScene* scene, uint32_t node);
/* The node a pick on this node reports: its select-as node, else its own index. */
uint32_t orvalinth_node_select_as(const OrvalinthScene* scene, uint32_t node);

const char* orvalinth_node_name(OrvalinthScene* scene, uint32_t node);  /* "" for no name, NULL when invalid */
const char* orvalinth_node_id(OrvalinthScene* scene, uint32_t node);
const char* orvalinth_node_kind(OrvalinthScene* scene, uint32_t node);
/* What produced the node's geometry (its geometry owner's), NULL without geometry. */
const char* orvalinth_node_generator(OrvalinthScene* scene, uint32_t node);
bool orvalinth_node_visible(const OrvalinthScene* scene, uint32_t node);      /* true when invalid */
/* Whether the node has a colour (its own, or, for a node without geometry, that of the node it
 * instances); writes RGBA to out when out is not NULL. */
bool orvalinth_node_color(const OrvalinthScene* scene, uint32_t node, float out[4]);
/* Writes the node's transform (see above); the identity for a NULL scene or an invalid node;
 * nothing when out is NULL. */
void orvalinth_node_transform(const OrvalinthScene* scene, uint32_t node, double out[16]);

/* Kinds of OrvalinthAttribute. */
#define ORVALINTH_ATTRIBUTE_NONE 0u
#define ORVALINTH_ATTRIBUTE_TEXT 1u
#define ORVALINTH_ATTRIBUTE_INTEGER 2u
#define ORVALINTH_ATTRIBUTE_REAL 3u
#define ORVALINTH_ATTRIBUTE_BOOLEAN 4u
#define ORVALINTH_ATTRIBUTE_LIST 5u
#define ORVALINTH_ATTRIBUTE_REFERENCE 6u

/* One property of a node (48 bytes). */
typedef struct OrvalinthAttribute {
  const char* name; /* offset 0: NULL when out of range */
  uint32_t kind;    /* offset 8: ORVALINTH_ATTRIBUTE_* */
  const char* text; /* offset 16: for text, list ("[1, 2]") and reference ("#42"); else NULL */
  int64_t integer;  /* offset 24 */
  double real;      /* offset 32 */
  uint8_t boolean;  /* offset 40: 1 or 0 */
} OrvalinthAttribute;

uint32_t orvalinth_node_attribute_count(const OrvalinthScene* scene, uint32_t node);
OrvalinthAttribute orvalinth_node_attribute(OrvalinthScene* scene, uint32_t node, uint32_t i);

uint32_t orvalinth_link_count(const OrvalinthScene* scene);
const char* orvalinth_link_name(OrvalinthScene* scene, uint32_t link);
uint32_t orvalinth_link_node_count(const OrvalinthScene* scene, uint32_t link);
uint32_t orvalinth_link_node(const OrvalinthScene* scene, uint32_t link, uint32_t i);
uint32_t orvalinth_joint_count(const OrvalinthScene* scene);
const char* orvalinth_joint_name(OrvalinthScene* scene, uint32_t joint);
uint32_t orvalinth_joint_start(const OrvalinthScene* scene, uint32_t joint);
uint32_t orvalinth_joint_end(const OrvalinthScene* scene, uint32_t joint);

/* Every drawn copy of geometry, flattened when the scene was built: the node whose geometry it
 * draws, the node a pick on it selects, and its world transform (composed, in the scene's frame;
 * the identity for an invalid index; nothing when out is NULL). */
uint32_t orvalinth_placement_count(const OrvalinthScene* scene);
uint32_t orvalinth_placement_geometry(const OrvalinthScene* scene, uint32_t i);
uint32_t orvalinth_placement_select(const OrvalinthScene* scene, uint32_t i);
void orvalinth_placement_transform(const OrvalinthScene* scene, uint32_t i, double out[16]);

/* ---------------------------------------------------------------------------------------------
 * Node meshes. Every per-node geometry export answers for the node's geometry owner: the node when
 * it has geometry, else the node it instances when that one has geometry. A node and the node it
 * instances share one answer and the same pointers. Meshing happens on demand on the calling
 * thread. None of these touches the last error. */

/* An f32 mesh (48 bytes); all zero when there is nothing. */
typedef struct OrvalinthMeshView {
  const float* positions;  /* offset 0: 3 per vertex */
  const float* normals;    /* offset 8: 3 per vertex, or NULL */
  const float* uvs;        /* offset 16: 2 per vertex, or NULL */
  const float* colors;     /* offset 24: 4 (RGBA) per vertex, or NULL */
  const uint32_t* indices; /* offset 32: 3 per triangle (not to be read when index_count is 0) */
  uint32_t vertex_count;   /* offset 40 */
  uint32_t index_count;    /* offset 44 */
} OrvalinthMeshView;

/* The document's own f64 mesh (48 bytes). */
typedef struct OrvalinthMeshView64 {
  const double* positions;
  const double* normals;
  const double* uvs;
  const float* colors;
  const uint32_t* indices;
  uint32_t vertex_count;
  uint32_t index_count;
} OrvalinthMeshView64;

/* The scene's f32 copy of the node's mesh, made once; lives until orvalinth_close. */
OrvalinthMeshView orvalinth_node_mesh(OrvalinthScene* scene, uint32_t node);
/* Points into the document's mesh: valid until orvalinth_forget_meshes or orvalinth_close. */
OrvalinthMeshView64 orvalinth_node_mesh64(OrvalinthScene* scene, uint32_t node);
/* The node has a geometry owner and no node instances it (mesh it through its instances). */
bool orvalinth_node_can_mesh(const OrvalinthScene* scene, uint32_t node);
/* The document already holds the node's mesh (never meshes). */
bool orvalinth_node_is_meshed(const OrvalinthScene* scene, uint32_t node);
/* The geometry's triangle estimate (never meshes); -1 when it gives none. */
int64_t orvalinth_node_triangle_estimate(const OrvalinthScene* scene, uint32_t node);
/* Asks the document to drop its meshes and sets the realized counter to 0. The scene's own
 * copies stay. Must not overlap any other call on the scene; f64 views become invalid. */
void orvalinth_forget_meshes(OrvalinthScene* scene);

/* ---------------------------------------------------------------------------------------------
 * Curves and edges, in the scene's frame (the lines taken from GPU surfaces are converted into it
 * as well). Arrays live until orvalinth_close. None of these touches the last error. */

typedef struct OrvalinthPolylines {
  const float* points;          /* offset 0: 3 per point, the polylines one after another */
  const uint32_t* point_counts; /* offset 8: points of each polyline */
  uint32_t polyline_count;      /* offset 16 */
  uint32_t point_count;         /* offset 20 */
} OrvalinthPolylines;

/* One colour per polyline of the matching polyline export; alpha below 0 marks an edge without a
 * colour of its own. All zero when no edge has a colour. */
typedef struct OrvalinthColors {
  const float* rgba; /* offset 0 */
  uint32_t count;    /* offset 8 */
} OrvalinthColors;

/* Rational cubic Bezier segments: 12 numbers (4 control points) and 4 weights per segment. */
typedef struct OrvalinthBeziers {
  const float* points;
  const float* weights;
  uint32_t segment_count;
} OrvalinthBeziers;

typedef struct OrvalinthBeziers64 {
  const double* points;
  const double* weights;
  uint32_t segment_count;
} OrvalinthBeziers64;

OrvalinthPolylines orvalinth_node_edges(OrvalinthScene* scene, uint32_t node);
OrvalinthColors orvalinth_node_edge_colors(OrvalinthScene* scene, uint32_t node);
OrvalinthPolylines orvalinth_node_curves(OrvalinthScene* scene, uint32_t node);
OrvalinthPolylines orvalinth_node_isocurves(OrvalinthScene* scene, uint32_t node);
/* Edges and isocurves sampled on the node's GPU surfaces, converted into the scene's frame. */
OrvalinthPolylines orvalinth_node_surface_edges(OrvalinthScene* scene, uint32_t node);
OrvalinthColors orvalinth_node_surface_edge_colors(OrvalinthScene* scene, uint32_t node);
OrvalinthPolylines orvalinth_node_surface_isocurves(OrvalinthScene* scene, uint32_t node);
OrvalinthBeziers orvalinth_node_edge_beziers(OrvalinthScene* scene, uint32_t node);
/* The edge Beziers when the geometry has them without meshing; zero otherwise (never meshes). */
OrvalinthBeziers orvalinth_node_surface_edge_beziers(OrvalinthScene* scene, uint32_t node);
OrvalinthBeziers orvalinth_node_curve_beziers(OrvalinthScene* scene, uint32_t node);
OrvalinthBeziers orvalinth_node_isocurve_beziers(OrvalinthScene* scene, uint32_t node);
OrvalinthBeziers64 orvalinth_node_edge_beziers64(OrvalinthScene* scene, uint32_t node);
OrvalinthBeziers64 orvalinth_node_curve_beziers64(OrvalinthScene* scene, uint32_t node);
OrvalinthBeziers64 orvalinth_node_isocurve_beziers64(OrvalinthScene* scene, uint32_t node);

/* ---------------------------------------------------------------------------------------------
 * Bounds. An absent or empty box is all zero. None of these touches the last error. */

typedef struct OrvalinthBox {
  float min_x, min_y, min_z, max_x, max_y, max_z;
} OrvalinthBox;

typedef struct OrvalinthBox64 {
  double min_x, min_y, min_z, max_x, max_y, max_z;
} OrvalinthBox64;

/* The document's box of the node's geometry, in the scene's frame, not placed (may mesh). */
OrvalinthBox orvalinth_node_bounds(const OrvalinthScene* scene, uint32_t node);
OrvalinthBox64 orvalinth_node_bounds64(const OrvalinthScene* scene, uint32_t node);
/* The tight box of the node's exact surfaces under placement x convention matrix (placement: 16
 * doubles column-major, NULL for the identity, elements 3, 7, 11, 15 ignored). Zero for nodes
 * without GPU surfaces. */
OrvalinthBox orvalinth_node_bounds_placed(OrvalinthScene* scene, uint32_t node, const double placement[16]);
OrvalinthBox64 orvalinth_node_bounds_placed64(OrvalinthScene* scene, uint32_t node, const double placement[16]);
/* The box of the whole scene as drawn: meshes every node on worker threads first (not counted by
 * the progress counters, not stopped by orvalinth_cancel), then unites every placement's box. */
OrvalinthBox orvalinth_bounds(OrvalinthScene* scene);
OrvalinthBox64 orvalinth_bounds64(OrvalinthScene* scene);

/* ---------------------------------------------------------------------------------------------
 * Meshing run. Blocks until every node was asked for its mesh, on min(nodes, processors) worker
 * threads. Other threads may read the scene, the counters and cancel meanwhile. Returns the number
 * of nodes that have a mesh. Once orvalinth_cancel was called, every run on the scene returns 0 at
 * once (the flag is never cleared). Never touches the last error. Run one at a time per scene. */

size_t orvalinth_realize_all(OrvalinthScene* scene);
/* skip_surfaces non-zero leaves nodes with GPU surfaces unmeshed (a renderer draws them). */
size_t orvalinth_realize_meshes(OrvalinthScene* scene, int skip_surfaces);
size_t orvalinth_realized(const OrvalinthScene* scene);      /* nodes handled by the current or last run */
size_t orvalinth_realize_total(const OrvalinthScene* scene); /* nodes of the current or last run */
void orvalinth_cancel(OrvalinthScene* scene);

/* ---------------------------------------------------------------------------------------------
 * FEM meshes: a finite-element surface mesh of one node, in a handle the host owns (it outlives the
 * scene). The B-rep route places the body's file-frame geometry by `placement` alone; the mesh
 * route takes the node's mesh in the scene's frame. Every export below stores its failures in the
 * last error and clears it on success. */

typedef struct OrvalinthFemOptions {
  uint64_t size;     /* offset 0: sizeof(OrvalinthFemOptions); at least 8 */
  double tolerance;  /* offset 8: chordal tolerance, default 0.01 */
  double max_size;   /* offset 16: largest element size, 0 for none */
} OrvalinthFemOptions;

typedef struct OrvalinthFemMesh OrvalinthFemMesh;

typedef struct OrvalinthFemView {
  const double* nodes;           /* offset 0: 3 per node */
  uint32_t node_count;           /* offset 8 */
  const uint32_t* triangles;     /* offset 16: 3 node indices each */
  uint32_t triangle_count;       /* offset 24 */
  const uint32_t* triangle_faces;/* offset 32 */
  const uint32_t* node_kinds;    /* offset 40: 0 vertex, 1 edge, 2 face */
  const uint32_t* node_indices;  /* offset 48 */
  uint32_t face_count;           /* offset 56 */
  uint32_t edge_count;           /* offset 60 */
  uint32_t vertex_count;         /* offset 64 */
  uint32_t open_edge_count;      /* offset 68 */
  uint32_t folded_edge_count;    /* offset 72 */
  uint8_t closed;                /* offset 76 */
  uint8_t from_mesh;             /* offset 77 */
  double min_angle;              /* offset 80: degrees */
  uint32_t worst_triangle;       /* offset 88 */
  double longest_edge;           /* offset 96 */
} OrvalinthFemView;

typedef struct OrvalinthFemVertex {
  uint32_t node;          /* offset 0: ORVALINTH_NONE when no node lies on the vertex */
  double position[3];     /* offset 8 */
  uint8_t has_position;   /* offset 32 */
} OrvalinthFemVertex;

typedef struct OrvalinthFemEdge {
  uint32_t edge;          /* offset 0 */
  const uint32_t* nodes;  /* offset 8 */
  uint32_t node_count;    /* offset 16 */
  const uint32_t* runs;   /* offset 24 */
  uint32_t run_count;     /* offset 32 */
  uint32_t face;          /* offset 36 */
  uint32_t other_face;    /* offset 40 */
  uint32_t start;         /* offset 44 */
  uint32_t end;           /* offset 48 */
  uint8_t closed;         /* offset 52 */
  uint8_t seam;           /* offset 53 */
} OrvalinthFemEdge;

void orvalinth_fem_options_init(OrvalinthFemOptions* options);
/* The node's exact body meshed for a solver (options: NULL for the defaults; a size under 8 is
 * refused; tolerance is read from a size of 16, max_size from 24), or, for a node with a mesh but
 * no body, that mesh welded as one face (the options are not used; a rewinding convention rewinds
 * it first). Placement: 16 doubles column-major or NULL for the identity (elements 3, 7, 11, 15
 * unread; the kernel's FEM export takes 12 numbers instead, origin first); any finite invertible placement, a mirroring one rewinds the triangles. A node without
 * geometry answers for the node it instances. NULL with the last error set when the node has no
 * geometry, an option or the placement is refused, or nothing meshes. The handle is the host's
 * until orvalinth_fem_mesh_free; the pointers in its view and edge records live as long. */
OrvalinthFemMesh* orvalinth_node_fem_mesh(OrvalinthScene* scene, uint32_t node, const double placement[16],
                                          const OrvalinthFemOptions* options);
bool orvalinth_fem_mesh_view(const OrvalinthFemMesh* mesh, OrvalinthFemView* out);
bool orvalinth_fem_mesh_vertex(const OrvalinthFemMesh* mesh, uint32_t i, OrvalinthFemVertex* out);
bool orvalinth_fem_mesh_edge(const OrvalinthFemMesh* mesh, uint32_t i, OrvalinthFemEdge* out);
/* Census row i (a mesh side without its reverse, or one used twice the same way): its two nodes
 * and its FEM edge (ORVALINTH_NONE when the side lies on none). */
bool orvalinth_fem_mesh_open_edge(const OrvalinthFemMesh* mesh, uint32_t i, uint32_t* from, uint32_t* to,
                                  uint32_t* fem_edge);
bool orvalinth_fem_mesh_folded_edge(const OrvalinthFemMesh* mesh, uint32_t i, uint32_t* from, uint32_t* to,
                                    uint32_t* fem_edge);
/* Gmsh MSH 4.1 text; lives until the next call of this function on the handle or its free (calls
 * on several threads must be ordered by the host). */
const char* orvalinth_fem_mesh_msh_text(OrvalinthFemMesh* mesh);
/* The same text written to path, which is replaced only once the whole text is on disk: any
 * failure (a mesh the writer refuses, a full disk, a file-size limit) leaves an existing file as
 * it was and no temporary file behind. */
bool orvalinth_fem_mesh_save_msh(const OrvalinthFemMesh* mesh, const char* path);
void orvalinth_fem_mesh_free(OrvalinthFemMesh* mesh);

/* ---------------------------------------------------------------------------------------------
 * SVG drawings (in the scene's frame). Failures store a message; success does not clear it. */

#define ORVALINTH_SVG_EDGES 1u
#define ORVALINTH_SVG_CURVES 2u
#define ORVALINTH_SVG_ISOCURVES 4u
#define ORVALINTH_SVG_POLYLINES 8u

typedef struct OrvalinthSvgOptions {
  uint32_t size;          /* offset 0: must be 88 */
  uint32_t up;            /* offset 4: 0 Z up, 1 Y up */
  double azimuth;         /* offset 8: degrees, default -50 */
  double elevation;       /* offset 16: degrees, default 28 */
  double fov;             /* offset 24: 0 orthographic, else 1-179 degrees */
  double width;           /* offset 32: 0 means 1000 */
  double height;          /* offset 40: 0 means 1000 */
  double margin;          /* offset 48: default 0.05 */
  double tolerance;       /* offset 56: 0 means 0.1 */
  double stroke_width;    /* offset 64: 0 means 1 */
  uint32_t stroke;        /* offset 72: 0xRRGGBB */
  uint32_t background;    /* offset 76: 0xRRGGBB, 0xFFFFFFFF for none */
  uint32_t flags;         /* offset 80: ORVALINTH_SVG_* */
} OrvalinthSvgOptions;

/* Writes the defaults above (flags: ORVALINTH_SVG_EDGES, no background); nothing for NULL. Unlike
 * the other options records, the SVG calls below take no NULL options ("svg: no options given"):
 * pass a record filled by this function. */
void orvalinth_svg_options_init(OrvalinthSvgOptions* options);
/* One node's curves as stored (no placement, visibility not consulted), in one group named
 * "node-<node>" after the index passed; a node without geometry that instances one draws that
 * one's curves. At least one of EDGES, CURVES and ISOCURVES must be set; POLYLINES draws every
 * curve as straight segments within the tolerance. The file is replaced only once wholly written;
 * a failed write leaves an existing file as it was. The same options give the same bytes on every
 * call. */
bool orvalinth_node_svg(OrvalinthScene* scene, uint32_t node, const char* path, const OrvalinthSvgOptions* options);
/* The text lives until the next successful SVG text call on the scene (node or scene alike) or
 * orvalinth_close; a failed call leaves the previous text in place. */
const char* orvalinth_node_svg_text(OrvalinthScene* scene, uint32_t node, const OrvalinthSvgOptions* options);
/* The whole scene: one group "placement-<k>" per visible placement k with selected curves, in its
 * world position, labelled with the node's name. */
bool orvalinth_scene_svg(OrvalinthScene* scene, const char* path, const OrvalinthSvgOptions* options);
const char* orvalinth_scene_svg_text(OrvalinthScene* scene, const OrvalinthSvgOptions* options);

/* ---------------------------------------------------------------------------------------------
 * Meshlets of a host's own mesh; the handle belongs to no scene. Only the build reports failures
 * (and never clears the last error); accessors answer 0 or write nothing for a bad handle or
 * number. Output arrays must hold what the count accessors report. */

typedef struct OrvalinthMeshlets OrvalinthMeshlets;

OrvalinthMeshlets* orvalinth_meshlets_build(const float* positions, const float* normals, size_t vertex_count,
                                            const uint32_t* indices, size_t index_count, uint32_t max_triangles,
                                            uint32_t max_vertices, int dag);
uint32_t orvalinth_meshlets_count(const OrvalinthMeshlets* meshlets);
void orvalinth_meshlets_free(OrvalinthMeshlets* meshlets);
uint32_t orvalinth_meshlet_vertex_count(const OrvalinthMeshlets* meshlets, uint32_t m);
uint32_t orvalinth_meshlet_triangle_count(const OrvalinthMeshlets* meshlets, uint32_t m);
void orvalinth_meshlet_positions(const OrvalinthMeshlets* meshlets, uint32_t m, float* out);
void orvalinth_meshlet_normals(const OrvalinthMeshlets* meshlets, uint32_t m, float* out);
void orvalinth_meshlet_indices(const OrvalinthMeshlets* meshlets, uint32_t m, uint32_t* out);
uint32_t orvalinth_meshlet_level(const OrvalinthMeshlets* meshlets, uint32_t m);
uint32_t orvalinth_meshlet_group(const OrvalinthMeshlets* meshlets, uint32_t m);
float orvalinth_meshlet_error(const OrvalinthMeshlets* meshlets, uint32_t m);
uint32_t orvalinth_meshlet_child_count(const OrvalinthMeshlets* meshlets, uint32_t m);
void orvalinth_meshlet_children(const OrvalinthMeshlets* meshlets, uint32_t m, uint32_t* out);

/* ---------------------------------------------------------------------------------------------
 * Level-of-detail meshes: level 0 is orvalinth_node_mesh; levels 1 to orvalinth_lod_levels() share
 * its vertex arrays with simplified index lists. All zero (error 0) when there is no such level.
 * Pointers live until orvalinth_close. Never touches the last error. */

OrvalinthMeshView orvalinth_node_mesh_lod(OrvalinthScene* scene, uint32_t node, uint32_t level);
float orvalinth_node_lod_error(OrvalinthScene* scene, uint32_t node, uint32_t level);

/* ---------------------------------------------------------------------------------------------
 * Collision fits, in the scene's frame. Never touches the last error. */

#define ORVALINTH_SHAPE_NONE 0u
#define ORVALINTH_SHAPE_BOX 1u
#define ORVALINTH_SHAPE_SPHERE 2u
#define ORVALINTH_SHAPE_CAPSULE 3u
#define ORVALINTH_SHAPE_CYLINDER 4u
#define ORVALINTH_SHAPE_HULL 5u

typedef struct OrvalinthCollision {
  uint32_t size;              /* offset 0: in: at least 200; out: 200 */
  uint32_t shape;             /* offset 4: ORVALINTH_SHAPE_* */
  uint32_t reserved;          /* offset 8 */
  uint32_t axis;              /* offset 12 */
  double frame[16];           /* offset 16: column-major rigid frame */
  double half_extents[3];     /* offset 144 */
  double radius;              /* offset 168 */
  double length;              /* offset 176 */
  double fit_error;           /* offset 184 */
  uint32_t hull_vertex_count; /* offset 192 */
  uint32_t hull_index_count;  /* offset 196 */
} OrvalinthCollision;

typedef struct OrvalinthHull {
  const float* points;
  const uint32_t* indices;
  uint32_t vertex_count;
  uint32_t index_count;
} OrvalinthHull;

/* The fit of the node's mesh (a node without geometry that instances one shares its fit): the
 * first simple shape that matches a closed mesh (sphere, capsule, cylinder, box), else a convex
 * hull. Despite its name, max_hull_vertices limits the hull's triangles: the hull has at most that
 * many, and since a closed hull's count is even, an odd limit gives at most one less (255 gives at
 * most 254); a limit below 4 still allows 4. 0 means 255. false, the record untouched, when
 * scene or out is NULL, out->size is below 200, the node is out of range or has no mesh. A call
 * with another limit (from either export) refits and frees the earlier hull arrays; a host mixing
 * limits for one node across threads orders those calls itself. */
bool orvalinth_node_collision(OrvalinthScene* scene, uint32_t node, uint32_t max_hull_vertices,
                              OrvalinthCollision* out);
/* The hull arrays of the same fit, valid until a refit or orvalinth_close; all zero when the fit
 * is a simple shape or there is none. Triangles are counter-clockwise seen from outside. */
OrvalinthHull orvalinth_node_collision_hull(OrvalinthScene* scene, uint32_t node, uint32_t max_hull_vertices);

/* ---------------------------------------------------------------------------------------------
 * GPU surfaces, in the file's own frame (map them with orvalinth_surface_matrix). Never touches
 * the last error. */

typedef struct OrvalinthSurfaces {
  const uint32_t* faces;      uint32_t face_count;          /* offsets 0, 8: 36 words per face */
  const uint32_t* loops;      uint32_t loop_count;          /* offsets 16, 24 */
  const float* loop_points;   uint32_t loop_point_count;    /* offsets 32, 40 */
  const float* profile_samples; uint32_t profile_sample_count; /* offsets 48, 56 */
  const float* nurbs;         uint32_t nurbs_count;         /* offsets 64, 72 */
  const uint32_t* edge_bits;  uint32_t edge_bit_count;      /* offsets 80, 88 */
} OrvalinthSurfaces;

/* Every face of the node packed for evaluation on a GPU, made on the first call and kept until
 * orvalinth_close: per face a 36-word header (kind, reversed, transposed, 0, origin, three axes,
 * uv box, parameters as four-component f32 vectors, then loop, profile and NURBS ranges), its
 * trim loops (first point, point count) over (u, v) points, profile samples (x, y, z, t) and NURBS
 * floats; edge_bits flags the trim segments on edges two packed faces share (words past the last
 * are zero). A pointer whose count is 0 is not to be read; all zero without faces. */
OrvalinthSurfaces orvalinth_node_surfaces(OrvalinthScene* scene, uint32_t node);
/* Casts the segment from `from` to `to` (file frame) against the node's surfaces: points beyond
 * `to` are never hit, and a segment of zero or non-finite length hits nothing. Writes the nearest
 * hit to hit and returns true, or returns false and leaves hit alone. */
bool orvalinth_node_surface_pick(const OrvalinthScene* scene, uint32_t node, const double from[3],
                                 const double to[3], double hit[3]);
/* A coarse mesh of the surfaces, in the scene's frame: per face a divisions x divisions grid of
 * cells, those inside the trims meshed. The first mesh made is kept until orvalinth_close, with
 * its divisions. A request that makes no mesh (0 divisions, a node without surfaces, or more than
 * 2^24 vertices: faces x (divisions + 1)^2) answers the all-zero view and is not kept, so a later
 * request is still served. */
OrvalinthMeshView orvalinth_node_surface_proxy_mesh(OrvalinthScene* scene, uint32_t node, uint32_t divisions);
/* The column-major matrix from the file's frame into the scene's frame; nothing for NULL. */
void orvalinth_surface_matrix(const OrvalinthScene* scene, float out[16]);

/* ---------------------------------------------------------------------------------------------
 * Saving. The content goes to a temporary file beside the target, which takes the target's name
 * only once all of it is on disk: a save that fails for any reason (the writer's refusal, a full
 * disk, a quota, a file-size limit) leaves the file it would have replaced byte for byte as it
 * was, and removes the temporary file. A path that is a symbolic link replaces the linked file.
 * Failures store a message naming the path; success does not clear it. Triangles are rewound when
 * the scene's convention says so. */

/* format: a name of orvalinth_mesh_format ("stl", "stl-ascii", "msh", "glb", "gltf", "obj"),
 * case-sensitive. */
bool orvalinth_node_save_mesh(OrvalinthScene* scene, uint32_t node, const char* path, const char* format);
/* format: "glb", "gltf", "obj" (with its .mtl beside it; the two are replaced together or not at
 * all) or "brep". */
bool orvalinth_scene_save(OrvalinthScene* scene, const char* path, const char* format);

/* ---------------------------------------------------------------------------------------------
 * B-rep hand-off to the modelling kernel. The body is in the file's own frame. */

/* Topology counts of a body (32 bytes), each saturated at 0xFFFFFFFF. */
typedef struct OrvalinthManifold {
  uint32_t faces;            /* offset 0 */
  uint32_t edges;            /* offset 4: after welding */
  uint32_t vertices;         /* offset 8: topological vertices after welding */
  uint32_t one_face_edges;   /* offset 12 */
  uint32_t many_face_edges;  /* offset 16: edges of three or more faces */
  uint32_t pinch_vertices;   /* offset 20 */
  uint8_t manifold;          /* offset 24: no many-face edge and no pinch vertex */
  uint8_t reserved0[3];      /* offset 25 */
  uint8_t closed_solid;      /* offset 28: manifold, no one-face edge, at least one face */
  uint8_t reserved1[3];      /* offset 29 */
} OrvalinthManifold;

/* A counted reference to the node's body: release it once with orvalinth_brep_release; it may
 * outlive the scene. NULL with the last error set when there is none; success clears it. */
const void* orvalinth_node_brep(OrvalinthScene* scene, uint32_t node);
void orvalinth_brep_release(const void* body);
/* Clears the last error on success; takes no reference. */
bool orvalinth_brep_manifold(const void* body, OrvalinthManifold* out);
/* The 128-character layout identifier of the body type; the kernel refuses bodies whose
 * identifier differs from its own. Same pointer on every call, lives as long as the process. */
const char* orvalinth_brep_layout_id(void);

/* ---------------------------------------------------------------------------------------------
 * File dialogs. Both clear the last error on entry. A cancel returns NULL with no message; a
 * failure NULL with a message. The path lives until the next successful dialog on this thread. */

#define ORVALINTH_WINDOW_NONE 0u
#define ORVALINTH_WINDOW_APPKIT 4u

typedef struct OrvalinthWindow {
  uint32_t kind;   /* offset 0: ORVALINTH_WINDOW_* */
  void* handle;    /* offset 8: the NSView for ORVALINTH_WINDOW_APPKIT */
} OrvalinthWindow;

const char* orvalinth_pick_file(const OrvalinthWindow* parent);
const char* orvalinth_pick_save(const OrvalinthWindow* parent, const char* default_name);

/* ---------------------------------------------------------------------------------------------
 * Node queries in the query language (e.g. "class == IfcWall and depth <= 2"). Clears the last
 * error on entry. Writes up to capacity matching node indices (ascending) to out and returns the
 * number of matches; 0 with a message when the filter is missing, not UTF-8 or malformed. */
uint32_t orvalinth_query(const OrvalinthScene* scene, const char* filter, uint32_t* out, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* ORVALINTH_H */
