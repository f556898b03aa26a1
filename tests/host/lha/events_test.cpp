// What packing, extracting and testing report to the job's events: totals,
// progress in bounded steps that adds up, one result per member, and a
// cancel that stops within a buffer and loses nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lha/command.h"
#include "support.h"
#include "support/recording_events.h"

using common::Result;
using lhatest::TempDir;
namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// Text that packs, but not to nothing: words drawn at random.
std::string text_of(size_t size, unsigned seed)
{
    static const char* words[] = {"archive ", "member ", "header ", "window ", "folder ", "progress ",
                                  "cancel ", "段落 ", "圧縮 ", "解凍 "};
    // A fixed seed makes the text repeatable: the same size and seed give the same bytes, so a
    // test can build the expected content again and need not keep it.
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) s += words[rng() % std::size(words)];
    // Cuts to the exact size, which the byte totals rely on. The cut may fall inside a Japanese
    // character, so the result is to be treated as bytes.
    s.resize(size);
    return s;
}

// Lists files and folders at any depth. Directory order is not defined, so the names are sorted
// before they can be compared with a fixed list.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

constexpr uint64_t kBuffer = 64 * 1024;
// The most one read of a file being packed takes (the encoder's buffer is
// read into directly): a cancel is noticed between reads.
constexpr uint64_t kRead = 256 * 1024;

// Every test gets a new folder with the same three inputs. Their order matters: a tiny file first,
// then one large enough for a cancel to fall inside it, then one that must not be started after
// that.
class LhaEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        lhatest::write_text(tmp.path() / "in/small.txt", "small");
        lhatest::write_text(tmp.path() / "in/big.txt", text_of(2 << 20, 1));
        lhatest::write_text(tmp.path() / "in/last.txt", text_of(100000, 2));
    }
    Result pack(const fs::path& archive, testsup::RecordingEvents& ev)
    {
        std::string report;
        return lha::run_command("a " + quoted(archive) + " " + quoted(tmp.path() / "in/small.txt") + " " +
                                    quoted(tmp.path() / "in/big.txt") + " " + quoted(tmp.path() / "in/last.txt"),
                                report, &ev);
    }
    TempDir tmp;
    // The sizes written in SetUp, 5 + 2097152 + 100000 = 2197157. Keep the two in step.
    const uint64_t total = 5 + (2 << 20) + 100000;
};

TEST_F(LhaEvents, EveryJobReportsItsTotalsAndEachMember)
{
    // The order is needed: the first line creates the archive that the other two read.
    struct Case {
        const char* what;
        std::string line;
    } cases[] = {
        {"pack", "a " + quoted(tmp.path() / "a.lzh") + " " + quoted(tmp.path() / "in/small.txt") + " " +
                     quoted(tmp.path() / "in/big.txt") + " " + quoted(tmp.path() / "in/last.txt")},
        {"extract", "x " + quoted(tmp.path() / "a.lzh") + " " + quoted(tmp.path() / "out") + "/"},
        {"test", "t " + quoted(tmp.path() / "a.lzh")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsup::RecordingEvents ev;
        std::string report;
        ASSERT_EQ(lha::run_command(c.line, report, &ev), Result::ok) << report;
        EXPECT_EQ(ev.jobs, 1);
        // All three jobs count unpacked bytes, so one total serves for packing, extracting and
        // testing.
        EXPECT_EQ(ev.total_bytes, total);
        EXPECT_EQ(ev.member_count, 3u);
        // Progress comes in steps, and their sum must equal the announced total. The limit on
        // calls is 2197157 / 65536 = 33 whole buffers plus two per member, 39 in all.
        EXPECT_EQ(ev.bytes, total);
        // Bounded rate: about one call per buffer, never per byte.
        EXPECT_LE(ev.progress_calls, total / kBuffer + 2 * 3);
        ASSERT_EQ(ev.finished.size(), 3u);
        for (const auto& f : ev.finished) EXPECT_EQ(f.result, Result::ok) << f.name;
        EXPECT_EQ(ev.started.size(), 3u);
    }
    EXPECT_EQ(lhatest::read_text(tmp.path() / "out/big.txt"), text_of(2 << 20, 1));
}

// A folder packed: its entry and each file are members, the totals come
// before the first one and the progress adds up to them, in the walk's
// order; a cancel in the middle leaves no archive.
TEST_F(LhaEvents, FolderPackReportsTotalsAndEachMember)
{
    testsup::RecordingEvents ev;
    std::string report;
    ASSERT_EQ(lha::run_command("a " + quoted(tmp.path() / "f.lzh") + " " + quoted(tmp.path() / "in"), report, &ev),
              Result::ok)
        << report;
    EXPECT_EQ(ev.jobs, 1);
    EXPECT_EQ(ev.total_bytes, total);
    EXPECT_EQ(ev.member_count, 4u);
    EXPECT_EQ(ev.bytes, total);
    EXPECT_LE(ev.progress_calls, total / kBuffer + 2 * 4);
    const std::vector<std::string> order = {"in", "in/big.txt", "in/last.txt", "in/small.txt"};
    EXPECT_EQ(ev.started, order);
    ASSERT_EQ(ev.finished.size(), 4u);
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(ev.finished[i].name, order[i]);
        EXPECT_EQ(ev.finished[i].result, Result::ok);
    }

    testsup::RecordingEvents cancelling;
    cancelling.cancel_after = 512 * 1024;
    EXPECT_EQ(lha::run_command("a " + quoted(tmp.path() / "g.lzh") + " " + quoted(tmp.path() / "in"), report,
                               &cancelling),
              Result::cancelled);
    EXPECT_FALSE(fs::exists(tmp.path() / "g.lzh"));
    EXPECT_LE(cancelling.bytes, 512 * 1024 + kRead);
}

