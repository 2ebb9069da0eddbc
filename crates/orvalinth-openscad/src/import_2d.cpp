/*
 * Turns the bytes of a DXF or SVG drawing into filled 2-D regions with holes. read_drawing picks a
 * reader by the name's extension, and both readers collect outlines in a Pieces, which counts
 * points against a limit. The DXF reader first sorts the text into entities and blocks, then draws
 * them, following inserts recursively; joined later chains its open lines and arcs end to end. The
 * SVG reader makes one pass over the elements with a stack of inherited styles, keeping closed
 * shapes as outlines and widening open ones into stroke regions. even_odd then sorts the rings
 * into outers and holes, and the strokes are appended after that step. Failures come back as error
 * text in the Result.
 */
#include "import_2d.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "orvalinth/text.hpp"
#include "orvalinth_openscad/geometry.hpp"
#include "import.hpp"
#include "xml.hpp"

namespace orvalinth_openscad::imports {

namespace {

using Outline = std::vector<Vec2>;

// Surrounding blanks are accepted, but an infinite or NaN value is refused, so a value read
// through here can't poison later geometry with a non-finite number.
bool number_in(std::string_view word, double& out) { return number_of(orvalinth::trim(word), out) && std::isfinite(out); }

// A 2-D affine map: p -> (a p.x + c p.y + e, b p.x + d p.y + f), as SVG writes its matrices.
struct Affine {
  // The defaults are the identity map, which transform chains start from.
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Vec2 operator()(const Vec2& p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // This map after `inner`.
  Affine after(const Affine& inner) const {
    // The result applies `inner` first and this map second, so the order matters: a shift by 10
    // after a doubling sends x = 1 to 12, while a doubling after the shift sends it to 22.
    return {a * inner.a + c * inner.b, b * inner.a + d * inner.b, a * inner.c + c * inner.d,
            b * inner.c + d * inner.d, a * inner.e + c * inner.f + e, b * inner.e + d * inner.f + f};
  }
};

// What a drawing gives before its pieces are joined: closed outlines, and open pieces that
// join end to end.
struct Pieces {
  // Rings are stored without a repeated first point; the edge from the last point back to the
  // first is implied.
  std::vector<Outline> closed;
  std::vector<Outline> open;
  // Stroked lines, each a region of its own that the sweep unites with the rest.
  std::vector<Region> strokes;
  // Counts the points of outlines that add drops as too short as well, so it can exceed what is
  // stored.
  std::uint64_t points = 0;
  std::uint64_t most = max_drawing_points;
  // Stays set once raised. The readers test it to stop early and turn it into an error.
  bool over = false;

  // Returns false once the limit is passed. An outline of fewer than two points is dropped without
  // being an error, which lets joined call front() and back() on the open pieces and find two
  // separate points there.
  bool add(Outline outline, bool is_closed) {
    points += outline.size();
    if (points > most) over = true;
    if (over || outline.size() < 2) return !over;
    (is_closed ? closed : open).push_back(std::move(outline));
    return true;
  }
};

// The fragment count follows the drawing's $fn, $fa and $fs style settings, and is capped at the
// longest ring the region code takes, so a huge radius can't ask for an unbounded number of
// points.
std::uint64_t segments_for(double radius, const DrawingOptions& o) {
  return std::min<std::uint64_t>(geometry::fragment_count(radius, o.fn, o.fa, o.fs),
                                 orvalinth_2d::region::max_ring_points);
}

// Points of the arc of (cx, cy, r) from `start` to `stop` degrees counterclockwise, both ends
// included, in ceil(fragments x sweep / 360) steps.
Outline arc_points(Vec2 centre, double r, double start, double stop, const DrawingOptions& o) {
  while (stop < start) stop += 360;
  // A sweep is cut to one full turn, so the step count below stays within segments_for(r) and
  // callers can budget for that number plus one point.
  if (stop - start > 360) stop = start + 360;
  // With 36 fragments, an arc from 350 to 10 degrees has become 350 to 370 here: 36 x 20 / 360
  // gives 2 steps and so 3 points.
  double steps = std::ceil(static_cast<double>(segments_for(r, o)) * (stop - start) / 360);
  // At least one step, so that a zero sweep still yields two points and the division by n below is
  // defined.
  auto n = static_cast<std::uint64_t>(std::max(1.0, steps));
  Outline out;
  out.reserve(n + 1);
  for (std::uint64_t i = 0; i <= n; ++i) {
    double t = (start + (stop - start) * static_cast<double>(i) / static_cast<double>(n)) * std::numbers::pi / 180;
    out.push_back({centre.x + r * std::cos(t), centre.y + r * std::sin(t)});
  }
  return out;
}

// ---- DXF ----

struct Pair {
  // A group code and its value, taken from two successive lines. The value is a view into the
  // bytes given to Dxf::read, which must outlive the pairs and entities made from it.
  int code;
  std::string_view value;
};

// One record of the file: the value of a code 0 pair is its type, and the pairs up to the next
// code 0 are its fields, in file order because LWPOLYLINE repeats codes 10 and 20.
struct Entity {
  std::string_view type;
  std::vector<Pair> fields;

  // Gives the first field with this code, or null; repeated codes have to be walked by the caller.
  const Pair* field(int code) const {
    for (const Pair& p : fields) {
      if (p.code == code) return &p;
    }
    return nullptr;
  }
  // A missing field and one that can't be read as a finite number both give the fallback, so a
  // damaged number doesn't fail the drawing.
  double number(int code, double fallback) const {
    double v;
    const Pair* p = field(code);
    return p && number_in(p->value, v) ? v : fallback;
  }
  std::string_view text(int code) const {
    const Pair* p = field(code);
    return p ? orvalinth::trim(p->value) : std::string_view();
  }
};

// A named group of entities that INSERT places; its points are measured from `base`.
struct Block {
  Vec2 base;
  std::vector<Entity> entities;
};

// Reads a DXF in two stages: read fills the block table and the list of top-level entities, then
// draw turns them into pieces. An object is meant for a single read, since the blocks, pieces and
// visit count gather in its members and are not reset.
class Dxf {
 public:
  explicit Dxf(const DrawingOptions& options) : options_(options) { pieces_.most = options.most_points; }

