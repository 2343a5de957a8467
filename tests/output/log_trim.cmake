zem_test(log_trim_test ${CMAKE_CURRENT_LIST_DIR}/log_trim_test.cpp LIBS zem_output)
