// Matching filters against documents: depths, relation tables, then one pass over the nodes.
#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "orvalinth/format.hpp"
#include "orvalinth/text.hpp"
#include "orvalinth_utils/query.hpp"

namespace orvalinth_utils::query {

using orvalinth::CadDocument;
using orvalinth::Node;
using orvalinth::NodeIndex;
using orvalinth::Value;

// Decides which nodes of a document satisfy a parsed filter expression, with text compared in
// lower case. Filter::matches creates one Evaluator per call, fills the depths, then lets
// build_tables compute a per-node truth table for each relation, inner relations first, and
// finally asks eval about the nodes in index order. eval is const and reads those depths and
// tables, so it gives right answers only after both steps. Tables and "or" plans are keyed by the
// address of their expression node, so the expression must stay in place during the call.
std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return orvalinth::to_lower_ascii(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's language; under Turkish rules,
  // for example, `I` would lower to a dotless i and stop matching.
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

namespace {

// A decimal floating-point number with optional sign, fraction and exponent, or the words inf,
// infinity and nan in any letter case; none when the whole text is not one.
std::optional<double> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The sign is taken off by hand because from_chars accepts no leading plus. A second sign is
  // refused here, since from_chars would accept a minus itself and read `--5` as a number.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  const std::string lower = orvalinth::to_lower_ascii(text);
  double value = 0;
  if (lower == "inf" || lower == "infinity") {
    value = INFINITY;
  } else if (lower == "nan") {
    value = NAN;
  } else {
    // from_chars also understands spellings such as `nan(1)`; this check limits it to digits,
    // point, exponent and signs. It looks at the lowered copy, so `1E5` passes.
    for (char c : lower) {
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '+' || c == '-')) return std::nullopt;
    }
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc{} && res.ec != std::errc::result_out_of_range) return std::nullopt;
    // from_chars stops at the first character it can't use, so `1.5.2` would otherwise count as
    // 1.5.
    if (res.ptr != text.data() + text.size()) return std::nullopt;
    if (res.ec == std::errc::result_out_of_range) {
      // Out-of-range texts round to zero or infinity, as the decimal reading rules say.
      const auto e = lower.find('e');
      // from_chars leaves `value` untouched when out of range, so the sign of the exponent picks
      // the result: `1e-400` becomes 0 and `1e400` becomes infinity.
      const bool tiny = e != std::string::npos && lower.size() > e + 1 && lower[e + 1] == '-';
      value = tiny ? 0.0 : INFINITY;
    }
  }
  return negative ? -value : value;
}

// What a test sees: a property value or a node field's value.
struct Seen {
  enum class Kind { text, real, bool_, property } kind;
  std::string_view text;
  double real = 0;
  bool flag = false;
  const Value* value = nullptr;
};

// Integers go through double, so those beyond 2^53 can be rounded before a comparison. Text counts
// as a number when it reads as one after trimming; the remaining kinds, booleans and lists among
// them, give none.
std::optional<double> number_of(const Value& v) {
  return std::visit(
      [](const auto& k) -> std::optional<double> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Value::Integer>) return static_cast<double>(k.value);
        if constexpr (std::is_same_v<K, Value::Real>) return k.value;
        if constexpr (std::is_same_v<K, Value::Text>) return parse_number(orvalinth::trim(k.text));
        return std::nullopt;
      },
      v.kind);
}

// Letter case and surrounding blanks are ignored, so ` TRUE ` is a flag, while `yes` and `1` are
// not.
std::optional<bool> flag_of_text(std::string_view text) {
  const std::string t = orvalinth::to_lower_ascii(orvalinth::trim(text));
  if (t == "true") return true;
  if (t == "false") return false;
  return std::nullopt;
}

// Follows floating-point rules: if either side is NaN, `ne` is true and the other five operators
// are false.
bool compare(double a, double b, CmpOp op) {
  switch (op) {
    case CmpOp::eq: return a == b;
    case CmpOp::ne: return a != b;
    case CmpOp::lt: return a < b;
    case CmpOp::le: return a <= b;
    case CmpOp::gt: return a > b;
    case CmpOp::ge: return a >= b;
  }
  return false;
}

