# Member decoders and the CRC, as a library of their own that himo_lha links.
set(HIMO_LHA_CODEC_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/crc16.cpp
    ${CMAKE_CURRENT_LIST_DIR}/huffman_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_method.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_static.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_lh1.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_larc.cpp)
add_library(himo_lha_codec STATIC ${HIMO_LHA_CODEC_SOURCES})
target_include_directories(himo_lha_codec PUBLIC ${PROJECT_SOURCE_DIR}/lib)

# On a 64-bit host, the same decoders with the 32-bit words of the Windows
# build (lib/lha/word.h), for the tests and fuzzers of that path. Whatever
# links it sees the setting too, and must not link himo_lha_codec as well.
if(NOT WIN32 AND NOT HIMO_NARROW_WORDS AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_library(himo_lha_codec_narrow STATIC EXCLUDE_FROM_ALL ${HIMO_LHA_CODEC_SOURCES})
    target_include_directories(himo_lha_codec_narrow PUBLIC ${PROJECT_SOURCE_DIR}/lib)
    target_compile_definitions(himo_lha_codec_narrow PUBLIC HIMO_NARROW_WORDS=1)
endif()
