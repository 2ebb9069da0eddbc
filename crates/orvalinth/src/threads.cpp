#include "orvalinth/threads.hpp"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>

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

void reserve_thread_heap(std::size_t bytes) noexcept {
#ifdef __GLIBC__
  // glibc gives each thread its own heap and grows it by what each allocation lacks, a page or
  // two at a time; every step is an mprotect, which takes the process's address-space lock for
  // writing and so stalls the page faults of every other thread meanwhile. Eight threads
  // meshing a large assembly made some three thousand such steps, a tenth of the run's time.
  // One allocation of the whole size grows the heap in one step; once it is freed the room
  // stays mapped for the thread's later allocations (its pages are only touched as they are
  // used).
  //
  // That holds only for sizes below the allocator's threshold for blocks mapped on their own.
  // glibc raises that threshold to the size of a mapped block once such a block is freed, so a
  // block somewhat larger than the reservation is taken and freed first, once per process; a
  // process that set the threshold itself keeps it, and the reservation is then mapped and
  // unmapped to no effect.
  //
  // The room is also marked for huge pages (2 MB on x86-64) where the kernel's transparent huge
  // pages allow it: a mesher's working tables are large, freshly touched and short-lived, and a
  // fault per 4 KB page of them took an eighth to a half of a body's meshing on one thread (on a
  // virtual machine, where each fault goes through the host). The cost is memory: a 2 MB page
  // is resident whole once touched, a few MB more per thread at most.
  //
  // At most two blocks of at most 16 MB each: glibc raises its threshold no higher than 32 MB,
  // and trims a heap whose free room at the top reaches twice the threshold. Taken one after the
  // other, the blocks lie one after the other at the heap's top; freed, they join into one room.
  constexpr std::size_t largest_block = std::size_t{16} << 20;
  const std::size_t count = bytes > largest_block ? 2 : 1;
  const std::size_t block_size = std::min((bytes + count - 1) / count, largest_block);
  static std::once_flag raised;
  std::call_once(raised, [block_size] {
    // volatile: the compiler would otherwise drop an allocation that is never used.
    void* volatile block = std::malloc(block_size + block_size / 2);
    std::free(block);
  });
  void* volatile blocks[2] = {};
  for (std::size_t k = 0; k < count; ++k) {
    blocks[k] = std::malloc(block_size);
    if (blocks[k] == nullptr) continue;
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(blocks[k]);
    // Whole huge pages within the block only: the advice applies to whole pages of the mapping,
    // and the block's neighbours are not ours to mark.
    const std::uintptr_t first = (at + huge - 1) & ~(huge - 1), last = (at + block_size) & ~(huge - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  for (std::size_t k = 0; k < count; ++k) std::free(blocks[k]);
#else
  (void)bytes;
#endif
}

namespace {

thread_local SharedWork* current_work = nullptr;
thread_local const char thread_mark_byte = 0;
thread_local std::uint64_t thread_posts = 0;

}  // namespace

SharedWork* SharedWork::current() noexcept { return current_work; }

const void* SharedWork::thread_mark() noexcept { return &thread_mark_byte; }

std::uint64_t SharedWork::posts_so_far() noexcept { return thread_posts; }

bool SharedWork::help_owner(Since since) {
  SharedWork* work = current_work;
  if (work == nullptr || since.thread == nullptr || since.thread == thread_mark()) return false;
  work->help_once(since);
  return true;
}

SharedWork::Batch* SharedWork::served_batch(std::vector<Since>& from) {
  const auto serves = [&](const Batch* b, std::size_t upto) {
    for (std::size_t k = 0; k < upto; ++k)
      if (b->owner == from[k].thread && b->number > from[k].posts) return true;
    return false;
  };
  for (std::size_t k = 0; k < from.size(); ++k)
    for (const Batch* b : open_)
      if (b->owner == from[k].thread && b->number > from[k].posts)
        for (const Since& h : b->helpers)
          if (std::find(from.begin(), from.end(), h) == from.end()) from.push_back(h);
  for (Batch* b : open_)
    if (b->next.load(std::memory_order_relaxed) < b->count && serves(b, from.size())) return b;
  return nullptr;
}

void SharedWork::run_one(Batch& batch, std::unique_lock<std::mutex>& guard) {
  ++batch.attached;
  batch.helpers.push_back({thread_mark(), thread_posts});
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
  // The latest attachment of this thread (one attached again from inside a task of the same
  // batch leaves the inner one first).
  for (std::size_t k = batch.helpers.size(); k-- > 0;)
    if (batch.helpers[k].thread == thread_mark()) {
      batch.helpers.erase(batch.helpers.begin() + static_cast<std::ptrdiff_t>(k));
      break;
    }
  if (batch.done == batch.count && batch.attached == 0) changed_.notify_all();
}

void SharedWork::help_once(Since since) {
  std::unique_lock guard(lock_);
  std::vector<Since> from{since};
  if (Batch* batch = served_batch(from)) {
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
  batch.number = ++thread_posts;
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
  std::vector<Since> from;
  while (!(batch.done == batch.count && batch.attached == 0)) {
    from = batch.helpers;
    if (Batch* nested = from.empty() ? nullptr : served_batch(from))
      run_one(*nested, guard);
    else
      changed_.wait(guard);
  }
  std::erase(open_, &batch);
  if (batch.fault) std::rethrow_exception(batch.fault);
}

SharedWork::Batch* SharedWork::open_batch() const {
  for (Batch* b : open_)
    if (b->next.load(std::memory_order_relaxed) < b->count) return b;
  return nullptr;
}

void SharedWork::drain_attached(Batch& batch, std::unique_lock<std::mutex>& guard) {
  ++batch.attached;
  batch.helpers.push_back({thread_mark(), thread_posts});
  guard.unlock();
  const std::size_t ran = drain(batch);
  guard.lock();
  detach(batch, ran);
}

bool SharedWork::help_open() {
  SharedWork* work = current_work;
  if (work == nullptr) return false;
  std::unique_lock guard(work->lock_);
  Batch* batch = work->open_batch();
  if (batch == nullptr) return false;
  work->drain_attached(*batch, guard);
  return true;
}

void SharedWork::help_until_all_ended() {
  std::unique_lock guard(lock_);
  --members_;
  changed_.notify_all();
  while (true) {
    Batch* batch = nullptr;
    changed_.wait(guard, [&] {
      batch = open_batch();
      return batch != nullptr || members_ == 0;
    });
    if (batch == nullptr) return;
    drain_attached(*batch, guard);
  }
}

}  // namespace orvalinth
