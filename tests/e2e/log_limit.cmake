# Many runs of the built program under a small log limit.
zem_test(log_limit_e2e_test ${CMAKE_CURRENT_LIST_DIR}/log_limit_test.cpp
         ${CMAKE_CURRENT_LIST_DIR}/bag_tools.cpp LIBS zem_bagkit zem_common)
add_dependencies(log_limit_e2e_test zemtrack nmsq pktool)
