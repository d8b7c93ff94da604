/*
 * Sizes a tree's half-width and lends each thread a 64-byte aligned array of doubles that survives
 * between calls. The array hangs off a thread-local slot whose destructor frees it. A request with
 * the same steps and doubles gets the same array back, old contents included; another request
 * replaces it, so earlier pointers die.
 */
#include <cmath>
#include <cstdlib>
#include <new>

#include "american/tree.h"
#include "runtime/tls.h"

namespace kr {

int32_t tree_half_width(int32_t steps) {
  // The divisor is sqrt(3). 100 steps give ceil(57.7) = 58; 25 steps give 29, capped to 25.
  const double w = std::ceil(10.0 * std::sqrt(static_cast<double>(steps)) / 1.7320508075688772);
  const int32_t j = static_cast<int32_t>(w);
  return j < steps ? j : steps;
}

namespace {
struct TreeWork {
  int32_t steps = 0;
  size_t doubles = 0;
  double* data = nullptr;
};
void free_work(void* p) {
  auto* w = static_cast<TreeWork*>(p);
  std::free(w->data);
  delete w;
}
int32_t work_slot() {
  static const int32_t slot = tls_slot_new();
  return slot;
}
}  // namespace

double* tree_workspace(int32_t steps, size_t doubles) {
  TlsSlot* block = tls_block(true);
  TlsSlot& s = block[work_slot()];
  auto* w = static_cast<TreeWork*>(s.data);
  if (!w) {
    w = new TreeWork;
    s.data = w;
    s.dtor = free_work;
  }
  if (w->data && w->steps == steps && w->doubles == doubles) return w->data;
  std::free(w->data);
  // Cleared before allocating, so a throw leaves no freed pointer for the next call or free_work.
  w->data = nullptr;
  w->doubles = 0;
  // aligned_alloc wants a multiple of the alignment: 9 doubles, 72 bytes, become 128.
  const size_t bytes = ((doubles * sizeof(double) + 63) / 64) * 64;
  void* p = std::aligned_alloc(64, bytes > 0 ? bytes : 64);
  if (!p) throw std::bad_alloc();
  w->data = static_cast<double*>(p);
  w->steps = steps;
  w->doubles = doubles;
  return w->data;
}

}  // namespace kr