  // Splits the text into pairs, groups the pairs into entities, files these by section, and draws
  // last. The returned pieces hold plain points, so they no longer depend on `bytes`, while
  // blocks_ still has views into it.
  orvalinth::Result<Pieces, std::string> read(std::string_view bytes) {
    std::vector<Pair> pairs;
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t end = bytes.find('\n', at);
      if (end == std::string_view::npos) end = bytes.size();
      std::string_view code_line = orvalinth::trim(bytes.substr(at, end - at));
      at = end + 1;
      // A blank last line ends the file; a blank line anywhere else where a code is expected falls
      // through to the error below.
      if (code_line.empty() && at >= bytes.size()) break;
      int code = 0;
      auto [ptr, ec] = std::from_chars(code_line.data(), code_line.data() + code_line.size(), code);
      // The whole trimmed line has to be the number, so "10x" is refused although from_chars would
      // read the 10.
      if (ec != std::errc() || ptr != code_line.data() + code_line.size()) {
        return orvalinth::unexpected("a group code that is not a number: " + std::string(code_line.substr(0, 32)));
      }
      // `at` passes the size only when the code line had no newline after it. The test must come
      // before the substr below, which throws for a start beyond the end; a start equal to the
      // size is fine and gives an empty value.
      if (at > bytes.size()) return orvalinth::unexpected(std::string("a group code without its value"));
      end = bytes.find('\n', at);
      if (end == std::string_view::npos) end = bytes.size();
      std::string_view value = bytes.substr(at, end - at);
      // Only the carriage return goes here. Blanks inside a value are kept, and text() and
      // number_in trim them when the value is used.
      if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
      at = end + 1;
      pairs.push_back({code, value});
    }
    // Entities by section; a block's entities lie between its BLOCK and ENDBLK.
    std::vector<Entity> top;
    std::string_view section;
    // Points into blocks_ while a block is being read. That holds because a std::map doesn't move
    // its elements when others are inserted.
    Block* block = nullptr;
    for (std::size_t i = 0; i < pairs.size();) {
      // Pairs before the first code 0 belong to no entity and are passed over.
      if (pairs[i].code != 0) {
        ++i;
        continue;
      }
      Entity e;
      e.type = orvalinth::trim(pairs[i].value);
      // Leaves i on the next code 0 pair, so the outer loop needs no step of its own after an
      // entity.
      for (++i; i < pairs.size() && pairs[i].code != 0; ++i) e.fields.push_back(pairs[i]);
      if (e.type == "SECTION") {
        section = e.text(2);
      } else if (e.type == "ENDSEC") {
        section = {};
        block = nullptr;
      } else if (section == "BLOCKS" && e.type == "BLOCK") {
        // A second block of the same name replaces the first, base point and entities included.
        block = &blocks_[std::string(e.text(2))];
        *block = Block{{e.number(10, 0), e.number(20, 0)}, {}};
      } else if (section == "BLOCKS" && e.type == "ENDBLK") {
        block = nullptr;
      } else if (section == "BLOCKS" && block) {
        // The entity is moved into the block, so nothing after this branch may use it; the block's
        // own BLOCK record is consumed above and isn't stored.
        block->entities.push_back(std::move(e));
      } else if (section == "ENTITIES") {
        top.push_back(std::move(e));
      }
    }
    // Drawn only after the whole file is sorted, so an insert finds its block wherever the two
    // stand in the file.
    draw(top, Affine{}, "", 0);
    // visits_ passes the limit only when one more entity was still waiting, so a drawing of
    // exactly max_visits entities is accepted.
    if (visits_ > max_visits) {
      return orvalinth::unexpected("more than " + std::to_string(max_visits) + " entities drawn through inserts");
    }
    if (pieces_.over) {
      return orvalinth::unexpected("more than " + std::to_string(pieces_.most) + " points");
    }
    return std::move(pieces_);
  }

 private:
  // Ends blocks that insert themselves, directly or through others; an insert deeper than this
  // draws nothing and raises no error.
  static constexpr int max_insert_depth = 16;
  // The depth limit alone isn't enough: blocks that each insert the next one ten times multiply
  // tenfold per level. This bounds the total work over all levels.
  static constexpr std::uint64_t max_visits = std::uint64_t{1} << 20;

  bool on_layer(const Entity& e, std::string_view inherited) const {
    // Without a requested layer everything is drawn.
    if (!options_.layer) return true;
    std::string_view layer = e.text(8);
    // Entities of a block on layer 0 take the layer of the insert that places them.
    if ((layer.empty() || layer == "0") && !inherited.empty()) layer = inherited;
    return layer == *options_.layer;
  }

  // Whether n more points stay within the budget; marks the drawing over it when not, before
  // any of them is made.
  bool fits(std::uint64_t n) {
    // Tests without counting: the points are counted in Pieces::add once they are made. Call it
    // before building an outline, and leave draw when it returns false.
    if (pieces_.points + n > pieces_.most) pieces_.over = true;
    return !pieces_.over;
  }

  void add(const Affine& t, Outline outline, bool closed) {
    for (Vec2& p : outline) p = t(p);
    pieces_.add(std::move(outline), closed);
  }

