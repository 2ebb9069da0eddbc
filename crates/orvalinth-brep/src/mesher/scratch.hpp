#pragma once
// Working storage shared by the faces one meshing call meshes. A face's fill builds large
// temporary tables; made afresh face after face, each one is new memory that the system maps
// and faults in page by page (and returns again when it is freed). A Pool lives for one meshing
// call and keeps such objects; each face borrows a Store from it for as long as it is meshed, on
// whichever thread meshes it, and the code below reaches the Store of its thread through
// `current()`. Nothing is kept once the Pool ends with its call.
//
// An object taken from a Store is out of it until it is given back: code that runs nested on the
// same thread (a worker helping another task while it waits) finds it out and makes its own.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "orvalinth/short_lock.hpp"

namespace orvalinth_brep::scratch {

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The kept T, or null when none is kept (never made, or out).
  template <class T>
  std::unique_ptr<T> take() {
    for (Item& item : items_)
      if (item.tag == tag<T>() && item.object) return std::unique_ptr<T>(static_cast<T*>(item.object.release()));
    return nullptr;
  }
  // Keeps `object` for the next take<T>().
  template <class T>
  void give(std::unique_ptr<T> object) {
    if (!object) return;
    for (Item& item : items_)
      if (item.tag == tag<T>() && !item.object) {
        item.object = Owned(object.release(), &destroy<T>);
        return;
      }
    items_.push_back({tag<T>(), Owned(object.release(), &destroy<T>)});
  }

 private:
  using Owned = std::unique_ptr<void, void (*)(void*)>;
  struct Item {
    const void* tag;
    Owned object;
  };
  template <class T>
  static const void* tag() {
    static const char mark = 0;
    return &mark;
  }
  template <class T>
  static void destroy(void* p) {
    delete static_cast<T*>(p);
  }
  std::vector<Item> items_;
};

namespace detail {
inline thread_local Store* lent = nullptr;
}

// The Store lent to this thread's face, or null outside a meshing call.
inline Store* current() noexcept { return detail::lent; }

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Lends a Store to the calling thread while it lives (the thread's previous one comes back
  // after). A Pool holds as many Stores as faces were ever meshed at once under it.
  class Lease {
   public:
    explicit Lease(Pool& pool) : pool_(pool), previous_(detail::lent) {
      {
        const std::lock_guard held(pool_.lock_);
        if (!pool_.free_.empty()) {
          store_ = std::move(pool_.free_.back());
          pool_.free_.pop_back();
        }
      }
      if (!store_) store_ = std::make_unique<Store>();
      detail::lent = store_.get();
    }
    ~Lease() {
      detail::lent = previous_;
      const std::lock_guard held(pool_.lock_);
      // Without room to keep it the Store simply ends here.
      try {
        pool_.free_.push_back(std::move(store_));
      } catch (...) {
      }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    Pool& pool_;
    std::unique_ptr<Store> store_;
    Store* previous_;
  };

 private:
  orvalinth::ShortLock lock_;
  std::vector<std::unique_ptr<Store>> free_;
};

// A T borrowed from the thread's Store for the life of this object, or one of its own when the
// thread has no Store or its T is out. `reset(T&)` readies a borrowed T for its new use.
template <class T>
class Borrowed {
 public:
  template <class Reset>
  explicit Borrowed(Reset&& reset) : store_(current()) {
    if (store_) object_ = store_->take<T>();
    if (object_)
      reset(*object_);
    else
      object_ = std::make_unique<T>();
  }
  ~Borrowed() {
    if (!store_) return;
    try {
      store_->give(std::move(object_));
    } catch (...) {  // no room to keep it: it ends here
    }
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  T& operator*() const noexcept { return *object_; }
  T* operator->() const noexcept { return object_.get(); }

 private:
  Store* store_;
  std::unique_ptr<T> object_;
};

}  // namespace orvalinth_brep::scratch
