// Certificate exports.
#include <korvane.h>

#include <cstring>

#include "certificates/session.h"
#include "certificates/sha256.h"
#include "runtime/guard.h"
#include "runtime/status.h"

extern "C" {

// Reuses the thread's record, creating it on first use. A second begin while a session is open
// fails and leaves the calls recorded so far intact. The nesting depth is not reset, because that
// counter belongs to cert_nest.
KR_API kr_status kr_cert_begin(void) {
  return kr::guarded("cert", [] {
    kr::CertSession* s = kr::cert_session(true);
    if (s->open) return kr::set_error(kr::kErrArg, "cert: session already open");
    s->open = true;
    s->incomplete = false;
    s->calls.clear();
    s->paths.clear();
    kr::clear_error();
    return 0;
  });
}

// len receives the length without the terminating NUL, even when the buffer is missing or too
// small. With 10 bytes of JSON, cap 10 fails and cap 11 passes.
KR_API kr_status kr_cert_end(char* buf, int64_t cap, int64_t* len) {
  return kr::guarded("cert", [&] {
    kr::CertSession* s = kr::cert_session(false);
    if (s == nullptr || !s->open) return kr::set_error(kr::kErrArg, "cert: no open session");
    std::string json = kr::cert_json(*s);
    const int64_t need = static_cast<int64_t>(json.size());
    if (len) *len = need;
    if (buf == nullptr || cap <= need) return kr::set_error(kr::kErrArg, "cert: buffer too small");
    std::memcpy(buf, json.data(), json.size());
    buf[need] = 0;
    // Closing comes after the copy, so a caller whose buffer was too small still has its session
    // and can retry.
    s->open = false;
    s->calls.clear();
    s->calls.shrink_to_fit();
    s->paths.clear();
    kr::clear_error();
    return 0;
  });
}

KR_API kr_status kr_cert_abort(void) {
  kr::CertSession* s = kr::cert_session(false);
  if (s) {
    s->open = false;
    s->incomplete = false;
    s->calls.clear();
    s->calls.shrink_to_fit();
    s->paths.clear();
  }
  kr::clear_error();
  return 0;
}

KR_API kr_status kr_sha256(const void* data, int64_t len, char* hex) {
  if (hex == nullptr || len < 0 || (data == nullptr && len > 0)) {
    return kr::set_error(kr::kErrArg, "sha256: NULL argument or len < 0");
  }
  kr::Sha256Ctx c;
  // Null data with len 0 is accepted and gives the digest of the empty message.
  if (len > 0) c.update(data, static_cast<size_t>(len));
  c.hex(hex);
  kr::clear_error();
  return 0;
}

}  // extern "C"
