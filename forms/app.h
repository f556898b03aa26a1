// The application and screen objects, the message box and OLE start-up.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/unique_win.h"

namespace forms {

// OleInitialize for the calling (user-interface) thread, undone on scope exit.
class OleSession {
public:
    OleSession();
    ~OleSession();
    OleSession(const OleSession&) = delete;
    OleSession& operator=(const OleSession&) = delete;
    bool ok() const { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};

// The running program: its folder, whether another copy runs, its instance
// handle and its title. One per process (see app()).
class App {
public:
    // The program's folder without a trailing "\" unless it is a drive's
    // root ("C:\").
    const std::wstring& path() const { return path_; }

    // True when another process of this program already holds the
    // single-instance mutex. The first call creates the mutex, which this
    // process then keeps until it ends; later calls return the same answer.
    bool prev_instance();

    // Name of the session-local mutex that marks a running copy, e.g.
    // L"Local\\myprogram-single-instance". Set before the first
    // prev_instance().
    void set_instance_mutex_name(std::wstring name) { mutex_name_ = std::move(name); }

    HINSTANCE instance() const { return instance_; }

    const std::wstring& title() const { return title_; }
    void set_title(std::wstring title) { title_ = std::move(title); }

private:
    friend App& app();
    App();

    std::wstring path_;
    std::wstring title_;
    std::wstring mutex_name_;
    HINSTANCE instance_ = nullptr;
    common::UniqueHandle mutex_;
    int prev_ = -1;   // -1 not asked yet
};

App& app();

// The screen: twips per pixel from the display's real resolution. The
// program declares itself DPI aware, so this is the system DPI.
struct Screen {
    static double twips_per_pixel_x();
    static double twips_per_pixel_y();
};

// MessageBoxW. An empty caption means the application title; a null owner
// means the thread's active window.
int message_box(std::wstring_view text, UINT style = MB_OK, std::wstring_view caption = {},
                HWND owner = nullptr);

} // namespace forms
