# Channels, bands, parabolic SAR and ATR stops of the overlap studies: slot functions per build.
kr_add_kernels(kr_ta_channels
  ${CMAKE_CURRENT_LIST_DIR}/extrema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bbands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keltner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stops.cpp)
