# The trinomial tree and the ALO prices and sensitivities.
kr_add_sources(kr_american_price
  ${CMAKE_CURRENT_LIST_DIR}/alo_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drivers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_workspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exports.cpp)
kr_add_kernels(kr_american_price_kernels
  ${CMAKE_CURRENT_LIST_DIR}/alo_boundary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alo_price.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_kernels.cpp)
# GCC 12's AVX-512 intrinsics start from _mm512_undefined_*() and trip -Wuninitialized.
target_compile_options(kr_american_price_kernels_avx512 PRIVATE -Wno-uninitialized)
