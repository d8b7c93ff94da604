# American implied volatility: the solver, its European start stage, bracketing search and
# repricing (plain code), and the ALO implied-volatility kernel of slot 3 (three builds).
kr_add_sources(kr_american_iv
  ${CMAKE_CURRENT_LIST_DIR}/iv_bracket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iv_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iv_solve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iv_exports.cpp)
kr_add_kernels(kr_american_iv_kernels
  ${CMAKE_CURRENT_LIST_DIR}/iv_alo_kernel.cpp)
# GCC 12's AVX-512 intrinsics start from _mm512_undefined_*() and trip -Wuninitialized.
target_compile_options(kr_american_iv_kernels_avx512 PRIVATE -Wno-uninitialized)
