// The real himo.exe under Wine: start-up position and topmost state, the
// saved position, the second-instance refusal, and files dropped through
// OLE on the window and on its label, with our two archiver libraries; and
// what the window does while a long job of a fake library runs.
#include <windows.h>
#include <dlgs.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dragdrop.h"
#include "settings/valuetext.h"
#include "winprobe.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kTitle[] = L"ヒモトキ";
constexpr wchar_t kFormClass[] = L"forms.Form";
constexpr DWORD kWaitMs = 15000;
// The controls of a message box: its text, a static whose id is IDC_STATIC
// (-1) as a 16-bit control id, and its icon, stc1 under Wine.
constexpr int kBoxTextId = 0xFFFF;
constexpr int kBoxIconId = stc1;

fs::path exe_dir() {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return fs::path(std::wstring(buf, n)).parent_path();
}

double tpp_x() {
    HDC dc = GetDC(nullptr);
    double t = 1440.0 / GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return t;
}

double tpp_y() {
    HDC dc = GetDC(nullptr);
    double t = 1440.0 / GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return t;
}

int px_x(double twips) { return static_cast<int>(std::lround(twips / tpp_x())); }
int px_y(double twips) { return static_cast<int>(std::lround(twips / tpp_y())); }

std::string narrow(const std::wstring& w) { return winprobe::to_utf8(w); }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// The raw text after "key=" in [section] of an INI file, as the file holds
// it; "<missing>" when absent.
std::string raw_ini_value(const std::string& file, const std::string& section,
                          const std::string& key) {
    std::istringstream in(file);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        if (_stricmp(current.c_str(), section.c_str()) != 0) continue;
        auto eq = line.find('=');
        if (eq != std::string::npos && _stricmp(line.substr(0, eq).c_str(), key.c_str()) == 0)
            return line.substr(eq + 1);
    }
    return "<missing>";
}

// The program writes the position as settings::number_to_text gives it
// (" 5520", "-300"). Windows keeps the leading blank in the file; Wine's
// profile functions drop blanks at the start of a value, so a missing blank
// is accepted there and nothing else.
void expect_position_text(const std::string& raw, double twips) {
    std::string want = narrow(settings::number_to_text(twips));
    if (raw != want) {
        ASSERT_EQ(want.front(), ' ') << "raw value " << raw;
        EXPECT_EQ(raw, want.substr(1));
    }
}

// A folder of its own under C:\ with the program and both libraries, ours
// or those of another folder.
class Sandbox {
public:
    explicit Sandbox(const std::string& name) : Sandbox(std::wstring(name.begin(), name.end())) {}
    explicit Sandbox(const std::wstring& name, const fs::path& libraries = exe_dir()) {
        dir_ = fs::path(L"C:\\himo-shell-test") /
               (name + L"-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy_file(exe_dir() / L"himo.exe", dir_ / L"himo.exe");
        for (const wchar_t* f : {L"unlha32.dll", L"unzip32.dll"})
            fs::copy_file(libraries / f, dir_ / f);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove(dir_.parent_path(), ec);   // only when no other test uses it
    }
    const fs::path& dir() const { return dir_; }
    fs::path ini() const { return dir_ / L"himo.INI"; }
    std::string ini_text() const { return slurp(ini()); }

private:
    fs::path dir_;
};

// One run of himo.exe from a sandbox.
class Himo {
public:
    explicit Himo(const Sandbox& box) {
        std::wstring exe = (box.dir() / L"himo.exe").wstring();
        std::wstring cmd = L"\"" + exe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            box.dir().wstring().c_str(), &si, &pi_))
            pi_ = {};
        if (pi_.hProcess) WaitForInputIdle(pi_.hProcess, kWaitMs);
    }
    ~Himo() {
        if (pi_.hProcess) {
            if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(pi_.hProcess, 99);
                WaitForSingleObject(pi_.hProcess, kWaitMs);
            }
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
    }
    Himo(const Himo&) = delete;
    Himo& operator=(const Himo&) = delete;

    bool started() const { return pi_.hProcess != nullptr; }
    DWORD pid() const { return pi_.dwProcessId; }

    // The visible main window.
    HWND main_window() const {
        DWORD start = GetTickCount();
        for (;;) {
            for (const auto& w : winprobe::top_level(pid(), kFormClass, kTitle))
                if (IsWindowVisible(w.hwnd)) return w.hwnd;
            if (GetTickCount() - start > kWaitMs) return nullptr;
            Sleep(20);
        }
    }

    // Closes the window the way the close box does and waits for the end.
    bool close(HWND hwnd) const {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return exited();
    }

    bool exited() const { return WaitForSingleObject(pi_.hProcess, kWaitMs) == WAIT_OBJECT_0; }

    DWORD exit_code() const {
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION pi_{};
};

