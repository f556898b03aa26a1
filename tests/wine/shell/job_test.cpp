// The real himo.exe with the real unlha32.dll and unzip32.dll, on jobs long
// enough to watch: a pack of a generated file of about 100 MB, dropped on
// the window. While it runs the drop has returned, the job window shows its
// progress, the main window answers, and a second drop is refused; キャンセル
// and a close of the main window stop it with nothing left behind. Then the
// replace question, a cancelled extraction, the list of failed members of a
// damaged archive, and the jobs that show nothing. Pictures of the job
// window, the question and the list go to artifacts/: the font the job window
// took from the program's window is seen there only, as another process
// cannot ask for it under Wine (WM_GETFONT does not cross processes there).
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/unique_win.h"
#include "drive.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// ---- Files -----------------------------------------------------------------

constexpr uint64_t kLongJobBytes = 96ull << 20;

// Pseudo-random letters, blanks and line ends: text that hardly compresses,
// so the packer works through it at its slowest (some 20 MB/s).
bool write_random_text(const std::wstring& path, uint64_t bytes, uint32_t seed = 1)
{
    static const char kLetters[] = "etaoinshrdlucmfwypvbgkjqxzETAOINSHRDLUCMFWYPVBGKJQXZ";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<char> buf(1 << 20);
    uint32_t x = seed;
    bool ok = true;
    for (uint64_t done = 0; ok && done < bytes;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), bytes - done));
        for (size_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            unsigned r = (x >> 16) & 63;
            buf[i] = r < 52 ? kLetters[r] : r < 62 ? ' ' : '\n';
        }
        DWORD wrote = 0;
        ok = WriteFile(file, buf.data(), static_cast<DWORD>(n), &wrote, nullptr) && wrote == n;
        done += n;
    }
    CloseHandle(file);
    return ok;
}

std::string listing(const std::vector<std::wstring>& names)
{
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + drive::utf8(n);
    return out;
}

// The program beside its libraries, as drive::Sandbox copies them.
const std::vector<std::wstring> kProgramFiles = {L"himo.exe", L"unlha32.dll", L"unzip32.dll"};

std::vector<std::wstring> program_files_and(std::initializer_list<std::wstring> more)
{
    std::vector<std::wstring> all = kProgramFiles;
    all.insert(all.end(), more);
    std::sort(all.begin(), all.end());
    return all;
}

// ---- Windows of the program --------------------------------------------------

// The job window of a library while its progress page is up (hidden or
// shown): a dialog with a progress bar, owned by the program's window.
HWND job_window(DWORD pid, HWND main)
{
    for (HWND w : drive::dialogs_of(pid))
        if (GetWindow(w, GW_OWNER) == main && FindWindowExW(w, nullptr, L"msctls_progress32", nullptr))
            return w;
    return nullptr;
}

// The same window turned into the list of failed members.
HWND failure_window(DWORD pid, HWND main)
{
    for (HWND w : drive::dialogs_of(pid))
        if (GetWindow(w, GW_OWNER) == main && IsWindowVisible(w) &&
            FindWindowExW(w, nullptr, WC_LISTVIEWW, nullptr))
            return w;
    return nullptr;
}

// The replace question, owned by the job window.
HWND question_window(DWORD pid, HWND job)
{
    for (HWND w : drive::dialogs_of(pid))
        if (GetWindow(w, GW_OWNER) == job && IsWindowVisible(w) &&
            drive::text_of(w) == L"ファイルの置き換え")
            return w;
    return nullptr;
}

std::vector<HWND> visible_dialogs_of(DWORD pid)
{
    std::vector<HWND> out;
    for (HWND w : drive::dialogs_of(pid))
        if (IsWindowVisible(w)) out.push_back(w);
    return out;
}

// Ids of the job window's controls (lib/common/jobwindow_win.h).
constexpr int kStatusId = 1001;
constexpr int kBarId = 1003;
constexpr int kFailureTextId = 1101;
constexpr int kFailureListId = 1102;
constexpr int kTargetId = 1202;
constexpr int kMemberSizeId = 1205;
constexpr int kExistingSizeId = 1208;
constexpr int kReplaceId = 1211;
constexpr int kKeepBothId = 1212;

std::wstring item_text(HWND window, int id) { return drive::text_of(GetDlgItem(window, id)); }

// Waits for a question of the job (a window `find` gives) not in `seen`,
// which it adds there, or for the job window to go; the question, or null
// once the job has ended.
HWND next_question(HWND job, std::set<HWND>& seen, const std::function<HWND()>& find)
{
    HWND q = nullptr;
    EXPECT_TRUE(drive::wait_until([&] {
        q = find();
        if (seen.count(q)) q = nullptr;
        return q || !IsWindow(job);
    })) << "the job neither asked nor ended";
    if (q) seen.insert(q);
    return q;
}

// How long the window's thread takes to handle a message sent to it.
double answer_ms(HWND hwnd)
{
    auto start = Clock::now();
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored)) return 5000;
    return ms_since(start);
}

// Closes the program's message box that follows a job, after checking its
// text; false when none came.
bool close_message_box(const drive::Himo& himo, const std::wstring& text)
{
    HWND box = drive::after_job_message_box(himo.pid());
    if (!box) return false;
    EXPECT_EQ(drive::message_text(box), text);
    EXPECT_EQ(drive::text_of(box), L"ヒモトキ");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return drive::wait_until([&] { return !IsWindow(box); });
}

// ---- Pictures ----------------------------------------------------------------

