zem_test(replacement_file_test ${CMAKE_CURRENT_LIST_DIR}/replacement_file_test.cpp LIBS zem_platform)
