zem_test(host_config_test ${CMAKE_CURRENT_LIST_DIR}/host_config_test.cpp LIBS zem_run)
