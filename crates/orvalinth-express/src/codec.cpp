// The compact ("XEXP") schema form: decoder and encoder.

#include "orvalinth_express/codec.hpp"

#include <string_view>
#include <unordered_map>

#include "orvalinth/text.hpp"

namespace orvalinth_express::codec {

namespace {

// Written by Encoder and compared for equality in Decoder::header, so changing it makes blobs of
// the previous number unreadable.
constexpr unsigned char format_version = 1;

// Thrown anywhere in Reader or Decoder and caught in the free functions at the end, so the reading
// code needs no error returns.
struct DecodeFailure {
  std::string message;
};

// A bounds-checked cursor over the blob; every read past the end is "truncated".
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  unsigned char u8() {
    if (pos_ >= bytes_.size()) throw DecodeFailure{"truncated"};
    return bytes_[pos_++];
  }

  // Reads an unsigned varint, seven bits per byte with the lowest group first and the top bit
  // meaning that more follow. The bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300.
  std::uint64_t len() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      unsigned char b = u8();
      value |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80u) == 0) return value;
      // Shift 63 belongs to the tenth byte. Stopping here keeps the next shift from reaching 70,
      // which is undefined for a 64-bit value.
      if (shift == 63) throw DecodeFailure{"varint too long"};
    }
  }

  std::string_view take(std::uint64_t n) {
    // Comparing with the bytes left, rather than adding n to pos_, cannot wrap for a huge n. It
    // relies on pos_ never passing the end.
    if (n > bytes_.size() - pos_) throw DecodeFailure{"truncated"};
    std::string_view out(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

  std::size_t left() const { return bytes_.size() - pos_; }
  std::size_t pos() const { return pos_; }
  // Clamping to the end keeps left() from underflowing; a read after such a seek reports
  // "truncated".
  void seek(std::size_t pos) { pos_ = pos < bytes_.size() ? pos : bytes_.size(); }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t pos_ = 0;
};


// Walks a blob in one of two modes: the whole of it through run() or index(), which read the
// header and fill own_names_, or a single type or entity at a known offset, with a name table
// borrowed from an earlier index. In both modes names are numbers into names_, and bad input is
// reported by throwing DecodeFailure.
class Decoder {
 public:
  // names_ points at this object's own member, so a copied or moved Decoder would still refer to
  // the first one. The budget for a blob of 1000 bytes is 16 * 1000 + 65536 = 81536.
  explicit Decoder(std::span<const unsigned char> bytes)
      : in_(bytes), bytes_(bytes), names_(&own_names_), copy_budget_(16 * static_cast<std::uint64_t>(bytes.size()) + 65536) {}
  // A decoder of single items of a blob already checked by `index`, from `offset`.
  Decoder(std::span<const unsigned char> bytes, const std::vector<NameSpan>& names, std::uint32_t offset)
      : in_(bytes), bytes_(bytes), names_(&names), copy_budget_(UINT64_MAX) {
    // Starts directly at the item, past the header. The budget is unlimited here because index()
    // has already charged every reference in the blob.
    in_.seek(offset);
  }

  ast::ExpressFile run() {
    header();
    ast::ExpressFile file;
    std::uint64_t schemas = in_.len();
    for (std::uint64_t i = 0; i < schemas; ++i) file.schemas.push_back(schema());
    // The counts must account for the blob exactly; leftover bytes are an error even when all
    // schemas were read.
    if (in_.left() != 0) throw DecodeFailure{std::to_string(in_.left()) + " trailing bytes"};
    return file;
  }

  // The same walk as `run`, keeping offsets and references instead of texts.
  BlobIndex index() {
    // Must come before any position is stored, since the index keeps offsets and lengths in 32
    // bits.
    if (bytes_.size() > UINT32_MAX) throw DecodeFailure{"blob larger than 4 GiB"};
    header();
    BlobIndex out;
    std::uint64_t schemas = in_.len();
    for (std::uint64_t i = 0; i < schemas; ++i) out.schemas.push_back(index_schema());
    if (in_.left() != 0) throw DecodeFailure{std::to_string(in_.left()) + " trailing bytes"};
    // This empties the table names_ points at, so the decoder cannot resolve names afterwards and
    // is good for one index() call.
    out.names = std::move(own_names_);
    return out;
  }

  ast::TypeDef type_def() {
    ast::TypeDef t;
    t.name = name();
    // The tag equals the position of the alternative in the underlying variant, because Encoder
    // writes index(). Reordering that variant would change the format.
    unsigned char kind = in_.u8();
    if (kind == 0)
      t.underlying = ast::Enumeration{name_list()};
    else if (kind == 1)
      t.underlying = ast::Select{name_list()};
    else if (kind == 2)
      t.underlying = ast::DefinedType{data_type()};
    else
      throw DecodeFailure{"type kind tag " + std::to_string(kind)};
    return t;
  }

  // Reads fields in the order Encoder writes them: name, supertypes, then a count and for each
  // attribute its name, optional flag and type. Counts are not used to reserve memory, so an
  // exaggerated one ends in "truncated" instead of a huge allocation.
  ast::Entity entity() {
    ast::Entity e;
    e.name = name();
    e.supertypes = name_list();
    std::uint64_t attributes = in_.len();
    for (std::uint64_t a = 0; a < attributes; ++a) {
      ast::Attribute attr;
      attr.name = name();
      attr.optional = optional_flag();
      attr.data_type = data_type();
      e.attributes.push_back(std::move(attr));
    }
    return e;
  }

 private:
  void header() {
    if (in_.left() < 4) throw DecodeFailure{"truncated"};
    std::string_view magic = in_.take(4);
    if (magic != "XEXP") throw DecodeFailure{"not an EXPRESS schema blob"};
    unsigned char version = in_.u8();
    if (version != format_version)
      throw DecodeFailure{"schema blob version " + std::to_string(version) + ", this build reads " +
                          std::to_string(format_version)};
    std::uint64_t count = in_.len();
    // Each name takes at least its length byte, so a larger count cannot be honest.
    for (std::uint64_t i = 0; i < count; ++i) {
      std::string_view text = in_.take(in_.len());
      // Checking UTF-8 once per table entry is enough, since names read later are whole entries
      // and never parts of one.
      if (orvalinth::utf8_valid_up_to(text) != text.size()) throw DecodeFailure{"string table: " + orvalinth::utf8_problem(text)};
      // Positions are kept relative to the start of the blob, so the table can be used later by a
      // decoder made over the same bytes.
      own_names_.push_back({static_cast<std::uint32_t>(text.data() - reinterpret_cast<const char*>(bytes_.data())),
                            static_cast<std::uint32_t>(text.size())});
    }
  }

  // A name-table reference read from the blob.
  std::uint32_t ref() { return checked(in_.len()); }

  // Every reference becomes its own copy of the text. A hostile blob could name one long text
  // millions of times, so the copies may not outgrow the blob by more than a fixed factor
  // (the built-in schemas copy about three times their size).
  std::uint32_t checked(std::uint64_t index) {
    // Checked before the index is narrowed to 32 bits on return, so a large value cannot wrap
    // round to a valid entry.
    if (index >= names_->size())
      throw DecodeFailure{"string " + std::to_string(index) + " of " + std::to_string(names_->size())};
    const NameSpan& t = (*names_)[static_cast<std::size_t>(index)];
    // The charge is made per use, not per distinct name, and also while indexing, so that index()
    // and run() reject the same references. With a budget of 81536, a name of 500 bytes passes 163
    // times (81500) and fails on the next use (82000).
    copied_ += t.length;
    if (copied_ > copy_budget_)
      throw DecodeFailure{"names expand to more than " + std::to_string(copy_budget_) + " bytes"};
    return static_cast<std::uint32_t>(index);
  }

  // Does no range check of its own; the index must have come through checked().
  std::string text(std::uint32_t index) const {
    const NameSpan& t = (*names_)[index];
    return std::string(reinterpret_cast<const char*>(bytes_.data()) + t.offset, t.length);
  }

  std::string name() { return text(ref()); }

  bool optional_flag() {
    unsigned char optional = in_.u8();
    if (optional > 1) throw DecodeFailure{"optional flag " + std::to_string(optional)};
    return optional == 1;
  }

  std::vector<std::string> name_list() {
    std::uint64_t n = in_.len();
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(name());
    return out;
  }

  ast::Schema schema() {
    ast::Schema s;
    s.name = name();
    // Stored as the name number plus one, with 0 for no version: 5 means name 4. The subtraction
    // is therefore made only for values above 0.
    std::uint64_t version = in_.len();
    if (version > 0) s.version = text(checked(version - 1));
    std::uint64_t types = in_.len();
    for (std::uint64_t i = 0; i < types; ++i) s.types.push_back(type_def());
    std::uint64_t entities = in_.len();
    for (std::uint64_t i = 0; i < entities; ++i) s.entities.push_back(entity());
    return s;
  }

  // Must consume the same bytes as schema(), type_def() and entity() and apply the same checks,
  // because the lazy decoders later trust the offsets recorded here. A change to the layout has to
  // be made in both walks.
  SchemaIndex index_schema() {
    SchemaIndex s;
    s.name = ref();
    std::uint64_t version = in_.len();
    if (version > 0) s.version = checked(version - 1);
    std::uint64_t types = in_.len();
    for (std::uint64_t i = 0; i < types; ++i) {
      // Taken before the name is read, since type_def() starts with the name. The entity offsets
      // below follow the same rule.
      s.type_offsets.push_back(static_cast<std::uint32_t>(in_.pos()));
      s.type_names.push_back(ref());
      unsigned char kind = in_.u8();
      if (kind == 0 || kind == 1) {
        std::uint64_t n = in_.len();
        // The number is dropped, but the call still checks its range and charges the copy budget.
        for (std::uint64_t k = 0; k < n; ++k) ref();
      } else if (kind == 2) {
        skip_data_type();
      } else {
        throw DecodeFailure{"type kind tag " + std::to_string(kind)};
      }
    }
    std::uint64_t entities = in_.len();
    for (std::uint64_t i = 0; i < entities; ++i) {
      // The position this entity is about to take in entity_offsets and entity_names, so the first
      // one is 0.
      const auto entity = static_cast<std::uint32_t>(s.entity_offsets.size());
      s.entity_offsets.push_back(static_cast<std::uint32_t>(in_.pos()));
      s.entity_names.push_back(ref());
      std::uint64_t supers = in_.len();
      // Records a pair of supertype name and subtype position, in declaration order, so subtypes
      // can be found without decoding any entity.
      for (std::uint64_t k = 0; k < supers; ++k) s.supertypes.emplace_back(ref(), entity);
      std::uint64_t attributes = in_.len();
      for (std::uint64_t a = 0; a < attributes; ++a) {
        ref();
        optional_flag();
        skip_data_type();
      }
    }
    return s;
  }

  // Aggregates nest through their element; the chain is read first and built from the inside
  // out, so no nesting depth can exhaust the stack.
  ast::DataType data_type() {
    // Filled from the outermost aggregate inwards.
    std::vector<ast::AggregateKind> kinds;
    ast::DataType leaf;
    for (;;) {
      unsigned char tag = in_.u8();
      if (tag <= 7) {
        // Tags 0 to 7 are the numeric values of the simple kinds, so renumbering DataType::Kind
        // would change the format.
        leaf = ast::DataType::simple(static_cast<ast::DataType::Kind>(tag));
        break;
      }
      if (tag == 8) {
        leaf = ast::DataType::named(name());
        break;
      }
      if (tag != 9) throw DecodeFailure{"data type tag " + std::to_string(tag)};
      unsigned char kind = in_.u8();
      // Checked before the cast, so no value outside the four known aggregate kinds enters the
      // tree.
      if (kind > 3) throw DecodeFailure{"aggregate kind tag " + std::to_string(kind)};
      kinds.push_back(static_cast<ast::AggregateKind>(kind));
    }
    while (!kinds.empty()) {
      // Takes kinds from the back, innermost first. For the bytes 9 0 9 3 8 n, kinds is {0, 3}:
      // the named leaf is wrapped in kind 3, and that in kind 0.
      leaf = ast::DataType::aggregate(ast::Aggregate{kinds.back(), std::move(leaf)});
      kinds.pop_back();
    }
    return leaf;
  }

  // The checks of data_type without building it.
  void skip_data_type() {
    for (;;) {
      unsigned char tag = in_.u8();
      if (tag <= 7) return;
      if (tag == 8) {
        ref();
        return;
      }
      if (tag != 9) throw DecodeFailure{"data type tag " + std::to_string(tag)};
      unsigned char kind = in_.u8();
      if (kind > 3) throw DecodeFailure{"aggregate kind tag " + std::to_string(kind)};
    }
  }

  Reader in_;
  std::span<const unsigned char> bytes_;
  std::vector<NameSpan> own_names_;
  // Either own_names_ or the table of a BlobIndex owned by the caller, which must then outlive
  // this decoder.
  const std::vector<NameSpan>* names_;
  std::uint64_t copied_ = 0;
  std::uint64_t copy_budget_;
};

// The inverse of Reader::len. For 300 it writes 0x2C | 0x80 = AC and then 02; zero takes one byte.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Makes two passes over one file: the first numbers each distinct name, the second writes the
// table and then the tree with names as numbers. Both must visit the same names, as index_.at()
// throws for one the first pass missed.
class Encoder {
 public:
  std::string run(const ast::ExpressFile& file) {
    // First pass: the name table in order of first use.
    for (const ast::Schema& s : file.schemas) {
      intern(s.name);
      if (s.version) intern(*s.version);
      for (const ast::TypeDef& t : s.types) {
        intern(t.name);
        if (auto* e = std::get_if<ast::Enumeration>(&t.underlying))
          for (const auto& item : e->items) intern(item);
        else if (auto* sel = std::get_if<ast::Select>(&t.underlying))
          for (const auto& alt : sel->alternatives) intern(alt);
        else
          intern_type(std::get<ast::DefinedType>(t.underlying).type);
      }
      for (const ast::Entity& e : s.entities) {
        intern(e.name);
        for (const auto& super : e.supertypes) intern(super);
        for (const ast::Attribute& a : e.attributes) {
          intern(a.name);
          intern_type(a.data_type);
        }
      }
    }
    std::string out = "XEXP";
    out += static_cast<char>(format_version);
    put_varint(out, order_.size());
    for (const std::string* n : order_) {
      put_varint(out, n->size());
      out += *n;
    }
    put_varint(out, file.schemas.size());
    for (const ast::Schema& s : file.schemas) {
      ref(out, s.name);
      // Shifted by one to leave 0 free for a schema without a version.
      if (s.version)
        put_varint(out, index_.at(*s.version) + 1);
      else
        put_varint(out, 0);
      put_varint(out, s.types.size());
      for (const ast::TypeDef& t : s.types) {
        ref(out, t.name);
        out += static_cast<char>(t.underlying.index());
        if (auto* e = std::get_if<ast::Enumeration>(&t.underlying))
          refs(out, e->items);
        else if (auto* sel = std::get_if<ast::Select>(&t.underlying))
          refs(out, sel->alternatives);
        else
          type(out, std::get<ast::DefinedType>(t.underlying).type);
      }
      put_varint(out, s.entities.size());
      for (const ast::Entity& e : s.entities) {
        ref(out, e.name);
        refs(out, e.supertypes);
        put_varint(out, e.attributes.size());
        for (const ast::Attribute& a : e.attributes) {
          ref(out, a.name);
          out += static_cast<char>(a.optional ? 1 : 0);
          type(out, a.data_type);
        }
      }
    }
    return out;
  }

 private:
  void intern(const std::string& n) {
    // The number is the size of order_ before the push, so index_ and order_ stay in step, and a
    // repeated name changes neither. order_ keeps pointers into the file being encoded, which must
    // stay unchanged until run() returns.
    if (index_.emplace(n, order_.size()).second) order_.push_back(&n);
  }
  // Only the innermost element can carry a name; simple types add nothing to the table.
  void intern_type(const ast::DataType& t) {
    const ast::DataType* d = &t;
    while (d->kind() == ast::DataType::Kind::aggregate) d = &d->aggregate()->element;
    if (d->kind() == ast::DataType::Kind::named) intern(d->name());
  }
  void ref(std::string& out, const std::string& n) { put_varint(out, index_.at(n)); }
  void refs(std::string& out, const std::vector<std::string>& list) {
    put_varint(out, list.size());
    for (const auto& n : list) ref(out, n);
  }
  // Writes a tag 9 and a kind byte per aggregate level, outermost first, and then the leaf. It
  // loops for the same reason the decoder does, to keep deep nesting off the stack.
  void type(std::string& out, const ast::DataType& t) {
    const ast::DataType* d = &t;
    while (d->kind() == ast::DataType::Kind::aggregate) {
      out += static_cast<char>(9);
      out += static_cast<char>(d->aggregate()->kind);
      d = &d->aggregate()->element;
    }
    // Written as the enum's own number: the decoder expects 0 to 7 for simple types and 8,
    // followed by a name, for a named one.
    out += static_cast<char>(d->kind());
    if (d->kind() == ast::DataType::Kind::named) ref(out, d->name());
  }

  std::unordered_map<std::string, std::size_t> index_;
  std::vector<const std::string*> order_;
};

}  // namespace