// Polls until `done` holds; false when it did not within `ms`.
bool wait_until(const std::function<bool()>& done, DWORD ms = kWaitMs) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        Sleep(20);
    }
    return true;
}

RECT client_rect_on_screen(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&c), 2);
    return c;
}

HWND label_of(HWND main) {
    for (const auto& k : winprobe::children(main))
        if (_wcsicmp(k.window_class.c_str(), L"Static") == 0) return k.hwnd;
    return nullptr;
}

// ---- Start-up and shutdown -------------------------------------------------

TEST(HimoWindow, FirstStartOpensAtTheCornerTopmostSizedInTwips) {
    Sandbox box("first");
    Himo himo(box);
    ASSERT_TRUE(himo.started());
    HWND w = himo.main_window();
    ASSERT_TRUE(w);

    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(winprobe::text_of(w), kTitle);

    LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

    RECT c;
    GetClientRect(w, &c);
    EXPECT_EQ(c.right, px_x(3810));
    EXPECT_EQ(c.bottom, px_y(735));

    HWND label = label_of(w);
    ASSERT_TRUE(label);
    EXPECT_EQ(winprobe::text_of(label), L"ドラッグ＆ドロップ");
    EXPECT_EQ(GetWindowLongPtrW(label, GWL_STYLE) & SS_TYPEMASK, SS_CENTER);
    RECT l;
    GetWindowRect(label, &l);
    RECT cs = client_rect_on_screen(w);
    EXPECT_EQ(l.left - cs.left, 0);
    EXPECT_EQ(l.top - cs.top, px_y(240));
    EXPECT_EQ(l.right - l.left, px_x(3855));
    EXPECT_EQ(l.bottom - l.top, px_y(375));

    EXPECT_FALSE(fs::exists(box.ini())) << "nothing is written before the close";
    ASSERT_TRUE(himo.close(w));
    EXPECT_EQ(himo.exit_code(), 0u);
    std::string ini = box.ini_text();
    expect_position_text(raw_ini_value(ini, "xy", "top"), 0);
    expect_position_text(raw_ini_value(ini, "xy", "left"), 0);
    // Written top first, then left: a new file lists them in that order.
    ASSERT_NE(ini.find("top="), std::string::npos);
    EXPECT_LT(ini.find("top="), ini.find("left="));
    EXPECT_EQ(raw_ini_value(ini, "user", "abasyo"), "<missing>") << "the folders are not written";
}

struct PositionCase {
    const char* name;
    const char* ini;              // the file before the start
    double top_twips, left_twips; // where the window should open
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

std::string position_case_name(const testing::TestParamInfo<PositionCase>& p) {
    return p.param.name;
}

class HimoPosition : public testing::TestWithParam<PositionCase> {};

// The window opens where the file says and, closed without being moved,
// writes the same place back; a place wholly off the screen opens at 0,0.
TEST_P(HimoPosition, OpensThereAndWritesItBack) {
    const PositionCase& c = GetParam();
    Sandbox box(c.name);
    spit(box.ini(), c.ini);
    Himo himo(box);
    ASSERT_TRUE(himo.started());
    HWND w = himo.main_window();
    ASSERT_TRUE(w);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.top, px_y(c.top_twips));
    EXPECT_EQ(r.left, px_x(c.left_twips));
    ASSERT_TRUE(himo.close(w));

    std::string ini = box.ini_text();
    expect_position_text(raw_ini_value(ini, "xy", "top"), px_y(c.top_twips) * tpp_y());
    expect_position_text(raw_ini_value(ini, "xy", "left"), px_x(c.left_twips) * tpp_x());
    EXPECT_EQ(raw_ini_value(ini, "user", "abasyo"), raw_ini_value(c.ini, "user", "abasyo"));
}

