# Residence in the notification area: the icon record and callback decoding
# (portable), and on Windows the shell calls around the main window. The
# program also gets the settings dialog here, which its 設定 item opens.
if(NOT TARGET himo_traydata)
    add_library(himo_traydata STATIC ${CMAKE_CURRENT_LIST_DIR}/traydata.cpp)
    target_include_directories(himo_traydata PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(himo_traydata PUBLIC himo_common)
endif()
if(WIN32 AND NOT TARGET himo_tray)
    add_library(himo_tray STATIC ${CMAKE_CURRENT_LIST_DIR}/tray_win.cpp)
    target_link_libraries(himo_tray PUBLIC himo_traydata himo_forms shell32 comctl32)
    if(TARGET himo)
        target_link_libraries(himo PRIVATE himo_tray $<TARGET_NAME_IF_EXISTS:himo_settei>)
    endif()
endif()