  // Draws a list of entities through the map `t`, calling itself for inserts. `layer` is the layer
  // passed down from the enclosing insert, empty at the top. It stops silently when a limit is
  // hit, and read then reports which one from pieces_.over and visits_.
  void draw(const std::vector<Entity>& entities, const Affine& t, std::string_view layer, int depth) {
    for (std::size_t i = 0; i < entities.size() && !pieces_.over && visits_ <= max_visits; ++i) {
      if (++visits_ > max_visits) return;
      const Entity& e = entities[i];
      if (e.type == "POLYLINE") {
        // The VERTEX entities up to SEQEND are its points.
        Outline points;
        // The points are gathered even when the polyline's layer is off, because j must move past
        // its vertices in either case.
        std::size_t j = i + 1;
        for (; j < entities.size() && entities[j].type == "VERTEX"; ++j) {
          points.push_back({entities[j].number(10, 0), entities[j].number(20, 0)});
        }
        if (j < entities.size() && entities[j].type == "SEQEND") ++j;
        // Bit 1 of field 70 marks a closed polyline; the other bits are masked off.
        if (on_layer(e, layer)) add(t, std::move(points), (static_cast<int>(e.number(70, 0)) & 1) != 0);
        // The loop's ++i then lands on j. With POLYLINE at 5, vertices at 6 to 8 and SEQEND at 9,
        // j is 10, i becomes 9 and the next entity read is 10.
        i = j - 1;
        continue;
      }
      if (e.type == "INSERT") {
        auto it = blocks_.find(std::string(e.text(2)));
        // An insert of an unknown block is passed over, not an error. Inserts aren't tested
        // against the requested layer themselves; on_layer decides for each entity inside.
        if (it == blocks_.end() || depth >= max_insert_depth) continue;
        double sx = e.number(41, 1), sy = e.number(42, 1);
        double angle = e.number(50, 0) * std::numbers::pi / 180;
        double cos = std::cos(angle), sin = std::sin(angle);
        // Block points are taken from its base point, scaled, turned, then moved to the insert's.
        Affine place{cos * sx, sin * sx, -sin * sy, cos * sy, e.number(10, 0), e.number(20, 0)};
        // Applied first, so the base point lands on the insert's position. With base (1, 0), scale
        // 2, a turn of 90 degrees and position (10, 0), the block point (3, 0) goes to (2, 0),
        // then (4, 0), then (0, 4), and ends at (10, 4).
        Affine from_base{1, 0, 0, 1, -it->second.base.x, -it->second.base.y};
        std::string_view insert_layer = e.text(8);
        // An insert that is itself on layer 0 hands on the layer it inherited, so a layer name
        // reaches down through several levels of nested blocks.
        if (insert_layer.empty() || insert_layer == "0") insert_layer = layer;
        draw(it->second.entities, t.after(place.after(from_base)), insert_layer, depth + 1);
        continue;
      }
      if (!on_layer(e, layer)) continue;
      // Fields 10 and 20 serve as the centre of the round shapes and as the first end of a LINE.
      Vec2 centre{e.number(10, 0), e.number(20, 0)};
      if (e.type == "LINE") {
        add(t, {centre, {e.number(11, 0), e.number(21, 0)}}, false);
      } else if (e.type == "LWPOLYLINE") {
        Outline points;
        // Walks the fields in order because field() would find just the first vertex. Each code 10
        // starts a vertex with y = 0 and the code 20 after it fills in y; a 20 before the first 10
        // is ignored.
        for (const Pair& p : e.fields) {
          double v = 0;
          if (p.code == 10) {
            points.push_back({number_in(p.value, v) ? v : 0, 0});
          } else if (p.code == 20 && !points.empty()) {
            points.back().y = number_in(p.value, v) ? v : 0;
          }
        }
        // Bulges (arcs between vertices) are not drawn: the vertices are joined straight, as
        // OpenSCAD joins them.
        add(t, std::move(points), (static_cast<int>(e.number(70, 0)) & 1) != 0);
      } else if (e.type == "CIRCLE") {
        double r = e.number(40, 0);
        // A ring needs three points to enclose an area, whatever the fragment count says.
        std::uint64_t n = std::max<std::uint64_t>(segments_for(r, options_), 3);
        if (!fits(n)) return;
        Outline points;
        points.reserve(n);
        // Stops before k = n, which would repeat the first point; closed outlines leave that edge
        // implied.
        for (std::uint64_t k = 0; k < n; ++k) {
          double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
          points.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
        }
        add(t, std::move(points), true);
      } else if (e.type == "ARC") {
        // One more than the segments, because an arc keeps both of its ends.
        if (!fits(segments_for(e.number(40, 0), options_) + 1)) return;
        add(t, arc_points(centre, e.number(40, 0), e.number(50, 0), e.number(51, 360), options_), false);
      } else if (e.type == "ELLIPSE") {
        // The major axis is given as a vector from the centre, so it holds both length and tilt.
        // The minor axis is that vector turned 90 degrees left and scaled: (4, 0) with ratio 0.5
        // gives (0, 2).
        Vec2 major{e.number(11, 0), e.number(21, 0)};
        double ratio = e.number(40, 1);
        Vec2 minor{-major.y * ratio, major.x * ratio};
        // These are parameters in radians along the ellipse, unlike ARC, whose angles are in
        // degrees.
        double start = e.number(41, 0), stop = e.number(42, 2 * std::numbers::pi);
        while (stop < start) stop += 2 * std::numbers::pi;
        if (stop - start > 2 * std::numbers::pi) stop = start + 2 * std::numbers::pi;
        // The fragment count is taken from the longer, major radius when the ratio is at most 1.
        double r = std::sqrt(major.x * major.x + major.y * major.y);
        if (!fits(segments_for(r, options_) + 1)) return;
        double steps = std::ceil(static_cast<double>(segments_for(r, options_)) * (stop - start) / (2 * std::numbers::pi));
        auto n = static_cast<std::uint64_t>(std::max(1.0, steps));
        Outline points;
        for (std::uint64_t k = 0; k <= n; ++k) {
          double a = start + (stop - start) * static_cast<double>(k) / static_cast<double>(n);
          points.push_back({centre.x + major.x * std::cos(a) + minor.x * std::sin(a),
                            centre.y + major.y * std::cos(a) + minor.y * std::sin(a)});
        }
        // Even a full ellipse goes in as an open piece. Its two ends meet, so joined sees a closed
        // chain and drops the repeated point.
        add(t, std::move(points), false);
      }
      // Other entities (text, dimensions, splines, hatches) draw nothing, as in OpenSCAD.
    }
  }

