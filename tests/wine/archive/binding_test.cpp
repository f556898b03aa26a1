// The real DLL binding against our fake unlha32.dll and unzip32.dll, which
// sit beside this test program: loading, the stdcall entries under their
// undecorated names, the ANSI (CP932) strings and the other arguments.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archiver.h"
#include "archive/drop.h"
#include "archive/jobs.h"
#include "common/text.h"
#include "fake_record.h"
#include "support/winfiles.h"

namespace {

constexpr uintptr_t kWindow = 0x00012340;
// A message box's text: a static whose id is IDC_STATIC (-1) as a 16-bit
// control id.
constexpr int kBoxTextId = 0xFFFF;

// テスト フォルダ, メモ 1 and 出力 先 in CP932.
const std::string kTestFolder = "\x83\x65\x83\x58\x83\x67 \x83\x74\x83\x48\x83\x8b\x83\x5f";
// The space before the 1 also ends the hex escape; a digit directly after \x82 would be read as
// part of it.
const std::string kMemo1 = "\x83\x81\x83\x82 1";
const std::string kOutFolder = "\x8f\x6f\x97\xcd \x90\xe6";

struct Shown {
    std::wstring text;
    std::wstring caption;
    unsigned style;
};

// Stands in for the message box. The sink holds a pointer to this object, so the Recorder must
// stay in place while a job can still call it.
struct Recorder {
    std::vector<Shown> shown;
    archive::MessageSink sink()
    {
        return [this](std::wstring_view t, std::wstring_view c, unsigned s) {
            // The views are copied because they need not outlive the call.
            shown.push_back({std::wstring(t), std::wstring(c), s});
        };
    }
};

// Finds an export of a fake that is already loaded. GetModuleHandleW never loads a DLL, so the
// result is null before the binding's first call. Entry must match the export's real signature, as
// the cast checks nothing.
template <typename Entry>
Entry fake_entry(const wchar_t* dll, const char* name)
{
    HMODULE module = GetModuleHandleW(dll);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// When the fake is not loaded the test is marked as failed but goes on with an all-zero record, as
// a fatal assertion cannot be used in a function that returns a value.
FakeRecord read_fake(const wchar_t* dll)
{
    FakeRecord record{};
    auto read = fake_entry<FakeReadEntry>(dll, "FakeRead");
    EXPECT_NE(read, nullptr) << "fake not loaded";
    if (read != nullptr) read(&record);
    return record;
}

// Loads both fakes through the binding (a probe), then sets their results.
void prepare(archive::ArchiverApi& api, int32_t command_result, int32_t lha_count,
             int32_t zip_count)
{
    // The replies can be set only after these calls have loaded the DLLs. A failed assertion here
    // leaves prepare() alone, not the test that called it.
    ASSERT_TRUE(api.lha.get_file_count("probe").has_value());
    ASSERT_TRUE(api.zip.get_file_count("probe").has_value());
    fake_entry<FakeSetResultsEntry>(L"unlha32.dll", "FakeSetResults")(command_result, lha_count);
    fake_entry<FakeSetResultsEntry>(L"unzip32.dll", "FakeSetResults")(command_result, zip_count);
}

TEST(Binding, LoadsFromProgramFolderAtFirstCall)
{
    // The expected strings in these tests are CP932 bytes, so they can match only when that is the
    // system's ANSI code page.
    ASSERT_EQ(GetACP(), 932u);
    for (const wchar_t* dll : {L"unlha32.dll", L"unzip32.dll"}) {
        // The third letter tells the names apart: l in unlha32, z in unzip32.
        SCOPED_TRACE(testing::Message() << (dll[2] == L'l' ? "unlha32" : "unzip32"));
        archive::ArchiverApi api = archive::system_archivers();
        archive::ArchiverLibrary& library = dll[2] == L'l' ? api.lha : api.zip;
        EXPECT_EQ(library.file_name, dll);
        // This also needs the DLL not to be left loaded by something that ran earlier in the
        // process.
        EXPECT_EQ(GetModuleHandleW(dll), nullptr);   // not before it is needed
        ASSERT_TRUE(library.get_file_count("C:\\nothing").has_value());
        HMODULE module = GetModuleHandleW(dll);
        ASSERT_NE(module, nullptr);
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
        // Windows paths ignore case, so the comparison does too.
        EXPECT_EQ(_wcsicmp(std::wstring(path, n).c_str(), (testsup::exe_folder() + dll).c_str()), 0);
    }
}

TEST(Binding, CompressHandsOverAnsiCommandAndNullSecondString)
{
    archive::ArchiverApi api = archive::system_archivers();
    prepare(api, 0, -1, -1);
    Recorder log;
    JobRecord job;
    archive::split_dropped_path(job, L"C:\\テスト フォルダ\\メモ 1.txt");
    // The first setting is the output folder. It replaces the source's folder in the archive name,
    // while the base name stays and .txt becomes .lzh. Both names contain spaces and so must
    // arrive quoted.
    archive::lhacompress(job, settings::SettingsStore{L"D:\\出力 先\\", L"", L"", L""}, api,
                         log.sink(), kWindow);

    const FakeRecord lha = read_fake(L"unlha32.dll");
    EXPECT_EQ(lha.command_calls, 1);
    EXPECT_EQ(std::string(lha.command), "a \"D:\\" + kOutFolder + "\\" + kMemo1 + ".lzh\" \"C:\\" +
                                            kTestFolder + "\\" + kMemo1 + ".txt\"");
    EXPECT_EQ(lha.hwnd, kWindow);
    // Null and empty are different cases for this argument: compressing passes null, extracting an
    // empty string.
    EXPECT_EQ(lha.second_null, 1);
    EXPECT_EQ(lha.integer, 0u);
    EXPECT_EQ(read_fake(L"unzip32.dll").command_calls, 0);
    EXPECT_TRUE(log.shown.empty());
}

TEST(Binding, ExtractsHandOverEmptySecondString)
{
    archive::ArchiverApi api = archive::system_archivers();
    prepare(api, 0, -1, -1);
    Recorder log;
    JobRecord job;
    archive::split_dropped_path(job, L"C:\\テスト フォルダ\\メモ 1.lzh");
    // Both jobs run on the same record, so the first must leave its path usable for the second.
    // Neither looks at the extension: the .lzh name goes to the ZIP library as well.
    archive::lhaextract(job, settings::SettingsStore{}, api, log.sink(), kWindow);
    archive::zipextract(job, settings::SettingsStore{}, api, log.sink(), kWindow);

    const std::string source = "\"C:\\" + kTestFolder + "\\" + kMemo1 + ".lzh\"";
    // The closing quote is left off because the two commands end differently: for LHA the
    // backslash follows the quote, for ZIP it comes before it.
    const std::string target = "\"C:\\" + kTestFolder + "\\" + kMemo1;
    const struct {
        const wchar_t* dll;
        std::string command;
    } expected[] = {
        {L"unlha32.dll", "x -d1 -y1 " + source + " " + target + "\"\\ *.*"},
        {L"unzip32.dll", "-x -o -q " + source + " " + target + "\\\" *.*"},
    };
    for (const auto& e : expected) {
        const FakeRecord r = read_fake(e.dll);
        EXPECT_EQ(r.command_calls, 1);
        EXPECT_EQ(std::string(r.command), e.command);
        EXPECT_EQ(r.second_null, 0);
        EXPECT_EQ(std::string(r.second), "");
        EXPECT_EQ(r.integer, 0u);
        EXPECT_EQ(r.hwnd, kWindow);
    }
    EXPECT_TRUE(log.shown.empty());
}

// The result crosses the DLL boundary as a full 32-bit value.
TEST(Binding, EveryNonZeroResultFails)
{
    // The values catch a narrowed result: 0x10000 has all low 16 bits clear and would pass for 0
    // as a short, and INT32_MIN has only its top bit set. Zero is the counter-check, which must
    // stay silent.
    for (int32_t result : {0, 1, -1, 0x10000, INT32_MIN}) {
        SCOPED_TRACE(result);
        archive::ArchiverApi api = archive::system_archivers();
        prepare(api, result, -1, -1);
        Recorder log;
        JobRecord job;
        archive::split_dropped_path(job, L"C:\\doc\\a.zip");
        archive::zipextract(job, settings::SettingsStore{}, api, log.sink(), kWindow);
        EXPECT_EQ(read_fake(L"unzip32.dll").command_calls, 1);
        if (result == 0) {
            EXPECT_TRUE(log.shown.empty());
        } else {
            ASSERT_EQ(log.shown.size(), 1u);
            EXPECT_EQ(log.shown[0].text, L"解凍に失敗しました");
        }
    }
}

TEST(Binding, DropProbesInCp932AndRoutes)
{
    // A count of 0 still means the library accepts the file, as the second row shows; -1 means it
    // refuses. One LHA command stands for extraction in the first row and for packing in the last.
    const struct {
        int32_t lha_count, zip_count;
        int32_t lha_commands, zip_probes, zip_commands;
    } cases[] = {
        {2, 0, 1, 0, 0},     // LHA accepts: the ZIP library is not asked
        {-1, 0, 0, 1, 1},    // ZIP accepts
        {-1, -1, 1, 1, 0},   // neither: packed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lha_count << "/" << c.zip_count);
        archive::ArchiverApi api = archive::system_archivers();
        prepare(api, 0, c.lha_count, c.zip_count);
        Recorder log;
        JobRecord job;
        // Only the first dropped path is handled. The second would show up as another LHA probe,
        // but exactly one is expected.
        archive::handle_drop(job, {L"C:\\テスト フォルダ\\メモ 1.dat", L"C:\\other.lzh"},
                             settings::SettingsStore{}, api, log.sink(), kWindow);
        const std::string path = "C:\\" + kTestFolder + "\\" + kMemo1 + ".dat";
        const FakeRecord lha = read_fake(L"unlha32.dll");
        const FakeRecord zip = read_fake(L"unzip32.dll");
        EXPECT_EQ(lha.count_calls, 1);
        EXPECT_EQ(std::string(lha.count_path), path);
        EXPECT_EQ(lha.command_calls, c.lha_commands);
        EXPECT_EQ(zip.count_calls, c.zip_probes);
        if (c.zip_probes != 0) {
            EXPECT_EQ(std::string(zip.count_path), path);
        }
        EXPECT_EQ(zip.command_calls, c.zip_commands);
        EXPECT_TRUE(log.shown.empty());
    }
}

// The system's conversion must refuse, not approximate: a best-fit mapping
// would turn café into cafe and hand the library another file's name.
TEST(Binding, NameWithoutCp932FormNeverReachesTheLibrary)
{
    // Each path has at least one character that CP932 lacks, in the file name or in a folder.
    for (const wchar_t* path : {L"C:\\doc\\café.txt", L"C:\\한국\\a.lzh", L"C:\\doc\\Ωmega™.zip"}) {
        SCOPED_TRACE(common::wide_to_utf8(path));
        archive::ArchiverApi api = archive::system_archivers();
        // Both fakes would accept any file here, so zero calls can only mean that the name was
        // stopped before the library.
        prepare(api, 0, 1, 1);
        Recorder log;
        JobRecord job;
        archive::handle_drop(job, {path}, settings::SettingsStore{}, api, log.sink(), kWindow);
        archive::lhacompress(job, settings::SettingsStore{}, api, log.sink(), kWindow);
        const FakeRecord lha = read_fake(L"unlha32.dll");
        EXPECT_EQ(lha.count_calls + lha.command_calls, 0);
        EXPECT_EQ(read_fake(L"unzip32.dll").count_calls, 0);
        // One message comes from the drop and one from the direct compress call.
        ASSERT_EQ(log.shown.size(), 2u);
        EXPECT_EQ(log.shown[0].text, std::wstring(L"このファイル名は扱えません。\n") + path);
    }
}

// A caller that cleaned up the arguments of a stdcall function itself would
// move the stack by 16 bytes per call, and the fake would see its arguments
// at a new address each time (or the program would crash).
TEST(Binding, StdcallKeepsTheStackBalanced)
{
    archive::ArchiverApi api = archive::system_archivers();
    prepare(api, 0, 5, 5);
    uintptr_t first = 0;
    // Each round makes one call with four arguments and one with a single argument. Even a small
    // error per call adds up over the rounds and moves the recorded address away from the first.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(api.lha.command(kWindow, "l x", nullptr, 0), 0);
        ASSERT_EQ(api.lha.get_file_count("x"), 5);
        const uintptr_t at = read_fake(L"unlha32.dll").entry_stack;
        if (i == 0) first = at;
        ASSERT_EQ(at, first) << "call " << i;
    }
}

// The message box the jobs show: text, caption, OK only, no icon, owned by
// the main window. A CBT hook reads the box when it activates and presses OK.
struct BoxSeen {
    bool seen = false;
    std::wstring caption;
    std::wstring text;
    int buttons = 0;
    bool ok_button = false;
    bool icon = false;
    HWND owner = nullptr;
};

// A hook procedure gets no user pointer, so the result is passed through this global. It is set
// only while show_box() runs.
BoxSeen* box_seen = nullptr;
HHOOK box_hook = nullptr;

BOOL CALLBACK look_at_child(HWND child, LPARAM)
{
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (_wcsicmp(cls, L"Button") == 0) {
        ++box_seen->buttons;
        if (GetDlgCtrlID(child) == IDOK) box_seen->ok_button = true;
    } else if (_wcsicmp(cls, L"Static") == 0) {
        // An icon control may be there without an icon in it.
        if ((style & SS_TYPEMASK) == SS_ICON && (style & WS_VISIBLE) != 0 &&
            SendMessageW(child, STM_GETICON, 0, 0) != 0)
            box_seen->icon = true;
        if (GetDlgCtrlID(child) == kBoxTextId) {
            wchar_t text[256] = {};
            GetWindowTextW(child, text, 256);
            box_seen->text = text;
        }
    }
    return TRUE;
}

LRESULT CALLBACK on_cbt(int code, WPARAM wparam, LPARAM lparam)
{
    // Only the first dialog is recorded; later activations of it would otherwise read it and press
    // OK again.
    if (code == HCBT_ACTIVATE && box_seen != nullptr && !box_seen->seen) {
        HWND box = reinterpret_cast<HWND>(wparam);
        wchar_t cls[32] = {};
        GetClassNameW(box, cls, 32);
        // This is the system's class name for dialogs, message boxes included. Other windows
        // activated meanwhile are passed over.
        if (std::wstring(cls) == L"#32770") {
            box_seen->seen = true;
            wchar_t caption[64] = {};
            GetWindowTextW(box, caption, 64);
            box_seen->caption = caption;
            box_seen->owner = GetWindow(box, GW_OWNER);
            EnumChildWindows(box, look_at_child, 0);
            // The click is posted, not sent, so the box handles it in its own message loop after
            // this activation has finished. The children have been read by then.
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
        }
    }
    // A non-zero answer to a CBT event would forbid the activation, so the decision is left to the
    // next hook.
    return CallNextHookEx(box_hook, code, wparam, lparam);
}

BoxSeen show_box(uintptr_t owner, unsigned style)
{
    BoxSeen seen;
    box_seen = &seen;
    // The hook covers this thread alone, which is enough because the box is created on the thread
    // that calls the sink.
    box_hook = SetWindowsHookExW(WH_CBT, on_cbt, nullptr, GetCurrentThreadId());
    EXPECT_NE(box_hook, nullptr);
    // This blocks until the box closes, and the click posted by the hook is what closes it.
    archive::message_box_sink(owner)(L"圧縮に失敗しました", archive::kTitle, style);
    // The hook goes before the pointer is cleared, and both before seen, a local, is returned.
    UnhookWindowsHookEx(box_hook);
    box_seen = nullptr;
    return seen;
}

TEST(MessageBoxSink, ShowsOkOnlyWithoutIconOwnedByTheWindow)
{
    // The owner has to be a real window here, unlike kWindow, which the fakes merely record. It is
    // never shown.
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    const BoxSeen plain = show_box(reinterpret_cast<uintptr_t>(owner), archive::kMbOk);
    // The same box with a warning icon shows that the icon check can see one.
    const BoxSeen warning =
        show_box(reinterpret_cast<uintptr_t>(owner), archive::kMbOk | archive::kMbIconWarning);
    DestroyWindow(owner);

    // Checked first because an untouched BoxSeen has icon false, which would let the icon check
    // pass without any box.
    ASSERT_TRUE(plain.seen);
    EXPECT_EQ(plain.caption, L"ヒモトキ");
    EXPECT_EQ(plain.text, L"圧縮に失敗しました");
    EXPECT_EQ(plain.buttons, 1);
    EXPECT_TRUE(plain.ok_button);
    EXPECT_FALSE(plain.icon);
    EXPECT_EQ(plain.owner, owner);
    ASSERT_TRUE(warning.seen);
    EXPECT_TRUE(warning.icon);
}

} // namespace
