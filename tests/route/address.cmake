zem_test(route_address_test ${CMAKE_CURRENT_LIST_DIR}/address_test.cpp LIBS zem_route)
