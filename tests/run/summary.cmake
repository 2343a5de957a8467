zem_test(summary_test ${CMAKE_CURRENT_LIST_DIR}/summary_test.cpp LIBS zem_run)
