// Archives cut short, as an interrupted download leaves them: made here by
// Info-ZIP zip, 7-Zip and Python's zipfile (with and without data
// descriptors), cut inside the central directory, a member's data, the
// bytes that end a member and a local header, then extracted.
#include <gtest/gtest.h>

#include <map>

#include "support.h"
#include "zip/command.h"
#include "zip/directory.h"
#include "common/memory_file.h"
#include "zip/recover.h"

using namespace ziptest;
using common::Result;

namespace {

// The sources, in the order the archives hold them: compressible text,
// bytes that hardly compress, and a short text.
std::map<std::string, std::string> sources()
{
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the first member\n";
    std::string noise(40000, '\0');
    uint32_t x = 7;
    for (char& ch : noise) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 24);
    }
    std::string last;
    for (int i = 0; i < 50; ++i) last += "the last member\n";
    return {{"a.txt", text}, {"b.bin", noise}, {"c.txt", last}};
}

const char* const kStreamedStored = R"PY(
import sys, zipfile
class Pipe:
    # No tell or seek: zipfile writes each member with a data descriptor
    # and zero sizes in its local header.
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(sys.argv[1], 'wb') as f, zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_STORED) as z:
    for name in sys.argv[2:]:
        z.write(name)
)PY";

struct Maker {
    const char* name;
    const char* command;        // run among the sources; $A is the archive, $PY the script
    bool end_unknown = false;   // stored with descriptors and no sizes: nothing is recovered
};

const Maker kMakers[] = {
    {"deflate", "zip -q \"$A\" a.txt b.bin c.txt"},
    {"deflate_descriptors", "zip -q -fd \"$A\" a.txt b.bin c.txt"},
    // zip writing to a pipe: one member "-", Zip64 local header and an
    // 8-byte descriptor.
    {"deflate_stdin", "cat a.txt | zip -q - - | cat > \"$A\""},
    {"bzip2_descriptors", "zip -q -Z bzip2 -fd \"$A\" a.txt b.bin c.txt"},
    {"deflate64_descriptors", "7z a -tzip -mm=Deflate64 -bd -so x.zip a.txt b.bin c.txt > \"$A\""},
    // Info-ZIP's stored members keep their sizes in the local header too,
    // and the descriptor after them repeats them.
    {"stored_descriptors", "zip -q -0 -fd \"$A\" a.txt b.bin c.txt"},
    {"stored_descriptors_no_sizes", "python3 \"$PY\" \"$A\" a.txt b.bin c.txt", true},
};

struct Layout {
    std::vector<std::string> names;        // in file order
    std::vector<uint64_t> local, data, compressed;
    uint64_t directory = 0;
};

Layout layout_of(const std::string& bytes)
{
    Layout l;
    common::MemoryFile file(bytes);
    zip::Directory dir;
    std::string why;
    EXPECT_EQ(zip::read_directory(file, dir, why), Result::ok) << why;
    for (const zip::Entry& e : dir.entries) {
        l.names.push_back(e.name);
        l.local.push_back(e.local_offset);
        auto at = [&](uint64_t o) { return uint8_t(bytes[o]) | uint8_t(bytes[o + 1]) << 8; };
        l.data.push_back(e.local_offset + 30 + at(e.local_offset + 26) + at(e.local_offset + 28));
        l.compressed.push_back(e.compressed_size);
    }
    l.directory = dir.directory_offset;
    return l;
}

struct Cut {
    const char* name;
    uint64_t at;
    size_t whole;   // members before the cut that come out
    int lost;       // the member reported by name, or -1
    const char* why;
};

std::vector<Cut> cuts_of(const Layout& l)
{
    const size_t n = l.names.size();
    const size_t mid = n >= 2 ? 1 : 0;
    std::vector<Cut> cuts = {
        {"inside the central directory", l.directory + 20, n, -1, "central directory cut short"},
        {"inside a member's data", l.data[mid] + l.compressed[mid] / 2, mid, int(mid), "cut short"},
        // The last bytes of the last member: its data, or its descriptor.
        {"in the bytes that end a member", l.directory - 3, n - 1, int(n - 1), "cut short"},
    };
    if (n >= 2) cuts.push_back({"inside a local header", l.local[n - 1] + 12, n - 1, -1, "local header cut short"});
    return cuts;
}

} // namespace

