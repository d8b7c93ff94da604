# The registry: table build, slot lists, parameter resolution, queries, the whole-column call,
# routes and streams (plain code, compiled once; it calls each build's slots through pointers).
kr_add_sources(kr_ta_registry
  ${CMAKE_CURRENT_LIST_DIR}/bind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blocks128.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resolve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slot_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams.cpp)
