zem_test(line_pass_test ${CMAKE_CURRENT_LIST_DIR}/line_pass_test.cpp LIBS zem_platform)
