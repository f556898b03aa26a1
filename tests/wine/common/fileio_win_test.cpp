// The Windows file seam with Japanese names: UTF-8 in, wide API underneath,
// and the same files seen through the ANSI (CP932) names.
#include "common/fileio.h"
#include "common/text.h"
#include "common/unique_win.h"
#include "support/winfiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Three characters whose CP932 codes end in 0x5C, the byte of the backslash: 83 5C, 95 5C and 94
// 5C. Names built from them break if a path is split or joined byte by byte in its ANSI form,
// while their UTF-8 bytes hold no 0x5C at all.
const std::string kSo = "\xE3\x82\xBD", kHyo = "\xE8\xA1\xA8", kNou = "\xE8\x83\xBD";

std::wstring wide(const std::string& utf8) { return common::utf8_to_wide(utf8); }

// Gives each test an empty folder of its own under the temp directory and removes it afterwards.
// The helpers call Win32 directly, so what the common functions write is checked by a second
// route: wide names through listing, ANSI names and contents through read_ansi. Only the name
// conversions are shared with the code under test.
class WinFileIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test compares CP932
        // bytes on a system with another code page.
        ASSERT_EQ(GetACP(), 932u) << "the runner gives a Japanese system";
        wchar_t tmp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
        // GetTempPathW ends its result with a backslash, so none is added here. Process id and
        // test name together keep parallel runs and neighbouring tests out of each other's
        // folders.
        root_ = common::wide_to_utf8(tmp) + "himo-common-" + std::to_string(GetCurrentProcessId())
                + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // CreateDirectoryW fails on an existing folder, so leftovers cannot slip into a test that
        // counts directory entries.
        ASSERT_TRUE(CreateDirectoryW(wide(root_).c_str(), nullptr));
    }
    void TearDown() override { testsup::remove_tree(wide(root_)); }

    std::string path(const std::string& rel) const { return root_ + "\\" + rel; }

    // Names in the folder, read back through the wide API.
    std::vector<std::wstring> listing(const std::string& rel = "") const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW fd;
        std::wstring dir = wide(rel.empty() ? root_ : path(rel));
        // An empty result can mean an empty folder or one that could not be opened. The order is
        // whatever the file system gives, so callers compare either the count or a list of at most
        // one name.
        HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &fd);
        if (f == INVALID_HANDLE_VALUE) return names;
        do {
            std::wstring n = fd.cFileName;
            if (n != L"." && n != L"..") names.push_back(n);
        } while (FindNextFileW(f, &fd));
        FindClose(f);
        return names;
    }

    // Reads a file through its ANSI name, as an A-suffixed caller would.
    static std::string read_ansi(const std::string& utf8_path)
    {
        // Failures come back as marker text instead of an assertion, so the caller's EXPECT_EQ
        // prints which step went wrong.
        auto ansi = common::utf8_to_system(utf8_path);
        if (!ansi) return "<no ANSI form>";
        // Sharing only reads makes this open fail while anyone still holds the file open for
        // writing. A successful read after a commit therefore also shows that the commit let go of
        // its write handle.
        HANDLE h = CreateFileA(ansi->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<cannot open>";
        // Reads at most 4096 bytes, enough for the short contents compared here; a longer file
        // would come back cut off.
        std::string data(4096, '\0');
        DWORD got = 0;
        ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
        CloseHandle(h);
        data.resize(got);
        return data;
    }

    static void write_wide(const std::string& utf8_path, const std::string& data)
    {
        HANDLE h = CreateFileW(wide(utf8_path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               0, nullptr);
        // ASSERT_NE leaves only this helper, not the calling test, which runs on with the failure
        // recorded.
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
        CloseHandle(h);
    }

    std::string root_;
};

TEST(WinText, SystemCodePageIs932)
{
    ASSERT_EQ(GetACP(), 932u);
    auto utf8 = common::system_to_utf8("\x83\x5C\x95\x5C");
    ASSERT_TRUE(utf8);
    EXPECT_EQ(*utf8, kSo + kHyo);
    auto ansi = common::utf8_to_system(kSo + kHyo + kNou);
    ASSERT_TRUE(ansi);
    EXPECT_EQ(*ansi, "\x83\x5C\x95\x5C\x94\x5C");
    // The accented e has no CP932 code. A best-fit conversion to a plain e would name a different
    // file, so the result has to be empty.
    EXPECT_FALSE(common::utf8_to_system("caf\xC3\xA9"));
    // 0x83 is a lead byte and needs a second byte after it; alone it must be refused, not replaced
    // by a substitute character.
    EXPECT_FALSE(common::system_to_utf8("\x83"));
    EXPECT_FALSE(common::utf8_to_system("bad\xFF"));
}

TEST_F(WinFileIo, CommitWritesJapaneseName)
{
    const std::string name = kSo + kHyo + kNou + ".txt";
    {
        auto out = common::OutputFile::create(path(name));
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->write("abc", 3));
        ASSERT_TRUE(out->commit());
    }
    // Comparing the whole list proves two things: the wide name is right, and no temporary is left
    // beside it.
    EXPECT_EQ(listing(), std::vector<std::wstring>{L"\u30BD\u8868\u80FD.txt"});
    EXPECT_EQ(read_ansi(path(name)), "abc");
}

