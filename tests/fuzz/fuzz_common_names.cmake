himo_add_fuzzer(fuzz_common_names ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_common_names.cpp himo_common)
