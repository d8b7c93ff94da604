/*
 * Sizes, allocates and releases the memory behind indicator streams. stream_layout turns a kind
 * and its integer parameters into record and entry sizes, and stream_bytes totals them for a
 * number of series without allocating. The allocators compute their sizes with the same two
 * helpers, so both sides refuse the same overflows. Record blocks and storage blocks are allocated
 * differently, and each must go back through its own release function.
 */
#include "indicators/streams/stream_alloc.h"

#include <cstdlib>
#include <cstring>

#include "indicators/streams/stream_state.h"
#include "numerics/checked.h"

namespace krind {

namespace {

// Size of a record block, or -1 when the product overflows or the rounded size passes 2^61. Three
// records of 40 bytes make 120, rounded up to 128, plus 64: 192.
int64_t records_bytes(int64_t n, size_t rec) {
  int64_t b;
  if (!kr::checked_mul(n, static_cast<int64_t>(rec), &b)) return -1;
  const int64_t rounded = (b + 63) / 64 * 64;
  if (rounded > (INT64_C(1) << 61)) return -1;
  return rounded + 64;
}

int64_t store_bytes(int64_t n, int64_t per, size_t elem) {
  int64_t entries;
  if (!kr::checked_mul(n, per, &entries)) return -1;
  // Zero entries would ask malloc for 0 bytes, which may return null, and callers read null as a
  // failure.
  if (entries < 1) entries = 1;
  if (!kr::bytes_fit(entries, static_cast<int64_t>(elem))) return -1;
  return entries * static_cast<int64_t>(elem);
}

}  // namespace

bool stream_layout(int32_t kind, const int32_t ip[4], StreamLayout* o) noexcept {
  *o = StreamLayout{0, 0, 0, 0, 0, 0, 0, 0};
  const int64_t w = ip[0];
  switch (kind) {
    case kStreamSma: *o = {sizeof(SmaStreamSeries), 0, w, 0, 0, 8, 0, 0}; return true;
    case kStreamEma: *o = {sizeof(EmaStreamSeries), 0, 0, 0, 0, 0, 0, 0}; return true;
    case kStreamWma: *o = {sizeof(WmaStreamSeries), 0, w, 0, 0, 8, 0, 0}; return true;
    case kStreamRollingVar:
    case kStreamBbands:
    case kStreamZscore: *o = {sizeof(MomentStreamSeries), 0, w, 0, 0, 8, 0, 0}; return true;
    case kStreamRsi: *o = {sizeof(RsiStreamSeries), 0, 0, 0, 0, 0, 0, 0}; return true;
    case kStreamMacd: *o = {sizeof(MacdStreamSeries), 0, 0, 0, 0, 0, 0, 0}; return true;
    // The max and the min deque of a series each keep w indices and w values, hence 4 w entries of
    // 8 bytes.
    case kStreamStoch:
      *o = {sizeof(StochStreamSeries), 0, 4 * w, ip[1], ip[2], 8, sizeof(DoubleDouble), sizeof(DoubleDouble)};
      return true;
    case kStreamAtr: *o = {sizeof(AtrStreamSeries), 0, 0, 0, 0, 0, 0, 0}; return true;
    case kStreamAdx: *o = {sizeof(AdxStreamSeries), 0, 0, 0, 0, 0, 0, 0}; return true;
    case kStreamKeltner: *o = {sizeof(EmaStreamSeries), sizeof(AtrStreamSeries), 0, 0, 0, 0, 0, 0}; return true;
    case kStreamDonchian: *o = {sizeof(DonchianStreamSeries), 0, 4 * w, 0, 0, 8, 0, 0}; return true;
    case kStreamObv: *o = {sizeof(ObvStreamSeries), 0, 0, 0, 0, 0, 0, 0}; return true;
    case kStreamVwap: {
      // Window 0 is accepted for this kind, so it still gets one slot per series.
      const int64_t cap = w < 1 ? 1 : w;
      *o = {sizeof(VwapStreamSeries), 0, cap, cap, 0, 8, sizeof(i128), 0};
      return true;
    }
    case kStreamCorrel: *o = {sizeof(CorrelStreamSeries), 0, w, w, 0, 8, 8, 0}; return true;
    case kStreamRvClose: *o = {sizeof(RvCloseStreamSeries), 0, w, 0, 0, sizeof(u128), 0, 0}; return true;
    default: return false;
  }
}

int64_t stream_bytes(const StreamLayout& l, int64_t n) noexcept {
  int64_t total = static_cast<int64_t>(sizeof(IndicatorStreamState));
  const int64_t parts[5] = {
      records_bytes(n, l.record1), l.record2 ? records_bytes(n, l.record2) : 0,
      l.elem1 ? store_bytes(n, l.per1, l.elem1) : 0, l.elem2 ? store_bytes(n, l.per2, l.elem2) : 0,
      l.elem3 ? store_bytes(n, l.per3, l.elem3) : 0};
  for (int64_t p : parts) {
    if (p < 0 || !kr::checked_add(total, p, &total)) return -1;
  }
  return total < (INT64_C(1) << 62) ? total : -1;
}

// Zeroed by calloc (the system hands large blocks out as untouched zero pages), aligned by
// hand: the block starts 64 bytes in, and the word before it keeps calloc's pointer.
void* stream_alloc_records(int64_t nrec, size_t rec_size) noexcept {
  const int64_t bytes = records_bytes(nrec, rec_size);
  if (bytes < 0) return nullptr;
  char* raw = static_cast<char*>(std::calloc(static_cast<size_t>(bytes) + 64, 1));
  if (raw == nullptr) return nullptr;
  // The step lies above 0 even for an address already on a boundary, which moves a full 64 bytes,
  // so there is room for the saved pointer. With remainder 16 the block starts 48 bytes in.
  char* p = raw + (64 - reinterpret_cast<uintptr_t>(raw) % 64);
  std::memcpy(p - sizeof(void*), &raw, sizeof(void*));
  return p;
}

void stream_release_records(void* block) noexcept {
  if (block == nullptr) return;
  void* raw;
  // The block is not the address calloc returned, so free needs the pointer saved in front of it.
  std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
  std::free(raw);
}

void* stream_alloc_store(int64_t nseries, int64_t per, size_t elem_size) noexcept {
  const int64_t bytes = store_bytes(nseries, per, elem_size);
  if (bytes < 0) return nullptr;
  return std::malloc(static_cast<size_t>(bytes));
}

void stream_release(void* block) noexcept { std::free(block); }

}  // namespace krind
