# Runs under faults, kills and bad input: node trees made with the node's own tools, and the
# checks that no message was lost.
add_library(zem_reliability_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/node_kit.cpp)
target_link_libraries(zem_reliability_kit PUBLIC zem_bagdb zem_qbag zem_route zem_packers
                      zem_nmsq zem_bagkit zem_test_support)

zem_test(fault_injection_test ${CMAKE_CURRENT_LIST_DIR}/fault_injection_test.cpp
         LIBS zemtrack_lib zem_reliability_kit)
add_dependencies(fault_injection_test nmsq pktool)

zem_test(crash_test ${CMAKE_CURRENT_LIST_DIR}/crash_test.cpp LIBS zem_reliability_kit)
add_dependencies(crash_test zemtrack nmsq pktool)

zem_test(bad_input_test ${CMAKE_CURRENT_LIST_DIR}/bad_input_test.cpp LIBS zem_reliability_kit)
add_dependencies(bad_input_test zemtrack nmsq pktool)

zem_test(full_disk_test ${CMAKE_CURRENT_LIST_DIR}/full_disk_test.cpp LIBS zem_reliability_kit)
add_dependencies(full_disk_test zemtrack nmsq pktool)
