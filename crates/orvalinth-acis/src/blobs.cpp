// The spline blobs of a SAT file: numbered in the order they open across all records, built as
// exact NURBS where the blob writes B-spline data or a recipe this reader carries out.
#include <cmath>

#include "orvalinth/text.hpp"
#include "orvalinth_acis/geometry.hpp"
#include "orvalinth_acis/law.hpp"
#include "orvalinth_acis/sweep.hpp"

namespace orvalinth_acis::geometry {

namespace {

using orvalinth::unexpected;
using scan::Fields;
using scan::Read;
using scan::Token;

// These three helpers compare a token by its variant kind or by its exact text. is_word is false
// for a token that is not a word, so a quoted text or a brace can be passed to it without a check
// first.
bool is_open(const Token& t) { return std::holds_alternative<scan::OpenToken>(t); }
bool is_close(const Token& t) { return std::holds_alternative<scan::CloseToken>(t); }
bool is_word(const Token& t, std::string_view w) {
  const auto* word = scan::word_of(t);
  return word && *word == w;
}

// The Close that ends the blob opened at `open`, counting nesting; none inside the record.
std::optional<std::size_t> matching_close(std::span<const Token> tokens, std::size_t open) {
  // The token at `open` has to be an Open, since the count starts there. For "{ a { b } c }"
  // opened at 0 the depth runs 1, 2, 1, 0 and the answer is 6. A start at the token count gives
  // none, which build relies on for a sweep with no path.
  std::size_t depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (is_open(tokens[i])) ++depth;
    if (is_close(tokens[i]) && --depth == 0) return i;
  }
  return std::nullopt;
}

// Whether a form word is followed by "full" or "summary", directly or after the number ACIS 27
// writes there: such blobs carry their approximation and read like any other form.
bool written_out(std::span<const Token> tokens, std::size_t i) {
  auto full = [&](std::size_t k) { return k < tokens.size() && (is_word(tokens[k], "full") || is_word(tokens[k], "summary")); };
  // Here i is the blob's Open and i + 1 its form word, so both "{ exactcur full" and "{ exactcur
  // 27 full" count. The middle token has to parse as a number; another word there means the blob
  // is read by its recipe.
  if (full(i + 2)) return true;
  if (i + 2 < tokens.size()) {
    const auto* w = scan::word_of(tokens[i + 2]);
    if (w && scan::parse_number(*w) && full(i + 3)) return true;
  }
  return false;
}

// Decides how far a failed blob reaches. In a surface or curve record the error ends the whole
// read; in other records, the blob is marked absent and counted, and reading goes on.
bool spoils(const scan::Record& record) {
  return record.name.ends_with("-surface") || record.name.ends_with("-curve");
}

// What sweep_head learns before the path. Root and direction hold values once `straight` is true.
// Both positions are token indices into the sweep's record, and path_open equals the token count
// when no Open follows.
struct Head {
  std::string kind;
  bool straight = false;
  Vec3 root, direction;
  std::size_t path_open = 0;
  std::size_t sweep_open = 0;
};

// A sweep waiting for finish, because its path law is read after it. The record pointer points
// into the caller's vector, which has to stay in place until finish has run.
struct PendingSweep {
  const scan::Record* record;
  std::uint64_t blob;
  Head head;
};

Vec3 vec(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }

enum class Outcome { built, absent };

// Gives every blob a number, which is its position in out_.blobs. A blob has to be pushed exactly
// once, as it opens, whether it could be built or not: a missed or doubled push would shift later
// numbers and make `ref` point at the wrong blob.
class Scanner {
 public:
  // One budget is shared by the law curves and sweeps of all records, so it limits the whole file
  // and not a single blob.
  Scanner(Blobs& out, std::uint64_t budget) : out_(out) { budget_.left = budget; }

