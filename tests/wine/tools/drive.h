// Driving a real himo.exe from a test under Wine: a sandbox folder with
// copies of the program and of the archiver libraries (or of fakes), the
// program started there and closed again, its windows found by process and
// read, waits on a condition or on a round trip with a window's thread,
// keys, clicks and pictures. Drops through OLE are in dragdrop.h, in the
// same library.
#pragma once

#include <windows.h>
#include <dlgs.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_win.h"
#include "dragdrop.h"

namespace drive {

// ---- Files -----------------------------------------------------------------

// The folder of the running test program, with a trailing "\".
std::wstring here();
// A new, empty folder <name>-<pid>-<n>\ below `base` (made if need be; a
// folder with a trailing "\"), by default below the test's working folder.
// Empty when it could not be made.
std::wstring fresh_folder(std::wstring_view name, const std::wstring& base = {});
bool exists(const std::wstring& path);
// Removes a folder and everything in it.
void remove_tree(const std::wstring& folder);
std::string read_file(const std::wstring& path);
bool write_file(const std::wstring& path, std::string_view bytes);
// True when here() holds the named file (e.g. L"unlha32.dll").
bool built(std::wstring_view file);
// UTF-8, for the messages of a failed check.
std::string utf8(const std::wstring& text);
// The ANSI code page's form, as the archiver libraries take their commands.
std::string ansi(const std::wstring& text);
std::wstring quoted(const std::wstring& path);
// The names in a folder (files and folders), sorted.
std::vector<std::wstring> names_in(const std::wstring& folder);
// Every file and folder below a folder, by its path there (folders with a
// trailing "\"), sorted.
std::vector<std::wstring> tree_of(const std::wstring& folder);

// A command function of an archiver library of here() (Unlha, UnZip),
// loaded into this process; null when there is none.
using ArchiverFn = int(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD);
ArchiverFn library_function(const wchar_t* dll, const char* name);

// ---- Waiting ---------------------------------------------------------------

// Polls `probe` until it gives true (or a non-null window), at most `ms`.
bool wait_until(const std::function<bool()>& probe, DWORD ms = 20000);
HWND wait_window(const std::function<HWND()>& probe, DWORD ms = 20000);

// Waits until the window's thread has handled a message: a synchronous job
// has then returned, or a modal box is pumping.
bool settle(HWND hwnd, DWORD ms = 60000);

// ---- Windows ---------------------------------------------------------------

// WM_GETTEXT, which is marshalled between processes.
std::wstring text_of(HWND hwnd);
std::wstring class_of(HWND hwnd);
// Visible top-level windows of a process, in Z order.
std::vector<HWND> windows_of(DWORD pid);
// Top-level windows of a process, hidden ones too (pid 0: of any process).
std::vector<HWND> all_windows_of(DWORD pid);
// Dialogs (#32770) among all_windows_of(pid).
std::vector<HWND> dialogs_of(DWORD pid);
// A visible top-level window of the process with this caption (and class).
HWND find_window(DWORD pid, std::wstring_view caption, std::wstring_view cls = {});
// Child windows (all levels), in Z order.
std::vector<HWND> children_of(HWND parent);
// The first child with this class and text.
HWND find_child(HWND parent, std::wstring_view cls, std::wstring_view text);

// The controls of a message box: its text, a static whose id is IDC_STATIC
// (-1) as a 16-bit control id, and its icon, stc1 under Wine.
constexpr int kBoxTextId = 0xFFFF;
constexpr int kBoxIconId = stc1;
// Text of a message box.
std::wstring message_text(HWND box);
// A message box (#32770) of the process whose text is not the open-file dialog
// nor an archiver library's job window.
HWND find_message_box(DWORD pid);
// Whether an archiver library's job window (shown or still hidden) is up in
// the process: a job is running.
bool job_window_up(DWORD pid);
// Waits until the job running in the process has ended, then for the
// program's message box that may follow it; the box, or null.
HWND after_job_message_box(DWORD pid);

// ---- Items of another process's controls ----------------------------------
// The item record and its text buffer are placed in that process's memory
// for the call.

// The text of a tree-view item.
std::wstring tree_item_text(HWND tree, void* item);
// Expands `parent` of a tree view and selects its child item whose text is
// `text`; false when there is none.
bool select_tree_child(HWND tree, void* parent, std::wstring_view text);
// The text of a list-view cell.
std::wstring list_item_text(HWND list, int row, int column);

// ---- Input and pictures ----------------------------------------------------

// Keys for the window that has the focus, through the system's input queue.
void press(WORD vk, bool alt = false);
// Posts a click to a button (the target pumps it in its own time).
void click(HWND button);

// The middle of a window's client area, in screen coordinates.
POINT drop_point(HWND window);

// A drop of files from a thread of its own (OLE initialised there), timed,
// so that a target that holds the drag source for the length of a job
// cannot hold up the test. `note`, when given, runs on that thread the
// moment DoDragDrop has returned; noted() is what it said.
class BackgroundDrop {
public:
    BackgroundDrop(POINT at, std::vector<std::wstring> files, std::function<bool()> note = {});
    BackgroundDrop(POINT at, const std::wstring& file) : BackgroundDrop(at, std::vector<std::wstring>{file}) {}
    // Waits for the drop to return.
    ~BackgroundDrop();
    BackgroundDrop(const BackgroundDrop&) = delete;
    BackgroundDrop& operator=(const BackgroundDrop&) = delete;

