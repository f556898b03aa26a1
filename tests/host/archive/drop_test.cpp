// Drop routing: which probes run, in which order, and which job follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/drop.h"
#include "fake_archivers.h"

namespace {

// Drives archive::handle_drop against recording fakes and checks which library calls it makes, in
// which order, and what it leaves in the job record and the message log. A test sets the counts
// the fake libraries report and whether they load, takes an api from the fake, drops a list of
// paths, then reads back the recorded calls. The api and the sink refer back to the fake and the
// log, so both must outlive the drop. Later tests cover an empty drop, failures before the job,
// and drops or closes that arrive while something runs.
constexpr uintptr_t kWindow = 0x4242;

// One call as "library:entry".
std::vector<std::string> sequence(const FakeArchivers& fake)
{
    // Only library and entry are kept, so comparing two sequences checks order and number of
    // calls; text and window are checked separately.
    std::vector<std::string> out;
    for (const LibraryCall& call : fake.calls) out.push_back(call.library + ":" + call.entry);
    return out;
}

struct RouteCase {
    const char* name;
    const wchar_t* path;
    int32_t lha_count;
    int32_t zip_count;
    std::vector<std::string> calls;
    const char* command_start;   // the job's command line begins so
};

// The LHA probe comes first in all three sequences. Packing also goes through the LHA library, so
// it differs from the ZIP job only in the last call, after both probes have declined.
const std::vector<std::string> kLhaJob = {"lha:count", "lha:command"};
const std::vector<std::string> kZipJob = {"lha:count", "zip:count", "zip:command"};
const std::vector<std::string> kPackJob = {"lha:count", "zip:count", "lha:command"};

TEST(DropRouting, ProbesDecideTheJob)
{
    // For example, "zip archive" returns -1 from the LHA probe and 4 from the ZIP probe, so the
    // calls are lha:count, zip:count, zip:command. With -1 from both, the last call becomes
    // lha:command with "a ".
    const RouteCase cases[] = {
        {"lha archive", L"C:\\doc\\a.lzh", 3, -1, kLhaJob, "x -d1 -y1 "},
        // Both libraries would read it: LHA wins and ZIP is never asked.
        {"both accept", L"C:\\doc\\a.lzh", 2, 5, kLhaJob, "x -d1 -y1 "},
        // Only -1 declines; an empty archive or another count still accepts.
        {"lha count 0", L"C:\\doc\\a.lzh", 0, 1, kLhaJob, "x -d1 -y1 "},
        {"lha count -2", L"C:\\doc\\a.lzh", -2, 1, kLhaJob, "x -d1 -y1 "},
        {"zip archive", L"C:\\doc\\a.zip", -1, 4, kZipJob, "-x -o -q "},
        {"zip count 0", L"C:\\doc\\a.zip", -1, 0, kZipJob, "-x -o -q "},
        {"other file", L"C:\\doc\\memo.txt", -1, -1, kPackJob, "a "},
        // The name's extension plays no part.
        {"lha named .zip", L"C:\\doc\\a.zip", 1, 1, kLhaJob, "x -d1 -y1 "},
        {"zip named .lzh", L"C:\\doc\\a.lzh", -1, 1, kZipJob, "-x -o -q "},
        {"text named .lzh", L"C:\\doc\\a.lzh", -1, -1, kPackJob, "a "},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeArchivers fake;
        fake.lha_count = c.lha_count;
        fake.zip_count = c.zip_count;
        // The api's functions hold references into fake, which is therefore declared first and
        // destroyed last.
        archive::ArchiverApi api = fake.api();
        MessageLog log;
        JobRecord job;
        archive::handle_drop(job, {c.path}, settings::SettingsStore{}, api, log.sink(), kWindow);

        EXPECT_EQ(sequence(fake), c.calls);
        // Every probe gets the dropped path (ASCII here).
        const std::wstring wide(c.path);
        // Copying character by character narrows each one to a byte, which equals the CP932 form
        // only because these paths are ASCII.
        const std::string ansi(wide.begin(), wide.end());
        for (const LibraryCall& call : fake.calls) {
            if (call.entry == "count") {
                EXPECT_EQ(call.text, ansi);
            }
        }
        // Must be fatal: back() on an empty vector below would be undefined.
        ASSERT_FALSE(fake.calls.empty());
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // for a true prefix and npos otherwise.
        EXPECT_EQ(fake.calls.back().text.rfind(c.command_start, 0), 0u) << fake.calls.back().text;
        // The last call is the job's command. The fake records 0 as the window of a probe, so a
        // sequence ending in a probe would fail here.
        EXPECT_EQ(fake.calls.back().hwnd, kWindow);
        EXPECT_TRUE(log.shown.empty());
    }
}

TEST(DropRouting, OnlyTheFirstFileIsHandled)
{
    FakeArchivers fake;
    archive::ArchiverApi api = fake.api();
    MessageLog log;
    JobRecord job;
    // Both counts keep their default of -1, so the first file is packed. Handling the other two
    // paths as well would add calls beyond the three expected.
    archive::handle_drop(job, {L"C:\\文書\\一.txt", L"C:\\b.lzh", L"C:\\c.zip"},
                         settings::SettingsStore{}, api, log.sink(), kWindow);
    EXPECT_EQ(job.fullpath, L"C:\\文書\\一.txt");
    EXPECT_EQ(job.folder, L"C:\\文書\\");
    EXPECT_EQ(job.basename, L"一");
    // Fatal because the checks below index calls 0 to 2.
    ASSERT_EQ(sequence(fake), kPackJob);
    // Probes get the path in CP932 too: 文書 = 95 B6 8F 91, 一 = 88 EA.
    EXPECT_EQ(fake.calls[0].text, "C:\\\x95\xb6\x8f\x91\\\x88\xea.txt");
    EXPECT_EQ(fake.calls[1].text, fake.calls[0].text);
    // The archive is named after the source: folder, base name and ".lzh", so 一.txt becomes 一.lzh
    // in the same folder.
    EXPECT_EQ(fake.calls[2].text,
              "a \"C:\\\x95\xb6\x8f\x91\\\x88\xea.lzh\" \"C:\\\x95\xb6\x8f\x91\\\x88\xea.txt\"");
}

TEST(DropRouting, EmptyDropDoesNothing)
{
    FakeArchivers fake;
    archive::ArchiverApi api = fake.api();
    MessageLog log;
    // Filled with old values so that any write shows: an empty list must return before the path is
    // split into the record.
    JobRecord job{L"C:\\old.txt", L"C:\\", L"old", L"f", 1};
    archive::handle_drop(job, {}, settings::SettingsStore{}, api, log.sink(), kWindow);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(log.shown.empty());
    EXPECT_EQ(job.fullpath, L"C:\\old.txt");
    EXPECT_EQ(job.folder, L"C:\\");
    EXPECT_EQ(job.basename, L"old");
}

TEST(DropRouting, LeavesFilterAndCancelAndKeepsOutputFolder)
{
    // The explicit length carries the embedded NUL along; built from the pointer alone, the string
    // would end at the first NUL and the comparison below would miss the pattern part.
    const std::wstring filter(L"ＬＨＡ圧縮 (*.lzh)\0*.lzh\0", 19);
    FakeArchivers fake;
    fake.lha_count = 1;
    archive::ArchiverApi api = fake.api();
    MessageLog log;
    JobRecord job;
    job.filter = filter;
    job.cancel = 1;
    archive::handle_drop(job, {L"C:\\doc\\a.lzh"}, settings::SettingsStore{L"", L"d:\\out\\", L"", L""},
                         api, log.sink(), kWindow);
    EXPECT_EQ(job.filter, filter);
    EXPECT_EQ(job.cancel, 1);
    // Splitting the path gives C:\doc\; the extraction job then replaces it with the folder from
    // the settings, and that stays in the record.
    EXPECT_EQ(job.folder, L"d:\\out\\");
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[1].text, "x -d1 -y1 \"C:\\doc\\a.lzh\" \"d:\\out\\a\"\\ *.*");
}

