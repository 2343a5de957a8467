zem_test(faulty_platform_test ${CMAKE_CURRENT_LIST_DIR}/faulty_platform_test.cpp LIBS zem_platform)
add_dependencies(faulty_platform_test platform_probe)
target_compile_definitions(faulty_platform_test PRIVATE
  ZEM_PLATFORM_PROBE="$<TARGET_FILE:platform_probe>")
