// Reading one value of the settings file (GetPrivateProfileStringA).
#include "settings/iniget.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/unique_win.h"

namespace settings {

namespace {

// The first size the value is read with; longer values are read again with
// a larger buffer.
constexpr DWORD kFirstSize = 50;
constexpr DWORD kLargestSize = 1u << 20;

} // namespace

std::wstring iniget(std::wstring_view section, std::wstring_view key,
                    std::wstring_view fallback, std::wstring_view path) {
    auto a_section = common::wide_to_ansi(section);
    auto a_key = common::wide_to_ansi(key);
    auto a_fallback = common::wide_to_ansi(fallback);
    auto a_path = common::wide_to_ansi(path);
    if (!a_section || !a_key || !a_fallback || !a_path) return std::wstring(fallback);

    std::vector<char> buf;
    for (DWORD size = kFirstSize;; size *= 2) {
        buf.assign(size, '\0');
        DWORD n = GetPrivateProfileStringA(a_section->c_str(), a_key->c_str(),
                                           a_fallback->c_str(), buf.data(), size,
                                           a_path->c_str());
        // A value that filled the buffer may have been cut (by one byte, or
        // by two when the cut fell inside a double-byte character).
        if (n + 2 < size || size >= kLargestSize) break;
    }
    buf.back() = '\0';
    return common::ansi_to_wide(std::string_view(buf.data()));
}

void require_readable(std::wstring_view path) {
    if (!common::wide_to_ansi(path)) throw std::runtime_error("settings path has no ANSI form");
    const std::wstring wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        throw std::runtime_error("settings file cannot be examined");
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw std::runtime_error("settings file is a folder");
    const common::UniqueHandle file(CreateFileW(wide.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw std::runtime_error("settings file cannot be opened");
}

} // namespace settings
