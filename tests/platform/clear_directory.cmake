zem_test(clear_directory_test ${CMAKE_CURRENT_LIST_DIR}/clear_directory_test.cpp LIBS zem_platform)
