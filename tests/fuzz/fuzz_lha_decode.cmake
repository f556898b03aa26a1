if(TARGET himo_lha_codec)
    himo_add_fuzzer(fuzz_lha_decode ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_lha_decode.cpp himo_lha_codec)
endif()
