zem_test(run_test ${CMAKE_CURRENT_LIST_DIR}/run_test.cpp LIBS zem_run)
