/*
 * Runs index loops on a set of worker threads plus the calling thread. parallel_for() writes the
 * loop fields, then publishes a ticket holding a new generation and the number of helpers. Workers
 * whose index is below that number join the caller in run_share(), where they take indices from
 * next_, and add one to done_ when through. The caller waits for done_ to reach the helper count
 * before it returns, so fn outlives its users. Waiting is a short spin, then a condition variable;
 * iface_ keeps shared loops and resizes apart.
 */
#include "runtime/pool.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kr {
namespace {

// Set while this thread runs tasks. It makes nested loops run inline and resize() do nothing,
// since either could otherwise wait for iface_ while the loop holding it waits for this task.
thread_local bool t_in_task = false;

inline void cpu_relax() noexcept {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

// Idle workers spin this long for the next loop before sleeping.
constexpr auto kSpin = std::chrono::microseconds(50);

// Restores the earlier value rather than false, so an inline loop nested in a task leaves the
// outer task still marked.
struct TaskScope {
  bool saved;
  TaskScope() noexcept : saved(t_in_task) { t_in_task = true; }
  ~TaskScope() { t_in_task = saved; }
};

}  // namespace

int32_t default_thread_count() noexcept {
  if (const char* env = std::getenv("KORVANE_THREADS")) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (end != env && v > 0) return v > max_thread_count() ? max_thread_count() : static_cast<int32_t>(v);
  }
  long np = sysconf(_SC_NPROCESSORS_ONLN);
  return np > 0 ? static_cast<int32_t>(np) : 1;
}

int32_t max_thread_count() noexcept {
  long np = sysconf(_SC_NPROCESSORS_ONLN);
  if (np < 1) np = 1;
  // 2 processors give 8, raised to 64; 32 give 128; 512 give 2048, cut to 1024.
  const long cap = 4 * np;
  return static_cast<int32_t>(cap < kMinThreadCap ? kMinThreadCap : (cap > kMaxThreadCap ? kMaxThreadCap : cap));
}

Pool& pool() {
  static Pool* p = new Pool(default_thread_count());
  return *p;
}

bool Pool::in_task() noexcept { return t_in_task; }

Pool::Pool(int32_t size) { start(size); }

