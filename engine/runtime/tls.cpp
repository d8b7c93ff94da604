#include "runtime/tls.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kr {
namespace {

std::atomic<int32_t> g_next_slot{0};
pthread_key_t g_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;

[[noreturn]] void fatal(const char* line) noexcept {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

// Runs at thread exit: slots from the last to the first, each cleared before its destructor runs.
void block_destructor(void* p) noexcept {
  auto* block = static_cast<TlsSlot*>(p);
  for (int32_t i = kTlsSlots - 1; i >= 0; --i) {
    void* d = block[i].data;
    if (d != nullptr) {
      block[i].data = nullptr;
      if (block[i].dtor) block[i].dtor(d);
    }
  }
  std::free(block);
}

void make_key() noexcept {
  if (pthread_key_create(&g_key, block_destructor) != 0) fatal("korvane: pthread_key_create failed");
  // The key's destructor lives in this library: keep the library loaded while threads may
  // still run it, whatever the host does with dlclose.
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&block_destructor), &info) != 0 && info.dli_fname != nullptr) {
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace

int32_t tls_slot_new() noexcept {
  int32_t idx = g_next_slot.fetch_add(1, std::memory_order_relaxed);
  if (idx >= kTlsSlots) fatal("korvane: out of per-thread slots (KR_TLS_SLOTS)");
  return idx;
}

TlsSlot* tls_block(bool create) noexcept {
  pthread_once(&g_key_once, make_key);
  auto* block = static_cast<TlsSlot*>(pthread_getspecific(g_key));
  if (block != nullptr || !create) return block;
  block = static_cast<TlsSlot*>(std::calloc(kTlsSlots, sizeof(TlsSlot)));
  if (block == nullptr) fatal("korvane: cannot allocate per-thread state");
  if (pthread_setspecific(g_key, block) != 0) {
    std::free(block);
    fatal("korvane: cannot allocate per-thread state");
  }
  return block;
}

}  // namespace kr
