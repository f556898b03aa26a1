// The placing of members shared by both extractors: the existing-file rule,
// names this job already wrote, what is in the way, cancel, and the events
// a job reports.
#include "common/extraction.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "support/files.h"
#include "support/recording_events.h"

using common::Reason;
using common::ReplaceChoice;
using common::Result;
using testsup::read_file;
using testsup::TempDir;
using testsup::write_file;
namespace fs = std::filesystem;

namespace {

// Runs one member through the extraction as an extractor does: begin,
// decode (here: the text, in two pieces), finish.
common::MemberOutcome place(common::Extraction& ex, const std::string& name, const std::string& text,
                            bool same_as_existing = false)
{
    common::MemberFacts m;
    m.name = name;
    m.size = text.size();
    // FILETIME ticks: Unix seconds moved to the 1601 epoch, then counted in units of 100 ns, which
    // gives 128790414900000000.
    m.times.modified = (1234567890ull + 11644473600ull) * 10000000ull;
    // Compares the file already on disk with the member's text. With same_as_existing false it
    // answers no before reading anything, so a test has to ask for the identical case.
    auto same = [&](common::InputFile& f) {
        std::string have(f.size(), '\0');
        return same_as_existing && f.read(have.data(), have.size()) == int64_t(have.size()) && have == text;
    };
    auto p = ex.begin(m, same);
    // When nothing is to be written, the outcome is already in what begin returned, so neither the
    // sink nor finish is used.
    if (!p->writing()) return common::Extraction::outcome(*p);
    auto bytes = reinterpret_cast<const uint8_t*>(text.data());
    // Two writes show that a member may arrive in pieces; "old" goes as one byte and then two. If
    // the first write fails, the second is not tried.
    size_t half = text.size() / 2;
    bool ok = p->sink().write(bytes, half) && p->sink().write(bytes + half, text.size() - half);
    // The sink reports only true or false, so a failed write is passed on as write_error. Finish
    // may still change that, as it does after a cancel.
    return ex.finish(*p, ok ? Result::ok : Result::write_error, Reason::other, ok ? "" : "write failed");
}

// Tells a file left alone from one replaced by a new file with the same bytes, which comparing
// contents cannot do. A failed stat gives 0, so two missing files would compare equal.
ino_t inode_of(const fs::path& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Extraction, ExistingFileRule)
{
    struct Case {
        const char* what;
        std::optional<ReplaceChoice> answer;   // none: nobody can be asked
        bool overwrite;
        // Also makes the member's text "old", the same as the file on disk, and switches on the
        // comparison in place.
        bool identical;
        Result want;
        const char* file_after;                // content of a.txt afterwards
        const char* second_after;              // content of "a (2).txt", if any
        // True also in the rows where nobody answers: the question is put first, and only when no
        // answer comes does overwrite decide between replacing and write_error.
        bool asked;
    } cases[] = {
        {"asked, replace", ReplaceChoice::replace, false, false, Result::ok, "new!", nullptr, true},
        {"asked, keep both", ReplaceChoice::keep_both, false, false, Result::ok, "old", "new!", true},
        {"asked, skip", ReplaceChoice::skip, false, false, Result::ok, "old", nullptr, true},
        {"nobody to ask, no switch", std::nullopt, false, false, Result::write_error, "old", nullptr, true},
        {"nobody to ask, -y1", std::nullopt, true, false, Result::ok, "new!", nullptr, true},
        {"identical: left, not asked", ReplaceChoice::replace, true, true, Result::ok, "old", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        write_file(tmp.path() / "out/a.txt", "old");
        ino_t before = inode_of(tmp.path() / "out/a.txt");
        testsup::RecordingEvents ev;
        // The false limits the answer to this one file; true would make it stand for the rest of
        // the job.
        ev.answer = c.answer ? std::optional(common::ReplaceAnswer{*c.answer, false}) : std::nullopt;
        common::Extraction ex({tmp.str("out"), tmp.str("a.lzh"), true, c.overwrite}, ev);
        common::MemberOutcome o = place(ex, "a.txt", c.identical ? "old" : "new!", c.identical);
        EXPECT_EQ(o.result, c.want) << o.detail;
        EXPECT_EQ(read_file(tmp.path() / "out/a.txt"), c.file_after);
        EXPECT_EQ(fs::exists(tmp.path() / "out/a (2).txt"), c.second_after != nullptr);
        if (c.second_after) {
            EXPECT_EQ(read_file(tmp.path() / "out/a (2).txt"), c.second_after);
        }
        EXPECT_EQ(ev.questions.size(), c.asked ? 1u : 0u);
        if (c.identical) {
            // Both versions hold "old", so only the unchanged inode proves that the file was not
            // written anew.
            EXPECT_EQ(inode_of(tmp.path() / "out/a.txt"), before);
        }
        if (c.asked) {
            // The file holds "old" and the member "new!", so the sizes 3 and 4 differ and swapped
            // fields would be noticed.
            EXPECT_EQ(ev.questions[0].existing_size, 3u);
            EXPECT_EQ(ev.questions[0].member_size, 4u);
        }
        ASSERT_EQ(ev.finished.size(), 1u);
        EXPECT_EQ(ev.finished[0].result, c.want);
        // The full member size is reported even if nothing was written: the skip and refused rows
        // expect 4 as well, so progress still adds up to the total.
        EXPECT_EQ(ev.bytes, c.identical ? 3u : 4u);
    }
}

TEST(Extraction, AnswerForTheRestIsAskedOnce)
{
    TempDir tmp;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(tmp.path() / "out" / n, "old");
    testsup::RecordingEvents ev;
    ev.answer = common::ReplaceAnswer{ReplaceChoice::replace, true};
    // Overwrite is false here, so b.txt and c.txt are replaced only because the first answer is
    // remembered.
    common::Extraction ex({tmp.str("out"), "", true, false}, ev);
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(place(ex, n, "new!").result, Result::ok);
    EXPECT_EQ(ev.questions.size(), 1u);
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(read_file(tmp.path() / "out" / n), "new!");
}

// A name this job already wrote is never replaced: later members get free
// numbered names, also with -y1 and without asking.
TEST(Extraction, NamesThisJobWroteAreNotReplaced)
{
    TempDir tmp;
    // Takes the first number that would be tried, so the second x.txt has to move on to (3) and
    // the third to (4). A numbered name must be free on disk too, not just unused by this job.
    write_file(tmp.path() / "out/x (2).txt", "someone else's");
    testsup::RecordingEvents ev;
    ev.answer = common::ReplaceAnswer{ReplaceChoice::replace, true};
    // Both the switch and the prepared answer would allow replacing, so only the rule about the
    // job's own names can keep "first" in place.
    common::Extraction ex({tmp.str("out"), "", true, true}, ev);
    EXPECT_EQ(place(ex, "x.txt", "first").result, Result::ok);
    common::MemberOutcome second = place(ex, "x.txt", "second");
    common::MemberOutcome third = place(ex, "x.txt", "third");
    EXPECT_EQ(place(ex, ".profile", "p1").result, Result::ok);
    EXPECT_EQ(place(ex, ".profile", "p2").result, Result::ok);
    EXPECT_EQ(place(ex, "d.tar.gz", "g1").result, Result::ok);
    EXPECT_EQ(place(ex, "d.tar.gz", "g2").result, Result::ok);
    EXPECT_EQ(read_file(tmp.path() / "out/x.txt"), "first");
    EXPECT_EQ(read_file(tmp.path() / "out/x (2).txt"), "someone else's");
    EXPECT_EQ(read_file(tmp.path() / "out/x (3).txt"), "second");
    EXPECT_EQ(read_file(tmp.path() / "out/x (4).txt"), "third");
    // The dot that starts a name does not begin an extension, so the number goes at the end. In
    // d.tar.gz only the part after the last dot counts as one.
    EXPECT_EQ(read_file(tmp.path() / "out/.profile (2)"), "p2");
    EXPECT_EQ(read_file(tmp.path() / "out/d.tar (2).gz"), "g2");
    // The outcome's note carries the changed name, so the user can learn where the member went.
    EXPECT_NE(second.note.find("x (3).txt"), std::string::npos) << second.note;
    EXPECT_TRUE(ev.questions.empty());
}

TEST(Extraction, WhatIsInTheWayIsKept)
{
    TempDir tmp;
    write_file(tmp.path() / "outside/f", "precious");
    fs::create_directories(tmp.path() / "out/folder.txt");
    fs::create_symlink(tmp.path() / "outside/f", tmp.path() / "out/link.txt");
    fs::create_symlink(tmp.path() / "outside", tmp.path() / "out/dirlink");
    write_file(tmp.path() / "out/file", "a file");
    write_file(tmp.path() / "a.lzh", "the archive");
    fs::create_symlink(tmp.path() / "a.lzh", tmp.path() / "out/arc");
    struct Case {
        const char* name;
        Result want;
        // Separates two kinds of refusal: in_the_way when something already occupies the place,
        // unsafe_name when the path would lead out of the destination, through a linked folder or
        // "..".
        Reason reason;
    } cases[] = {
        {"folder.txt", Result::write_error, Reason::in_the_way},
        {"link.txt", Result::write_error, Reason::in_the_way},
        {"dirlink/f", Result::unsafe_path, Reason::unsafe_name},
        {"file/below", Result::write_error, Reason::in_the_way},
        {"../escape", Result::unsafe_path, Reason::unsafe_name},
    };
    testsup::RecordingEvents ev;
    ev.answer = common::ReplaceAnswer{ReplaceChoice::replace, true};
    // Replacing is allowed both by the switch and by the answer, so each refusal below must come
    // from what is in the way and not from the existing-file rule.
    common::Extraction ex({tmp.str("out"), tmp.str("a.lzh"), true, true}, ev);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        common::MemberOutcome o = place(ex, c.name, "new");
        EXPECT_EQ(o.result, c.want) << o.detail;
        EXPECT_EQ(o.reason, c.reason);
    }
    // Both link.txt and dirlink/f lead to this file, so one check covers writing through a linked
    // file and through a linked folder.
    EXPECT_EQ(read_file(tmp.path() / "outside/f"), "precious");
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "out/link.txt"));
    EXPECT_EQ(read_file(tmp.path() / "out/file"), "a file");
    // Seen from out, "../escape" would land here, beside the destination.
    EXPECT_FALSE(fs::exists(tmp.path() / "escape"));
}

