/*
 * Stores a grammar as flat tables of expressions and runs it over a text by recursive descent. The
 * builder calls append to those tables, and the first parse derives from them which bytes each
 * rule can begin with. During a parse, eval interprets one expression and call_rule wraps a rule's
 * body with depth counting, reporting and node recording; the two call each other, sharing the
 * position, token list, atomic flag and lookahead mode. On success the tokens are folded into a
 * tree of nodes; on failure the furthest reports become a Failure, which format_failure turns into
 * text.
 */
#include "orvalinth_peg/peg.hpp"

#include <algorithm>
#include <unordered_map>

#include "orvalinth/fault.hpp"
#include "orvalinth/text.hpp"

namespace orvalinth_peg {

// An expression's handle is its index, so handles stay good when the vector reallocates. They mean
// something only in the grammar that issued them.
Grammar::Expr Grammar::push(ExprNode node) {
  exprs_.push_back(node);
  return static_cast<Expr>(exprs_.size() - 1);
}

Grammar::Expr Grammar::literal(std::string_view text) {
  // The offset is read before the text is appended. In an empty pool, "let" gets offset 0 and
  // length 3, and a following "=" gets offset 3 and length 1.
  ExprNode n{Op::literal, static_cast<std::uint32_t>(literals_.size()), static_cast<std::uint32_t>(text.size())};
  literals_.append(text);
  return push(n);
}

Grammar::Expr Grammar::literal_nocase(std::string_view text) {
  ExprNode n{Op::literal_no_case, static_cast<std::uint32_t>(literals_.size()), static_cast<std::uint32_t>(text.size())};
  literals_.append(text);
  return push(n);
}

Grammar::Expr Grammar::range(char32_t low, char32_t high) {
  ExprNode n{Op::range};
  n.low = low;
  n.high = high;
  return push(n);
}

Grammar::Expr Grammar::any() { return push({Op::any}); }

Grammar::Expr Grammar::until(std::string_view text) {
  ExprNode n{Op::until, static_cast<std::uint32_t>(literals_.size()), static_cast<std::uint32_t>(text.size())};
  literals_.append(text);
  return push(n);
}

Grammar::Expr Grammar::start_of_input() { return push({Op::start}); }
Grammar::Expr Grammar::end_of_input() { return push({Op::end}); }

// The items were pushed before this call, so any nested list has already stored its own children.
// That keeps each list's children in one unbroken run, addressed by first index and count.
Grammar::Expr Grammar::list(Op op, std::initializer_list<Expr> items) {
  ExprNode n{op, static_cast<std::uint32_t>(children_.size()), static_cast<std::uint32_t>(items.size())};
  children_.insert(children_.end(), items.begin(), items.end());
  return push(n);
}

Grammar::Expr Grammar::seq(std::initializer_list<Expr> items) { return list(Op::seq, items); }
Grammar::Expr Grammar::choice(std::initializer_list<Expr> alternatives) { return list(Op::choice, alternatives); }
// Operators with a single operand keep the child's handle directly in `a`, not an index into
// children_.
Grammar::Expr Grammar::opt(Expr e) { return push({Op::opt, e}); }
Grammar::Expr Grammar::star(Expr e) { return push({Op::star, e}); }
Grammar::Expr Grammar::plus(Expr e) { return push({Op::plus, e}); }
Grammar::Expr Grammar::not_(Expr e) { return push({Op::not_, e}); }
Grammar::Expr Grammar::and_(Expr e) { return push({Op::and_, e}); }
Grammar::Expr Grammar::ref(RuleId rule) { return push({Op::ref, rule}); }

// Growing the table leaves skipped ids as undefined entries, and defining an id again replaces its
// rule. Since 0xFFFF is refused, the table holds at most 65535 entries, so the RuleId counter in
// first_sets can reach the size and stop instead of wrapping to 0.
void Grammar::define(RuleId id, std::string name, RuleKind kind, Expr body, bool memoise) {
  if (id == no_rule) orvalinth::fault("rule id 0xFFFF is reserved");
  if (rules_.size() <= id) rules_.resize(std::size_t{id} + 1);
  rules_[id] = RuleDef{std::move(name), kind, body, true, memoise};
}

void Grammar::set_skip(RuleId whitespace, RuleId comment) {
  whitespace_ = whitespace;
  comment_ = comment;
}

// An id past the table gives "?", while an undefined id inside it gives an empty name. The view
// points into the grammar's own string.
std::string_view Grammar::name(RuleId id) const {
  if (id >= rules_.size()) return "?";
  return rules_[id].name;
}

// call_rule indexes this table by rule id without checking its size, which is why every rule has
// to be defined before the first parse fills it.
const std::vector<Grammar::FirstSet>& Grammar::first_sets() const {
  std::call_once(*analysed_, [&] {
    std::vector<unsigned char> state(rules_.size(), 0);  // 0 new, 1 in progress, 2 done
    first_.assign(rules_.size(), FirstSet{});
    for (RuleId id = 0; id < rules_.size(); ++id)
      if (rules_[id].defined) rule_first(id, state);
  });
  return first_;
}

// Sets are worked out depth first and stored when done. A rule met again while still in progress
// is taken to match any byte or nothing, so a recursive rule may get a wider set than needed; that
// costs some speed but cannot reject a valid match.
Grammar::FirstSet Grammar::rule_first(RuleId id, std::vector<unsigned char>& state) const {
  FirstSet all;
  all.bytes.set();
  if (id >= rules_.size() || !rules_[id].defined) return all;
  if (state[id] == 2) return first_[id];
  if (state[id] == 1) return all;  // recursion: assume anything
  state[id] = 1;
  FirstSet f = expr_first(rules_[id].body, state);
  first_[id] = f;
  state[id] = 2;
  return f;
}

Grammar::FirstSet Grammar::expr_first(Expr e, std::vector<unsigned char>& state) const {
  const ExprNode& n = exprs_[e];
  // Starts with no bytes and nullable true; a case clears nullable when its expression must
  // consume at least one byte.
  FirstSet f;
  switch (n.op) {
    case Op::literal:
    case Op::literal_no_case:
      if (n.b == 0) return f;
      f.nullable = false;
      {
        auto c = static_cast<unsigned char>(literals_[n.a]);
        f.bytes.set(c);
        // Flipping bit 0x20 gives the other case of an ASCII letter: 'L' is 0x4C and 'l' is 0x6C,
        // so both bytes are marked.
        if (n.op == Op::literal_no_case && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) f.bytes.set(c ^ 0x20u);
      }
      return f;
    case Op::range:
      f.nullable = false;
      // Below 0x80 a character is its own first byte. Anything higher begins with a byte of 0x80
      // or more, so a range reaching that far marks all those bytes rather than working out the
      // exact lead bytes.
      for (char32_t c = n.low; c <= n.high && c < 0x80; ++c) f.bytes.set(c);
      if (n.high >= 0x80)
        for (unsigned c = 0x80; c < 0x100; ++c) f.bytes.set(c);
      return f;
    case Op::any:
      f.nullable = false;
      f.bytes.set();
      return f;
    case Op::until:
      f.bytes.set();
      return f;
    // These consume nothing, so they add no bytes and let a sequence look on to its next element.
    case Op::start:
    case Op::end:
    case Op::not_:
    case Op::and_:
      return f;
    case Op::seq: {
      f.nullable = true;
      for (std::uint32_t i = 0; i < n.b; ++i) {
        // Bytes are gathered up to and including the first element that cannot be empty. For an
        // optional "a" followed by "b", the set is 'a', 'b' and whatever the skip rules can begin
        // with, and it is not nullable.
        FirstSet item = expr_first(children_[n.a + i], state);
        f.bytes |= item.bytes;
        if (!item.nullable) {
          f.nullable = false;
          break;
        }
        // The element may match nothing; a skip may then consume text before the next one.
        for (RuleId skip : {whitespace_, comment_})
          if (skip != no_rule) f.bytes |= rule_first(skip, state).bytes;
      }
      return f;
    }
    case Op::choice:
      // A choice is nullable as soon as one alternative is. With no alternatives it has no bytes
      // and is not nullable, which agrees with eval failing on it.
      f.nullable = false;
      for (std::uint32_t i = 0; i < n.b; ++i) {
        FirstSet item = expr_first(children_[n.a + i], state);
        f.bytes |= item.bytes;
        f.nullable = f.nullable || item.nullable;
      }
      return f;
    case Op::opt:
    case Op::star:
      f.bytes = expr_first(n.a, state).bytes;
      return f;
    case Op::plus:
      return expr_first(n.a, state);
    case Op::ref:
      return rule_first(static_cast<RuleId>(n.a), state);
  }
  f.bytes.set();
  return f;
}

namespace {

// Thrown by call_rule and caught in parse. A plain false would be taken for an ordinary mismatch,
// and a choice or repetition would carry on from it.
struct TooDeep {
  std::size_t position;
};

// Length in bytes of the UTF-8 sequence at `pos`; invalid bytes count as one, and the result
// never runs past the end of the text.
std::size_t char_len(std::string_view text, std::size_t pos) {
  std::size_t p = pos;
  orvalinth::utf8_next(text, p);
  return p - pos;
}

}  // namespace

// The state of one parse. Every failing operation leaves the position and the token queue as
// they were before it.
class Parser {
 public:
  // The parser keeps a reference to the grammar and a view of the text, so both must outlive it.
  Parser(const Grammar& g, std::string_view text, const Options& options)
      : g_(g), first_(g.first_sets()), text_(text), max_depth_(options.max_depth) {}

