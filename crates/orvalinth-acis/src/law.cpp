/*
 * Parses a law, a formula in X, into an expression tree and evaluates it to a scalar or a vector.
 * Law::parse drives a recursive-descent parser and keeps the tree with a copy of its text, which
 * later messages quote. Evaluation walks the tree through eval and call, which recurse into each
 * other; DCUR leaves the tree and asks another law for its derivative. Law::point and
 * Law::derivative require a vector result. One optional Budget is passed through it all, so work
 * done inside other laws or for difference steps is charged to the same count.
 */
#include "orvalinth_acis/law.hpp"

#include <charconv>
#include <cmath>

#include "orvalinth/format.hpp"
#include "orvalinth/numeric.hpp"
#include "orvalinth/text.hpp"
#include "cat.hpp"

namespace orvalinth_acis::law {

namespace {

using orvalinth::unexpected;
using orvalinth::math::Vec3;

// Counted in rule entries, not parentheses. Each parenthesis passes through expression, term and
// unary, so it costs three, and about 170 nested pairs reach the cap.
constexpr std::size_t max_depth = 512;
// A chain is parsed by a loop and adds no parser depth, yet each operator makes the tree one level
// taller on the left. This cap therefore also limits how deep eval recurses for a flat text.
constexpr std::size_t max_chain = 512;

const char* function_name(Function f) {
  // Indexed by the enumerator's value, so the order here has to follow the order of Function.
  static constexpr const char* names[] = {"Cos", "Sin", "Tan", "Sqrt", "Exp", "Abs", "Norm", "Dot", "Cross", "Dcur"};
  return names[static_cast<int>(f)];
}

// The law text as messages show it: cut and escaped (law texts run to 16 KB).
std::string shown(std::string_view text) { return orvalinth::escaped_input(text); }

// The first 40 bytes, cut back to a character boundary.
std::string shortened(std::string_view text) {
  // If a two-byte character occupies bytes 39 and 40, the cut at 40 would split it; the loop moves
  // back to 39 and leaves the character out.
  std::size_t end = std::min<std::size_t>(40, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return orvalinth::escaped_input(text.substr(0, end));
}

std::string law_msg(std::string_view text, std::string_view rest) {
  return detail::cat({"law `", shown(text), "`: ", rest});
}

// A recursive-descent parser; depth and chain caps bound the recursion and the work for texts
// of any shape, and every rule consumes input or fails, so parsing ends.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The loosest rule: sums of terms, grouped from the left, so "1-2-3" is (1-2)-3 = -4. depth_ is
  // not restored on the error paths; an error ends the whole parse, so the count is not used
  // again.
  Eval<Expr> expression() {
    if (++depth_ > max_depth) return deep();
    auto left = term();
    if (!left) return left;
    std::size_t ops = 0;
    while (true) {
      skip_spaces();
      const char c = peek();
      if (c != '+' && c != '-') break;
      // 512 operators pass and the 513th fails, before its right operand is parsed.
      if (++ops > max_chain) return unexpected("law `" + shortened(text_) + "…`: a chain of more than 512 terms");
      ++pos_;
      auto right = term();
      if (!right) return right;
      *left = Expr::binary(c == '+' ? Expr::Kind::Add : Expr::Kind::Sub, std::move(*left), std::move(*right));
    }
    --depth_;
    return left;
  }

  // Lets Law::parse compare where the parser stopped with the length of the text.
  std::size_t pos() const noexcept { return pos_; }
  // Only the space character is skipped; a tab or line break is met as an unexpected character.
  void skip_spaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

 private:
  Eval<Expr> deep() const { return unexpected("law `" + shortened(text_) + "…`: nested deeper than 512"); }
  // Gives '\0' at the end, which matches no operator and so ends the loops in expression and term.
  // A NUL in the text looks the same, hence the at_end checks where the difference matters.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Works like expression, one level tighter: "8/4/2" is (8/4)/2 = 1. Operands come from unary, so
  // "2*-3" needs no parentheses.
  Eval<Expr> term() {
    if (++depth_ > max_depth) return deep();
    auto left = unary();
    if (!left) return left;
    std::size_t ops = 0;
    while (true) {
      skip_spaces();
      const char c = peek();
      if (c != '*' && c != '/') break;
      if (++ops > max_chain) return unexpected("law `" + shortened(text_) + "…`: a product of more than 512 factors");
      ++pos_;
      auto right = unary();
      if (!right) return right;
      *left = Expr::binary(c == '*' ? Expr::Kind::Mul : Expr::Kind::Div, std::move(*left), std::move(*right));
    }
    --depth_;
    return left;
  }

  // A shell around unary_inner that lowers the depth in one place, whichever of its returns is
  // taken.
  Eval<Expr> unary() {
    if (++depth_ > max_depth) return deep();
    auto result = unary_inner();
    --depth_;
    return result;
  }

  // A sign takes a whole power as its operand, so "-2^2" is -(2^2) = -4. A leading plus leaves no
  // node in the tree.
  Eval<Expr> unary_inner() {
    skip_spaces();
    if (!at_end() && peek() == '-') {
      ++pos_;
      auto inner = unary();
      if (!inner) return inner;
      Expr e;
      e.kind = Expr::Kind::Neg;
      e.children.push_back(std::move(*inner));
      return e;
    }
    if (!at_end() && peek() == '+') {
      ++pos_;
      return unary();
    }
    auto base = primary();
    if (!base) return base;
    skip_spaces();
    if (!at_end() && peek() == '^') {
      ++pos_;
      // The exponent is read by unary, not primary. That permits a signed one, as in "2^-1", and
      // groups from the right: "2^3^2" is 2^9 = 512.
      auto exponent = unary();
      if (!exponent) return exponent;
      return Expr::binary(Expr::Kind::Pow, std::move(*base), std::move(*exponent));
    }
    return base;
  }

  Eval<Expr> unexpected_char() const {
    std::string shown_char = "None";
    if (!at_end()) {
      // Decodes from a copy of the position, so a multi-byte character is shown whole and the
      // position in the message remains that of its first byte.
      std::size_t p = pos_;
      shown_char = "Some(" + orvalinth::quoted_char(orvalinth::utf8_next(text_, p)) + ")";
    }
    return unexpected(law_msg(text_, "unexpected " + shown_char + " at " + std::to_string(pos_)));
  }

  Eval<orvalinth::Unit> expect(char c) {
    skip_spaces();
    // The at_end test is needed besides the comparison, because peek also answers with a character
    // at the end.
    if (peek() != c || at_end())
      return unexpected(law_msg(text_, std::string("expected `") + c + "` at " + std::to_string(pos_)));
    ++pos_;
    return orvalinth::Unit{};
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  Eval<Expr> primary() {
    skip_spaces();
    if (at_end()) return unexpected_char();
    const char c = peek();
    if (c == '(') {
      ++pos_;
      // Parentheses restart at the loosest rule and leave no node of their own; the grouping
      // survives only in the shape of the tree.
      auto inner = expression();
      if (!inner) return inner;
      auto closed = expect(')');
      if (!closed) return unexpected(closed.error());
      return inner;
    }
    if (digit(c) || c == '.') return number();
    if (letter(c)) return name();
    return unexpected_char();
  }

  // Collects digits and points loosely and lets from_chars judge them: for "1.2.3" it stops after
  // "1.2", short of the end, and the text is rejected.
  Eval<Expr> number() {
    const std::size_t start = pos_;
    while (!at_end() && (digit(peek()) || peek() == '.')) ++pos_;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
      // The exponent is taken only if a digit follows. In "2e" the number is 2, and the "e" stays
      // behind for the caller to reject.
      if (p < text_.size() && digit(text_[p])) {
        while (p < text_.size() && digit(text_[p])) ++p;
        pos_ = p;
      }
    }
    const std::string_view lexeme = text_.substr(start, pos_ - start);
    double value = 0;
    auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value, std::chars_format::general);
    if (end != lexeme.data() + lexeme.size() || (ec != std::errc{} && ec != std::errc::result_out_of_range))
      return unexpected(law_msg(text_, detail::cat({"`", orvalinth::escaped_input(lexeme), "` is not a number"})));
    // from_chars leaves value untouched when the number is out of range, so the exponent's sign
    // decides: "1e999" becomes HUGE_VAL and "1e-999" becomes 0.
    if (ec == std::errc::result_out_of_range) {
      const auto e = lexeme.find_first_of("eE");
      value = e != std::string_view::npos && lexeme.find('-', e) == std::string_view::npos ? HUGE_VAL : 0.0;
    }
    Expr n;
    n.number = value;
    return n;
  }

