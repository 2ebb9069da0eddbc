#pragma once
// Scoped worker threads: none outlives the call that started it.

#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalinth {

// The number of processors this process may run on (sched_getaffinity, else
// hardware_concurrency); 0 when unknown.
std::size_t available_parallelism() noexcept;

// Runs `work(worker_index)` on `workers` workers. One worker runs on the calling thread;
// with more, every worker is a started thread and the caller only waits. The first fault
// raised by any worker is raised again on the caller after all workers have ended.
template <class Work>
void run_workers(std::size_t workers, Work&& work) {
  if (workers <= 1) {
    work(std::size_t{0});
    return;
  }
  std::exception_ptr first;
  std::mutex guard;
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        try {
          work(w);
        } catch (...) {
          std::lock_guard lock(guard);
          if (!first) first = std::current_exception();
        }
      });
    }
  }  // joined here
  if (first) std::rethrow_exception(first);
}

}  // namespace orvalinth
