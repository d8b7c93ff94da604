# The Quant Features entries' slots, one copy per instruction-set build.
kr_add_kernels(kr_ta_quant ${CMAKE_CURRENT_LIST_DIR}/quant_slots.cpp)
