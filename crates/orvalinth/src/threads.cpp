#include "orvalinth/threads.hpp"

#include <sched.h>

namespace orvalinth {

std::size_t available_parallelism() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::thread::hardware_concurrency();
}

namespace {

thread_local SharedWork* current_work = nullptr;

}  // namespace

SharedWork* SharedWork::current() noexcept { return current_work; }

SharedWork::Member::Member(SharedWork& work) noexcept : work_(work), outer_(current_work) { current_work = &work; }

SharedWork::Member::~Member() {
  work_.help_until_all_ended();
  current_work = outer_;
}

std::size_t SharedWork::drain(Batch& batch) {
  std::size_t ran = 0;
  for (std::size_t i = batch.next.fetch_add(1, std::memory_order_relaxed); i < batch.count;
       i = batch.next.fetch_add(1, std::memory_order_relaxed)) {
    try {
      batch.run(batch.context, i);
    } catch (...) {
      std::lock_guard guard(lock_);
      if (!batch.fault || i < batch.fault_index) {
        batch.fault = std::current_exception();
        batch.fault_index = i;
      }
    }
    ++ran;
  }
  return ran;
}

void SharedWork::post_and_run(Batch& batch) {
  if (batch.count == 0) return;
  {
    std::lock_guard guard(lock_);
    open_.push_back(&batch);
  }
  changed_.notify_all();
  const std::size_t ran = drain(batch);
  std::unique_lock guard(lock_);
  std::erase(open_, &batch);
  batch.done += ran;
  // Helpers still attached hold claimed tasks (or are about to find none left).
  changed_.wait(guard, [&] { return batch.done == batch.count && batch.attached == 0; });
  if (batch.fault) std::rethrow_exception(batch.fault);
}

void SharedWork::help_until_all_ended() {
  std::unique_lock guard(lock_);
  --members_;
  changed_.notify_all();
  while (true) {
    Batch* batch = nullptr;
    changed_.wait(guard, [&] {
      for (Batch* b : open_)
        if (b->next.load(std::memory_order_relaxed) < b->count) {
          batch = b;
          return true;
        }
      return members_ == 0;
    });
    if (batch == nullptr) return;
    ++batch->attached;
    guard.unlock();
    const std::size_t ran = drain(*batch);
    guard.lock();
    batch->done += ran;
    --batch->attached;
    if (batch->done == batch->count && batch->attached == 0) changed_.notify_all();
  }
}

}  // namespace orvalinth
