// kr_indicators_stream_create / _nout / _update / _free: argument checks, the kinds' defaults
// and windows, and the handle that ties a state to the kernel set that made it.
#include <korvane.h>

#include <new>

#include "indicators/job.h"
#include "indicators/streams/stream_alloc.h"
#include "indicators/streams/stream_state.h"
#include "runtime/guard.h"
#include "runtime/status.h"

// The handle owns the state. Updates and the release must go through the same set, because the
// state was laid out and initialised by that set's build.
struct IndicatorStream {
  int32_t kind;
  int32_t nout;
  int64_t nsym;
  const krind::IndicatorKernelSet* set;  // chosen at creation, used for every later call
  krind::IndicatorStreamState* state;
};

namespace {

// With windows of at most 2^16, this bound keeps the divisor w^2 scale^2 of update_moments within
// 2^94, inside an i128.
constexpr int64_t kMaxScale = INT64_C(1) << 31;

bool window_ok(int32_t w) { return w >= 1 && w <= 65536; }

// The kind's defaults (a default replaces the whole group) and window checks; false when a
// checked window is out of range.
bool complete_parameters(int32_t kind, uint32_t nip, uint32_t ndp, int32_t ip[4], double dp[4]) {
  switch (kind) {
    case krind::kStreamBbands:
      // A single multiplier is not kept: with fewer than two given, both become 2.
      if (ndp <= 1) dp[0] = dp[1] = 2.0;
      return window_ok(ip[0]);
    case krind::kStreamMacd:
      // Two windows count as an incomplete group, so 10 and 20 without a third run as 12, 26, 9.
      if (nip <= 2) {
        ip[0] = 12;
        ip[1] = 26;
        ip[2] = 9;
      }
      return window_ok(ip[0]) && window_ok(ip[1]) && window_ok(ip[2]);
    case krind::kStreamStoch:
      if (nip <= 2) {
        ip[0] = 5;
        ip[1] = 3;
        ip[2] = 3;
      }
      return window_ok(ip[0]) && window_ok(ip[1]) && window_ok(ip[2]);
    case krind::kStreamKeltner:
      if (nip <= 1) {
        ip[0] = 20;
        ip[1] = 10;
      }
      if (ndp == 0) dp[0] = 2.0;
      return window_ok(ip[0]) && window_ok(ip[1]);
    case krind::kStreamObv:
      // Any window the caller passed is overwritten, so this kind cannot fail the check.
      ip[0] = 1;
      return true;
    case krind::kStreamVwap:
      // 0 is a valid window for this kind only; stream_layout reserves one slot for it.
      return ip[0] == 0 || window_ok(ip[0]);
    case krind::kStreamRvClose:
      if (ndp == 0) dp[0] = 98280.0;  // 252 sessions of 390 one-minute bars
      return window_ok(ip[0]);
    default:
      // These kinds have no default window: leaving it out leaves 0, which is refused. Unknown
      // kinds pass through here too, before they are refused as unsupported.
      return window_ok(ip[0]);
  }
}

// A range test, so the kinds must stay numbered without gaps. Each kind inside it also needs a
// case in stream_layout, since creation reports a null state for a kind in range as out of memory.
bool is_stream_kind(int32_t kind) { return kind >= krind::kStreamSma && kind <= krind::kStreamRvClose; }

}  // namespace

