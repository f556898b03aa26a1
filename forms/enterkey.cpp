// Enter presses the focused command button.
#include "forms/enterkey.h"

#include <commctrl.h>

namespace forms {
namespace {

constexpr UINT_PTR kSubclassId = 0x454E54;   // any number unique to this subclass

LRESULT CALLBACK enter_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                            DWORD_PTR)
{
    switch (msg) {
    case WM_GETDLGCODE: {
        LRESULT code = DefSubclassProc(hwnd, msg, wp, lp);
        // IsDialogMessage sends Enter to the focused control as BN_CLICKED
        // when it answers as the default push button.
        if (code & DLGC_UNDEFPUSHBUTTON) code = (code & ~DLGC_UNDEFPUSHBUTTON) | DLGC_DEFPUSHBUTTON;
        return code;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, enter_proc, id);
        break;
    default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

} // namespace

void press_on_enter(CommandButton& button)
{
    if (button.hwnd()) SetWindowSubclass(button.hwnd(), enter_proc, kSubclassId, 0);
}

} // namespace forms
