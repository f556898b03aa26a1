// The POSIX file seam: replacing files safely, folders and links, times.
#include "common/fileio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Tests the file layer against a real file system, each test in its own fresh temporary folder
// that is removed afterwards. Output goes through create, write and commit: the data stays out of
// sight until the commit puts it under the target name, and an object destroyed without a commit
// leaves nothing. Many tests therefore compare the folder's listing as well as file contents,
// since a stray temporary would show there. The rest covers folder creation, links, reading, times
// and the read-only flag. Helpers take paths relative to the test folder only where they go
// through path() or listing().
class FileIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so it needs a writable string and
        // not a constant.
        std::string templ = (fs::temp_directory_path() / "himo-common-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        root_ = templ;
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form does not throw on a file system error, so a failed cleanup cannot
        // break off TearDown.
        fs::remove_all(root_, ec);
    }

    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    static void write_text(const std::string& p, const std::string& text)
    {
        // The unnamed stream is closed at the end of the statement, so the text is in the file
        // before the next step looks at it.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read_text(const std::string& p)
    {
        // A missing file reads as an empty string, the same as an empty one, so tests that care
        // about the difference check existence or the listing.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Hidden names are included, so a temporary shows whatever it is called. Directory order is
    // unspecified, hence the sort before comparing.
    std::vector<std::string> listing(const std::string& rel = "") const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(rel.empty() ? root_ : path(rel)))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root_;
};

TEST_F(FileIo, CommitReplacesTarget)
{
    write_text(path("a.lzh"), "old contents");
    {
        auto out = common::OutputFile::create(path("a.lzh"));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->target(), path("a.lzh"));
        ASSERT_TRUE(out->write("new", 3));
        // The old file stays whole until the commit.
        EXPECT_EQ(read_text(path("a.lzh")), "old contents");
        ASSERT_TRUE(out->commit());
        // A commit ends the object's work: later writes and a second commit are refused, so the
        // finished file cannot be changed through it.
        EXPECT_FALSE(out->write("x", 1));
        EXPECT_FALSE(out->commit());
    }
    // Read after the object is gone, which also shows that its destructor does not take back a
    // committed file.
    EXPECT_EQ(read_text(path("a.lzh")), "new");
    EXPECT_EQ(listing(), std::vector<std::string>{"a.lzh"});
}

TEST_F(FileIo, AbandonLeavesOldFileAndNoTemporary)
{
    const std::string old(300000, 'q');
    write_text(path("a.lzh"), old);
    {
        auto out = common::OutputFile::create(path("a.lzh"));
        ASSERT_TRUE(out);
        std::vector<char> big(3 << 20, 'z');   // past the buffer: really on disk
        ASSERT_TRUE(out->write(big.data(), big.size()));
        EXPECT_EQ(read_text(path("a.lzh")), old);
    }
    // Leaving the block without a commit destroyed the object, and that alone discards the 3 MiB
    // already written.
    EXPECT_EQ(read_text(path("a.lzh")), old);
    EXPECT_EQ(listing(), std::vector<std::string>{"a.lzh"});

    // A file that did not exist appears only at the commit, and abandoning
    // it leaves nothing at all.
    {
        auto out = common::OutputFile::create(path("new.bin"));
        ASSERT_TRUE(out);
        std::vector<char> big(3 << 20, 'z');
        ASSERT_TRUE(out->write(big.data(), big.size()));
        EXPECT_FALSE(fs::exists(path("new.bin")));
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"a.lzh"});
}

// The real free space, and the test faults standing in for a full disk: a
// write past the limit fails as for want of space, and nothing is left.
TEST_F(FileIo, FreeSpaceAndFullDisk)
{
    std::optional<uint64_t> real = common::free_space(root_);
    ASSERT_TRUE(real);
    EXPECT_GT(*real, 0u);
    struct Faults {
        // The first value lets writes through up to 1 MiB, the second is what free_space answers.
        // The destructor clears both even when an ASSERT leaves the block early, since the setting
        // is global and would reach later tests.
        Faults() { common::set_disk_faults_for_testing({uint64_t(1) << 20, 12345}); }
        ~Faults() { common::set_disk_faults_for_testing({}); }
    };
    {
        Faults faults;
        EXPECT_EQ(common::free_space(root_), 12345u);
        EXPECT_TRUE(common::lacks_space(root_, common::kSpaceCheckedFrom));
        // One byte below the threshold the answer is no, although only 12345 bytes are said to be
        // free.
        EXPECT_FALSE(common::lacks_space(root_, common::kSpaceCheckedFrom - 1));   // not asked about
        auto out = common::OutputFile::create(path("full.bin"));
        ASSERT_TRUE(out);
        std::vector<char> big(3 << 20, 'z');
        // 3 MiB against a limit of 1 MiB, so the failure comes within this one call.
        EXPECT_FALSE(out->write(big.data(), big.size()));
        EXPECT_TRUE(out->disk_full());
        // A commit after a failed write must be refused, or a cut-off file would take the target's
        // name.
        EXPECT_FALSE(out->commit());
    }
    // Shows that the faults are gone and the real figure is back.
    EXPECT_NE(common::free_space(root_), 12345u);
    EXPECT_TRUE(listing().empty());
}

