# Volatility indicators: slot functions per build.
kr_add_kernels(kr_ta_volatility
  ${CMAKE_CURRENT_LIST_DIR}/true_range.cpp
  ${CMAKE_CURRENT_LIST_DIR}/range_vol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rvi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chaikin.cpp)
