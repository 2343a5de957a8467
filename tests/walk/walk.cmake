zem_test(scan_test ${CMAKE_CURRENT_LIST_DIR}/scan_test.cpp LIBS zem_walk)
zem_test(gbag_test ${CMAKE_CURRENT_LIST_DIR}/gbag_test.cpp LIBS zem_walk)
