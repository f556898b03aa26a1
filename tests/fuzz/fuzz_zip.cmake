# ZIP fuzz targets: the central-directory reader and the member decoder.
foreach(name fuzz_zip_directory fuzz_zip_member)
    himo_add_fuzzer(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp himo_zip)
endforeach()
