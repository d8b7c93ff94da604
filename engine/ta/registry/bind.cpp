// Binding the caller's columns to an entry, and the tick-magnitude check.
#include <string>

#include "runtime/status.h"
#include "ta/registry/registry.h"

namespace kr::ta {

namespace {

// Resolves the caller's column pointers for one entry into a TaBinding, then serves per-series
// views and tick checks from it. bind_ta_inputs must succeed first, because the later functions
// read only the binding. Pointers are borrowed and no column is copied. x0 and x1 may fall back to
// a price or volume column, and a shared x1 is one series that every symbol reads from its start.
const int64_t* default_column(const TaInputs* in, int32_t code) {
  switch (code) {
    case kTaColOpen: return in->open;
    case kTaColHigh: return in->high;
    case kTaColLow: return in->low;
    case kTaColClose: return in->close;
    case kTaColVolume: return in->volume;
    default: return nullptr;
  }
}

// Building the message can allocate and throw, which would terminate the program from a noexcept
// function, so the failure becomes kErrNoMem.
int32_t needs(const TaDescriptor* e, const char* what) noexcept {
  try {
    return set_error(kErrArg, (std::string(e->name) + ": needs " + what).c_str());
  } catch (...) {
    return set_error(kErrNoMem, "ta: out of memory");
  }
}

}  // namespace

int32_t bind_ta_inputs(const TaDescriptor* e, const TaInputs* in, TaBinding* out) noexcept {
  if (in == nullptr) {
    try {
      return set_error(kErrArg, ta_named(e->name, "NULL inputs").c_str());
    } catch (...) {
      return set_error(kErrNoMem, "ta: out of memory");
    }
  }
  // Which required columns are missing, found without a table: the table (and the first
  // missing name in its order) only once one is.
  const uint32_t present = ta_present_columns(in);
  // Keeps the bits that are wanted, required and absent. For OFI given bid, ask and bid_size, only
  // kTaAskSize is left, and the error reads "OFI: needs ask_size".
  if ((e->input_mask & kTaRequiredColumns & ~present) != 0) {
    struct Req {
      uint32_t bit;
      const char* name;
    } const reqs[] = {
        {kTaOpen, "open"},   {kTaHigh, "high"},   {kTaLow, "low"},   {kTaClose, "close"},       {kTaVolume, "volume"},
        {kTaReal0, "real0"}, {kTaReal1, "real1"}, {kTaPeriods, "periods"}, {kTaBid, "bid"}, {kTaAsk, "ask"},
        {kTaBidSize, "bid_size"}, {kTaAskSize, "ask_size"},
    };
    for (const Req& r : reqs)
      if ((e->input_mask & r.bit & ~present) != 0) return needs(e, r.name);
  }
  // These stay null unless the mask asks for them, even if the caller passed them. Later code
  // takes a non-null x0 or x1 as meaning the entry uses it.
  out->x0 = nullptr;
  out->x1 = nullptr;
  out->x1_shared = 0;
  out->open = in->open;
  out->high = in->high;
  out->low = in->low;
  out->close = in->close;
  out->volume = in->volume;
  out->bid = in->bid;
  out->ask = in->ask;
  out->bid_size = in->bid_size;
  out->ask_size = in->ask_size;
  out->real0 = in->real0;
  out->real1 = in->real1;
  out->periods = in->periods;
  out->session = in->session;
  if ((e->input_mask & kTaX0) != 0) {
    out->x0 = in->x0 != nullptr ? in->x0 : default_column(in, e->x0_default);
    if (out->x0 == nullptr) return needs(e, "x0 (or its default column)");
  }
  if ((e->input_mask & kTaX1) != 0) {
    if (in->x1 != nullptr) {
      out->x1 = in->x1;
      out->x1_shared = in->x1_shared;
    } else {
      out->x1 = default_column(in, e->x1_default);
      // A default column holds separate bars for each series, so the caller's shared flag must not
      // carry over to it, or every series would read the first one's bars.
      out->x1_shared = 0;
    }
    if (out->x1 == nullptr) return needs(e, "x1 (or its default column)");
  }
  return kOk;
}

TaColumns ta_columns_at(const TaBinding* b, int64_t o) noexcept {
  // A null column must stay null, since a shifted null pointer would pass later null tests.
  auto at = [o](const auto* col) { return col != nullptr ? col + o : nullptr; };
  TaColumns c{};
  c.open = at(b->open);
  c.high = at(b->high);
  c.low = at(b->low);
  c.close = at(b->close);
  c.volume = at(b->volume);
  c.x0 = at(b->x0);
  c.x1 = b->x1_shared ? b->x1 : at(b->x1);
  c.bid = at(b->bid);
  c.ask = at(b->ask);
  c.bid_size = at(b->bid_size);
  c.ask_size = at(b->ask_size);
  c.real0 = at(b->real0);
  c.real1 = at(b->real1);
  c.periods = at(b->periods);
  // Session is one row of bars common to all series, so it is not shifted by the offset.
  c.session = b->session;
  return c;
}

bool ta_column_ticks_ok(const int64_t* c, int64_t n) noexcept { return ta_ticks_out_of_range(c, n) == 0; }

bool ta_ticks_in_range(uint32_t mask, const TaBinding* b, int64_t count) noexcept {
  return ta_series_ticks_ok(mask, b, 0, count, count);
}

// Price, volume and quote columns are checked only where the mask names them, x0 and x1 wherever
// they are bound. For series 3 of 500 bars the offset is 1500, yet a shared x1 is still read from
// 0 for x1_count ticks.
bool ta_series_ticks_ok(uint32_t mask, const TaBinding* b, int64_t offset, int64_t count, int64_t x1_count) noexcept {
  const struct {
    uint32_t bit;
    const int64_t* c;
  } cols[] = {{kTaOpen, b->open},  {kTaHigh, b->high}, {kTaLow, b->low},         {kTaClose, b->close},
              {kTaVolume, b->volume}, {kTaBid, b->bid}, {kTaAsk, b->ask},        {kTaBidSize, b->bid_size},
              {kTaAskSize, b->ask_size}};
  for (const auto& c : cols)
    if ((mask & c.bit) != 0 && c.c != nullptr && !ta_column_ticks_ok(c.c + offset, count)) return false;
  if (b->x0 != nullptr && !ta_column_ticks_ok(b->x0 + offset, count)) return false;
  if (b->x1 != nullptr && !ta_column_ticks_ok(b->x1 + (b->x1_shared ? 0 : offset), b->x1_shared ? x1_count : count)) return false;
  return true;
}

}  // namespace kr::ta