  // Held by reference, so the options must outlive this object.
  const DrawingOptions& options_;
  std::map<std::string, Block> blocks_;
  Pieces pieces_;
  std::uint64_t visits_ = 0;
};

// Open pieces joined end to end where their ends meet; every chain, closed or not, becomes an
// outline (OpenSCAD closes the open ones too).
std::vector<Outline> joined(Pieces pieces) {
  // Closed outlines pass straight through; only the open pieces are chained.
  std::vector<Outline> out = std::move(pieces.closed);
  // The largest coordinate in the open pieces, but at least 1, so the quantum below can't be zero.
  double size = 1;
  for (const Outline& o : pieces.open) {
    for (const Vec2& p : o) size = std::max({size, std::fabs(p.x), std::fabs(p.y)});
  }
  // Ends are compared as cells of a grid, not as exact doubles, since an arc's end comes from cos
  // and sin and rarely equals a line's end bit for bit. Coordinates up to 500 give cells of 5e-7.
  // Tying the cell to the size also keeps the rounded keys within about 1e9, well inside long
  // long.
  const double quantum = 1e-9 * size;
  using Key = std::pair<long long, long long>;
  auto key = [&](const Vec2& p) { return Key{std::llround(p.x / quantum), std::llround(p.y / quantum)}; };
  // Lists each piece twice, once per end, and twice under one key when its ends coincide. It is
  // built once from the original points and isn't updated as pieces are used, so `used` has to be
  // checked on every lookup.
  std::map<Key, std::vector<std::size_t>> ends;
  for (std::size_t i = 0; i < pieces.open.size(); ++i) {
    ends[key(pieces.open[i].front())].push_back(i);
    ends[key(pieces.open[i].back())].push_back(i);
  }
  std::vector<bool> used(pieces.open.size(), false);
  // The next unused piece with an end at `k`, turned to start there.
  auto take_at = [&](const Key& k) -> std::optional<Outline> {
    auto it = ends.find(k);
    if (it == ends.end()) return std::nullopt;
    for (std::size_t i : it->second) {
      if (used[i]) continue;
      used[i] = true;
      // The outline is moved out, leaving pieces.open[i] empty; `used` keeps later code from
      // reading its ends.
      Outline piece = std::move(pieces.open[i]);
      if (key(piece.front()) != k) std::reverse(piece.begin(), piece.end());
      return piece;
    }
    return std::nullopt;
  };
  // Grows one chain from the piece `first`, which must be unused, by adding pieces at its back
  // until it returns to its start or finds no continuation. Each turn uses up a piece, so it ends.
  auto chain_from = [&](std::size_t first) {
    used[first] = true;
    Outline chain = std::move(pieces.open[first]);
    Key start = key(chain.front());
    while (key(chain.back()) != start) {
      auto next = take_at(key(chain.back()));
      if (!next) break;
      // Skips the piece's first point, which is the chain's last one again.
      chain.insert(chain.end(), next->begin() + 1, next->end());
    }
    // Four lines of a square give five points, the last equal to the first; dropping it leaves the
    // ring of four.
    if (chain.size() > 1 && key(chain.back()) == start) chain.pop_back();
    // Fewer than three points enclose nothing, so a LINE that meets no other piece leaves no
    // outline.
    if (chain.size() >= 3) out.push_back(std::move(chain));
  };
  // Chains with a free end first, started there, then the loops that are left.
  for (std::size_t i = 0; i < pieces.open.size(); ++i) {
    if (used[i]) continue;
    // The piece itself counts 1 for each of its ends at the point, and any other piece there adds
    // 2, so the sum is 1 only when no end but this one lies there.
    auto free_end = [&](const Vec2& p) {
      std::size_t n = 0;
      for (std::size_t j : ends[key(p)]) n += j == i ? 1 : 2;
      return n == 1;
    };
    // Chains grow at the back only, so the free end has to be at the front. Starting in the middle
    // of an open run would split it into two chains. Reversing leaves `ends` correct, as the same
    // two keys still belong to the piece.
    if (free_end(pieces.open[i].back()) && !free_end(pieces.open[i].front())) {
      std::reverse(pieces.open[i].begin(), pieces.open[i].end());
    }
    if (free_end(pieces.open[i].front())) chain_from(i);
  }
  // What is left has no free end to start from, so the starting piece doesn't matter for a plain
  // loop.
  for (std::size_t i = 0; i < pieces.open.size(); ++i) {
    if (!used[i]) chain_from(i);
  }
  return out;
}

// ---- SVG ----

namespace svg {

// Numbers of a path, point list or transform, with their separators.
class Scanner {
 public:
  // Keeps a view, so the text must outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == ',' || text_[at_] == '\t' ||
                                  text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool done() {
    skip();
    return at_ >= text_.size();
  }
  // Moves past separators first, so a take() right after it returns the character seen here. '\0'
  // stands for the end of the text.
  char peek() {
    skip();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  // Unlike peek, it doesn't skip separators.
  char take() { return at_ < text_.size() ? text_[at_++] : '\0'; }
  bool number_next() {
    char c = peek();
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
  }
  // A number: sign, digits with one point, exponent.
  bool number(double& out) {
    // Stops at the first character that can't continue the number, which lets values run together:
    // "10-5" reads as 10 and -5, and "1.5.5" as 1.5 and .5.
    skip();
    std::size_t start = at_;
    if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '+')) ++at_;
    bool digits = false, point = false;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c >= '0' && c <= '9') {
        digits = true;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
      ++at_;
    }
    if (digits && at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      // An 'e' without digits after it isn't an exponent. Going back to the mark leaves it for the
      // caller, so "2em" reads as 2 with "em" left over.
      std::size_t mark = at_++;
      if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '+')) ++at_;
      if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      } else {
        at_ = mark;
      }
    }
    if (!digits || !number_in(text_.substr(start, at_ - start), out)) {
      // A failed read takes nothing but the separators, so the caller can still look at the text
      // that wasn't a number.
      at_ = start;
      return false;
    }
    return true;
  }
  // An arc flag: one digit 0 or 1, perhaps run together with what follows.
  bool flag(bool& out) {
    // Reads a single character and not a number, because "0130" in an arc means the flags 0 and 1
    // followed by 30.
    char c = peek();
    if (c != '0' && c != '1') return false;
    ++at_;
    out = c == '1';
    return true;
  }
  std::string_view rest() const { return text_.substr(at_); }
  void advance(std::size_t n) { at_ = std::min(text_.size(), at_ + n); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// A length in millimetres: unitless lengths as points (1/72 in), px at 96 to the inch.
std::optional<double> page_length(std::string_view text) {
  // By these factors "72" and "96px" both come to 25.4 mm. A unit not in the list, such as a
  // percentage, gives nullopt.
  text = orvalinth::trim(text);
  Scanner s(text);
  double v;
  if (!s.number(v)) return std::nullopt;
  std::string_view unit = orvalinth::trim(s.rest());
  if (unit.empty() || unit == "pt") return v * 25.4 / 72;
  if (unit == "px") return v * 25.4 / 96;
  if (unit == "mm") return v;
  if (unit == "cm") return v * 10;
  if (unit == "in") return v * 25.4;
  if (unit == "pc") return v * 25.4 / 6;
  return std::nullopt;
}

// A length inside the drawing, in user units (units other than px read as their px size).
double user_length(std::string_view text, double fallback) {
  // Measures in px: "1in" is 96 and "25.4mm" is 96 too. The fallback is for text without a number;
  // an unknown unit is ignored and the bare number stands.
  text = orvalinth::trim(text);
  Scanner s(text);
  double v;
  if (!s.number(v)) return fallback;
  std::string_view unit = orvalinth::trim(s.rest());
  if (unit == "mm") return v * 96 / 25.4;
  if (unit == "cm") return v * 960 / 25.4;
  if (unit == "in") return v * 96;
  if (unit == "pt") return v * 96 / 72;
  if (unit == "pc") return v * 16;
  return v;
}

// transform="..." applied left to right; nullopt when it cannot be read.
std::optional<Affine> transform_of(std::string_view text) {
  Affine out;
  Scanner s(text);
  while (!s.done()) {
    std::string_view rest = s.rest();
    std::size_t open = rest.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    // The view stays valid after the scanner advances, since both look into the same text.
    std::string_view name = orvalinth::trim(rest.substr(0, open));
    s.advance(open + 1);
    std::vector<double> v;
    double x;
    while (v.size() < 6 && s.number(x)) v.push_back(x);
    // A seventh number or stray text before the bracket ends up here and rejects the whole
    // transform.
    if (s.peek() != ')') return std::nullopt;
    s.take();
    Affine t;
    double rad = v.empty() ? 0 : v[0] * std::numbers::pi / 180;
    if (name == "matrix" && v.size() == 6) {
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate" && !v.empty()) {
      t = {1, 0, 0, 1, v[0], v.size() > 1 ? v[1] : 0};
    } else if (name == "scale" && !v.empty()) {
      t = {v[0], 0, 0, v.size() > 1 ? v[1] : v[0], 0, 0};
    } else if (name == "rotate" && !v.empty()) {
      Affine r{std::cos(rad), std::sin(rad), -std::sin(rad), std::cos(rad), 0, 0};
      if (v.size() >= 3) {
        // Rotation about a point: move the point to the origin, turn, and move back. In rotate(90
        // 10 0) the point (10, 0) stays in place.
        t = Affine{1, 0, 0, 1, v[1], v[2]}.after(r).after(Affine{1, 0, 0, 1, -v[1], -v[2]});
      } else {
        t = r;
      }
    } else if (name == "skewX" && !v.empty()) {
      t = {1, 0, std::tan(rad), 1, 0, 0};
    } else if (name == "skewY" && !v.empty()) {
      t = {1, std::tan(rad), 0, 1, 0, 0};
    } else {
      return std::nullopt;
    }
    // Each new function goes on the inside, so the rightmost one meets the point first:
    // "translate(10) scale(2)" sends x = 1 to 2 and then to 12.
    out = out.after(t);
  }
  return out;
}

// What a shape inherits from its groups.
struct Style {
  // Maps the element's user units to the drawing's millimetres, with the page map outermost.
  Affine transform;
  // In user units; it is scaled by the transform when a line is stroked.
  double stroke_width = 1;
  // Inherited by value and not cleared by a later display value, so a child can't show itself
  // inside a hidden group.
  bool hidden = false;
};

void apply_property(Style& style, std::string_view name, std::string_view value) {
  name = orvalinth::trim(name);
  value = orvalinth::trim(value);
  if (name == "stroke-width") {
    // The present width is the fallback, so an unreadable value leaves the inherited one in force.
    style.stroke_width = user_length(value, style.stroke_width);
  } else if (name == "display") {
    if (value == "none") style.hidden = true;
  }
}

// The parts of one shape: point lists in user units, each closed or open.
struct Subpath {
  Outline points;
  bool closed = false;
};

// Each Bézier segment becomes this many straight pieces, whatever its size.
constexpr int curve_steps = 20;
constexpr std::uint64_t circle_segments = 40;

// Steps of an arc turning `delta` radians, whatever its radius, as OpenSCAD draws SVG arcs:
// 4 and one more per 18 degrees.
int arc_steps(double delta) {
  // A 45-degree turn gives floor(2.5) = 2 and so 6 steps; a full turn gives 20 and so 24, which is
  // also the most.
  return 4 + static_cast<int>(std::clamp(std::floor(std::fabs(delta) * 10 / std::numbers::pi), 0.0, 20.0));
}

// The outline of an elliptic arc from `from` to `to` (the path command's parameters), without
// its first point.
void arc_to(Outline& out, Vec2 from, double rx, double ry, double degrees, bool large, bool sweep, Vec2 to) {
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // A zero radius, or an arc whose ends coincide, is drawn as a straight step to the end point.
  // This also keeps the divisions by the radii and by `den` below away from zero.
  if (rx == 0 || ry == 0 || (from.x == to.x && from.y == to.y)) {
    out.push_back(to);
    return;
  }
  double phi = degrees * std::numbers::pi / 180, c = std::cos(phi), s = std::sin(phi);
  double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
  // Half the chord, turned into the ellipse's own axes, where the centre can be found as for an
  // unrotated ellipse.
  double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
  double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  // Radii too small to reach both ends are enlarged together until they just do. From (0, 0) to
  // (10, 0) with radii 1, x1 is -5 and lambda 25, so both radii become 5 and the arc is a half
  // circle.
  if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
  double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // Two centres fit a given chord and pair of radii; the flags choose between them through the
  // sign. After the radii were enlarged `num` is zero up to rounding, and the max keeps a tiny
  // negative from reaching sqrt.
  double k = std::sqrt(std::max(0.0, num / den)) * (large == sweep ? -1 : 1);
  double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
  double cx = c * cx1 - s * cy1 + (from.x + to.x) / 2, cy = s * cx1 + c * cy1 + (from.y + to.y) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) { return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy); };
  double start = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  // The signed angle between the directions to the two ends lies within half a turn. The next two
  // lines add or take a full turn so that its sign agrees with the sweep flag, which is how arcs
  // longer than 180 degrees come about.
  double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  int n = arc_steps(delta);
  for (int i = 1; i <= n; ++i) {
    double t = start + delta * i / n;
    if (i == n) {
      // The last point is the given end itself, not a computed one, so the path goes on from the
      // exact position without a rounding gap.
      out.push_back(to);
    } else {
      out.push_back({cx + rx * std::cos(t) * c - ry * std::sin(t) * s, cy + rx * std::cos(t) * s + ry * std::sin(t) * c});
    }
  }
}

