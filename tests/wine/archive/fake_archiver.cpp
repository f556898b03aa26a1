// A stand-in for unlha32.dll or unzip32.dll (FAKE_ZIP picks the names): it
// records the arguments it is handed and returns the values the test chose.
//
// With a file fake-job.txt beside the DLL it plays a long job instead, as
// the real libraries run one for a caller that hands them a window: from
// the start of the job it keeps a window of its own, owned by that window
// and hidden for the first show_ms milliseconds, then shown with the owner
// disabled; it pumps the calling thread's messages for job_ms; WM_CLOSE to
// its window cancels the job, which then returns 12; a WM_QUIT it meets
// cancels the job too and is posted again just before the call returns.
// fake-job.txt holds "job_ms show_ms". Each call is appended as a line to
// fake-job.log beside the DLL, for a test in another process to read:
//   <lib> probe <path>
//   <lib> begin <command>
//   <lib> end result=<n> cancelled=<0|1> quit=<0|1> owner_kept=<0|1>
//   <lib> box <text>
// owner_kept says the owner window existed through the whole job; a box
// line is a message box made on the job's thread once a job has begun.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fake_record.h"

namespace {

FakeRecord record;
int32_t command_result = 0;
int32_t count_result = -1;

#ifdef FAKE_ZIP
constexpr char kLibrary[] = "zip";
#else
constexpr char kLibrary[] = "lha";
#endif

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

// ---- The long job ----------------------------------------------------------

HMODULE self_module()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&self_module), &module);
    return module;
}

std::wstring beside_dll(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(self_module(), path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

struct JobPlay {
    DWORD job_ms = 0;
    DWORD show_ms = 500;
};

bool job_play(JobPlay& play)
{
    FILE* f = _wfopen(beside_dll(L"fake-job.txt").c_str(), L"r");
    if (!f) return false;
    unsigned long job = 0, show = 500;
    int got = std::fscanf(f, "%lu %lu", &job, &show);
    std::fclose(f);
    if (got < 1) return false;
    play.job_ms = job;
    play.show_ms = show;
    return true;
}

// One whole line per write, so a reader never sees half of one.
void log_line(const std::string& text)
{
    HANDLE h = CreateFileW(beside_dll(L"fake-job.log").c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string line = std::string(kLibrary) + " " + text + "\r\n";
    DWORD wrote = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    CloseHandle(h);
}

bool cancel_asked = false;

// Watches the calling thread for message boxes, from the first job on.
LRESULT CALLBACK note_boxes(int code, WPARAM wp, LPARAM lp)
{
    if (code == HCBT_CREATEWND) {
        auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lp);
        wchar_t window_class[16] = {};
        GetClassNameW(reinterpret_cast<HWND>(wp), window_class, 16);
        if (lstrcmpW(window_class, L"#32770") == 0) {
            char text[256] = "";
            if (create->lpcs->lpszName && !IS_INTRESOURCE(create->lpcs->lpszName))
                WideCharToMultiByte(CP_UTF8, 0, create->lpcs->lpszName, -1, text, sizeof text,
                                    nullptr, nullptr);
            log_line(std::string("box ") + text);
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

void watch_for_boxes()
{
    static HHOOK hook = nullptr;
    if (!hook) hook = SetWindowsHookExW(WH_CBT, note_boxes, nullptr, GetCurrentThreadId());
}

LRESULT CALLBACK job_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_CLOSE) {
        cancel_asked = true;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_job_window(HWND owner)
{
    static const wchar_t kClass[] = L"FakeArchiverJob";
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = job_window_proc;
        wc.hInstance = self_module();
        wc.lpszClassName = kClass;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        registered = RegisterClassW(&wc) != 0;
    }
    // Away from where the tests put the program's window.
    return CreateWindowExW(0, kClass, L"fake job", WS_POPUP | WS_CAPTION, 600, 400, 240, 90,
                           owner, nullptr, self_module(), nullptr);
}

int32_t play_job(HWND owner, LPCSTR command, const JobPlay& play)
{
    log_line(std::string("begin ") + (command ? command : "(null)"));
    watch_for_boxes();
    cancel_asked = false;
    HWND window = make_job_window(owner);
    bool shown = false, quit = false, owner_kept = true;
    WPARAM quit_code = 0;
    const DWORD start = GetTickCount();
    for (;;) {
        if (!IsWindow(owner)) owner_kept = false;
        if (cancel_asked || !IsWindow(window)) break;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= play.job_ms) break;
        if (!shown && elapsed >= play.show_ms) {
            ShowWindow(window, SW_SHOWNOACTIVATE);
            EnableWindow(owner, FALSE);
            shown = true;
        }
        DWORD wait = play.job_ms - elapsed;
        if (!shown && play.show_ms - elapsed < wait) wait = play.show_ms - elapsed;
        MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quit_code = msg.wParam;
                cancel_asked = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    const bool cancelled = cancel_asked || !IsWindow(window);
    if (!IsWindow(owner)) owner_kept = false;
    if (shown && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (IsWindow(window)) DestroyWindow(window);
    const int32_t result = cancelled ? 12 : 0;
    char line[128];
    std::snprintf(line, sizeof line, "end result=%d cancelled=%d quit=%d owner_kept=%d",
                  static_cast<int>(result), cancelled ? 1 : 0, quit ? 1 : 0, owner_kept ? 1 : 0);
    log_line(line);
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
    return result;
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
    int32_t result = take_command(hwnd, command, second, integer);
    JobPlay play;
    if (job_play(play)) result = play_job(hwnd, command, play);
    return result;
}

#ifdef FAKE_ZIP
__declspec(dllexport) int WINAPI UnZipGetFileCount(LPCSTR path)
#else
__declspec(dllexport) int WINAPI UnlhaGetFileCount(LPCSTR path)
#endif
{
    JobPlay play;
    if (job_play(play)) log_line(std::string("probe ") + (path ? path : "(null)"));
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
