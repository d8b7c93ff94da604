// Loading, freeing and describing surrogate models.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "runtime/guard.h"
#include "runtime/status.h"
#include "surrogate/surrogate.h"

namespace kr {

// A model file larger than this is refused before anything is allocated: the largest network
// a model may have (2^24 parameters) needs 128 MiB, and the header text is small.
constexpr int64_t kMaxFileBytes = INT64_C(1) << 28;

// Closes the descriptor on each way out of the loader, early returns and a throwing buffer
// allocation included. A failed open leaves -1, which is skipped.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {
// Countdown to one forced allocation failure, shared by all threads; -1 means off.
std::atomic<int64_t> g_fail_after{-1};
}  // namespace

// Returns count zeros, or throws std::bad_alloc when the countdown runs out. After
// surrogate_fail_allocation_after(2), two calls succeed and take the counter from 2 to 0; the
// third throws and leaves -1, so later calls work normally again.
std::vector<double> work_array(int64_t count) {
  int64_t left = g_fail_after.load(std::memory_order_relaxed);
  while (left >= 0) {
    // A failed exchange reloads left, so two threads never use up the same count, and the loop
    // ends if another thread has switched the countdown off.
    if (g_fail_after.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left == 0) throw std::bad_alloc();
      break;
    }
  }
  return std::vector<double>(static_cast<size_t>(count), 0.0);
}

void surrogate_fail_allocation_after(int64_t n) { g_fail_after.store(n < 0 ? -1 : n, std::memory_order_relaxed); }

// Lends pointers into the model instead of copying, so they are good only while the model lives.
// Every output pointer must be non-null. A refusal returns kErrArg, writes no output and leaves
// the last-error text alone.
int32_t surrogate_grid_geometry(const kr_surrogate* model, int32_t* kind, int32_t* n_maturities,
                                int32_t* n_strikes, const double** grid_T, const double** grid_k,
                                const double** lo, const double** hi, const char** weights_sha256) {
  if (model == nullptr || (model->kind != 5 && model->kind != 6)) return kErrArg;
  *kind = model->kind;
  *n_maturities = kGridRows;
  *n_strikes = kGridCols;
  *grid_T = model->grid_T.data();
  *grid_k = model->grid_k.data();
  *lo = model->lo.data();
  *hi = model->hi.data();
  *weights_sha256 = model->weights_sha256;
  return 0;
}

}  // namespace kr

using kr::kErrArg;
using kr::set_error;

extern "C" {

KR_API kr_status kr_surrogate_load_mem(const void* data, uint64_t len, kr_surrogate** out) {
  return kr::guarded("kr_surrogate_load_mem", [&]() -> int32_t {
    if (data == nullptr || out == nullptr) return set_error(kErrArg, "NULL argument");
    // Lengths from 2^63 up have no signed 64-bit form.
    if (len > static_cast<uint64_t>(INT64_MAX)) return set_error(kErrArg, "model image too large");
    return kr::parse_surrogate(static_cast<const uint8_t*>(data), static_cast<int64_t>(len), out);
  });
}

KR_API kr_status kr_surrogate_load_file(const char* path, kr_surrogate** out) {
  return kr::guarded("kr_surrogate_load_file", [&]() -> int32_t {
    if (path == nullptr || out == nullptr) return set_error(kErrArg, "NULL argument");
    // Non-blocking, so that opening a FIFO does not wait for a writer; only regular files are read.
    kr::Fd f{::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) return set_error(kErrArg, "cannot open model file");
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return set_error(kErrArg, "cannot open model file");
    if (!S_ISREG(st.st_mode)) return set_error(kErrArg, "not a regular file");
    const int64_t size = st.st_size;
    // Checked before the buffer is sized from it: exactly 2^28 bytes passes, one more is refused.
    if (size < 0 || size > kr::kMaxFileBytes) return set_error(kErrArg, "model file too large");
    // At least one byte, so that an empty file still gives a real buffer; the parser is told the
    // true size, 0.
    std::vector<uint8_t> buf(static_cast<size_t>(size > 0 ? size : 1), 0);
    int64_t got = 0;
    // read may deliver less than asked, so it repeats from where it stopped. An interrupted call
    // is retried; end of file or another error leaves got below size, as when the file shrank
    // after fstat.
    while (got < size) {
      const ssize_t r = ::read(f.fd, buf.data() + got, static_cast<size_t>(size - got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += r;
    }
    if (got < size) return set_error(kErrArg, "short read");
    // buf dies on return, so the model must not keep pointers into it.
    return kr::parse_surrogate(buf.data(), size, out);
  });
}

// NULL is allowed. Pointers obtained from surrogate_grid_geometry dangle afterwards.
KR_API void kr_surrogate_free(kr_surrogate* model) { delete model; }

KR_API kr_status kr_surrogate_info(const kr_surrogate* model, int32_t* kind, int32_t* n_in, int32_t* n_out,
                                   char* weights_sha256) {
  if (model == nullptr) return set_error(kErrArg, "NULL model");
  if (kind) *kind = model->kind;
  if (n_in) *n_in = model->n_in;
  if (n_out) *n_out = model->n_out;
  // The caller's buffer needs room for 65 bytes: 64 hex digits and the terminator.
  if (weights_sha256) std::memcpy(weights_sha256, model->weights_sha256, 65);
  return 0;
}

KR_API kr_status kr_surrogate_error_bound(const kr_surrogate* model, const char* metric, double* value) {
  return kr::guarded("kr_surrogate_error_bound", [&]() -> int32_t {
    if (model == nullptr || metric == nullptr || value == nullptr) return set_error(kErrArg, "NULL argument");
    // The name must match exactly; an unknown one is an error and leaves *value untouched.
    auto it = model->err.find(std::string(metric));
    if (it == model->err.end()) return set_error(kErrArg, "no such error metric in this model");
    *value = it->second;
    return 0;
  });
}

// Copies the grids out, so the results outlive the model. Either pointer may be NULL to skip it;
// grid_T needs room for kGridRows doubles, grid_k for kGridPoints.
KR_API kr_status kr_surrogate_grid(const kr_surrogate* model, double* grid_T, double* grid_k) {
  if (model == nullptr || (model->kind != 5 && model->kind != 6)) return set_error(kErrArg, "not a fixed-grid model");
  if (grid_T) std::memcpy(grid_T, model->grid_T.data(), sizeof(double) * kr::kGridRows);
  if (grid_k) std::memcpy(grid_k, model->grid_k.data(), sizeof(double) * kr::kGridPoints);
  return 0;
}

}  // extern "C"
