// Driving a real himo.exe under Wine.
#include "drive.h"

#include "support/winfiles.h"

#include <commctrl.h>
#include <dlgs.h>
#include <tlhelp32.h>

#include <ole2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <set>

namespace drive {

std::wstring here() { return testsup::exe_folder(); }

std::wstring fresh_folder(std::wstring_view name, const std::wstring& base)
{
    static int counter = 0;
    std::wstring below = base;
    if (below.empty()) {
        wchar_t cwd[MAX_PATH * 4];
        GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);
        below = cwd;
    } else {
        CreateDirectoryW(below.c_str(), nullptr);
    }
    if (below.back() != L'\\') below += L'\\';
    for (;;) {
        std::wstring folder = below + std::wstring(name) + L"-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder + L"\\";
        if (GetLastError() != ERROR_ALREADY_EXISTS) return L"";
    }
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void remove_tree(const std::wstring& folder) { testsup::remove_tree(folder); }

std::string read_file(const std::wstring& path) { return testsup::read_wide(path).value_or(std::string()); }

bool write_file(const std::wstring& path, std::string_view bytes) { return testsup::write_wide(path, bytes); }

bool built(std::wstring_view file) { return exists(here() + std::wstring(file)); }

std::string utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string ansi(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::vector<std::wstring> names_in(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const common::UniqueFind h(FindFirstFileW((folder + L"*").c_str(), &found));
    if (!h) return names;
    do {
        std::wstring n = found.cFileName;
        if (n != L"." && n != L"..") names.push_back(n);
    } while (FindNextFileW(h.get(), &found));
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void add_tree(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>& out)
{
    for (const std::wstring& n : names_in(folder + prefix)) {
        const std::wstring path = prefix + n;
        if (GetFileAttributesW((folder + path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(path + L"\\");
            add_tree(folder, path + L"\\", out);
        } else {
            out.push_back(path);
        }
    }
}

} // namespace

std::vector<std::wstring> tree_of(const std::wstring& folder)
{
    std::vector<std::wstring> out;
    add_tree(folder, L"", out);
    std::sort(out.begin(), out.end());
    return out;
}

ArchiverFn library_function(const wchar_t* dll, const char* name)
{
    HMODULE module = LoadLibraryW((here() + dll).c_str());
    return module ? reinterpret_cast<ArchiverFn>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                  : nullptr;
}

bool wait_until(const std::function<bool()>& probe, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (probe()) return true;
        if (GetTickCount() - start > ms) return false;
        Sleep(20);
    }
}

HWND wait_window(const std::function<HWND()>& probe, DWORD ms)
{
    HWND found = nullptr;
    wait_until([&] { return (found = probe()) != nullptr; }, ms);
    return found;
}

std::wstring text_of(HWND hwnd)
{
    // WM_GETTEXT is marshalled between processes; a timeout keeps a hung
    // target from hanging the test.
    wchar_t buf[2048] = {};
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, std::size(buf), reinterpret_cast<LPARAM>(buf),
                             SMTO_ABORTIFHUNG, 5000, &got))
        return {};
    return std::wstring(buf, got);
}

std::wstring class_of(HWND hwnd)
{
    wchar_t buf[256] = {};
    int n = GetClassNameW(hwnd, buf, static_cast<int>(std::size(buf)));
    return std::wstring(buf, n > 0 ? n : 0);
}

namespace {

struct Windows {
    DWORD pid;   // 0: any process
    std::vector<HWND> found;
};

BOOL CALLBACK add_top(HWND hwnd, LPARAM lp)
{
    auto* c = reinterpret_cast<Windows*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (!c->pid || owner == c->pid) c->found.push_back(hwnd);
    return TRUE;
}

BOOL CALLBACK add_child(HWND hwnd, LPARAM lp)
{
    reinterpret_cast<Windows*>(lp)->found.push_back(hwnd);
    return TRUE;
}

} // namespace

std::vector<HWND> all_windows_of(DWORD pid)
{
    Windows ctx{pid, {}};
    EnumWindows(add_top, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

std::vector<HWND> windows_of(DWORD pid)
{
    std::vector<HWND> shown;
    for (HWND w : all_windows_of(pid))
        if (IsWindowVisible(w)) shown.push_back(w);
    return shown;
}

std::vector<HWND> dialogs_of(DWORD pid)
{
    std::vector<HWND> out;
    for (HWND w : all_windows_of(pid))
        if (class_of(w) == L"#32770") out.push_back(w);
    return out;
}

HWND find_window(DWORD pid, std::wstring_view caption, std::wstring_view cls)
{
    for (HWND w : windows_of(pid))
        if (text_of(w) == caption && (cls.empty() || class_of(w) == cls)) return w;
    return nullptr;
}

std::vector<HWND> children_of(HWND parent)
{
    Windows ctx{0, {}};
    EnumChildWindows(parent, add_child, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

HWND find_child(HWND parent, std::wstring_view cls, std::wstring_view text)
{
    for (HWND c : children_of(parent))
        if (class_of(c) == cls && text_of(c) == text) return c;
    return nullptr;
}

std::wstring message_text(HWND box)
{
    HWND text = GetDlgItem(box, kBoxTextId);
    return text ? text_of(text) : std::wstring{};
}

namespace {

bool is_job_window(HWND w)
{
    return class_of(w) == L"#32770" && FindWindowExW(w, nullptr, L"msctls_progress32", nullptr);
}

} // namespace

HWND find_message_box(DWORD pid)
{
    for (HWND w : windows_of(pid))
        if (class_of(w) == L"#32770" && GetDlgItem(w, kBoxTextId) && !GetDlgItem(w, cmb13) && !is_job_window(w))
            return w;
    return nullptr;
}

bool job_window_up(DWORD pid)
{
    for (HWND w : windows_of(pid))
        if (is_job_window(w)) return true;
    return false;
}

HWND after_job_message_box(DWORD pid)
{
    wait_until([&] { return !job_window_up(pid); });
    // The program shows its box right after the library returned.
    HWND box = nullptr;
    wait_until([&] { return (box = find_message_box(pid)) != nullptr; }, 1000);
    return box;
}

bool settle(HWND hwnd, DWORD ms)
{
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, ms, &ignored) != 0;
}

void press(WORD vk, bool alt)
{
    std::vector<INPUT> keys;
    auto key = [&](WORD code, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = code;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        keys.push_back(in);
    };
    if (alt) key(VK_MENU, false);
    key(vk, false);
    key(vk, true);
    if (alt) key(VK_MENU, true);
    SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
}

void click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

POINT drop_point(HWND window)
{
    RECT c;
    GetClientRect(window, &c);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&c), 2);
    return POINT{(c.left + c.right) / 2, (c.top + c.bottom) / 2};
}

BackgroundDrop::BackgroundDrop(POINT at, std::vector<std::wstring> files, std::function<bool()> note)
    : thread_([this, at, files = std::move(files), note = std::move(note)] {
          OleInitialize(nullptr);
          const auto start = std::chrono::steady_clock::now();
          result_ = dragdrop::drop_files_at(at, files);
          took_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          if (note) noted_ = note();
          OleUninitialize();
          done_ = true;
      })
{
}

BackgroundDrop::~BackgroundDrop() { thread_.join(); }

bool BackgroundDrop::returned(DWORD ms) const
{
    return wait_until([this] { return done_.load(); }, ms);
}

namespace {

// Sends `message` to a control of another process with a record of
// `record_size` bytes placed in that process, followed by a text buffer of
// kChars characters; `fill` sets up the record for the buffer's address
// there. The text the control left in the buffer.
constexpr int kChars = 512;

std::wstring remote_text(HWND control, UINT message, WPARAM wp, size_t record_size,
                         const std::function<void(void* record, wchar_t* text)>& fill)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(control, &pid);
    const common::UniqueHandle owned(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
    if (!owned) return {};
    HANDLE process = owned.get();
    std::wstring text;
    auto* remote = static_cast<char*>(VirtualAllocEx(process, nullptr, record_size + kChars * 2,
                                                     MEM_COMMIT, PAGE_READWRITE));
    if (remote) {
        std::vector<char> record(record_size);
        fill(record.data(), reinterpret_cast<wchar_t*>(remote + record_size));
        wchar_t buf[kChars] = {};
        SIZE_T moved = 0;
        if (WriteProcessMemory(process, remote, record.data(), record_size, &moved) &&
            SendMessageW(control, message, wp, reinterpret_cast<LPARAM>(remote)) &&
            ReadProcessMemory(process, remote + record_size, buf, sizeof buf, &moved)) {
            buf[kChars - 1] = L'\0';
            text = buf;
        }
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    return text;
}

} // namespace

std::wstring tree_item_text(HWND tree, void* item)
{
    return remote_text(tree, TVM_GETITEMW, 0, sizeof(TVITEMW), [&](void* record, wchar_t* text) {
        auto* tv = static_cast<TVITEMW*>(record);
        tv->mask = TVIF_TEXT | TVIF_HANDLE;
        tv->hItem = static_cast<HTREEITEM>(item);
        tv->pszText = text;
        tv->cchTextMax = kChars;
    });
}

std::wstring list_item_text(HWND list, int row, int column)
{
    return remote_text(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), sizeof(LVITEMW),
                       [&](void* record, wchar_t* text) {
                           auto* item = static_cast<LVITEMW*>(record);
                           item->iSubItem = column;
                           item->pszText = text;
                           item->cchTextMax = kChars;
                       });
}

bool select_tree_child(HWND tree, void* parent, std::wstring_view text)
{
    auto h = static_cast<HTREEITEM>(parent);
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(h));
    for (auto child = reinterpret_cast<HTREEITEM>(
             SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(h)));
         child; child = reinterpret_cast<HTREEITEM>(SendMessageW(
                    tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child)))) {
        if (tree_item_text(tree, child) == text) {
            SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(child));
            return true;
        }
    }
    return false;
}