// The part of the screen under the windows given, taken from the X display
// with ImageMagick's import, as ARTIFACTS/name. Paints the windows first.
bool take_picture(const std::string& name, std::initializer_list<HWND> windows)
{
    RECT all{};
    bool any = false;
    for (HWND w : windows) {
        if (!w || !IsWindowVisible(w)) continue;
        drive::paint_now(w);
        RECT r;
        GetWindowRect(w, &r);
        if (!any) all = r; else UnionRect(&all, &all, &r);
        any = true;
    }
    if (!any) return false;
    InflateRect(&all, 8, 8);
    all.left = std::max<LONG>(all.left, 0);
    all.top = std::max<LONG>(all.top, 0);
    all.right = std::min<LONG>(all.right, GetSystemMetrics(SM_CXSCREEN));
    all.bottom = std::min<LONG>(all.bottom, GetSystemMetrics(SM_CYSCREEN));
    const std::string dir = HIMO_ARTIFACT_DIR;
    const std::string out = dir + "/" + name;
    // Written under another name and renamed when complete: the handle of a
    // Unix process started from Wine does not wait for its end.
    std::string line = "mkdir -p '" + dir + "' && import -window root -crop " +
                       std::to_string(all.right - all.left) + "x" + std::to_string(all.bottom - all.top) +
                       "+" + std::to_string(all.left) + "+" + std::to_string(all.top) + " +repage '" +
                       out + ".part.png' && mv '" + out + ".part.png' '" + out + "'";
    std::wstring cmd = L"/bin/sh -c \"" + std::wstring(line.begin(), line.end()) + L"\"";
    std::wstring unix_out = L"Z:" + std::wstring(out.begin(), out.end());
    std::replace(unix_out.begin(), unix_out.end(), L'/', L'\\');
    DeleteFileW(unix_out.c_str());
    // Wine starts a Unix program as it starts a Windows one.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    drive::wait_until([&] { return drive::exists(unix_out); }, 30000);
    bool made = drive::exists(unix_out);
    if (made) std::printf("picture: %s\n", out.c_str());
    return made;
}

// ---- Calls of the libraries in this process ----------------------------------

// Calls Unlha in this process with `owner` as the window (null, or a
// window of another process) and a watcher beside it: with such a handle no
// job window may appear, in this process or in the owner's, for as long as
// the call takes.
int unlha_without_window(HWND owner, const std::wstring& command)
{
    static drive::ArchiverFn unlha = drive::library_function(L"unlha32.dll", "Unlha");
    if (!unlha) {
        ADD_FAILURE() << "unlha32.dll not loaded";
        return -1;
    }
    DWORD other = 0;
    if (owner) GetWindowThreadProcessId(owner, &other);
    std::atomic<bool> done{false};
    std::atomic<int> windows{0};
    // Looked at without a pause: a window that is there for a moment counts.
    // Each is closed, so that a question nobody should have asked ends.
    std::thread watcher([&] {
        std::set<HWND> closed;
        while (!done) {
            std::vector<HWND> seen = drive::dialogs_of(GetCurrentProcessId());
            if (other) {
                std::vector<HWND> more = drive::dialogs_of(other);
                seen.insert(seen.end(), more.begin(), more.end());
            }
            for (HWND w : seen)
                if (closed.insert(w).second) PostMessageW(w, WM_CLOSE, 0, 0);
        }
        windows = static_cast<int>(closed.size());
    });
    char report[4096] = {};
    int result = unlha(owner, drive::ansi(command).c_str(), report, sizeof report);
    done = true;
    watcher.join();
    EXPECT_EQ(windows.load(), 0) << "a window appeared for a call with no window of this process";
    return result;
}

// What a long job looked like from outside, looked at from the drop until
// the job window went.
struct Watched {
    double job_seen_ms = -1;       // the job window first found (hidden or not)
    bool seen_hidden = false;
    double shown_ms = -1;          // the job window first visible
    double ended_ms = -1;          // the job window gone
    double worst_answer_ms = 0;    // the main window's slowest WM_NULL
    int answers = 0;
    std::vector<int> bar;          // distinct bar positions, in order seen
    bool bar_went_back = false;
    bool owner_disabled = true;    // while the job window was visible
    int job_windows = 0;           // distinct job windows seen
};

} // namespace

// ---- The long pack ----------------------------------------------------------

class HimoRealJob : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(drive::built(L"himo.exe") && drive::built(L"unlha32.dll") &&
                    drive::built(L"unzip32.dll"));
    }
};

