zem_test(route_tracer_test ${CMAKE_CURRENT_LIST_DIR}/tracer_test.cpp
         LIBS zem_route zem_bagkit zem_output zem_platform)