void paint_now(HWND hwnd)
{
    // RDW_UPDATENOW sends WM_PAINT: it returns once the window's thread has
    // painted. That thread hands its painting to the display when it next
    // waits for a message, which it has done by the time it answers the
    // round trip that follows.
    RedrawWindow(hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
    settle(hwnd, 5000);
}

bool screenshot(HWND hwnd, const std::wstring& path)
{
    paint_now(hwnd);
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return false;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;   // bottom-up, as a BMP file stores it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        ok = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
        SelectObject(mem, old);
        GdiFlush();
        if (ok) {
            DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
            DWORD size = stride * static_cast<DWORD>(h);
            BITMAPFILEHEADER fh{};
            fh.bfType = 0x4D42;
            fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
            fh.bfSize = fh.bfOffBits + size;
            std::string file(reinterpret_cast<const char*>(&fh), sizeof fh);
            file.append(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
            file.append(static_cast<const char*>(bits), size);
            ok = write_file(path, file);
        }
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

// ---- The program -----------------------------------------------------------

Sandbox::Sandbox(std::wstring_view name, const std::wstring& libraries, const std::wstring& base)
    : path_(fresh_folder(name, base)), base_(base)
{
    if (path_.empty()) return;
    made_ = CopyFileW((here() + L"himo.exe").c_str(), (path_ + L"himo.exe").c_str(), TRUE) != 0;
    for (const wchar_t* dll : {L"unlha32.dll", L"unzip32.dll"})
        if (exists(libraries + dll)) made_ = made_ && CopyFileW((libraries + dll).c_str(), (path_ + dll).c_str(), TRUE);
}

Sandbox::~Sandbox()
{
    if (path_.empty() || keep_) return;
    remove_tree(path_);
    // A base folder of its own goes too once no other test uses it.
    if (!base_.empty()) RemoveDirectoryW(base_.c_str());
}

namespace {

// The copies of the program this test program has running: they are not
// waited for at a start.
std::set<DWORD>& own_copies()
{
    static std::set<DWORD> pids;
    return pids;
}

// Waits until no process of this session runs a himo.exe that this test
// program did not start: any copy still running or closing holds the
// single-instance mutex until its end.
bool wait_for_other_copies(DWORD ms)
{
    std::vector<common::UniqueHandle> copies;
    {
        const common::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) return false;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            if (_wcsicmp(entry.szExeFile, L"himo.exe") != 0 || own_copies().count(entry.th32ProcessID))
                continue;
            common::UniqueHandle copy(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
            if (copy) copies.push_back(std::move(copy));
        }
    }
    bool gone = true;
    for (common::UniqueHandle& copy : copies) {
        if (WaitForSingleObject(copy.get(), ms) != WAIT_OBJECT_0) gone = false;
        copy.reset();
    }
    return gone;
}

HWND main_window(DWORD pid)
{
    for (HWND w : windows_of(pid))
        if (text_of(w) == L"ヒモトキ" && class_of(w) != L"#32770") return w;
    return nullptr;
}

} // namespace

Himo::Himo(const Sandbox& box, Until until) : folder_(box.path())
{
    if (!box.made()) return;
    std::wstring exe = folder_ + L"himo.exe";
    if (!wait_for_other_copies(20000)) return;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = L"\"" + exe + L"\"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder_.c_str(), &si, &pi))
        return;
    process_.reset(pi.hProcess);
    thread_.reset(pi.hThread);
    pid_ = pi.dwProcessId;
    const DWORD pid = pid_;
    own_copies().insert(pid);
    if (until == Until::started) return;
    HWND refused = nullptr;
    main_ = wait_window([&]() -> HWND {
        if ((refused = find_window(pid, L"APP Load Error"))) return refused;
        if (!running()) return nullptr;
        return main_window(pid);
    });
    if (main_ && main_ == refused) {
        // A copy the wait could not see (started meanwhile) holds the
        // program's single-instance mutex: this start failed.
        main_ = nullptr;
        PostMessageW(refused, WM_COMMAND, IDOK, 0);
        exited();
    }
    if (main_) settle(main_);
}

Himo::~Himo()
{
    if (!process_) return;
    if (running() && !(main_ && close())) {
        TerminateProcess(process_.get(), 1);
        exited();
    }
    own_copies().erase(pid_);
}

bool Himo::running() const
{
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool Himo::exited(DWORD ms) const
{
    return process_ && WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
}

DWORD Himo::exit_code() const
{
    DWORD code = STILL_ACTIVE;
    if (process_) GetExitCodeProcess(process_.get(), &code);
    return code;
}

void Himo::menu(wchar_t mnemonic)
{
    // What DefWindowProc makes of Alt+<letter>: the menu bar's keyboard
    // selection, which for an item without a submenu sends its WM_COMMAND.
    PostMessageW(main_, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(mnemonic));
}

bool Himo::close(DWORD ms)
{
    if (!running()) return true;
    if (!main_) return false;
    PostMessageW(main_, WM_CLOSE, 0, 0);
    return exited(ms);
}

} // namespace drive