// A pack of some 100 MB: the drop comes back at once, the job window is made
// hidden and shows after half a second, owned by the program's window, the
// bar moves forward, the program's window answers all along
// and refuses a second drop; the archive is complete and nothing follows.
TEST_F(HimoRealJob, LongPackShowsItsProgressWhileTheWindowAnswers)
{
    drive::Sandbox folder(L"job-pack");
    ASSERT_TRUE(folder.made());
    const std::wstring big = folder / L"big.txt";
    ASSERT_TRUE(write_random_text(big, kLongJobBytes));
    ASSERT_TRUE(drive::write_file(folder / L"other.txt", "dropped while the job runs\r\n"));
    std::unique_ptr<drive::BackgroundDrop> first, second;   // joined after the program has gone
    drive::Himo himo(folder);
    ASSERT_TRUE(himo.started());
    const HWND main = himo.main();

    Watched w;
    HWND job = nullptr;
    bool picture = false, texts_checked = false;
    std::set<HWND> jobs;
    // What the looks below depend on: the job window (none, another one, or
    // gone), whether it shows, and its bar. Each look after the first waits
    // for a change in it, or a second at the most.
    auto glance = [&] {
        DWORD_PTR pos = 0;
        if (job) SendMessageTimeoutW(GetDlgItem(job, kBarId), PBM_GETPOS, 0, 0, SMTO_NORMAL, 5000, &pos);
        return std::make_tuple(job_window(himo.pid(), main), job && IsWindowVisible(job), pos);
    };
    const auto start = Clock::now();
    first = std::make_unique<drive::BackgroundDrop>(drive::drop_point(main), big);
    while (ms_since(start) < 120000) {
        double a = answer_ms(main);
        w.worst_answer_ms = std::max(w.worst_answer_ms, a);
        ++w.answers;
        if (!job) {
            job = job_window(himo.pid(), main);
            if (job) {
                jobs.insert(job);
                w.job_seen_ms = ms_since(start);
            }
        }
        if (job && !IsWindow(job)) {
            w.ended_ms = ms_since(start);
            break;
        }
        if (job && !IsWindowVisible(job) && w.shown_ms < 0) w.seen_hidden = true;
        if (job && IsWindowVisible(job)) {
            if (w.shown_ms < 0) w.shown_ms = ms_since(start);
            if (IsWindowEnabled(main)) w.owner_disabled = false;
            // The window may go between two looks; a position is taken only
            // from a bar that answered.
            DWORD_PTR pos = 0;
            if (SendMessageTimeoutW(GetDlgItem(job, kBarId), PBM_GETPOS, 0, 0, SMTO_NORMAL, 5000, &pos) &&
                IsWindow(job) && (w.bar.empty() || static_cast<int>(pos) != w.bar.back())) {
                if (!w.bar.empty() && static_cast<int>(pos) < w.bar.back()) w.bar_went_back = true;
                w.bar.push_back(static_cast<int>(pos));
            }
            if (!texts_checked) {
                texts_checked = true;
                EXPECT_EQ(drive::text_of(job), L"圧縮中 - big.lzh");
                EXPECT_EQ(item_text(job, kStatusId), L"「big.lzh」に圧縮しています");
            }
            if (!second) second = std::make_unique<drive::BackgroundDrop>(drive::drop_point(main), folder / L"other.txt");
            if (!picture && !w.bar.empty() && w.bar.back() >= 250) {
                picture = true;
                EXPECT_TRUE(take_picture("himo-job-progress.png", {main, job}));
            }
        }
        if (HWND j = job_window(himo.pid(), main)) jobs.insert(j);
        const auto seen = glance();
        drive::wait_until([&] { return glance() != seen; }, 1000);
    }
    w.job_windows = static_cast<int>(jobs.size());

    ASSERT_TRUE(first->returned(5000));
    EXPECT_EQ(first->effect(), static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_LT(first->took_ms(), 1000) << "the drop was held";
    ASSERT_GE(w.ended_ms, 0) << "the job never ended";
    ASSERT_GE(w.shown_ms, 0) << "the job window never showed";
    EXPECT_TRUE(w.seen_hidden) << "the job window was not made hidden first";
    EXPECT_GE(w.shown_ms, 450) << "shown before half a second had passed";
    EXPECT_TRUE(w.owner_disabled) << "the program's window stayed enabled under the job window";
    EXPECT_LT(w.worst_answer_ms, 250) << "the program's window did not answer";
    EXPECT_FALSE(w.bar_went_back);
    EXPECT_GE(w.bar.size(), 5u) << "the bar did not move";
    EXPECT_GE(w.bar.empty() ? 0 : w.bar.back(), 500) << "the bar stopped before half way";
    EXPECT_EQ(w.job_windows, 1);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->returned(5000));
    EXPECT_EQ(second->effect(), static_cast<DWORD>(DROPEFFECT_NONE)) << "a second drop was taken";

    // Done: the archive and nothing else, no message, the window usable.
    EXPECT_EQ(drive::after_job_message_box(himo.pid()), nullptr) << "a message followed the job";
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(drive::names_in(folder.path()), program_files_and({L"big.lzh", L"big.txt", L"other.txt"}))
        << listing(drive::names_in(folder.path()));
    EXPECT_EQ(unlha_without_window(nullptr, L"t " + drive::quoted(folder / L"big.lzh")), 0)
        << "the archive does not check out";

    std::printf("pack of %llu MiB: drop returned after %.0f ms; job window found at %.0f ms, "
                "shown at %.0f ms, gone at %.0f ms; %d WM_NULL answers, slowest %.1f ms; "
                "%zu bar positions\n",
                static_cast<unsigned long long>(kLongJobBytes >> 20), first->took_ms(),
                w.job_seen_ms, w.shown_ms, w.ended_ms, w.answers, w.worst_answer_ms, w.bar.size());
    RecordProperty("drop_ms", static_cast<int>(first->took_ms()));
    RecordProperty("job_ms", static_cast<int>(w.ended_ms));
    RecordProperty("worst_answer_ms", static_cast<int>(w.worst_answer_ms));
    EXPECT_TRUE(himo.close());
}

// ---- Cancel ------------------------------------------------------------------

enum class CancelBy { button, main_window_close };

struct CancelCase {
    const char* name;
    CancelBy by;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class HimoRealJobCancel : public testing::TestWithParam<CancelCase> {};

// The pack of a new archive, stopped half way by キャンセル or by closing the
// program's window: the call returns within half a second and leaves neither
// the archive nor a temporary. After キャンセル the program reports the
// failure and stays; after the close it ends the normal way, its position
// saved.
TEST_P(HimoRealJobCancel, StopsAtOnceAndLeavesNoArchive)
{
    const CancelCase& c = GetParam();
    drive::Sandbox folder(L"job-cancel");
    ASSERT_TRUE(folder.made());
    const std::wstring big = folder / L"big.txt";
    ASSERT_TRUE(write_random_text(big, kLongJobBytes));
    std::unique_ptr<drive::BackgroundDrop> drop;
    drive::Himo himo(folder);
    ASSERT_TRUE(himo.started());
    const HWND main = himo.main();
    const common::UniqueHandle owned(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, himo.pid()));
    ASSERT_TRUE(owned);
    const HANDLE process = owned.get();

    drop = std::make_unique<drive::BackgroundDrop>(drive::drop_point(main), big);
    HWND job = drive::wait_window([&]() -> HWND {
        HWND j = job_window(himo.pid(), main);
        return j && IsWindowVisible(j) ? j : nullptr;
    });
    ASSERT_TRUE(job) << "the job window never showed";
    // Let the job get going.
    ASSERT_TRUE(drive::wait_until(
        [&] { return SendMessageW(GetDlgItem(job, kBarId), PBM_GETPOS, 0, 0) >= 50; }));
    ASSERT_LT(SendMessageW(GetDlgItem(job, kBarId), PBM_GETPOS, 0, 0), 900) << "too late to cancel";

