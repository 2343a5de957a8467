zem_test(dos_rules_test ${CMAKE_CURRENT_LIST_DIR}/dos_rules_test.cpp LIBS zem_platform)