  // Walks one record's tokens. An ordinary blob resumes just after its form word, still inside the
  // blob, so nested blobs are met next: in "{ A { B } }" with 5 blobs already stored, A becomes 5
  // and B becomes 6.
  Read<orvalinth::Unit> record(const scan::Record& r) {
    const auto& tokens = r.tokens;
    std::size_t i = 0;
    // Every branch resumes past the blob's Open, so the walk over the record ends.
    while (i < tokens.size()) {
      if (!(is_open(tokens[i]) && i + 1 < tokens.size() && scan::word_of(tokens[i + 1]))) {
        ++i;
        continue;
      }
      const std::string_view form = *scan::word_of(tokens[i + 1]);
      if (form == "ref") {
        const auto* w = i + 2 < tokens.size() ? scan::word_of(tokens[i + 2]) : nullptr;
        // A `ref` without a readable number is an error in any kind of record, without asking
        // spoils.
        auto n = w ? scan::unsigned_decimal(*w) : std::nullopt;
        if (!n)
          return unexpected("line " + std::to_string(r.line) + ": `" + orvalinth::escaped_input(r.name) +
                            "` has a `ref` that names no number");
        // A `ref` takes no number of its own. try_emplace keeps the first entry, so a record
        // stands for the first blob or `ref` in it. The number is not compared with the blob count
        // until resolve.
        out_.record_blob.try_emplace(r.number, *n);
        out_.ref_lines.try_emplace(r.number, r.line, *n);
        i += 3;
        continue;
      }
      const bool written = written_out(tokens, i);
      if (form == "sweepsur" && !written) {
        // Resumes at the path's Open, so the path is the next blob pushed and gets the sweep's
        // number plus one. build finds it by that rule.
        i = sweep_head(r, i);
        continue;
      }
      if ((form == "sumsur" || form == "rotsur") && !written) {
        auto done = sum_or_rot(r, i, form);
        if (!done) return unexpected(done.error());
        // The step goes past the form word and no further, so the profile inside the sum is met
        // again and gets its own number, although sum_recipe may have read it already.
        i += 2;
        continue;
      }
      if (form == "lawintcur" && !written) {
        auto next = law_blob(r, i);
        if (!next) return unexpected(next.error());
        i = *next;
        continue;
      }
      if (form.ends_with("sur")) {
        // Reading starts at the form word itself, not after it, since the body readers take that
        // word first.
        Fields f = Fields::of(r, i + 1);
        // Three results are possible. A surface is stored, an empty value becomes an absent blob,
        // and an error either ends the read or becomes an absent blob too, as spoils decides.
        // Curves below follow the same rule.
        auto body = surface_body(f);
        if (!body) {
          if (spoils(r)) return unexpected(body.error());
          absent(r, form);
        } else if (*body) {
          push(r, BlobSurface{std::move(**body)});
        } else {
          absent(r, form);
        }
      } else if (form.ends_with("cur")) {
        Fields f = Fields::of(r, i + 1);
        auto body = curve_body(f);
        if (!body) {
          if (spoils(r)) return unexpected(body.error());
          absent(r, form);
        } else if (*body) {
          push(r, BlobCurve{std::move(**body)});
        } else {
          absent(r, form);
        }
      } else {
        // A form with another ending is not read but still takes a number, so the blobs after it
        // keep theirs.
        push(r, BlobOther{});
      }
      i += 2;
    }
    return orvalinth::Unit{};
  }

  // Has to run after the last record. Each sweep built here replaces the placeholder in its slot,
  // so no number changes.
  void finish() {
    for (PendingSweep& s : sweeps_) {
      if (auto surface = build(s)) {
        out_.blobs[s.blob] = BlobSurface{std::move(*surface)};
      } else {
        // A sweep is counted as unsupported here and not when it is queued, so one that does get
        // built stays out of the report.
        count("sweepsur");
      }
    }
    out_.budget_spent = budget_.spent;
  }

 private:
  // The number is taken before the push, so it is the index of the new blob. A record with several
  // blobs keeps pointing at its first one.
  std::uint64_t push(const scan::Record& r, Blob blob) {
    const std::uint64_t number = out_.blobs.size();
    out_.blobs.push_back(std::move(blob));
    out_.record_blob.try_emplace(r.number, number);
    return number;
  }
  void count(std::string_view form) { ++out_.unsupported[std::string(form)]; }
  void absent(const scan::Record& r, std::string_view form) {
    push(r, BlobAbsent{});
    count(form);
  }