// A cancel during a member stops it at the next buffer: the partial file
// goes, an existing file stays, members already finished stay.
TEST(Extraction, CancelLeavesNothingHalfWritten)
{
    TempDir tmp;
    write_file(tmp.path() / "out/b.txt", "old");
    testsup::RecordingEvents ev;
    common::Extraction ex({tmp.str("out"), "", true, true}, ev);
    EXPECT_EQ(place(ex, "a.txt", "done").result, Result::ok);

    common::MemberFacts m;
    m.name = "b.txt";
    // Announces 1 MiB while only 64 KiB is written before the cancel, so the member is clearly
    // unfinished.
    m.size = 1 << 20;
    auto p = ex.begin(m, nullptr);
    ASSERT_TRUE(p->writing());
    std::string chunk(64 * 1024, 'x');
    auto bytes = reinterpret_cast<const uint8_t*>(chunk.data());
    EXPECT_TRUE(p->sink().write(bytes, chunk.size()));
    ev.request_cancel();
    EXPECT_FALSE(p->sink().write(bytes, chunk.size()));
    // The caller knows only that a write failed. Finish sees that the job was cancelled and
    // reports that instead, so the user is not told of a write error.
    common::MemberOutcome o = ex.finish(*p, Result::write_error, Reason::other, "write failed");
    EXPECT_EQ(o.result, Result::cancelled);
    EXPECT_EQ(o.reason, Reason::cancelled);
    EXPECT_EQ(read_file(tmp.path() / "out/a.txt"), "done");
    EXPECT_EQ(read_file(tmp.path() / "out/b.txt"), "old");
    // Exactly a.txt and b.txt; a forgotten temporary file would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "out"), fs::directory_iterator{}), 2);
    // Later members are not begun.
    EXPECT_EQ(place(ex, "c.txt", "c").result, Result::cancelled);
    EXPECT_FALSE(fs::exists(tmp.path() / "out/c.txt"));
}