orvalinth::Result<ast::ExpressFile, error::Error> decode(std::span<const unsigned char> bytes) {
  try {
    return Decoder(bytes).run();
  } catch (DecodeFailure& failure) {
    return orvalinth::unexpected(error::Error::decode(std::move(failure.message)));
  }
}

orvalinth::Result<BlobIndex, error::Error> index(std::span<const unsigned char> bytes) {
  try {
    return Decoder(bytes).index();
  } catch (DecodeFailure& failure) {
    return orvalinth::unexpected(error::Error::decode(std::move(failure.message)));
  }
}

// The offset must be one of type_offsets in an index made from these same bytes; elsewhere it
// would decode unrelated data.
ast::TypeDef decode_type(std::span<const unsigned char> bytes, const BlobIndex& index, std::uint32_t offset) {
  try {
    return Decoder(bytes, index.names, offset).type_def();
  } catch (DecodeFailure&) {
    return {};  // not reached for a blob that `index` accepted
  }
}

// Takes its offset from entity_offsets, under the same condition as decode_type.
ast::Entity decode_entity(std::span<const unsigned char> bytes, const BlobIndex& index, std::uint32_t offset) {
  try {
    return Decoder(bytes, index.names, offset).entity();
  } catch (DecodeFailure&) {
    return {};  // not reached for a blob that `index` accepted
  }
}

// Each call needs a fresh Encoder, since index_ and order_ are not cleared between runs.
std::string encode(const ast::ExpressFile& file) { return Encoder().run(file); }

}  // namespace orvalinth_express::codec
