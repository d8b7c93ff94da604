# The registry's rows, each family's beside its code, and the candlestick table (metadata only,
# compiled once).
kr_add_sources(kr_ta_rows
  ${CMAKE_CURRENT_LIST_DIR}/adaptive/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/averages/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/change/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channels/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cyclic/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math/rows_operators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math/rows_transform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/momentum/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oscillators/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/price/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quant/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statistic/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volatility/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volume/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/candles/table.cpp)
