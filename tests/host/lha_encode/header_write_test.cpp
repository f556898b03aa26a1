// Member headers as written, read back by our header reader: every level,
// folders, CP932 names, names without a CP932 form, 64-bit sizes, times and
// the level-2 padding rule.
#include <gtest/gtest.h>

#include "lha/header_write.h"
#include "lha/reader.h"
#include "support.h"

namespace {

using common::Result;
using lha_test::Bytes;

// 2024-02-29 12:34:56 UTC as FILETIME ticks.
constexpr uint64_t kUnix = 1709210096;
constexpr uint64_t kTicks = (kUnix + 11644473600ull) * 10000000ull;

lha::NewMember member(const std::string& path, int level)
{
    lha::NewMember m;
    m.path = path;
    m.level = level;
    m.method_id = "-lh5-";
    m.compressed_size = 1234;
    m.original_size = 5678;
    m.crc = 0xBEEF;
    m.attributes = 0x21;
    m.times.modified = kTicks;
    m.times.created = kTicks - 10000000ull * 3600;
    return m;
}

// The header followed by its (fake) data and the end marker, read back.
lha::MemberHeader read_back(const Bytes& header, uint64_t data_size)
{
    Bytes archive = header;
    archive.resize(archive.size() + static_cast<size_t>(data_size), 0x55);
    archive.push_back(0);
    auto src = lha::open_memory_source(archive.data(), archive.size());
    lha::MemberHeader h;
    std::string why;
    EXPECT_EQ(lha::read_header(*src, 0, h, why), lha::HeaderStatus::member) << why;
    return h;
}

TEST(HeaderWrite, EveryLevelReadsBack)
{
    struct Case {
        std::string path;
        std::string expect;   // as our reader gives it back
    } cases[] = {
        {"memo.txt", "memo.txt"},
        {"doc/sub dir/memo.txt", "doc/sub dir/memo.txt"},
        {"doc\\memo.txt", "doc/memo.txt"},
        // Trail byte 0x5C in CP932: ソ = 83 5C, 表 = 95 5C, 能 = 94 5C.
        {"ソ/表 能.txt", "ソ/表 能.txt"},
    };
    for (int level = 0; level <= 2; ++level) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + " level " + std::to_string(level));
            Bytes hdr;
            std::string why;
            ASSERT_EQ(lha::build_header(member(c.path, level), hdr, why), Result::ok) << why;
            lha::MemberHeader h = read_back(hdr, 1234);
            EXPECT_EQ(h.level, level);
            EXPECT_EQ(h.path, c.expect);
            EXPECT_EQ(h.method_id, "-lh5-");
            EXPECT_EQ(h.compressed_size, 1234u);
            EXPECT_EQ(h.original_size, 5678u);
            EXPECT_EQ(h.crc16, 0xBEEF);
            EXPECT_EQ(h.data_offset, hdr.size());
            EXPECT_EQ(h.modified_filetime() / 20000000, kTicks / 20000000);   // DOS: 2 s steps
            if (level > 0) {
                EXPECT_EQ(h.os_id, 'M');
                EXPECT_TRUE(h.has_header_crc);
                EXPECT_EQ(h.filetime_modified, kTicks);
                EXPECT_EQ(h.filetime_created, kTicks - 10000000ull * 3600);
                EXPECT_TRUE(h.read_only());
            }
            if (level == 2) {
                EXPECT_EQ(h.unix_time, static_cast<int64_t>(kUnix));
                EXPECT_EQ(hdr[0] | hdr[1] << 8, static_cast<int>(hdr.size()));
            }
        }
    }
}

// The types of the extended records of a level-1 or level-2 header.
std::vector<int> record_types(const Bytes& hdr)
{
    size_t p = hdr[20] == 1 ? hdr[0] + 2u : 26u;
    std::vector<int> types;
    for (size_t size = hdr[p - 2] | hdr[p - 1] << 8; size != 0; p += size, size = hdr[p - 2] | hdr[p - 1] << 8)
        types.push_back(hdr[p]);
    return types;
}

