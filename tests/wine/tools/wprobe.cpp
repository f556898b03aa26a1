// wprobe: looks at and pokes the windows of other processes (UTF-8 output).
//   wprobe find TITLE [MS]       top-level windows with that text
//   wprobe list                  all top-level windows
//   wprobe kids HWND             child windows
//   wprobe post HWND MSG WP LP   PostMessageW (numbers in C notation)
//   wprobe cmd HWND ID           posts WM_COMMAND
//   wprobe close HWND            posts WM_CLOSE
//   wprobe settext HWND ID TEXT  WM_SETTEXT on a dialog item
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "drive.h"

namespace {

void print(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    RECT r{};
    GetWindowRect(w, &r);
    std::printf("0x%08lx pid=%lu class=%s id=%d rect=%ld,%ld,%ld,%ld style=0x%08lx ex=0x%08lx text=%s\n",
                static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(w)), static_cast<unsigned long>(pid),
                drive::utf8(drive::class_of(w)).c_str(), GetDlgCtrlID(w), r.left, r.top, r.right, r.bottom,
                static_cast<unsigned long>(GetWindowLongPtrW(w, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongPtrW(w, GWL_EXSTYLE)),
                drive::utf8(drive::text_of(w)).c_str());
}

// Top-level windows of any process with this text, hidden ones too.
std::vector<HWND> titled(const std::wstring& text) {
    std::vector<HWND> out;
    for (HWND w : drive::all_windows_of(0))
        if (drive::text_of(w) == text) out.push_back(w);
    return out;
}

HWND handle(const wchar_t* s) {
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(s, nullptr, 0)));
}

UINT_PTR number(const wchar_t* s) { return static_cast<UINT_PTR>(std::wcstoull(s, nullptr, 0)); }

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring cmd = argc > 1 ? argv[1] : L"";
    if (cmd == L"find" && argc >= 3) {
        DWORD ms = argc > 3 ? static_cast<DWORD>(number(argv[3])) : 0;
        if (!drive::wait_until([&] { return !titled(argv[2]).empty(); }, ms)) return 1;
        for (HWND x : titled(argv[2])) print(x);
        return 0;
    }
    if (cmd == L"list") {
        for (HWND x : drive::all_windows_of(0)) print(x);
        return 0;
    }
    if (cmd == L"kids" && argc >= 3) {
        for (HWND x : drive::children_of(handle(argv[2]))) print(x);
        return 0;
    }
    if (cmd == L"post" && argc >= 6) {
        return PostMessageW(handle(argv[2]), static_cast<UINT>(number(argv[3])), number(argv[4]),
                            static_cast<LPARAM>(number(argv[5]))) ? 0 : 1;
    }
    if (cmd == L"cmd" && argc >= 4) {
        return PostMessageW(handle(argv[2]), WM_COMMAND, number(argv[3]), 0) ? 0 : 1;
    }
    if (cmd == L"close" && argc >= 3) {
        return PostMessageW(handle(argv[2]), WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (cmd == L"settext" && argc >= 5) {
        HWND item = GetDlgItem(handle(argv[2]), static_cast<int>(number(argv[3])));
        DWORD_PTR r = 0;
        return (item && SendMessageTimeoutW(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]),
                                            SMTO_ABORTIFHUNG, 2000, &r)) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: wprobe find TITLE [MS] | list | kids HWND | post HWND MSG WP LP"
                         " | cmd HWND ID | close HWND | settext HWND ID TEXT\n");
    return 2;
}
