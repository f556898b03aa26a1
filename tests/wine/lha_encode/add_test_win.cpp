// Adding files on Windows: the header carries the file's FILETIMEs and
// attributes as the wide-character API reports them, the name in CP932, and
// the member decodes back to the file.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/text.h"
#include "lha/add.h"
#include "lha/reader.h"

namespace {

using common::Result;

// A fresh folder under the temporary folder (UTF-8 path), removed after.
class TempFolder {
public:
    // The process ID and tick count go into the name to keep runs apart. GetTempPathW ends its
    // result with a backslash, so the name is appended directly. The path is kept in UTF-8 because
    // the helpers and the packer are given UTF-8 paths.
    TempFolder()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        std::wstring dir = std::wstring(base) + L"lha_encode_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                           std::to_wstring(GetTickCount());
        CreateDirectoryW(dir.c_str(), nullptr);
        path_ = common::wide_to_utf8(dir);
    }
    // RemoveDirectoryW removes only an empty folder, so each file made here must have been named
    // through file(). The read-only flag is cleared first because Windows refuses to delete a
    // read-only file, and one test sets that flag on its source.
    ~TempFolder()
    {
        for (const auto& f : made_) {
            common::set_read_only(f, false);
            common::remove_file(f);
        }
        RemoveDirectoryW(common::utf8_to_wide(path_).c_str());
    }
    // Creates nothing: it builds the path and records it for the destructor, whether or not the
    // file is ever written.
    std::string file(const std::string& name)
    {
        std::string p = path_ + "\\" + name;
        made_.push_back(p);
        return p;
    }

private:
    std::string path_;
    std::vector<std::string> made_;
};

// A failed ASSERT returns from this helper only; the calling test runs on and is marked as failed.
void write(const std::string& path, const std::string& data)
{
    auto out = common::OutputFile::create(path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write(data.data(), data.size()));
    ASSERT_TRUE(out->commit());
}

// A file that can't be opened reads as an empty string, and a read error ends the text early, so
// compare the result with known, non-empty content.
std::string read_all(const std::string& path)
{
    auto in = common::InputFile::open(path);
    std::string s;
    if (!in) return s;
    char buf[4096];
    for (int64_t n; (n = in->read(buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
}

// Call it while the reader stands on h, the member next() has just returned. The packed data is
// declared before the decoder that reads from it, so it is destroyed after it.
std::string decode_member(lha::Reader& reader, const lha::MemberHeader& h)
{
    auto data = reader.open_data(h);
    auto dec = lha::Decoder::create(h.method, *data, h.original_size);
    std::string out;
    if (!dec) return out;
    uint8_t buf[4096];
    for (int64_t n; (n = dec->read(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    return out;
}

TEST(AddWin, HeadersCarryWindowsTimesAttributesAndName)
{
    TempFolder dir;
    const std::string name = "ソ表能 メモ.txt";
    const std::string src = dir.file(name);
    std::string text;
    for (int i = 0; i < 400; ++i) text += "表計算のメモ " + std::to_string(i % 17) + "\r\n";
    write(src, text);
    common::FileTimes t;
    t.created = 133000000000000000ull;
    // In 100 ns ticks this lies 1.234567 s past an even second, so a header that keeps only whole
    // seconds or 2-second steps can be told from one with the full time.
    t.modified = 133100000000000000ull + 12345670ull;   // not on a 2-second step
    t.accessed = 133200000000000000ull;
    ASSERT_TRUE(common::set_file_times(src, t));
    ASSERT_TRUE(common::set_read_only(src, true));
    // Wine keeps no creation time on a Linux file system; what the seam
    // reports is what the header must carry.
    auto reported = common::get_file_times(src);
    ASSERT_TRUE(reported);
    // The checks below compare headers with t.modified itself, so the file system must have kept
    // it to the tick.
    ASSERT_EQ(reported->modified, t.modified);

    // Each level gets an archive of its own, so the first member read back is the one just added.
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        std::string archive_name = "t";
        archive_name += std::to_string(level);
        archive_name += ".lzh";
        const std::string archive = dir.file(archive_name);
        lha::AddOptions o;
        o.archive = archive;
        o.files = {src};
        o.header_level = level;
        std::string report;
        ASSERT_EQ(lha::add_to_archive(o, report), Result::ok) << report;

        auto source = lha::open_file_source(archive);
        ASSERT_TRUE(source);
        lha::Reader reader(*source);
        ASSERT_EQ(reader.open(), Result::ok);
        lha::MemberHeader h;
        ASSERT_TRUE(reader.next(h));
        EXPECT_EQ(h.path, name);
        EXPECT_EQ(h.method_id, "-lh5-");
        EXPECT_EQ(decode_member(reader, h), text);
        // The DOS stamp (local time, 2-second steps) at levels 0 and 1.
        EXPECT_LE(t.modified - h.modified_filetime(), 20000000ull);
        if (level > 0) {
            EXPECT_EQ(h.os_id, 'M');
            EXPECT_EQ(h.filetime_created, reported->created);
            EXPECT_EQ(h.filetime_modified, t.modified);
            // Reading the file for an earlier level may have moved its
            // access time on.
            EXPECT_GE(h.filetime_accessed, t.accessed);
            EXPECT_TRUE(h.read_only());
        } else {
            EXPECT_EQ(h.dos_attributes & 0x01, 0x01);
        }
        if (level == 2) {
            // The division drops the fraction: 13310000001 - 11644473600 = 1665526401, an odd
            // second that a 2-second DOS stamp could not hold.
            EXPECT_EQ(h.unix_time, static_cast<int64_t>(t.modified / 10000000ull - 11644473600ull));
        }
    }
}

TEST(AddWin, NotAnArchiveIsLeftAlone)
{
    TempFolder dir;
    const std::string archive = dir.file("x.lzh");
    const std::string src = dir.file("f.txt");
    write(archive, "plain text, not an archive");
    write(src, "data");
    lha::AddOptions o;
    o.archive = archive;
    o.files = {src};
    std::string report;
    EXPECT_EQ(lha::add_to_archive(o, report), Result::not_archive);
    EXPECT_EQ(read_all(archive), "plain text, not an archive");
    // Now the archive is its own input. The expected result is same_file although the content is
    // still no archive, so that check has to win over not_archive.
    o.files = {archive};
    EXPECT_EQ(lha::add_to_archive(o, report), Result::same_file);
    EXPECT_EQ(read_all(archive), "plain text, not an archive");
}

} // namespace
