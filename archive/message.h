// How the archive jobs tell the user about a failure: a message box, reached
// through a sink so that the job logic runs without a window system.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace archive {

// The application title, caption of every message box the jobs show.
inline constexpr std::wstring_view kTitle = L"ヒモトキ";

// Style bits with the values MessageBox takes (msgbox_win.cpp checks them).
inline constexpr unsigned kMbOk = 0x00000000;            // MB_OK
inline constexpr unsigned kMbIconWarning = 0x00000030;   // MB_ICONWARNING

// Shows one message box: text, caption, style. The call returns when the user
// has closed it.
using MessageSink =
    std::function<void(std::wstring_view text, std::wstring_view caption, unsigned style)>;

#ifdef _WIN32
// MessageBoxW owned by the given window (an HWND; 0 for none).
MessageSink message_box_sink(uintptr_t owner);
#endif

} // namespace archive
