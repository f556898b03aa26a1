// Driving a real himo.exe from a test under Wine: a private copy of the
// program in its own folder, its windows found by process, messages and keys
// sent to them, and screenshots of them.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drive {

// The folder of the running test program, with a trailing "\".
std::wstring here();
// A new, empty folder below the test's working folder: <name>-<pid>-<n>\.
std::wstring fresh_folder(std::wstring_view name);
bool exists(const std::wstring& path);
// Removes a folder and everything in it.
void remove_tree(const std::wstring& folder);
std::string read_file(const std::wstring& path);
bool write_file(const std::wstring& path, std::string_view bytes);
// True when here() holds the named file (e.g. L"unlha32.dll").
bool built(std::wstring_view file);

// Polls `probe` until it gives a non-null window (or true), at most `ms`.
HWND wait_window(const std::function<HWND()>& probe, DWORD ms = 20000);
bool wait_until(const std::function<bool()>& probe, DWORD ms = 20000);

std::wstring text_of(HWND hwnd);
std::wstring class_of(HWND hwnd);
// Visible top-level windows of a process.
std::vector<HWND> windows_of(DWORD pid);
// A visible top-level window of the process with this caption (and class).
HWND find_window(DWORD pid, std::wstring_view caption, std::wstring_view cls = {});
// Child windows (all levels), in Z order.
std::vector<HWND> children_of(HWND parent);
// The first child with this class and text.
HWND find_child(HWND parent, std::wstring_view cls, std::wstring_view text);
// Text of a message box: its Static with id 65535.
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

// Waits until the window's thread has handled a message: a synchronous job
// has then returned, or a modal box is pumping.
bool settle(HWND hwnd, DWORD ms = 60000);

// Keys for the window that has the focus, through the system's input queue.
void press(WORD vk, bool alt = false);
// Posts a click to a button (the target pumps it in its own time).
void click(HWND button);

// The text of a tree-view item of another process: the item record and its
// text buffer are placed in that process's memory for the call.
std::wstring tree_item_text(HWND tree, void* item);
// Expands `parent` of a tree view and selects its child item whose text is
// `text`; false when there is none.
bool select_tree_child(HWND tree, void* parent, std::wstring_view text);

// Saves the window's screen area as a 24-bit BMP.
bool screenshot(HWND hwnd, const std::wstring& path);

// One running himo.exe, copied with the archiver DLLs (those that were
// built) into `folder`, started there, and closed by the destructor.
class Himo {
public:
    explicit Himo(std::wstring folder);
    ~Himo();
    Himo(const Himo&) = delete;
    Himo& operator=(const Himo&) = delete;

    bool started() const { return main_ != nullptr; }
    HWND main() const { return main_; }
    DWORD pid() const { return pi_.dwProcessId; }
    const std::wstring& folder() const { return folder_; }
    std::wstring ini() const { return folder_ + L"himo.INI"; }

    // Chooses a menu-bar item by its mnemonic, as Alt+<letter> does.
    void menu(wchar_t mnemonic);
    // Asks the window to close and waits for the process to end.
    bool close(DWORD ms = 20000);
    bool running() const;

private:
    std::wstring folder_;
    PROCESS_INFORMATION pi_{};
    HWND main_ = nullptr;
};

} // namespace drive