TEST_F(WinFileIo, CommitReplacesReadOnlyTarget)
{
    const std::string target = path(kHyo + ".lzh");
    write_wide(target, "old");
    // Windows refuses to replace a read-only file by a plain rename, so the commit has to cope
    // with the attribute itself.
    ASSERT_TRUE(common::set_read_only(target, true));
    ASSERT_TRUE(common::is_read_only(target));
    auto out = common::OutputFile::create(target);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("new", 3));
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(read_ansi(target), "new");
    // One entry means the temporary took the target's place and did not stay next to it.
    EXPECT_EQ(listing().size(), 1u);
}

TEST_F(WinFileIo, AbandonLeavesOldFileAndNoTemporary)
{
    const std::string target = path(kSo + ".lzh");
    const std::string old = "old contents \x83\x5C";
    write_wide(target, old);
    {
        auto out = common::OutputFile::create(target);
        ASSERT_TRUE(out);
        std::vector<char> big(3 << 20, 'z');
        ASSERT_TRUE(out->write(big.data(), big.size()));
        // The two entries are the untouched target and the temporary that receives the 3 MiB.
        // Leaving the scope without a commit must remove the second.
        EXPECT_EQ(listing().size(), 2u);
    }
    EXPECT_EQ(read_ansi(target), old);
    EXPECT_EQ(listing(), std::vector<std::wstring>{L"\u30BD.lzh"});
}

