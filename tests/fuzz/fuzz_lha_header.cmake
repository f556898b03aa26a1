himo_add_fuzzer(fuzz_lha_header ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_lha_header.cpp himo_lha)
