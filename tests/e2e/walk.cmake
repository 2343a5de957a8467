# Runs of the built program on node trees, with the node's programs from the build.
zem_test(walk_e2e_test ${CMAKE_CURRENT_LIST_DIR}/walk_e2e_test.cpp
         ${CMAKE_CURRENT_LIST_DIR}/bag_tools.cpp LIBS zem_bagkit zem_common)
add_dependencies(walk_e2e_test zemtrack nmsq pktool)
