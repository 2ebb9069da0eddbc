/*
 * Runs a parsed program and turns it into a list of objects and the lines it prints.
 * evaluate_sources builds one Interpreter on a deep stack; it first runs the libraries, with those
 * they use ahead of them, and then the main statements. Statements give objects and call on
 * expressions for values. Ordinary names are looked up in the scope stack as limited by the
 * innermost window, while names starting with $ go through the frame stack. A failure travels up
 * as an error result, and the stacks are restored on the way.
 */
#include "orvalinth_openscad/eval.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <numbers>

#include "orvalinth_openscad/builtin.hpp"
#include "deep_stack.hpp"

namespace orvalinth_openscad::eval {

using ast::Expr;
using ast::ExprKind;
using ast::InstantiationKind;
using ast::ListItem;
using ast::ListItemKind;
using ast::Statement;
using ast::StatementKind;
using orvalinth::Unit;
using orvalinth::unexpected;
using value::Kind;

// Returns the error of expr from the enclosing function or lambda, or else declares var with the
// moved value. It expands to several statements, so it cannot be the unbraced body of an if or a
// loop.
#define SCAD_TRY(var, expr)                                        \
  auto var##_result = (expr);                                      \
  if (!var##_result) return unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

#define SCAD_CHECK(expr)                                            \
  do {                                                             \
    auto check_result_ = (expr);                                   \
    if (!check_result_) return unexpected(std::move(check_result_.error())); \
  } while (0)

namespace {

using Frame = std::unordered_map<std::string, Value>;

// Saturates at both ends so that the cast stays defined; NaN and negative numbers give 0.
// children(1.9) therefore picks child 1, and a huge number becomes an index that run_children
// skips.
std::uint64_t to_index(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// The tops of scopes_, windows_ and frames_ are the current position, so a method that pushes on
// one of them must pop it on failure as well as on success. The bottom entries made in the
// constructor stay for the life of the object, which keeps back() valid.
class Interpreter {
 public:
  Interpreter(std::uint64_t library_count, const Limits& limits) : limits_(limits), libraries_(library_count) {
    scopes_.emplace_back();
    windows_.push_back(Window{});
    frames_.emplace_back();
  }

  Result<Output> run(const source::Sources& sources) {
    value::CountMade counting(&made_);
    std::vector<std::uint8_t> states(sources.libraries.size(), 0);
    for (std::uint64_t i = 0; i < sources.libraries.size(); ++i) {
      SCAD_CHECK(run_library_tree(sources, i, states));
    }
    import(sources.main.uses);
    // The imports went into this same bottom scope, so a main definition of the same name replaces
    // the imported one when hoist writes it.
    SCAD_TRY(objects, run_scope(sources.main.statements));
    Output out;
    out.lines = std::move(output_.lines);
    out.objects = std::move(objects);
    return out;
  }

 private:
  // ---- budgets ----

  Result<Unit> step() {
    // With a limit of 100 the hundredth step passes and the next fails. The value budget is tested
    // here too, so an overrun is noticed at the next step and not while the value is being built.
    if (++steps_ > limits_.steps) {
      return unexpected(Error{"evaluation budget exceeded: more than " + std::to_string(limits_.steps) + " steps"});
    }
    if (made_.made > limits_.made) return unexpected(made_error());
    return Unit{};
  }

  Error made_error() const {
    return Error{"value budget exceeded: more than " + std::to_string(limits_.made) +
                 " list elements and string bytes made"};
  }

  // Counts how deeply statement, expression and list_item are nested on the native stack. The
  // constructor counts even past the limit and the destructor takes it back, so a caller that
  // returns on a false ok() leaves the count right.
  struct Deeper {
    Interpreter& in;
    explicit Deeper(Interpreter& i) : in(i) { ++in.native_; }
    ~Deeper() { --in.native_; }
    bool ok() const { return in.native_ <= max_native_depth; }
  };

  static Error too_deep() { return Error{"nesting too deep"}; }

  // ---- names ----

  template <class Map>
  const typename Map::mapped_type* lookup(const std::string& name, Map Scope::*member) const {
    // Searches from the innermost scope outward: scopes opened by running child statements, the
    // window's own range, the captured ranges from last to first, then the current library's scope
    // or the main one. The member pointer picks the map, so one name can stand for a variable, a
    // function and a module at once.
    const Window& w = windows_.back();
    std::uint64_t count = scopes_.size();
    auto search = [&](std::uint64_t first, std::uint64_t limit) -> const typename Map::mapped_type* {
      limit = std::min(limit, count);
      for (std::uint64_t i = limit; i > first; --i) {
        const Map& map = scopes_[i - 1].*member;
        if (auto it = map.find(name); it != map.end()) return &it->second;
      }
      return nullptr;
    };
    // If the main program calls a module with one scope open, the module's scope takes index 1,
    // and its children run with limit 1 and extra_base 2. Index 1 falls between the two ranges and
    // is passed over, while scopes the children open from index 2 on are found.
    if (w.extra_base < count) {
      if (auto* hit = search(w.extra_base, count)) return hit;
    }
    if (auto* hit = search(w.base, w.limit)) return hit;
    for (auto it = w.chain.rbegin(); it != w.chain.rend(); ++it) {
      if (auto* hit = search(it->first, it->second)) return hit;
    }
    const Scope& fallback = library_ ? libraries_[*library_] : scopes_.front();
    const Map& map = fallback.*member;
    if (auto it = map.find(name); it != map.end()) return &it->second;
    return nullptr;
  }

  // All live frames are searched, newest first and whatever the window, so a $ variable set in a
  // module is seen by what it calls and by the children it runs.
  const Value* special(const std::string& name) const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (auto found = it->find(name); found != it->end()) return &found->second;
    }
    return nullptr;
  }

  void bind(const std::string& name, Value v) {
    if (!name.empty() && name[0] == '$') {
      frames_.back()[name] = std::move(v);
    } else {
      scopes_.back().variables[name] = std::move(v);
    }
  }

  // Captures index ranges, not variable values. A function hoisted before the assignments of its
  // scope therefore sees their values when it is called later.
  std::vector<ScopeRange> here() const {
    const Window& w = windows_.back();
    std::vector<ScopeRange> env = w.chain;
    env.emplace_back(w.base, scopes_.size());
    return env;
  }

  // ---- stacks ----

  // Pushes a scope and a frame for the life of the object.
  struct ScopeAndFrame {
    Interpreter& in;
    explicit ScopeAndFrame(Interpreter& i) : in(i) {
      in.scopes_.emplace_back();
      in.frames_.emplace_back();
    }
    ~ScopeAndFrame() {
      in.frames_.pop_back();
      in.scopes_.pop_back();
    }
  };

  // ---- units ----

  Result<Unit> run_library_tree(const source::Sources& sources, std::uint64_t index, std::vector<std::uint8_t>& states) {
    // A library already visited is not run again, and one still in progress counts as visited,
    // which ends cycles. If A uses B and B uses A, starting at A runs B first; B finds A's entry
    // still empty and imports nothing from it.
    if (states[index] != 0) return Unit{};
    states[index] = 1;
    const source::Unit& unit = sources.libraries[index];
    for (std::uint64_t u : unit.uses) {
      if (u < sources.libraries.size()) SCAD_CHECK(run_library_tree(sources, u, states));
    }
    states[index] = 2;
    auto saved = library_;
    library_ = index;
    scopes_.emplace_back();
    windows_.push_back(Window{{}, scopes_.size() - 1});
    frames_.emplace_back();
    import(unit.uses);
    // Only a library's definitions and assignments take effect; its other statements make no
    // objects. The result is held until the stacks are popped, so a failing library leaves them
    // level.
    auto result = hoist(unit.statements);
    frames_.pop_back();
    windows_.pop_back();
    libraries_[index] = std::move(scopes_.back());
    scopes_.pop_back();
    library_ = saved;
    return result;
  }

  // Modules and functions are shared with the importing scope, variables are not. Of two libraries
  // that define the same name, the later in the list wins.
  void import(const std::vector<std::uint64_t>& indices) {
    for (std::uint64_t i : indices) {
      if (i >= libraries_.size()) continue;
      for (const auto& [name, def] : libraries_[i].modules) scopes_.back().modules[name] = def;
      for (const auto& [name, def] : libraries_[i].functions) scopes_.back().functions[name] = def;
    }
  }

  // Definitions are entered before assignments are evaluated, so an assignment can call a function
  // written further down. Assignments then run in order and finish before run_scope starts the
  // other statements: in "a = 1; cube(a); a = 2;" the cube gets 2.
  Result<Unit> hoist(const std::vector<Statement>& statements) {
    for (const Statement& s : statements) {
      if (s.kind == StatementKind::ModuleDefinition) {
        auto def = std::make_shared<ModuleDef>();
        // The definition may be called from another unit. The call sets library_ back to this one,
        // so that lookup falls back on the right scope.
        def->library = library_;
        def->environment = here();
        def->parameters = s.parameters;
        def->body = std::make_shared<const Statement>(s.statements.empty() ? Statement{} : s.statements.front());
        scopes_.back().modules[s.text] = std::move(def);
      } else if (s.kind == StatementKind::FunctionDefinition) {
        auto def = std::make_shared<FunctionDef>();
        def->library = library_;
        def->environment = here();
        def->parameters = s.parameters;
        def->body = std::make_shared<const Expr>(s.value);
        scopes_.back().functions[s.text] = std::move(def);
      }
    }
    for (const Statement& s : statements) {
      if (s.kind != StatementKind::Assignment) continue;
      SCAD_TRY(v, expression(s.value));
      bind(s.text, std::move(v));
    }
    return Unit{};
  }

  Result<Objects> run_scope(const std::vector<Statement>& statements) {
    SCAD_CHECK(hoist(statements));
    Objects out;
    for (const Statement& s : statements) {
      SCAD_TRY(objects, statement(s));
      for (Object& o : objects) out.push_back(std::move(o));
    }
    return out;
  }

  // ---- statements ----

  Result<Objects> statement(const Statement& s) {
    Deeper deeper(*this);
    if (!deeper.ok()) return unexpected(too_deep());
    SCAD_CHECK(step());
    switch (s.kind) {
      case StatementKind::Empty:
      // hoist has already dealt with assignments and definitions for the whole scope, so they give
      // nothing when their turn comes.
      case StatementKind::Assignment:
      case StatementKind::ModuleDefinition:
      case StatementKind::FunctionDefinition:
        return Objects{};
      case StatementKind::Block: {
        scopes_.emplace_back();
        auto result = run_scope(s.statements);
        scopes_.pop_back();
        return result;
      }
      case StatementKind::Include:
      case StatementKind::Use:
        output_.lines.push_back("WARNING: unresolved include <" + s.text + ">");
        return Objects{};
      case StatementKind::Instantiation:
        return instantiation(s.modifiers, s.instantiation);
    }
    return Objects{};
  }

  Result<Objects> instantiation(const std::vector<ast::Modifier>& modifiers, const ast::Instantiation& inst) {
    for (ast::Modifier m : modifiers) {
      // A disabled statement is dropped before anything in it is evaluated, so its echoes and
      // assertions do not run either.
      if (m == ast::Modifier::Disable) return Objects{};
    }
    Objects out;
    switch (inst.kind) {
      case InstantiationKind::If: {
        SCAD_TRY(condition, expression(inst.condition));
        if (condition.is_true()) {
          SCAD_TRY(objects, statement(inst.body.at(0)));
          out = std::move(objects);
        } else if (inst.body.size() > 1) {
          SCAD_TRY(objects, statement(inst.body[1]));
          out = std::move(objects);
        }
        break;
      }
      case InstantiationKind::For: {
        SCAD_TRY(objects, loop_over(inst.bindings, inst.body.at(0)));
        out = std::move(objects);
        break;
      }
      case InstantiationKind::IntersectionFor: {
        SCAD_TRY(objects, loop_over(inst.bindings, inst.body.at(0)));
        SCAD_CHECK(count_object());
        Object o;
        o.name = "intersection";
        o.children = std::move(objects);
        out.push_back(std::move(o));
        break;
      }
      case InstantiationKind::Let: {
        ScopeAndFrame pushed(*this);
        SCAD_CHECK(let_bindings(inst.bindings));
        SCAD_TRY(objects, statement(inst.body.at(0)));
        out = std::move(objects);
        break;
      }
      case InstantiationKind::Call: {
        SCAD_TRY(objects, call_module(inst.name, inst.arguments, inst.body.at(0)));
        out = std::move(objects);
        break;
      }
    }
    std::vector<std::uint8_t> codes;
    for (ast::Modifier m : modifiers) codes.push_back(static_cast<std::uint8_t>(m));
    for (Object& o : out) o.modifiers = codes;
    return out;
  }

  Result<Unit> count_object() {
    if (++objects_ > limits_.objects) {
      return unexpected(Error{"object budget exceeded: more than " + std::to_string(limits_.objects) + " objects"});
    }
    return Unit{};
  }

  // assert, echo and children are recognised before user modules, so a module defined under one of
  // these names is not reached. A name that is none of these and no user module becomes an object
  // as it stands, holding the objects of the child statement.
  Result<Objects> call_module(const std::string& name, const std::vector<ast::Argument>& arguments, const Statement& child) {
    if (name == "assert") {
      SCAD_CHECK(check_assertion(arguments));
      return statement(child);
    }
    if (name == "echo") {
      SCAD_TRY(text, render_arguments(arguments));
      output_.lines.push_back("ECHO: " + text);
      return statement(child);
    }
    if (name == "children") return run_children(arguments);
    SCAD_TRY(args, evaluate_arguments(arguments));
    if (auto* def = lookup(name, &Scope::modules)) {
      std::shared_ptr<const ModuleDef> held = *def;
      return call_user_module(*held, args, child);
    }
    SCAD_TRY(children, statement(child));
    SCAD_CHECK(count_object());
    // The resolution in force where the object is made travels with it, unless the call
    // names it itself: the geometry reads "$fn", "$fa" and "$fs" only from object arguments.
    for (const char* resolution : {"$fn", "$fa", "$fs"}) {
      bool named = std::any_of(args.begin(), args.end(), [&](const auto& a) { return a.first && *a.first == resolution; });
      if (named) continue;
      if (const Value* v = special(resolution)) args.emplace_back(std::string(resolution), *v);
    }
    Object o;
    o.name = name;
    o.arguments = std::move(args);
    o.children = std::move(children);
    Objects out;
    out.push_back(std::move(o));
    return out;
  }

  Result<Arguments> evaluate_arguments(const std::vector<ast::Argument>& arguments) {
    Arguments out;
    out.reserve(arguments.size());
    for (const ast::Argument& a : arguments) {
      SCAD_TRY(v, expression(a.value));
      out.emplace_back(a.name, std::move(v));
    }
    return out;
  }

  // A named argument is preferred to position for both the condition and the message. The
  // arguments are evaluated before the test, so an echo inside the message runs even when the
  // assertion holds.
  Result<Unit> check_assertion(const std::vector<ast::Argument>& arguments) {
    SCAD_TRY(args, evaluate_arguments(arguments));
    Value condition;
    bool found = false;
    for (const auto& [n, v] : args) {
      if (n && *n == "condition") {
        condition = v;
        found = true;
        break;
      }
    }
    if (!found && !args.empty()) condition = args.front().second;
    if (condition.is_true()) return Unit{};
    std::optional<Value> message;
    for (const auto& [n, v] : args) {
      if (n && *n == "message") {
        message = v;
        break;
      }
    }
    if (!message && args.size() >= 2) message = args[1].second;
    std::string text = "ERROR: Assertion failed";
    if (message) text += ": " + value::echoed(*message);
    return unexpected(Error{std::move(text)});
  }

  Result<std::string> render_arguments(const std::vector<ast::Argument>& arguments) {
    std::string out;
    bool first = true;
    for (const ast::Argument& a : arguments) {
      SCAD_TRY(v, expression(a.value));
      if (!first) out += ", ";
      first = false;
      if (a.name) {
        out += *a.name;
        out += " = ";
      }
      value::write_echoed(out, v);
      if (out.size() > limits_.made) return unexpected(made_error());
    }
    return out;
  }

  // ---- user modules, children and functions ----

  Result<Unit> enter_call() {
    // Module and function calls share this depth. A refused call leaves it unchanged, so callers
    // return without undoing anything and must call this before they push.
    if (depth_ >= max_calls) return unexpected(Error{"recursion too deep (over 256 calls)"});
    ++depth_;
    return Unit{};
  }

  Result<Objects> call_user_module(const ModuleDef& def, const Arguments& args, const Statement& child) {
    std::vector<Statement> statements;
    // A block counts each of its statements as one child, so "m() { a(); b(); }" sets $children to
    // 2, "m() a();" sets it to 1, and an empty child to 0.
    if (child.kind == StatementKind::Block) {
      statements = child.statements;
    } else if (child.kind != StatementKind::Empty) {
      statements.push_back(child);
    }
    SCAD_CHECK(enter_call());
    auto matched = bind_parameters(def.parameters, args);
    auto saved_library = library_;
    library_ = def.library;
    // Taken by value, because the push below may move the elements of windows_.
    Window caller = windows_.back();
    std::uint64_t count = scopes_.size();
    scopes_.emplace_back();
    windows_.push_back(Window{def.environment, count});
    frames_.emplace_back();
    auto n = static_cast<double>(statements.size());
    // The children keep the caller's window, ended at the scope count from before this call, so
    // that they do not resolve names through the module's own scope.
    children_.push_back(Children{std::move(statements), Window{caller.chain, caller.base, count}});
    auto saved_limit = children_limit_;
    children_limit_ = children_.size();
    bind("$children", Value::number(n));
    // The lambda catches the early returns of the macros: whatever fails inside, the restoring
    // lines below still run.
    Result<Objects> result = [&]() -> Result<Objects> {
      SCAD_CHECK(bind_arguments(def.parameters, matched));
      for (const auto& [name, v] : args) {
        // A $ argument takes effect for the body even when the module has no such parameter, as in
        // m($fn = 20).
        if (name && !name->empty() && (*name)[0] == '$') bind(*name, v);
      }
      const Statement& body = *def.body;
      // A block body runs directly in the scope that holds the parameters, so an assignment to a
      // parameter's name there replaces the argument.
      if (body.kind == StatementKind::Block) return run_scope(body.statements);
      return statement(body);
    }();
    children_limit_ = saved_limit;
    library_ = saved_library;
    children_.pop_back();
    frames_.pop_back();
    windows_.pop_back();
    scopes_.pop_back();
    --depth_;
    return result;
  }

  // Runs child statements of the innermost module call whose children are not already
  // running; a children() met while they run reaches the caller's entry below, so forwarding
  // children through several modules never recurses on itself.
  Result<Objects> run_children(const std::vector<ast::Argument>& arguments) {
    // Outside a module, or while the outermost call's children are themselves running, there is
    // nothing to run.
    if (children_limit_ == 0) return Objects{};
    std::uint64_t entry = children_limit_ - 1;
    std::vector<std::uint64_t> indices;
    std::uint64_t count = children_[entry].statements.size();
    if (arguments.empty()) {
      for (std::uint64_t i = 0; i < count; ++i) indices.push_back(i);
    } else {
      SCAD_TRY(v, expression(arguments.front().value));
      if (v.is_number()) {
        indices.push_back(to_index(v.as_number()));
      } else {
        for (const Value& e : v.iterable(iteration_cap)) {
          if (e.is_number()) indices.push_back(to_index(e.as_number()));
        }
      }
    }
    Window w = children_[entry].window;
    // Scopes the child statements open themselves stay visible while they run.
    w.extra_base = scopes_.size();
    windows_.push_back(std::move(w));
    auto saved_limit = children_limit_;
    // If outer calls inner, the limit is 2 inside inner. Its children() uses entry 1 and lowers
    // the limit to 1, so a children() in that statement uses entry 0, which belongs to outer.
    children_limit_ = entry;
    Result<Objects> result = [&]() -> Result<Objects> {
      Objects out;
      for (std::uint64_t i : indices) {
        if (i >= count) continue;
        // The entry outlives this loop: it belongs to a call further up the native stack.
        SCAD_TRY(objects, statement(children_[entry].statements[i]));
        for (Object& o : objects) out.push_back(std::move(o));
      }
      return out;
    }();
    children_limit_ = saved_limit;
    windows_.pop_back();
    return result;
  }

  // Works like call_user_module without the children. The new window starts at the function's own
  // scope, so the caller's variables are hidden unless the definition's environment covers them.
  Result<Value> enter_function(const FunctionDef& def, const Arguments& args) {
    SCAD_CHECK(enter_call());
    auto matched = bind_parameters(def.parameters, args);
    auto saved_library = library_;
    library_ = def.library;
    scopes_.emplace_back();
    windows_.push_back(Window{def.environment, scopes_.size() - 1});
    frames_.emplace_back();
    Result<Value> result = [&]() -> Result<Value> {
      SCAD_CHECK(bind_arguments(def.parameters, matched));
      return expression(*def.body);
    }();
    frames_.pop_back();
    windows_.pop_back();
    scopes_.pop_back();
    library_ = saved_library;
    --depth_;
    return result;
  }

  // Needs matched in the order of parameters, as bind_parameters gives it. Defaults are evaluated
  // in the callee after the earlier parameters are bound: for f(a, b = a * 2) the call f(3) binds
  // b to 6. An argument given as undef counts as given, so its default is skipped.
  Result<Unit> bind_arguments(const std::vector<ast::Parameter>& parameters,
                              const std::vector<std::pair<std::string, std::optional<Value>>>& matched) {
    for (std::size_t i = 0; i < parameters.size() && i < matched.size(); ++i) {
      if (matched[i].second) {
        bind(parameters[i].name, *matched[i].second);
      } else if (parameters[i].fallback) {
        SCAD_TRY(v, expression(*parameters[i].fallback));
        bind(parameters[i].name, std::move(v));
      } else {
        bind(parameters[i].name, Value{});
      }
    }
    return Unit{};
  }

  // ---- loops and list items ----

  // The bindings of a let, one after the other, each seeing those before it. As OpenSCAD does,
  // every value is evaluated, but a name given twice keeps its first value and a bare value
  // binds nothing; both are warned about.
  Result<Unit> let_bindings(const std::vector<ast::Binding>& bindings) {
    std::vector<const std::string*> seen;
    for (const ast::Binding& b : bindings) {
      SCAD_TRY(v, expression(b.value));
      if (b.name.empty()) {
        output_.lines.push_back("WARNING: Assignment without variable name " + value::echoed(v));
        continue;
      }
      if (std::any_of(seen.begin(), seen.end(), [&](const std::string* n) { return *n == b.name; })) {
        output_.lines.push_back("WARNING: Ignoring duplicate variable assignment \"" + b.name + "\" = " +
                                value::echoed(v));
        continue;
      }
      seen.push_back(&b.name);
      bind(b.name, std::move(v));
    }
    return Unit{};
  }

  // Runs `body` once per combination of the binding values from `index` on.
  Result<Unit> sweep(const std::vector<ast::Binding>& bindings, std::size_t index,
                     const std::function<Result<Unit>()>& body) {
    // The bindings are used up, so this is one full combination; an empty list runs the body once.
    // A later binding is evaluated inside the scopes of the earlier ones, so i = [0:2], j = [0:i]
    // gives 1 + 2 + 3 = 6 rounds.
    if (index == bindings.size()) return body();
    SCAD_TRY(v, expression(bindings[index].value));
    if (v.kind() == Kind::Range) {
      // A range is walked number by number rather than expanded first; the numbers still count
      // as made, as the expansion would have made them.
      std::vector<double> first = v.range_values(0);
      if (first.empty()) return Unit{};
      const double* r = v.as_range();
      // r holds start, step and end. For start 0, step 2 and end 7 the quotient 3.5 becomes 3, and
      // i from 0 to 3 gives 0, 2, 4 and 6. A quotient at or over the cap is replaced before the
      // cast, which would be undefined for a huge value.
      double steps = std::floor((r[2] - r[0]) / r[1]);
      std::uint64_t n = steps >= static_cast<double>(iteration_cap) ? iteration_cap : static_cast<std::uint64_t>(steps);
      made_.made += n + 1;
      for (std::uint64_t i = 0; i <= n; ++i) {
        ScopeAndFrame pushed(*this);
        bind(bindings[index].name, Value::number(static_cast<double>(i) * r[1] + r[0]));
        SCAD_CHECK(sweep(bindings, index + 1, body));
      }
      return Unit{};
    }
    std::vector<Value> elements = v.iterable(iteration_cap);
    if (elements.size() > 1) made_.made += elements.size();
    for (Value& e : elements) {
      ScopeAndFrame pushed(*this);
      bind(bindings[index].name, std::move(e));
      SCAD_CHECK(sweep(bindings, index + 1, body));
    }
    return Unit{};
  }

  Result<Objects> loop_over(const std::vector<ast::Binding>& bindings, const Statement& body) {
    Objects out;
    SCAD_CHECK(sweep(bindings, 0, [&]() -> Result<Unit> {
      SCAD_TRY(objects, statement(body));
      for (Object& o : objects) out.push_back(std::move(o));
      return Unit{};
    }));
    return out;
  }

  // Appends what the item gives to out, be it nothing or many values, and calls itself for nested
  // items. Values are counted as made where an expression or an each adds them, not again when a
  // loop hands them on.
  Result<Unit> list_item(const ListItem& item, std::vector<Value>& out) {
    Deeper deeper(*this);
    if (!deeper.ok()) return unexpected(too_deep());
    SCAD_CHECK(step());
    switch (item.kind) {
      case ListItemKind::Expression: {
        SCAD_TRY(v, expression(item.value));
        out.push_back(std::move(v));
        ++made_.made;
        return Unit{};
      }
      case ListItemKind::For: {
        std::vector<Value> temporary;
        SCAD_CHECK(sweep(item.bindings, 0, [&]() { return list_item(item.parts.at(0), temporary); }));
        for (Value& v : temporary) out.push_back(std::move(v));
        return Unit{};
      }
      case ListItemKind::ForC: {
        // for (first bindings; condition; updates): the updates run in order in the loop's own
        // scope, each seeing those before it.
        ScopeAndFrame pushed(*this);
        for (const ast::Binding& b : item.bindings) {
          SCAD_TRY(v, expression(b.value));
          bind(b.name, std::move(v));
        }
        std::vector<Value> temporary;
        for (std::uint64_t round = 0;; ++round) {
          SCAD_TRY(condition, expression(item.value));
          if (!condition.is_true()) break;
          // The condition is tested first, so exactly iteration_cap rounds are allowed and the
          // error needs a condition that still holds after them. For i = 0; i < 3; i = i + 1 it is
          // tested four times and three rounds run.
          if (round == iteration_cap) {
            return unexpected(Error{"For loop counter exceeded limit"});
          }
          SCAD_CHECK(list_item(item.parts.at(0), temporary));
          for (const ast::Binding& b : item.updates) {
            SCAD_TRY(v, expression(b.value));
            bind(b.name, std::move(v));
          }
        }
        for (Value& v : temporary) out.push_back(std::move(v));
        return Unit{};
      }
      case ListItemKind::If: {
        SCAD_TRY(condition, expression(item.value));
        if (condition.is_true()) return list_item(item.parts.at(0), out);
        if (item.parts.size() > 1) return list_item(item.parts[1], out);
        return Unit{};
      }
      case ListItemKind::Let: {
        ScopeAndFrame pushed(*this);
        SCAD_CHECK(let_bindings(item.bindings));
        return list_item(item.parts.at(0), out);
      }
      case ListItemKind::Each: {
        std::vector<Value> temporary;
        // The inner item is collected first and its values are then opened one level: each [1, [2,
        // 3]] adds 1 and [2, 3].
        SCAD_CHECK(list_item(item.parts.at(0), temporary));
        for (Value& v : temporary) {
          // Lists, ranges and strings give their elements; undef gives nothing and any other
          // value stands for itself.
          if (v.is_list() || v.is_string() || v.kind() == Kind::Range) {
            for (Value& e : v.iterable(iteration_cap)) {
              out.push_back(std::move(e));
              ++made_.made;
            }
          } else if (v.kind() != Kind::Undef) {
            out.push_back(std::move(v));
            ++made_.made;
          }
          SCAD_CHECK(step());
        }
        return Unit{};
      }
    }
    return Unit{};
  }

  Value random_numbers(const Arguments& args) {
    // Argument names are ignored here and order alone counts. A wrong number of arguments, or one
    // that is not a number, gives undef.
    if (args.size() != 3 && args.size() != 4) return {};
    for (const auto& a : args) {
      if (!a.second.is_number()) return {};
    }
    std::optional<double> seed;
    if (args.size() == 4) seed = args[3].second.as_number();
    auto numbers = random::Rands::call(generator_, args[0].second.as_number(), args[1].second.as_number(),
                                       args[2].second.as_number(), seed);
    std::vector<Value> out;
    out.reserve(numbers.size());
    for (double x : numbers) out.push_back(Value::number(x));
    return Value::list(std::move(out));
  }

  // ---- expressions ----

  Result<Value> expression(const Expr& e) {
    Deeper deeper(*this);
    if (!deeper.ok()) return unexpected(too_deep());
    SCAD_CHECK(step());
    switch (e.kind) {
      case ExprKind::Number:
        return Value::number(e.number);
      case ExprKind::String:
        return Value::string(e.text);
      case ExprKind::Bool:
        return Value::boolean(e.boolean);
      case ExprKind::Undef:
        return Value{};
      case ExprKind::Variable: {
        if (!e.text.empty() && e.text[0] == '$') {
          if (const Value* v = special(e.text)) return *v;
          return Value{};
        }
        if (const Value* v = lookup(e.text, &Scope::variables)) return *v;
        // Tried after the scopes, so a program can define its own PI.
        if (e.text == "PI") return Value::number(std::numbers::pi);
        return Value{};
      }
      case ExprKind::Unary: {
        SCAD_TRY(v, expression(e.operands.at(0)));
        return unary(e.unary, std::move(v));
      }
      case ExprKind::Binary: {
        // The right side is skipped when the left decides, together with echoes or assertions in
        // it. The result is a boolean and not the operand itself.
        if (e.binary == ast::BinaryOp::Or || e.binary == ast::BinaryOp::And) {
          SCAD_TRY(left, expression(e.operands.at(0)));
          bool l = left.is_true();
          if (e.binary == ast::BinaryOp::Or && l) return Value::boolean(true);
          if (e.binary == ast::BinaryOp::And && !l) return Value::boolean(false);
          SCAD_TRY(right, expression(e.operands.at(1)));
          return Value::boolean(right.is_true());
        }
        SCAD_TRY(left, expression(e.operands.at(0)));
        SCAD_TRY(right, expression(e.operands.at(1)));
        return arithmetic(e.binary, left, right);
      }
      case ExprKind::Ternary: {
        SCAD_TRY(condition, expression(e.operands.at(0)));
        // Only the chosen branch is evaluated, which is what lets a recursive function end.
        return expression(e.operands.at(condition.is_true() ? 1 : 2));
      }
      case ExprKind::List: {
        std::vector<Value> items;
        for (const ListItem& item : e.items) SCAD_CHECK(list_item(item, items));
        // The items were counted as they were made.
        made_.made -= std::min<std::uint64_t>(made_.made, items.size());
        return Value::list(std::move(items));
      }
      case ExprKind::Range: {
        // Operands are stored as start, end, step, though the step is written in the middle:
        // [0:2:10] has 0, 10 and 2. A part that is not a number becomes NaN.
        SCAD_TRY(start, expression(e.operands.at(0)));
        SCAD_TRY(end, expression(e.operands.at(1)));
        double step_value = 1;
        if (e.has_step) {
          SCAD_TRY(s, expression(e.operands.at(2)));
          step_value = s.is_number() ? s.as_number() : std::numeric_limits<double>::quiet_NaN();
        }
        auto num = [](const Value& v) { return v.is_number() ? v.as_number() : std::numeric_limits<double>::quiet_NaN(); };
        return Value::range(num(start), step_value, num(end));
      }
      case ExprKind::Index: {
        SCAD_TRY(base, expression(e.operands.at(0)));
        SCAD_TRY(index, expression(e.operands.at(1)));
        return index_into(base, index);
      }
      case ExprKind::Member: {
        SCAD_TRY(base, expression(e.operands.at(0)));
        if (e.text == "x") return index_into(base, Value::number(0));
        if (e.text == "y") return index_into(base, Value::number(1));
        if (e.text == "z") return index_into(base, Value::number(2));
        return Value{};
      }
      case ExprKind::Call:
        return call(e);
      case ExprKind::Let: {
        ScopeAndFrame pushed(*this);
        SCAD_CHECK(let_bindings(e.bindings));
        return expression(e.operands.at(0));
      }
      case ExprKind::Assert: {
        SCAD_CHECK(check_assertion(e.arguments));
        if (e.operands.empty()) return Value{};
        return expression(e.operands[0]);
      }
      case ExprKind::Echo: {
        SCAD_TRY(text, render_arguments(e.arguments));
        output_.lines.push_back("ECHO: " + text);
        if (e.operands.empty()) return Value{};
        return expression(e.operands[0]);
      }
      case ExprKind::FunctionLiteral: {
        // The function value takes the parameters and a copy of the body but no environment; call
        // supplies one from the place where it is called.
        auto f = std::make_shared<value::Function>();
        f->parameters = e.parameters;
        f->body = std::make_shared<const Expr>(e.operands.at(0));
        return Value::function(std::move(f));
      }
    }
    return Value{};
  }

  Result<Value> call(const Expr& e) {
    const Expr& callee = e.operands.at(0);
    if (callee.kind == ExprKind::Variable) {
      // User functions come first and can replace a builtin. rands is caught next because it draws
      // on generator_, which builtin::call is not given. The builtins follow, so a variable
      // holding a function is reached only under a name that none of these use.
      if (auto* def = lookup(callee.text, &Scope::functions)) {
        std::shared_ptr<const FunctionDef> held = *def;
        SCAD_TRY(args, evaluate_arguments(e.arguments));
        return enter_function(*held, args);
      }
      if (callee.text == "rands") {
        SCAD_TRY(args, evaluate_arguments(e.arguments));
        return random_numbers(args);
      }
      if (builtin::is_builtin(callee.text)) {
        SCAD_TRY(args, evaluate_arguments(e.arguments));
        return builtin::call(callee.text, args);
      }
    }
    SCAD_TRY(f, expression(callee));
    // Calling something that is not a function gives undef, and the arguments are left
    // unevaluated.
    if (f.kind() != Kind::Function) return Value{};
    SCAD_TRY(args, evaluate_arguments(e.arguments));
    auto function = f.as_function();
    FunctionDef def;
    def.library = library_;
    def.environment = here();
    def.parameters = function->parameters;
    def.body = function->body;
    return enter_function(def, args);
  }

  Limits limits_;
  // Index of the library that lookup falls back on; empty means the main program's scope.
  std::optional<std::uint64_t> library_;
  std::deque<Scope> scopes_;
  std::vector<Window> windows_;
  std::vector<Frame> frames_;
  std::deque<Children> children_;  // a deque: running child statements are borrowed from it
  // Number of entries of children_ that children() may still use. It is lower than the size of
  // children_ while child statements run.
  std::uint64_t children_limit_ = 0;
  Output output_;
  std::vector<Scope> libraries_;
  std::uint32_t depth_ = 0;
  random::Mt19937 generator_{5489};
  std::uint64_t steps_ = 0;
  std::uint64_t objects_ = 0;
  value::MadeCounter made_;
  std::uint32_t native_ = 0;
};

}  // namespace

// Gives one entry per parameter, in parameter order. A named argument wins, the first if repeated;
// otherwise parameter i takes the unnamed argument at position i. For f(a, b) called as f(b = 1,
// 5), a is 5 and b is 1. An entry without a value means nothing was given, which bind_arguments
// tells apart from a given undef. Surplus arguments and unknown names are left out.
std::vector<std::pair<std::string, std::optional<Value>>> bind_parameters(const std::vector<ast::Parameter>& parameters,
                                                                          const Arguments& arguments) {
  std::vector<const Value*> positional;
  for (const auto& a : arguments) {
    if (!a.first) positional.push_back(&a.second);
  }
  std::vector<std::pair<std::string, std::optional<Value>>> out;
  out.reserve(parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    std::optional<Value> v;
    for (const auto& a : arguments) {
      if (a.first && *a.first == parameters[i].name) {
        v = a.second;
        break;
      }
    }
    if (!v && i < positional.size()) v = *positional[i];
    out.emplace_back(parameters[i].name, std::move(v));
  }
  return out;
}

Result<Output> evaluate_sources(const source::Sources& sources, const Limits& limits) {
  std::optional<Result<Output>> result;
  if (!deep_stack::run([&] {
        // The interpreter is built and destroyed on the deep stack, so its teardown has that room
        // too. The result lies outside the lambda and is filled before run returns true.
        Interpreter interpreter(sources.libraries.size(), limits);
        result.emplace(interpreter.run(sources));
      })) {
    return unexpected(Error{"no thread could be started for the program"});
  }
  return std::move(*result);
}

}  // namespace orvalinth_openscad::eval
