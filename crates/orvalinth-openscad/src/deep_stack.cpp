/*
 * Starts one pthread with an enlarged stack for an outermost call and joins it; a thread-local
 * flag marks that thread so that nested calls stay on it.
 */
#include "deep_stack.hpp"

#include <pthread.h>

namespace orvalinth_openscad::deep_stack {

namespace {

thread_local bool on_deep_stack = false;

void* run_work(void* raw) {
  on_deep_stack = true;
  (*static_cast<const std::function<void()>*>(raw))();
  return nullptr;
}

}  // namespace

bool run(const std::function<void()>& work) {
  if (on_deep_stack) {
    work();
    return true;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                 pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  // The thread borrows work by pointer, so the caller must wait here until it ends.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace orvalinth_openscad::deep_stack
