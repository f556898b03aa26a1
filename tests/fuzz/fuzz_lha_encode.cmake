himo_add_fuzzer(fuzz_lha_encode ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_lha_encode.cpp himo_lha_encoder)
