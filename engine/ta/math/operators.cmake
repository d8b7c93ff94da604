# Math Operators slots, one copy per instruction-set build.
kr_add_kernels(kr_ta_math_operators
  ${CMAKE_CURRENT_LIST_DIR}/operators_arith.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operators_extremes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operators_window.cpp)