  // "sumsur" and "rotsur" without "full" or "summary" after the form word.
  Read<orvalinth::Unit> sum_or_rot(const scan::Record& r, std::size_t i, std::string_view form) {
    const auto& tokens = r.tokens;
    // Without a matching Close the search runs to the end of the record.
    const std::size_t end = matching_close(tokens, i).value_or(tokens.size());
    // Depth is counted from inside the sum, so its own tokens are at 0. A "full nurbs" inside the
    // nested profile is at 1 and is passed over; otherwise the profile's data would be taken for
    // the whole surface.
    std::size_t depth = 0;
    for (std::size_t j = i + 2; j < end; ++j) {
      if (is_open(tokens[j])) ++depth;
      if (is_close(tokens[j]) && depth > 0) --depth;
      if (depth == 0 && is_word(tokens[j], "full") && j + 1 < tokens.size() &&
          (is_word(tokens[j + 1], "nubs") || is_word(tokens[j + 1], "nurbs"))) {
        // The token before "full" stands where surface_body expects the form word, so the written
        // approximation reads like any other surface.
        Fields f = Fields::of(r, j - 1);
        auto body = surface_body(f);
        if (!body) {
          if (spoils(r)) return unexpected(body.error());
          absent(r, form);
        } else if (*body) {
          push(r, BlobSurface{std::move(**body)});
        } else {
          absent(r, form);
        }
        return orvalinth::Unit{};
      }
    }
    // A rotsur has no recipe route here: without a written approximation it becomes absent.
    if (form == "rotsur") {
      absent(r, form);
      return orvalinth::Unit{};
    }
    // With no approximation to read, the surface is computed from the profile and the line.
    auto recipe = sum_recipe(r, i);
    if (!recipe) {
      if (spoils(r)) return unexpected(recipe.error());
      absent(r, form);
    } else if (*recipe) {
      push(r, BlobSurface{std::move(**recipe)});
    } else {
      absent(r, form);
    }
    return orvalinth::Unit{};
  }

  // Carries the profile along a straight line: a point of the surface is C(u) + L + v·D − P, with
  // L the line's point, D its unit direction and P the base point. Text that breaks the layout is
  // an error; a variant outside this recipe gives none.
  Read<std::optional<NurbsSurface>> sum_recipe(const scan::Record& r, std::size_t i) {
    const auto& tokens = r.tokens;
    using None = std::optional<NurbsSurface>;
    bool reversed = false;
    std::size_t j = i + 2;
    // Words between the form word and the profile's Open are passed over, apart from "reversed",
    // which turns the profile round later on.
    while (j < tokens.size() && !is_open(tokens[j])) {
      if (is_word(tokens[j], "reversed")) reversed = true;
      ++j;
    }
    if (j >= tokens.size()) return None();
    Fields body_fields = Fields::of(r, j + 1);
    auto curve = curve_body(body_fields);
    if (!curve) return unexpected(curve.error());
    if (!*curve) return None();
    const auto close = matching_close(tokens, j);
    if (!close) return None();
    Fields f = Fields::of(r, *close + 1);
    // Up to two bounds follow the profile. "I" takes one token and "F" takes two, so "I F 5" moves
    // three tokens. Another word leaves the position alone and is then read as the kind of line.
    for (int bound = 0; bound < 2; ++bound) {
      const Token* t = f.peek();
      if (t && is_word(*t, "I")) {
        ++f.pos;
      } else if (t && is_word(*t, "F")) {
        auto a = f.skip("a finite bound");
        if (!a) return unexpected(a.error());
        auto b = f.skip("its value");
        if (!b) return unexpected(b.error());
      }
    }
    auto line = word(f, "the line the profile is carried along");
    if (!line) return unexpected(line.error());
    if (*line != "straight") return None();
    auto l = f.point("the line's point");
    if (!l) return unexpected(l.error());
    auto d = f.point("the line's direction");
    if (!d) return unexpected(d.error());
    skip_interval(f);
    skip_interval(f);
    auto p = f.point("the recipe's base point");
    if (!p) return unexpected(p.error());
    auto flag = word(f, "the approximation flag");
    if (!flag) return unexpected(flag.error());
    if (*flag != "none") return None();
    // All four bounds have to be finite. The first two are read to get past them, since the
    // profile's own knots set the range of u; the last two are the ends along the line.
    double bounds[4] = {0, 0, 0, 0};
    for (double& b : bounds) {
      auto w = word(f, "a domain bound");
      if (!w) return unexpected(w.error());
      if (*w != "F") return None();
      auto v = f.number("a domain bound's value");
      if (!v) return unexpected(v.error());
      b = *v;
    }
    NurbsCurve c = reversed ? sweep::reversed_curve(**curve) : std::move(**curve);
    // With a unit direction, v measures length along the line. A direction that cannot be
    // normalized becomes +Z.
    const Vec3 dir = vec(*d).normalized_or({0, 0, 1});
    // For line point (0,0,5), direction (0,0,2), base point (0,0,5) and last bounds 0 and 10, the
    // direction becomes (0,0,1) and the offsets are (0,0,0) and (0,0,10).
    const Vec3 o0 = vec(*l) + dir * bounds[2] - vec(*p);
    const Vec3 o1 = vec(*l) + dir * bounds[3] - vec(*p);
    std::vector<Vec3> net;
    std::vector<double> weights;
    bool all_one = true;
    // Each profile point gives two neighbouring net points, one per end of the line, so a profile
    // of 3 points gives a net of 6. Both take the profile point's weight, and if every weight is
    // exactly 1 the list is dropped and the surface is not rational.
    for (std::size_t k = 0; k < c.points.size(); ++k) {
      net.push_back(c.points[k] + o0);
      net.push_back(c.points[k] + o1);
      const double w = k < c.weights.size() ? c.weights[k] : 1.0;
      weights.push_back(w);
      weights.push_back(w);
      all_one = all_one && w == 1.0;
    }
    // Degree 1 with two points needs four knots; doubling each end makes the surface start and
    // stop exactly at the two bounds.
    NurbsSurface s = NurbsSurface::make(c.degree, 1, c.points.size(), 2, std::move(net),
                                        all_one ? std::nullopt : std::optional<std::vector<double>>(std::move(weights)),
                                        c.knots, {bounds[2], bounds[2], bounds[3], bounds[3]});
    if (!usable(s)) return None();
    return None(std::move(s));
  }

