# MACD family, TRIX, the stochastic oscillators, SMI, PSO and STC: slot functions per build.
kr_add_kernels(kr_ta_oscillators
  ${CMAKE_CURRENT_LIST_DIR}/macd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/apo_macdext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stoch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smi_pso.cpp)