TEST(DropRouting, FailuresStopBeforeTheJob)
{
    // The calls column shows how far the drop got. An unloadable library returns no value and
    // records nothing, so "no zip library" lists only lha:count, and a name that cannot be
    // converted stops before the first probe. A null text means the job runs and no message
    // appears.
    const struct {
        const char* name;
        const wchar_t* path;
        bool lha_loads, zip_loads;
        int32_t lha_count;
        std::vector<std::string> calls;
        const wchar_t* text;
    } cases[] = {
        {"no lha library", L"C:\\doc\\a.lzh", false, true, 1, {},
         L"unlha32.dll を読み込めません。"},
        // Without the ZIP library a ZIP archive cannot be told from other files.
        {"no zip library", L"C:\\doc\\a.zip", true, false, -1, {"lha:count"},
         L"unzip32.dll を読み込めません。"},
        {"no zip library needed", L"C:\\doc\\a.lzh", true, false, 1, kLhaJob, nullptr},
        {"name without ansi form", L"C:\\doc\\한.lzh", true, true, 1, {},
         L"このファイル名は扱えません。\nC:\\doc\\한.lzh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeArchivers fake;
        fake.lha_loads = c.lha_loads;
        fake.zip_loads = c.zip_loads;
        fake.lha_count = c.lha_count;
        archive::ArchiverApi api = fake.api();
        MessageLog log;
        JobRecord job;
        archive::handle_drop(job, {c.path}, settings::SettingsStore{}, api, log.sink(), kWindow);
        EXPECT_EQ(sequence(fake), c.calls);
        if (c.text == nullptr) {
            EXPECT_TRUE(log.shown.empty());
            continue;
        }
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_EQ(log.shown[0].text, c.text);
        EXPECT_EQ(log.shown[0].caption, L"ヒモトキ");
    }
}

} // namespace