// The subpaths of path data; reading stops at the first error, keeping what came before, as
// SVG renderers do.
std::vector<Subpath> path_of(std::string_view d, std::uint64_t& budget) {
  std::vector<Subpath> out;
  Scanner s(d);
  // `at` is the current point, `start` the first point of the subpath, to which Z returns, and
  // `control` the last control point, which S and T mirror.
  Vec2 at{0, 0}, start{0, 0}, control{0, 0};
  char previous = 0;
  Subpath current;
  auto finish = [&](bool closed) {
    // A subpath of one point, such as a move followed by another move, is dropped. `current` is
    // reset either way.
    if (current.points.size() >= 2) {
      current.closed = closed;
      out.push_back(std::move(current));
    }
    current = Subpath{};
  };
  char command = 0;
  while (!s.done()) {
    // The budget is shared by the paths of a drawing, so no more commands are taken once it is
    // spent.
    if (budget == 0) break;
    char c = s.peek();
    if (std::string_view("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string_view::npos) {
      command = c;
      // Numbers without a letter before them repeat the last command. After Z there is nothing to
      // repeat, so a number there ends the reading.
      s.take();
    } else if (!s.number_next() || command == 0 || command == 'Z' || command == 'z') {
      break;
    }
    // Lower-case letters come after upper-case ones in ASCII, and they mark coordinates relative
    // to the current point.
    bool relative = command >= 'a';
    // Fixed before the command's points are read, so the control points and the end of a relative
    // curve are all measured from where the curve begins, not from one another.
    Vec2 base = relative ? at : Vec2{0, 0};
    auto pair = [&](Vec2& p) {
      double x, y;
      if (!s.number(x) || !s.number(y)) return false;
      p = {base.x + x, base.y + y};
      return true;
    };
    std::size_t before = current.points.size();
    switch (command) {
      case 'M':
      case 'm': {
        Vec2 p;
        if (!pair(p)) return out;
        finish(false);
        current.points.push_back(p);
        at = start = p;
        // Pairs after the first are line ends.
        command = relative ? 'l' : 'L';
        break;
      }
      case 'L':
      case 'l': {
        Vec2 p;
        if (!pair(p)) return out;
        // After Z the list is empty, and drawing may go on without a new M; the new subpath then
        // starts at the point Z returned to.
        if (current.points.empty()) current.points.push_back(at);
        current.points.push_back(p);
        at = p;
        break;
      }
      case 'H':
      case 'h':
      case 'V':
      case 'v': {
        double v;
        if (!s.number(v)) return out;
        if (current.points.empty()) current.points.push_back(at);
        bool horizontal = command == 'H' || command == 'h';
        // The coordinate that isn't given stays at the current point's value, in the absolute form
        // as well.
        Vec2 p = horizontal ? Vec2{(relative ? at.x : 0) + v, at.y} : Vec2{at.x, (relative ? at.y : 0) + v};
        current.points.push_back(p);
        at = p;
        break;
      }
      case 'C':
      case 'c':
      case 'S':
      case 's':
      case 'Q':
      case 'q':
      case 'T':
      case 't': {
        // Clearing bit 0x20 turns an ASCII letter into its upper-case form.
        char upper = static_cast<char>(command & ~0x20);
        bool smooth = upper == 'S' || upper == 'T';
        bool cubic = upper == 'C' || upper == 'S';
        Vec2 c1, c2, p;
        char prev_upper = static_cast<char>(previous & ~0x20);
        // Mirroring needs a curve of the same kind just before; a T after a C, or an S after a
        // line, uses the current point as its control.
        bool follows = cubic ? (prev_upper == 'C' || prev_upper == 'S') : (prev_upper == 'Q' || prev_upper == 'T');
        if (smooth) {
          // Mirrors the last control point about the current one so the curves join smoothly: at
          // (10, 0) with control (8, 3), the new one is (12, -3).
          c1 = follows ? Vec2{2 * at.x - control.x, 2 * at.y - control.y} : at;
        } else if (!pair(c1)) {
          return out;
        }
        if (cubic && !pair(c2)) return out;
        if (!pair(p)) return out;
        if (!cubic) c2 = c1;
        if (current.points.empty()) current.points.push_back(at);
        // Starts at 1 because the curve's first point is already in the list.
        for (int i = 1; i <= curve_steps; ++i) {
          double t = static_cast<double>(i) / curve_steps, u = 1 - t;
          if (cubic) {
            current.points.push_back({u * u * u * at.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p.x,
                                      u * u * u * at.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p.y});
          } else {
            current.points.push_back({u * u * at.x + 2 * u * t * c1.x + t * t * p.x, u * u * at.y + 2 * u * t * c1.y + t * t * p.y});
          }
        }
        // For T this is the mirrored point just computed, so a run of T commands keeps mirroring
        // from one to the next.
        control = cubic ? c2 : c1;
        at = p;
        break;
      }
      case 'A':
      case 'a': {
        double rx, ry, angle;
        bool large, sweep;
        Vec2 p;
        if (!s.number(rx) || !s.number(ry) || !s.number(angle) || !s.flag(large) || !s.flag(sweep) || !pair(p)) {
          return out;
        }
        if (current.points.empty()) current.points.push_back(at);
        arc_to(current.points, at, rx, ry, angle, large, sweep, p);
        at = p;
        break;
      }
      case 'Z':
      case 'z':
        finish(true);
        at = start;
        break;
      default:
        return out;
    }
    // A command that finishes a subpath can leave fewer points than there were before, and the min
    // keeps this unsigned subtraction from wrapping round.
    std::uint64_t added = current.points.size() - std::min(before, current.points.size());
    budget = added > budget ? 0 : budget - added;
    previous = command;
  }
  finish(false);
  return out;
}

// Reads pairs until a number fails; an odd last number is dropped.
std::vector<Vec2> point_list(std::string_view text) {
  std::vector<Vec2> out;
  Scanner s(text);
  double x, y;
  while (s.number(x) && s.number(y)) out.push_back({x, y});
  return out;
}

// Uses the fixed circle_segments rather than the options' fragment settings, and leaves the
// closing point out.
Outline ellipse(double cx, double cy, double rx, double ry) {
  Outline out;
  for (std::uint64_t i = 0; i < circle_segments; ++i) {
    double a = 2 * std::numbers::pi * static_cast<double>(i) / circle_segments;
    out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return out;
}

// Whether a ring crosses or touches itself anywhere but between neighbouring edges.
bool simple_ring(const Outline& ring) {
  // Twice the signed area of the triangle a, b, c: positive when c lies left of the line from a to
  // b, zero when it lies on it.
  auto side = [](Vec2 a, Vec2 b, Vec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
  std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 a = ring[i], b = ring[(i + 1) % n];
    for (std::size_t j = i + 2; j < n; ++j) {
      // The first and last edges share the corner ring[0], so their touching there isn't a
      // crossing.
      if (i == 0 && j == n - 1) continue;
      Vec2 c = ring[j], d = ring[(j + 1) % n];
      double s1 = side(a, b, c), s2 = side(a, b, d), s3 = side(c, d, a), s4 = side(c, d, b);
      // Each edge's ends must lie on both sides of the other edge's line. Zero counts for either
      // side, so a mere touch is enough.
      if (((s1 <= 0 && s2 >= 0) || (s1 >= 0 && s2 <= 0)) && ((s3 <= 0 && s4 >= 0) || (s3 >= 0 && s4 <= 0))) {
        return false;
      }
    }
  }
  return true;
}

// The outline of a stroke as one ring: the left side forward and the right side back, mitred
// at the corners, squared off half the width beyond the ends. Nothing when a corner turns by
// more than 90 degrees, the line is long, or the ring would cross itself.
std::optional<Outline> stroke_ring(const Outline& line, double h) {
  // The ring has two points for each point of the line, so at most 512, which bounds the pairwise
  // test in simple_ring.
  constexpr std::size_t most = 256;
  std::vector<Vec2> points;
  std::vector<Vec2> directions;
  for (const Vec2& p : line) {
    if (!points.empty()) {
      double dx = p.x - points.back().x, dy = p.y - points.back().y, l = std::sqrt(dx * dx + dy * dy);
      // Repeated points give no direction and are skipped, which keeps directions exactly one
      // shorter than points.
      if (!(l > 0)) continue;
      directions.push_back({dx / l, dy / l});
    }
    points.push_back(p);
  }
  if (directions.empty() || points.size() > most) return std::nullopt;
  std::size_t n = points.size();
  Outline left, right;
  auto normal = [](Vec2 d) { return Vec2{-d.y, d.x}; };
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 p = points[i];
    if (i == 0 || i == n - 1) {
      // Squared-off ends.
      Vec2 d = i == 0 ? directions.front() : directions.back();
      // The end is pushed outwards along the line: against the direction at the start, with it at
      // the finish.
      double out = i == 0 ? -h : h;
      Vec2 m = normal(d);
      Vec2 e{p.x + d.x * out, p.y + d.y * out};
      left.push_back({e.x + m.x * h, e.y + m.y * h});
      right.push_back({e.x - m.x * h, e.y - m.y * h});
      continue;
    }
    Vec2 n1 = normal(directions[i - 1]), n2 = normal(directions[i]);
    double cosine = n1.x * n2.x + n1.y * n2.y;
    if (cosine < 0) return std::nullopt;
    // The offset corner where the two side lines meet. Going right and then up with h = 1, the
    // normals are (0, 1) and (-1, 0), the cosine is 0 and the mitre is (-1, 1). The test above
    // keeps the divisor at 1 or more, so the mitre is at most h times the square root of 2.
    Vec2 miter{(n1.x + n2.x) / (1 + cosine) * h, (n1.y + n2.y) / (1 + cosine) * h};
    left.push_back({p.x + miter.x, p.y + miter.y});
    right.push_back({p.x - miter.x, p.y - miter.y});
  }
  // The right side forward and then the left side back, which runs counterclockwise for a simple
  // line.
  Outline ring = std::move(right);
  ring.insert(ring.end(), left.rbegin(), left.rend());
  if (orvalinth_2d::region::signed_area(ring) < 0) std::reverse(ring.begin(), ring.end());
  if (!simple_ring(ring)) return std::nullopt;
  return ring;
}

// A stroke along a polyline: one ring where its outline is simple, else one rectangle per
// segment, its ends squared off half the width beyond the points, so that the rectangles of
// neighbouring segments meet at the corners.
void stroke(Pieces& pieces, const Outline& line, double width) {
  // Written so that a NaN width draws nothing, just like a zero or negative one.
  if (!(width > 0)) return;
  double h = width / 2;
  if (auto ring = stroke_ring(line, h)) {
    pieces.points += ring->size();
    if (pieces.points > pieces.most) {
      pieces.over = true;
      return;
    }
    pieces.strokes.push_back(Region{std::move(*ring), {}});
    return;
  }
  std::size_t n = line.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    Vec2 a = line[i], b = line[i + 1];
    double dx = b.x - a.x, dy = b.y - a.y, l = std::sqrt(dx * dx + dy * dy);
    if (!(l > 0)) continue;
    // `u` runs along the segment and `v` across it, both of length h. From (0, 0) to (10, 0) with
    // width 2 the rectangle reaches from (-1, -1) to (11, 1).
    Vec2 u{dx / l * h, dy / l * h}, v{-u.y, u.x};
    Region r;
    r.outer = {{a.x - u.x - v.x, a.y - u.y - v.y}, {b.x + u.x - v.x, b.y + u.y - v.y},
               {b.x + u.x + v.x, b.y + u.y + v.y}, {a.x - u.x + v.x, a.y - u.y + v.y}};
    pieces.points += 4;
    if (pieces.points > pieces.most) {
      pieces.over = true;
      return;
    }
    pieces.strokes.push_back(std::move(r));
  }
}

