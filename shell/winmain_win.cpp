// The program's entry: OLE and common controls for the UI thread, then the
// main window until it unloads.
#include <windows.h>
#include <commctrl.h>

#include "archive/message.h"
#include "forms/app.h"
#include "shell/mainform.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    forms::OleSession ole;
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    forms::app().set_title(std::wstring(archive::kTitle));
    forms::app().set_instance_mutex_name(shell::kInstanceMutex);
    try {
        shell::MainForm main;
        return main.run();
    } catch (...) {
        forms::message_box(L"異常終了", MB_OK);
        return 1;
    }
}