// A cancel part-way through a pack leaves no archive where there was none,
// and an existing archive byte for byte as it was; no temporary stays.
TEST_F(LhaEvents, CancelledPackLeavesNothing)
{
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing archive" : "new archive");
        fs::path arc = tmp.path() / "arc" / "a.lzh";
        fs::create_directories(arc.parent_path());
        std::vector<uint8_t> before;
        if (existing) {
            std::string report;
            ASSERT_EQ(lha::run_command("a " + quoted(arc) + " " + quoted(tmp.path() / "in/small.txt"), report),
                      Result::ok);
            before = lhatest::read_bytes(arc);
        }
        testsup::RecordingEvents ev;
        ev.cancel_after = 512 * 1024;
        EXPECT_EQ(pack(arc, ev), Result::cancelled);
        EXPECT_LE(ev.bytes, 512 * 1024 + kRead);
        if (existing) {
            EXPECT_EQ(lhatest::read_bytes(arc), before);
            EXPECT_EQ(names_in(arc.parent_path()), std::vector<std::string>{"a.lzh"});
        } else {
            EXPECT_TRUE(names_in(arc.parent_path()).empty());
        }
        ASSERT_FALSE(ev.finished.empty());
        EXPECT_EQ(ev.finished.back().result, Result::cancelled);
        fs::remove_all(arc.parent_path());
    }
}

// A cancel part-way through extraction keeps the members finished, removes
// the partial one, begins no other, and leaves an existing file intact.
TEST_F(LhaEvents, CancelledExtractionKeepsWhatWasDone)
{
    testsup::RecordingEvents packing;
    ASSERT_EQ(pack(tmp.path() / "a.lzh", packing), Result::ok);
    lhatest::write_text(tmp.path() / "out/big.txt", "the user's own");

    testsup::RecordingEvents ev;
    // Replacing is allowed both by this answer and by -y1. If the user's file survives, it is
    // because the new content takes its place only when complete, and not because the replacement
    // was declined.
    ev.answer = common::ReplaceAnswer{common::ReplaceChoice::replace, true};
    // 1048576 bytes is about half of big.txt, so small.txt is already finished and last.txt has
    // not begun.
    ev.cancel_after = 1 << 20;
    std::string report;
    EXPECT_EQ(lha::run_command("x -y1 " + quoted(tmp.path() / "a.lzh") + " " + quoted(tmp.path() / "out") + "/",
                               report, &ev),
              Result::cancelled)
        << report;
    EXPECT_LE(ev.bytes, (1 << 20) + 5 + kBuffer);
    EXPECT_EQ(lhatest::read_text(tmp.path() / "out/small.txt"), "small");
    EXPECT_EQ(lhatest::read_text(tmp.path() / "out/big.txt"), "the user's own");
    // The list has no last.txt and no partial file under another name.
    EXPECT_EQ(names_in(tmp.path() / "out"), (std::vector<std::string>{"big.txt", "small.txt"}));
    // One result each for small.txt and big.txt. A member that was never begun gets none.
    ASSERT_EQ(ev.finished.size(), 2u);
    EXPECT_EQ(ev.finished[0].result, Result::ok);
    EXPECT_EQ(ev.finished[1].result, Result::cancelled);
    EXPECT_EQ(ev.finished[1].reason, common::Reason::cancelled);
}

