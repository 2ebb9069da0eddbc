#pragma once
// Scoped worker threads: none outlives the call that started it.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace orvalinth {

// The number of processors this process may run on (sched_getaffinity, else
// hardware_concurrency); 0 when unknown.
std::size_t available_parallelism() noexcept;

// For a thread about to do a large share of a run's allocations: has its heap take room for
// `bytes` in one step, where the allocator would otherwise grow a thread's heap a page or two
// at a time, and marks that room for huge pages (see threads.cpp). Nothing is kept allocated;
// without glibc it does nothing.
void reserve_thread_heap(std::size_t bytes) noexcept;

namespace detail {

// Runs `work(w)` for w from `first` to `last` on started threads and `on_caller()` on the
// calling thread meanwhile; all have ended when the call returns. The first fault raised by any
// of them is raised again on the caller after all have ended.
template <class Work, class OnCaller>
void run_started_beside(std::size_t first, std::size_t last, Work& work, OnCaller&& on_caller) {
  std::exception_ptr fault;
  std::mutex guard;
  const auto keep = [&] {
    std::lock_guard lock(guard);
    if (!fault) fault = std::current_exception();
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(last - first + 1);
    for (std::size_t w = first; w <= last; ++w) {
      threads.emplace_back([&, w] {
        try {
          work(w);
        } catch (...) {
          keep();
        }
      });
    }
    try {
      on_caller();
    } catch (...) {
      keep();
    }
  }  // joined here
  if (fault) std::rethrow_exception(fault);
}

}  // namespace detail

// Runs `work(worker_index)` on `workers` workers. One worker runs on the calling thread;
// with more, every worker is a started thread and the caller only waits. The first fault
// raised by any worker is raised again on the caller after all workers have ended.
template <class Work>
void run_workers(std::size_t workers, Work&& work) {
  if (workers <= 1) {
    work(std::size_t{0});
    return;
  }
  detail::run_started_beside(0, workers - 1, work, [] {});
}

// Runs `work(0)` on the calling thread and `work(1)` .. `work(started)` on that many started
// threads, all ended before the call returns. The first fault raised by any of them is raised
// again on the caller after all have ended.
template <class Work>
void run_workers_beside(std::size_t started, Work&& work) {
  if (started == 0) {
    work(std::size_t{0});
    return;
  }
  detail::run_started_beside(1, started, work, [&] { work(std::size_t{0}); });
}

// Work shared by the workers of one run. A member that posts a batch of independent tasks runs
// them itself, and members that have nothing left of their own join in, so that one large job
// spreads over the run's workers instead of starting threads of its own.
//
// Each worker of the run holds a Member for as long as it may post; when its own work ends,
// the Member keeps helping until every other member has ended too.
class SharedWork {
 public:
  // `members`: how many Members the run will hold (each must be made exactly once).
  explicit SharedWork(std::size_t members) noexcept : members_(members) {}
  SharedWork(const SharedWork&) = delete;
  SharedWork& operator=(const SharedWork&) = delete;

  class Member {
   public:
    explicit Member(SharedWork& work) noexcept;
    ~Member();
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

   private:
    SharedWork& work_;
    SharedWork* outer_;
  };

  // Runs task(i) for every i < count, on the calling thread and on whichever members help, and
  // returns when all have run. When tasks throw, the fault of the lowest index is raised again
  // here after every task ended.
  template <class Task>
  void for_each(std::size_t count, Task&& task) {
    using Fn = std::remove_reference_t<Task>;
    Batch batch;
    batch.count = count;
    batch.context = const_cast<void*>(static_cast<const volatile void*>(std::addressof(task)));
    batch.run = [](void* context, std::size_t i) { (*static_cast<Fn*>(context))(i); };
    post_and_run(batch);
  }

  // The shared work of the run the calling thread is a member of, or nullptr.
  static SharedWork* current() noexcept;