TEST_F(FileIo, TwoWritersOfOneTargetGetTheirOwnTemporaries)
{
    auto first = common::OutputFile::create(path("a.lzh"));
    auto second = common::OutputFile::create(path("a.lzh"));
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(fs::exists(path("a.lzh")));
    ASSERT_TRUE(first->write("first", 5));
    ASSERT_TRUE(second->write("second", 6));
    ASSERT_TRUE(first->commit());
    // The later commit replaces the earlier one without an error, so the last writer wins with a
    // whole file and never a mix of both.
    ASSERT_TRUE(second->commit());
    EXPECT_EQ(read_text(path("a.lzh")), "second");
    // Both objects are destroyed before the listing, so it also catches a destructor that removes
    // the target or leaves its temporary.
    first.reset();
    second.reset();
    EXPECT_EQ(listing(), std::vector<std::string>{"a.lzh"});
}

TEST_F(FileIo, SmallAndLargeWritesKeepTheirOrder)
{
    // Pieces of awkward sizes around the buffer size, checked byte for byte.
    std::string expected;
    auto out = common::OutputFile::create(path("data"));
    ASSERT_TRUE(out);
    const size_t sizes[] = {0, 1, 7, 65536, (1 << 20) - 9, 1 << 20, 3, (2 << 20) + 5, 1, 12345};
    // Runs on from piece to piece and wraps at 256, giving the bytes 1, 8, 15 and so on. As 7 is
    // odd, all 256 values occur before the pattern repeats.
    unsigned char next = 0;
    for (size_t n : sizes) {
        std::string piece(n, '\0');
        for (auto& c : piece) c = static_cast<char>(next++ * 7 + 1);
        // The first piece is empty, and writing nothing must count as success.
        ASSERT_TRUE(out->write(piece.data(), piece.size()));
        expected += piece;
    }
    // Single bytes after the large pieces: these have to gather in the buffer and still land
    // behind everything written before.
    for (int i = 0; i < 100000; ++i) {
        char c = static_cast<char>(i);
        ASSERT_TRUE(out->write(&c, 1));
        expected.push_back(c);
    }
    ASSERT_TRUE(out->commit());
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print over 4 MB of binary data on a
    // mismatch.
    EXPECT_TRUE(read_text(path("data")) == expected);
}

TEST_F(FileIo, LinkAtTargetIsReplacedNotFollowed)
{
    write_text(path("outside"), "precious");
    fs::create_directory(path("dest"));
    fs::create_symlink(path("outside"), path("dest/a.txt"));
    auto out = common::OutputFile::create(path("dest/a.txt"));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("member", 6));
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(read_text(path("outside")), "precious");
    // The commit replaces the directory entry, so the link itself gives way to a plain file and
    // its old target is untouched.
    EXPECT_FALSE(fs::is_symlink(path("dest/a.txt")));
    EXPECT_EQ(read_text(path("dest/a.txt")), "member");

    // A dangling link is not followed either.
    fs::create_symlink(path("nowhere"), path("dest/b.txt"));
    out = common::OutputFile::create(path("dest/b.txt"));
    ASSERT_TRUE(out);
    // Nothing was written, yet the commit succeeds: an empty file is a valid result.
    ASSERT_TRUE(out->commit());
    EXPECT_FALSE(fs::exists(path("nowhere")));
}

TEST_F(FileIo, CreateRefusesFoldersAndMissingParents)
{
    fs::create_directory(path("dir"));
    EXPECT_FALSE(common::OutputFile::create(path("dir")));
    // Create does not make missing folders; a caller has to run make_directories first.
    EXPECT_FALSE(common::OutputFile::create(path("missing/x")));
    EXPECT_FALSE(common::OutputFile::create(path("dir/")));
}

