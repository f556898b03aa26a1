// Calls Unlha of unlha32.dll once, as the program does, with the command
// line given (converted to the ANSI code page); exits with its result. For
// tests that need the call in a process of their own.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) return 100;
    HMODULE dll = LoadLibraryW(L"unlha32.dll");
    if (!dll) return 101;
    using UnlhaFn = int(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD);
    auto unlha = reinterpret_cast<UnlhaFn>(reinterpret_cast<void*>(GetProcAddress(dll, "Unlha")));
    if (!unlha) return 102;
    int n = WideCharToMultiByte(CP_ACP, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, argv[1], -1, line.data(), n, nullptr, nullptr);
    char report[4096] = {};
    return unlha(nullptr, line.c_str(), report, sizeof report);
}
