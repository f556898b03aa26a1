// The helpers of winfiles.h.
#include "support/winfiles.h"

#include "common/unique_win.h"

#include <windows.h>

#include <iterator>

namespace testsup {

std::wstring exe_folder()
{
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring s(path, n);
    // The + 1 keeps the separator: C:\t\a.exe gives C:\t\. With no separator, npos + 1 is 0 and
    // the result is empty.
    return s.substr(0, s.find_last_of(L"\\/") + 1);
}

std::optional<std::string> read_wide(const std::wstring& path)
{
    common::UniqueHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    if (!h) return std::nullopt;
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h.get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
}

bool write_wide(const std::wstring& path, std::string_view bytes)
{
    common::UniqueHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!h) return false;
    DWORD put = 0;
    return WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
           put == bytes.size();
}

void remove_tree(const std::wstring& dir)
{
    std::wstring base = dir;
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    // Deep trees go past MAX_PATH; the \\?\ form lifts the limit.
    std::wstring long_base = base.size() > MAX_PATH - 12 && base.rfind(L"\\\\?\\", 0) != 0 ? L"\\\\?\\" + base : base;
    {
        WIN32_FIND_DATAW fd;
        common::UniqueFind f(FindFirstFileW((long_base + L"\\*").c_str(), &fd));
        if (f) {
            do {
                std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring child = base + L"\\" + name;
                std::wstring long_child = long_base + L"\\" + name;
                bool link = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
                // A link's attributes may be its target's: leave them.
                if (!link) SetFileAttributesW(long_child.c_str(), FILE_ATTRIBUTE_NORMAL);
                if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link)
                    remove_tree(child);
                else if (!DeleteFileW(long_child.c_str()))
                    RemoveDirectoryW(long_child.c_str());
            } while (FindNextFileW(f.get(), &fd));
        }
    }
    RemoveDirectoryW(long_base.c_str());
}

} // namespace testsup
