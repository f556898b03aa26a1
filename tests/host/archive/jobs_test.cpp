// The three archive jobs against recording fakes: command lines as the bytes
// the library receives, the other arguments, folder settings and results.
#include <gtest/gtest.h>

#include <string>

#include "archive/jobs.h"
#include "fake_archivers.h"

namespace {

// Runs the compress, LHA extract and ZIP extract jobs directly, without the probes of a drop, and
// compares what reaches the fake libraries and the message sink. Each test first splits a path
// into a job record, because the jobs build their command lines from its folder and base name,
// then calls the job through one dispatcher. The tests cover exact command bytes, result codes,
// libraries that do not load, names without a CP932 form, and the running and close flags during a
// call.
constexpr uintptr_t kWindow = 0x00c0ffee;

enum class Job { compress, lha_extract, zip_extract };

// Lets the table-driven tests choose a job by value. The three jobs take the same arguments, and
// the window is fixed so that the recorded handle can be compared.
void run_job(Job which, JobRecord& job, const settings::SettingsStore& store,
             archive::ArchiverApi& api, const archive::MessageSink& show)
{
    switch (which) {
    case Job::compress: archive::lhacompress(job, store, api, show, kWindow); break;
    case Job::lha_extract: archive::lhaextract(job, store, api, show, kWindow); break;
    case Job::zip_extract: archive::zipextract(job, store, api, show, kWindow); break;
    }
}

struct CommandCase {
    const char* name;
    Job job;
    const wchar_t* path;
    const wchar_t* abasyo;
    const wchar_t* kbasyo;
    const char* library;
    const char* command;      // CP932 bytes
    const wchar_t* folder_after;
};

// 文書 = 95 B6 8F 91, メモ = 83 81 83 82, ソフト = 83 5C 83 74 83 67, 表 = 95 5C.
const CommandCase kCommandCases[] = {
    {"compress_beside_source", Job::compress, L"C:\\doc\\memo.txt", L"", L"", "lha",
     "a \"C:\\doc\\memo.lzh\" \"C:\\doc\\memo.txt\"", L"C:\\doc\\"},
    {"lha_extract_beside_archive", Job::lha_extract, L"C:\\doc\\memo.lzh", L"", L"", "lha",
     "x -d1 -y1 \"C:\\doc\\memo.lzh\" \"C:\\doc\\memo\"\\ *.*", L"C:\\doc\\"},
    {"zip_extract_beside_archive", Job::zip_extract, L"C:\\doc\\a.zip", L"", L"", "zip",
     "-x -o -q \"C:\\doc\\a.zip\" \"C:\\doc\\a\\\" *.*", L"C:\\doc\\"},
    {"zip_extract_into_kbasyo", Job::zip_extract, L"C:\\doc\\a.zip", L"", L"d:\\out\\", "zip",
     "-x -o -q \"C:\\doc\\a.zip\" \"d:\\out\\a\\\" *.*", L"d:\\out\\"},
    {"lha_extract_into_kbasyo", Job::lha_extract, L"C:\\doc\\a.lzh", L"d:\\arc\\", L"d:\\out\\",
     "lha", "x -d1 -y1 \"C:\\doc\\a.lzh\" \"d:\\out\\a\"\\ *.*", L"d:\\out\\"},
    {"compress_ignores_kbasyo", Job::compress, L"C:\\doc\\memo.txt", L"", L"d:\\out\\", "lha",
     "a \"C:\\doc\\memo.lzh\" \"C:\\doc\\memo.txt\"", L"C:\\doc\\"},
    {"compress_into_abasyo", Job::compress, L"C:\\doc\\memo.txt", L"d:\\arc\\", L"e:\\x\\",
     "lha", "a \"d:\\arc\\memo.lzh\" \"C:\\doc\\memo.txt\"", L"d:\\arc\\"},
    {"extract_ignores_abasyo", Job::zip_extract, L"C:\\doc\\a.zip", L"d:\\arc\\", L"", "zip",
     "-x -o -q \"C:\\doc\\a.zip\" \"C:\\doc\\a\\\" *.*", L"C:\\doc\\"},
    // A drive root picked in the settings dialog ends in two separators.
    {"drive_root_setting_unchanged", Job::lha_extract, L"C:\\doc\\a.lzh", L"", L"d:\\\\", "lha",
     "x -d1 -y1 \"C:\\doc\\a.lzh\" \"d:\\\\a\"\\ *.*", L"d:\\\\"},
    {"drive_root_setting_zip", Job::zip_extract, L"C:\\doc\\a.zip", L"", L"d:\\\\", "zip",
     "-x -o -q \"C:\\doc\\a.zip\" \"d:\\\\a\\\" *.*", L"d:\\\\"},
    // Edited by hand without a separator: the name is joined straight on.
    {"hand_edited_setting", Job::compress, L"C:\\doc\\memo.txt", L"d:\\arc", L"", "lha",
     "a \"d:\\arcmemo.lzh\" \"C:\\doc\\memo.txt\"", L"d:\\arc"},
    {"blanks_and_japanese_compress", Job::compress, L"C:\\My Documents\\文書 2\\メモ 1.txt", L"",
     L"", "lha",
     "a \"C:\\My Documents\\\x95\xb6\x8f\x91 2\\\x83\x81\x83\x82 1.lzh\" "
     "\"C:\\My Documents\\\x95\xb6\x8f\x91 2\\\x83\x81\x83\x82 1.txt\"",
     L"C:\\My Documents\\文書 2\\"},
    {"blanks_and_japanese_lha_extract", Job::lha_extract, L"C:\\My Documents\\文書 2\\a b.lzh",
     L"", L"", "lha",
     "x -d1 -y1 \"C:\\My Documents\\\x95\xb6\x8f\x91 2\\a b.lzh\" "
     "\"C:\\My Documents\\\x95\xb6\x8f\x91 2\\a b\"\\ *.*",
     L"C:\\My Documents\\文書 2\\"},
    {"blanks_and_japanese_zip_extract", Job::zip_extract, L"C:\\doc\\a b.zip", L"",
     L"D:\\出力 先\\", "zip",
     "-x -o -q \"C:\\doc\\a b.zip\" \"D:\\\x8f\x6f\x97\xcd \x90\xe6\\a b\\\" *.*",
     L"D:\\出力 先\\"},
    // Trail bytes 0x5C must not be taken for separators on the way.
    {"trail_byte_5c", Job::lha_extract, L"C:\\ソフト\\表.lzh", L"", L"", "lha",
     "x -d1 -y1 \"C:\\\x83\x5c\x83\x74\x83\x67\\\x95\x5c.lzh\" "
     "\"C:\\\x83\x5c\x83\x74\x83\x67\\\x95\x5c\"\\ *.*",
     L"C:\\ソフト\\"},
};

// Keeps the test names free of the record's bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// Has no state of its own; it only carries the table row into the test.
class CommandLine : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, ReachesTheLibraryByteForByte)
{
    const CommandCase& c = GetParam();
    FakeArchivers fake;
    archive::ArchiverApi api = fake.api();
    MessageLog log;
    JobRecord job;
    // Has to come before the job, which reads the full path, folder and base name from the record.
    archive::split_dropped_path(job, c.path);
    // The last two settings are filled in although no expected command contains them, so a mix-up
    // of fields would show in the compared bytes.
    settings::SettingsStore store{c.abasyo, c.kbasyo, L"10", L"20"};

