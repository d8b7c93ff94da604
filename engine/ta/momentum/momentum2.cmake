# Momentum entries built on one state record each (AROON, the window and regression oscillators,
# FISHER, ...): slots compiled once per build.
kr_add_kernels(kr_ta_momentum2
  ${CMAKE_CURRENT_LIST_DIR}/aroon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_oscillators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fisher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/choppiness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bar_oscillators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directional.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regression.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smoothed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqzmom.cpp)