// While an operation runs, the window's handlers run inside it (the library
// pumps). A drop then starts nothing; the probes count as running; and a
// close during the probes means no job follows them.
TEST(DropWhileRunning, StartsNothingAndAClosePreventsTheJob)
{
    {
        SCOPED_TRACE("a job already runs");
        FakeArchivers fake;
        archive::ArchiverApi api = fake.api();
        api.state.running = true;
        MessageLog log;
        JobRecord job;
        // Gives the record the contents a running job would have, so that overwriting it by the
        // second drop would be noticed.
        archive::split_dropped_path(job, L"C:\\old\\first.lzh");
        archive::handle_drop(job, {L"C:\\doc\\memo.txt"}, settings::SettingsStore{}, api,
                             log.sink(), kWindow);
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_TRUE(log.shown.empty());
        EXPECT_EQ(job.fullpath, L"C:\\old\\first.lzh") << "the running job's record is kept";
        EXPECT_TRUE(api.state.running);
    }
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "a close during the probes" : "nothing during the probes");
        FakeArchivers fake;
        archive::ArchiverApi api = fake.api();
        std::vector<bool> running;
        // Set after api() was taken, which works because the fake looks at during_call on each
        // call. It runs inside probes and command alike, so the close is already pending after the
        // first probe.
        fake.during_call = [&] {
            running.push_back(api.state.running);
            if (close) api.state.close_pending = true;
        };
        MessageLog log;
        JobRecord job;
        archive::handle_drop(job, {L"C:\\doc\\memo.txt"}, settings::SettingsStore{}, api,
                             log.sink(), kWindow);
        // The probes are quick and run to their end; the job is what waits.
        const std::vector<std::string> probes_only = {"lha:count", "zip:count"};
        EXPECT_EQ(sequence(fake), close ? probes_only : kPackJob) << "no job after the close";
        // Expects one true per recorded call: three when the job follows, two when only the probes
        // ran.
        EXPECT_EQ(running, std::vector<bool>(fake.calls.size(), true));
        // The flag must be cleared on both paths, also when the close keeps the job from starting.
        EXPECT_FALSE(api.state.running);
        EXPECT_TRUE(log.shown.empty());
    }
}