  // "lawintcur" without "full" or "summary": the curve of its law. Gives where reading stopped.
  Read<std::size_t> law_blob(const scan::Record& r, std::size_t i) {
    const auto& tokens = r.tokens;
    Fields f = Fields::of(r, i + 2);
    // Giving up still pushes one absent blob, and the position returned is past the form word, so
    // the numbering holds and the walk moves on.
    auto give_up = [&]() -> Read<std::size_t> {
      absent(r, "lawintcur");
      return std::max(f.pos, i + 2);
    };
    auto expect_word = [&](std::string_view wanted) {
      const Token* t = f.peek();
      if (!t || !is_word(*t, wanted)) return false;
      ++f.pos;
      return true;
    };
    // The layout read here is "none F t0 F t1" and then, after any other words, a quoted law. A
    // different word gives up quietly, but a bound that is not a number is an error for the whole
    // read.
    if (!expect_word("none") || !expect_word("F")) return give_up();
    auto t0 = f.number("a bound");
    if (!t0) return unexpected(t0.error());
    if (!expect_word("F")) return give_up();
    auto t1 = f.number("a bound");
    if (!t1) return unexpected(t1.error());
    std::optional<std::string> text;
    while (f.pos < tokens.size()) {
      const Token& t = tokens[f.pos];
      if (const auto* s = std::get_if<scan::TextToken>(&t)) {
        text = s->text;
        ++f.pos;
        break;
      }
      // A brace before the law's text ends the search with the position still on it, so a nested
      // blob that opens there is seen by the walk and numbered.
      if (is_open(t) || is_close(t)) return give_up();
      ++f.pos;
    }
    if (!text) return give_up();
    auto law = law::Law::parse(*text);
    if (!law) return give_up();
    // Once the budget is spent no more laws are evaluated, and the remaining law blobs become
    // absent.
    auto curve = budget_.spent ? std::nullopt : sweep::law_curve(*law, *t0, *t1, &budget_);
    if (!curve || !usable(*curve)) return give_up();
    const std::uint64_t number = push(r, BlobCurve{std::move(*curve)});
    // The law is kept under its blob number because a sweep opened just before needs the law
    // itself, not the curve fitted to it. A law whose curve failed is not kept, so its sweep fails
    // too.
    laws_.emplace(number, std::move(*law));
    return f.pos;
  }

