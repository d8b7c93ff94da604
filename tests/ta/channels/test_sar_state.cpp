// The acceleration settings of SAR and SAREXT as integers over their common denominator, read
// from a stream's state (the state's own header, compiled here as the scalar build's).
#define KR_NS scalar
#include <gtest/gtest.h>
#include <korvane.h>

#include <vector>

#include "ta/channels/sar_state.h"

namespace {

TEST(ChannelsSarState, FactorsOverTheCommonDenominator) {
  struct Case {
    const char* name;
    std::vector<double> params;
    int64_t D;
    int64_t factors[6];  // init, step, max: long, then short
  };
  const Case cases[] = {
      // The registry reads 0.02 and 0.2 as 2/100 and 2/10.
      {"SAR", {}, 100, {2, 2, 20, 2, 2, 20}},
      {"SAR", {0.5, 3}, 10, {5, 5, 30, 5, 5, 30}},
      {"SAREXT", {0, 0, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25}, 100, {25, 25, 25, 25, 25, 25}},
      {"SAREXT", {0, 0, 0.015, 0.2, 3, 0, 0.02, 0.125}, 1000, {15, 200, 3000, 0, 20, 125}},
  };
  for (const Case& c : cases) {
    TaStream* s = nullptr;
    ASSERT_EQ(kr_ta_stream_create(kr_ta_find(c.name), 1, 100, c.params.data(), static_cast<int32_t>(c.params.size()), &s), 0)
        << kr_last_error();
    const auto* st = static_cast<const kr::ta::scalar::SarState*>(s->states[0]);
    EXPECT_EQ(st->af_denominator, c.D) << c.name;
    const int64_t got[6] = {st->af_init_long, st->af_step_long, st->af_max_long, st->af_init_short, st->af_step_short, st->af_max_short};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], c.factors[k]) << c.name << " factor " << k;
    EXPECT_EQ(st->extended, c.name[3] == 'E' ? 1 : 0);
    kr_ta_stream_free(s);
  }
}

}  // namespace
