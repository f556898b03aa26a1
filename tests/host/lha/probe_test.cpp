// The probe: a member count for LHA archives by content, -1 for everything
// else, whatever the file is called.
#include <gtest/gtest.h>

#include <memory>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "lha/reader.h"
#include "support.h"

using lhatest::Member;
using lhatest::TempDir;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes two_member_archive()
{
    return lhatest::build_archive({lhatest::file_member("a.txt", "alpha"), lhatest::file_member("b.txt", "beta", 1)});
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void append(Bytes& out, const std::string& more) { out.insert(out.end(), more.begin(), more.end()); }
void le(Bytes& out, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A valid ZIP storing one .lzh member: its bytes contain "-lh5-" and a whole
// LHA archive, but the file is a ZIP.
Bytes zip_storing(const Bytes& member, const std::string& name)
{
    uint32_t crc = static_cast<uint32_t>(crc32(0, member.data(), static_cast<uInt>(member.size())));
    Bytes z;
    append(z, std::string("PK\x03\x04", 4));
    le(z, 10, 2); le(z, 0, 2); le(z, 0, 2); le(z, 0, 2); le(z, 0, 2);
    le(z, crc, 4); le(z, static_cast<uint32_t>(member.size()), 4); le(z, static_cast<uint32_t>(member.size()), 4);
    le(z, static_cast<uint32_t>(name.size()), 2); le(z, 0, 2);
    append(z, name);
    append(z, member);
    uint32_t cd = static_cast<uint32_t>(z.size());
    append(z, std::string("PK\x01\x02", 4));
    le(z, 20, 2); le(z, 10, 2); le(z, 0, 2); le(z, 0, 2); le(z, 0, 2); le(z, 0, 2);
    le(z, crc, 4); le(z, static_cast<uint32_t>(member.size()), 4); le(z, static_cast<uint32_t>(member.size()), 4);
    le(z, static_cast<uint32_t>(name.size()), 2); le(z, 0, 2); le(z, 0, 2); le(z, 0, 2); le(z, 0, 2);
    le(z, 0, 4); le(z, 0, 4);
    append(z, name);
    uint32_t cd_size = static_cast<uint32_t>(z.size()) - cd;
    append(z, std::string("PK\x05\x06", 4));
    le(z, 0, 2); le(z, 0, 2); le(z, 1, 2); le(z, 1, 2); le(z, cd_size, 4); le(z, cd, 4); le(z, 0, 2);
    return z;
}

Bytes mz_stub(size_t size, const std::string& text_inside)
{
    Bytes b(size, 0x90);
    b[0] = 'M';
    b[1] = 'Z';
    std::copy(text_inside.begin(), text_inside.end(), b.begin() + 64);
    return b;
}

struct ProbeCase {
    const char* name;
    std::function<Bytes()> make;
    long expect;
};

const ProbeCase kCases[] = {
    {"Empty", [] { return Bytes{}; }, -1},
    {"EndMarkerOnly", [] { return Bytes{0}; }, -1},
    {"Text", [] { Bytes b; append(b, std::string("just some text\r\n-lh5- is not a header\r\n")); return b; }, -1},
    {"Png", [] { Bytes b; append(b, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); b.resize(200, 0); return b; }, -1},
    {"ZipStoringAnLzh", [] { return zip_storing(two_member_archive(), "inner.lzh"); }, -1},
    {"ZipSelfExtractorStoringAnLzh",
     [] { Bytes b = mz_stub(3000, ""); append(b, zip_storing(two_member_archive(), "inner.lzh")); return b; }, -1},
    {"ExecutableWithoutArchive", [] { return mz_stub(4096, "LHA-SFX -lh5- stub text"); }, -1},
    {"PlainArchive", [] { return two_member_archive(); }, 2},
    {"ArchiveWithoutEndMarker",
     [] { return lhatest::build_archive({lhatest::file_member("a.txt", "alpha")}, false); }, 1},
    {"ArchiveWithJunkAfterMarker", [] { Bytes b = two_member_archive(); append(b, std::string("junk")); return b; }, 2},
    {"SelfExtractor", [] { Bytes b = mz_stub(5000, "LHA-SFX -lh5-"); append(b, two_member_archive()); return b; }, 2},
    // A header-looking string in the stub whose chain does not hold up.
    {"SelfExtractorDecoyHeader",
     [] {
         Bytes b = mz_stub(3000, "");
         Bytes decoy = lhatest::build_member(lhatest::file_member("decoy", "d", 0));
         std::copy(decoy.begin(), decoy.end(), b.begin() + 100);   // no end marker, chain runs into the stub
         append(b, two_member_archive());
         return b;
     },
     2},
    {"ArchiveBeyondStubLimit", [] { Bytes b = mz_stub(300 * 1024, ""); append(b, two_member_archive()); return b; }, -1},
    {"ArchiveAfterNonExecutablePrefix", [] { Bytes b(100, 'x'); append(b, two_member_archive()); return b; }, -1},
    {"BrokenFirstChecksum",
     [] { Member m = lhatest::file_member("a", "a", 1); m.bad_checksum = true; return lhatest::build_archive({m}); }, -1},
    {"Level2WithoutCrcLeadingCleanChain",
     [] { Member m = lhatest::file_member("a", "a"); m.header_crc = false; return lhatest::build_archive({m, m}); }, 2},
    {"Level2WithoutCrcAndBrokenChain",
     [] { Member m = lhatest::file_member("a", "a"); m.header_crc = false; Bytes b = lhatest::build_archive({m}, false); append(b, std::string("garbage follows")); return b; },
     -1},
    {"TruncatedFirstHeader", [] { Bytes b = two_member_archive(); b.resize(15); return b; }, -1},
};

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, CountsByContent)
{
    const ProbeCase& c = GetParam();
    TempDir tmp;
    // The extension says nothing: every file is called .lzh.
    fs::path p = tmp.path() / "file.lzh";
    lhatest::write_bytes(p, c.make());
    EXPECT_EQ(lha::count_members(lhatest::u8(p)), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Files, Probe, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

TEST(ProbePaths, MissingFolderAndUnreadable)
{
    TempDir tmp;
    EXPECT_EQ(lha::count_members(tmp.str("missing.lzh")), -1);
    EXPECT_EQ(lha::count_members(tmp.str()), -1);
    fs::create_directory(tmp.path() / "dir.lzh");
    EXPECT_EQ(lha::count_members(tmp.str("dir.lzh")), -1);
    EXPECT_EQ(lha::count_members(""), -1);
}

TEST(ProbePaths, JapaneseNameWithBlanks)
{
    TempDir tmp;
    fs::path p = tmp.path() / lhatest::u8path("表示 ソフト.lzh");
    lhatest::write_bytes(p, two_member_archive());
    EXPECT_EQ(lha::count_members(lhatest::u8(p)), 2);
}

// The bytes of a file in memory behind a budget: once the reads have handed
// out more bytes than the budget, every further read fails, so that a search
// doing far more work than the file's size ends soon and is seen to.
class BudgetSource : public lha::Source {
public:
    BudgetSource(const Bytes& bytes, uint64_t budget) : bytes_(bytes), budget_(budget) {}
    uint64_t size() const override { return bytes_.size(); }
    // The probe reads on one thread; a twin has what is left of the budget.
    std::unique_ptr<lha::Source> twin() override
    {
        return std::make_unique<BudgetSource>(bytes_, budget_ - std::min(budget_, read_));
    }
    int64_t read_at(uint64_t offset, void* buffer, size_t n) override
    {
        if (offset >= bytes_.size()) return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, bytes_.size() - offset));
        read_ += n;
        if (read_ > budget_) return -1;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, static_cast<uint8_t*>(buffer));
        return static_cast<int64_t>(n);
    }
    uint64_t bytes_read() const { return read_; }

private:
    const Bytes& bytes_;
    uint64_t budget_;
    uint64_t read_ = 0;
};

