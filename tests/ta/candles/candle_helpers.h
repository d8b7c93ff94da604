// Running a pattern entry's slots directly: batch, a stream bar by bar, and the registry's
// warm-up rule.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ta/include/ta.h"

namespace cdltest {

struct Bar {
  int64_t o, h, l, c;
};

inline const kr::ta::TaDescriptor* find_entry(const char* name) {
  const kr::ta::TaRegistry* r = kr::ta::ta_current_registry();
  for (int32_t i = 0; i < r->count; ++i)
    if (std::strcmp(r->entries[i].name, name) == 0) return &r->entries[i];
  return nullptr;
}

// Parameters as the registry resolves them: the penetration as pn / pd (the default when pd is 0).
inline kr::ta::TaParams params_for(const kr::ta::TaDescriptor* e, int64_t pn = 0, int64_t pd = 0) {
  kr::ta::TaParams p{};
  if (e->nparams == 1) {
    if (pd == 0) {
      // The defaults 0.3 and 0.5 as exact fractions.
      pn = e->params[0].default_value == 0.5 ? 1 : 3;
      pd = e->params[0].default_value == 0.5 ? 2 : 10;
    }
    p.value[0] = static_cast<double>(pn) / static_cast<double>(pd);
    p.numerator[0] = pn;
    p.denominator[0] = pd;
  }
  return p;
}

inline std::vector<double> run_batch(const kr::ta::TaDescriptor* e, const kr::ta::TaParams& p, const std::vector<Bar>& bars) {
  std::vector<int64_t> o, h, l, c;
  for (const Bar& b : bars) {
    o.push_back(b.o);
    h.push_back(b.h);
    l.push_back(b.l);
    c.push_back(b.c);
  }
  std::vector<double> out(bars.size(), -1.0);
  kr::ta::TaColumns cols{};
  cols.open = o.data();
  cols.high = h.data();
  cols.low = l.data();
  cols.close = c.data();
  cols.out[0] = out.data();
  EXPECT_TRUE(e->slots.batch(&cols, &p, 1, static_cast<int64_t>(bars.size())));
  return out;
}

inline double push(const kr::ta::TaDescriptor* e, kr::ta::TaState s, const Bar& b) {
  kr::ta::TaBar bar{};
  bar.open = b.o;
  bar.high = b.h;
  bar.low = b.l;
  bar.close = b.c;
  double out[4] = {-1, -1, -1, -1};
  e->slots.stream_update(s, &bar, out);
  return out[0];
}

inline std::vector<double> run_stream(const kr::ta::TaDescriptor* e, const kr::ta::TaParams& p, const std::vector<Bar>& bars) {
  kr::ta::TaState s = e->slots.stream_new(&p, 1);
  EXPECT_NE(s, nullptr);
  std::vector<double> out;
  for (const Bar& b : bars) out.push_back(push(e, s, b));
  e->slots.stream_free(s);
  return out;
}

// What a caller sees: the first min(nbar, lookback) outputs NaN.
inline std::vector<double> masked(const kr::ta::TaDescriptor* e, const kr::ta::TaParams& p, std::vector<double> v) {
  const int32_t lb = e->slots.lookback(&p);
  for (size_t i = 0; i < v.size() && i < static_cast<size_t>(lb); ++i) v[i] = kr::kNaN;
  return v;
}

inline uint64_t bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, 8);
  return u;
}

}  // namespace cdltest