    run_job(c.job, job, store, api, log.sink());

    // One call exactly: a job started directly asks no probe first. Fatal, as the next line takes
    // the first element.
    ASSERT_EQ(fake.calls.size(), 1u);
    const LibraryCall& call = fake.calls[0];
    EXPECT_EQ(call.library, c.library);
    EXPECT_EQ(call.entry, "command");
    EXPECT_EQ(call.text, c.command);
    EXPECT_EQ(call.hwnd, kWindow);
    EXPECT_EQ(call.integer, 0u);
    // Packing passes no second string; unpacking passes an empty one.
    EXPECT_EQ(call.second_null, c.job == Job::compress);
    // Holds for a null pointer too, since the fake leaves the field empty then; the check before
    // this one is what separates the two.
    EXPECT_EQ(call.second, "");
    // The job writes the chosen output folder back to the record, exactly as set, including a
    // doubled or missing final separator.
    EXPECT_EQ(job.folder, c.folder_after);
    EXPECT_TRUE(log.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Jobs, CommandLine, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here, so a new row's name must keep to that.
                             return std::string(info.param.name);
                         });

TEST(JobResult, AnyNonZeroValueShowsTheFailureText)
{
    // The values guard against a narrowed or signed test of the result. 0x10000 is zero in its low
    // 16 bits and would pass for success if cut to 16 bits; -1 and INT32_MIN would be missed by a
    // check for values above zero.
    const int32_t results[] = {0, 1, -1, 0x10000, 0x7fffffff, INT32_MIN, 0x8000};
    const struct {
        Job job;
        const wchar_t* text;
    } jobs[] = {
        {Job::compress, L"圧縮に失敗しました"},
        {Job::lha_extract, L"解凍に失敗しました"},
        {Job::zip_extract, L"解凍に失敗しました"},
    };
    for (const auto& j : jobs) {
        for (int32_t result : results) {
            SCOPED_TRACE(testing::Message() << "job " << static_cast<int>(j.job) << " result "
                                            << result);
            FakeArchivers fake;
            fake.result = result;
            archive::ArchiverApi api = fake.api();
            MessageLog log;
            JobRecord job;
            // One path serves all three jobs, even compress on a .lzh, because the fakes touch no
            // file and only the result matters here.
            archive::split_dropped_path(job, L"C:\\doc\\memo.lzh");
            run_job(j.job, job, settings::SettingsStore{}, api, log.sink());

            ASSERT_EQ(fake.calls.size(), 1u);
            if (result == 0) {
                EXPECT_TRUE(log.shown.empty());
                continue;
            }
            ASSERT_EQ(log.shown.size(), 1u);
            EXPECT_EQ(log.shown[0].text, j.text);
            EXPECT_EQ(log.shown[0].caption, L"ヒモトキ");
            EXPECT_EQ(log.shown[0].style, 0u);   // OK only, no icon
        }
    }
}