  // Names are compared in upper case, so "cos" and "COS" are the same. X, PI and EDGEn stand
  // alone; anything else must be in the table and be followed by an argument list.
  Eval<Expr> name() {
    const std::size_t start = pos_;
    while (!at_end() && (letter(peek()) || digit(peek()) || peek() == '_')) ++pos_;
    const std::string upper = orvalinth::to_upper_ascii(text_.substr(start, pos_ - start));
    Expr e;
    if (upper == "X") {
      e.kind = Expr::Kind::X;
      return e;
    }
    if (upper == "PI") {
      e.number = 3.141592653589793;
      return e;
    }
    if (upper.starts_with("EDGE") && upper.size() > 4) {
      std::uint64_t n = 0;
      const char* first = upper.data() + 4;
      const char* last = upper.data() + upper.size();
      bool all_digits = true;
      for (const char* p = first; p < last; ++p) all_digits = all_digits && digit(*p);
      auto [end, ec] = std::from_chars(first, last, n);
      // "EDGE12" gives edge 12. A suffix with letters, or a number too large for 64 bits, falls
      // through and ends as an unknown function.
      if (all_digits && ec == std::errc{} && end == last) {
        e.kind = Expr::Kind::Edge;
        e.edge = n;
        return e;
      }
    }
    struct Known {
      const char* name;
      bool vec;
      // The entry for VEC has to hold something here, but the vec flag routes it past every use of
      // this field.
      Function function;
      std::size_t arity;
    };
    static constexpr Known known[] = {
        {"VEC", true, Function::Cos, 3},      {"COS", false, Function::Cos, 1},
        {"SIN", false, Function::Sin, 1},     {"TAN", false, Function::Tan, 1},
        {"SQRT", false, Function::Sqrt, 1},   {"EXP", false, Function::Exp, 1},
        {"ABS", false, Function::Abs, 1},     {"NORM", false, Function::Norm, 1},
        {"DOT", false, Function::Dot, 2},     {"CROSS", false, Function::Cross, 2},
        {"DCUR", false, Function::Dcur, 2},
    };
    for (const Known& k : known) {
      if (upper != k.name) continue;
      auto open = expect('(');
      if (!open) return unexpected(open.error());
      std::vector<Expr> args;
      // At least one argument is demanded: "COS()" fails in primary on the closing parenthesis.
      // The count is compared with the table only once the list is closed.
      while (true) {
        auto arg = expression();
        if (!arg) return arg;
        args.push_back(std::move(*arg));
        skip_spaces();
        if (!at_end() && peek() == ',') {
          ++pos_;
          continue;
        }
        break;
      }
      auto closed = expect(')');
      if (!closed) return unexpected(closed.error());
      if (k.vec) {
        // eval indexes three children of a Vec node without a bounds check and relies on this
        // test.
        if (args.size() != 3) return unexpected(law_msg(text_, "VEC takes three components"));
        e.kind = Expr::Kind::Vec;
      } else {
        if (args.size() != k.arity)
          return unexpected(law_msg(text_, std::string(function_name(k.function)) + " takes " +
                                               std::to_string(k.arity) + " argument(s)"));
        e.kind = Expr::Kind::Call;
        e.function = k.function;
      }
      e.children = std::move(args);
      return e;
    }
    return unexpected(
        law_msg(text_, detail::cat({"`", orvalinth::escaped_input(upper), "` is not a function this reader evaluates"})));
  }

