#pragma once
// The STEP physical file parser: fills a StepModel from UTF-8 text in one pass. Nested lists are parsed with
// an explicit frame stack, not recursion, so nesting depth costs memory linear in the input only.

#include <string>
#include <string_view>
#include <vector>

#include "orvalinth/result.hpp"
#include "orvalinth_step/lexer.hpp"
#include "orvalinth_step/model.hpp"

namespace orvalinth_step::parser {

class Parser {
 public:
  // With `skip_bad_instances`, a malformed instance of a DATA section is dropped and reading goes
  // on at the next one (see `skip_instance`); the store's `syntax_note` then says how many were
  // dropped and why the first one was. Otherwise the first error ends the parse.
  explicit Parser(std::string_view text, bool skip_bad_instances = false)
      : lexer_(text), text_(text), text_size_(text.size()), skip_bad_instances_(skip_bad_instances) {}

  // Parses the whole text; the finished store or the first error.
  orvalinth::Result<model::StepModel, Error> run();
  // After a run without an error: whether the whole text is UTF-8, as far as the parser read it
  // (checked by the lexer where bytes above 0x7F may stand) and beyond, where it stopped.
  bool text_is_utf8() const noexcept;

 private:
  // Each step returns false on failure, with the error in `error_`.
  bool advance(lexer::Tok& t);
  bool expect(lexer::TokKind wanted);
  bool value_list(ValueSpan& out);
  bool header_section();
  bool data_section();
  bool instance(EntityId id);
  bool skip_instance(std::size_t record_start);
  std::size_t next_instance_start(std::size_t from) const;
  bool fail(std::string message);
  bool fail_at(std::string message, std::size_t offset);
  bool close_span(std::size_t height, ValueSpan& out);
  Sym intern_type(std::string_view name);
  Sym intern_enum(std::string_view name);
  void finish();
  void reserve(std::size_t bytes);

  // The last names seen, as written (views into the text), by a cheap unseeded hash of their
  // bytes: a file names a few dozen types and enumerations millions of times, and a hit costs a
  // compare instead of the interner's keyed hash. A collision only replaces a slot, so crafted
  // names fall back on the interner and cannot make a lookup slower than it.
  struct Cached {
    std::string_view text;
    Sym sym = 0;
  };
  static constexpr std::size_t cache_slots = 256;
  static std::size_t cache_slot(std::string_view name) noexcept;

  struct Frame {
    std::size_t height;
    bool typed;
    Sym sym;
  };

  lexer::Lexer lexer_;
  std::string_view text_;
  std::size_t text_size_;
  model::StepModel model_;
  std::vector<Value> stack_;
  std::vector<Frame> frames_;
  std::string upper_;
  Cached type_cache_[cache_slots];
  Cached enum_cache_[cache_slots];
  std::size_t last_end_ = 0;
  std::size_t read_end_ = 0;  // the end of the text the lexer read without an error
  std::optional<Error> error_;
  // Lenient reading: the arena sizes when the current instance began (taken back when it fails),
  // the instances dropped, the first one's error, the bytes the failed attempts read, and whether
  // the dropped text was UTF-8.
  bool skip_bad_instances_ = false;
  std::size_t values_mark_ = 0;
  std::size_t text_mark_ = 0;
  std::size_t skipped_ = 0;
  std::optional<Error> first_skip_;
  std::size_t failed_reading_ = 0;
  bool skipped_is_utf8_ = true;
};

}  // namespace orvalinth_step::parser
