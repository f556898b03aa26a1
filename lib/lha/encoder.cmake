# The writing side of the LHA engine: the member encoder (bit writer,
# Huffman lengths, match finder, parser, block coder), the header writer and
# the `a` command's archive update. Included from this folder's CMakeLists.txt.
set(HIMO_LHA_ENCODER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/encode_huffman.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encode_match.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encode_block.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encode_parse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encode_optimal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encode_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encode_stream.cpp)
add_library(himo_lha_write STATIC
    ${HIMO_LHA_ENCODER_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/header_write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/add.cpp)
# The reader walks an existing archive; the codec library has the CRC.
target_link_libraries(himo_lha_write PUBLIC himo_common himo_lha himo_lha_codec)

# The member encoder alone with the 32-bit words, beside the narrow decoders
# (see codec.cmake).
if(TARGET himo_lha_codec_narrow)
    add_library(himo_lha_encoder_narrow STATIC EXCLUDE_FROM_ALL ${HIMO_LHA_ENCODER_SOURCES})
    target_link_libraries(himo_lha_encoder_narrow PUBLIC himo_lha_codec_narrow)
endif()
