// What extracting and testing report to the job's events, on one thread
// and on several: totals, progress that adds up in bounded steps, one
// result per member, and a cancel that reaches every thread and loses
// nothing.
#include <gtest/gtest.h>

#include <random>

#include "support.h"
#include "support/recording_events.h"
#include "zip/command.h"

using namespace ziptest;
using common::Result;

namespace {

std::string text_of(size_t size, unsigned seed)
{
    static const char* words[] = {"archive ", "member ", "deflate ", "window ", "folder ", "段落 ", "解凍 "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) s += words[rng() % std::size(words)];
    s.resize(size);
    return s;
}

// The ZIP decoders hand on their output in chunks of up to 1 MiB.
constexpr uint64_t kBuffer = 1 << 20;

struct Fixture {
    TempDir tmp;
    fs::path archive;
    uint64_t total = 0;
    std::vector<std::string> texts;
    // members: how many; 8 and more are extracted on several threads.
    explicit Fixture(int members)
    {
        Builder b;
        for (int i = 0; i < members; ++i) {
            texts.push_back(text_of(i == 0 ? 10 : (3 << 20) / (members / 3) + 1000 * i, i));
            total += texts.back().size();
            b.add({.name = "m" + std::to_string(i) + ".txt", .data = texts.back(), .method = 8});
        }
        archive = tmp.path() / "a.zip";
        write_file(archive, b.build());
    }
    Result run(const std::string& switches, common::JobEvents& ev, std::string& report, const fs::path& dest = {})
    {
        std::string line = switches + " \"" + archive.string() + "\"";
        if (!dest.empty()) line += " \"" + dest.string() + "/\"";
        return zip::run_command(line, report, &ev);
    }
};

TEST(ZipEvents, TotalsProgressAndMembersOnOneThreadAndMany)
{
    for (int members : {3, 12}) {
        for (const char* action : {"-x", "-t"}) {
            SCOPED_TRACE(std::to_string(members) + " members, " + action);
            Fixture f(members);
            testsup::RecordingEvents ev;
            std::string report;
            Result r = f.run(action, ev, report, std::string(action) == "-x" ? f.tmp.path() / "out" : fs::path());
            ASSERT_EQ(r, Result::ok) << report;
            EXPECT_EQ(ev.jobs, 1);
            EXPECT_EQ(ev.total_bytes, f.total);
            EXPECT_EQ(ev.member_count, uint64_t(members));
            EXPECT_EQ(ev.bytes, f.total);
            EXPECT_LE(ev.progress_calls, f.total / kBuffer + 2 * members);
            ASSERT_EQ(ev.finished.size(), size_t(members));
            for (const auto& m : ev.finished) EXPECT_EQ(m.result, Result::ok) << m.name;
        }
    }
}

// The cancel reaches every worker within a buffer each; members finished
// stay whole, the ones cut off leave nothing (no temporaries either), and
// an existing file that a cut-off member would have replaced is kept.
TEST(ZipEvents, CancelStopsEveryThreadAndLosesNothing)
{
    for (int members : {3, 12}) {
        SCOPED_TRACE(members);
        Fixture f(members);
        fs::path out = f.tmp.path() / "out";
        // On one thread the cancel comes inside m1.
        if (members == 3) write_file(out / "m1.txt", "the user's own");
        testsup::RecordingEvents ev;
        ev.answer = common::ReplaceAnswer{common::ReplaceChoice::replace, true};
        ev.cancel_after = 2 << 20;
        std::string report;
        EXPECT_EQ(f.run("-x -o", ev, report, out), Result::cancelled) << report;
        EXPECT_LE(ev.bytes, (2 << 20) + 8 * kBuffer);
        if (members == 3) {
            EXPECT_EQ(read_file(out / "m1.txt"), "the user's own");
        }
        size_t whole = 0, files = 0;
        for (auto& e : fs::directory_iterator(out)) files += e.is_regular_file();
        for (int i = 0; i < members; ++i) {
            fs::path p = out / ("m" + std::to_string(i) + ".txt");
            if (!fs::exists(p) || (members == 3 && i == 1)) continue;
            EXPECT_EQ(read_file(p), f.texts[i]) << p;
            ++whole;
        }
        EXPECT_LT(whole, size_t(members));
        EXPECT_EQ(files, whole + (members == 3 ? 1 : 0));
    }
}

} // namespace
