# Member decoders and the CRC, as a library of their own that himo_lha links.
add_library(himo_lha_codec STATIC
    ${CMAKE_CURRENT_LIST_DIR}/crc16.cpp
    ${CMAKE_CURRENT_LIST_DIR}/huffman_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_method.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_static.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_lh1.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decode_larc.cpp)
target_include_directories(himo_lha_codec PUBLIC ${PROJECT_SOURCE_DIR}/lib)
