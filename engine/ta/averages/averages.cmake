# The moving averages SMA, WMA, TRIMA, VWMA, EMA, RMA, DEMA, TEMA, T3, ZLEMA, HMA, KAMA and the
# averages by type MA and MAVP: slots compiled once per build.
kr_add_kernels(kr_ta_averages
  ${CMAKE_CURRENT_LIST_DIR}/window_averages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exponential_averages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ma_by_type.cpp)
