# Moving-average cores and the generic moving average: kernel code, compiled once per build so
# that each build's group slots call their own copy; the table of each build's entry points for
# tests and benchmarks is plain code.
kr_add_kernels(kr_ta_cores_kernels
  ${CMAKE_CURRENT_LIST_DIR}/ma_cores.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ma_generic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_api_kernel.cpp)
kr_add_sources(kr_ta_cores
  ${CMAKE_CURRENT_LIST_DIR}/core_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ma_lookback.cpp)
