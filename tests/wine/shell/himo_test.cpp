// The real himo.exe under Wine: start-up position and topmost state, the
// saved position, the second-instance refusal, and files dropped through
// OLE on the window and on its label, with our two archiver libraries; and
// what the window does while a long job of a fake library runs.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/unique_win.h"
#include "drive.h"
#include "settings/valuetext.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kTitle[] = L"ヒモトキ";
constexpr wchar_t kFormClass[] = L"forms.Form";
constexpr DWORD kWaitMs = 15000;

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
    std::string want = drive::utf8(settings::number_to_text(twips));
    if (raw != want) {
        ASSERT_EQ(want.front(), ' ') << "raw value " << raw;
        EXPECT_EQ(raw, want.substr(1));
    }
}

// A sandbox of the program (drive::Sandbox) in a folder of its own under C:\,
// with both libraries: ours or those of another folder.
class Sandbox : public drive::Sandbox {
public:
    explicit Sandbox(const std::string& name, const std::wstring& libraries = drive::here())
        : Sandbox(std::wstring(name.begin(), name.end()), libraries) {}
    explicit Sandbox(const std::wstring& name, const std::wstring& libraries = drive::here())
        : drive::Sandbox(name, libraries, L"C:\\himo-shell-test\\") {}
    std::string ini_text() const { return drive::read_file(ini()); }
};

// The first dialog (#32770) the process has up, hidden or not.
HWND first_dialog(DWORD pid) {
    const std::vector<HWND> dialogs = drive::dialogs_of(pid);
    return dialogs.empty() ? nullptr : dialogs.front();
}

RECT client_rect_on_screen(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&c), 2);
    return c;
}

HWND label_of(HWND main) {
    for (HWND k : drive::children_of(main))
        if (_wcsicmp(drive::class_of(k).c_str(), L"Static") == 0) return k;
    return nullptr;
}

// ---- Start-up and shutdown -------------------------------------------------

