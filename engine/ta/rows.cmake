# The registry's row fragments and the candlestick table (metadata only, compiled once).
kr_add_sources(kr_ta_rows
  ${CMAKE_CURRENT_LIST_DIR}/cycle/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math/rows_operators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/math/rows_transform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/momentum/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlap/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/price/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statistic/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volatility/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volume/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quant/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/candles/table.cpp)
