zem_test(map_test ${CMAKE_CURRENT_LIST_DIR}/map_test.cpp
         LIBS zem_routemap zem_bagkit zem_route zem_platform)
# The process tests run the program with the node's stand-in squeezer and packers.
foreach(program zemtrack-map nmsq pktool)
  if(TARGET ${program})
    add_dependencies(map_test ${program})
  endif()
endforeach()
