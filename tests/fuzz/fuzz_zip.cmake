# ZIP fuzz targets: the central-directory reader and the member decoder.
# The engine's sources are compiled into each target rather than linked from
# himo_zip, so that libFuzzer's coverage instrumentation reaches them.
set(zip_engine_sources
    ${PROJECT_SOURCE_DIR}/lib/zip/directory.cpp
    ${PROJECT_SOURCE_DIR}/lib/zip/member.cpp
    ${PROJECT_SOURCE_DIR}/lib/zip/deflate64.cpp)
foreach(name fuzz_zip_directory fuzz_zip_member)
    himo_add_fuzzer(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp himo_common ZLIB::ZLIB)
    target_sources(${name} PRIVATE ${zip_engine_sources})
endforeach()