  // A mark of the calling thread, the same for its whole life and distinct from every other
  // live thread's.
  static const void* thread_mark() noexcept;
  // How many batches the calling thread has posted so far.
  static std::uint64_t posts_so_far() noexcept;

  // A point in a thread's work: the batches it posts after it are part of what it does from
  // there on.
  struct Since {
    const void* thread = nullptr;  // a thread_mark
    std::uint64_t posts = 0;       // its posts_so_far at that point
    bool operator==(const Since&) const = default;
  };

  // For a thread that waits for what another thread does from `since` on: when both are
  // members of the calling thread's run, runs one open task of a batch that thread posted since
  // then (or that a thread posted while running a task of such a batch, and so on), or, with
  // none open, waits a moment for one; answers false (having done nothing) when the caller is a
  // member of no run or `since.thread` is null, and the caller should then block. The caller
  // asks again until what it waits for is there. Running only such tasks is safe: they are part
  // of what the caller waits for, so none of them can need what the caller holds. A member that
  // waits for the last tasks of its own batch helps the same way with the batches their threads
  // post.
  static bool help_owner(Since since);

  // For a member between jobs of its own (holding nothing another task may wait for): runs the
  // open tasks of one batch of the calling thread's run, if any has tasks left, and answers
  // whether it did.
  static bool help_open();

 private:
  struct Batch {
    std::size_t count = 0;
    void* context = nullptr;
    void (*run)(void*, std::size_t) = nullptr;
    const void* owner = nullptr;  // the thread_mark of the poster
    std::uint64_t number = 0;     // the poster's posts_so_far once it posted this one
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;         // guarded by the work's lock
    std::size_t attached = 0;     // helpers working on it; guarded by the work's lock
    std::vector<Since> helpers;  // where each attachment began; guarded likewise
    std::size_t fault_index = 0;  // guarded by the work's lock
    std::exception_ptr fault;
  };

  void post_and_run(Batch& batch);
  // Runs claimed tasks of the batch until none is left; answers how many ran.
  std::size_t drain(Batch& batch);
  // Helps with open batches until no member remains.
  void help_until_all_ended();
  // Under the lock: an open batch with tasks left, else nullptr.
  Batch* open_batch() const;
  // Under the lock (held by `guard`, released while the tasks run): runs claimed tasks of the
  // batch as an attached helper until none is left.
  void drain_attached(Batch& batch, std::unique_lock<std::mutex>& guard);
  // Runs the claimed task i of the batch, keeping the fault of the lowest index.
  void run_task(Batch& batch, std::size_t i);
  // One task of an open batch that serves `since`, else a short wait for one.
  void help_once(Since since);
  // Under the lock: an open batch with tasks left that one of `from` posted after it (where
  // `from` grows by the attachments to such batches, which work on their behalf); nullptr when
  // none.
  Batch* served_batch(std::vector<Since>& from);
  // Under the lock (held by `guard`, released while the task runs): claims and runs one task of
  // the batch as an attached helper.
  void run_one(Batch& batch, std::unique_lock<std::mutex>& guard);
  // Under the lock: the calling helper leaves the batch after running `ran` of its tasks.
  void detach(Batch& batch, std::size_t ran);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Batch*> open_;
  std::size_t members_;
};

// Runs task(i) for every i < count: spread over the calling thread's shared work when it is a
// member of one, else in index order on the calling thread. Tasks must be independent of each
// other; their results are the same either way.
template <class Task>
void parallel_for(std::size_t count, Task&& task) {
  SharedWork* work = count > 1 ? SharedWork::current() : nullptr;
  if (work == nullptr) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  work->for_each(count, task);
}

