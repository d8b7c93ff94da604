# Statistic functions: slot functions per build.
kr_add_kernels(kr_ta_statistic
  ${CMAKE_CURRENT_LIST_DIR}/variance.cpp)
