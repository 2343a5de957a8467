add_executable(platform_probe ${CMAKE_CURRENT_LIST_DIR}/platform_probe.cpp)
target_link_libraries(platform_probe PRIVATE zem_platform)
set_target_properties(platform_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

zem_test(posix_programs_test ${CMAKE_CURRENT_LIST_DIR}/posix_programs_test.cpp LIBS zem_platform)
add_dependencies(posix_programs_test platform_probe)
target_compile_definitions(posix_programs_test PRIVATE
  ZEM_PLATFORM_PROBE="$<TARGET_FILE:platform_probe>")
