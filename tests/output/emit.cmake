zem_test(emit_test ${CMAKE_CURRENT_LIST_DIR}/emit_test.cpp LIBS zem_output zem_platform)
