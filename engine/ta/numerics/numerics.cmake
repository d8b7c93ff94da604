# Wide floats (integer work, compiled once) and the double-double cores with the correctly
# rounded functions (fused multiply-adds, one copy per instruction-set build).
kr_add_sources(kr_ta_bigfloat
  ${CMAKE_CURRENT_LIST_DIR}/bigfloat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bigfloat_trig.cpp)
kr_add_kernels(kr_ta_crmath
  ${CMAKE_CURRENT_LIST_DIR}/dd_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cr_math.cpp)
