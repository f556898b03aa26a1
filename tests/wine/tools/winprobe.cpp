// Looking at and poking the windows of another process.
#include "winprobe.h"

namespace winprobe {

// Sends rather than posts, so the owning thread must answer; a hung window, or one silent for two
// seconds, yields the same empty string as a window without text.
std::wstring text_of(HWND hwnd) {
    wchar_t buf[1024] = {};
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf),
                             SMTO_ABORTIFHUNG, 2000, &got))
        return L"";
    // The buffer starts zeroed and WM_GETTEXT counts the terminator in its 1024, so longer text
    // comes back cut to 1023 characters.
    return std::wstring(buf, wcsnlen(buf, 1024));
}

WindowInfo describe(HWND hwnd) {
    WindowInfo w;
    w.hwnd = hwnd;
    GetWindowThreadProcessId(hwnd, &w.pid);
    wchar_t cls[256] = {};
    GetClassNameW(hwnd, cls, 256);
    w.window_class = cls;
    w.text = text_of(hwnd);
    GetWindowRect(hwnd, &w.rect);
    w.style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    w.ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    w.ctrl_id = GetDlgCtrlID(hwnd);
    return w;
}

namespace {

// Carried through EnumWindows as an LPARAM. The pointers borrow top_level's arguments and local
// vector, which is enough because the enumeration finishes before top_level returns.
struct Filter {
    DWORD pid;
    const std::wstring* window_class;
    const std::wstring* text;
    std::vector<WindowInfo>* out;
};

BOOL CALLBACK collect_top(HWND hwnd, LPARAM lp) {
    auto* f = reinterpret_cast<Filter*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Tested before describe, so windows of other processes are not sent WM_GETTEXT and cannot
    // cost its timeout.
    if (f->pid && pid != f->pid) return TRUE;
    WindowInfo w = describe(hwnd);
    if (!f->window_class->empty() && w.window_class != *f->window_class) return TRUE;
    if (!f->text->empty() && w.text != *f->text) return TRUE;
    f->out->push_back(w);
    // Rejected and accepted windows alike return TRUE, since FALSE would end the enumeration.
    return TRUE;
}

BOOL CALLBACK collect_child(HWND hwnd, LPARAM lp) {
    reinterpret_cast<std::vector<WindowInfo>*>(lp)->push_back(describe(hwnd));
    return TRUE;
}

} // namespace

std::vector<WindowInfo> top_level(DWORD pid, const std::wstring& window_class,
                                  const std::wstring& text) {
    std::vector<WindowInfo> out;
    Filter f{pid, &window_class, &text, &out};
    EnumWindows(collect_top, reinterpret_cast<LPARAM>(&f));
    return out;
}

std::vector<WindowInfo> children(HWND parent) {
    std::vector<WindowInfo> out;
    EnumChildWindows(parent, collect_child, reinterpret_cast<LPARAM>(&out));
    return out;
}

WindowInfo wait_for_window(DWORD pid, const std::wstring& window_class, const std::wstring& text,
                           DWORD timeout_ms) {
    DWORD start = GetTickCount();
    for (;;) {
        auto found = top_level(pid, window_class, text);
        if (!found.empty()) return found.front();
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        // The test follows a scan, so a timeout of 0 still looks at least once. The record
        // returned here has a null hwnd, which callers test for.
        if (GetTickCount() - start > timeout_ms) return {};
        Sleep(20);
    }
}

std::string to_utf8(const std::wstring& s) {
    // WideCharToMultiByte treats a zero length as an error, so empty text returns early.
    if (s.empty()) return {};
    // The first call only measures. With an explicit length no terminator is counted: L"é" is one
    // unit in and gives n = 2.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

} // namespace winprobe
