# Price Transform slots, one copy per instruction-set build.
kr_add_kernels(kr_ta_price
  ${CMAKE_CURRENT_LIST_DIR}/averages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avgdev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heikin_ashi.cpp)
