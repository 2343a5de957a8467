zem_test(nmsq_squeeze_test ${CMAKE_CURRENT_LIST_DIR}/nmsq_squeeze_test.cpp LIBS zem_squeeze)
zem_test(nmsq_program_test ${CMAKE_CURRENT_LIST_DIR}/nmsq_program_test.cpp
         LIBS zem_squeeze zem_bagkit)
add_dependencies(nmsq_program_test nmsq)
zem_test(nmsq_command_test ${CMAKE_CURRENT_LIST_DIR}/nmsq_command_test.cpp LIBS zem_nmsq)