// Damage the failure list must show: a member whose data is corrupt, and a
// broken header after it, named after the archive.
TEST_F(LhaEvents, DamageReachesTheEvents)
{
    lhatest::Member good = lhatest::file_member("good.txt", "good", 1);
    lhatest::Member bad = lhatest::file_member("bad.txt", "bad data", 1);
    bad.bad_crc = true;
    lhatest::Member broken = lhatest::file_member("next.txt", "next", 1);
    broken.bad_checksum = true;
    lhatest::write_bytes(tmp.path() / "d.lzh", lhatest::build_archive({good, bad, broken}));
    for (const char* verb : {"x", "t"}) {
        SCOPED_TRACE(verb);
        testsup::RecordingEvents ev;
        std::string report;
        std::string line = std::string(verb) + " " + quoted(tmp.path() / "d.lzh");
        // Only extraction takes a destination; the test verb reads the same archive and writes
        // nothing.
        if (verb[0] == 'x') line += " " + quoted(tmp.path() / "out") + "/";
        EXPECT_NE(lha::run_command(line, report, &ev), Result::ok);
        // Bad data does not end the job: reading goes on to the next header. That header is
        // broken, so its name cannot be relied on, and the third result carries the archive's
        // name.
        ASSERT_EQ(ev.finished.size(), 3u) << report;
        EXPECT_EQ(ev.finished[0].result, Result::ok);
        EXPECT_EQ(ev.finished[1].name, "bad.txt");
        EXPECT_EQ(ev.finished[1].reason, common::Reason::crc_error);
        EXPECT_EQ(ev.finished[2].name, "d.lzh");
        EXPECT_EQ(ev.finished[2].reason, common::Reason::damaged);
    }
}

// -q keeps the report for failures only.
TEST_F(LhaEvents, QuietReportsOnlyFailures)
{
    std::string report;
    ASSERT_EQ(lha::run_command("a -q " + quoted(tmp.path() / "a.lzh") + " " + quoted(tmp.path() / "in/small.txt"),
                               report),
              Result::ok);
    EXPECT_EQ(report, "");
    // The report is known to be empty here, so any text found afterwards comes from this failure.
    EXPECT_EQ(lha::run_command("t -q " + quoted(tmp.path() / "missing.lzh"), report), Result::cannot_open);
    EXPECT_NE(report, "");
}

// Ctrl+C in the host command cancels with the same rules: result 12 and
// no archive left behind.
TEST_F(LhaEvents, HostCommandCancelsOnCtrlC)
{
    fs::path big = fs::path(HIMO_SHARED_DIR) / "bench/corpus/curl-src.tar";
    fs::path arc = tmp.path() / "arc/big.lzh";
    fs::create_directories(arc.parent_path());
    // Named strings keep the characters alive while argv points into them, and data() gives the
    // writable pointers that posix_spawn's argument type asks for. The list must end with a null
    // pointer.
    std::string arc_s = arc.string(), big_s = big.string();
    char* argv[] = {const_cast<char*>(HIMO_UNLHA32), const_cast<char*>("a"), arc_s.data(), big_s.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, HIMO_UNLHA32, nullptr, nullptr, argv, environ), 0);
    // The signal has to arrive while packing is under way. Before the command handles SIGINT the
    // signal would simply kill it, and after the end it would find nothing to cancel; hence the
    // pause and the large input.
    usleep(300 * 1000);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // True only for a process that ended by itself. One killed by the signal fails here, before
    // its status could be misread as an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), int(Result::cancelled));
    EXPECT_TRUE(names_in(arc.parent_path()).empty());
}

} // namespace
