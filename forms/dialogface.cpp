// Dialog-style painting of a form with frames.
#include "forms/dialogface.h"

#include <commctrl.h>

namespace forms {
namespace {

constexpr UINT_PTR kSubclassId = 0x444C47;   // any number unique to this subclass

LRESULT CALLBACK face_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR)
{
    switch (msg) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        auto dc = reinterpret_cast<HDC>(wp);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(hwnd, face_proc, id);
        break;
    default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

} // namespace

void paint_as_dialog(Form& form)
{
    HWND hwnd = form.hwnd();
    if (!hwnd) return;
    // A frame does not paint its inside. With the form clipping its
    // children, nothing would paint there either, so the form paints under
    // its controls, as a dialog box does.
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CLIPCHILDREN));
    SetWindowSubclass(hwnd, face_proc, kSubclassId, 0);
}

} // namespace forms