void Pool::start(int32_t size) {
  stop_.store(false, std::memory_order_relaxed);
  workers_.clear();
  // Far more threads than processors only costs memory and process-table entries.
  const int32_t cap = max_thread_count();
  if (size > cap) size = cap;
  int32_t want = size > 0 ? size - 1 : 0;
  workers_.reserve(static_cast<size_t>(want));
  // Workers start from the current ticket, so a loop published before a worker first runs is
  // still seen by it.
  const uint64_t first = ticket_.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < want; ++i) {
    try {
      workers_.emplace_back(&Pool::worker_main, this, i, first);
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: run with those we have
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  nthreads.store(static_cast<int32_t>(workers_.size()) + 1, std::memory_order_release);
}

void Pool::publish(uint64_t ticket) {
  // Pairs with worker_main, which raises sleepers_ and then rereads the ticket: either the load
  // below sees the sleeper or the sleeper sees the new ticket, so no wake-up is lost. The lock
  // keeps the notify from falling between a worker's check and its wait.
  ticket_.store(ticket, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard<std::mutex> lock(sleep_mu_);
    wake_cv_.notify_all();
  }
}

void Pool::stop_workers() {
  stop_.store(true, std::memory_order_seq_cst);
  // A new generation with zero helpers: workers notice the change, test stop_ before the helper
  // count, and return.
  publish(((ticket_.load(std::memory_order_relaxed) >> 16) + 1) << 16);
  for (auto& w : workers_) w.join();
  workers_.clear();
}

int32_t Pool::resize(int32_t size) {
  if (t_in_task) return nthreads.load(std::memory_order_acquire);
  if (size <= 0) size = default_thread_count();
  std::lock_guard<std::mutex> lock(iface_);
  stop_workers();
  start(size);
  return nthreads.load(std::memory_order_acquire);
}

void Pool::run_share() {
  TaskScope scope;
  const auto& fn = *fn_;
  const int64_t n = n_;
  for (;;) {
    if (failed_.load(std::memory_order_relaxed)) break;
    // Relaxed is enough because only the uniqueness of i matters here; the loop fields became
    // visible through the ticket, and the results become visible through done_.
    int64_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= n) break;
    try {
      fn(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(exc_mu_);
      if (!exc_) exc_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
}

void Pool::worker_main(int32_t index, uint64_t seen) {
  for (;;) {
    uint64_t t = ticket_.load(std::memory_order_acquire);
    if (t == seen) {
      auto until = std::chrono::steady_clock::now() + kSpin;
      for (int spins = 0; t == seen; ++spins) {
        cpu_relax();
        t = ticket_.load(std::memory_order_acquire);
        if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until) break;
      }
      if (t == seen) {
        std::unique_lock<std::mutex> lock(sleep_mu_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while ((t = ticket_.load(std::memory_order_seq_cst)) == seen) wake_cv_.wait(lock);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
      }
    }
    seen = t;
    if (stop_.load(std::memory_order_acquire)) return;
    const int32_t helpers = static_cast<int32_t>(t & 0xffff);
    if (helpers <= index) continue;  // not taking part in this loop
    run_share();
    // The same store-then-load pairing as in publish(), now with caller_sleeping_: the last helper
    // notifies the caller only if it has gone to sleep.
    if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == helpers &&
        caller_sleeping_.load(std::memory_order_seq_cst)) {
      std::lock_guard<std::mutex> lock(sleep_mu_);
      done_cv_.notify_all();
    }
  }
}

void Pool::parallel_for(int64_t n, int32_t max_threads, const std::function<void(int64_t)>& fn) {
  if (n <= 0) return;
  int32_t size = nthreads.load(std::memory_order_acquire);
  int32_t parts = (max_threads >= 1 && max_threads < size) ? max_threads : size;
  if (parts > n) parts = static_cast<int32_t>(n);
  if (parts <= 1 || n == 1 || t_in_task) {
    // Inline: in order, on this thread, without the lock. A loop started from inside a task
    // lands here too, so it can never wait for the loop that runs it.
    TaskScope scope;
    for (int64_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::unique_lock<std::mutex> lock(iface_);
  // Counted again under the lock because a resize may have come between. With 8 threads, n = 3 and
  // max_threads = 0, parts is 3 and helpers is 2.
  int32_t helpers = static_cast<int32_t>(workers_.size());
  if (helpers > parts - 1) helpers = parts - 1;
  if (helpers > 0xffff) helpers = 0xffff;
  fn_ = &fn;
  n_ = n;
  next_.store(0, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  failed_.store(false, std::memory_order_relaxed);
  exc_ = nullptr;
  uint64_t gen = (ticket_.load(std::memory_order_relaxed) >> 16) + 1;
  publish((gen << 16) | static_cast<uint64_t>(helpers));
  run_share();
  // Wait for the workers taking part; they finish quickly once the counter is exhausted.
  auto until = std::chrono::steady_clock::now() + kSpin;
  for (int spins = 0; done_.load(std::memory_order_acquire) != helpers; ++spins) {
    cpu_relax();
    if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until) {
      std::unique_lock<std::mutex> sl(sleep_mu_);
      caller_sleeping_.store(true, std::memory_order_seq_cst);
      while (done_.load(std::memory_order_seq_cst) != helpers) done_cv_.wait(sl);
      caller_sleeping_.store(false, std::memory_order_relaxed);
      break;
    }
  }
  // The helpers have finished by now, so exc_ needs no lock. iface_ is released before the
  // rethrow.
  std::exception_ptr e = exc_;
  exc_ = nullptr;
  fn_ = nullptr;
  lock.unlock();
  if (e) std::rethrow_exception(e);
}

}  // namespace kr
