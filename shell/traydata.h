// The notification-area icon record and the decoding of the icon's callback.
// Portable: the Windows side hands the record to Shell_NotifyIconA as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace shell {

using namespace std::string_view_literals;

// NOTIFYICONDATAA in its original 88-byte form, as a 32-bit process lays it
// out: six 32-bit fields, then a 64-byte tip. The shell reads no more than
// cbSize bytes, so the later fields of newer headers never come into play.
struct TrayRecord {
    uint32_t cbSize;
    uint32_t hWnd;
    uint32_t uID;
    uint32_t uFlags;
    uint32_t uCallbackMessage;
    uint32_t hIcon;
    char szTip[64];
};
static_assert(sizeof(TrayRecord) == 88);
static_assert(offsetof(TrayRecord, szTip) == 24);

// The values of the system's names this record and its callback use, for a
// header without the system's; tray_win.cpp checks each against them.
inline constexpr uint32_t kNifMessage = 0x1;        // NIF_MESSAGE
inline constexpr uint32_t kNifIcon = 0x2;           // NIF_ICON
inline constexpr uint32_t kNifTip = 0x4;            // NIF_TIP
inline constexpr uint32_t kNimAdd = 0x0;            // NIM_ADD
inline constexpr uint32_t kNimDelete = 0x2;         // NIM_DELETE
inline constexpr uint32_t kWmMouseMove = 0x0200;    // WM_MOUSEMOVE
inline constexpr uint32_t kWmLButtonDblClk = 0x0203; // WM_LBUTTONDBLCLK

inline constexpr uint32_t kTrayId = 1;
inline constexpr uint32_t kTrayFlags = kNifMessage | kNifIcon | kNifTip;
static_assert(kTrayFlags == 7);
// The shell reports mouse activity on the icon as WM_MOUSEMOVE to the window.
inline constexpr uint32_t kTrayAddCallback = kWmMouseMove;
static_assert(kTrayAddCallback == 512);
// The removal record carries 1 here; NIM_DELETE does not read it.
inline constexpr uint32_t kTrayRemoveCallback = 1;
// The add tip carries its own NUL; the rest of the field is blanks.
inline constexpr std::wstring_view kTrayTip = L"ヒモトキ\0"sv;
// The one callback that brings the window back: a left double-click.
inline constexpr int kRestoreMessage = kWmLButtonDblClk;
static_assert(kRestoreMessage == 515);

// Builds the record: cbSize 88, the five numbers, and the tip in the ANSI
// code page, left-aligned in its 64 bytes and padded with blanks. A tip that
// is longer is cut before the character that would not fit.
TrayRecord traydata(uint32_t hwnd, uint32_t id, uint32_t flags,
                    uint32_t callback, uint32_t icon, std::wstring_view tip);

// Rounds to the nearest integer, halves to the even neighbour.
int64_t round_half_even(double value);

// The mouse message carried by a callback that arrives as MouseMove: the
// shell put the message number where the pixel X goes, and the form
// (Form::on_mouse_move) scaled it to twips like any X. With a whole number
// of twips per pixel, X and the scale are rounded (halves to even) and
// divided, dropping the fraction; with a fractional scale (high DPI), X is
// divided by it and the quotient rounded, halves to even. 0 for a scale that
// is not positive.
int64_t tray_message(double x_twips, double twips_per_pixel_x);

// True when a MouseMove of the main window should restore it from the tray:
// the window is hidden and the decoded message is a left double-click.
bool tray_restores(bool window_visible, double x_twips, double twips_per_pixel_x);

} // namespace shell
