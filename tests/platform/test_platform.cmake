zem_test(test_platform_test ${CMAKE_CURRENT_LIST_DIR}/test_platform_test.cpp LIBS zem_platform)
add_dependencies(test_platform_test platform_probe)
target_compile_definitions(test_platform_test PRIVATE
  ZEM_PLATFORM_PROBE="$<TARGET_FILE:platform_probe>")
