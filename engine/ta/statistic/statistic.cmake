# Statistic functions: slot functions per build.
kr_add_kernels(kr_ta_statistic
  ${CMAKE_CURRENT_LIST_DIR}/variance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linearreg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/correl_beta.cpp
  ${CMAKE_CURRENT_LIST_DIR}/order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kurtosis.cpp)
