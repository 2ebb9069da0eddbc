/*
 * Builds, copies, compares and destroys DataType values, where an aggregate owns its element type
 * through a unique_ptr and so forms a singly linked chain. The factory functions set the kind
 * together with the payload that kind uses. Copying, comparing and destroying walk the chain in
 * loops, so stack use does not grow with nesting depth.
 */
#include "orvalinth_express/ast.hpp"

#include "orvalinth/fault.hpp"

namespace orvalinth_express::ast {

DataType DataType::simple(Kind kind) {
  // A named kind needs a name and an aggregate needs an element, so both must come from their own
  // factories.
  if (kind == Kind::named || kind == Kind::aggregate) orvalinth::fault("DataType::simple of a compound kind");
  DataType type;
  type.kind_ = kind;
  return type;
}

DataType DataType::named(std::string name) {
  DataType type;
  type.kind_ = Kind::named;
  type.name_ = std::move(name);
  return type;
}

DataType DataType::aggregate(Aggregate aggregate) {
  DataType type;
  type.kind_ = Kind::aggregate;
  type.aggregate_ = std::make_unique<Aggregate>(std::move(aggregate));
  return type;
}

DataType::DataType(const DataType& other) : kind_(other.kind_), name_(other.name_) {
  // Copy a chain of nested aggregates level by level, without recursion.
  const DataType* from = &other;
  DataType* to = this;
  while (from->aggregate_) {
    to->aggregate_ = std::make_unique<Aggregate>();
    to->aggregate_->kind = from->aggregate_->kind;
    const DataType& next = from->aggregate_->element;
    DataType& into = to->aggregate_->element;
    into.kind_ = next.kind_;
    into.name_ = next.name_;
    from = &next;
    to = &into;
  }
}

DataType& DataType::operator=(const DataType& other) {
  if (this != &other) {
    // Copying first leaves this value intact if an allocation throws, and still works when other
    // is an element inside this value's own chain.
    DataType copy(other);
    *this = std::move(copy);
  }
  return *this;
}

DataType::~DataType() {
  // Unlink nested aggregates one level at a time so that a very deep chain does not recurse.
  while (aggregate_ && aggregate_->element.aggregate_) {
    std::unique_ptr<Aggregate> inner = std::move(aggregate_->element.aggregate_);
    // The outgoing outer level has already lost its inner link, so its destructor finds nothing to
    // unlink.
    aggregate_ = std::move(inner);
  }
}

bool operator==(const DataType& a, const DataType& b) {
  const DataType* x = &a;
  const DataType* y = &b;
  for (;;) {
    if (x->kind_ != y->kind_ || x->name_ != y->name_) return false;
    if (x->kind_ != DataType::Kind::aggregate) return true;
    if (!x->aggregate_ || !y->aggregate_) return x->aggregate_ == y->aggregate_;
    if (x->aggregate_->kind != y->aggregate_->kind) return false;
    x = &x->aggregate_->element;
    y = &y->aggregate_->element;
  }
}

}  // namespace orvalinth_express::ast