// Sorts [first, last) by `less` as std::sort does, spread over the calling thread's shared run
// when it is a member of one and the range is long: pieces sorted side by side, then merged
// pairwise. Under a strict total order (no two elements ranked equal) the result is std::sort's.
template <class It, class Less>
void parallel_sort(It first, It last, Less less) {
  const auto n = static_cast<std::size_t>(last - first);
  constexpr std::size_t smallest_piece = std::size_t{1} << 13;
  if (SharedWork::current() == nullptr || n < 2 * smallest_piece) {
    std::sort(first, last, less);
    return;
  }
  std::size_t pieces = 1;
  while (pieces < 16 && n / (2 * pieces) >= smallest_piece) pieces *= 2;
  const auto at = [&](std::size_t k) { return static_cast<std::ptrdiff_t>(n * k / pieces); };
  parallel_for(pieces, [&](std::size_t k) { std::sort(first + at(k), first + at(k + 1), less); });
  std::vector<std::iter_value_t<It>> buffer(n);
  bool in_buffer = false;
  for (std::size_t width = 1; width < pieces; width *= 2) {
    parallel_for(pieces / (2 * width), [&](std::size_t m) {
      const std::ptrdiff_t lo = at(2 * width * m), mid = at(2 * width * m + width), hi = at(2 * width * (m + 1));
      if (in_buffer)
        std::merge(std::make_move_iterator(buffer.begin() + lo), std::make_move_iterator(buffer.begin() + mid),
                   std::make_move_iterator(buffer.begin() + mid), std::make_move_iterator(buffer.begin() + hi),
                   first + lo, less);
      else
        std::merge(std::make_move_iterator(first + lo), std::make_move_iterator(first + mid),
                   std::make_move_iterator(first + mid), std::make_move_iterator(first + hi), buffer.begin() + lo,
                   less);
    });
    in_buffer = !in_buffer;
  }
  if (in_buffer) std::move(buffer.begin(), buffer.end(), first);
}

// Runs task(scratch, i, on_caller) for every i < count and returns when all have run; tasks must
// be independent of each other. With `spread` and processors to spare, helper threads (at most
// `most` threads in all, the caller among them) take the tasks as they come, each thread with its
// own Scratch; inside a run that shares its work, the run's members take them instead, each task
// with a fresh Scratch. Otherwise they run in index order on the calling thread with one Scratch.
// `on_caller` tells whether the task runs on the calling thread. The first fault raised is raised
// again on the caller once every thread has ended.
template <class Scratch, class Task>
void spread_for(std::size_t count, bool spread, std::size_t most, Task&& task) {
  if (count == 0) return;
  if (spread && count > 1 && SharedWork::current() != nullptr) {
    const std::thread::id caller = std::this_thread::get_id();
    parallel_for(count, [&](std::size_t i) {
      Scratch scratch;
      task(scratch, i, std::this_thread::get_id() == caller);
    });
    return;
  }
  const std::size_t processors = std::max<std::size_t>(available_parallelism(), 1);
  const std::size_t threads = spread ? std::min({processors, count, std::max<std::size_t>(most, 1)}) : 1;
  std::atomic<std::size_t> next{0};
  run_workers_beside(threads - 1, [&](std::size_t worker) {
    Scratch scratch;
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) task(scratch, i, worker == 0);
  });
}

// Runs `first()` on the calling thread and `second()` beside it on a started thread when `spread`
// and there is a processor to spare (not inside a run that shares its work, whose members are
// busy); otherwise `first()` and then `second()` on the calling thread. Both have ended when the
// call returns; the first fault raised is raised again on the caller.
template <class First, class Second>
void run_pair(bool spread, First&& first, Second&& second) {
  if (!spread || SharedWork::current() != nullptr || available_parallelism() < 2) {
    first();
    second();
    return;
  }
  run_workers_beside(1, [&](std::size_t worker) {
    if (worker == 0)
      first();
    else
      second();
  });
}

// Runs `job()` on a run of `workers` workers that share their work: the job runs on one of
// them, the others only help with the batches it posts (through parallel_for).
template <class Job>
void run_shared(std::size_t workers, Job&& job) {
  if (workers <= 1) {
    job();
    return;
  }
  SharedWork shared(workers);
  run_workers(workers, [&](std::size_t w) {
    const SharedWork::Member member(shared);
    if (w == 0) job();
  });
}

}  // namespace orvalinth
