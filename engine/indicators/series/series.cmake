# The remaining batch indicators: the recurrence kernels (ATR, MACD, ADX, Keltner), the range,
# session and volatility kernels and their exports, with the exact log ratios they share.
set(KR_SERIES_DIR ${CMAKE_CURRENT_LIST_DIR})
kr_add_sources(kr_indicators_series
  ${KR_SERIES_DIR}/close_exports.cpp
  ${KR_SERIES_DIR}/hlc_exports.cpp
  ${KR_SERIES_DIR}/vol_exports.cpp
  ${KR_SERIES_DIR}/session_exports.cpp)
kr_add_kernels(kr_indicators_series_kernels
  ${KR_SERIES_DIR}/atr_kernel.cpp
  ${KR_SERIES_DIR}/macd_kernel.cpp
  ${KR_SERIES_DIR}/adx_kernel.cpp
  ${KR_SERIES_DIR}/keltner_kernel.cpp
  ${KR_SERIES_DIR}/vwap_kernel.cpp
  ${KR_SERIES_DIR}/correl_kernel.cpp
  ${KR_SERIES_DIR}/donchian_kernel.cpp
  ${KR_SERIES_DIR}/stoch_kernel.cpp
  ${KR_SERIES_DIR}/rv_close_kernel.cpp
  ${KR_SERIES_DIR}/realized_kernel.cpp
  ${KR_SERIES_DIR}/har_kernel.cpp)
