// Per-thread slots: every thread that keeps engine state owns one block of 64 slots.
#pragma once

#include <cstdint>

namespace kr {

struct TlsSlot {
  void* data;                // null until its user stores something
  void (*dtor)(void*);       // run on data when the thread ends, if data is not null
};

inline constexpr int32_t kTlsSlots = 64;

// Next slot index from a process-wide counter; indices are never reused. The 65th request
// aborts the process with "korvane: out of per-thread slots (KR_TLS_SLOTS)".
int32_t tls_slot_new() noexcept;

// The calling thread's block of kTlsSlots slots. Without a block, create=false returns null and
// create=true makes a zeroed one whose slots are destroyed from 63 down to 0 at thread exit.
// From the first call on, the engine library keeps itself loaded until the process ends.
TlsSlot* tls_block(bool create) noexcept;

// The data of one slot of the calling thread, or null. Creates nothing.
inline void* tls_peek(int32_t slot) noexcept {
  TlsSlot* b = tls_block(false);
  return b ? b[slot].data : nullptr;
}

// The calling thread's object of type T in a slot of its own (taken on the first call of any
// thread), made with new T on the thread's first use and deleted when the thread ends. Throws
// std::bad_alloc when it cannot be made.
template <class T>
T& tls_object() {
  static const int32_t slot = tls_slot_new();
  TlsSlot& s = tls_block(true)[slot];
  if (s.data == nullptr) {
    s.data = new T;
    s.dtor = [](void* p) { delete static_cast<T*>(p); };
  }
  return *static_cast<T*>(s.data);
}

}  // namespace kr
