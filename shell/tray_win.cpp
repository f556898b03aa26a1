// Residence in the notification area with the 88-byte NOTIFYICONDATAA.
#include "shell/tray.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "archive/message.h"
#include "forms/app.h"
#include "shell/traydata.h"

namespace shell {
namespace {

static_assert(sizeof(void*) == 4, "the icon record is laid out for a 32-bit process");
static_assert(offsetof(NOTIFYICONDATAA, hWnd) == offsetof(TrayRecord, hWnd));
static_assert(offsetof(NOTIFYICONDATAA, uID) == offsetof(TrayRecord, uID));
static_assert(offsetof(NOTIFYICONDATAA, uFlags) == offsetof(TrayRecord, uFlags));
static_assert(offsetof(NOTIFYICONDATAA, uCallbackMessage) == offsetof(TrayRecord, uCallbackMessage));
static_assert(offsetof(NOTIFYICONDATAA, hIcon) == offsetof(TrayRecord, hIcon));
static_assert(offsetof(NOTIFYICONDATAA, szTip) == offsetof(TrayRecord, szTip));
static_assert(sizeof(NOTIFYICONDATAA::szTip) >= sizeof(TrayRecord::szTip));
// The first version of the record: the tip was 64 bytes and the record ended
// there. Later versions widened the tip; a shell told cbSize 88 reads 64.
static_assert(NOTIFYICONDATAA_V1_SIZE == sizeof(TrayRecord));
static_assert(offsetof(NOTIFYICONDATAA, cbSize) == offsetof(TrayRecord, cbSize));
// The portable header's values of the system's names.
static_assert(kNifMessage == NIF_MESSAGE && kNifIcon == NIF_ICON && kNifTip == NIF_TIP);
static_assert(kNimAdd == NIM_ADD && kNimDelete == NIM_DELETE);
static_assert(kWmMouseMove == WM_MOUSEMOVE && kWmLButtonDblClk == WM_LBUTTONDBLCLK);
// The tip is the application title and its NUL.
static_assert(kTrayTip.substr(0, kTrayTip.size() - 1) == archive::kTitle && kTrayTip.back() == L'\0');

constexpr UINT_PTR kWatchId = 0x545259;   // any number unique to this subclass

uint32_t as_number(const void* handle)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

void notify(DWORD message, const TrayRecord& record)
{
    // The shell reads cbSize (88) bytes; the rest of the header's larger
    // record stays zero and unread.
    NOTIFYICONDATAA data{};
    std::memcpy(&data, &record, sizeof record);
    Shell_NotifyIconA(message, &data);
}

} // namespace

TrayResidence* TrayResidence::of(forms::Form& main)
{
    HWND hwnd = main.hwnd();
    if (!hwnd) return nullptr;
    DWORD_PTR found = 0;
    if (GetWindowSubclass(hwnd, &TrayResidence::watch, kWatchId, &found) && found)
        return reinterpret_cast<TrayResidence*>(found);
    std::unique_ptr<TrayResidence> made(new TrayResidence(main));
    made->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    if (!SetWindowSubclass(hwnd, &TrayResidence::watch, kWatchId,
                           reinterpret_cast<DWORD_PTR>(made.get())))
        return nullptr;
    // From here the window owns it; WM_NCDESTROY deletes it.
    return made.release();
}

HICON TrayResidence::icon() const
{
    return main_.icon() ? main_.icon() : main_.small_icon();
}

void TrayResidence::add_icon()
{
    notify(kNimAdd, traydata(as_number(main_.hwnd()), kTrayId, kTrayFlags, kTrayAddCallback,
                             as_number(icon()), kTrayTip));
    icon_added_ = true;
}

void TrayResidence::to_tray()
{
    add_icon();
    main_.set_window_state(forms::WindowState::minimized);
    main_.set_visible(false);
}

void TrayResidence::mouse_move(double x_twips)
{
    if (!tray_restores(main_.visible(), x_twips, forms::Screen::twips_per_pixel_x())) return;
    main_.set_visible(true);
    main_.set_window_state(forms::WindowState::normal);
}

void TrayResidence::remove()
{
    notify(kNimDelete, traydata(as_number(main_.hwnd()), kTrayId, kTrayFlags,
                                kTrayRemoveCallback, as_number(icon()), L""));
    icon_added_ = false;
}

LRESULT CALLBACK TrayResidence::watch(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                      DWORD_PTR self_ptr)
{
    auto* self = reinterpret_cast<TrayResidence*>(self_ptr);
    if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, &TrayResidence::watch, id);
        delete self;
        return DefSubclassProc(hwnd, msg, wp, lp);
    }
    if (msg != 0 && msg == self->taskbar_created_ && self->icon_added_) {
        // A restarted shell has forgotten every icon. Ours is put back, so a
        // hidden window is never left without the icon that restores it.
        try {
            self->add_icon();
        } catch (...) {
            // Nothing leaves the window procedure; the icon stays away.
        }
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

} // namespace shell
