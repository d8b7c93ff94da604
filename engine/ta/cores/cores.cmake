# Moving-average cores, the generic moving average and the cycle cores: kernel code, compiled once per build so
# that each build's group slots call their own copy; the table of each build's entry points for
# tests and benchmarks is plain code.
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
# The Hilbert, MAMA and SWAK cores (and MA types 7 and 15) need the double-double sine, cosine,
# arctangent and exponential of the Math Transform numerics.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../numerics/dd_functions.h)
  set_property(GLOBAL PROPERTY KR_TA_CYCLE_CORES 1)
else()
  set_property(GLOBAL PROPERTY KR_TA_CYCLE_CORES 0)
endif()
get_property(kr_ta_cycle GLOBAL PROPERTY KR_TA_CYCLE_CORES)
foreach(t kr_ta_cores_kernels_scalar kr_ta_cores_kernels_avx2 kr_ta_cores_kernels_avx512 kr_ta_cores_kernels_emu8
    kr_ta_cores)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE KR_TA_CYCLE_CORES=${kr_ta_cycle})
  endif()
endforeach()
