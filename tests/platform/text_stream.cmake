zem_test(text_stream_test ${CMAKE_CURRENT_LIST_DIR}/text_stream_test.cpp LIBS zem_platform)
