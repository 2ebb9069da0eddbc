#pragma once
// A shared exact body of any type, as the document hands it out.
//
// The handle owns one strong reference to a `Counted<const T>` block and remembers T by an
// address that is unique per type. Taking the body back out (`as<T>`) gives the very same
// block with one more reference: nothing is copied, so a `TrimmedBrep` handed out by the
// document is the block the C interface later passes to hosts and to the kernel.
//
// T may be incomplete where a handle is made or read: the block is released through
// `counted_destroy<T>`, which the component that owns T specialises.

#include <cstdint>
#include <utility>

#include "orvalinth/counted.hpp"

namespace orvalinth {

namespace detail {
// One object per body type; its address names the type inside this library.
template <class T>
inline constexpr char body_type_tag = 0;

template <class T>
void release_body(const void* value) noexcept {
  Counted<const T>::release_raw(static_cast<const T*>(value));
}
template <class T>
void retain_body(const void* value) noexcept {
  Counted<const T> extra = Counted<const T>::retain_raw(static_cast<const T*>(value));
  (void)extra.into_raw();
}
}  // namespace detail

class BodyHandle {
 public:
  BodyHandle() noexcept = default;

  // Takes over the reference held by `body`; an empty `body` gives an empty handle.
  template <class T>
  explicit BodyHandle(Counted<const T> body) noexcept {
    if (!body) return;
    value_ = body.into_raw();
    type_ = &detail::body_type_tag<T>;
    retain_ = &detail::retain_body<T>;
    release_ = &detail::release_body<T>;
  }

  BodyHandle(const BodyHandle& other) noexcept
      : value_(other.value_), type_(other.type_), retain_(other.retain_), release_(other.release_) {
    if (value_) retain_(value_);
  }
  BodyHandle(BodyHandle&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)),
        type_(std::exchange(other.type_, nullptr)),
        retain_(other.retain_),
        release_(other.release_) {}
  BodyHandle& operator=(BodyHandle other) noexcept {
    std::swap(value_, other.value_);
    std::swap(type_, other.type_);
    std::swap(retain_, other.retain_);
    std::swap(release_, other.release_);
    return *this;
  }
  ~BodyHandle() {
    if (value_) release_(value_);
  }

  explicit operator bool() const noexcept { return value_ != nullptr; }

  // Whether the body is a T.
  template <class T>
  bool is() const noexcept {
    return value_ != nullptr && type_ == &detail::body_type_tag<T>;
  }

  // The same block with one more reference when the body is a T; an empty Counted otherwise.
  template <class T>
  Counted<const T> as() const noexcept {
    if (!is<T>()) return {};
    return Counted<const T>::retain_raw(static_cast<const T*>(value_));
  }

  // Hands this handle's own reference over when the body is a T (the handle becomes empty);
  // otherwise drops the reference and gives an empty Counted.
  template <class T>
  Counted<const T> take() noexcept {
    if (!value_) return {};
    if (!is<T>()) {
      release_(std::exchange(value_, nullptr));
      type_ = nullptr;
      return {};
    }
    type_ = nullptr;
    return Counted<const T>::adopt_raw(static_cast<const T*>(std::exchange(value_, nullptr)));
  }

  // The address of the value in its block (what C sees), or nullptr.
  const void* raw() const noexcept { return value_; }

 private:
  const void* value_ = nullptr;
  const char* type_ = nullptr;
  void (*retain_)(const void*) noexcept = nullptr;
  void (*release_)(const void*) noexcept = nullptr;
};

}  // namespace orvalinth