// The parent links of a document seen as chains: every node's chain ends at a root, at a link
// outside the document, or in a cycle. Walking each chain node by node, as the definitions of
// depth and `within` read, costs the depth of the tree per node; `order` lists every node that
// is on no cycle after its parent, so both are computed in one pass instead.
struct ParentChains {
  std::vector<std::size_t> order;
  // The nodes of one cycle are listed from the last one visited back to the one where the walk
  // closed.
  std::vector<std::vector<std::size_t>> cycles;
  // Marks members of a cycle only. A node whose chain merely leads into a cycle stays 0 and
  // appears in `order`.
  std::vector<char> on_cycle;

  // Walks up from each unseen node until the chain ends or meets a node already seen, then files
  // the whole path. A node is put on a path once, so the total work is linear in the number of
  // nodes.
  explicit ParentChains(const CadDocument& doc) {
    const std::size_t n = doc.nodes.size();
    on_cycle.assign(n, 0);
    order.reserve(n);
    std::vector<char> state(n, 0);  // 0 unseen, 1 on the current walk, 2 placed
    std::vector<std::size_t> path;
    for (std::size_t start = 0; start < n; ++start) {
      if (state[start] != 0) continue;
      path.clear();
      std::size_t at = start;
      bool stopped_inside = false;
      for (;;) {
        state[at] = 1;
        path.push_back(at);
        const auto& p = doc.nodes[at].parent;
        // A link past the last node ends the walk just as a missing parent does.
        if (!p || *p >= n) break;
        at = static_cast<std::size_t>(*p);
        if (state[at] != 0) {
          stopped_inside = true;
          break;
        }
      }
      // State 1 means the walk met its own path, which is a cycle. State 2 means it joined a chain
      // filed by an earlier walk, so there is nothing new above.
      if (stopped_inside && state[at] == 1) {
        // The walk came back to itself: the nodes from `at` to the end of the path are a cycle.
        std::vector<std::size_t> cycle;
        for (std::size_t k = path.size(); k-- > 0;) {
          cycle.push_back(path[k]);
          on_cycle[path[k]] = 1;
          if (path[k] == at) break;
        }
        cycles.push_back(std::move(cycle));
      }
      // The path runs from child to parent, so reading it backwards files parents first. If node 0
      // has parent 1 and node 1 has parent 2, a root, the path 0, 1, 2 is filed as 2, 1, 0.
      for (std::size_t k = path.size(); k-- > 0;) {
        if (!on_cycle[path[k]]) order.push_back(path[k]);
        state[path[k]] = 2;
      }
    }
  }
};

class Evaluator {
 public:
  Evaluator(const CadDocument& doc, const std::vector<std::unique_ptr<re2::RE2>>& regexes)
      : doc_(doc), regexes_(regexes), n_(doc.nodes.size()) {}

  // Depth: one per step up; a link outside the document counts its step and ends the walk; a
  // walk into a cycle is cut off after n steps, giving n + 1.
  const std::vector<std::uint64_t>& depths() {
    // The size doubles as the "already computed" mark. For an empty document both sizes are 0 and
    // the empty vector is returned.
    if (depths_.size() != n_) {
      const ParentChains& c = chains();
      depths_.assign(n_, n_ + 1);  // cycle nodes keep n + 1
      for (std::size_t i : c.order) {
        const auto& p = doc_.nodes[i].parent;
        if (!p) {
          depths_[i] = 0;
        } else if (*p >= n_) {
          depths_[i] = 1;
        } else {
          // `order` lists a parent before its children, so this entry is final; a parent on a
          // cycle still holds n + 1 from the fill.
          const std::uint64_t up = depths_[*p];
          // n + 1 must stay as it is rather than grow. No real depth reaches it: the longest chain
          // of n nodes whose top links outside gives at most n.
          depths_[i] = up == n_ + 1 ? n_ + 1 : up + 1;
        }
      }
    }
    return depths_;
  }

