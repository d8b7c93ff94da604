# The Volume Indicators entries' slots, one copy per instruction-set build.
kr_add_kernels(kr_ta_volume ${CMAKE_CURRENT_LIST_DIR}/volume_slots.cpp)
