#include "orvalinth/threads.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>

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
thread_local const char thread_mark_byte = 0;

}  // namespace

SharedWork* SharedWork::current() noexcept { return current_work; }

const void* SharedWork::thread_mark() noexcept { return &thread_mark_byte; }

bool SharedWork::help_owner(const void* owner) {
  SharedWork* work = current_work;
  if (work == nullptr || owner == nullptr || owner == thread_mark()) return false;
  work->help_once(owner);
  return true;
}

SharedWork::Batch* SharedWork::served_batch(std::vector<const void*>& marks) {
  for (std::size_t k = 0; k < marks.size(); ++k)
    for (const Batch* b : open_)
      if (b->owner == marks[k])
        for (const void* h : b->helpers)
          if (std::find(marks.begin(), marks.end(), h) == marks.end()) marks.push_back(h);
  for (Batch* b : open_)
    if (b->next.load(std::memory_order_relaxed) < b->count && std::find(marks.begin(), marks.end(), b->owner) != marks.end())
      return b;
  return nullptr;
}

void SharedWork::run_one(Batch& batch, std::unique_lock<std::mutex>& guard) {
  ++batch.attached;
  batch.helpers.push_back(thread_mark());
  guard.unlock();
  std::size_t ran = 0;
  if (const std::size_t i = batch.next.fetch_add(1, std::memory_order_relaxed); i < batch.count) {
    run_task(batch, i);
    ran = 1;
  }
  guard.lock();
  detach(batch, ran);
}

void SharedWork::detach(Batch& batch, std::size_t ran) {
  batch.done += ran;
  --batch.attached;
  batch.helpers.erase(std::find(batch.helpers.begin(), batch.helpers.end(), thread_mark()));
  if (batch.done == batch.count && batch.attached == 0) changed_.notify_all();
}

void SharedWork::help_once(const void* owner) {
  std::unique_lock guard(lock_);
  std::vector<const void*> marks{owner};
  if (Batch* batch = served_batch(marks)) {
    run_one(*batch, guard);
    return;
  }
  // New batches wake the wait; what the caller waits for is asked again after it.
  changed_.wait_for(guard, std::chrono::microseconds(200));
}

void SharedWork::run_task(Batch& batch, std::size_t i) {
  try {
    batch.run(batch.context, i);
  } catch (...) {
    std::lock_guard guard(lock_);
    if (!batch.fault || i < batch.fault_index) {
      batch.fault = std::current_exception();
      batch.fault_index = i;
    }
  }
}

SharedWork::Member::Member(SharedWork& work) noexcept : work_(work), outer_(current_work) { current_work = &work; }

SharedWork::Member::~Member() {
  work_.help_until_all_ended();
  current_work = outer_;
}

std::size_t SharedWork::drain(Batch& batch) {
  std::size_t ran = 0;
  for (std::size_t i = batch.next.fetch_add(1, std::memory_order_relaxed); i < batch.count;
       i = batch.next.fetch_add(1, std::memory_order_relaxed)) {
    run_task(batch, i);
    ++ran;
  }
  return ran;
}

void SharedWork::post_and_run(Batch& batch) {
  if (batch.count == 0) return;
  batch.owner = thread_mark();
  {
    std::lock_guard guard(lock_);
    open_.push_back(&batch);
  }
  changed_.notify_all();
  const std::size_t ran = drain(batch);
  std::unique_lock guard(lock_);
  batch.done += ran;
  // Helpers still attached hold claimed tasks (or are about to find none left). Meanwhile the
  // batches they post, which those tasks wait for, are worked on here too.
  std::vector<const void*> marks;
  while (!(batch.done == batch.count && batch.attached == 0)) {
    marks = batch.helpers;
    if (Batch* nested = marks.empty() ? nullptr : served_batch(marks))
      run_one(*nested, guard);
    else
      changed_.wait(guard);
  }
  std::erase(open_, &batch);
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
    batch->helpers.push_back(thread_mark());
    guard.unlock();
    const std::size_t ran = drain(*batch);
    guard.lock();
    detach(*batch, ran);
  }
}

}  // namespace orvalinth
