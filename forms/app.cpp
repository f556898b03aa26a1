// The application and screen objects, the message box and OLE start-up.
#include "forms/app.h"

#include <ole2.h>

#include <vector>

#include "forms/twips.h"

namespace forms {

// S_FALSE, given when OLE is already initialised on this thread, also counts as success and needs
// its own OleUninitialize.
OleSession::OleSession() : result_(OleInitialize(nullptr)) {}

OleSession::~OleSession() {
    if (SUCCEEDED(result_)) OleUninitialize();
}

namespace {

std::wstring module_folder(HINSTANCE instance) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(instance, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return L"";
        // A truncated path returns the full buffer size, so only a smaller n is a complete path;
        // otherwise the buffer doubles, 260 to 520, and the call is repeated.
        if (n < buf.size()) {
            std::wstring full(buf.data(), n);
            auto cut = full.find_last_of(L'\\');
            if (cut == std::wstring::npos) return L"";
            // "C:\himo.exe" keeps its separator: the root is "C:\".
            if (cut == 2 && full[1] == L':') return full.substr(0, 3);
            return full.substr(0, cut);
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace

// path_ is set in the body because it is declared before instance_ and would be initialised ahead
// of it.
App::App() : instance_(GetModuleHandleW(nullptr)) { path_ = module_folder(instance_); }

App& app() {
    static App the_app;
    return the_app;
}

bool App::prev_instance() {
    if (prev_ < 0) {
        if (mutex_name_.empty()) {
            prev_ = 0;
        } else {
            mutex_.reset(CreateMutexW(nullptr, FALSE, mutex_name_.c_str()));
            prev_ = (mutex_ && GetLastError() == ERROR_ALREADY_EXISTS) ? 1 : 0;
        }
    }
    return prev_ == 1;
}

namespace {

int screen_dpi(int axis) {
    HDC dc = GetDC(nullptr);
    int dpi = dc ? GetDeviceCaps(dc, axis) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi;
}

} // namespace

double Screen::twips_per_pixel_x() { return twips_per_pixel(screen_dpi(LOGPIXELSX)); }
double Screen::twips_per_pixel_y() { return twips_per_pixel(screen_dpi(LOGPIXELSY)); }

int message_box(std::wstring_view text, UINT style, std::wstring_view caption, HWND owner) {
    // A string_view need not end in a null, which MessageBoxW requires, hence the copies.
    std::wstring t(text);
    std::wstring c(caption.empty() ? std::wstring_view(app().title()) : caption);
    if (!owner) owner = GetActiveWindow();
    return MessageBoxW(owner, t.c_str(), c.c_str(), style);
}

} // namespace forms
