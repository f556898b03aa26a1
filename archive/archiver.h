// The two archiver libraries as the program sees them: unlha32.dll (LHA,
// pack and unpack) and unzip32.dll (ZIP, unpack). The job logic reaches them
// only through this record, so tests can put fakes in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace archive {

// One library. Every entry loads the library on its first use and returns
// nullopt when the library cannot be loaded or lacks the function; a later
// call tries again. Otherwise it returns the library's 32-bit result.
struct ArchiverLibrary {
    // The library's file name, for the message when it cannot be loaded.
    std::wstring_view file_name;

    // Unlha / UnZip: window handle (an HWND as integer), command line (ANSI,
    // NUL-terminated), a second string buffer (may be null) and its size.
    std::function<std::optional<int32_t>(uintptr_t hwnd, const char* command,
                                         char* output, uint32_t size)>
        command;

    // UnlhaGetFileCount / UnZipGetFileCount: the archive's path in ANSI.
    // -1 means the file is not an archive this library can read.
    std::function<std::optional<int32_t>(const char* path)> get_file_count;
};

struct ArchiverApi {
    ArchiverLibrary lha;   // unlha32.dll
    ArchiverLibrary zip;   // unzip32.dll
};

#ifdef _WIN32
// The real libraries, bound to Unlha/UnlhaGetFileCount (lhaapi) and
// UnZip/UnZipGetFileCount (zipapi). Each DLL is looked for only beside the
// program and then in the system folder, never in the current folder or on
// PATH, and loaded when it is first called.
ArchiverLibrary lhaapi();
ArchiverLibrary zipapi();
inline ArchiverApi system_archivers() { return {lhaapi(), zipapi()}; }
#endif

} // namespace archive
