/*
 * Keeps one error string per thread in a slot of that thread's block. Only set_error creates the
 * block and the string; clear_error and last_error just look, so a thread that never reports an
 * error allocates nothing here.
 */
#include "runtime/status.h"

#include <string>

#include "runtime/tls.h"

namespace kr {
namespace {

const int32_t g_error_slot = tls_slot_new();

void delete_text(void* p) noexcept { delete static_cast<std::string*>(p); }

}  // namespace

int32_t set_error(int32_t code, const char* msg) noexcept {
  TlsSlot& slot = tls_block(true)[g_error_slot];
  try {
    if (slot.data == nullptr) {
      slot.data = new std::string();
      // Reached only when new succeeded: after a failed allocation both fields stay null and the
      // next call tries again.
      slot.dtor = delete_text;
    }
    static_cast<std::string*>(slot.data)->assign(msg ? msg : "");
  } catch (...) {
    // No memory for the text: the status code still tells the caller what happened.
    if (slot.data) static_cast<std::string*>(slot.data)->clear();
  }
  return code;
}

void clear_error() noexcept {
  TlsSlot* block = tls_block(false);
  if (block && block[g_error_slot].data) static_cast<std::string*>(block[g_error_slot].data)->clear();
}

const char* last_error() noexcept {
  TlsSlot* block = tls_block(false);
  if (block && block[g_error_slot].data) return static_cast<std::string*>(block[g_error_slot].data)->c_str();
  return "";
}

}  // namespace kr
