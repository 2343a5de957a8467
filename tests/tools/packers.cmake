zem_test(packers_test ${CMAKE_CURRENT_LIST_DIR}/packers_test.cpp LIBS zem_packers)
# The tests run the built programs.
add_dependencies(packers_test pktool)
