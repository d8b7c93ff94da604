// The stream slots of the three builds' indicator kernel sets.
#pragma once

#include <cstdint>

#include "indicators/streams/stream_state.h"

// Declares the create, update and free entry points of an indicator stream in one namespace per
// instruction-set build, so that one program can hold all three and a state can go back to the
// namespace that made it, whose lane grouping it records.
#define KR_DECLARE_STREAM_SLOTS(ns)                                                                               \
  namespace krind::ns {                                                                                           \
  IndicatorStreamState* indicator_stream_new(int32_t kind, int64_t nseries, int64_t scale, const int32_t* ip,     \
                                             const double* dp);                                                   \
  void indicator_stream_update(IndicatorStreamState* s, const int64_t* a, const int64_t* high, const int64_t* low, \
                               const int64_t* close, const int64_t* volume, const int64_t* y, int32_t key,        \
                               double* out);                                                                      \
  void indicator_stream_free(IndicatorStreamState* s);                                                            \
  }
// Each expansion opens krind itself, so these lines must stay at file scope.
KR_DECLARE_STREAM_SLOTS(scalar)
KR_DECLARE_STREAM_SLOTS(avx2)
KR_DECLARE_STREAM_SLOTS(avx512)