  // Only a view: the caller's text must outlive the parser.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

// Evaluates one argument and insists on its type, which is unknown until then because the tree
// carries no types. An evaluation error passes through unchanged; a vector gives a message naming
// the function.
Eval<double> scalar_arg(const Expr& node, std::size_t i, const Edges& edges, std::string_view text, double x,
                        Budget* budget) {
  const std::string wants = std::string(function_name(node.function)) + " wants a scalar argument";
  if (i >= node.children.size()) return unexpected(law_msg(text, wants));
  auto v = eval(node.children[i], edges, text, x, budget);
  if (!v) return unexpected(v.error());
  if (const double* s = std::get_if<double>(&*v)) return *s;
  return unexpected(law_msg(text, wants));
}

Eval<Vec3> vector_arg(const Expr& node, std::size_t i, const Edges& edges, std::string_view text, double x,
                      Budget* budget) {
  const std::string wants = std::string(function_name(node.function)) + " wants a vector argument";
  if (i >= node.children.size()) return unexpected(law_msg(text, wants));
  auto v = eval(node.children[i], edges, text, x, budget);
  if (!v) return unexpected(v.error());
  if (const Vec3* p = std::get_if<Vec3>(&*v)) return *p;
  return unexpected(law_msg(text, wants));
}

// Applies a function to arguments evaluated in order, so with two bad ones the first is reported.
Eval<LawValue> call(const Expr& node, const Edges& edges, std::string_view text, double x, Budget* budget) {
  // Takes a plain function pointer, so the lambdas passed in must not capture anything.
  auto scalar1 = [&](double (*f)(double)) -> Eval<LawValue> {
    auto a = scalar_arg(node, 0, edges, text, x, budget);
    if (!a) return unexpected(a.error());
    return LawValue{f(*a)};
  };
  switch (node.function) {
    case Function::Cos: return scalar1([](double v) { return std::cos(v); });
    case Function::Sin: return scalar1([](double v) { return std::sin(v); });
    case Function::Tan: return scalar1([](double v) { return std::tan(v); });
    // A negative argument gives NaN and not an error; the result travels on as an ordinary scalar.
    case Function::Sqrt: return scalar1([](double v) { return std::sqrt(v); });
    case Function::Exp: return scalar1([](double v) { return std::exp(v); });
    case Function::Abs: {
      if (node.children.empty()) return unexpected(law_msg(text, "ABS wants an argument"));
      auto v = eval(node.children[0], edges, text, x, budget);
      if (!v) return v;
      if (const double* s = std::get_if<double>(&*v)) return LawValue{std::fabs(*s)};
      const Vec3 p = std::get<Vec3>(*v);
      // The absolute value of a vector is its length: ABS(VEC(3,4,0)) is 5.
      return LawValue{std::sqrt((p.x * p.x + p.y * p.y) + p.z * p.z)};
    }
    case Function::Norm: {
      auto v = vector_arg(node, 0, edges, text, x, budget);
      if (!v) return unexpected(v.error());
      const double len = std::sqrt((v->x * v->x + v->y * v->y) + v->z * v->z);
      // The floor on the length makes a zero vector come out as zero instead of dividing 0 by 0.
      return LawValue{*v / std::fmax(len, 1e-300)};
    }
    case Function::Dot:
    case Function::Cross: {
      auto a = vector_arg(node, 0, edges, text, x, budget);
      if (!a) return unexpected(a.error());
      auto b = vector_arg(node, 1, edges, text, x, budget);
      if (!b) return unexpected(b.error());
      if (node.function == Function::Dot) return LawValue{a->x * b->x + a->y * b->y + a->z * b->z};
      return LawValue{Vec3{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x}};
    }
    case Function::Dcur: {
      // The first argument is checked by kind and never evaluated, because eval rejects an EDGE
      // node. Only its number is used, to look up the other law.
      if (node.children.empty() || node.children[0].kind != Expr::Kind::Edge)
        return unexpected(law_msg(text, "DCUR's first argument must be an EDGEn"));
      auto k = scalar_arg(node, 1, edges, text, x, budget);
      if (!k) return unexpected(k.error());
      const std::uint64_t n = node.children[0].edge;
      const Law* law = edges.edge(n);
      if (!law) return unexpected(law_msg(text, "EDGE" + std::to_string(n) + " names a curve this law was not given"));
      // The order is itself an expression, evaluated at the same x. The other law draws on the
      // same budget, so a chain of references cannot escape the limit.
      auto d = law->derivative(orvalinth::saturating_cast<std::uint64_t>(*k), x, budget);
      if (!d) return unexpected(d.error());
      return LawValue{*d};
    }
  }
  return unexpected(law_msg(text, "an unknown function"));
}

}  // namespace

// Left goes to children[0] and right to children[1]; eval depends on this order for subtraction,
// division and powers.
Expr Expr::binary(Kind kind, Expr left, Expr right) {
  Expr e;
  e.kind = kind;
  e.children.reserve(2);
  e.children.push_back(std::move(left));
  e.children.push_back(std::move(right));
  return e;
}

Eval<Law> Law::parse(std::string_view text) {
  // Checked before parsing, so an overlong text costs no work and is not quoted in the message.
  if (text.size() > max_text)
    return unexpected("law of " + std::to_string(text.size()) + " characters: longer than any this reader evaluates");
  Parser parser(text);
  auto expr = parser.expression();
  if (!expr) return unexpected(expr.error());
  parser.skip_spaces();
  // The parser stops quietly at the first thing it cannot continue with, so leftovers have to be
  // caught here. For "X 2" it stops after X, and the error names `2` at 2.
  if (parser.pos() < text.size())
    return unexpected(law_msg(text, "unexpected `" + orvalinth::escaped_input(text.substr(parser.pos())) + "` at " +
                                        std::to_string(parser.pos())));
  Law law;
  // The law owns its text, since the view passed in may not last as long as the law.
  law.text_ = std::string(text);
  law.expr_ = std::move(*expr);
  return law;
}

// Evaluates a node at x, children first. text serves only the messages, and a null budget means no
// limit.
Eval<LawValue> eval(const Expr& node, const Edges& edges, std::string_view text, double x, Budget* budget) {
  if (budget) {
    // Every node visited costs one, so "X+1" costs three. With two left, the sum and X are paid
    // for and the 1 fails. The spent flag lets a caller tell exhaustion from an error in the law
    // itself.
    if (budget->left == 0) {
      budget->spent = true;
      return unexpected(std::string(budget_spent));
    }
    --budget->left;
  }
  using K = Expr::Kind;
  switch (node.kind) {
    case K::Number: return LawValue{node.number};
    case K::X: return LawValue{x};
    case K::Edge:
      return unexpected(law_msg(text, "EDGE" + std::to_string(node.edge) + " stands alone; it is only meaningful inside DCUR"));
    case K::Vec: {
      double c[3] = {0, 0, 0};
      // A vector component is noted but the loop goes on, so an evaluation error in a later
      // component is reported ahead of the type message.
      bool all = true;
      for (int i = 0; i < 3; ++i) {
        auto v = eval(node.children[i], edges, text, x, budget);
        if (!v) return v;
        if (const double* s = std::get_if<double>(&*v)) c[i] = *s;
        else all = false;
      }
      if (!all) return unexpected(law_msg(text, "VEC takes three scalars"));
      return LawValue{Vec3{c[0], c[1], c[2]}};
    }
    case K::Call: return call(node, edges, text, x, budget);
    case K::Neg: {
      auto v = eval(node.children[0], edges, text, x, budget);
      if (!v) return v;
      if (const double* s = std::get_if<double>(&*v)) return LawValue{-*s};
      return LawValue{-std::get<Vec3>(*v)};
    }
    default: break;
  }
  // What remains are the binary kinds. Both sides are evaluated before their types are compared,
  // so an error inside an operand wins over a mismatch.
  auto a = eval(node.children[0], edges, text, x, budget);
  if (!a) return a;
  auto b = eval(node.children[1], edges, text, x, budget);
  if (!b) return b;
  const double* sa = std::get_if<double>(&*a);
  const double* sb = std::get_if<double>(&*b);
  const Vec3* va = std::get_if<Vec3>(&*a);
  const Vec3* vb = std::get_if<Vec3>(&*b);
  switch (node.kind) {
    case K::Add:
      if (sa && sb) return LawValue{*sa + *sb};
      if (va && vb) return LawValue{*va + *vb};
      return unexpected(law_msg(text, "a scalar and a vector cannot be added"));
    case K::Sub:
      if (sa && sb) return LawValue{*sa - *sb};
      if (va && vb) return LawValue{*va - *vb};
      return unexpected(law_msg(text, "a scalar and a vector cannot be subtracted"));
    case K::Mul:
      if (sa && sb) return LawValue{*sa * *sb};
      // A scalar may stand on either side of a vector; both orders scale it.
      if (sa && vb) return LawValue{*vb * *sa};
      if (va && sb) return LawValue{*va * *sb};
      return unexpected(law_msg(text, "two vectors cannot be multiplied; DOT or CROSS them"));
    case K::Div:
      // Division by zero follows floating-point rules and yields an infinity or NaN, not an error.
      if (sa && sb) return LawValue{*sa / *sb};
      if (va && sb) return LawValue{*va * (1.0 / *sb)};
      return unexpected(law_msg(text, "only a scalar can divide"));
    case K::Pow:
      if (sa && sb) return LawValue{std::pow(*sa, *sb)};
      return unexpected(law_msg(text, "only a scalar is raised to a power"));
    default: break;
  }
  return unexpected(law_msg(text, "an unknown node"));
}

namespace {
// Evaluates a whole law and requires a vector. It supplies NoEdges, not the edges of a calling
// law, so a law reached through DCUR does not see the curves its caller was given.
Eval<Vec3> vector_at(const Law& law, double x, Budget* budget) {
  NoEdges none;
  auto v = eval(law.expr(), none, law.text(), x, budget);
  if (!v) return unexpected(v.error());
  if (const double* s = std::get_if<double>(&*v))
    return unexpected("law `" + shown(law.text()) + "` is a scalar (" + orvalinth::plain(*s) + ") at X = " +
                      orvalinth::plain(x) + ", not a curve");
  return std::get<Vec3>(*v);
}
}  // namespace

Eval<Vec3> Law::point(double x, Budget* budget) const { return vector_at(*this, x, budget); }

// Derivatives are central differences, not symbolic. Order 0 is the point itself, order 1
// evaluates the law twice and order 2 three times, all charged to the budget; higher orders fail.
Eval<Vec3> Law::derivative(std::uint64_t order, double x, Budget* budget) const {
  constexpr double h = 1e-4;
  if (order == 0) return vector_at(*this, x, budget);
  if (order == 1) {
    auto a = vector_at(*this, x + h, budget);
    if (!a) return a;
    auto b = vector_at(*this, x + (-1e-4), budget);
    if (!b) return b;
    // 5000 is 1 / (2h). For a component X^2 at x = 1 the difference is 1.00020001 - 0.99980001 =
    // 0.0004, which gives 2.
    return (*a - *b) * 5000.0;
  }
  if (order == 2) {
    auto a = vector_at(*this, x + h, budget);
    if (!a) return a;
    auto m = vector_at(*this, x, budget);
    if (!m) return m;
    auto b = vector_at(*this, x + (-1e-4), budget);
    if (!b) return b;
    // 1e8 is 1 / h^2. The same X^2 at x = 1 gives 1.00020001 - 2 + 0.99980001 = 2e-8, so again 2.
    // Rounding in the sum is magnified by the same factor, which is the price of a small h.
    return ((*a - (*m + *m)) + *b) * 1e8;
  }
  return unexpected("law `" + shown(text_) + "`: a derivative of order " + std::to_string(order) + " is not taken");
}

}  // namespace orvalinth_acis::law