  // Visits operands before the node that uses them, since a relation's table is made by evaluating
  // its inner expression. For `within(has(x))` the table of `has` must exist before `within` can
  // be computed.
  void build_tables(const Expr& expr) {
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Expr::Or>) {
            for (const Expr& e : k.operands) build_tables(e);
            plan_or(expr, k);
          } else if constexpr (std::is_same_v<K, Expr::And>) {
            for (const Expr& e : k.operands) build_tables(e);
          } else if constexpr (std::is_same_v<K, Expr::Not>) {
            build_tables(*k.inner);
          } else if constexpr (std::is_same_v<K, Expr::Rel>) {
            // The slot is kept as an index, not a reference, because the recursion below appends
            // to `tables_` and may move its elements. `slot_of_` grows in the same step so that
            // both vectors share their numbering.
            const std::size_t slot = tables_.size();
            tables_.emplace_back();
            slot_of_.push_back(&expr);
            build_tables(*k.inner);
            std::vector<char> inner(n_);
            // The inner expression is evaluated once per node here; later lookups read the
            // finished table instead of searching the tree again.
            for (std::size_t i = 0; i < n_; ++i) inner[i] = eval(*k.inner, i);
            tables_[slot] = relate(k.relation, inner);
          }
        },
        expr.kind);
  }

  // Answers for one node without changing any state. It relies on `depths()` for depth tests and
  // on `build_tables` for relations.
  bool eval(const Expr& expr, std::size_t i) const {
    return std::visit(
        [&](const auto& k) -> bool {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Expr::Or>) {
            // A chain without a plan is tested operand by operand, stopping at the first that
            // holds.
            const auto plan = or_plans_.find(&expr);
            if (plan == or_plans_.end()) {
              for (const Expr& e : k.operands) {
                if (eval(e, i)) return true;
              }
              return false;
            }
            for (const EqualityGroup& group : plan->second.groups) {
              if (group_matches(group, i)) return true;
            }
            // Testing the groups ahead of the rest changes the order but not the answer, because
            // the tests have no side effects.
            for (const Expr* e : plan->second.rest) {
              if (eval(*e, i)) return true;
            }
            return false;
          } else if constexpr (std::is_same_v<K, Expr::And>) {
            for (const Expr& e : k.operands) {
              if (!eval(e, i)) return false;
            }
            return true;
          } else if constexpr (std::is_same_v<K, Expr::Not>) {
            return !eval(*k.inner, i);
          } else if constexpr (std::is_same_v<K, Expr::Const>) {
            return k.value;
          } else if constexpr (std::is_same_v<K, Expr::Rel>) {
            for (std::size_t s = 0; s < slot_of_.size(); ++s) {
              if (slot_of_[s] == &expr) return tables_[s][i] != 0;
            }
            // Reached when `build_tables` has not been run on this expression.
            return false;
          } else {
            return check(k, i);
          }
        },
        expr.kind);
  }

 private:
  // An "or" chain's equality tests against texts on one subject (`name == 'a' or name == 'b' ...`)
  // answer as one set lookup of the subject's lower-cased display text: the same answers as
  // testing them one by one, without lower-casing the subject once per test.
  struct EqualityGroup {
    // Points into the expression, which must outlive the plan.
    const Subject* subject = nullptr;
    std::unordered_set<std::string> lowered;
  };
  struct OrPlan {
    std::vector<EqualityGroup> groups;
    std::vector<const Expr*> rest;  // operands tested one by one, in order
  };

  // Returns the lowered literal if the operand is an `==` against text, otherwise null. Number and
  // boolean literals are left out because they compare by value, not by display text: 5 and 5.0
  // are equal as numbers.
  static const std::string* text_equality(const Expr& e) {
    const auto* check = std::get_if<Expr::Check>(&e.kind);
    if (!check) return nullptr;
    const auto* cmp = std::get_if<Test::Cmp>(&check->test.kind);
    if (!cmp || cmp->op != CmpOp::eq) return nullptr;
    const auto* text = std::get_if<Literal::Text>(&cmp->literal.kind);
    if (!text || std::holds_alternative<Subject::Props>(check->subject.kind)) return nullptr;
    return &text->lower;
  }

  // A node field and a property never share a key: fields are one byte of their own.
  static std::string subject_key(const Subject& s) {
    // The first byte separates fields from properties, so in `name == 'a' or props.name == 'b'`
    // the two subjects get different keys although they are spelled alike.
    std::string key(1, '\1');
    if (const auto* f = std::get_if<Subject::Field>(&s.kind)) {
      key.push_back(static_cast<char>('0' + static_cast<int>(f->field)));
      return key;
    }
    key[0] = '\2';
    key.append(std::get<Subject::Prop>(s.kind).lower);
    return key;
  }

  // Works in two passes: the first counts text equalities per subject, the second moves grouped
  // literals into a set and leaves other operands in `rest`. For `name == 'a' or name == 'b' or
  // depth == 2` the set holds a and b, and `rest` holds the depth test.
  void plan_or(const Expr& expr, const Expr::Or& chain) {
    std::unordered_map<std::string, std::size_t> group_of;
    std::vector<std::size_t> counts;
    OrPlan plan;
    for (const Expr& e : chain.operands) {
      if (!text_equality(e)) continue;
      const std::string key = subject_key(std::get<Expr::Check>(e.kind).subject);
      // emplace keeps the existing index for a subject seen before. A fresh subject takes the next
      // index, so `groups` and `counts` must grow together.
      auto [it, fresh] = group_of.emplace(key, plan.groups.size());
      if (fresh) {
        plan.groups.push_back({&std::get<Expr::Check>(e.kind).subject, {}});
        counts.push_back(0);
      }
      ++counts[it->second];
    }
    std::vector<char> grouped(plan.groups.size());
    bool any = false;
    for (std::size_t g = 0; g < counts.size(); ++g) any = any || (grouped[g] = counts[g] >= 2);
    // With nothing grouped no plan is stored, and eval falls back to the plain loop.
    if (!any) return;
    for (const Expr& e : chain.operands) {
      const std::string* lower = text_equality(e);
      if (lower) {
        const std::size_t g = group_of.at(subject_key(std::get<Expr::Check>(e.kind).subject));
        if (grouped[g]) {
          plan.groups[g].lowered.insert(*lower);
          continue;
        }
      }
      plan.rest.push_back(&e);
    }
    // `grouped` is indexed by the old positions, so dropping the unused groups has to wait until
    // the operands have been distributed.
    std::vector<EqualityGroup> kept;
    for (std::size_t g = 0; g < plan.groups.size(); ++g)
      if (grouped[g]) kept.push_back(std::move(plan.groups[g]));
    plan.groups = std::move(kept);
    or_plans_.emplace(&expr, std::move(plan));
  }

  bool display_in(std::string_view display, const EqualityGroup& group) const {
    return group.lowered.count(unicode_lower(display)) != 0;
  }

  // A list matches if one of its items does, nested lists included, and an empty list doesn't
  // match. This mirrors `test_value`, so grouped and single tests agree.
  bool value_in(const Value& value, const EqualityGroup& group) const {
    if (const auto* list = std::get_if<Value::List>(&value.kind)) {
      for (const Value& item : list->items) {
        if (value_in(item, group)) return true;
      }
      return false;
    }
    return display_in(value.display(), group);
  }

  bool group_matches(const EqualityGroup& group, std::size_t i) const {
    const Node& node = doc_.nodes[i];
    if (const auto* prop = std::get_if<Subject::Prop>(&group.subject->kind)) {
      for (const auto& p : node.properties) {
        // The first property with this name decides, even if a later one of the same name would
        // match; `check` does the same.
        if (unicode_lower(p.name) == prop->lower) return value_in(p.value, group);
      }
      return false;
    }
    switch (std::get<Subject::Field>(group.subject->kind).field) {
      case NodeField::class_: return display_in(node.kind, group);
      case NodeField::name: return display_in(node.name, group);
      case NodeField::id: return display_in(node.id, group);
      case NodeField::visible: return display_in(node.visible ? "true" : "false", group);
      case NodeField::geometry: return display_in(node.has_geometry ? "true" : "false", group);
      case NodeField::instanced: return display_in(node.instance_of ? "true" : "false", group);
      // Numbers are looked up by the same text that `test_real` passes on for display, which keeps
      // both routes consistent.
      case NodeField::index: return display_in(orvalinth::plain(static_cast<double>(node.index)), group);
      case NodeField::depth: return display_in(orvalinth::plain(static_cast<double>(depths_[i])), group);
      case NodeField::children: return display_in(orvalinth::plain(static_cast<double>(node.children.size())), group);
    }
    return false;
  }

  // Built on first use and then shared by `depths()` and the `within` relation.
  const ParentChains& chains() {
    if (!chains_) chains_.emplace(doc_);
    return *chains_;
  }

  // Returns one entry per node, nonzero where the node satisfies the relation, given the nodes
  // that satisfy the inner expression.
  std::vector<char> relate(Relation relation, const std::vector<char>& inner) {
    std::vector<char> table(n_, 0);
    // A link outside the document counts as having no parent, which keeps the indexing below in
    // range.
    auto parent_of = [&](std::size_t i) -> std::optional<std::size_t> {
      const auto& p = doc_.nodes[i].parent;
      if (p && *p < n_) return static_cast<std::size_t>(*p);
      return std::nullopt;
    };
    switch (relation) {
      case Relation::within: {
        // Some ancestor satisfies the inner expression: the parent, or something within which
        // the parent lies. On a cycle every node is an ancestor of every other.
        const ParentChains& c = chains();
        // Cycles come first because chains leading into them read their entries below. A cycle
        // node also counts as its own ancestor, since going round leads back to it.
        for (const auto& cycle : c.cycles) {
          char any = 0;
          for (std::size_t i : cycle) any = any || inner[i];
          for (std::size_t i : cycle) table[i] = any;
        }
        // Parents come first in `order`, so `table[*p]` is final. In a chain a, b, c from the root
        // down with only a matching, b holds through `inner[a]` and c through `table[b]`.
        for (std::size_t i : c.order) {
          auto p = parent_of(i);
          table[i] = p && (inner[*p] || table[*p]);
        }
        break;
      }
      case Relation::child_of:
        for (std::size_t i = 0; i < n_; ++i) {
          auto p = parent_of(i);
          table[i] = p && inner[*p];
        }
        break;
      case Relation::has:
        // Climbs from each matching node and marks its ancestors. A marked node already has
        // everything above it marked, so the climb can stop there; this bounds the work and also
        // ends the loop on a cycle.
        for (std::size_t j = 0; j < n_; ++j) {
          if (!inner[j]) continue;
          std::size_t at = j;
          for (;;) {
            auto p = parent_of(at);
            if (!p || table[*p]) break;
            table[*p] = 1;
            at = *p;
          }
        }
        break;
      case Relation::has_child:
        for (std::size_t j = 0; j < n_; ++j) {
          auto p = parent_of(j);
          if (inner[j] && p) table[*p] = 1;
        }
        break;
      case Relation::instance_of:
        // Asks about the node an instance points to; a target outside the document gives false.
        for (std::size_t i = 0; i < n_; ++i) {
          const auto& t = doc_.nodes[i].instance_of;
          table[i] = t && *t < n_ && inner[*t];
        }
        break;
      case Relation::instanced_by:
        // The opposite direction: each matching node marks the target it points to, so one
        // matching instance is enough.
        for (std::size_t j = 0; j < n_; ++j) {
          const auto& t = doc_.nodes[j].instance_of;
          if (inner[j] && t && *t < n_) table[*t] = 1;
        }
        break;
    }
    return table;
  }

  // The first property of the given name is tested. If the node has none, the result is false for
  // every operator, `!=` included, so `Material != Steel` skips nodes without a Material while
  // `not Material == Steel` keeps them.
  bool check(const Expr::Check& c, std::size_t i) const {
    const Node& node = doc_.nodes[i];
    return std::visit(
        [&](const auto& s) -> bool {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, Subject::Props>) {
            return !node.properties.empty();
          } else if constexpr (std::is_same_v<S, Subject::Prop>) {
            for (const auto& p : node.properties) {
              if (unicode_lower(p.name) == s.lower) return test_value(p.value, c.test);
            }
            return false;
          } else {
            return test_field(node, i, s.field, c.test);
          }
        },
        c.subject.kind);
  }

  bool test_field(const Node& node, std::size_t i, NodeField field, const Test& test) const {
    switch (field) {
      case NodeField::class_: return test_text(node.kind, test);
      case NodeField::name: return test_text(node.name, test);
      case NodeField::id: return test_text(node.id, test);
      case NodeField::visible: return test_bool(node.visible, test);
      case NodeField::geometry: return test_bool(node.has_geometry, test);
      case NodeField::instanced: return test_bool(node.instance_of.has_value(), test);
      case NodeField::index: return test_real(static_cast<double>(node.index), test);
      case NodeField::depth: return test_real(static_cast<double>(depths_[i]), test);
      case NodeField::children: return test_real(static_cast<double>(node.children.size()), test);
    }
    return false;
  }

  // The primitive rules, over a display text, an optional number and an optional flag.
  bool test_primitive(std::string_view display, std::optional<double> number, std::optional<bool> flag,
                      const Test& test) const {
    return std::visit(
        [&](const auto& t) -> bool {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, Test::Exists>) {
            return true;
          } else if constexpr (std::is_same_v<T, Test::Cmp>) {
            return cmp(display, number, flag, t.literal, t.op);
          } else if constexpr (std::is_same_v<T, Test::In>) {
            for (const Literal& l : t.literals) {
              if (cmp(display, number, flag, l, CmpOp::eq)) return true;
            }
            return false;
          } else {
            // The match is unanchored: the pattern may be found anywhere in the display text.
            // `t.regex` is an index into the filter's list of compiled patterns.
            return re2::RE2::PartialMatch(re2::StringPiece(display.data(), display.size()), *regexes_[t.regex]);
          }
        },
        test.kind);
  }

  bool cmp(std::string_view display, std::optional<double> number, std::optional<bool> flag, const Literal& literal,
           CmpOp op) const {
    return std::visit(
        [&](const auto& l) -> bool {
          using L = std::decay_t<decltype(l)>;
          if constexpr (std::is_same_v<L, Literal::Text>) {
            if (op == CmpOp::eq || op == CmpOp::ne) {
              // Equality with a text literal compares text, whereas ordering compares numbers. For
              // a node named `5.0`, `name == '5'` is false but `name >= '5'` is true.
              const bool equal = unicode_lower(display) == l.lower;
              return op == CmpOp::eq ? equal : !equal;
            }
            auto other = parse_number(orvalinth::trim(l.text));
            if (!number || !other) return false;
            return compare(*number, *other, op);
          } else if constexpr (std::is_same_v<L, Literal::Num>) {
            // A value that doesn't read as a number fails `!=` as well, so `name != 5` is false
            // for a node named `Wall`.
            if (!number) return false;
            return compare(*number, l.value, op);
          } else {
            // Likewise, without a flag both `==` and `!=` fail. Ordering operators are false for
            // booleans.
            if (!flag) return false;
            if (op == CmpOp::eq) return *flag == l.value;
            if (op == CmpOp::ne) return *flag != l.value;
            return false;
          }
        },
        literal.kind);
  }

  bool test_text(std::string_view text, const Test& test) const {
    return test_primitive(text, parse_number(orvalinth::trim(text)), flag_of_text(text), test);
  }
  bool test_real(double value, const Test& test) const {
    return test_primitive(orvalinth::plain(value), value, std::nullopt, test);
  }
  bool test_bool(bool value, const Test& test) const {
    // For a boolean field the bare name asks for its value, so `visible` selects the visible nodes
    // rather than all of them.
    if (std::holds_alternative<Test::Exists>(test.kind)) return value;
    return test_primitive(value ? "true" : "false", std::nullopt, value, test);
  }

  // A list passes if one item passes, which also holds for `!=`: the list a, b satisfies `!= 'a'`
  // because of b. An empty list fails even the bare existence test.
  bool test_value(const Value& value, const Test& test) const {
    if (const auto* list = std::get_if<Value::List>(&value.kind)) {
      for (const Value& item : list->items) {
        if (test_value(item, test)) return true;
      }
      return false;
    }
    if (std::holds_alternative<Test::Exists>(test.kind)) return true;
    std::optional<bool> flag;
    if (const auto* b = std::get_if<Value::Bool>(&value.kind)) flag = b->value;
    if (const auto* t = std::get_if<Value::Text>(&value.kind)) flag = flag_of_text(t->text);
    // Kept in a local because the test receives a view of it.
    const std::string display = value.display();
    return test_primitive(display, number_of(value), flag, test);
  }

  // The document and the patterns are borrowed and must outlive the evaluator.
  const CadDocument& doc_;
  const std::vector<std::unique_ptr<re2::RE2>>& regexes_;
  std::size_t n_;
  std::vector<std::uint64_t> depths_;
  std::optional<ParentChains> chains_;
  // Entry s belongs to the relation at `slot_of_[s]`.
  std::vector<std::vector<char>> tables_;
  std::vector<const Expr*> slot_of_;
  std::unordered_map<const Expr*, OrPlan> or_plans_;
};

}  // namespace

std::vector<NodeIndex> Filter::matches(const CadDocument& document) const {
  Evaluator evaluator(document, regexes_);
  // Must come before `build_tables`, which may already evaluate depth tests inside a relation.
  evaluator.depths();
  evaluator.build_tables(expr_);
  std::vector<NodeIndex> out;
  for (std::size_t i = 0; i < document.nodes.size(); ++i) {
    // Indices are added in ascending order, without duplicates.
    if (evaluator.eval(expr_, i)) out.push_back(i);
  }
  return out;
}

}  // namespace orvalinth_utils::query
