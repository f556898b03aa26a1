// A stand-in for unlha32.dll or unzip32.dll (FAKE_ZIP picks the names): it
// records the arguments it is handed and returns the values the test chose.
#include <windows.h>

#include <cstring>

#include "fake_record.h"

namespace {

FakeRecord record;
int32_t command_result = 0;
int32_t count_result = -1;

void copy_text(char* to, size_t size, const char* from)
{
    std::strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

int32_t take_command(HWND hwnd, LPCSTR command, LPSTR second, DWORD integer)
{
    ++record.command_calls;
    record.hwnd = reinterpret_cast<uintptr_t>(hwnd);
    copy_text(record.command, sizeof record.command, command != nullptr ? command : "(null)");
    record.second_null = second == nullptr;
    copy_text(record.second, sizeof record.second, second != nullptr ? second : "");
    record.integer = integer;
    return command_result;
}

int32_t take_probe(LPCSTR path)
{
    ++record.count_calls;
    copy_text(record.count_path, sizeof record.count_path, path != nullptr ? path : "(null)");
    return count_result;
}

} // namespace

extern "C" {

#ifdef FAKE_ZIP
__declspec(dllexport) int WINAPI UnZip(HWND hwnd, LPCSTR command, LPSTR second, DWORD integer)
#else
__declspec(dllexport) int WINAPI Unlha(HWND hwnd, LPCSTR command, LPSTR second, DWORD integer)
#endif
{
    record.entry_stack = reinterpret_cast<uintptr_t>(&hwnd);
    return take_command(hwnd, command, second, integer);
}

#ifdef FAKE_ZIP
__declspec(dllexport) int WINAPI UnZipGetFileCount(LPCSTR path)
#else
__declspec(dllexport) int WINAPI UnlhaGetFileCount(LPCSTR path)
#endif
{
    return take_probe(path);
}

__declspec(dllexport) void FakeRead(FakeRecord* out)
{
    *out = record;
}

__declspec(dllexport) void FakeSetResults(int32_t command, int32_t count)
{
    record = FakeRecord{};
    command_result = command;
    count_result = count;
}

} // extern "C"