// Walks the XML events with one Style per open element: an element copies its parent's style,
// applies its own attributes, and its shapes are mapped and stored at once. Open lines become
// stroke regions here, so `pieces.open` stays empty for SVG.
orvalinth::Result<Pieces, std::string> read(std::string_view bytes, const DrawingOptions& options) {
  xml::Reader reader(bytes);
  Pieces pieces;
  std::vector<Style> styles;
  // Depth of an element whose content is not drawn (definitions, text, clip paths), or 0.
  std::size_t skipping = 0;
  bool root = false;
  pieces.most = options.most_points;
  std::uint64_t budget = options.most_points;
  for (;;) {
    xml::Reader::Kind kind = reader.next();
    if (kind == xml::Reader::Kind::error) return orvalinth::unexpected("not an SVG drawing: " + reader.text());
    if (kind == xml::Reader::Kind::end) break;
    if (kind == xml::Reader::Kind::close) {
      // On a close event the depth has already gone down to the parent's, hence the + 1 to
      // recognise the element that started the skipping.
      if (skipping == reader.depth() + 1) skipping = 0;
      if (!styles.empty() && styles.size() > reader.depth()) styles.pop_back();
      continue;
    }
    if (kind != xml::Reader::Kind::open) continue;
    std::string_view name = reader.name();
    Style style = styles.empty() ? Style{} : styles.back();
    if (!root) {
      if (name != "svg") return orvalinth::unexpected(std::string("not an SVG drawing: no <svg> element"));
      root = true;
      // The page: user units to millimetres through the view box, y turned up from the page's
      // foot, as OpenSCAD places a drawing (without a view box a user unit is a millimetre).
      const std::string* w = reader.attribute("width");
      const std::string* h = reader.attribute("height");
      const std::string* box = reader.attribute("viewBox");
      std::vector<double> vb;
      if (box) {
        Scanner s(*box);
        double v;
        while (vb.size() < 4 && s.number(v)) vb.push_back(v);
        // A view box that isn't four numbers with a positive width and height is treated as
        // absent, which also keeps the divisions below from dividing by zero.
        if (vb.size() != 4 || !(vb[2] > 0) || !(vb[3] > 0)) vb.clear();
      }
      // A missing width or height is taken from the view box at 72 units to the inch.
      double width = w ? page_length(*w).value_or(0) : vb.empty() ? 0 : vb[2] * 25.4 / 72;
      double height = h ? page_length(*h).value_or(0) : vb.empty() ? 0 : vb[3] * 25.4 / 72;
      double sx = vb.empty() ? 1 : width / vb[2], sy = vb.empty() ? 1 : height / vb[3];
      double ox = vb.empty() ? 0 : vb[0], oy = vb.empty() ? 0 : vb[1];
      // With a view box of 0 0 200 100 on a page of 100 mm by 50 mm, both scales are 0.5: the top
      // left corner (0, 0) goes to (0, 50) and the bottom right (200, 100) to (100, 0).
      style.transform = Affine{sx, 0, 0, -sy, -ox * sx, height + oy * sy};
    }
    if (const std::string* t = reader.attribute("transform")) {
      // The element's own transform acts first and its ancestors' after it. One that can't be read
      // is ignored and the shape is drawn with the inherited map.
      if (auto parsed = transform_of(*t)) style.transform = style.transform.after(*parsed);
    }
    for (const char* property : {"stroke-width", "display"}) {
      if (const std::string* v = reader.attribute(property)) apply_property(style, property, *v);
    }
    // Read after the plain attributes, so a declaration in `style` overrides an attribute of the
    // same name.
    if (const std::string* css = reader.attribute("style")) {
      std::string_view rest = *css;
      while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view item = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        std::size_t colon = item.find(':');
        if (colon != std::string_view::npos) apply_property(style, item.substr(0, colon), item.substr(colon + 1));
      }
    }
    // Pushed before the skipping test, so elements inside skipped content have an entry too and
    // the pops on close stay in step.
    styles.push_back(style);
    // Also keeps a nested skipped element from overwriting `skipping`, which would end the
    // skipping too early.
    if (skipping) continue;
    if (style.hidden || name == "defs" || name == "symbol" || name == "clipPath" || name == "mask" ||
        name == "pattern" || name == "marker" || name == "text" || name == "metadata" || name == "style") {
      skipping = reader.depth();
      continue;
    }
    std::vector<Subpath> shape;
    // A missing or unreadable attribute counts as 0.
    auto number = [&](const char* attribute) {
      const std::string* v = reader.attribute(attribute);
      return v ? user_length(*v, 0) : 0.0;
    };
    if (name == "path") {
      if (const std::string* d = reader.attribute("d")) shape = path_of(*d, budget);
    } else if (name == "rect") {
      double x = number("x"), y = number("y"), w = number("width"), h = number("height");
      // Rounded corners: a radius given alone serves both ways; each at most half the side.
      const std::string* rx_text = reader.attribute("rx");
      const std::string* ry_text = reader.attribute("ry");
      double rx = rx_text ? user_length(*rx_text, 0) : 0, ry = ry_text ? user_length(*ry_text, 0) : 0;
      // With neither radius given both are 0 and the plain rectangle below is used.
      if (!rx_text) rx = ry;
      if (!ry_text) ry = rx;
      rx = std::clamp(rx, 0.0, w / 2), ry = std::clamp(ry, 0.0, h / 2);
      if (w > 0 && h > 0 && rx > 0 && ry > 0) {
        Outline outline;
        // Corners counterclockwise in user units (y down): top right, bottom right, bottom left,
        // top left, each a quarter turn.
        const Vec2 centres[4] = {{x + w - rx, y + ry}, {x + w - rx, y + h - ry}, {x + rx, y + h - ry}, {x + rx, y + ry}};
        int steps = arc_steps(std::numbers::pi / 2);
        for (int c = 0; c < 4; ++c) {
          for (int i = 0; i <= steps; ++i) {
            // Corner 0 turns from -90 to 0 degrees, which with y down leads from the top edge to
            // the right side. A quarter turn has 9 steps, so each corner adds 10 points and the
            // outline has 40.
            double a = (c - 1) * std::numbers::pi / 2 + std::numbers::pi / 2 * i / steps;
            outline.push_back({centres[c].x + rx * std::cos(a), centres[c].y + ry * std::sin(a)});
          }
        }
        shape.push_back({std::move(outline), true});
      } else if (w > 0 && h > 0) {
        shape.push_back({{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true});
      }
    } else if (name == "circle") {
      double r = number("r");
      if (r > 0) shape.push_back({ellipse(number("cx"), number("cy"), r, r), true});
    } else if (name == "ellipse") {
      double rx = number("rx"), ry = number("ry");
      if (rx > 0 && ry > 0) shape.push_back({ellipse(number("cx"), number("cy"), rx, ry), true});
    } else if (name == "line") {
      shape.push_back({{{number("x1"), number("y1")}, {number("x2"), number("y2")}}, false});
    } else if (name == "polyline" || name == "polygon") {
      if (const std::string* p = reader.attribute("points")) shape.push_back({point_list(*p), name == "polygon"});
    }
    const Affine& t = style.transform;
    // A stroke has a single width, so an uneven scaling is averaged through the area it
    // multiplies: scales of 2 and 8 give the square root of 16, a factor of 4.
    double scale = std::sqrt(std::fabs(t.a * t.d - t.b * t.c));
    for (Subpath& sub : shape) {
      for (Vec2& p : sub.points) p = t(p);
      // Closed outlines are filled and open lines stroked, whatever the fill says (OpenSCAD
      // fills an outline with fill="none" too).
      if (sub.closed) {
        pieces.add(std::move(sub.points), true);
      } else {
        // The points are already mapped, so the width has to be scaled to match.
        stroke(pieces, sub.points, style.stroke_width * scale);
      }
      if (pieces.over) return orvalinth::unexpected("more than " + std::to_string(pieces.most) + " points");
    }
  }
  if (!root) return orvalinth::unexpected(std::string("not an SVG drawing: no <svg> element"));
  return pieces;
}

}  // namespace svg

}  // namespace

