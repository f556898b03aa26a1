// Loading an archiver DLL from trusted folders only.
#include "archive/dllload_win.h"

#include "forms/app.h"

namespace archive {

namespace {

// The program's folder with a trailing "\"; empty when it is not known.
std::wstring program_folder()
{
    std::wstring folder = forms::app().path();
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

std::wstring system_folder()
{
    const UINT n = GetSystemDirectoryW(nullptr, 0);
    if (n == 0) return {};
    std::wstring path(n, L'\0');
    const UINT written = GetSystemDirectoryW(path.data(), n);
    if (written == 0 || written >= n) return {};
    path.resize(written);
    if (path.back() != L'\\') path += L'\\';
    return path;
}

// A full path is used as it is; LOAD_WITH_ALTERED_SEARCH_PATH makes the
// DLL's own dependencies come from its folder too.
HMODULE load_full_path(const std::wstring& path)
{
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// LOAD_LIBRARY_SEARCH_SYSTEM32 is understood wherever AddDllDirectory exists
// (Windows 8, or 7 with its update); older systems reject the flag.
bool has_search_flags()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
}

} // namespace

common::UniqueModule load_trusted_dll(const wchar_t* file_name)
{
    // No "cannot find" or "bad image" boxes from the system: a failure is
    // reported by the caller's own message.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);

    HMODULE module = nullptr;
    const std::wstring here = program_folder();
    if (!here.empty()) module = load_full_path(here + file_name);
    if (module == nullptr) {
        if (has_search_flags()) {
            module = LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        } else {
            const std::wstring system = system_folder();
            if (!system.empty()) module = load_full_path(system + file_name);
        }
    }

    SetThreadErrorMode(old_mode, nullptr);
    return common::UniqueModule(module);
}

bool DllBinding::ready()
{
    if (module_) return true;
    common::UniqueModule module = load_trusted_dll(file_name_);
    if (!module) return false;
    // Through void* so the compiler accepts the change of function type.
    auto command = reinterpret_cast<CommandEntry>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), command_name_)));
    auto count = reinterpret_cast<CountEntry>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), count_name_)));
    if (command == nullptr || count == nullptr) return false;
    module_ = std::move(module);
    command_ = command;
    count_ = count;
    return true;
}

} // namespace archive