// Named streams as a test sets them: which archives carry a zone, whether
// the volumes keep streams, and what each file was given.
struct FakeStreams : common::StreamStore {
    bool volumes_have_streams = true;
    std::map<std::string, std::string> zones;     // archive path -> its Zone.Identifier
    std::map<std::string, std::string> given;     // file -> "stream=data"
    bool supported(const std::string&) override { return volumes_have_streams; }
    std::optional<std::string> read(const std::string& path, const std::string& name) override
    {
        auto it = zones.find(path);
        if (name != "Zone.Identifier" || it == zones.end()) return std::nullopt;
        return it->second;
    }
    void attach(common::OutputFile& file, const std::string& name, const std::string& data) override
    {
        given[file.target()] = name + "=" + data;
    }
};

// A downloaded archive's zone goes to every file extracted from it, and
// only where the volumes keep streams; folders, failed members and files
// left as they were get none.
TEST(Extraction, ZoneOfTheArchiveGoesToEachFile)
{
    const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
    struct Case {
        const char* what;
        bool archive_has_zone;
        bool volumes_have_streams;
        bool given;
    } cases[] = {
        {"downloaded, NTFS", true, true, true},
        {"downloaded, FAT or Wine", true, false, false},
        {"not downloaded", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        write_file(tmp.path() / "out/same.txt", "same");
        FakeStreams streams;
        streams.volumes_have_streams = c.volumes_have_streams;
        if (c.archive_has_zone) streams.zones[tmp.str("a.zip")] = zone;
        testsup::RecordingEvents ev;
        common::ExtractionSettings settings{tmp.str("out"), tmp.str("a.zip"), true, false};
        settings.streams = &streams;
        common::Extraction ex(settings, ev);
        common::MemberOutcome prepared;
        ASSERT_TRUE(ex.prepare(prepared));
        common::MemberFacts folder;
        folder.name = "d";
        folder.is_directory = true;
        ex.begin(folder, nullptr);
        EXPECT_EQ(place(ex, "a.txt", "a").result, Result::ok);
        EXPECT_EQ(place(ex, "d/b.txt", "b").result, Result::ok);
        EXPECT_EQ(place(ex, "same.txt", "same", true).result, Result::ok);

        common::MemberFacts bad;
        bad.name = "bad.txt";
        bad.size = 1;
        auto p = ex.begin(bad, nullptr);
        ASSERT_TRUE(p->writing());
        ex.finish(*p, Result::data_error, Reason::damaged, "CRC mismatch");

        std::set<std::string> got_files;
        for (const auto& [file, what] : streams.given) {
            EXPECT_EQ(what, "Zone.Identifier=" + zone) << file;
            got_files.insert(fs::path(file).filename().string());
        }
        const std::set<std::string> want =
            c.given ? std::set<std::string>{"a.txt", "b.txt"} : std::set<std::string>{};
        EXPECT_EQ(got_files, want);
        EXPECT_EQ(read_file(tmp.path() / "out/a.txt"), "a");
    }
}

TEST(Extraction, MemberSelection)
{
    struct Case {
        const char* name;
        // No pattern at all selects everything, and one match among several is enough. A pattern
        // without a slash is held against the last part of the name, one with a slash against the
        // whole: c.txt finds a/b/c.txt, b/c.txt does not. The slash that ends a folder name is
        // ignored, so b finds a/b/.
        std::vector<std::string> patterns;
        bool want;
    } cases[] = {
        {"a/b/c.txt", {}, true},
        {"a/b/c.txt", {"*.*"}, true},
        {"a/b/c.txt", {"c.txt"}, true},
        {"a/b/c.txt", {"a/b/c.txt"}, true},
        {"a/b/c.txt", {"b/c.txt"}, false},
        {"a/b/c.txt", {"*.TXT"}, true},
        {"a/b/", {"b"}, true},
        {"a/b/c.txt", {"*.doc", "a/*"}, true},
        {"a/b/c.txt", {"*.doc"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::member_selected(c.name, c.patterns), c.want);
    }
}

} // namespace

// The doubled-folder decision on the destination's side: only a
// destination with a last component of its own can match, whatever
// separators end it, and names that may be incomplete never match.
TEST(DoubledFolder, DestinationsAndCompleteness)
{
    struct Case {
        const char* destination;
        bool complete;
        const char* folder;   // dropped, or "" for none
    } cases[] = {
        {"out/report", true, "Report"},
        {"out\\report\\", true, "Report"},
        {"report//", true, "Report"},
        {"C:\\doc\\REPORT", true, "Report"},
        {"out/report", false, ""},
        {"out/reports", true, ""},
        {".", true, ""},
        {"out/.", true, ""},
        {"..", true, ""},
        {"", true, ""},
        {"C:", true, ""},
        {"/", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        common::DoubledFolder d(c.destination);
        d.add("./", true);   // names the destination itself: no say
        d.add("Report/", true);
        d.add("Report/a.txt", false);
        d.add("report/sub/b.txt", false);
        EXPECT_EQ(d.folder(c.complete), c.folder);
    }
    common::DoubledFolder none("out/report");
    none.add("./", true);
    EXPECT_EQ(none.folder(true), "") << "no member at all";
}
