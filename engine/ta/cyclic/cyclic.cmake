# Cycle entries on the shared Hilbert, MAMA and SWAK cores (HT_*, MAMA, MSW, SWAK_*): slots
# compiled once per build, each calling its build's copy of the cores.
kr_add_kernels(kr_ta_cyclic
  ${CMAKE_CURRENT_LIST_DIR}/hilbert_entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filter_entries.cpp)
