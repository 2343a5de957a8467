# The quick start's sample node: the generator, two runs of zemtrack on its node, --show, and
# an installation into a temporary prefix.
zem_test(sample_node_test ${CMAKE_CURRENT_LIST_DIR}/sample_node_test.cpp
         ${CMAKE_CURRENT_LIST_DIR}/bag_tools.cpp LIBS zem_samplenode zem_common)
add_dependencies(sample_node_test zemtrack nmsq pktool zemtrack-sample-node)
# The install test installs everything there is to install.
if(TARGET zemtrack-map)
  add_dependencies(sample_node_test zemtrack-map)
endif()
target_compile_definitions(sample_node_test PRIVATE
  ZEM_BUILD_DIR="${CMAKE_BINARY_DIR}"
  ZEM_CMAKE_COMMAND="${CMAKE_COMMAND}")