bool is_drawing(std::string_view name) {
  std::string ext = extension_of(name);
  return ext == "dxf" || ext == "svg";
}

// Sorts rings into regions by nesting depth: even depths are outers and odd ones are holes of the
// ring around them. A square with a hole and an island in the hole has depths 0, 1 and 2 and gives
// two regions. The rings' own directions don't matter, since they are turned to suit.
std::vector<Region> even_odd(std::vector<std::vector<Vec2>> rings) {
  std::vector<Outline> kept;
  for (auto& r : rings) {
    // Rings without area can't be placed inside or outside anything, so they are dropped first.
    if (r.size() >= 3 && orvalinth_2d::region::signed_area(r) != 0) kept.push_back(std::move(r));
  }
  // Larger outlines first, so each ring's parent comes before it.
  std::vector<double> area(kept.size());
  std::vector<std::size_t> order(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) area[i] = std::fabs(orvalinth_2d::region::signed_area(kept[i])), order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return area[a] > area[b]; });
  std::vector<std::size_t> depth(kept.size(), 0);
  std::vector<std::ptrdiff_t> parent(kept.size(), -1);
  for (std::size_t oi = 0; oi < order.size(); ++oi) {
    std::size_t i = order[oi];
    // The middle of the first edge: clear of the corners a ring may share with its parent.
    Vec2 probe{(kept[i][0].x + kept[i][1].x) / 2, (kept[i][0].y + kept[i][1].y) / 2};
    // Goes back from the next larger ring, so the first hit is the smallest ring around this one,
    // its direct parent. Its depth is already final because larger rings were handled earlier.
    for (std::size_t oj = oi; oj-- > 0;) {
      std::size_t j = order[oj];
      if (geometry::ring_contains(kept[j], probe)) {
        parent[i] = static_cast<std::ptrdiff_t>(j);
        depth[i] = depth[j] + 1;
        break;
      }
    }
  }
  std::vector<Region> out;
  std::vector<std::ptrdiff_t> region_of(kept.size(), -1);
  for (std::size_t i : order) {
    bool ccw = orvalinth_2d::region::signed_area(kept[i]) > 0;
    if (depth[i] % 2 == 0) {
      // Outers run counterclockwise and holes clockwise, whatever way the drawing gave them.
      if (!ccw) std::reverse(kept[i].begin(), kept[i].end());
      region_of[i] = static_cast<std::ptrdiff_t>(out.size());
      // Rings may be moved out here because the containment tests are finished; the loop also goes
      // from large to small, so a hole's region exists by the time the hole is reached.
      out.push_back(Region{std::move(kept[i]), {}});
    } else {
      if (ccw) std::reverse(kept[i].begin(), kept[i].end());
      std::ptrdiff_t r = region_of[static_cast<std::size_t>(parent[i])];
      if (r >= 0) out[static_cast<std::size_t>(r)].holes.push_back(std::move(kept[i]));
    }
  }
  return out;
}