// Every whole member comes out byte for byte, the member the cut fell in is
// named, nothing else is written, the result is a failure, and the probe
// still sees a ZIP.
TEST(ZipRecovery, CutArchivesGiveEveryWholeMember)
{
    const std::map<std::string, std::string> src = sources();
    for (const Maker& m : kMakers) {
        SCOPED_TRACE(m.name);
        TempDir tmp;
        for (const auto& [name, data] : src) write_file(tmp.path() / name, data);
        write_file(tmp.path() / "streamed.py", kStreamedStored);
        fs::path full = tmp.path() / "full.zip";
        std::string cmd = "cd " + sh_quote(tmp.str()) + " && A=" + sh_quote(full.string()) +
                          " PY=" + sh_quote((tmp.path() / "streamed.py").string()) + " && ( " +
                          m.command + " ) >/dev/null 2>&1";
        ASSERT_EQ(shell(cmd), 0) << cmd;
        const std::string bytes = read_file(full);
        const Layout l = layout_of(bytes);
        ASSERT_FALSE(l.names.empty());

        for (const Cut& c : cuts_of(l)) {
            SCOPED_TRACE(c.name);
            fs::path archive = tmp.path() / "cut.zip";
            write_file(archive, bytes.substr(0, c.at));
            fs::path dest = tmp.path() / "out";
            fs::remove_all(dest);
            std::string report;
            Result r = zip::run_command("-x -o \"" + archive.string() + "\" \"" + dest.string() + "/\" *.*",
                                        report);
            EXPECT_EQ(r, Result::data_error) << report;
            EXPECT_NE(report.find("cut.zip: archive cut short"), std::string::npos) << report;
            EXPECT_EQ(zip::file_count(archive.string()), 1);

            size_t whole = m.end_unknown ? 0 : c.whole;
            int lost = m.end_unknown ? 0 : c.lost;
            std::set<std::string> want, got;
            for (size_t i = 0; i < whole; ++i) {
                const std::string& name = l.names[i];
                want.insert(name);
                // zip reading standard input names its member "-".
                EXPECT_EQ(read_file(dest / name), src.at(name == "-" ? "a.txt" : name)) << name;
            }
            if (fs::exists(dest))
                for (auto& e : fs::recursive_directory_iterator(dest)) got.insert(e.path().filename().string());
            EXPECT_EQ(got, want);
            if (lost >= 0) {
                // The member's own line gives the reason.
                std::string head = l.names[size_t(lost)] + ": ";
                const std::string lines = "\n" + report;
                size_t at = lines.find("\n" + head);
                ASSERT_NE(at, std::string::npos) << report;
                std::string line = lines.substr(at + 1, lines.find('\n', at + 1) - at - 1);
                EXPECT_NE(line.find(m.end_unknown ? "stored with a data descriptor" : c.why),
                          std::string::npos)
                    << line;
            } else {
                EXPECT_NE(report.find(c.why), std::string::npos) << report;
            }
        }
    }
}

// What the probe takes for a ZIP cut short, and what it does not: a file
// must begin with a whole local header; "PK" elsewhere is not enough.
TEST(ZipRecovery, OnlyAFileThatStartsWithALocalHeaderIsACutZip)
{
    Builder b;
    b.add({.name = "a.txt", .data = "first member"});
    b.add({.name = "b.txt", .data = std::string(5000, 'b'), .method = 8});
    const std::string good = b.build();
    const std::string local = good.substr(0, 30 + 5);   // the first header and its name
    auto with = [&](size_t at, char value) {
        std::string s = good.substr(0, 60);
        s[at] = value;
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        int want;
    } cases[] = {
        {"cut after the first header's name", local, 1},
        {"cut inside the first header's name", local.substr(0, 33), -1},
        {"cut inside the first header", good.substr(0, 20), -1},
        {"PK in the middle", "some text\n" + good.substr(0, 60), -1},
        {"local header signature then text", std::string("PK\3\4") + "this is only text, no archive", -1},
        {"a version no writer states", with(4, 64), -1},
        {"a reserved method", with(8, 11), -1},
        {"no name", good.substr(0, 26) + le16(0) + good.substr(28, 40), -1},
        {"a NUL in the name", with(31, '\0'), -1},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = tmp.path() / "probe";
        write_file(p, c.bytes);
        EXPECT_EQ(zip::file_count(p.string()), c.want);
    }
}

