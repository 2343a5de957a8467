zem_test(posix_platform_test ${CMAKE_CURRENT_LIST_DIR}/posix_platform_test.cpp LIBS zem_platform)
