// Internals of the registry shared by its sources (queries, resolver, call, streams).
#pragma once

#include <string>
#include <vector>

#include "ta/include/ta.h"

namespace kr::ta {

// Consistency of one build's registry: slot rows naming no entry, names given twice (in the
// table or in one build's slot lists), an entry count other than 265. Empty when all is well.
std::vector<std::string> ta_registry_problems(int32_t build);

// group_rank of the sort: the twelve groups in their order, 99 for any other text.
int32_t ta_group_rank(const char* group) noexcept;

// The text "<NAME>: <rest>".
std::string ta_named(const char* name, const char* rest);

// -2 with "<NAME>: not available in this build".
int32_t ta_not_available(const TaDescriptor* e) noexcept;

// Resolves params into out (defaults, whole-number and range checks, exact fractions, the
// entry's check). 0, or -2 with the last-error text set.
int32_t resolve_ta_params(const TaDescriptor* entry, const double* params, int32_t nparams, TaParams* out) noexcept;

// The columns a binding requires when the mask has them (x0, x1 and session have their own rules).
inline constexpr uint32_t kTaRequiredColumns = kTaOpen | kTaHigh | kTaLow | kTaClose | kTaVolume | kTaReal0 | kTaReal1 |
                                               kTaPeriods | kTaBid | kTaAsk | kTaBidSize | kTaAskSize;
// The bits of kTaRequiredColumns whose pointers in `in` are given.
inline uint32_t ta_present_columns(const TaInputs* in) noexcept {
  return (in->open ? kTaOpen : 0u) | (in->high ? kTaHigh : 0u) | (in->low ? kTaLow : 0u) | (in->close ? kTaClose : 0u) |
         (in->volume ? kTaVolume : 0u) | (in->real0 ? kTaReal0 : 0u) | (in->real1 ? kTaReal1 : 0u) |
         (in->periods ? kTaPeriods : 0u) | (in->bid ? kTaBid : 0u) | (in->ask ? kTaAsk : 0u) |
         (in->bid_size ? kTaBidSize : 0u) | (in->ask_size ? kTaAskSize : 0u);
}

// Binds the caller's columns: 0, or -2 with the binding message.
int32_t bind_ta_inputs(const TaDescriptor* entry, const TaInputs* in, TaBinding* out) noexcept;

// True when the first count values of every bound tick column the mask selects (x0 and x1
// whenever bound) have magnitudes below 2^46.
bool ta_ticks_in_range(uint32_t mask, const TaBinding* b, int64_t count) noexcept;
// The same over count values from element offset (a shared x1 over its first x1_count values).
bool ta_series_ticks_ok(uint32_t mask, const TaBinding* b, int64_t offset, int64_t count, int64_t x1_count) noexcept;

// True when the n values of c all have magnitudes below 2^46.
bool ta_column_ticks_ok(const int64_t* c, int64_t n) noexcept;

// The columns of the series starting at element offset (a shared x1 and the session column at
// their bar 0), no outputs.
TaColumns ta_columns_at(const TaBinding* b, int64_t offset) noexcept;

// -4 with "ta: out of memory".
int32_t ta_out_of_memory() noexcept;

// Rewrites every NaN of v[0 .. n) as the canonical pattern.
void ta_canonicalize(double* v, int64_t n) noexcept;

// The entry's warm-up for resolved parameters (the slot, else a pattern's table value); -1 when
// unknown in this build.
int32_t ta_entry_lookback(const TaDescriptor* e, const TaParams* p) noexcept;

}  // namespace kr::ta
