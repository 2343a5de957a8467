zem_test(qbag_cycle_test ${CMAKE_CURRENT_LIST_DIR}/cycle_test.cpp
         LIBS zem_qbag zem_bagkit zem_squeeze)
# The round trips run the real squeezer from the build's bin directory.
if(TARGET nmsq)
  add_dependencies(qbag_cycle_test nmsq)
endif()
