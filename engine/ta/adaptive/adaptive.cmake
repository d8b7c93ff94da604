# ALMA, FRAMA, VIDYA, MCGD and ZIGZAG: averages that adapt their weights or their step, and the
# swing tracker; slots compiled once per build.
kr_add_kernels(kr_ta_adaptive
  ${CMAKE_CURRENT_LIST_DIR}/alma_frama.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vidya_mcgd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zigzag.cpp)