// A new file appears only at the commit; until then no other process can
// open the temporary, which carries the deletion mark.
TEST_F(WinFileIo, NewFileAppearsOnlyAtCommit)
{
    const std::string target = path(kNou + ".lzh");
    auto out = common::OutputFile::create(target);
    ASSERT_TRUE(out);
    std::vector<char> big(3 << 20, 'z');
    ASSERT_TRUE(out->write(big.data(), big.size()));
    EXPECT_FALSE(common::stat_path(target).exists);
    std::vector<std::wstring> names = listing();
    ASSERT_EQ(names.size(), 1u);
    const common::UniqueHandle other(CreateFileW((wide(root_) + L"\\" + names[0]).c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(other.get(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(common::stat_path(target).size, big.size());
    EXPECT_EQ(listing(), std::vector<std::wstring>{L"\u80FD.lzh"});
}

// create_new makes the file under the target itself: a name the file
// system folds into one that is there is taken; until the commit nobody
// else can open the file, and abandoning it leaves nothing; the commit
// sets the times and the read-only attribute through the handle.
TEST_F(WinFileIo, CreateNewOnTheNameItself)
{
    write_wide(path("Name.txt"), "theirs");
    bool taken = false;
    EXPECT_FALSE(common::OutputFile::create_new(path("NAME.TXT"), &taken));
    EXPECT_TRUE(taken);
    EXPECT_EQ(read_ansi(path("Name.txt")), "theirs");

    const std::string target = path(kSo + ".txt");
    {
        auto out = common::OutputFile::create_new(target, &taken);
        ASSERT_TRUE(out);
        EXPECT_FALSE(taken);
        ASSERT_TRUE(out->write("half", 4));
        EXPECT_EQ(read_ansi(target), "<cannot open>");
    }
    EXPECT_EQ(listing(), std::vector<std::wstring>{L"Name.txt"});

    common::FileTimes t;
    t.modified = 126260475068000000ull;
    t.accessed = 126260475069000000ull;
    auto out = common::OutputFile::create_new(target, &taken);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("whole", 5));
    out->set_at_commit(t, true);
    ASSERT_TRUE(out->commit());
    out.reset();
    // Before reading it, which may move the access time.
    auto got = common::get_file_times(target);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->modified, t.modified);
    EXPECT_EQ(got->accessed, t.accessed);
    EXPECT_EQ(read_ansi(target), "whole");
    EXPECT_TRUE(common::is_read_only(target));
    EXPECT_EQ(listing().size(), 2u);
    ASSERT_TRUE(common::set_read_only(target, false));
}

// The free space of a folder, given relative or absolute, and the test
// faults: a write past the limit fails as on a full disk, leaving nothing.
TEST_F(WinFileIo, FreeSpaceAndFullDisk)
{
    std::optional<uint64_t> real = common::free_space(root_);
    ASSERT_TRUE(real);
    EXPECT_GT(*real, 0u);
    EXPECT_TRUE(common::free_space("."));
    // The faults are global to the process. Resetting them in the destructor also covers an early
    // return from a failed ASSERT, which would otherwise leave later tests with a 1 MiB write
    // limit and 12345 bytes free.
    struct Faults {
        Faults() { common::set_disk_faults_for_testing({uint64_t(1) << 20, 12345}); }
        ~Faults() { common::set_disk_faults_for_testing({}); }
    };
    {
        Faults faults;
        EXPECT_EQ(common::free_space(root_), 12345u);
        auto out = common::OutputFile::create(path(kSo + ".bin"));
        ASSERT_TRUE(out);
        std::vector<char> big(3 << 20, 'z');
        // 3 MiB against a limit of 1 MiB: the write fails, disk_full tells the reason, and the
        // commit must then refuse to publish a partial file.
        EXPECT_FALSE(out->write(big.data(), big.size()));
        EXPECT_TRUE(out->disk_full());
        EXPECT_FALSE(out->commit());
    }
    // Checked after the scope, because the temporary need only be gone once the OutputFile is
    // destroyed.
    EXPECT_TRUE(listing().empty());
}

TEST_F(WinFileIo, MakeDirectoriesWithJapaneseNamesAndBothSeparators)
{
    const std::string dir = path(kSo + "/" + kHyo + "\\" + kNou);
    ASSERT_TRUE(common::make_directories(dir));
    auto info = common::stat_path(dir);
    EXPECT_TRUE(info.exists);
    EXPECT_TRUE(info.is_directory);
    // The path is spelled with wide literals here, so an error in the UTF-8 conversion cannot hide
    // by being made on both sides.
    DWORD attrs = GetFileAttributesW((wide(root_) + L"\\\u30BD\\\u8868\\\u80FD").c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);

    write_wide(path(kSo + "\\file"), "x");
    // A plain file stands where a parent folder is needed, so the call has to report failure.
    EXPECT_FALSE(common::make_directories(path(kSo + "\\file\\sub")));
    // The first two folders exist already and must be accepted; only the last is new.
    EXPECT_TRUE(common::make_directories_below(root_, {kSo, kHyo, "new"}));
}

// Links planted in a destination: "evil" -> a folder outside it and
// "flink" -> a file outside it. Under Wine the test's fixture makes them as
// Unix links (Wine 8 cannot make links itself and shows these as reparse
// points); elsewhere the test makes them with CreateSymbolicLinkW.
TEST_F(WinFileIo, LinksInDestinationAreNotFollowed)
{
    std::string dest, outside;
    if (const char* fixture = std::getenv("HIMO_LINK_FIXTURE")) {
        dest = std::string(fixture) + "/dest";
        outside = std::string(fixture) + "/outside";
    } else {
        dest = path("dest");
        outside = path("outside");
        ASSERT_TRUE(CreateDirectoryW(wide(outside).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(wide(dest).c_str(), nullptr));
        write_wide(outside + "\\f", "precious");
        // Creating links can need a privilege the account lacks, and then the test is skipped, not
        // failed. The target folder and its file are made first, so that the links have something
        // to point to.
        if (!CreateSymbolicLinkW(wide(dest + "\\evil").c_str(), wide(outside).c_str(),
                                 SYMBOLIC_LINK_FLAG_DIRECTORY)
            || !CreateSymbolicLinkW(wide(dest + "\\flink").c_str(), wide(outside + "\\f").c_str(), 0)
            || !common::stat_path(dest + "\\evil").exists)
            GTEST_SKIP() << "no links can be made here";
    }
    // stat_path has to describe the link itself: a symlink, and not a directory although its
    // target is one.
    EXPECT_TRUE(common::stat_path(dest + "\\evil").is_symlink);
    EXPECT_FALSE(common::stat_path(dest + "\\evil").is_directory);
    EXPECT_FALSE(common::make_directories(dest + "\\evil\\" + kSo));
    EXPECT_FALSE(common::make_directories_below(dest, {"evil", kSo}));
    // A false return alone would not prove that nothing was created behind the link, so the
    // outside folder is looked at as well.
    EXPECT_FALSE(common::stat_path(outside + "\\" + kSo).exists);

    // The commit must replace the link by a regular file. Writing through it would overwrite the
    // outside file, which the two reads below tell apart.
    auto out = common::OutputFile::create(dest + "\\flink");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("member", 6));
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(read_ansi(outside + "\\f"), "precious");
    EXPECT_EQ(read_ansi(dest + "\\flink"), "member");

    // A destination chosen behind a link (Wine's Desktop and Documents are
    // such links) still takes member folders below it.
    EXPECT_TRUE(common::make_directories_below(dest + "\\evil", {kHyo, "sub"}));
    // The link is part of the base path here, whereas above it was one of the names below the
    // base. Only the latter is refused, so this folder really appears outside.
    EXPECT_TRUE(common::stat_path(outside + "\\" + kHyo + "\\sub").is_directory);
}

TEST_F(WinFileIo, LongPathsPastMaxPath)
{
    // About 300 characters: only reachable with the \\?\ prefix.
    std::string dir = root_;
    // Each round adds 19 UTF-16 units, or 20 once the number has two digits: 10 * 19 + 2 * 20 =
    // 230 on top of root_.
    for (int i = 0; i < 12; ++i) dir += "\\" + kHyo + "folder-of-twenty" + std::to_string(i);
    // Measured on the wide form because MAX_PATH counts UTF-16 units; the UTF-8 string is longer,
    // at three bytes for each Japanese character.
    ASSERT_GT(wide(dir).size(), static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(common::make_directories(dir));
    const std::string file = dir + "/" + kSo + ".bin";
    {
        auto out = common::OutputFile::create(file);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->write("long", 4));
        ASSERT_TRUE(out->commit());
    }
    EXPECT_EQ(common::stat_path(file).size, 4u);
    // A verbatim path, still with the "/" before the file name.
    const std::string verbatim = "\\\\?\\" + file;
    // Windows does not turn "/" into a backslash in a verbatim path, so stat_path has to do it or
    // the file is not found.
    EXPECT_EQ(common::stat_path(verbatim).size, 4u);
    auto in = common::InputFile::open(file);
    ASSERT_TRUE(in);
    char buf[8] = {};
    EXPECT_EQ(in->read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "long");
    in.reset();   // an open file is only marked for deletion
    // Windows will not delete a read-only file as it stands, so remove_file must deal with the
    // attribute first.
    EXPECT_TRUE(common::set_read_only(file, true));
    EXPECT_TRUE(common::remove_file(file));
    EXPECT_FALSE(common::stat_path(file).exists);
}

TEST_F(WinFileIo, InputFileReadsAtOffsets)
{
    const std::string file = path(kNou + ".dat");
    std::string data;
    for (int i = 0; i < 70000; ++i) data.push_back(static_cast<char>(i * 13));
    write_wide(file, data);
    auto in = common::InputFile::open(file);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->size(), data.size());
    char buf[16];
    // In turn: reads where the last one ended, a seek back, positioned
    // reads between sequential ones.
    EXPECT_EQ(in->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(0, 4));
    EXPECT_EQ(in->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(4, 4));
    ASSERT_TRUE(in->seek(2));
    EXPECT_EQ(in->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(2, 4));
    EXPECT_EQ(in->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(6, 4));
    EXPECT_EQ(in->read_at(65536, buf, 16), 16);
    EXPECT_EQ(std::string(buf, 16), data.substr(65536, 16));
    EXPECT_EQ(in->read(buf, 4), 4);   // read_at did not move the position
    EXPECT_EQ(std::string(buf, 4), data.substr(10, 4));
    EXPECT_EQ(in->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(14, 4));
    ASSERT_TRUE(in->seek(data.size() - 2));
    EXPECT_EQ(in->read(buf, 16), 2);
    EXPECT_EQ(in->read(buf, 16), 0);
    EXPECT_EQ(in->read_at(data.size() + 100, buf, 16), 0);
    EXPECT_FALSE(common::InputFile::open(root_));
    EXPECT_FALSE(common::InputFile::open(path("missing")));
}

TEST_F(WinFileIo, InputFileReadsPastFourGiB)
{
    // Extending with SetEndOfFile leaves a hole, so this costs no disk here.
    const uint64_t big = (5ull << 30) + 3;
    const uint64_t marker = (4ull << 30) + 17;
    const std::string file = path(kHyo + ".big");
    {
        const common::UniqueHandle h(
            CreateFileW(wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(h);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(big);
        ASSERT_TRUE(SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(h.get()));
        at.QuadPart = static_cast<LONGLONG>(marker);
        ASSERT_TRUE(SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN));
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(h.get(), "MARK", 4, &done, nullptr));
    }
    EXPECT_EQ(common::stat_path(file).size, big);
    auto in = common::InputFile::open(file);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->size(), big);
    char buf[8] = {};
    EXPECT_EQ(in->read_at(marker, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "MARK");
    // The same bytes 4 GiB lower are still the hole: no offset wrapped.
    EXPECT_EQ(in->read_at(marker - (4ull << 30), buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    ASSERT_TRUE(in->seek(marker));
    EXPECT_EQ(in->read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "MARK");
    ASSERT_TRUE(in->seek(big - 1));
    EXPECT_EQ(in->read(buf, sizeof buf), 1);
    EXPECT_EQ(in->read(buf, sizeof buf), 0);
}

TEST_F(WinFileIo, TimesAndSameFile)
{
    // Creation times are not checked: Wine keeps none on a Unix file system.
    const std::string file = path(kSo + kHyo);
    write_wide(file, "x");
    common::FileTimes t;
    // The three values differ, so fields swapped on the way in or out would show.
    t.created = 126260475067000000ull;
    t.modified = 126260475068000000ull;
    t.accessed = 126260475069000000ull;
    ASSERT_TRUE(common::set_file_times(file, t));
    auto got = common::get_file_times(file);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->modified, t.modified);
    EXPECT_EQ(got->accessed, t.accessed);

    // Fields left at their defaults must mean "leave as it is": setting the access time alone may
    // not reset the modification time.
    common::FileTimes only_accessed;
    only_accessed.accessed = 130000000000000000ull;
    ASSERT_TRUE(common::set_file_times(file, only_accessed));
    got = common::get_file_times(file);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->modified, t.modified);
    EXPECT_EQ(got->accessed, only_accessed.accessed);

    write_wide(path("other"), "x");
    // The same file spelled with the other separator must match. The next check uses a separate
    // file with identical contents, so comparing contents would not pass, and a missing file
    // equals nothing.
    EXPECT_TRUE(common::same_file(file, root_ + "/" + kSo + kHyo));
    EXPECT_FALSE(common::same_file(file, path("other")));
    EXPECT_FALSE(common::same_file(file, path("missing")));
}

} // namespace
