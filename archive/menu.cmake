# The Compress and Extract menu commands and their open-file dialog.
target_sources(himo_archive PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pickfile.cpp)
if(WIN32 AND TARGET himo_archive_win)
    target_sources(himo_archive_win PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pickfile_win.cpp)
    target_link_libraries(himo_archive_win PUBLIC comdlg32)
endif()
