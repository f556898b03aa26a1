# ZIP fuzz targets: the central-directory reader and the member decoder.
himo_add_fuzzer(fuzz_zip_directory ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_zip_directory.cpp himo_zip)
himo_add_fuzzer(fuzz_zip_member ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_zip_member.cpp himo_zip)
