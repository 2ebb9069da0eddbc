// step-grid OUT [N] [SIDES]: writes an AP214 STEP file of an N x N grid (default 20, so 400) of
// distinct solids, each a prism over a regular polygon of SIDES sides (default 12) with planar
// faces and line edges, all in one representation of one product. A benchmark input made on
// demand (never committed): at the defaults it is about 7.7 MB.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/format.hpp"

namespace {

// Hands out the instance numbers and writes each entity at once, so an entity can refer only to
// those added before it: callers add the parts first and the whole last. The stream is borrowed;
// main opens and closes it.
class Writer {
 public:
  explicit Writer(std::FILE* out) : out_(out) {}

  // Writes `#n=TEXT;` and returns n.
  unsigned add(const std::string& text) {
    std::fprintf(out_, "#%u=%s;\n", next_, text.c_str());
    return next_++;
  }

 private:
  std::FILE* out_;
  unsigned next_ = 1;
};

// The pieces joined (GCC 12 warns wrongly on chains of std::string operator+ with literals).
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto p : pieces) out += p;
  return out;
}

std::string ref(unsigned id) { return cat({"#", std::to_string(id)}); }
// Coordinates, direction components and vector lengths all pass through here, so they share one
// precision.
std::string num(double v) { return orvalinth::fixed(v, 6); }
std::string triple(double x, double y, double z) { return cat({"(", num(x), ",", num(y), ",", num(z), ")"}); }

// Instance numbers of one placement and its parts; the callers use only the placement.
struct Frame {
  unsigned point, axis, ref, placement;
};

// The a values give the local z axis and the r values the local x axis. Every call passes two
// perpendicular unit vectors.
Frame frame(Writer& w, double x, double y, double z, double ax, double ay, double az, double rx, double ry, double rz) {
  Frame f{};
  f.point = w.add(cat({"CARTESIAN_POINT('',", triple(x, y, z), ")"}));
  f.axis = w.add(cat({"DIRECTION('',", triple(ax, ay, az), ")"}));
  f.ref = w.add(cat({"DIRECTION('',", triple(rx, ry, rz), ")"}));
  f.placement = w.add(cat({"AXIS2_PLACEMENT_3D('',", ref(f.point), ",", ref(f.axis), ",", ref(f.ref), ")"}));
  return f;
}

struct P {
  double x, y, z;
};

// One edge from a to b along a line.
unsigned edge(Writer& w, unsigned va, unsigned vb, const P& a, const P& b) {
  double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  // The ends must differ, or the division by len below fails; prism guarantees this with a
  // positive radius and height and at least three sides.
  double len = std::sqrt(dx * dx + dy * dy + dz * dz);
  unsigned p = w.add(cat({"CARTESIAN_POINT('',", triple(a.x, a.y, a.z), ")"}));
  unsigned d = w.add(cat({"DIRECTION('',", triple(dx / len, dy / len, dz / len), ")"}));
  // The direction has unit length and the vector carries the edge length, so the line's parameter
  // is 0 at a and 1 at b. An upright edge 5 high gets direction (0,0,1) and length 5.
  unsigned v = w.add(cat({"VECTOR('',", ref(d), ",", num(len), ")"}));
  unsigned line = w.add(cat({"LINE('',", ref(p), ",", ref(v), ")"}));
  return w.add(cat({"EDGE_CURVE('',", ref(va), ",", ref(vb), ",", ref(line), ",.T.)"}));
}

// The loop lists edges in walking order, with false for an edge walked from its end to its start.
// The face takes the plane's axis as its normal, so the loop must run counterclockwise seen from
// the side that axis points to.
unsigned face(Writer& w, const std::vector<std::pair<unsigned, bool>>& loop, unsigned plane_placement) {
  std::string edges;
  for (const auto& [e, sense] : loop) {
    // The two asterisks stand for the start and end vertices, which STEP derives from the edge and
    // its sense.
    unsigned oe = w.add(cat({"ORIENTED_EDGE('',*,*,", ref(e), (sense ? ",.T.)" : ",.F.)")}));
    if (!edges.empty()) edges += ",";
    edges += ref(oe);
  }
  unsigned l = w.add(cat({"EDGE_LOOP('',(", edges, "))"}));
  unsigned bound = w.add(cat({"FACE_OUTER_BOUND('',", ref(l), ",.T.)"}));
  unsigned plane = w.add(cat({"PLANE('',", ref(plane_placement), ")"}));
  return w.add(cat({"ADVANCED_FACE('',(", ref(bound), "),", ref(plane), ",.T.)"}));
}

