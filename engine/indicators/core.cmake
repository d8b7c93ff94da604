# The indicator engine's core: job runner, kernel sets, tile frame, exact division, windowed
# exports, quantization; the SMA, WMA, rolling-moment, EMA and RSI kernels.
set(KRIND_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})
kr_add_sources(kr_indicators_core
  ${KRIND_CORE_DIR}/job.cpp
  ${KRIND_CORE_DIR}/checks.cpp
  ${KRIND_CORE_DIR}/windowed.cpp)
kr_add_kernels(kr_indicators_core_kernels
  ${KRIND_CORE_DIR}/tile.cpp
  ${KRIND_CORE_DIR}/run_jobs.cpp
  ${KRIND_CORE_DIR}/quantize.cpp
  ${KRIND_CORE_DIR}/sma.cpp
  ${KRIND_CORE_DIR}/ema.cpp
  ${KRIND_CORE_DIR}/rsi.cpp
  ${KRIND_CORE_DIR}/wma.cpp
  ${KRIND_CORE_DIR}/moments.cpp)
