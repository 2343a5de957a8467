zem_test(command_line_test ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp LIBS zem_run)