TEST(JobFailure, MissingLibraryIsNamedAndNothingIsCalled)
{
    // Each row leaves the other library loadable, so the message must name the one the job needs
    // and the job must not turn to the other.
    const struct {
        Job job;
        bool lha_loads, zip_loads;
        const wchar_t* text;
    } cases[] = {
        {Job::compress, false, true, L"unlha32.dll を読み込めません。"},
        {Job::lha_extract, false, true, L"unlha32.dll を読み込めません。"},
        {Job::zip_extract, true, false, L"unzip32.dll を読み込めません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeArchivers fake;
        fake.lha_loads = c.lha_loads;
        fake.zip_loads = c.zip_loads;
        archive::ArchiverApi api = fake.api();
        MessageLog log;
        JobRecord job;
        archive::split_dropped_path(job, L"C:\\doc\\memo.lzh");
        run_job(c.job, job, settings::SettingsStore{}, api, log.sink());
        // The missing library records nothing by itself, so an entry here could only come from a
        // call to the other one.
        EXPECT_TRUE(fake.calls.empty());
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_EQ(log.shown[0].text, c.text);
        EXPECT_EQ(log.shown[0].caption, L"ヒモトキ");
    }
}

// A name the ANSI code page cannot write must never reach the library as
// some other name.
TEST(JobFailure, NameWithoutAnsiFormIsReportedNotPassed)
{
    const struct {
        Job job;
        const wchar_t* path;
        const wchar_t* abasyo;
        const wchar_t* kbasyo;
        const wchar_t* named;
    } cases[] = {
        {Job::compress, L"C:\\doc\\한국.txt", L"", L"", L"C:\\doc\\한국.txt"},
        {Job::lha_extract, L"C:\\한\\a.lzh", L"", L"", L"C:\\한\\a.lzh"},
        {Job::zip_extract, L"C:\\doc\\a.zip", L"", L"d:\\출력\\", L"d:\\출력\\a"},
        {Job::compress, L"C:\\doc\\memo.txt", L"d:\\출력\\", L"", L"d:\\출력\\memo"},
    };
    for (const auto& c : cases) {
        // The row number comes from pointer subtraction, which works only while c is a reference
        // into the array and not a copy.
        SCOPED_TRACE(testing::Message() << "case #" << (&c - cases));
        FakeArchivers fake;
        archive::ArchiverApi api = fake.api();
        MessageLog log;
        JobRecord job;
        archive::split_dropped_path(job, c.path);
        run_job(c.job, job, settings::SettingsStore{c.abasyo, c.kbasyo, L"", L""}, api,
                log.sink());
        EXPECT_TRUE(fake.calls.empty());
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_EQ(log.shown[0].text, std::wstring(L"このファイル名は扱えません。\n") + c.named);
        EXPECT_EQ(log.shown[0].caption, L"ヒモトキ");
    }
}

} // namespace

// A library that runs a job for a window pumps the program's messages, so
// the window's handlers run inside the call. The job counts as running from
// the call until its message is closed; a close that came during the call
// cancelled the job, and its failure is then not reported.
TEST(JobWhileRunning, CloseDuringTheCallLeavesTheFailureUnreported)
{
    for (Job which : {Job::compress, Job::lha_extract, Job::zip_extract}) {
        for (bool close : {false, true}) {
            SCOPED_TRACE(testing::Message() << "job " << static_cast<int>(which)
                                            << (close ? ", closed during the call" : ""));
            FakeArchivers fake;
            // Non-zero, so without a close the failure text must appear; that makes the silent run
            // with a close meaningful.
            fake.result = 12;   // what a cancelled job returns
            archive::ArchiverApi api = fake.api();
            bool running_in_call = false, running_in_message = false;
            // Stands for the window's handlers running inside the library call: it notes the
            // running flag as seen from there and, in the second round, requests a close before
            // the job gets its result back.
            fake.during_call = [&] {
                running_in_call = api.state.running;
                if (close) api.state.close_pending = true;
            };
            MessageLog log;
            // Wraps the log's sink to sample the running flag at the moment the message is shown,
            // then passes the message on so that the log still counts it.
            archive::MessageSink sink = [&](std::wstring_view t, std::wstring_view cap, unsigned s) {
                running_in_message = api.state.running;
                log.sink()(t, cap, s);
            };
            JobRecord job;
            archive::split_dropped_path(job, L"C:\\doc\\memo.lzh");
            run_job(which, job, settings::SettingsStore{}, api, sink);

            ASSERT_EQ(fake.calls.size(), 1u);
            EXPECT_TRUE(running_in_call);
            EXPECT_EQ(log.shown.size(), close ? 0u : 1u);
            // After a close no message is shown, so running_in_message was never set and says
            // nothing.
            if (!close) {
                EXPECT_TRUE(running_in_message) << "a close during the message must wait";
            }
            EXPECT_FALSE(api.state.running);
            // The job reads the flag but must not clear it, or the window would lose the request
            // to close.
            EXPECT_EQ(api.state.close_pending, close) << "the close is left for the window";
        }
    }
}