TEST(HimoWindow, FirstStartOpensAtTheCornerTopmostSizedInTwips) {
    Sandbox box("first");
    drive::Himo himo(box);
    ASSERT_TRUE(himo.started());
    HWND w = himo.main();
    ASSERT_TRUE(w);

    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(drive::text_of(w), kTitle);

    LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

    RECT c;
    GetClientRect(w, &c);
    EXPECT_EQ(c.right, px_x(3810));
    EXPECT_EQ(c.bottom, px_y(735));

    HWND label = label_of(w);
    ASSERT_TRUE(label);
    EXPECT_EQ(drive::text_of(label), L"ドラッグ＆ドロップ");
    EXPECT_EQ(GetWindowLongPtrW(label, GWL_STYLE) & SS_TYPEMASK, SS_CENTER);
    RECT l;
    GetWindowRect(label, &l);
    RECT cs = client_rect_on_screen(w);
    EXPECT_EQ(l.left - cs.left, 0);
    EXPECT_EQ(l.top - cs.top, px_y(240));
    EXPECT_EQ(l.right - l.left, px_x(3855));
    EXPECT_EQ(l.bottom - l.top, px_y(375));

    EXPECT_FALSE(fs::exists(box.ini())) << "nothing is written before the close";
    ASSERT_TRUE(himo.close());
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
    drive::write_file(box.ini(), c.ini);
    drive::Himo himo(box);
    ASSERT_TRUE(himo.started());
    HWND w = himo.main();
    ASSERT_TRUE(w);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.top, px_y(c.top_twips));
    EXPECT_EQ(r.left, px_x(c.left_twips));
    ASSERT_TRUE(himo.close());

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
    drive::write_file(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
    drive::Himo himo(box);
    HWND w = himo.main();
    ASSERT_TRUE(w);
    // As in the notification area: minimised, then hidden.
    ShowWindow(w, SW_MINIMIZE);
    ShowWindow(w, SW_HIDE);
    ASSERT_TRUE(IsIconic(w));
    ASSERT_TRUE(himo.close());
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
    drive::write_file(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
    drive::Himo himo(box);
    HWND w = himo.main();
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
        ASSERT_TRUE(drive::wait_until([&] { return !IsWindow(w) || IsIconic(w); }));
        EXPECT_TRUE(IsWindow(w)) << "the window stays";
        EXPECT_EQ(box.ini_text(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n") << "nothing saved";
        ASSERT_TRUE(himo.close());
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
    drive::write_file(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
    drive::Himo first(box);
    HWND w = first.main();
    ASSERT_TRUE(w);
    const std::string before = box.ini_text();

    drive::Himo second(box, drive::Himo::Until::started);
    ASSERT_TRUE(second.running());
    HWND msg = drive::wait_window([&] { return first_dialog(second.pid()); }, kWaitMs);
    ASSERT_TRUE(msg) << "no message box";
    EXPECT_EQ(drive::text_of(msg), L"APP Load Error");
    EXPECT_EQ(drive::message_text(msg), L"このアプリケーションはすでに開かれています。");
    EXPECT_TRUE(SendMessageW(GetDlgItem(msg, drive::kBoxIconId), STM_GETICON, 0, 0));
    EXPECT_EQ(drive::find_window(second.pid(), kTitle, kFormClass), nullptr)
        << "the refused copy shows no window of its own";

    PostMessageW(msg, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(second.exited());
    EXPECT_TRUE(drive::all_windows_of(second.pid()).empty());
    EXPECT_TRUE(IsWindow(w) && IsWindowVisible(w)) << "the first window stays";
    EXPECT_EQ(box.ini_text(), before) << "the refused copy writes nothing";

    ASSERT_TRUE(first.close());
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
    common::UniqueHandle held;
    if (c.how == Unreadable::folder) {
        fs::create_directory(box.ini());
    } else if (c.how == Unreadable::held) {
        drive::write_file(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
        held.reset(CreateFileW(box.ini().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
    }
    drive::Himo himo(box, drive::Himo::Until::started);
    ASSERT_TRUE(himo.running());
    HWND msg = drive::wait_window([&] { return first_dialog(himo.pid()); }, kWaitMs);
    ASSERT_TRUE(msg) << "no message box";
    EXPECT_EQ(drive::text_of(msg), kTitle);
    int buttons = 0;
    for (HWND k : drive::children_of(msg))
        if (_wcsicmp(drive::class_of(k).c_str(), L"Button") == 0 && IsWindowVisible(k)) ++buttons;
    EXPECT_EQ(drive::message_text(msg), L"異常終了");
    EXPECT_FALSE(SendMessageW(GetDlgItem(msg, drive::kBoxIconId), STM_GETICON, 0, 0));
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(drive::find_window(himo.pid(), kTitle, kFormClass), nullptr) << "no main window is shown";

    PostMessageW(msg, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(himo.exited());
    EXPECT_TRUE(drive::all_windows_of(himo.pid()).empty());
    switch (c.how) {
    case Unreadable::folder: EXPECT_TRUE(fs::is_directory(box.ini())); break;
    case Unreadable::held:
        held.reset();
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
        drive::write_file(box / name, "plain text for " + drive::utf8(name) + "\r\n");
    } else {
        fs::copy_file(drive::here() + L"himo-shell-fixtures\\" + fixture, box / name);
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
        paths.push_back((box / name));
    }
    drive::Himo himo(box);
    HWND w = himo.main();
    ASSERT_TRUE(w);
    POINT pt = point_on(w, c.surface);
    ASSERT_EQ(WindowFromPoint(pt), c.surface == Surface::window ? w : label_of(w));

    auto r = dragdrop::drop_files_at(pt, paths);
    EXPECT_EQ(r.hr, DRAGDROP_S_DROP);
    EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_COPY));

    // The job runs after the drop has returned: wait for what it makes, and
    // then for the window to be done with it.
    const std::wstring made = box / c.made;
    drive::wait_until([&] {
        return fs::exists(made) && (c.content.empty() ? drive::read_file(made).size() >= 7
                                                      : drive::read_file(made) == c.content);
    });
    drive::settle(w, kWaitMs);
    ASSERT_TRUE(fs::exists(made)) << drive::utf8(made);
    if (c.content.empty()) {
        std::string lzh = drive::read_file(made);
        ASSERT_GE(lzh.size(), 7u);
        EXPECT_EQ(lzh.substr(2, 3), "-lh") << "an LHA member header";
        EXPECT_NE(lzh.find(drive::utf8(c.files[0].first)), std::string::npos)
            << "the member is the dropped file";
    } else {
        EXPECT_EQ(drive::read_file(made), c.content);
    }
    for (const auto& n : c.not_made) EXPECT_FALSE(fs::exists(box / n)) << drive::utf8(n);
    // The library's own window goes when the call returns; no message box
    // follows it.
    EXPECT_TRUE(drive::wait_until([&] { return drive::dialogs_of(himo.pid()).empty(); }))
        << "no message box";
    ASSERT_TRUE(himo.close());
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
    drive::Himo himo(box);
    HWND w = himo.main();
    ASSERT_TRUE(w);
    std::vector<fs::path> before(fs::directory_iterator(box.path()), {});
    for (Surface s : {Surface::window, Surface::label}) {
        auto r = dragdrop::drop_text_at(point_on(w, s), L"C:\\not-a-file-list.txt");
        EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_NONE));
    }
    std::vector<fs::path> after(fs::directory_iterator(box.path()), {});
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(drive::dialogs_of(himo.pid()).empty()) << "no message box";
    ASSERT_TRUE(himo.close());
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
        : Sandbox(name, drive::here() + L"fake-archivers\\") {
        drive::write_file(*this / L"fake-job.txt", std::to_string(kJobMs) + " " + std::to_string(show_ms));
        drive::write_file(*this / L"memo.txt", "a file to pack\r\n");
    }
    std::wstring memo() const { return *this / L"memo.txt"; }

    std::vector<std::string> log() const {
        std::istringstream in(drive::read_file(*this / L"fake-job.log"));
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

// A drop from a thread of its own (drive::BackgroundDrop) that notes
// whether the job log said the job had ended at the moment DoDragDrop
// returned.
std::unique_ptr<drive::BackgroundDrop> job_drop(const JobSandbox& box, POINT pt, const std::wstring& file) {
    return std::make_unique<drive::BackgroundDrop>(pt, std::vector<std::wstring>{file},
                                                   [&box] { return box.count("lha end") > 0; });
}

HWND visible_job_window(DWORD pid) {
    for (HWND w : drive::windows_of(pid))
        if (drive::class_of(w) == L"FakeArchiverJob") return w;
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
    drive::write_file(box / L"other.txt", "another file\r\n");
    const std::wstring other = (box / L"other.txt");
    // Declared before the program, so the program is gone (and no drop can
    // hang) by the time the drops' threads are joined.
    std::unique_ptr<drive::BackgroundDrop> first, on_label, on_window;
    drive::Himo himo(box);
    HWND w = himo.main();
    ASSERT_TRUE(w);

    first = job_drop(box, point_on(w, Surface::window), box.memo());
    ASSERT_TRUE(drive::wait_until([&] { return box.count("lha begin") == 1; })) << "no job began";
    EXPECT_TRUE(first->returned(5000)) << "the drop is held while the job runs";
    EXPECT_FALSE(first->noted()) << "the drop returned only after the job";
    EXPECT_EQ(first->result().effect, static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_LT(first->took_ms(), 1000);
    RecordProperty("first_drop_ms", static_cast<int>(first->took_ms()));

    EXPECT_TRUE(drive::settle(w, 250)) << "the window does not answer during the job";

    on_label = job_drop(box, point_on(w, Surface::label), other);
    ASSERT_TRUE(on_label->returned(5000)) << "a second drop is held";
    EXPECT_EQ(on_label->result().effect, static_cast<DWORD>(DROPEFFECT_NONE));

    ASSERT_TRUE(drive::wait_until([&] { return visible_job_window(himo.pid()) != nullptr; }))
        << "the job's window never showed";
    on_window = job_drop(box, point_on(w, Surface::window), other);
    ASSERT_TRUE(on_window->returned(5000)) << "a drop is held while the job's window shows";
    EXPECT_EQ(on_window->result().effect, static_cast<DWORD>(DROPEFFECT_NONE));

    EXPECT_EQ(box.count("lha begin"), 1) << "a second job started";
    EXPECT_EQ(box.count("lha probe"), 1) << "a refused drop was probed";
    EXPECT_EQ(box.count("lha end"), 0);
    ASSERT_TRUE(himo.close());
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
    drive::write_file(box.ini(), "[xy]\r\ntop= 1500\r\nleft= 3000\r\n");
    std::unique_ptr<drive::BackgroundDrop> drop;
    drive::Himo himo(box);
    HWND w = himo.main();
    ASSERT_TRUE(w);
    // Away from the saved place, so that saving shows in the file.
    const POINT moved{px_x(3600), px_y(2400)};
    SetWindowPos(w, nullptr, moved.x, moved.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    drop = job_drop(box, point_on(w, Surface::window), box.memo());
    ASSERT_TRUE(drive::wait_until([&] { return box.count("lha begin") == 1; })) << "no job began";
    if (c.job_window_shown) {
        ASSERT_TRUE(drive::wait_until([&] { return visible_job_window(himo.pid()) != nullptr; }));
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
    ASSERT_TRUE(himo.exited()) << "still running; job log:\n" << drive::read_file(box / L"fake-job.log");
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
    std::unique_ptr<drive::BackgroundDrop> drop;
    drive::Himo himo(box);
    HWND w = himo.main();
    ASSERT_TRUE(w);
    drop = job_drop(box, point_on(w, Surface::window), box.memo());
    ASSERT_TRUE(drive::wait_until([&] { return box.count("lha begin") == 1; })) << "no job began";
    for (wchar_t key : {L'a', L'k', L't', L's'}) {
        SCOPED_TRACE(testing::Message() << "Alt+" << static_cast<char>(key));
        PostMessageW(w, WM_SYSCOMMAND, SC_KEYMENU, key);
        ASSERT_TRUE(drive::settle(w, kWaitMs));
        for (HWND other : drive::all_windows_of(himo.pid()))
            EXPECT_FALSE(other != w && IsWindowVisible(other))
                << "a window opened: " << drive::utf8(drive::class_of(other)) << " "
                << drive::utf8(drive::text_of(other));
        EXPECT_TRUE(IsWindowVisible(w) && !IsIconic(w)) << "the window went away";
    }
    EXPECT_EQ(box.count("lha begin"), 1);
    EXPECT_EQ(box.count("lha end"), 0);
    ASSERT_TRUE(himo.close());
}

} // namespace

int main(int argc, char** argv) {
    // Measure the screen as the program does, at the real DPI.
    SetProcessDPIAware();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
