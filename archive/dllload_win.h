// Finding and binding an archiver DLL at its first call.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "archive/archiver.h"
#include "common/unique_win.h"

namespace archive {

// Loads file_name from the program's own folder, else from the system
// folder. The current folder and PATH are never searched, so a DLL planted
// beside a document cannot be picked up.
common::UniqueModule load_trusted_dll(const wchar_t* file_name);

// The two entry points every archiver DLL of ours exports, stdcall and under
// undecorated names.
using CommandEntry = int(WINAPI*)(HWND hwnd, LPCSTR command, LPSTR output, DWORD size);
using CountEntry = int(WINAPI*)(LPCSTR path);

// One DLL with its command and probe entries, loaded when first needed.
class DllBinding {
public:
    DllBinding(const wchar_t* file_name, const char* command_name, const char* count_name)
        : file_name_(file_name), command_name_(command_name), count_name_(count_name) {}

    // Loads the DLL unless it is loaded; true when both entries were found.
    // A failed attempt is forgotten, so the next call tries again.
    bool ready();

    CommandEntry command() const { return command_; }
    CountEntry count() const { return count_; }

private:
    const wchar_t* file_name_;
    const char* command_name_;
    const char* count_name_;
    common::UniqueModule module_;
    CommandEntry command_ = nullptr;
    CountEntry count_ = nullptr;
};

// The record through which the jobs reach a binding that lives for the
// whole process (`binding` returns it), loading the DLL at the first call.
template <DllBinding& (*binding)()>
ArchiverLibrary archiver_record(const wchar_t* file_name)
{
    ArchiverLibrary api;
    api.file_name = file_name;
    api.command = [](uintptr_t hwnd, const char* command, char* output,
                     uint32_t size) -> std::optional<int32_t> {
        if (!binding().ready()) return std::nullopt;
        return binding().command()(reinterpret_cast<HWND>(hwnd), command, output, size);
    };
    api.get_file_count = [](const char* path) -> std::optional<int32_t> {
        if (!binding().ready()) return std::nullopt;
        return binding().count()(path);
    };
    return api;
}

} // namespace archive
