# The settings dialog: its place choices (portable) and, on Windows, the form
# with its folder browser. The Enter-key behaviour of its buttons is a
# piece of the forms layer, built here with the dialog that needs it.
target_sources(himo_settings PRIVATE ${CMAKE_CURRENT_LIST_DIR}/settei.cpp)
if(WIN32)
    add_library(himo_settei STATIC
        ${CMAKE_CURRENT_LIST_DIR}/settei_win.cpp
        ${PROJECT_SOURCE_DIR}/forms/enterkey.cpp)
    target_link_libraries(himo_settei PUBLIC himo_settings himo_forms shell32 ole32 comctl32)
endif()
