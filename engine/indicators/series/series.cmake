# The remaining batch indicators: the recurrence kernels (ATR, MACD, ADX, Keltner), the range,
# session and volatility kernels and their exports, with the exact log ratios they share.
set(kr_series_dir ${CMAKE_CURRENT_LIST_DIR})
kr_add_kernels(kr_indicators_series_kernels
  ${kr_series_dir}/har_kernel.cpp
  ${kr_series_dir}/vwap_kernel.cpp
  ${kr_series_dir}/realized_kernel.cpp
  ${kr_series_dir}/correl_kernel.cpp
  ${kr_series_dir}/donchian_kernel.cpp
  ${kr_series_dir}/stoch_kernel.cpp)
