zem_test(qbag_codec_test ${CMAKE_CURRENT_LIST_DIR}/codec_test.cpp LIBS zem_qbag_codec zem_bagkit)
