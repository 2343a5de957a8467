zem_test(path_hint_test ${CMAKE_CURRENT_LIST_DIR}/path_hint_test.cpp LIBS zem_run)