// A record is written only when it says something the base header does not:
// 0x40 for attributes other than a plain file's 0x20, 0x41 when the creation
// time is known, and at level 1, whose base header holds a local DOS stamp,
// 0x54 with the Unix time otherwise. Level 2 of a plain file is then the base
// header, the header CRC and the name: 26 + 5 + 3 + name bytes.
TEST(HeaderWrite, RecordsOnlyWhatTheBaseHeaderLacks)
{
    const struct {
        const char* name;
        int level;
        uint8_t attributes;
        bool created;
        std::vector<int> types;
    } cases[] = {
        {"plain, level 2", 2, 0x20, false, {0x00, 0x01}},
        {"read-only, level 2", 2, 0x21, false, {0x00, 0x01, 0x40}},
        {"creation time known, level 2", 2, 0x20, true, {0x00, 0x01, 0x41}},
        {"plain, level 1", 1, 0x20, false, {0x00, 0x54}},
        {"read-only with creation time, level 1", 1, 0x21, true, {0x00, 0x40, 0x41}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lha::NewMember m = member("memo.txt", c.level);
        m.attributes = c.attributes;
        if (!c.created) m.times.created = 0;
        Bytes hdr;
        std::string why;
        ASSERT_EQ(lha::build_header(m, hdr, why), Result::ok) << why;
        EXPECT_EQ(record_types(hdr), c.types);
        if (c.level == 2 && c.types.size() == 2) {
            EXPECT_EQ(hdr.size(), 26u + 5 + 3 + 8);
        }
        lha::MemberHeader h = read_back(hdr, 1234);
        EXPECT_TRUE(h.has_header_crc);
        EXPECT_EQ(h.read_only(), (c.attributes & 0x01) != 0);
        EXPECT_EQ(h.filetime_created, c.created ? m.times.created : 0);
        // Without 0x41 the time is whole seconds, not a DOS stamp.
        EXPECT_EQ(h.modified_filetime(), c.created ? kTicks : kTicks / 10000000 * 10000000);
    }
}

TEST(HeaderWrite, Level0NameUsesBackslashAndChecksum)
{
    Bytes hdr;
    std::string why;
    ASSERT_EQ(lha::build_header(member("a/b.c", 0), hdr, why), Result::ok);
    ASSERT_EQ(hdr.size(), 24u + 5);
    EXPECT_EQ(hdr[0], hdr.size() - 2);
    EXPECT_EQ(std::string(hdr.begin() + 22, hdr.begin() + 27), "a\\b.c");
    unsigned sum = 0;
    for (size_t i = 2; i < hdr.size(); ++i) sum += hdr[i];
    EXPECT_EQ(hdr[1], sum & 0xFF);
    EXPECT_EQ(hdr[19], 0x21);   // the attribute byte itself at level 0
}

TEST(HeaderWrite, Level2PadsWhenTheSizesLowByteWouldBeZero)
{
    // Find a name length that makes the unpadded total a multiple of 256.
    bool padded_seen = false;
    for (size_t n = 150; n < 450 && !padded_seen; ++n) {
        Bytes hdr;
        std::string why;
        ASSERT_EQ(lha::build_header(member(std::string(n, 'x'), 2), hdr, why), Result::ok);
        size_t total = hdr[0] | hdr[1] << 8;
        ASSERT_EQ(total, hdr.size());
        ASSERT_NE(hdr[0], 0) << "a header starting with 0 reads as the end marker";
        if (hdr.back() == 0 && (total - 1) % 256 == 0) {
            padded_seen = true;
            lha::MemberHeader h = read_back(hdr, 1234);
            EXPECT_EQ(h.path, std::string(n, 'x'));
            EXPECT_TRUE(h.has_header_crc);
        }
    }
    EXPECT_TRUE(padded_seen);
}

TEST(HeaderWrite, NameWithoutCp932Form)
{
    const std::string name = "x\xF0\x9F\x98\x80y/\xC3\xA9t\xC3\xA9.txt";   // x😀y/été.txt
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        Bytes hdr;
        std::string why;
        ASSERT_EQ(lha::build_header(member(name, level), hdr, why), Result::ok) << why;
        lha::MemberHeader h = read_back(hdr, 1234);
        // Full name from the UTF-16 records; the CP932 records hold '_'.
        EXPECT_EQ(h.path, name);
        std::string raw(hdr.begin(), hdr.end());
        EXPECT_NE(raw.find("x_y"), std::string::npos);
    }
    Bytes hdr;
    std::string why;
    EXPECT_EQ(lha::build_header(member(name, 0), hdr, why), Result::unsupported);
    EXPECT_FALSE(why.empty());
}

TEST(HeaderWrite, SizesOver4GiB)
{
    lha::NewMember m = member("big.bin", 2);
    m.compressed_size = 0x123456789ull;
    m.original_size = 0x2000000001ull;
    Bytes hdr;
    std::string why;
    ASSERT_EQ(lha::build_header(m, hdr, why), Result::ok);
    lha::MemberHeader h = read_back(hdr, 0);
    EXPECT_EQ(h.compressed_size, 0x123456789ull);
    EXPECT_EQ(h.original_size, 0x2000000001ull);
    for (int level : {0, 1}) {
        m.level = level;
        EXPECT_EQ(lha::build_header(m, hdr, why), Result::limit_exceeded) << level;
    }
    // Level 1 counts the extended headers in the compressed size field.
    m.level = 1;
    m.original_size = 100;
    m.compressed_size = 0xFFFFFFF0ull;
    EXPECT_EQ(lha::build_header(m, hdr, why), Result::limit_exceeded);
}

TEST(HeaderWrite, RefusesWhatNoLevelCanHold)
{
    Bytes hdr;
    std::string why;
    EXPECT_EQ(lha::build_header(member("dir/", 2), hdr, why), Result::bad_command);
    EXPECT_EQ(lha::build_header(member(std::string(234, 'n'), 0), hdr, why), Result::limit_exceeded);
    EXPECT_EQ(lha::build_header(member("a", 3), hdr, why), Result::bad_command);
    // Level 1 moves a long name out of the base header.
    ASSERT_EQ(lha::build_header(member(std::string(240, 'n'), 1), hdr, why), Result::ok);
    EXPECT_EQ(read_back(hdr, 1234).path, std::string(240, 'n'));
}

TEST(HeaderWrite, TimeConversions)
{
    EXPECT_EQ(lha::filetime_to_unix32(kTicks), kUnix);
    EXPECT_EQ(lha::filetime_to_unix32(1), 0u);
    EXPECT_EQ(lha::filetime_to_dos(0), 0u);
    // Before 1980: the earliest DOS stamp.
    EXPECT_EQ(lha::filetime_to_dos(116444736000000000ull), 0x00210000u);
}

} // namespace
