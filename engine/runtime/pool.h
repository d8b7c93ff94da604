// The process-wide thread pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kr {

class Pool {
 public:
  // Participating threads: the workers plus the calling thread.
  std::atomic<int32_t> nthreads{1};

  // Runs fn(i) once for every i in [0, n) and returns when all have finished, their writes
  // visible. max_threads in [1, nthreads) caps the participants; anything else means all.
  // With one participant, n == 1, or when called from inside a task of any loop, the indices
  // run in order on the calling thread without locking. Otherwise the interface lock is held
  // for the whole loop (loops of different callers run one after another) and the participants
  // take indices one at a time from a shared counter. An exception thrown by a task stops the
  // handing out of indices; the first one is rethrown on the calling thread after the loop.
  void parallel_for(int64_t n, int32_t max_threads, const std::function<void(int64_t)>& fn);

  // Stops and joins the workers and starts size - 1 new ones (size <= 0: the default size).
  // Returns the new nthreads. From inside a task it changes nothing.
  int32_t resize(int32_t size);

  // True on a thread that is running a task of a loop (the caller's own share included).
  static bool in_task() noexcept;

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

 private:
  friend Pool& pool();
  explicit Pool(int32_t size);
  void start(int32_t size);
  void stop_workers();
  void publish(uint64_t ticket);
  void worker_main(int32_t index, uint64_t seen);
  void run_share();

  std::mutex iface_;                       // one loop (or resize) at a time
  std::vector<std::thread> workers_;
  // Loop state, written by the caller before the ticket is published.
  const std::function<void(int64_t)>* fn_ = nullptr;
  int64_t n_ = 0;
  alignas(64) std::atomic<int64_t> next_{0};
  alignas(64) std::atomic<uint64_t> ticket_{0};  // generation << 16 | workers taking part
  alignas(64) std::atomic<int32_t> done_{0};
  // Sleeping is counted so that a loop wakes nobody when every worker is still spinning.
  std::mutex sleep_mu_;
  std::condition_variable wake_cv_;   // workers wait here for the next ticket
  std::condition_variable done_cv_;   // the caller waits here for the last worker
  std::atomic<int32_t> sleepers_{0};
  std::atomic<bool> caller_sleeping_{false};
  std::atomic<bool> failed_{false};
  std::mutex exc_mu_;
  std::exception_ptr exc_;
  std::atomic<bool> stop_{false};
};

// The process-wide pool, created on first use (KORVANE_THREADS or the number of processors)
// and never destroyed: workers may outlive static destructors.
Pool& pool();

// KORVANE_THREADS when it reads as a number above 0, else the number of processors.
int32_t default_thread_count() noexcept;

// The largest pool: four threads per processor, but never below 64 or above 1024.
inline constexpr long kMinThreadCap = 64;
inline constexpr long kMaxThreadCap = 1024;
int32_t max_thread_count() noexcept;

}  // namespace kr