    const auto cancelled = Clock::now();
    if (c.by == CancelBy::button)
        drive::click(GetDlgItem(job, IDCANCEL));
    else
        PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(drive::wait_until([&] { return !IsWindow(job); }, 20000)) << "the job went on";
    const double cancel_ms = ms_since(cancelled);
    EXPECT_LT(cancel_ms, 500) << "the cancel took long";
    std::printf("%s: the job window went %.0f ms after the cancel\n", c.name, cancel_ms);
    RecordProperty("cancel_ms", static_cast<int>(cancel_ms));

    if (c.by == CancelBy::button) {
        EXPECT_TRUE(close_message_box(himo, L"圧縮に失敗しました")) << "no failure message";
        EXPECT_TRUE(himo.running());
        EXPECT_TRUE(IsWindowEnabled(main));
        EXPECT_EQ(drive::names_in(folder.path()), program_files_and({L"big.txt"}))
            << listing(drive::names_in(folder.path()));
        EXPECT_TRUE(himo.close());
    } else {
        ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0) << "the program did not close";
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        EXPECT_EQ(code, 0u);
        const std::string ini = drive::read_file(himo.ini());
        EXPECT_NE(ini.find("[xy]"), std::string::npos) << ini;
        EXPECT_NE(ini.find("top="), std::string::npos) << ini;
        EXPECT_NE(ini.find("left="), std::string::npos) << ini;
        EXPECT_EQ(drive::names_in(folder.path()), program_files_and({L"big.txt", L"himo.INI"}))
            << listing(drive::names_in(folder.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Pack, HimoRealJobCancel,
                         testing::Values(CancelCase{"cancel_button", CancelBy::button},
                                         CancelCase{"main_window_closed", CancelBy::main_window_close}),
                         [](const testing::TestParamInfo<CancelCase>& p) { return p.param.name; });

// ---- Extraction: the replace question ------------------------------------------

// An archive extracted into its folder, then dropped again: a file left as
// the archive has it is not asked about, a changed one is, once, in the
// question owned by the job window; each answer does what it says.
TEST_F(HimoRealJob, ReplaceQuestionOnlyForAChangedFile)
{
    drive::Sandbox folder(L"job-question");
    ASSERT_TRUE(folder.made());
    const std::string alpha = "alpha, left as the archive has it\r\n";
    const std::string bravo = "bravo, changed after the extraction\r\n";
    const std::string changed = "edited by hand\r\n";
    ASSERT_TRUE(CreateDirectoryW((folder / L"src").c_str(), nullptr));
    ASSERT_TRUE(drive::write_file(folder / L"src\\a.txt", alpha));
    ASSERT_TRUE(drive::write_file(folder / L"src\\b.txt", bravo));
    const std::wstring archive = folder / L"pair.lzh";
    ASSERT_EQ(unlha_without_window(nullptr, L"a " + drive::quoted(archive) + L" " + drive::quoted(folder / L"src\\a.txt") +
                                                L" " + drive::quoted(folder / L"src\\b.txt")),
              0);
    drive::Himo himo(folder);
    ASSERT_TRUE(himo.started());
    const HWND main = himo.main();
    const std::wstring out = folder / L"pair\\";

    // The first extraction: nothing to ask. Its files appear as the job
    // ends; then its window goes.
    {
        drive::BackgroundDrop drop(drive::drop_point(main), archive);
        int visible = 0;
        EXPECT_TRUE(drive::wait_until([&] {
            visible += static_cast<int>(visible_dialogs_of(himo.pid()).size());
            return drive::read_file(out + L"b.txt") == bravo && drive::dialogs_of(himo.pid()).empty();
        }));
        EXPECT_EQ(visible, 0) << "a window showed for a new folder";
        EXPECT_EQ(drive::read_file(out + L"a.txt"), alpha);
        EXPECT_TRUE(drop.returned(5000));
    }

    // Then b.txt is changed and the archive dropped again, once per answer.
    // a.txt, first in the archive and still as it was, is never asked
    // about: the one question is b.txt's, and the job ends with it.
    struct Answer {
        const char* name;
        int id;
        std::string b_after;         // b.txt after the job
        std::string b2_after;        // "b (2).txt", empty when absent
    };
    const Answer answers[] = {
        {"skip", IDCANCEL, changed, ""},
        {"replace", kReplaceId, bravo, ""},
        {"keep_both", kKeepBothId, changed, bravo},
    };
    bool first = true;
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(drive::write_file(out + L"b.txt", changed));
        drive::BackgroundDrop drop(drive::drop_point(main), archive);
        HWND job = drive::wait_window([&] { return job_window(himo.pid(), main); });
        ASSERT_TRUE(job) << "no job began";
        std::set<HWND> questions;
        while (HWND q = next_question(job, questions, [&] { return question_window(himo.pid(), job); })) {
            EXPECT_TRUE(IsWindowVisible(job)) << "asked while the job window is hidden";
            EXPECT_FALSE(IsWindowEnabled(job)) << "the job window takes input under the question";
            const std::wstring target = item_text(q, kTargetId);
            EXPECT_EQ(target.substr(target.size() - std::min<size_t>(target.size(), 10)),
                      L"pair\\b.txt")
                << drive::utf8(target);
            EXPECT_EQ(item_text(q, kMemberSizeId), std::to_wstring(bravo.size()) + L" バイト");
            EXPECT_EQ(item_text(q, kExistingSizeId), std::to_wstring(changed.size()) + L" バイト");
            if (first) {
                EXPECT_TRUE(take_picture("himo-job-question.png", {main, job, q}));
            }
            drive::click(GetDlgItem(q, a.id));
        }
        first = false;
        EXPECT_EQ(questions.size(), 1u) << "not asked exactly once";
        EXPECT_TRUE(drop.returned(5000));
        EXPECT_EQ(drive::after_job_message_box(himo.pid()), nullptr) << "a message followed the job";
        EXPECT_EQ(drive::read_file(out + L"a.txt"), alpha);
        EXPECT_EQ(drive::read_file(out + L"b.txt"), a.b_after);
        EXPECT_EQ(drive::exists(out + L"b (2).txt"), !a.b2_after.empty());
        if (!a.b2_after.empty()) {
            EXPECT_EQ(drive::read_file(out + L"b (2).txt"), a.b2_after);
        }
    }
    EXPECT_EQ(drive::names_in(out), (std::vector<std::wstring>{L"a.txt", L"b (2).txt", L"b.txt"}))
        << listing(drive::names_in(out));
    EXPECT_TRUE(himo.close());
}

// ---- Extraction: cancelled -------------------------------------------------------

// An extraction cancelled on the member that was to replace an existing
// file: the member before it stays, the existing file is as it was, no
// partial file or temporary is left, and the member after it is not
// reached. The program reports the failure.
TEST_F(HimoRealJob, CancelledExtractionKeepsFinishedMembersAndTheOldFile)
{
    drive::Sandbox folder(L"job-unpack");
    ASSERT_TRUE(folder.made());
    const std::string first = "the first member\r\n";
    const std::string old = "the file that was there before\r\n";
    ASSERT_TRUE(CreateDirectoryW((folder / L"src").c_str(), nullptr));
    ASSERT_TRUE(drive::write_file(folder / L"src\\first.txt", first));
    ASSERT_TRUE(write_random_text(folder / L"src\\big.txt", 40ull << 20, 7));
    ASSERT_TRUE(drive::write_file(folder / L"src\\last.txt", "the last member\r\n"));
    const std::wstring archive = folder / L"three.lzh";
    // Some two seconds with no window: nothing may show meanwhile.
    ASSERT_EQ(unlha_without_window(nullptr, L"a " + drive::quoted(archive) + L" " +
                                                drive::quoted(folder / L"src\\first.txt") + L" " +
                                                drive::quoted(folder / L"src\\big.txt") + L" " +
                                                drive::quoted(folder / L"src\\last.txt")),
              0);
    const std::wstring out = folder / L"three\\";
    ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
    ASSERT_TRUE(drive::write_file(out + L"big.txt", old));

    drive::Himo himo(folder);
    ASSERT_TRUE(himo.started());
    const HWND main = himo.main();
    drive::BackgroundDrop drop(drive::drop_point(main), archive);
    HWND job = drive::wait_window([&] { return job_window(himo.pid(), main); }, 20000);
    ASSERT_TRUE(job);
    HWND question = drive::wait_window([&] { return question_window(himo.pid(), job); }, 20000);
    ASSERT_TRUE(question) << "not asked about big.txt";
    EXPECT_EQ(drive::read_file(out + L"first.txt"), first) << "the member before is not written yet";
    // 置き換える, and キャンセル right behind it: the job window's thread
    // takes the cancel as soon as the question has gone, some milliseconds
    // into big.txt (40 MB, a quarter of a second to decode) or just before
    // it; either way the old file must stay.
    drive::click(GetDlgItem(question, kReplaceId));
    const auto cancelled = Clock::now();
    drive::click(GetDlgItem(job, IDCANCEL));
    ASSERT_TRUE(drive::wait_until([&] { return !IsWindow(job); }, 20000));
    const double cancel_ms = ms_since(cancelled);
    std::printf("extraction: the job window went %.0f ms after the cancel\n", cancel_ms);
    EXPECT_LT(cancel_ms, 500);
    EXPECT_TRUE(close_message_box(himo, L"解凍に失敗しました")) << "no failure message";
    EXPECT_TRUE(drop.returned(5000));

    EXPECT_EQ(drive::names_in(out), (std::vector<std::wstring>{L"big.txt", L"first.txt"})) << listing(drive::names_in(out));
    EXPECT_EQ(drive::read_file(out + L"first.txt"), first);
    EXPECT_EQ(drive::read_file(out + L"big.txt"), old) << "the existing file was touched";
    EXPECT_TRUE(himo.close());
}

// ---- A damaged archive -------------------------------------------------------------

enum class Damage { lha_member_data, zip_crc, zip_cut };

struct DamageCase {
    const char* name;
    Damage damage;
    std::wstring archive;               // its name in the folder
    std::vector<std::wstring> failed;   // the rows listed, in order
    std::wstring reason;                // the reason every row gives
    std::wstring caption;
    const char* picture;                // file name in artifacts, or null
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class HimoRealJobDamaged : public testing::TestWithParam<DamageCase> {};

// A member whose data does not match its CRC, or a ZIP cut short inside its
// second member (an interrupted download): the good member is written, the
// bad one is not, and the job window lists it with the reason (for the cut
// ZIP also the archive itself, whose directory is gone); the call, and the
// program's own failure message, come only after 閉じる. A cut ZIP is
// unpacked as far as it goes, never packed as if it were any file.
TEST_P(HimoRealJobDamaged, ListsTheFailedMemberWithItsReason)
{
    const DamageCase& c = GetParam();
    drive::Sandbox folder(L"job-damaged");
    ASSERT_TRUE(folder.made());
    const std::wstring archive = folder / c.archive;
    std::wstring good;   // the member that must come out, empty for none
    if (c.damage == Damage::lha_member_data) {
        // Random bytes do not shrink and are stored as they are, so one byte
        // changed in the archive is one byte changed in the member.
        ASSERT_TRUE(CreateDirectoryW((folder / L"src").c_str(), nullptr));
        std::string noise(4096, '\0');
        uint32_t x = 99;
        for (char& ch : noise) {
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>(x >> 24);
        }
        ASSERT_TRUE(drive::write_file(folder / L"src\\good.txt", "a good member\r\n"));
        ASSERT_TRUE(drive::write_file(folder / L"src\\noise.bin", noise));
        ASSERT_EQ(unlha_without_window(nullptr, L"a " + drive::quoted(archive) + L" " +
                                                    drive::quoted(folder / L"src\\good.txt") + L" " +
                                                    drive::quoted(folder / L"src\\noise.bin")),
                  0);
        std::string bytes = drive::read_file(archive);
        size_t at = bytes.find(noise.substr(1000, 64));
        ASSERT_NE(at, std::string::npos) << "the member was not stored";
        bytes[at + 10] = static_cast<char>(bytes[at + 10] ^ 0x55);
        ASSERT_TRUE(drive::write_file(archive, bytes));
        good = L"good.txt";
    } else if (c.damage == Damage::zip_cut) {
        // The fixture's member, then a copy of it under another name of the
        // same length, cut 10 bytes before its end; no central directory.
        std::string bytes = drive::read_file(std::wstring(HIMO_SHELL_FIXTURES) + L"\\greeting.zip");
        size_t central = bytes.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        std::string first = bytes.substr(0, central);
        std::string second = first;
        size_t name = second.find("zipmember.txt");
        ASSERT_NE(name, std::string::npos);
        second.replace(name, 3, "cut");
        ASSERT_TRUE(drive::write_file(archive, first + second.substr(0, second.size() - 10)));
        good = L"zipmember.txt";
    } else {
        // The fixture's one member with another CRC in both its headers.
        std::string bytes = drive::read_file(std::wstring(HIMO_SHELL_FIXTURES) + L"\\greeting.zip");
        ASSERT_FALSE(bytes.empty());
        size_t local = bytes.find("PK\x03\x04");
        size_t central = bytes.find("PK\x01\x02");
        ASSERT_TRUE(local != std::string::npos && central != std::string::npos);
        bytes[local + 14] = static_cast<char>(bytes[local + 14] ^ 0x55);
        bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 0x55);
        ASSERT_TRUE(drive::write_file(archive, bytes));
    }