INSTANTIATE_TEST_SUITE_P(
    Saved, HimoPosition,
    testing::Values(
        PositionCase{"saved", "[user]\r\nabasyo=c:\\out\\\r\n[xy]\r\ntop= 1500\r\nleft= 3000\r\n",
                     1500, 3000},
        PositionCase{"hex_and_blanks", "[xy]\r\ntop=&H5DC\r\nleft= 3 0 0 0\r\n", 1500, 3000},
        PositionCase{"partly_off_screen", "[xy]\r\ntop=-300\r\nleft=-450\r\n", -300, -450},
        PositionCase{"wholly_off_screen", "[xy]\r\ntop= 999990\r\nleft= 999990\r\n", 0, 0},
        PositionCase{"beyond_any_pixel", "[xy]\r\ntop=1E+300\r\nleft=-&H7FFFFFFF\r\n", 0, 0},
        PositionCase{"not_numbers", "[xy]\r\ntop=abc\r\nleft=\r\n", 0, 0},
        PositionCase{"no_xy_section", "[user]\r\nabasyo=\r\n", 0, 0}),
    position_case_name);

TEST(HimoWindow, ClosingWhileMinimisedSavesTheRestoredPosition) {
    Sandbox box("minimised");
    spit(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
    Himo himo(box);
    HWND w = himo.main_window();
    ASSERT_TRUE(w);
    // As in the notification area: minimised, then hidden.
    ShowWindow(w, SW_MINIMIZE);
    ShowWindow(w, SW_HIDE);
    ASSERT_TRUE(IsIconic(w));
    ASSERT_TRUE(himo.close(w));
    std::string ini = box.ini_text();
    expect_position_text(raw_ini_value(ini, "xy", "top"), px_y(1500) * tpp_y());
    expect_position_text(raw_ini_value(ini, "xy", "left"), px_x(3000) * tpp_x());
}

// Every way the window can close runs QueryUnload, which saves the
// normal-state position, hidden in the tray or not; a session end that was
// called off closes nothing.
enum class CloseBy { close_box, logoff, shutdown, session_end_called_off };

struct CloseCase {
    const char* name;
    CloseBy by;
    bool in_tray;   // minimised and hidden first, as タスクトレイ(&T) leaves it
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

std::string close_case_name(const testing::TestParamInfo<CloseCase>& p) { return p.param.name; }

class HimoClose : public testing::TestWithParam<CloseCase> {};

TEST_P(HimoClose, SavesTheRestoredPosition) {
    const CloseCase& c = GetParam();
    Sandbox box(c.name);
    spit(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
    Himo himo(box);
    HWND w = himo.main_window();
    ASSERT_TRUE(w);
    if (c.in_tray) {
        ShowWindow(w, SW_MINIMIZE);
        ShowWindow(w, SW_HIDE);
        ASSERT_TRUE(IsIconic(w));
    }
    DWORD_PTR answer = 0;
    switch (c.by) {
    case CloseBy::close_box:
        PostMessageW(w, WM_CLOSE, 0, 0);
        break;
    case CloseBy::logoff:
    case CloseBy::shutdown: {
        LPARAM why = c.by == CloseBy::logoff ? ENDSESSION_LOGOFF : 0;
        ASSERT_TRUE(SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, why, SMTO_NORMAL, kWaitMs, &answer));
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the end is never refused";
        SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, why, SMTO_NORMAL, kWaitMs, &answer);
        break;
    }
    case CloseBy::session_end_called_off:
        SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, kWaitMs, &answer);
        SendMessageTimeoutW(w, WM_ENDSESSION, FALSE, 0, SMTO_NORMAL, kWaitMs, &answer);
        // Whatever the called-off end posted to the window (a close, say)
        // is handled before a message posted now: once this one has
        // minimised the window, the program's queue has come round.
        PostMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ASSERT_TRUE(wait_until([&] { return !IsWindow(w) || IsIconic(w); }));
        EXPECT_TRUE(IsWindow(w)) << "the window stays";
        EXPECT_EQ(box.ini_text(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n") << "nothing saved";
        ASSERT_TRUE(himo.close(w));
        return;
    }
    ASSERT_TRUE(himo.exited());
    std::string ini = box.ini_text();
    expect_position_text(raw_ini_value(ini, "xy", "top"), px_y(1500) * tpp_y());
    expect_position_text(raw_ini_value(ini, "xy", "left"), px_x(3000) * tpp_x());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HimoClose,
    testing::Values(CloseCase{"close_box", CloseBy::close_box, false},
                    CloseCase{"logoff", CloseBy::logoff, false},
                    CloseCase{"logoff_in_tray", CloseBy::logoff, true},
                    CloseCase{"shutdown_in_tray", CloseBy::shutdown, true},
                    CloseCase{"called_off", CloseBy::session_end_called_off, false}),
    close_case_name);

TEST(HimoWindow, SecondStartIsRefusedAndLeavesTheFirstAndTheFileAlone) {
    Sandbox box("second");
    spit(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
    Himo first(box);
    HWND w = first.main_window();
    ASSERT_TRUE(w);
    const std::string before = box.ini_text();

    Himo second(box);
    ASSERT_TRUE(second.started());
    auto msg = winprobe::wait_for_window(second.pid(), L"#32770", L"", kWaitMs);
    ASSERT_TRUE(msg.hwnd) << "no message box";
    EXPECT_EQ(msg.text, L"APP Load Error");
    std::wstring text;
    bool icon = false;
    for (const auto& k : winprobe::children(msg.hwnd)) {
        if (k.ctrl_id == kBoxTextId) text = k.text;
        if (k.ctrl_id == kBoxIconId && SendMessageW(k.hwnd, STM_GETICON, 0, 0)) icon = true;
    }
    EXPECT_EQ(text, L"このアプリケーションはすでに開かれています。");
    EXPECT_TRUE(icon);
    EXPECT_TRUE(winprobe::top_level(second.pid(), kFormClass, kTitle).empty() ||
                !IsWindowVisible(winprobe::top_level(second.pid(), kFormClass, kTitle)[0].hwnd))
        << "the refused copy shows no window of its own";

    PostMessageW(msg.hwnd, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(second.exited());
    EXPECT_TRUE(winprobe::top_level(second.pid()).empty());
    EXPECT_TRUE(IsWindow(w) && IsWindowVisible(w)) << "the first window stays";
    EXPECT_EQ(box.ini_text(), before) << "the refused copy writes nothing";

    ASSERT_TRUE(first.close(w));
}

// A settings file that exists but cannot be read ends the start-up through
// its catch-all: "異常終了" (OK only, no icon, the application title), no
// window, and nothing written.
enum class Unreadable {
    folder,        // a folder named himo.INI
    held,          // a file held open for exclusive use by another process
    no_ansi_path,  // the program's folder has a name with no ANSI form
};

struct UnreadableCase {
    const char* name;
    Unreadable how;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

std::string unreadable_case_name(const testing::TestParamInfo<UnreadableCase>& p) {
    return p.param.name;
}

class HimoLoadFailure : public testing::TestWithParam<UnreadableCase> {};

TEST_P(HimoLoadFailure, ShowsAbnormalEndAndWritesNothing) {
    const UnreadableCase& c = GetParam();
    const std::wstring name(c.name, c.name + std::strlen(c.name));
    Sandbox box(c.how == Unreadable::no_ansi_path ? name + L"-한글" : name);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.how == Unreadable::folder) {
        fs::create_directory(box.ini());
    } else if (c.how == Unreadable::held) {
        spit(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
        held = CreateFileW(box.ini().wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    Himo himo(box);
    ASSERT_TRUE(himo.started());
    auto msg = winprobe::wait_for_window(himo.pid(), L"#32770", L"", kWaitMs);
    ASSERT_TRUE(msg.hwnd) << "no message box";
    EXPECT_EQ(msg.text, kTitle);
    std::wstring text;
    bool icon = false;
    int buttons = 0;
    for (const auto& k : winprobe::children(msg.hwnd)) {
        if (k.ctrl_id == kBoxTextId) text = k.text;
        if (k.ctrl_id == kBoxIconId && SendMessageW(k.hwnd, STM_GETICON, 0, 0)) icon = true;
        if (_wcsicmp(k.window_class.c_str(), L"Button") == 0 && IsWindowVisible(k.hwnd)) ++buttons;
    }
    EXPECT_EQ(text, L"異常終了");
    EXPECT_FALSE(icon);
    EXPECT_EQ(buttons, 1);
    for (const auto& w : winprobe::top_level(himo.pid(), kFormClass, kTitle))
        EXPECT_FALSE(IsWindowVisible(w.hwnd)) << "no main window is shown";

    PostMessageW(msg.hwnd, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(himo.exited());
    EXPECT_TRUE(winprobe::top_level(himo.pid()).empty());
    switch (c.how) {
    case Unreadable::folder: EXPECT_TRUE(fs::is_directory(box.ini())); break;
    case Unreadable::held:
        CloseHandle(held);
        EXPECT_EQ(box.ini_text(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
        break;
    case Unreadable::no_ansi_path: EXPECT_FALSE(fs::exists(box.ini())); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, HimoLoadFailure,
                         testing::Values(UnreadableCase{"ini_is_a_folder", Unreadable::folder},
                                         UnreadableCase{"ini_held_exclusively", Unreadable::held},
                                         UnreadableCase{"folder_without_ansi_name",
                                                        Unreadable::no_ansi_path}),
                         unreadable_case_name);

// ---- Drops -----------------------------------------------------------------

enum class Surface { window, label };

struct DropCase {
    const char* name;
    Surface surface;
    std::vector<std::pair<std::wstring, std::wstring>> files;   // name in the sandbox, fixture
    std::wstring made;          // what the drop makes, relative to the sandbox
    std::string content;        // of an extracted member; empty for an archive
    std::vector<std::wstring> not_made;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

std::string drop_case_name(const testing::TestParamInfo<DropCase>& p) { return p.param.name; }

class HimoDrop : public testing::TestWithParam<DropCase> {
protected:
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
};

const std::string kLhaMember = "Hello from an LHA archive.\r\n";
const std::string kZipMember = "Hello from a ZIP archive.\r\n";

void place(const Sandbox& box, const std::wstring& name, const std::wstring& fixture) {
    if (fixture.empty()) {
        spit(box.dir() / name, "plain text for " + narrow(name) + "\r\n");
    } else {
        fs::copy_file(exe_dir() / L"himo-shell-fixtures" / fixture, box.dir() / name);
    }
}

// A point on the surface: the label's middle, or the strip of the window's
// client area above the label.
POINT point_on(HWND main, Surface s) {
    RECT c = client_rect_on_screen(main);
    LONG x = (c.left + c.right) / 2;
    if (s == Surface::window) return POINT{x, c.top + px_y(240) / 2};
    RECT l;
    GetWindowRect(label_of(main), &l);
    return POINT{x, (l.top + l.bottom) / 2};
}

TEST_P(HimoDrop, PacksOrUnpacksTheFirstFile) {
    const DropCase& c = GetParam();
    Sandbox box(c.name);
    std::vector<std::wstring> paths;
    for (const auto& [name, fixture] : c.files) {
        place(box, name, fixture);
        paths.push_back((box.dir() / name).wstring());
    }
    Himo himo(box);
    HWND w = himo.main_window();
    ASSERT_TRUE(w);
    POINT pt = point_on(w, c.surface);
    ASSERT_EQ(WindowFromPoint(pt), c.surface == Surface::window ? w : label_of(w));

    auto r = dragdrop::drop_files_at(pt, paths);
    EXPECT_EQ(r.hr, DRAGDROP_S_DROP);
    EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_COPY));

    // The job runs after the drop has returned: wait for what it makes, and
    // then for the window to be done with it.
    fs::path made = box.dir() / c.made;
    wait_until([&] {
        return fs::exists(made) && (c.content.empty() ? slurp(made).size() >= 7
                                                      : slurp(made) == c.content);
    });
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, &answer);
    ASSERT_TRUE(fs::exists(made)) << narrow(made.wstring());
    if (c.content.empty()) {
        std::string lzh = slurp(made);
        ASSERT_GE(lzh.size(), 7u);
        EXPECT_EQ(lzh.substr(2, 3), "-lh") << "an LHA member header";
        EXPECT_NE(lzh.find(narrow(fs::path(c.files[0].first).wstring())), std::string::npos)
            << "the member is the dropped file";
    } else {
        EXPECT_EQ(slurp(made), c.content);
    }
    for (const auto& n : c.not_made) EXPECT_FALSE(fs::exists(box.dir() / n)) << narrow(n);
    // The library's own window goes when the call returns; no message box
    // follows it.
    EXPECT_TRUE(wait_until([&] { return winprobe::top_level(himo.pid(), L"#32770").empty(); }))
        << "no message box";
    ASSERT_TRUE(himo.close(w));
}

INSTANTIATE_TEST_SUITE_P(
    Files, HimoDrop,
    testing::Values(
        DropCase{"plain_on_window", Surface::window, {{L"memo.txt", L""}}, L"memo.lzh", "", {}},
        DropCase{"plain_on_label", Surface::label, {{L"memo.txt", L""}}, L"memo.lzh", "", {}},
        DropCase{"lzh_on_window", Surface::window, {{L"greeting.lzh", L"greeting.lzh"}},
                 L"greeting\\lzhmember.txt", kLhaMember, {}},
        DropCase{"lzh_on_label", Surface::label, {{L"greeting.lzh", L"greeting.lzh"}},
                 L"greeting\\lzhmember.txt", kLhaMember, {}},
        DropCase{"lzh_named_otherwise", Surface::label, {{L"greeting.dat", L"greeting.lzh"}},
                 L"greeting\\lzhmember.txt", kLhaMember, {L"greeting.lzh"}},
        DropCase{"zip_on_window", Surface::window, {{L"greeting.zip", L"greeting.zip"}},
                 L"greeting\\zipmember.txt", kZipMember, {}},
        DropCase{"zip_on_label", Surface::label, {{L"greeting.zip", L"greeting.zip"}},
                 L"greeting\\zipmember.txt", kZipMember, {}},
        DropCase{"three_files_first_only", Surface::window,
                 {{L"a.txt", L""}, {L"b.txt", L""}, {L"c.txt", L""}}, L"a.lzh", "",
                 {L"b.lzh", L"c.lzh"}},
        DropCase{"japanese_name", Surface::label, {{L"表示メモ.txt", L""}}, L"表示メモ.lzh", "",
                 {}}),
    drop_case_name);

TEST(HimoDropRefused, TextIsNotAcceptedAndDoesNothing) {
    OleInitialize(nullptr);
    Sandbox box("text");
    Himo himo(box);
    HWND w = himo.main_window();
    ASSERT_TRUE(w);
    std::vector<fs::path> before(fs::directory_iterator(box.dir()), {});
    for (Surface s : {Surface::window, Surface::label}) {
        auto r = dragdrop::drop_text_at(point_on(w, s), L"C:\\not-a-file-list.txt");
        EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_NONE));
    }
    std::vector<fs::path> after(fs::directory_iterator(box.dir()), {});
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(winprobe::top_level(himo.pid(), L"#32770").empty()) << "no message box";
    ASSERT_TRUE(himo.close(w));
    OleUninitialize();
}

// ---- A long job ------------------------------------------------------------
//
// The fake libraries of tests/wine/archive play a long job when fake-job.txt
// lies beside them: they keep a window of their own owned by the program's,
// pump its messages, stop early (result 12) when that window gets WM_CLOSE
// and hand a WM_QUIT on, and log each call to fake-job.log.

constexpr DWORD kJobMs = 20000;   // far longer than any test waits for it

class JobSandbox : public Sandbox {
public:
    JobSandbox(const std::string& name, DWORD show_ms)
        : Sandbox(std::wstring(name.begin(), name.end()), exe_dir() / L"fake-archivers") {
        spit(dir() / L"fake-job.txt", std::to_string(kJobMs) + " " + std::to_string(show_ms));
        spit(dir() / L"memo.txt", "a file to pack\r\n");
    }
    std::wstring memo() const { return (dir() / L"memo.txt").wstring(); }

    std::vector<std::string> log() const {
        std::istringstream in(slurp(dir() / L"fake-job.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    int count(const std::string& start) const {
        int n = 0;
        for (const auto& l : log()) n += l.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string end_line() const {
        for (const auto& l : log())
            if (l.rfind("lha end ", 0) == 0) return l;
        return "";
    }
};

// A drop from a thread of its own, so that a drop target that holds the
// drag source for the length of the job cannot hold up the test. Notes what
// the job log said at the moment DoDragDrop returned.
class BackgroundDrop {
public:
    BackgroundDrop(const JobSandbox& box, POINT pt, std::wstring file)
        : thread_([this, &box, pt, file] {
              OleInitialize(nullptr);
              DWORD start = GetTickCount();
              result_ = dragdrop::drop_files_at(pt, {file});
              took_ms_ = GetTickCount() - start;
              job_ended_ = box.count("lha end") > 0;
              OleUninitialize();
              done_ = true;
          }) {}
    ~BackgroundDrop() { thread_.join(); }
    BackgroundDrop(const BackgroundDrop&) = delete;
    BackgroundDrop& operator=(const BackgroundDrop&) = delete;

    bool returned(DWORD ms) const { return wait_until([this] { return done_.load(); }, ms); }
    const dragdrop::DropResult& result() const { return result_; }
    DWORD took_ms() const { return took_ms_; }
    bool job_had_ended() const { return job_ended_; }

private:
    std::atomic<bool> done_{false};
    dragdrop::DropResult result_;
    DWORD took_ms_ = 0;
    bool job_ended_ = false;
    std::thread thread_;
};

HWND visible_job_window(DWORD pid) {
    for (const auto& w : winprobe::top_level(pid, L"FakeArchiverJob"))
        if (IsWindowVisible(w.hwnd)) return w.hwnd;
    return nullptr;
}

class HimoJob : public testing::Test {
protected:
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
};

// The drop hands its file over and returns while the job it starts runs;
// meanwhile the window answers, and every further drop (on the window or
// the label, before and after the job's window shows) is refused and
// starts nothing.
TEST_F(HimoJob, DropReturnsAtOnceAndFurtherDropsAreRefused) {
    JobSandbox box("job-drop", 500);
    spit(box.dir() / L"other.txt", "another file\r\n");
    const std::wstring other = (box.dir() / L"other.txt").wstring();
    // Declared before the program, so the program is gone (and no drop can
    // hang) by the time the drops' threads are joined.
    std::unique_ptr<BackgroundDrop> first, on_label, on_window;
    Himo himo(box);
    HWND w = himo.main_window();
    ASSERT_TRUE(w);

    first = std::make_unique<BackgroundDrop>(box, point_on(w, Surface::window), box.memo());
    ASSERT_TRUE(wait_until([&] { return box.count("lha begin") == 1; })) << "no job began";
    EXPECT_TRUE(first->returned(5000)) << "the drop is held while the job runs";
    EXPECT_FALSE(first->job_had_ended()) << "the drop returned only after the job";
    EXPECT_EQ(first->result().effect, static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_LT(first->took_ms(), 1000u);
    RecordProperty("first_drop_ms", static_cast<int>(first->took_ms()));

    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 250, &answer))
        << "the window does not answer during the job";

    on_label = std::make_unique<BackgroundDrop>(box, point_on(w, Surface::label), other);
    ASSERT_TRUE(on_label->returned(5000)) << "a second drop is held";
    EXPECT_EQ(on_label->result().effect, static_cast<DWORD>(DROPEFFECT_NONE));

    ASSERT_TRUE(wait_until([&] { return visible_job_window(himo.pid()) != nullptr; }))
        << "the job's window never showed";
    on_window = std::make_unique<BackgroundDrop>(box, point_on(w, Surface::window), other);
    ASSERT_TRUE(on_window->returned(5000)) << "a drop is held while the job's window shows";
    EXPECT_EQ(on_window->result().effect, static_cast<DWORD>(DROPEFFECT_NONE));

    EXPECT_EQ(box.count("lha begin"), 1) << "a second job started";
    EXPECT_EQ(box.count("lha probe"), 1) << "a refused drop was probed";
    EXPECT_EQ(box.count("lha end"), 0);
    ASSERT_TRUE(himo.close(w));
}

// Each way of ending the program while a job runs cancels the job first;
// the window closes the normal way (position saved) only after the call has
// returned, and no failure message holds it up.
enum class EndBy { close, sys_close, quit, session_end };

struct EndCase {
    const char* name;
    EndBy by;
    bool job_window_shown;   // else within the first moments, owner enabled
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

std::string end_case_name(const testing::TestParamInfo<EndCase>& p) { return p.param.name; }

class HimoJobEnd : public testing::TestWithParam<EndCase> {
protected:
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
};

TEST_P(HimoJobEnd, CancelsTheJobThenClosesNormally) {
    const EndCase& c = GetParam();
    JobSandbox box(std::string("job-") + c.name, c.job_window_shown ? 300 : kJobMs);
    spit(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
    std::unique_ptr<BackgroundDrop> drop;
    Himo himo(box);
    HWND w = himo.main_window();
    ASSERT_TRUE(w);
    // Away from the saved place, so that saving shows in the file.
    const POINT moved{px_x(3600), px_y(2400)};
    SetWindowPos(w, nullptr, moved.x, moved.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    drop = std::make_unique<BackgroundDrop>(box, point_on(w, Surface::window), box.memo());
    ASSERT_TRUE(wait_until([&] { return box.count("lha begin") == 1; })) << "no job began";
    if (c.job_window_shown) {
        ASSERT_TRUE(wait_until([&] { return visible_job_window(himo.pid()) != nullptr; }));
    }

    DWORD_PTR answer = 0;
    switch (c.by) {
    case EndBy::close: PostMessageW(w, WM_CLOSE, 0, 0); break;
    case EndBy::sys_close: PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    case EndBy::quit: PostThreadMessageW(GetWindowThreadProcessId(w, nullptr), WM_QUIT, 0, 0); break;
    case EndBy::session_end:
        ASSERT_TRUE(SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                        kWaitMs, &answer));
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the end is never refused";
        SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kWaitMs,
                            &answer);
        break;
    }
    ASSERT_TRUE(himo.exited()) << "still running; job log:\n" << slurp(box.dir() / L"fake-job.log");
    EXPECT_EQ(himo.exit_code(), 0u);
    EXPECT_EQ(box.count("lha begin"), 1);
    const std::string end = box.end_line();
    EXPECT_NE(end.find("result=12 cancelled=1"), std::string::npos) << end;
    EXPECT_NE(end.find("owner_kept=1"), std::string::npos)
        << "the window was destroyed while the job was still inside the call: " << end;
    // A close holds back the failure message of the job it cancelled. (A
    // quit ends the message at once, and a query of the session's end alone
    // keeps the window, which may report the failure until the end comes.)
    if (c.by == EndBy::close || c.by == EndBy::sys_close) {
        EXPECT_EQ(box.count("lha box"), 0) << "a failure message for a job cancelled by the close";
    }
    std::string ini = box.ini_text();
    expect_position_text(raw_ini_value(ini, "xy", "top"), moved.y * tpp_y());
    expect_position_text(raw_ini_value(ini, "xy", "left"), moved.x * tpp_x());
}

INSTANTIATE_TEST_SUITE_P(
    During, HimoJobEnd,
    testing::Values(EndCase{"close_at_once", EndBy::close, false},
                    EndCase{"close", EndBy::close, true},
                    EndCase{"sys_close_at_once", EndBy::sys_close, false},
                    EndCase{"quit", EndBy::quit, true},
                    EndCase{"session_end_at_once", EndBy::session_end, false},
                    EndCase{"session_end", EndBy::session_end, true}),
    end_case_name);

// Before the job's window disables the program's, its menu bar still takes
// commands: none of them opens a dialog, hides the window or starts a job.
TEST_F(HimoJob, MenuCommandsDuringAJobDoNothing) {
    JobSandbox box("job-menu", kJobMs);
    std::unique_ptr<BackgroundDrop> drop;
    Himo himo(box);
    HWND w = himo.main_window();
    ASSERT_TRUE(w);
    drop = std::make_unique<BackgroundDrop>(box, point_on(w, Surface::window), box.memo());
    ASSERT_TRUE(wait_until([&] { return box.count("lha begin") == 1; })) << "no job began";
    for (wchar_t key : {L'a', L'k', L't', L's'}) {
        SCOPED_TRACE(testing::Message() << "Alt+" << static_cast<char>(key));
        PostMessageW(w, WM_SYSCOMMAND, SC_KEYMENU, key);
        DWORD_PTR answer = 0;
        ASSERT_TRUE(SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, &answer));
        for (const auto& other : winprobe::top_level(himo.pid()))
            EXPECT_FALSE(other.hwnd != w && IsWindowVisible(other.hwnd))
                << "a window opened: " << narrow(other.window_class) << " "
                << narrow(other.text);
        EXPECT_TRUE(IsWindowVisible(w) && !IsIconic(w)) << "the window went away";
    }
    EXPECT_EQ(box.count("lha begin"), 1);
    EXPECT_EQ(box.count("lha end"), 0);
    ASSERT_TRUE(himo.close(w));
}

} // namespace

int main(int argc, char** argv) {
    // Measure the screen as the program does, at the real DPI.
    SetProcessDPIAware();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
