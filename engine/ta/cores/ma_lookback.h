// Warm-up lengths of the moving-average types (plain code: integer rules, the same in every
// build) and the two lookback slots that entries of several groups share.
#pragma once

#include <cstdint>

#include "ta/cores/ma_records.h"
#include "ta/include/ta.h"

namespace kr::ta {

// Lookback of APO, PPO and PVO (fastperiod, slowperiod, matype): that of the longer period.
int32_t apo_ppo_pvo_lookback(const TaParams* p) noexcept;
// Lookback of BBANDS, BBW and PERCENTB (timeperiod, nbdevup, nbdevdn, matype): at least
// timeperiod - 1, the window of the deviation.
int32_t bands_lookback(const TaParams* p) noexcept;

}  // namespace kr::ta
