// zipapi: the binding of unzip32.dll: UnZip and UnZipGetFileCount.
#include <windows.h>

#include "archive/archiver.h"
#include "archive/dllload_win.h"

namespace archive {

namespace {

DllBinding& library()
{
    static DllBinding binding(L"unzip32.dll", "UnZip", "UnZipGetFileCount");
    return binding;
}

} // namespace

ArchiverLibrary zipapi()
{
    ArchiverLibrary api;
    api.file_name = L"unzip32.dll";
    api.command = [](uintptr_t hwnd, const char* command, char* output,
                     uint32_t size) -> std::optional<int32_t> {
        if (!library().ready()) return std::nullopt;
        return library().command()(reinterpret_cast<HWND>(hwnd), command, output, size);
    };
    api.get_file_count = [](const char* path) -> std::optional<int32_t> {
        if (!library().ready()) return std::nullopt;
        return library().count()(path);
    };
    return api;
}

} // namespace archive