// The way in for both formats: read the pieces, refuse drawings that would be too slow to sort,
// join open pieces, nest the rings, then add the strokes.
orvalinth::Result<std::vector<Region>, std::string> read_drawing(std::string_view name, std::string_view bytes,
                                                                 const DrawingOptions& options) {
  std::string ext = extension_of(name);
  // Starts as an error, so an extension that matches neither branch reports it.
  orvalinth::Result<Pieces, std::string> pieces = orvalinth::unexpected(std::string("not a drawing"));
  if (ext == "dxf") {
    Dxf dxf(options);
    pieces = dxf.read(bytes);
    if (pieces) {
      // Origin and scale are applied to DXF here, before joining; an SVG takes its size from its
      // page instead.
      for (auto* list : {&pieces->closed, &pieces->open}) {
        for (Outline& o : *list) {
          for (Vec2& p : o) p = Vec2{(p.x - options.origin.x) * options.scale, (p.y - options.origin.y) * options.scale};
        }
      }
    }
  } else if (ext == "svg") {
    pieces = svg::read(bytes, options);
  }
  if (!pieces) return orvalinth::unexpected(pieces.error());
  // For a DXF this counts open pieces before they are joined, so it can be higher than the number
  // of rings that get sorted.
  std::uint64_t rings = pieces->closed.size() + pieces->open.size();
  // Sorting the outlines into holes tests each against the larger ones.
  if (rings > 1 && rings * pieces->points > (std::uint64_t{1} << 30)) {
    return orvalinth::unexpected(std::string("too many outlines to sort into holes"));
  }
  // Taken out before the pieces are moved into joined, which returns only the outlines.
  std::vector<Region> strokes = std::move(pieces->strokes);
  std::vector<Region> out = even_odd(joined(std::move(*pieces)));
  // Strokes skip even_odd because there a stroke lying over a filled shape could turn into a hole
  // in it.
  for (Region& r : strokes) out.push_back(std::move(r));
  return out;
}

}  // namespace orvalinth_openscad::imports