    drive::Himo himo(folder);
    ASSERT_TRUE(himo.started());
    const HWND main = himo.main();
    drive::BackgroundDrop drop(drive::drop_point(main), archive);
    HWND list = drive::wait_window([&] { return failure_window(himo.pid(), main); }, 20000);
    ASSERT_TRUE(list) << "no list of failed members";
    EXPECT_EQ(drive::text_of(list), c.caption);
    EXPECT_EQ(item_text(list, kFailureTextId),
              L"次の " + std::to_wstring(c.failed.size()) + L" 個のファイルを解凍できませんでした。");
    HWND view = GetDlgItem(list, kFailureListId);
    EXPECT_EQ(SendMessageW(view, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(c.failed.size()));
    for (size_t row = 0; row < c.failed.size(); ++row) {
        EXPECT_EQ(drive::list_item_text(view, static_cast<int>(row), 0), c.failed[row]);
        EXPECT_EQ(drive::list_item_text(view, static_cast<int>(row), 1), c.reason);
    }
    EXPECT_FALSE(IsWindowEnabled(main));
    if (c.picture) {
        EXPECT_TRUE(take_picture(c.picture, {main, list}));
    }
    // The call is still inside the library: no message yet. What is checked
    // is that nothing comes for a while, and no event marks an absence: a
    // fixed time stands for the while.
    Sleep(200);
    EXPECT_EQ(drive::find_message_box(himo.pid()), nullptr) << "the message came before 閉じる";

    drive::click(GetDlgItem(list, IDCANCEL));
    ASSERT_TRUE(drive::wait_until([&] { return !IsWindow(list); }));
    EXPECT_TRUE(close_message_box(himo, L"解凍に失敗しました")) << "no failure message after 閉じる";
    EXPECT_TRUE(drop.returned(5000));
    const std::wstring out = folder / (c.archive.substr(0, c.archive.rfind(L'.')) + L"\\");
    if (good.empty()) {
        EXPECT_TRUE(drive::names_in(out).empty()) << listing(drive::names_in(out));
    } else {
        EXPECT_EQ(drive::names_in(out), std::vector<std::wstring>{good}) << listing(drive::names_in(out));
    }
    if (c.damage == Damage::zip_cut) {
        EXPECT_EQ(drive::read_file(out + good), "Hello from a ZIP archive.\r\n");
    }
    if (c.damage != Damage::lha_member_data) {
        EXPECT_FALSE(drive::exists(folder / (c.archive.substr(0, c.archive.rfind(L'.')) + L".lzh")))
            << "the archive was packed";
    }
    EXPECT_TRUE(himo.close());
}

INSTANTIATE_TEST_SUITE_P(
    Archives, HimoRealJobDamaged,
    testing::Values(DamageCase{"lha", Damage::lha_member_data, L"damaged.lzh", {L"noise.bin"},
                               L"CRC エラー（データが壊れています）",
                               L"解凍できなかったファイル - damaged.lzh", "himo-job-failures.png"},
                    DamageCase{"zip", Damage::zip_crc, L"damaged.zip", {L"zipmember.txt"},
                               L"CRC エラー（データが壊れています）",
                               L"解凍できなかったファイル - damaged.zip", nullptr},
                    DamageCase{"zip_cut", Damage::zip_cut, L"cut.zip", {L"cutmember.txt", L"cut.zip"},
                               L"データが壊れています", L"解凍できなかったファイル - cut.zip",
                               "himo-job-cut-zip.png"}),
    [](const testing::TestParamInfo<DamageCase>& p) { return p.param.name; });

// ---- Extraction: where the members land ----------------------------------------------

// A ZIP archive of stored members with UTF-8 names, written here: names no
// Windows file can have cannot come from files. A name ending in '/' is a
// folder entry.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members)
{
    auto crc32 = [](const std::string& data) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : data) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string body, central;
    for (const auto& [name, data] : members) {
        const uint32_t crc = crc32(data), offset = static_cast<uint32_t>(body.size());
        const uint32_t size = static_cast<uint32_t>(data.size());
        const uint32_t name_size = static_cast<uint32_t>(name.size());
        le(body, 0x04034B50, 4);
        le(body, 20, 2);       // version needed
        le(body, 0x0800, 2);   // the name is UTF-8
        le(body, 0, 2);        // stored
        le(body, 0, 2);        // 00:00
        le(body, 0x21, 2);     // 1980-01-01
        le(body, crc, 4);
        le(body, size, 4);
        le(body, size, 4);
        le(body, name_size, 2);
        le(body, 0, 2);
        body += name + data;
        le(central, 0x02014B50, 4);
        le(central, 20, 2);    // made by: DOS
        le(central, 20, 2);
        le(central, 0x0800, 2);
        le(central, 0, 2);
        le(central, 0, 2);
        le(central, 0x21, 2);
        le(central, crc, 4);
        le(central, size, 4);
        le(central, size, 4);
        le(central, name_size, 2);
        le(central, 0, 2);     // extra
        le(central, 0, 2);     // comment
        le(central, 0, 2);     // disk
        le(central, 0, 2);     // internal attributes
        le(central, name.back() == '/' ? 0x10 : 0x20, 4);
        le(central, offset, 4);
        central += name;
    }
    std::string out = body + central;
    le(out, 0x06054B50, 4);
    le(out, 0, 4);
    le(out, static_cast<uint32_t>(members.size()), 2);
    le(out, static_cast<uint32_t>(members.size()), 2);
    le(out, static_cast<uint32_t>(central.size()), 4);
    le(out, static_cast<uint32_t>(body.size()), 4);
    le(out, 0, 2);
    return out;
}

struct LandingCase {
    const char* name;
    std::wstring archive;                                   // its name in the folder
    std::vector<std::pair<std::string, std::string>> members;
    std::wstring out;                                       // the folder the members land in
    std::vector<std::wstring> tree;                         // what it holds afterwards
};

void PrintTo(const LandingCase& c, std::ostream* os) { *os << c.name; }

class HimoRealJobLanding : public testing::TestWithParam<LandingCase> {};

// An archive dropped on the window: the members land where the user
// expects them, and the job succeeds without a message.
TEST_P(HimoRealJobLanding, DroppedArchiveLandsAsExpected)
{
    const LandingCase& c = GetParam();
    drive::Sandbox folder(L"job-landing");
    ASSERT_TRUE(folder.made());
    const std::string bytes = stored_zip(c.members);
    ASSERT_TRUE(drive::write_file(folder / c.archive, bytes));
    drive::Himo himo(folder);
    ASSERT_TRUE(himo.started());
    const HWND main = himo.main();
    {
        drive::BackgroundDrop drop(drive::drop_point(main), folder / c.archive);
        EXPECT_TRUE(drive::wait_until([&] { return drive::tree_of(folder / c.out) == c.tree; }))
            << listing(drive::tree_of(folder / c.out));
        EXPECT_TRUE(drop.returned(5000));
    }
    EXPECT_EQ(drive::after_job_message_box(himo.pid()), nullptr) << "a message followed the job";
    EXPECT_EQ(drive::tree_of(folder / c.out), c.tree) << listing(drive::tree_of(folder / c.out));
    EXPECT_EQ(drive::read_file(folder / c.archive), bytes);
    EXPECT_TRUE(himo.close());
}

INSTANTIATE_TEST_SUITE_P(
    Zip, HimoRealJobLanding,
    testing::Values(
        // 写真 集.zip holding 写真 集/...: no 写真 集\写真 集\.
        LandingCase{"doubled_folder",
                    L"写真 集.zip",
                    {{"写真 集/", ""}, {"写真 集/a.txt", "a\r\n"}, {"写真 集/sub/b.txt", "b\r\n"}},
                    L"写真 集\\",
                    {L"a.txt", L"sub\\", L"sub\\b.txt"}},
        // Names Windows cannot hold come out under the names they map to.
        LandingCase{"mapped_names",
                    L"odd.zip",
                    {{"CON.txt", "c"}, {"a:b.txt", "s"}, {"trail. ", "t"}, {"q?/x", "x"}, {"ok.txt", "o"}},
                    L"odd\\",
                    {L"_CON.txt", L"a_b.txt", L"ok.txt", L"q_\\", L"q_\\x", L"trail"}},
        // A download without an extension: the folder named after it would be
        // the archive itself, so the members go beside it, and without the
        // folder they are wrapped in.
        LandingCase{"extensionless",
                    L"download",
                    {{"download/a.txt", "a"}, {"download/b.txt", "b"}},
                    L"download (2)\\",
                    {L"a.txt", L"b.txt"}}),
    [](const testing::TestParamInfo<LandingCase>& p) { return p.param.name; });

// ---- Jobs that show nothing ------------------------------------------------------

// A 1-byte file dropped: packed with no window ever visible. A call with no
// window (null, or the program's window from another process) where a
// window would ask at once: nothing shows, and the switch decides.
TEST_F(HimoRealJob, NothingShowsForAOneByteJobOrWithoutAWindow)
{
    drive::Sandbox folder(L"job-tiny");
    ASSERT_TRUE(folder.made());
    ASSERT_TRUE(drive::write_file(folder / L"one.txt", "1"));
    drive::Himo himo(folder);
    ASSERT_TRUE(himo.started());
    const HWND main = himo.main();

    int visible = 0;
    {
        drive::BackgroundDrop drop(drive::drop_point(main), folder / L"one.txt");
        // Looked at without a pause, so that a window shown for a moment is
        // seen: until the drop has returned, the archive is there and no job
        // window (hidden or not) is left.
        const auto start = Clock::now();
        for (bool ended = false; !ended && ms_since(start) < 20000;) {
            const std::vector<HWND> dialogs = drive::dialogs_of(himo.pid());
            for (HWND d : dialogs) visible += IsWindowVisible(d) ? 1 : 0;
            ended = drop.done() && dialogs.empty() && drive::exists(folder / L"one.lzh");
        }
        EXPECT_TRUE(drop.returned(5000));
        EXPECT_EQ(drop.effect(), static_cast<DWORD>(DROPEFFECT_COPY));
    }
    // After the job, the program's message box is what could still show.
    EXPECT_EQ(drive::after_job_message_box(himo.pid()), nullptr) << "a message followed the job";
    drive::settle(main);
    visible += static_cast<int>(visible_dialogs_of(himo.pid()).size());
    EXPECT_EQ(visible, 0) << "a window showed for a 1-byte job";
    EXPECT_EQ(unlha_without_window(nullptr, L"t " + drive::quoted(folder / L"one.lzh")), 0);

    // The archive out, and its file changed: with a window this asks.
    const std::wstring out = folder / L"out\\";
    const std::wstring extract = L"x -y1 " + drive::quoted(folder / L"one.lzh") + L" " + drive::quoted(out);
    ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
    for (HWND owner : {static_cast<HWND>(nullptr), main}) {
        SCOPED_TRACE(owner ? "the program's window" : "no window");
        ASSERT_TRUE(drive::write_file(out + L"one.txt", "changed"));
        EXPECT_EQ(unlha_without_window(owner, extract), 0);
        EXPECT_EQ(drive::read_file(out + L"one.txt"), "1") << "-y1 did not replace it";
    }
    EXPECT_TRUE(himo.close());
}

// ---- Extraction: the password of an encrypted ZIP ---------------------------

// The password question, owned by the job window.
HWND password_window(DWORD pid, HWND job)
{
    for (HWND w : drive::dialogs_of(pid))
        if (GetWindow(w, GW_OWNER) == job && IsWindowVisible(w) && drive::text_of(w) == L"パスワードの入力")
            return w;
    return nullptr;
}

// Ids of the password question's controls (lib/common/jobwindow_win.h).
constexpr int kPasswordPromptId = 1301;
constexpr int kPasswordArchiveId = 1302;
constexpr int kPasswordMemberId = 1303;
constexpr int kPasswordEditId = 1305;

// Types text into an edit box of another process, one character at a time.
void type_into(HWND edit, const std::wstring& text)
{
    for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 1);
}