    bool done() const { return done_; }
    bool returned(DWORD ms) const;
    // Valid once returned.
    const dragdrop::DropResult& result() const { return result_; }
    DWORD effect() const { return result_.effect; }
    double took_ms() const { return took_ms_; }
    bool noted() const { return noted_; }

private:
    std::atomic<bool> done_{false};
    dragdrop::DropResult result_;
    double took_ms_ = 0;
    bool noted_ = false;
    std::thread thread_;
};

// Paints the window and its children now, in its own thread, and waits for
// that thread to come round once more: Wine hands what was painted to the
// display when the thread goes back to wait for messages.
void paint_now(HWND hwnd);
// Saves the window's screen area as a 24-bit BMP.
bool screenshot(HWND hwnd, const std::wstring& path);

// ---- The program -----------------------------------------------------------

// A fresh folder (see fresh_folder) holding copies of himo.exe and of the
// archiver libraries that `libraries` holds (by default here(): those that
// were built; or a folder of fakes). Removed with everything in it at the
// end, unless kept.
class Sandbox {
public:
    explicit Sandbox(std::wstring_view name, const std::wstring& libraries = here(),
                     const std::wstring& base = {});
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Whether the folder was made and the program copied into it.
    bool made() const { return made_; }
    // The folder, with a trailing "\".
    const std::wstring& path() const { return path_; }
    std::wstring operator/(std::wstring_view name) const { return path_ + std::wstring(name); }
    std::wstring ini() const { return path_ + L"himo.INI"; }
    // Leaves the folder in place, for a look after a failure.
    void keep() { keep_ = true; }

private:
    std::wstring path_, base_;
    bool made_ = false;
    bool keep_ = false;
};

// One run of the sandbox's himo.exe, started in its folder. A copy that is
// still running or closing, not started by this test program, is waited for
// first: it would hold the program's single-instance mutex.
class Himo {
public:
    enum class Until {
        main_window,   // shown, and its thread has come round once
        started,       // nothing: the start shows a message box instead
    };
    explicit Himo(const Sandbox& box, Until until = Until::main_window);
    // Closes the window, or ends the process when it does not close.
    ~Himo();
    Himo(const Himo&) = delete;
    Himo& operator=(const Himo&) = delete;

    // The main window is up (Until::main_window).
    bool started() const { return main_ != nullptr; }
    HWND main() const { return main_; }
    DWORD pid() const { return pid_; }
    const std::wstring& folder() const { return folder_; }
    std::wstring ini() const { return folder_ + L"himo.INI"; }

    // Chooses a menu-bar item by its mnemonic, as Alt+<letter> does.
    void menu(wchar_t mnemonic);
    // Asks the window to close, as its close box does, and waits for the
    // process to end.
    bool close(DWORD ms = 20000);
    // Waits for the process to end.
    bool exited(DWORD ms = 20000) const;
    DWORD exit_code() const;
    bool running() const;

private:
    std::wstring folder_;
    common::UniqueHandle process_;
    common::UniqueHandle thread_;
    DWORD pid_ = 0;
    HWND main_ = nullptr;
};

} // namespace drive