  // "sweepsur" without "full" or "summary": its head, and the path blob next.
  std::size_t sweep_head(const scan::Record& r, std::size_t i) {
    const auto& tokens = r.tokens;
    Fields f = Fields::of(r, i + 2);
    Head head;
    head.sweep_open = i;
    // A head that cannot be read is no error, even in a surface record: the sweep becomes absent
    // and the walk goes on after its form word.
    auto fail = [&]() {
      absent(r, "sweepsur");
      return i + 2;
    };
    auto kind = word(f, "the sweep's kind");
    if (!kind) return fail();
    head.kind = std::string(*kind);
    // A profile that is not "straight" leaves the flag false. The sweep is still queued and
    // numbered, and build turns it down.
    if (const Token* t = f.peek(); t && is_word(*t, "straight")) {
      ++f.pos;
      auto root = f.point("the profile's root");
      if (!root) return fail();
      auto dir = f.point("the profile's direction");
      if (!dir) return fail();
      if (!sweep::skip_interval(f)) return fail();
      head.straight = true;
      head.root = vec(*root);
      head.direction = vec(*dir);
    }
    std::size_t open = f.pos;
    while (open < tokens.size() && !is_open(tokens[open])) ++open;
    head.path_open = open;
    // The placeholder claims the sweep's number before the path claims the next one.
    const std::uint64_t k = push(r, BlobAbsent{});
    sweeps_.push_back({&r, k, std::move(head)});
    return open;
  }

  std::optional<NurbsSurface> build(const PendingSweep& s) {
    // The path is the blob after the sweep, and it is in laws_ if its law was parsed and its curve
    // built.
    const auto path = laws_.find(s.blob + 1);
    if (path == laws_.end() || !s.head.straight || s.head.kind != "angled" || budget_.spent) return std::nullopt;
    const auto& tokens = s.record->tokens;
    // When the record has no path blob, path_open is the token count and no Close is found. That
    // stops the build before a law from a later record, which could hold the next number, is used.
    const auto path_close = matching_close(tokens, s.head.path_open);
    if (!path_close) return std::nullopt;
    const std::size_t end = matching_close(tokens, s.head.sweep_open).value_or(tokens.size());
    std::optional<law::Law> rail;
    std::size_t j = *path_close + 1;
    // The first text after the path that parses as a law is the rail; texts that do not parse are
    // passed over. j is kept, so the domain is looked for after the rail.
    for (; j < end && !rail; ++j) {
      if (const auto* t = std::get_if<scan::TextToken>(&tokens[j])) {
        if (auto parsed = law::Law::parse(t->text)) rail = std::move(*parsed);
      }
    }
    if (!rail) return std::nullopt;
    std::optional<std::array<double, 4>> domain;
    // The domain is a flag word followed by four "F value" pairs: "none F 0 F 1 F 0 F 10" gives 0,
    // 1, 0, 10. The last value is 8 tokens after the flag, hence the length check. A flag without
    // four good pairs is passed over and the search goes on.
    for (; j < end && !domain; ++j) {
      if (!(is_word(tokens[j], "none") || is_word(tokens[j], "full") || is_word(tokens[j], "summary"))) continue;
      if (j + 8 >= tokens.size()) continue;
      std::array<double, 4> values{};
      bool ok = true;
      for (int k = 0; k < 4 && ok; ++k) {
        ok = is_word(tokens[j + 1 + 2 * k], "F");
        const auto* w = scan::word_of(tokens[j + 2 + 2 * k]);
        auto v = w ? scan::parse_number(*w) : std::nullopt;
        ok = ok && v.has_value();
        if (ok) values[k] = *v;
      }
      if (ok) domain = values;
    }
    if (!domain) return std::nullopt;
    sweep::Sweep sw{path->second, std::move(*rail)};
    auto surface = sweep::build_sweep(sw, s.head.root, s.head.direction, (*domain)[0], (*domain)[1], (*domain)[2],
                                      (*domain)[3], &budget_);
    if (!surface || !usable(*surface)) return std::nullopt;
    return std::move(*surface);
  }

