# Momentum entries of price change, the gain-loss oscillators, the swing index family and
# STOCHRSI: slots compiled once per build.
kr_add_kernels(kr_ta_change
  ${CMAKE_CURRENT_LIST_DIR}/price_change.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gain_loss.cpp
  ${CMAKE_CURRENT_LIST_DIR}/swing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crsi_dosc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stochrsi.cpp)
