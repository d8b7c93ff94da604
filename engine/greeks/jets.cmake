# The jet engine (tables, series arithmetic, European Greeks), the named Greek sets and the
# American Greek lattice. All of it is plain code: the jets are scalar by nature.
kr_add_sources(kr_greeks_jets
  ${CMAKE_CURRENT_LIST_DIR}/jet_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jet_series.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jet_european.cpp
  ${CMAKE_CURRENT_LIST_DIR}/named_sets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/american_lattice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/american_named.cpp)
