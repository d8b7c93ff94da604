# Candlestick patterns: the candle state, the 61 pattern tests and their slots, once per build.
kr_add_kernels(kr_ta_candles
  ${CMAKE_CURRENT_LIST_DIR}/patterns_single.cpp
  ${CMAKE_CURRENT_LIST_DIR}/patterns_two.cpp
  ${CMAKE_CURRENT_LIST_DIR}/patterns_star.cpp
  ${CMAKE_CURRENT_LIST_DIR}/patterns_crows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/patterns_three.cpp
  ${CMAKE_CURRENT_LIST_DIR}/patterns_multi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/patterns_hikkake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slots.cpp)
