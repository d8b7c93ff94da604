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
