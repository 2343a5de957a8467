zem_test(bagdb_test ${CMAKE_CURRENT_LIST_DIR}/bagdb_test.cpp LIBS zem_bagdb)