// Vertices and edges are written once and shared between faces. In a closed shell each edge is
// used twice with opposite senses: bottom edges by a side and the bottom, top edges by a side and
// the top, upright edges by two neighbouring sides. With 12 sides that makes 24 vertices, 36 edges
// and 14 faces, and 24 - 36 + 14 = 2 as for any simple solid.
unsigned prism(Writer& w, double cx, double cy, int sides, double radius, double height) {
  std::vector<P> bottom, top;
  std::vector<unsigned> vb, vt;
  for (int i = 0; i < sides; ++i) {
    double a = 2 * std::numbers::pi * i / sides;
    bottom.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a), 0});
    top.push_back({bottom.back().x, bottom.back().y, height});
  }
  for (const auto* ring : {&bottom, &top}) {
    // Vertex numbers are stored in the order of the corners, so vb[i] belongs to bottom[i] and
    // vt[i] to top[i].
    auto& ids = ring == &bottom ? vb : vt;
    for (const P& p : *ring) {
      unsigned pt = w.add(cat({"CARTESIAN_POINT('',", triple(p.x, p.y, p.z), ")"}));
      ids.push_back(w.add(cat({"VERTEX_POINT('',", ref(pt), ")"})));
    }
  }
  std::vector<unsigned> eb, et, ev;
  for (int i = 0; i < sides; ++i) {
    // Wraps round, so the last side joins corner sides - 1 to corner 0.
    int j = (i + 1) % sides;
    eb.push_back(edge(w, vb[i], vb[j], bottom[i], bottom[j]));
    et.push_back(edge(w, vt[i], vt[j], top[i], top[j]));
    ev.push_back(edge(w, vb[i], vt[i], bottom[i], top[i]));
  }
  std::string faces;
  auto add_face = [&](unsigned f) {
    if (!faces.empty()) faces += ",";
    faces += ref(f);
  };
  for (int i = 0; i < sides; ++i) {
    int j = (i + 1) % sides;
    // The outward normal of a side points at the angle halfway between its corners. With 4 sides,
    // side 0 runs from 0 to 90 degrees and faces 45 degrees, at right angles to its bottom edge.
    double mid = 2 * std::numbers::pi * (i + 0.5) / sides;
    double ex = bottom[j].x - bottom[i].x, ey = bottom[j].y - bottom[i].y, el = std::hypot(ex, ey);
    Frame f = frame(w, bottom[i].x, bottom[i].y, 0, std::cos(mid), std::sin(mid), 0, ex / el, ey / el, 0);
    // Along the bottom, up at corner j, back along the top and down at corner i: counterclockwise
    // seen from outside.
    add_face(face(w, {{eb[i], true}, {ev[j], true}, {et[i], false}, {ev[i], false}}, f.placement));
  }
  std::vector<std::pair<unsigned, bool>> top_loop, bottom_loop;
  for (int i = 0; i < sides; ++i) top_loop.push_back({et[i], true});
  // The bottom is seen from below, so both the order of the edges and their senses are reversed;
  // reversing only one would break the chain from edge to edge.
  for (int i = sides - 1; i >= 0; --i) bottom_loop.push_back({eb[i], false});
  add_face(face(w, top_loop, frame(w, cx, cy, height, 0, 0, 1, 1, 0, 0).placement));
  add_face(face(w, bottom_loop, frame(w, cx, cy, 0, 0, 0, -1, 1, 0, 0).placement));
  unsigned shell = w.add(cat({"CLOSED_SHELL('',(", faces, "))"}));
  return w.add(cat({"MANIFOLD_SOLID_BREP('',", ref(shell), ")"}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: step-grid OUT [N] [SIDES]\n");
    return 2;
  }
  // Text that is not a number reads as 0 and is raised to the minimum: a grid of one solid here,
  // and below a triangle, the polygon with the fewest sides.
  const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const int sides = argc > 3 ? std::max(3, std::atoi(argv[3])) : 12;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", argv[1]);
    return 1;
  }
  std::fprintf(out,
               "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('grid of prisms'),'2;1');\n"
               "FILE_NAME('grid','',(''),(''),'step-grid','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n");
  Writer w(out);
  unsigned app = w.add("APPLICATION_CONTEXT('automotive design')");
  unsigned pc = w.add(cat({"PRODUCT_CONTEXT('',", ref(app), ",'mechanical')"}));
  unsigned product = w.add(cat({"PRODUCT('grid','grid','',", "(", ref(pc), "))"}));
  unsigned pdc = w.add(cat({"PRODUCT_DEFINITION_CONTEXT('part definition',", ref(app), ",'design')"}));
  unsigned pdf = w.add(cat({"PRODUCT_DEFINITION_FORMATION('','',", ref(product), ")"}));
  unsigned pd = w.add(cat({"PRODUCT_DEFINITION('design','',", ref(pdf), ",", ref(pdc), ")"}));
  // Kept until the end, where SHAPE_DEFINITION_REPRESENTATION ties the product to its geometry.
  unsigned pds = w.add(cat({"PRODUCT_DEFINITION_SHAPE('',", "''", ",", ref(pd), ")"}));
  // All lengths in the file are millimetres. The partial types of such a combined instance stand
  // in alphabetical order, as the exchange format demands, here and in the instances below.
  unsigned length = w.add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
  unsigned angle = w.add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))");
  unsigned solid_angle = w.add("(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())");
  unsigned uncertainty =
      w.add(cat({"UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),", ref(length), ",'distance_accuracy_value','')"}));
  unsigned context = w.add(cat({"(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((",
                                 ref(uncertainty), "))GLOBAL_UNIT_ASSIGNED_CONTEXT((", ref(length), ",", ref(angle),
                                 ",", ref(solid_angle), "))REPRESENTATION_CONTEXT('',''))"}));
  Frame origin = frame(w, 0, 0, 0, 0, 0, 1, 1, 0, 0);
  std::string items = ref(origin.placement);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Centres are 30 apart and the radius is 10, so neighbours keep a gap of at least 10.
      // Heights cycle from 5 to 11: i = 3, j = 5 gives 5 + 8 % 7 = 6.
      items += ",";
      items += ref(prism(w, 30.0 * i, 30.0 * j, sides, 10.0, 5.0 + (i + j) % 7));
    }
  // Lists every solid, so it can be written only after the last prism.
  unsigned rep = w.add(cat({"ADVANCED_BREP_SHAPE_REPRESENTATION('grid',(", items, "),", ref(context), ")"}));
  w.add(cat({"SHAPE_DEFINITION_REPRESENTATION(", ref(pds), ",", ref(rep), ")"}));
  std::fprintf(out, "ENDSEC;\nEND-ISO-10303-21;\n");
  // Closing flushes what is still buffered, so a write that fails at that point gives exit code 1.
  return std::fclose(out) == 0 ? 0 : 1;
}