  Blobs& out_;
  law::Budget budget_;
  // Laws by blob number, filled by law_blob and read by build.
  std::unordered_map<std::uint64_t, law::Law, orvalinth::IdHash> laws_;
  std::vector<PendingSweep> sweeps_;
};

// Used in error texts. Both callers deal with BlobAbsent first, so the last text describes a
// BlobOther.
std::string describe(const Blob& blob) {
  if (std::holds_alternative<BlobSurface>(blob)) return "a surface";
  if (std::holds_alternative<BlobCurve>(blob)) return "a curve";
  return "not one this reader read";
}

}  // namespace

// Records have to come in file order, since blob numbers run on from one to the next. The first
// error ends the read and no blobs are returned.
Read<Blobs> blobs(const std::vector<scan::Record>& records, std::uint64_t law_budget) {
  Blobs out;
  Scanner scanner(out, law_budget);
  for (const scan::Record& r : records) {
    auto done = scanner.record(r);
    if (!done) return unexpected(done.error());
  }
  scanner.finish();
  return out;
}

// Gives none for a record with no blob or `ref`, an index that is valid in `blobs`, or an error
// for a number past the end. The error names the line and number of the `ref` when the record has
// one.
Read<std::optional<std::uint64_t>> Blobs::resolve(const scan::Record& record) const {
  const auto found = record_blob.find(record.number);
  if (found == record_blob.end()) return std::optional<std::uint64_t>();
  if (found->second < blobs.size()) return std::optional<std::uint64_t>(found->second);
  std::uint64_t line = record.line, number = found->second;
  if (const auto ref = ref_lines.find(record.number); ref != ref_lines.end()) {
    line = ref->second.first;
    number = ref->second.second;
  }
  return unexpected("line " + std::to_string(line) + ": `" + orvalinth::escaped_input(record.name) + "` says `ref " +
                    std::to_string(number) + "`, but the file has only " + std::to_string(blobs.size()) +
                    " spline blobs before it");
}

// A null pointer means there is no curve to use, because the record has no blob or the blob is
// absent; callers have to test for it. A blob of the wrong kind is an error. The pointer leads
// into `blobs` and lasts as long as that list is unchanged.
Read<const NurbsCurve*> Blobs::curve_of(const scan::Record& record) const {
  auto n = resolve(record);
  if (!n) return unexpected(n.error());
  if (!*n) return static_cast<const NurbsCurve*>(nullptr);
  const Blob& blob = blobs[**n];
  if (const auto* c = std::get_if<BlobCurve>(&blob)) return &c->curve;
  if (std::holds_alternative<BlobAbsent>(blob)) return static_cast<const NurbsCurve*>(nullptr);
  return unexpected("line " + std::to_string(record.line) + ": `" + orvalinth::escaped_input(record.name) +
                    "` names spline blob " + std::to_string(**n) + " as its curve, but that blob is " + describe(blob));
}

// Follows the rules of curve_of, with a surface wanted: null for no blob or an absent one, an
// error for a curve or other blob.
Read<const NurbsSurface*> Blobs::surface_of(const scan::Record& record) const {
  auto n = resolve(record);
  if (!n) return unexpected(n.error());
  if (!*n) return static_cast<const NurbsSurface*>(nullptr);
  const Blob& blob = blobs[**n];
  if (const auto* s = std::get_if<BlobSurface>(&blob)) return &s->surface;
  if (std::holds_alternative<BlobAbsent>(blob)) return static_cast<const NurbsSurface*>(nullptr);
  return unexpected("line " + std::to_string(record.line) + ": `" + orvalinth::escaped_input(record.name) +
                    "` names spline blob " + std::to_string(**n) + " as its surface, but that blob is " +
                    describe(blob));
}

// Sums the counts into one warning, such as 3 blobs for `rotsur` ×2 and `sweepsur` ×1. Form names
// come from the input and are escaped before they are shown.
std::optional<std::string> Blobs::unsupported_forms() const {
  if (unsupported.empty()) return std::nullopt;
  std::uint64_t total = 0;
  std::string list;
  for (const auto& [form, n] : unsupported) {
    total += n;
    if (!list.empty()) list += ", ";
    list += '`';
    list += orvalinth::escaped_input(form);
    list += "` ×";
    list += std::to_string(n);
  }
  return std::to_string(total) + " spline blobs are of forms this reader does not read (" + list +
         "); faces on them are skipped and edges along them drawn as chords";
}

}  // namespace orvalinth_acis::geometry
