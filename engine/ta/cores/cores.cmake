# Moving-average cores, the generic moving average and the cycle cores: kernel code, compiled
# once per build so that each build's group slots call their own copy. The process-wide tables,
# the lookbacks and the table of each build's entry points (tests, benchmarks) are plain code.
kr_add_kernels(kr_ta_cores_kernels
  ${CMAKE_CURRENT_LIST_DIR}/ma_cores.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ma_generic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hilbert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mama_swak.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_api_kernel.cpp)
kr_add_sources(kr_ta_cores
  ${CMAKE_CURRENT_LIST_DIR}/core_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cycle_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ma_lookback.cpp)