// "MZ" and zero bytes up to offset 64, where the chains below start.
Bytes stub_start()
{
    Bytes b(64, 0);
    b[0] = 'M';
    b[1] = 'Z';
    return b;
}

// Level-0 headers of 25 bytes ("a", no data), or of 24 without a name.
Bytes empty_member(const std::string& name = "a", bool bad_checksum = false)
{
    Member m = lhatest::file_member(name, "", 0);
    m.bad_checksum = bad_checksum;
    return lhatest::build_member(m);
}

// Empty members up to size, the last one with a broken checksum.
void append_broken_chain(Bytes& b, size_t size)
{
    Bytes h = empty_member();
    while (b.size() + 2 * h.size() <= size) append(b, h);
    append(b, empty_member("a", true));
}

struct ChainCase {
    const char* name;
    std::function<Bytes()> make;
    long expect;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// Every header of a chain behind an "MZ" start is a candidate start of its
// own; chains that lead to no archive must still be followed once, not once
// per candidate. The probe may read each byte a few times, no more.
const ChainCase kChains[] = {
    {"EmptyMembersEndingInABrokenHeader64K", [] { Bytes b = stub_start(); append_broken_chain(b, 64 * 1024); return b; }, -1},
    {"EmptyMembersEndingInABrokenHeader256K", [] { Bytes b = stub_start(); append_broken_chain(b, 256 * 1024); return b; }, -1},
    // A clean chain without a member is no archive either.
    {"NamelessEntriesOnly",
     [] {
         Bytes b = stub_start();
         Bytes h = empty_member("");
         while (b.size() < 256 * 1024) append(b, h);
         b.push_back(0);
         return b;
     },
     -1},
    // 2000 members whose data all ends at one offset past the search limit,
    // where a long broken chain starts: every candidate joins it there.
    {"MembersEndingTogetherPastTheSearch",
     [] {
         const size_t join = 320 * 1024;
         Bytes b = stub_start();
         for (int k = 0; k < 2000; ++k) {
             Member m = lhatest::file_member("a", "", 0);
             m.declared_packed = static_cast<int64_t>(join - (b.size() + 25));
             append(b, lhatest::build_member(m));
         }
         b.resize(join, 0);
         append_broken_chain(b, 512 * 1024);
         return b;
     },
     -1},
    // A nameless entry whose data holds a named member; both lead into the
    // same chain of nameless entries. The first chain has no member, the
    // second has one: the archive starts at the named member.
    {"NamedMemberJoiningNamelessEntries",
     [] {
         Bytes b = stub_start();
         Member first = lhatest::file_member("", "", 0);
         first.declared_packed = 25;
         append(b, lhatest::build_member(first));
         append(b, empty_member("b"));
         Bytes h = empty_member("");
         while (b.size() < 64 * 1024) append(b, h);
         b.push_back(0);
         return b;
     },
     1},
};

class ProbeChains : public testing::TestWithParam<ChainCase> {};

TEST_P(ProbeChains, ReadEachHeaderOnlyAFewTimes)
{
    const Bytes bytes = GetParam().make();
    BudgetSource src(bytes, 8 * bytes.size());
    long count = lha::count_members(src);
    ASSERT_LE(src.bytes_read(), 8 * bytes.size()) << "read " << src.bytes_read() << " bytes of " << bytes.size();
    EXPECT_EQ(count, GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeChains, testing::ValuesIn(kChains),
                         [](const testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

} // namespace
