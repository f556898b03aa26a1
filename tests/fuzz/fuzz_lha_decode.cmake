himo_add_fuzzer(fuzz_lha_decode ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_lha_decode.cpp himo_lha_codec)
# The decoders with the 32-bit words of the Windows build (lib/common/word.h),
# from the same seeds.
if(HIMO_NARROW_TWINS)
    himo_add_fuzzer(fuzz_lha_decode_narrow ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_lha_decode.cpp himo_lha_codec_narrow)
    if(NOT HIMO_LIBFUZZER)
        add_test(NAME fuzz_replay.fuzz_lha_decode_narrow
                 COMMAND fuzz_lha_decode_narrow ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_lha_decode)
    endif()
endif()
