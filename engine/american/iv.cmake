# American implied volatility: the solver, its European start stage, bracketing search and
# repricing (plain code), and the ALO implied-volatility kernel of slot 3 (three builds).
kr_add_sources(kr_american_iv
  ${CMAKE_CURRENT_LIST_DIR}/iv_bracket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iv_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iv_solve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iv_exports.cpp)
kr_add_kernels(kr_american_iv_kernels
  ${CMAKE_CURRENT_LIST_DIR}/iv_alo_kernel.cpp)
