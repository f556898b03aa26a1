# ZIP fuzz targets: the central-directory reader, the member decoder and
# the decryption stage before it.
foreach(name fuzz_zip_directory fuzz_zip_member fuzz_zip_decrypt)
    himo_add_fuzzer(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp himo_zip)
endforeach()