extern "C" {

KR_API kr_status kr_indicators_stream_create(int32_t kind, int64_t nsym, int64_t scale, const int32_t* ip,
                                             uint32_t nip, const double* dp, uint32_t ndp, IndicatorStream** out) {
  return kr::guarded("stream", [&]() -> int32_t {
    if (out == nullptr || nsym <= 0 || scale <= 0 || nip > 4 || ndp > 4 || (ip == nullptr && nip > 0) ||
        (dp == nullptr && ndp > 0))
      return kr::set_error(kr::kErrArg, "stream: bad argument");
    if (scale > kMaxScale) return kr::set_error(kr::kErrArg, "stream: scale must be in [1, 2^31]");
    int32_t p[4] = {0, 0, 0, 0};
    double d[4] = {0.0, 0.0, 0.0, 0.0};
    // Defaults are written into these zero-padded copies, so the caller's arrays are left
    // untouched.
    for (uint32_t k = 0; k < nip; ++k) p[k] = ip[k];
    for (uint32_t k = 0; k < ndp; ++k) d[k] = dp[k];
    if (!complete_parameters(kind, nip, ndp, p, d))
      return kr::set_error(kr::kErrArg, "stream: window must be in [1, 65536]");
    if (kind == krind::kStreamRollingVar) {
      // The unsigned cast also refuses negative values: -1 becomes 4294967295.
      if (static_cast<uint32_t>(p[1]) > 1) return kr::set_error(kr::kErrArg, "stream: ddof must be 0 or 1");
      // With w 1 and ddof 1 the variance divisor w (w - ddof) would be 0.
      if (p[1] == 1 && p[0] < 2) return kr::set_error(kr::kErrArg, "stream: ddof 1 needs w >= 2");
    }
    // Checking the size first separates a request that is too large, an argument error, from an
    // allocation that fails later.
    if (is_stream_kind(kind)) {
      krind::StreamLayout layout;
      krind::stream_layout(kind, p, &layout);
      if (krind::stream_bytes(layout, nsym) < 0) return kr::set_error(kr::kErrArg, "stream: nsym too large");
    }
    const krind::IndicatorKernelSet* set = krind::select_kernel_set(0);
    krind::IndicatorStreamState* state = set->stream_new != nullptr ? set->stream_new(kind, nsym, scale, p, d) : nullptr;
    if (state == nullptr) {
      if (is_stream_kind(kind) && set->stream_new != nullptr)
        return kr::set_error(kr::kErrNoMem, "stream: out of memory");
      return kr::set_error(kr::kErrArg, "stream: unsupported kind");
    }
    auto* h = new (std::nothrow) IndicatorStream{kind, krind::stream_nout(kind), nsym, set, state};
    if (h == nullptr) {
      // No handle exists yet to own the state, so it must be released here or it would leak.
      set->stream_free(state);
      return kr::set_error(kr::kErrNoMem, "stream: out of memory");
    }
    *out = h;
    kr::clear_error();
    return kr::kOk;
  });
}

KR_API int32_t kr_indicators_stream_nout(const IndicatorStream* s) { return s != nullptr ? s->nout : 0; }

KR_API kr_status kr_indicators_stream_update(IndicatorStream* s, const int64_t* a, const int64_t* high,
                                             const int64_t* low, const int64_t* close, const int64_t* volume,
                                             const int64_t* y, int32_t key, double* out) {
  if (s == nullptr || out == nullptr) return kr::set_error(kr::kErrArg, "stream_update: NULL argument");
  // Only the presence of the columns can be tested. Each must hold nsym values, and out needs nsym
  // doubles for each output.
  bool have;
  switch (s->kind) {
    case krind::kStreamStoch:
    case krind::kStreamAtr:
    case krind::kStreamAdx:
    case krind::kStreamKeltner: have = high && low && close; break;
    case krind::kStreamDonchian: have = high && low; break;
    case krind::kStreamObv: have = close && volume; break;
    // Either y alone or high and low together will do.
    case krind::kStreamVwap: have = close && volume && (y || (high && low)); break;
    case krind::kStreamCorrel: have = close && y; break;
    default: have = close != nullptr; break;
  }
  if (!have) return kr::set_error(kr::kErrArg, "stream_update: missing input");
  s->set->stream_update(s->state, a, high, low, close, volume, y, key, out);
  return kr::kOk;
}

KR_API void kr_indicators_stream_free(IndicatorStream* s) {
  if (s == nullptr) return;
  // The state goes first, since the handle holds the pointers needed to release it.
  s->set->stream_free(s->state);
  delete s;
}

}  // extern "C"