TEST_F(FileIo, ReplacedFileKeepsItsMode)
{
    write_text(path("a.lzh"), "old");
    // The data goes to a new file that then takes the old one's place, so the old mode must be
    // carried over. 0640 differs from the 0644 that a usual umask gives, which makes a lost mode
    // visible.
    chmod(path("a.lzh").c_str(), 0640);
    auto out = common::OutputFile::create(path("a.lzh"));
    ASSERT_TRUE(out && out->commit());
    struct stat st;
    ASSERT_EQ(stat(path("a.lzh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// create_new never replaces: what is at the name (a file, a folder, a
// link, even a dangling one) is reported as taken before anything is
// written, and a file that appears there meanwhile fails the commit and
// stays. Times and read-only go on at the commit.
TEST_F(FileIo, CreateNewNeverReplaces)
{
    write_text(path("file"), "theirs");
    fs::create_directory(path("folder"));
    fs::create_symlink(path("missing"), path("dangling"));
    for (const char* name : {"file", "folder", "dangling"}) {
        SCOPED_TRACE(name);
        bool taken = false;
        EXPECT_FALSE(common::OutputFile::create_new(path(name), &taken));
        EXPECT_TRUE(taken);
    }
    EXPECT_EQ(read_text(path("file")), "theirs");
    EXPECT_TRUE(fs::is_symlink(path("dangling")));

    bool taken = true;
    auto late = common::OutputFile::create_new(path("late"), &taken);
    ASSERT_TRUE(late);
    EXPECT_FALSE(taken);
    ASSERT_TRUE(late->write("ours", 4));
    write_text(path("late"), "came first");
    EXPECT_FALSE(late->commit());
    late.reset();
    EXPECT_EQ(read_text(path("late")), "came first");

    common::FileTimes t;
    t.modified = 126260475068000000ull;
    t.accessed = 126260475069000000ull;
    auto out = common::OutputFile::create_new(path("new"), &taken);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("data", 4));
    out->set_at_commit(t, true);
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(out->committed_id(), common::file_id(path("new")));
    out.reset();
    // Before reading it, which may move the access time.
    auto got = common::get_file_times(path("new"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->modified, t.modified);
    EXPECT_EQ(got->accessed, t.accessed);
    EXPECT_EQ(read_text(path("new")), "data");
    EXPECT_TRUE(common::is_read_only(path("new")));
    EXPECT_EQ(listing(), (std::vector<std::string>{"dangling", "file", "folder", "late", "new"}));
}

TEST_F(FileIo, MakeDirectories)
{
    EXPECT_TRUE(common::make_directories(path("a/b/c")));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_TRUE(common::make_directories(path("a/b/c/")));   // already there
    // A "." and an empty part between two slashes are skipped, so this creates only d.
    EXPECT_TRUE(common::make_directories(path("a/./b//d")));
    EXPECT_TRUE(fs::is_directory(path("a/b/d")));

    write_text(path("a/file"), "x");
    // A plain file is refused both as the last part and, on the next line, in the middle of the
    // path; existing folders are accepted.
    EXPECT_FALSE(common::make_directories(path("a/file")));
    EXPECT_FALSE(common::make_directories(path("a/file/sub")));
    EXPECT_FALSE(common::make_directories(""));
}

TEST_F(FileIo, MakeDirectoriesRefusesLinkedComponent)
{
    // An archive can plant a link "evil -> outside" and then a member
    // "evil/x"; the folder walk must not pass through the link.
    fs::create_directory(path("outside"));
    fs::create_directory(path("dest"));
    fs::create_directory_symlink(path("outside"), path("dest/evil"));
    EXPECT_FALSE(common::make_directories(path("dest/evil/sub")));
    // The link is refused even as the last part, where nothing would have to be created behind it.
    EXPECT_FALSE(common::make_directories(path("dest/evil")));
    EXPECT_TRUE(listing("outside").empty());
    EXPECT_FALSE(common::make_directories_below(path("dest"), {"evil", "sub"}));
    EXPECT_TRUE(listing("outside").empty());

    // Asked to, the walk follows the link.
    EXPECT_TRUE(common::make_directories(path("dest/evil/sub"), false));
    // With the second argument false the same path passes through evil, so the new folder appears
    // in outside.
    EXPECT_TRUE(fs::is_directory(path("outside/sub")));
}

TEST_F(FileIo, MakeDirectoriesBelowTrustsTheBase)
{
    fs::create_directory(path("real"));
    fs::create_directory_symlink(path("real"), path("via"));
    // The base may lead through a link and is created if missing; here via points to real, so the
    // folders end up in real/new.
    EXPECT_TRUE(common::make_directories_below(path("via/new"), {"a", "b"}));
    EXPECT_TRUE(fs::is_directory(path("real/new/a/b")));
    write_text(path("real/new/a/f"), "x");
    // The parts below the base are still checked, and f is a plain file where a folder is needed.
    EXPECT_FALSE(common::make_directories_below(path("via/new"), {"a", "f"}));
}

TEST_F(FileIo, StatNeverFollows)
{
    write_text(path("f"), "12345");
    fs::create_directory(path("d"));
    fs::create_symlink(path("f"), path("lf"));
    fs::create_directory_symlink(path("d"), path("ld"));
    struct Case {
        const char* name;
        bool exists, dir, link;
        uint64_t size;
    };
    // A link is reported as a link and nothing else: lf has size 0 and not the 5 bytes of f, and
    // ld is not called a directory. Folders report size 0 as well.
    const Case cases[] = {
        {"f", true, false, false, 5},
        {"d", true, true, false, 0},
        {"lf", true, false, true, 0},
        {"ld", true, false, true, 0},
        {"missing", false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = common::stat_path(path(c.name));
        EXPECT_EQ(info.exists, c.exists);
        EXPECT_EQ(info.is_directory, c.dir);
        EXPECT_EQ(info.is_symlink, c.link);
        EXPECT_EQ(info.size, c.size);
    }
}

TEST_F(FileIo, SameFile)
{
    write_text(path("a"), "x");
    // Same content as a, so a comparison by content would wrongly call them one file.
    write_text(path("b"), "x");
    fs::create_hard_link(path("a"), path("hard"));
    fs::create_symlink(path("a"), path("soft"));
    EXPECT_TRUE(common::same_file(path("a"), path("a")));
    EXPECT_TRUE(common::same_file(path("a"), path("hard")));
    // Links are followed here, unlike in stat_path: two names count as the same when they lead to
    // the same file.
    EXPECT_TRUE(common::same_file(path("soft"), path("a")));
    EXPECT_TRUE(common::same_file(path("a"), root_ + "/./a"));
    EXPECT_FALSE(common::same_file(path("a"), path("b")));
    EXPECT_FALSE(common::same_file(path("a"), path("missing")));
}

TEST_F(FileIo, InputFileReadsPastFourGiB)
{
    // A sparse file costs no disk: a marker just past 4 GiB and at the end.
    const uint64_t big = (5ull << 30) + 3;
    // Cut to 32 bits this offset would become 17, which lies in the hole and reads as zeros, so a
    // truncated position cannot return MARK by chance.
    const uint64_t marker = (4ull << 30) + 17;
    {
        int fd = ::open(path("big").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data; the gaps read back as zeros.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(big)), 0);
        ASSERT_EQ(pwrite(fd, "MARK", 4, static_cast<off_t>(marker)), 4);
        ASSERT_EQ(pwrite(fd, "END", 3, static_cast<off_t>(big - 3)), 3);
        ::close(fd);
    }
    auto in = common::InputFile::open(path("big"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->size(), big);
    char buf[8] = {};
    EXPECT_EQ(in->read_at(marker, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "MARK");
    // read_at leaves the sequential position at the start.
    EXPECT_EQ(in->read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), std::string(2, '\0'));
    ASSERT_TRUE(in->seek(big - 3));
    // Eight bytes are asked for and three are left, so the read is short and not an error. From
    // the end on, read and read_at both return 0.
    EXPECT_EQ(in->read(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "END");
    EXPECT_EQ(in->read(buf, sizeof buf), 0);
    EXPECT_EQ(in->read_at(big, buf, sizeof buf), 0);
}

TEST_F(FileIo, InputFileRefusesFoldersAndMissing)
{
    fs::create_directory(path("d"));
    // POSIX lets a folder be opened for reading, so open has to check the type itself and cannot
    // rely on the system call failing.
    EXPECT_FALSE(common::InputFile::open(path("d")));
    EXPECT_FALSE(common::InputFile::open(path("missing")));
}

// Opening a FIFO for reading waits for a writer; an archive reader must
// refuse it at once, also behind a link. Should open block, the test opens
// the writing end after a few seconds to release it, and fails.
TEST_F(FileIo, InputFileRefusesFifoWithoutBlocking)
{
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    fs::create_symlink(path("pipe"), path("link"));
    for (const char* name : {"pipe", "link"}) {
        // Runs on another thread so that the test can stop waiting after three seconds and not
        // hang with it.
        auto opened = std::async(std::launch::async,
                                 [&] { return common::InputFile::open(path(name)) != nullptr; });
        bool blocked = opened.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
        if (blocked) {
            // O_NONBLOCK makes this fail at once when no reader is waiting, where a plain open for
            // writing would block the test itself. The path is pipe in both rounds, because link
            // leads to the same FIFO.
            int w = ::open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        EXPECT_FALSE(blocked) << name;
        // get waits for the thread to end, so it must come after the writer has released a blocked
        // open.
        EXPECT_FALSE(opened.get()) << name;
    }
}

TEST_F(FileIo, FileTimesRoundTrip)
{
    write_text(path("f"), "x");
    struct Case {
        const char* name;
        // The 1969 value is 5000000 ticks, half a second, before the Unix epoch at
        // 116444736000000000. It has to become second -1 plus half a second; rounding toward zero
        // would give second 0 and a time one second late.
        uint64_t ticks;
    };
    // FILETIME ticks; the second one lies before 1970 and has a fraction,
    // which a truncating division gets wrong by a whole second.
    const Case cases[] = {
        {"2001-02-03 04:05:06.7", 126260475067000000ull},
        {"1969-12-31 23:59:59.5", 116444735995000000ull},
        {"2040-01-01, past 32-bit time_t", 139006368000000000ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        common::FileTimes t;
        t.modified = c.ticks;
        // One second later than modified, so that swapping the two times would be noticed.
        t.accessed = c.ticks + 10'000'000;
        ASSERT_TRUE(common::set_file_times(path("f"), t));
        auto got = common::get_file_times(path("f"));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->modified, c.ticks);
        EXPECT_EQ(got->accessed, c.ticks + 10'000'000);
    }
    // Zero leaves a time as it is.
    common::FileTimes only_access;
    only_access.accessed = 130000000000000000ull;
    ASSERT_TRUE(common::set_file_times(path("f"), only_access));
    // The last round of the loop set this value, and the call with only accessed filled in must
    // not have changed it.
    EXPECT_EQ(common::get_file_times(path("f"))->modified, cases[2].ticks);
    EXPECT_FALSE(common::get_file_times(path("missing")));
}

TEST_F(FileIo, FileTimesOnLinkLeaveTargetAlone)
{
    write_text(path("f"), "x");
    fs::create_symlink(path("f"), path("l"));
    auto before = common::get_file_times(path("f"));
    ASSERT_TRUE(before);
    common::FileTimes t;
    t.modified = 126260475067000000ull;
    ASSERT_TRUE(common::set_file_times(path("l"), t));
    // get_file_times reads the link's own time as well; if it followed the link, it would return
    // the time of f.
    EXPECT_EQ(common::get_file_times(path("l"))->modified, t.modified);
    EXPECT_EQ(common::get_file_times(path("f"))->modified, before->modified);
}

TEST_F(FileIo, ReadOnlyAndRemove)
{
    write_text(path("f"), "x");
    EXPECT_FALSE(common::is_read_only(path("f")));
    ASSERT_TRUE(common::set_read_only(path("f"), true));
    EXPECT_TRUE(common::is_read_only(path("f")));
    ASSERT_TRUE(common::set_read_only(path("f"), false));
    EXPECT_FALSE(common::is_read_only(path("f")));
    EXPECT_FALSE(common::set_read_only(path("missing"), true));

    // A link is removed itself; what it points to stays.
    fs::create_symlink(path("f"), path("l"));
    // Refused outright, because changing the mode through a link would make f read-only; the next
    // line confirms that f is still writable.
    EXPECT_FALSE(common::set_read_only(path("l"), true));
    EXPECT_FALSE(common::is_read_only(path("f")));
    EXPECT_TRUE(common::remove_file(path("l")));
    EXPECT_TRUE(fs::exists(path("f")));
    EXPECT_TRUE(common::remove_file(path("f")));
    // The file is already gone, and removing a missing file reports failure.
    EXPECT_FALSE(common::remove_file(path("f")));
}

} // namespace
