# Subsystem 12: the routed technical-analysis kernels (job kinds 40 to 55) and their entry.
set(KRIND_ROUTED_DIR ${CMAKE_CURRENT_LIST_DIR})
kr_add_sources(kr_indicators_routed
  ${KRIND_ROUTED_DIR}/routed_job.cpp)
kr_add_kernels(kr_indicators_routed_kernels
  ${KRIND_ROUTED_DIR}/ema_chain.cpp
  ${KRIND_ROUTED_DIR}/price_osc.cpp
  ${KRIND_ROUTED_DIR}/macd_routed.cpp
  ${KRIND_ROUTED_DIR}/cmo.cpp
  ${KRIND_ROUTED_DIR}/natr.cpp
  ${KRIND_ROUTED_DIR}/dm.cpp
  ${KRIND_ROUTED_DIR}/directional.cpp
  ${KRIND_ROUTED_DIR}/kc.cpp)