  bool call(RuleId rule) { return call_rule(rule); }

  // Needs a successful parse, so that each start token has its partner. build moves `i` past the
  // node it made, which puts the next round on the next top-level start.
  std::vector<Node> nodes() const {
    std::vector<Node> top;
    std::size_t i = 0;
    while (i < tokens_.size()) top.push_back(build(i));
    return top;
  }

  Failure failure() const {
    Failure f;
    f.position = attempt_pos_;
    f.expected = pos_attempts_;
    f.unexpected = neg_attempts_;
    for (auto* list : {&f.expected, &f.unexpected}) {
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return f;
  }

 private:
  enum class Lookahead : std::uint8_t { none, positive, negative };
  // Nodes are kept as a flat list of start and end tokens, so backtracking just cuts off the tail.
  // A rule holding one child gives outer start, inner start, inner end, outer end, with pair
  // indices 3, 2, 1, 0.
  struct Token {
    bool is_start;
    RuleId rule;
    std::size_t pos;
    std::size_t pair;  // index of the matching token
  };

  // With those four tokens and `i` at 0, `stop` is 3; the child is built from index 1 and leaves
  // `i` at 3, which ends the loop, and `i` becomes 4.
  Node build(std::size_t& i) const {
    const Token& start = tokens_[i];
    const Token& end = tokens_[start.pair];
    Node node{start.rule, start.pos, end.pos, {}};
    std::size_t stop = start.pair;
    ++i;
    while (i < stop) node.children.push_back(build(i));
    i = stop + 1;
    return node;
  }

  // The two lists describe attempt_pos_ alone, so any other position counts as having no reports.
  std::size_t attempts_at(std::size_t pos) const {
    return attempt_pos_ == pos ? pos_attempts_.size() + neg_attempts_.size() : 0;
  }

  // Replaces the reports made inside a rule by the rule's own name, using the list sizes saved on
  // entry. If two inner rules fail where the outer one started, two reports came in, so both are
  // cut and the outer name is added: "expected value" rather than "expected word or num".
  void track(RuleId rule, std::size_t pos, std::size_t pos_index, std::size_t neg_index, std::size_t prev_attempts) {
    if (atomic_) return;
    // When the rules inside made exactly one report at this position, keep it: it is more
    // precise than this rule's name.
    std::size_t current = attempts_at(pos);
    if (current > prev_attempts && current - prev_attempts == 1) return;
    if (pos == attempt_pos_) {
      pos_attempts_.resize(std::min(pos_attempts_.size(), pos_index));
      neg_attempts_.resize(std::min(neg_attempts_.size(), neg_index));
    }
    // A report further on makes the earlier ones obsolete. One before the furthest position passes
    // all these tests and is dropped.
    if (pos > attempt_pos_) {
      pos_attempts_.clear();
      neg_attempts_.clear();
      attempt_pos_ = pos;
    }
    if (pos == attempt_pos_) (lookahead_ != Lookahead::negative ? pos_attempts_ : neg_attempts_).push_back(rule);
  }

  bool call_rule(RuleId id) {
    if (id >= g_.rules_.size() || !g_.rules_[id].defined) orvalinth::fault("grammar calls an undefined rule");
    const Grammar::RuleDef& rule = g_.rules_[id];
    // With a limit of 1000, a thousand calls may be open at once and the next one throws. Calls
    // made by the implicit skip count too.
    if (depth_ >= max_depth_) throw TooDeep{pos_};
    ++depth_;
    struct Leave {
      std::size_t& depth;
      ~Leave() { --depth; }
    } leave{depth_};

    // A call that cannot start here fails at once when running it could report nothing:
    // inside atomic rules, and for atomic rules themselves, whose insides never report.
    const Grammar::FirstSet& first = first_[id];
    bool quiet_inside = atomic_ || rule.kind == RuleKind::atomic || rule.kind == RuleKind::silent_atomic;
    if (quiet_inside && !first.nullable &&
        (pos_ >= text_.size() || !first.bytes.test(static_cast<unsigned char>(text_[pos_])))) {
      // The shortcut must leave the same report as a full run. Nothing inside an atomic rule
      // reports, so the sizes passed are the present ones and track removes nothing before adding
      // the name.
      if (rule.kind == RuleKind::atomic && !atomic_ && lookahead_ != Lookahead::negative) {
        std::size_t pos_index = 0, neg_index = 0;
        if (pos_ == attempt_pos_) {
          pos_index = pos_attempts_.size();
          neg_index = neg_attempts_.size();
        }
        track(id, pos_, pos_index, neg_index, attempts_at(pos_));
      }
      return false;
    }

    // Both silent kinds return here, so they add no tokens or reports of their own, and their
    // memoise setting has no effect.
    if (rule.kind == RuleKind::silent) return eval(rule.body);
    if (rule.kind == RuleKind::silent_atomic) return with_atomic(rule.body);

    // Normal and atomic rules.
    if (rule.memoise && atomic_) return memoised(id, rule);
    std::size_t start = pos_;
    std::size_t index = tokens_.size();
    // Taken before the body runs, because the body may move attempt_pos_. Zero is right when the
    // furthest position lies elsewhere: if it becomes `start` during the body, all reports there
    // came from inside.
    std::size_t pos_index = 0, neg_index = 0;
    if (start == attempt_pos_) {
      pos_index = pos_attempts_.size();
      neg_index = neg_attempts_.size();
    }
    // Lookaheads consume nothing, so what matches within them gets no tokens.
    bool record = lookahead_ == Lookahead::none && !atomic_;
    if (record) tokens_.push_back({true, id, start, 0});
    std::size_t prev_attempts = attempts_at(start);

    bool ok = rule.kind == RuleKind::atomic ? with_atomic(rule.body) : eval(rule.body);
    if (ok) {
      if (lookahead_ == Lookahead::negative) track(id, start, pos_index, neg_index, prev_attempts);
      if (record) {
        // The start token is reached by index because the body's pushes may have reallocated the
        // vector.
        tokens_[index].pair = tokens_.size();
        tokens_.push_back({false, id, pos_, index});
      }
    } else {
      if (lookahead_ != Lookahead::negative) track(id, start, pos_index, neg_index, prev_attempts);
      if (record) tokens_.resize(index);
    }
    return ok;
  }

  // The rule id takes the top 16 bits and the position the lower 48, so rule 2 at position 5 gives
  // 0x0002000000000005. Keys stay distinct as long as positions fit in 48 bits.
  static std::uint64_t memo_key(RuleId id, std::size_t pos) { return (std::uint64_t{id} << 48) | pos; }

  bool memoised(RuleId id, const Grammar::RuleDef& rule) {
    // Under the atomic flag a call makes no nodes and no reports, so its end is all it does.
    std::uint64_t key = memo_key(id, pos_);
    auto it = memo_.find(key);
    if (it != memo_.end()) {
      if (it->second == failed) return false;
      pos_ = it->second;
      return true;
    }
    const Grammar::ExprNode& body = g_.exprs_[rule.body];
    bool ok = body.op == Grammar::Op::star ? memoised_star(id, body.a)
              : rule.kind == RuleKind::atomic ? with_atomic(rule.body)
                                              : eval(rule.body);
    // The key was built before the body moved pos_, so the outcome is filed under the position
    // where the call started.
    memo_.emplace(key, ok ? pos_ : failed);
    return ok;
  }

  // The repetition body of memoised rule `id`, under the atomic flag (so no skipping): where an
  // earlier call of the rule started, the rest of this repetition is that call's match.
  bool memoised_star(RuleId id, Grammar::Expr item) {
    for (;;) {
      std::size_t start = pos_;
      auto it = memo_.find(memo_key(id, start));
      if (it != memo_.end() && it->second != failed) {
        pos_ = it->second;
        return true;
      }
      if (!eval(item)) {
        pos_ = start;
        return true;
      }
      if (pos_ == start) return true;
    }
  }

  // The first occurrence of the literal of `until` at or after `from`, or npos. Each such
  // expression keeps its last answer: no occurrence lies between the position asked and the
  // answer, so any later question inside that stretch has the same answer.
  std::size_t find_from(Grammar::Expr e, std::string_view literal, std::size_t from) {
    auto it = std::find_if(finds_.begin(), finds_.end(), [&](const FindCache& c) { return c.expr == e; });
    if (it == finds_.end()) it = finds_.insert(finds_.end(), FindCache{e, 0, 0, false});
    // If a search from 3 found the text at 10, questions from 3 to 10 reuse that answer. Asking
    // from 2 or 11 searches again, since an occurrence could begin at 2 and the one at 10 is
    // already behind 11. After npos, every later position is answered without searching.
    if (it->valid && it->from <= from && (it->found == std::string_view::npos || from <= it->found)) return it->found;
    *it = FindCache{e, from, text_.find(literal, from), true};
    return it->found;
  }

  // Restoring the saved value, not false, keeps the flag set when one atomic rule calls another.
  // TooDeep bypasses the restore, which does no harm because parse then abandons the parser.
  bool with_atomic(Grammar::Expr body) {
    bool saved = atomic_;
    atomic_ = true;
    bool ok = eval(body);
    atomic_ = saved;
    return ok;
  }

  // The loops end when a call fails, so the whitespace and comment rules must not succeed without
  // consuming something.
  void skip() {
    if (atomic_) return;
    if (g_.whitespace_ != no_rule)
      while (call_rule(g_.whitespace_)) {
      }
    if (g_.comment_ == no_rule) return;
    while (call_rule(g_.comment_)) {
      if (g_.whitespace_ != no_rule)
        while (call_rule(g_.whitespace_)) {
        }
    }
  }

  // On false, position and tokens are back where they were, but failure reports stay; that is how
  // the furthest failure survives backtracking.
  bool eval(Grammar::Expr e) {
    const Grammar::ExprNode& n = g_.exprs_[e];
    switch (n.op) {
      case Grammar::Op::literal: {
        std::string_view lit(g_.literals_.data() + n.a, n.b);
        // substr clips at the end of the text, so a tail shorter than the literal compares
        // unequal.
        if (text_.substr(pos_, n.b) != lit) return false;
        pos_ += n.b;
        return true;
      }
      case Grammar::Op::literal_no_case: {
        std::string_view lit(g_.literals_.data() + n.a, n.b);
        if (text_.size() - pos_ < n.b || !orvalinth::eq_ignore_ascii_case(text_.substr(pos_, n.b), lit)) return false;
        pos_ += n.b;
        return true;
      }
      case Grammar::Op::range: {
        if (pos_ >= text_.size()) return false;
        // Decodes on a copy, so a character outside the range leaves pos_ alone.
        std::size_t p = pos_;
        char32_t c = orvalinth::utf8_next(text_, p);
        if (c < n.low || c > n.high) return false;
        pos_ = p;
        return true;
      }
      case Grammar::Op::any:
        if (pos_ >= text_.size()) return false;
        pos_ += char_len(text_, pos_);
        return true;
      case Grammar::Op::until: {
        std::size_t found = find_from(e, std::string_view(g_.literals_.data() + n.a, n.b), pos_);
        if (found == std::string_view::npos) return false;
        pos_ = found;
        return true;
      }
      case Grammar::Op::start:
        return pos_ == 0;
      case Grammar::Op::end:
        return pos_ == text_.size();
      case Grammar::Op::seq: {
        std::size_t start = pos_;
        std::size_t index = tokens_.size();
        for (std::uint32_t i = 0; i < n.b; ++i) {
          // Skipping between elements and not before the first keeps leading blanks out of a
          // rule's span.
          if (i > 0) skip();
          if (!eval(g_.children_[n.a + i])) {
            pos_ = start;
            tokens_.resize(index);
            return false;
          }
        }
        return true;
      }
      case Grammar::Op::choice:
        // No reset is needed between alternatives, since a failed one has already undone itself.
        for (std::uint32_t i = 0; i < n.b; ++i)
          if (eval(g_.children_[n.a + i])) return true;
        return false;
      case Grammar::Op::opt:
        eval(n.a);
        return true;
      case Grammar::Op::star:
      case Grammar::Op::plus: {
        if (!eval(n.a)) return n.op == Grammar::Op::star;
        for (;;) {
          // Saved before the skip, so blanks after the last repetition are given back. For words
          // in "a b )", the skip after "b" goes from 3 to 4, the bracket is no word, and the
          // position returns to 3.
          std::size_t start = pos_;
          std::size_t index = tokens_.size();
          skip();
          if (!eval(n.a)) {
            pos_ = start;
            tokens_.resize(index);
            return true;
          }
          // A repetition that consumes nothing would loop for ever; it matched once, stop.
          if (pos_ == start) return true;
        }
      }
      case Grammar::Op::not_:
      case Grammar::Op::and_: {
        // Inside lookaheads the mode is negative when an odd number of them are negative.
        bool negative = n.op == Grammar::Op::not_;
        Lookahead saved = lookahead_;
        // Two negations cancel: in !(!x) the rule x runs in positive mode, so its failure is
        // reported as expected.
        if (negative)
          lookahead_ = saved == Lookahead::negative ? Lookahead::positive : Lookahead::negative;
        else
          lookahead_ = saved == Lookahead::negative ? Lookahead::negative : Lookahead::positive;
        std::size_t start = pos_;
        std::size_t index = tokens_.size();
        bool ok = eval(n.a);
        // The position goes back even when the operand matched, which is what makes it a
        // lookahead.
        pos_ = start;
        tokens_.resize(index);
        lookahead_ = saved;
        return negative ? !ok : ok;
      }
      case Grammar::Op::ref:
        return call_rule(static_cast<RuleId>(n.a));
    }
    return false;
  }

  // Marks a remembered failure in memo_; no position in a text can have this value.
  static constexpr std::size_t failed = static_cast<std::size_t>(-1);

  const Grammar& g_;
  const std::vector<Grammar::FirstSet>& first_;
  std::string_view text_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool atomic_ = false;
  Lookahead lookahead_ = Lookahead::none;
  std::vector<Token> tokens_;
  // Moves forward only. Both lists belong to this position and may hold duplicates until failure()
  // sorts them.
  std::size_t attempt_pos_ = 0;
  std::vector<RuleId> pos_attempts_;
  std::vector<RuleId> neg_attempts_;
  std::unordered_map<std::uint64_t, std::size_t> memo_;
  struct FindCache {
    Grammar::Expr expr;
    std::size_t from;
    std::size_t found;
    bool valid;
  };
  std::vector<FindCache> finds_;
};

// Each call makes its own Parser, so parses on one grammar share just the grammar's tables. A
// depth overrun is reported with both rule lists empty.
orvalinth::Result<std::vector<Node>, Failure> parse(const Grammar& grammar, RuleId start, std::string_view text,
                                                   const Options& options) {
  Parser parser(grammar, text, options);
  try {
    if (parser.call(start)) return parser.nodes();
  } catch (const TooDeep& deep) {
    Failure f;
    f.position = deep.position;
    f.too_deep = true;
    return orvalinth::unexpected(std::move(f));
  }
  return orvalinth::unexpected(parser.failure());
}

namespace {

// One name stands alone, two give "a or b", and three give "a, b, or c".
std::string enumerate(const Grammar& g, const std::vector<RuleId>& rules) {
  std::string out;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += rules.size() == 2 ? " or " : (i + 1 == rules.size() ? ", or " : ", ");
    out += g.name(rules[i]);
  }
  return out;
}

}  // namespace

std::string format_failure(const Grammar& grammar, const Failure& failure, std::string_view text) {
  std::size_t f = std::min(failure.position, text.size());
  // Looks strictly before the failure, so a failure on a line feed belongs to the line which that
  // line feed ends.
  std::size_t last_break = text.substr(0, f).rfind('\n');
  std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  std::size_t column = 1;
  // Columns count characters, not bytes: after one two-byte character the column is 2, not 3.
  for (std::size_t p = line_start; p < f;) {
    p += char_len(text, p);
    ++column;
  }

  std::size_t line_end = text.find('\n', f);
  line_end = line_end == std::string_view::npos ? text.size() : line_end + 1;
  std::string_view raw = text.substr(line_start, line_end - line_start);
  std::string shown;
  // Break characters are left out of the shown line unless the failure sits on one; then they
  // appear as visible symbols, so the caret has something to point at.
  bool at_break = f < text.size() && (text[f] == '\n' || text[f] == '\r');
  for (char c : raw) {
    if (c == '\r' || c == '\n') {
      if (at_break) shown += c == '\r' ? "\xE2\x90\x8D" : "\xE2\x90\x8A";
    } else {
      shown += c;
    }
  }
  std::string underline;
  std::size_t p = 0;
  // Adds one blank per character before the failure, so column 4 gets three. Tabs are copied so
  // the caret lines up whatever the tab width.
  for (std::size_t i = 0; i + 1 < column && p < shown.size(); ++i) {
    underline += shown[p] == '\t' ? '\t' : ' ';
    p += char_len(shown, p);
  }
  underline += "^---";

  std::string number = std::to_string(line);
  std::string pad(number.size(), ' ');
  std::string message;
  // Tested first because such a failure has empty lists and would otherwise fall through to the
  // unknown error. That last case arises when no reporting rule failed, as with a silent start
  // rule made of literals.
  if (failure.too_deep) {
    message = "nesting too deep";
  } else if (!failure.unexpected.empty() && !failure.expected.empty()) {
    message = "unexpected " + enumerate(grammar, failure.unexpected) + "; expected " + enumerate(grammar, failure.expected);
  } else if (!failure.unexpected.empty()) {
    message = "unexpected " + enumerate(grammar, failure.unexpected);
  } else if (!failure.expected.empty()) {
    message = "expected " + enumerate(grammar, failure.expected);
  } else {
    message = "unknown parsing error";
  }
  std::string out;
  out += pad + "--> " + number + ":" + std::to_string(column) + "\n";
  out += pad + " |\n";
  out += number + " | " + shown + "\n";
  out += pad + " | " + underline + "\n";
  out += pad + " |\n";
  out += pad + " = " + message;
  return out;
}

}  // namespace orvalinth_peg
