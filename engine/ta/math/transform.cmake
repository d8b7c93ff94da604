# The Math Transform entries: their slots (one copy per build) and the build lookup of their
# element functions (plain code).
kr_add_kernels(kr_ta_transform ${CMAKE_CURRENT_LIST_DIR}/transform_slots.cpp)
kr_add_sources(kr_ta_transform_fns ${CMAKE_CURRENT_LIST_DIR}/transform.cpp)
