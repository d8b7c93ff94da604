# The Options and Volatility entry's slots, one copy per instruction-set build.
kr_add_kernels(kr_ta_options ${CMAKE_CURRENT_LIST_DIR}/options_slots.cpp)