// The fixture password.zip (see fixtures/README.md): memo.txt (AES-256,
// deflate), plain.txt (no password), note.txt (ZipCrypto), all with the
// password "himitsu". Dropped on the program: the question comes once the
// job meets memo.txt, owned by the job window; a wrong password is asked
// again, saying so; the right one opens both encrypted members without a
// further question. Dropped again, キャンセル leaves the encrypted members
// out and extracts the plain one, and the program says the job failed.
TEST_F(HimoRealJob, PasswordQuestionForAnEncryptedZip)
{
    drive::Sandbox folder(L"job-password");
    ASSERT_TRUE(folder.made());
    const std::wstring archive = folder / L"password.zip";
    ASSERT_TRUE(CopyFileW((std::wstring(HIMO_SHELL_FIXTURES) + L"\\password.zip").c_str(), archive.c_str(), FALSE));
    std::string memo;
    for (int i = 1; i <= 200; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "秘密のメモ %03d: AES-256 で暗号化\r\n", i);
        memo += line;
    }
    const std::wstring out = folder / L"password\\";
    drive::Himo himo(folder);
    ASSERT_TRUE(himo.started());
    const HWND main = himo.main();

    {
        SCOPED_TRACE("wrong, then right");
        drive::BackgroundDrop drop(drive::drop_point(main), archive);
        HWND job = drive::wait_window([&] { return job_window(himo.pid(), main); });
        ASSERT_TRUE(job) << "no job began";
        const std::vector<std::wstring> typed = {L"wrong", L"himitsu"};
        std::vector<std::wstring> prompts;
        std::set<HWND> seen;
        while (HWND q = next_question(job, seen, [&] { return password_window(himo.pid(), job); })) {
            if (prompts.size() < 3) {
                prompts.push_back(item_text(q, kPasswordPromptId));
                EXPECT_TRUE(IsWindowVisible(job));
                EXPECT_FALSE(IsWindowEnabled(job)) << "the job window takes input under the question";
                EXPECT_FALSE(IsWindowEnabled(main));
                EXPECT_EQ(item_text(q, kPasswordArchiveId), L"書庫: password.zip");
                EXPECT_EQ(item_text(q, kPasswordMemberId), L"ファイル: memo.txt");
                EXPECT_EQ(item_text(q, IDOK), L"ＯＫ");
                EXPECT_EQ(item_text(q, IDCANCEL), L"キャンセル");
                HWND edit = GetDlgItem(q, kPasswordEditId);
                EXPECT_TRUE(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD) << "the box shows what is typed";
                type_into(edit, typed[std::min<size_t>(prompts.size() - 1, 1)]);
                drive::settle(q, 2000);
                EXPECT_TRUE(take_picture(prompts.size() == 1 ? "himo-job-password.png"
                                                             : "himo-job-password-wrong.png",
                                         {main, job, q}));
                drive::click(GetDlgItem(q, IDOK));
            }
        }
        ASSERT_EQ(prompts.size(), 2u) << "not asked exactly twice";
        EXPECT_EQ(prompts[0], L"パスワードを入力してください");
        EXPECT_EQ(prompts[1], L"パスワードが違います。もう一度入力してください。");
        EXPECT_TRUE(drop.returned(5000));
        EXPECT_EQ(drive::after_job_message_box(himo.pid()), nullptr) << "a message followed the job";
        EXPECT_EQ(drive::read_file(out + L"memo.txt"), memo);
        EXPECT_EQ(drive::read_file(out + L"plain.txt"), "Plain member, no password.\r\n");
        EXPECT_EQ(drive::read_file(out + L"note.txt"), "ZipCrypto member.\r\n");
    }
    drive::remove_tree(out);
    {
        SCOPED_TRACE("キャンセル");
        drive::BackgroundDrop drop(drive::drop_point(main), archive);
        HWND job = drive::wait_window([&] { return job_window(himo.pid(), main); });
        ASSERT_TRUE(job) << "no job began";
        int questions = 0;
        std::set<HWND> seen;
        while (HWND q = next_question(job, seen, [&] { return password_window(himo.pid(), job); })) {
            ++questions;
            drive::click(GetDlgItem(q, IDCANCEL));
        }
        EXPECT_EQ(questions, 1);
        EXPECT_TRUE(drop.returned(5000));
        EXPECT_TRUE(close_message_box(himo, L"解凍に失敗しました"));
        EXPECT_EQ(drive::names_in(out), (std::vector<std::wstring>{L"plain.txt"})) << listing(drive::names_in(out));
    }
    EXPECT_TRUE(himo.close());
}

int main(int argc, char** argv)
{
    // Screen coordinates as the program sees them, at the real DPI.
    SetProcessDPIAware();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