// Members of a cut archive are checked as any: a whole member whose data
// does not match its CRC fails alone and the walk goes on past it (its
// size is known). Names come from the local headers: UTF-8 when valid, as
// the system that wrote them is not recorded there, else CP932.
TEST(ZipRecovery, WholeMembersAreCheckedAndNamedFromTheirLocalHeaders)
{
    TempDir tmp;
    Builder b;
    b.add({.name = "bad.txt", .data = "its CRC says otherwise", .declared_crc = 0x12345678});
    b.add({.name = "\xE6\x97\xA5\xE6\x9C\xAC.txt", .data = std::string(3000, 'u'), .method = 8});
    b.add({.name = "\x95\x5C\x8E\xA6.txt", .data = "cp932"});   // 表示.txt
    std::string whole = b.build();
    fs::path archive = tmp.path() / "cut.zip";
    write_file(archive, whole.substr(0, whole.find(std::string("PK\1\2", 4)) + 30));
    fs::path dest = tmp.path() / "out";
    std::string report;
    Result r = zip::run_command("-x -o \"" + archive.string() + "\" \"" + dest.string() + "/\" *.*", report);
    EXPECT_EQ(r, Result::data_error) << report;
    EXPECT_NE(report.find("bad.txt: CRC"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(dest / "bad.txt"));
    EXPECT_EQ(read_file(dest / "日本.txt"), std::string(3000, 'u'));
    EXPECT_EQ(read_file(dest / "表示.txt"), "cp932");

    const std::string cut = read_file(archive);
    common::MemoryFile file(cut);
    zip::Directory dir;
    zip::WalkEnd end;
    ASSERT_EQ(zip::recover_directory(file, dir, end), Result::ok);
    EXPECT_TRUE(dir.recovered);
    EXPECT_EQ(dir.entries.size(), 3u);
    EXPECT_EQ(end.why, "central directory cut short");
    EXPECT_EQ(end.offset, b.offsets.back() + 30 + 8 + 5);
}

// Where nothing shows a member's end, the walk stops at it and says why;
// the members before it are kept, none after it is guessed at.
TEST(ZipRecovery, TheWalkStopsAtAMemberWhoseEndIsUnknown)
{
    const std::string text(2000, 't');
    const std::string deflated = raw_deflate(text);
    const std::string descriptor =
        le32(0x08074b50) + le32(crc32_of(text)) + le32(uint32_t(deflated.size())) + le32(uint32_t(text.size()));
    struct Case {
        const char* name;
        Member member;
        Result want;
        const char* why;
    } cases[] = {
        {"deflate, its descriptor where the stream ends",
         {.name = "m", .data = text, .method = 8, .flags = 8, .after_data = descriptor, .zero_local_sizes = true},
         Result::ok, "central directory cut short"},
        {"deflate, no descriptor after the stream",
         {.name = "m", .data = text, .method = 8, .flags = 8, .after_data = std::string(16, 'x'),
          .zero_local_sizes = true},
         Result::data_error, "no data descriptor where its data ends"},
        {"deflate, a descriptor that names another length",
         {.name = "m", .data = text, .method = 8, .flags = 8,
          .after_data = le32(0x08074b50) + le32(crc32_of(text)) + le32(uint32_t(deflated.size() + 1)) +
                        le32(uint32_t(text.size())),
          .zero_local_sizes = true},
         Result::data_error, "no data descriptor where its data ends"},
        {"another method with a descriptor",
         {.name = "m", .data = text, .method = 14, .flags = 8, .after_data = descriptor, .zero_local_sizes = true},
         Result::unsupported, "compression method 14, with a data descriptor"},
        {"encrypted with a descriptor",
         {.name = "m", .data = text, .method = 8, .flags = 9, .after_data = descriptor, .zero_local_sizes = true},
         Result::unsupported, "encrypted, with a data descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.add({.name = "first.txt", .data = "before"});
        b.add(c.member);
        b.add({.name = "after.txt", .data = "after"});
        std::string whole = b.build();
        const std::string cut = whole.substr(0, whole.find(std::string("PK\1\2", 4)) + 4);
        common::MemoryFile file(cut);
        zip::Directory dir;
        zip::WalkEnd end;
        ASSERT_EQ(zip::recover_directory(file, dir, end), Result::ok);
        if (c.want == Result::ok) {
            EXPECT_EQ(dir.entries.size(), 3u);
            EXPECT_EQ(dir.entries[1].compressed_size, deflated.size());
            EXPECT_EQ(dir.entries[1].size, text.size());
            EXPECT_TRUE(end.member.empty());
        } else {
            ASSERT_EQ(dir.entries.size(), 1u);
            EXPECT_EQ(end.member, "m");
            EXPECT_EQ(end.offset, b.offsets[1]);
        }
        EXPECT_EQ(end.result, c.want == Result::ok ? Result::data_error : c.want);
        EXPECT_EQ(end.why.rfind(c.why, 0), 0u) << end.why;
    }
}
