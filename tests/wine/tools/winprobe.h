// Looking at and poking the windows of another process, for the Wine tests
// and the wprobe command.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winprobe {

struct WindowInfo {
    HWND hwnd = nullptr;
    DWORD pid = 0;
    std::wstring window_class;
    std::wstring text;
    RECT rect{};        // screen coordinates
    LONG_PTR style = 0;
    LONG_PTR ex_style = 0;
    int ctrl_id = 0;
};

WindowInfo describe(HWND hwnd);

// Top-level windows, in Z order. pid 0 means any process; an empty class
// or text matches any.
std::vector<WindowInfo> top_level(DWORD pid = 0, const std::wstring& window_class = L"",
                                  const std::wstring& text = L"");

// Child windows (all descendants) of a window.
std::vector<WindowInfo> children(HWND parent);

// Waits, pumping nothing, until a top-level window matching the filter
// exists or the deadline passes; polls every few milliseconds. Returns the
// first match or an empty record.
WindowInfo wait_for_window(DWORD pid, const std::wstring& window_class, const std::wstring& text,
                           DWORD timeout_ms);

// WM_GETTEXT through SendMessageTimeoutW, which works across processes.
std::wstring text_of(HWND hwnd);

std::string to_utf8(const std::wstring& s);

} // namespace winprobe
