// The directory reader and the member decoder on crafted archives.
#include <gtest/gtest.h>

#include "support.h"
#include "zip/directory.h"
#include "zip/member.h"
#include "common/memory_file.h"

using namespace ziptest;
using common::Result;

namespace {

Result read(const std::string& bytes, zip::Directory& dir)
{
    common::MemoryFile file(bytes);
    std::string why;
    return zip::read_directory(file, dir, why);
}

class StringSink : public common::ByteSink {
public:
    bool write(const uint8_t* d, size_t n) override
    {
        text.append(reinterpret_cast<const char*>(d), n);
        return true;
    }
    std::string text;
};

Result decode(const std::string& bytes, size_t index, std::string& out)
{
    common::MemoryFile file(bytes);
    zip::Directory dir;
    std::string why;
    Result r = zip::read_directory(file, dir, why);
    if (r != Result::ok) return r;
    StringSink sink;
    r = zip::decode_member(file, dir.entries.at(index), sink, why);
    out = sink.text;
    return r;
}

// One stored and one deflated member, with no archive comment, so the end record is exactly the
// last 22 bytes. The tests below cut and patch at offsets that depend on this.
std::string two_members()
{
    Builder b;
    b.add({.name = "a.txt", .data = "first member"});
    b.add({.name = "b.txt", .data = std::string(5000, 'b'), .method = 8});
    return b.build();
}

// Builds the Unicode path record 0x7075: version byte 1, CRC of the raw header name, then the
// UTF-8 name. The CRC ties the record to that raw name. For "File ö.txt", 11 bytes in UTF-8, the
// size field is 1 + 4 + 11 = 16.
std::string unicode_path_extra(const std::string& raw, const std::string& utf8)
{
    std::string body = std::string(1, '\1') + le32(crc32_of(raw)) + utf8;
    return le16(0x7075) + le16(uint16_t(body.size())) + body;
}

} // namespace

// Where the end record is and what surrounds it.
TEST(ZipDirectory, EndRecordIsFoundThroughCommentsJunkAndPrefixes)
{
    std::string plain = two_members();
    // A comment that itself holds an end-record signature.
    std::string fake_end = le32(0x06054b50) + std::string(18, '\0');
    std::string with_comment = plain;
    std::string comment = "see " + fake_end + " here";
    // The comment's length sits in the last two bytes of the end record. It is 4 + 22 + 5 = 31
    // here, so patching the low byte is enough; from 256 on the high byte would be needed too. The
    // record inside the comment claims no entries, so a reader that took it would find 0 members
    // instead of 2.
    with_comment[with_comment.size() - 2] = char(comment.size());
    with_comment += comment;

    struct Case {
        const char* name;
        std::string bytes;
        uint64_t prefix;
    } cases[] = {
        {"plain", plain, 0},
        {"comment with signature", with_comment, 0},
        {"junk after the end", plain + std::string(100, 'j'), 0},
        {"stub before the data", Builder{}.build(), 0},
        {"bytes between directory and end record",
         plain.substr(0, plain.size() - 22) + std::string(10, 'g') + plain.substr(plain.size() - 22), 0},
    };
    Builder b;
    b.add({.name = "a.txt", .data = "first member"});
    b.add({.name = "b.txt", .data = std::string(5000, 'b'), .method = 8});
    // Fills the stub row, which the table leaves as an empty archive. Index 3 follows the row's
    // position in the table.
    cases[3].bytes = b.build(std::string(1000, 'M'));
    cases[3].prefix = 1000;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zip::Directory dir;
        ASSERT_EQ(read(c.bytes, dir), Result::ok);
        ASSERT_EQ(dir.entries.size(), 2u);
        // With 10 bytes between directory and end record, computing the prefix from the end
        // record's position would give 10. It must be 0, because the directory really is at its
        // stored offset.
        EXPECT_EQ(dir.prefix, c.prefix);
        std::string data;
        // Decoding the second member shows that the prefix is added to member offsets as well, not
        // just to the directory's.
        EXPECT_EQ(decode(c.bytes, 1, data), Result::ok);
        EXPECT_EQ(data, std::string(5000, 'b'));
    }
}

TEST(ZipDirectory, BrokenDirectoriesAreRefused)
{
    std::string good = two_members();
    size_t end = good.size() - 22;
    size_t cd = good.find(std::string("PK\1\2", 4));
    // cut: no end record ends the file, so it may be an archive cut short;
    // with a whole end record the directory itself is broken.
    struct Case {
        const char* name;
        std::string bytes;
        Result want;
        bool cut;
    } cases[] = {
        {"empty file", "", Result::not_archive, true},
        {"text", "just some text, no archive here at all.", Result::not_archive, true},
        {"end record only cut short", good.substr(0, good.size() - 3), Result::not_archive, true},
        {"cut inside the directory", good.substr(0, cd + 20), Result::not_archive, true},
        {"directory cut in the middle", good.substr(0, cd + 20) + good.substr(end), Result::not_archive, false},
        {"count larger than the directory", good.substr(0, end + 8) + le16(60) + le16(60) +
                                                good.substr(end + 12), Result::not_archive, false},
        {"offset pointing before the file", good.substr(0, end + 16) + le32(0xFFFFFF00) +
                                                good.substr(end + 20), Result::not_archive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zip::Directory dir;
        common::MemoryFile file(c.bytes);
        std::string why;
        bool cut = !c.cut;
        EXPECT_EQ(zip::read_directory(file, dir, why, &cut), c.want);
        EXPECT_EQ(cut, c.cut);
    }
}

// A Zip64 end record, its locator exactly 20 bytes before the classic end
// record, and an entry whose sizes and offset live in extra 0x0001.
TEST(ZipDirectory, Zip64RecordsAndExtraField)
{
    std::string data = "zip64 member data";
    // 24 bytes hold size, compressed size and local header offset, in that order. A value is
    // expected here for each classic field that is all ones, so this must match the three declared
    // fields below. The data is stored, hence equal sizes.
    std::string zip64_extra = le16(1) + le16(24) + le64(data.size()) + le64(data.size()) + le64(0);
    Builder b;
    b.add({.name = "big.bin", .data = data, .central_extra = zip64_extra,
           .declared_size = 0xFFFFFFFF, .declared_csize = 0xFFFFFFFF, .declared_offset = 0xFFFFFFFF});
    std::string classic = b.build();
    size_t end = classic.size() - 22;
    uint32_t cd_size = uint32_t(end - classic.find(std::string("PK\1\2", 4)));
    // The directory ends where the classic end record began, so its offset is that position less
    // its size.
    uint64_t cd_offset = end - cd_size;
    // 44 is the record's size without its first 12 bytes, the signature and this size field: 56 -
    // 12.
    std::string z64 = le32(0x06064b50) + le64(44) + le16(45) + le16(45) + le32(0) + le32(0) +
                      le64(1) + le64(1) + le64(cd_size) + le64(cd_offset);
    // Points at end, where the Zip64 record starts once the classic record has been cut off.
    std::string locator = le32(0x07064b50) + le32(0) + le64(end) + le32(1);
    // All-ones fields carry no values of their own and send the reader to the Zip64 record.
    std::string all_ones = le32(0x06054b50) + le16(0xFFFF) + le16(0xFFFF) + le16(0xFFFF) +
                           le16(0xFFFF) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le16(0);
    std::string bytes = classic.substr(0, end) + z64 + locator + all_ones;

    zip::Directory dir;
    ASSERT_EQ(read(bytes, dir), Result::ok);
    ASSERT_EQ(dir.entries.size(), 1u);
    EXPECT_EQ(dir.entries[0].size, data.size());
    std::string out;
    EXPECT_EQ(decode(bytes, 0, out), Result::ok);
    EXPECT_EQ(out, data);

    // Without the locator the all-ones record cannot be read.
    std::string no_locator = classic.substr(0, end) + z64 + std::string(20, '\0') + all_ones;
    EXPECT_EQ(read(no_locator, dir), Result::not_archive);
    // An entry claiming Zip64 sizes without the extra field.
    Builder lying;
    lying.add({.name = "x", .data = "x", .declared_size = 0xFFFFFFFF});
    EXPECT_EQ(read(lying.build(), dir), Result::not_archive);

    // Zip64 offsets near 2^64 wrap when the local header's size is added;
    // the entry must still count as lying past the directory. Otherwise it
    // sorts last and lifts the data limit of the member before it.
    for (uint64_t offset : {~uint64_t(0), ~uint64_t(0) - 15, ~uint64_t(0) - 29}) {
        SCOPED_TRACE(offset);
        Builder wrap;
        wrap.add({.name = "a", .data = "aaaa"});
        // Only the offset is all ones, so the extra record holds that one value. With the 30 fixed
        // bytes of a local header added, the three offsets wrap to 29, 14 and 0, which look like
        // valid small positions.
        wrap.add({.name = "b", .data = "b", .central_extra = le16(1) + le16(8) + le64(offset),
                  .declared_offset = 0xFFFFFFFF});
        EXPECT_EQ(read(wrap.build(), dir), Result::not_archive);
    }
}

TEST(ZipNames, DecodingRule)
{
    // The trail byte 0x5C equals a backslash. Separators may therefore be changed only after
    // decoding: in "dir\" the 0x5C becomes "/", inside 表 it must survive.
    const std::string cp932_hyou = "\x95\x5C\x8E\xA6.txt";   // 表示.txt, 0x5C as trail byte
    const std::string utf8_hyou = "表示.txt";
    struct Case {
        const char* name;
        std::string raw;
        uint16_t flags;
        uint8_t host;
        std::string extra;
        std::string want;
        // Which rule supplied the name. In the 0x94 rows "." cannot follow that byte in CP932 and
        // the byte alone is not UTF-8, so either a matching extra record or CP437 has to give ö.
        zip::NameSource source;
    } cases[] = {
        {"flag bit 11", utf8_hyou, 0x800, 0, "", utf8_hyou, zip::NameSource::utf8_flag},
        {"cp932 from Windows", "dir\\" + cp932_hyou, 0, 0, "", "dir/" + utf8_hyou,
         zip::NameSource::legacy},
        {"cp932 trail byte 0x7C is no '|'", "\x83\x7C.txt", 0, 0, "", "ポ.txt",
         zip::NameSource::legacy},
        {"unicode extra with matching CRC", "File \x94.txt", 0, 0,
         unicode_path_extra("File \x94.txt", "File ö.txt"), "File ö.txt",
         zip::NameSource::unicode_extra},
        {"unicode extra for another name is ignored", cp932_hyou, 0, 0,
         unicode_path_extra("other", "wrong.txt"), utf8_hyou, zip::NameSource::legacy},
        {"UTF-8 from a Unix tool without the flag", utf8_hyou, 0, 3, "", utf8_hyou,
         zip::NameSource::utf8_unix},
        {"neither cp932 nor UTF-8 falls back to cp437", "File \x94.txt", 0, 0, "", "File ö.txt",
         zip::NameSource::legacy},
        {"truncated extra record is skipped", cp932_hyou, 0, 0, le16(0x7075) + le16(40) + "\1ab",
         utf8_hyou, zip::NameSource::legacy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zip::NameSource source;
        // The truncated record claims 40 bytes and has 3, so reading it as stated would run past
        // the extra field.
        EXPECT_EQ(zip::decode_name(c.raw, c.flags, c.host, c.extra, &source), c.want);
        EXPECT_EQ(source, c.source);
    }
}

// Directory, symlink and read-only flags from the attributes of each host.
TEST(ZipDirectory, EntryKindsFromAttributes)
{
    // Hosts 3 and 19 keep a Unix mode in the upper 16 bits, hosts 0 and 11 use the DOS bits below.
    // doslink has a link's mode on host 0, where it must be ignored. The mode of "notype/" has no
    // type bits, so the trailing slash decides.
    struct Case {
        const char* name;
        uint8_t host;
        uint32_t external;
        bool dir, link, read_only;
    } cases[] = {
        {"dosdir", 0, 0x10, true, false, false},
        {"dosfile", 0, 0x21, false, false, true},
        {"ntfsdir", 11, 0x10, true, false, false},
        {"unixdir", 3, 0040755u << 16, true, false, false},
        {"unixlink", 3, 0120777u << 16, false, true, false},
        {"macoslink", 19, 0120755u << 16, false, true, false},
        {"doslink", 0, (0120777u << 16) | 0x20, false, false, false},
        {"notype/", 3, 0644u << 16, true, false, false},
        {"unixfile", 3, (0100444u << 16) | 1, false, false, true},
    };
    Builder b;
    for (const Case& c : cases) b.add({.name = c.name, .data = "", .host = c.host, .external = c.external});
    zip::Directory dir;
    ASSERT_EQ(read(b.build(), dir), Result::ok);
    // Entries come back in the order they were added, so one index serves both lists.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(dir.entries[i].is_directory, cases[i].dir);
        EXPECT_EQ(dir.entries[i].is_symlink, cases[i].link);
        EXPECT_EQ(dir.entries[i].read_only, cases[i].read_only);
    }
}

TEST(ZipTimes, ExtendedAndNtfsTimesWinOverDos)
{
    // File times count 100 ns steps from 1601: (978307200 + 11644473600) * 10000000 =
    // 126227808000000000.
    const uint64_t k2001 = (978307200ull + 11644473600ull) * 10000000ull;   // 2001-01-01 UTC
    // Five bytes: a flag byte whose bit 0 says a modification time is present, then that time in
    // Unix seconds.
    std::string ut = le16(0x5455) + le16(5) + "\1" + le32(978307200);
    // The offsets 7, 8 and 9 tell modified, accessed and created apart, and tell the NTFS time
    // from the extended one for the same second.
    std::string ntfs = le16(0x000A) + le16(32) + le32(0) + le16(1) + le16(24) + le64(k2001 + 7) +
                       le64(k2001 + 8) + le64(k2001 + 9);
    Builder b;
    b.add({.name = "dos", .data = ""});
    b.add({.name = "ut", .data = "", .central_extra = ut});
    // Carries both records, with the extended time first. The +7 expected below shows that the
    // NTFS time wins.
    b.add({.name = "ntfs", .data = "", .central_extra = ut + ntfs});
    zip::Directory dir;
    ASSERT_EQ(read(b.build(), dir), Result::ok);
    EXPECT_EQ(dir.entries[0].modified, zip::dos_to_filetime(0x5A21, 0x6000));
    // Rules out that the comparison above passed because both conversions gave 0.
    EXPECT_NE(dir.entries[0].modified, 0u);
    EXPECT_EQ(dir.entries[1].modified, k2001);
    EXPECT_EQ(dir.entries[2].modified, k2001 + 7);
    EXPECT_EQ(dir.entries[2].created, k2001 + 9);
}

// Each kind of damaged or lying member gives its own result.
TEST(ZipMember, DamagedAndLyingMembers)
{
    std::string text = "The quick brown fox jumps over the lazy dog. " + std::string(3000, 'q');
    struct Case {
        const char* name;
        // Fields not named take the builder's values, so each row breaks one thing. Without a
        // method the data is stored, and its two sizes then have to agree.
        Member member;
        Result want;
    } cases[] = {
        {"good deflate", {.name = "m", .data = text, .method = 8}, Result::ok},
        {"bad CRC", {.name = "m", .data = text, .method = 8, .declared_crc = 1}, Result::data_error},
        {"size declared smaller", {.name = "m", .data = text, .method = 8, .declared_size = 100},
         Result::data_error},
        {"size declared larger", {.name = "m", .data = text, .method = 8,
                                  .declared_size = int64_t(text.size() + 1)}, Result::data_error},
        {"compressed size short", {.name = "m", .data = text, .method = 8, .declared_csize = 10},
         Result::data_error},
        {"stored sizes disagree", {.name = "m", .data = text, .declared_size = 10},
         Result::data_error},
        {"compressed size past the directory", {.name = "m", .data = text, .declared_size = 100000,
                                                .declared_csize = 100000}, Result::limit_exceeded},
        {"encrypted", {.name = "m", .data = text, .flags = 1}, Result::unsupported},
        {"LZMA", {.name = "m", .data = text, .method = 14}, Result::unsupported},
        {"strong encryption", {.name = "m", .data = text, .flags = 0x41}, Result::unsupported},
        {"ratio bomb", {.name = "m", .data = text, .method = 8, .declared_size = 0x7FFFFFFF},
         Result::limit_exceeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.add(c.member);
        std::string out;
        Result r = decode(b.build(), 0, out);
        EXPECT_EQ(r, c.want);
        if (r != Result::ok) {
            // A failing member may have delivered part of its output, but not more than the real
            // data, whatever size it declares.
            EXPECT_LE(out.size(), c.member.data.size());
        }
    }
    // Raw bytes that are not a deflate stream.
    Builder bad;
    // Added as stored so that the bytes go in unchanged; the method is switched to 8 afterwards.
    // The first byte 0xFF already asks for block type 3, which deflate does not have.
    bad.add({.name = "m", .data = "\xff\xfe\xfd\xfc not deflate at all"});
    std::string raw = bad.build();
    raw[8] = 8;   // local method
    // The method is at offset 8 in a local header and 10 in a central one. Both are patched so
    // that the headers agree and the stream itself is what fails.
    raw[raw.find(std::string("PK\1\2", 4)) + 10] = 8;   // central method
    std::string out;
    EXPECT_EQ(decode(raw, 0, out), Result::data_error);
}

// The bomb check refuses only what the method can never produce: a genuine
// member of zeros, deflated near deflate's limit of 1032:1, still extracts,
// while the same data declared a little larger than that limit is refused.
TEST(ZipMember, RepetitiveDataIsNoBomb)
{
    const std::string zeros(80u << 20, '\0');
    // The compressed size is needed here to compute a declared size just past the limit further
    // down.
    const int64_t compressed = static_cast<int64_t>(raw_deflate(zeros).size());
    ASSERT_GT(int64_t(zeros.size()) / compressed, 1000);   // what a 1000:1 rule refused

    Builder real;
    real.add({.name = "zeros", .data = zeros, .method = 8});
    std::string out;
    EXPECT_EQ(decode(real.build(), 0, out), Result::ok);
    EXPECT_EQ(out.size(), zeros.size());

    Builder lying;
    // One step over the limit: the compressed size times the highest ratio plus one. The stream is
    // the same as above, so the declared size is all that can cause the refusal.
    lying.add({.name = "zeros", .data = zeros, .method = 8,
               .declared_size = compressed * int64_t(zip::max_ratio(8) + 1)});
    EXPECT_EQ(decode(lying.build(), 0, out), Result::limit_exceeded);
}

// Data descriptors follow the data; the directory's values are used.
TEST(ZipMember, DataDescriptorsInEveryForm)
{
    std::string text(5000, 'd');
    std::string packed = raw_deflate(text);
    uint32_t crc = crc32_of(text);
    struct Case {
        const char* name;
        // The forms take 16, 12 and 24 bytes, so a reader that assumed one fixed length would lose
        // its place in the others.
        std::string descriptor;
    } cases[] = {
        {"with signature", le32(0x08074b50) + le32(crc) + le32(uint32_t(packed.size())) + le32(5000)},
        {"without signature", le32(crc) + le32(uint32_t(packed.size())) + le32(5000)},
        {"Zip64 sizes", le32(0x08074b50) + le32(crc) + le64(packed.size()) + le64(5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        // Flag 8 announces a descriptor, and the local header's sizes are zero. A decoder that
        // took them from there would see an empty member.
        b.add({.name = "streamed", .data = text, .method = 8, .flags = 8, .after_data = c.descriptor,
               .zero_local_sizes = true});
        b.add({.name = "next", .data = "after the descriptor"});
        std::string bytes = b.build();
        std::string out;
        EXPECT_EQ(decode(bytes, 0, out), Result::ok);
        EXPECT_EQ(out, text);
        // This member starts behind the descriptor, so it shows that those extra bytes do not
        // disturb what follows.
        EXPECT_EQ(decode(bytes, 1, out), Result::ok);
    }
}

// Entries that share or overlap bytes (the overlapping-file bomb) and
// entries that point where no local header is. Each entry's result is
// exact: overlaps give limit_exceeded.
TEST(ZipMember, OverlappingAndMisplacedEntries)
{
    std::string payload(2000, 'p');
    struct Case {
        const char* name;
        std::vector<Member> members;
        // One result per member, in archive order, so that a damaged entry is seen to leave its
        // neighbours' results alone where they are sound.
        std::vector<Result> want;
    } cases[] = {
        {"two entries share one local header",
         {{.name = "one", .data = payload, .method = 8},
          {.name = "two", .data = "x", .declared_offset = 0},
          {.name = "three", .data = "y"}},
         {Result::limit_exceeded, Result::data_error, Result::ok}},
        {"data runs over the next member's header",
         {{.name = "big", .data = payload, .declared_size = 2000 + 30 + 5 + 4,
           .declared_csize = 2000 + 30 + 5 + 4},
          {.name = "small", .data = "tiny"}},
         {Result::limit_exceeded, Result::ok}},
        {"offset into the middle of data",
         {{.name = "a", .data = "aaaa"}, {.name = "b", .data = "bbbb", .declared_offset = 3}},
         {Result::limit_exceeded, Result::data_error}},
    };
    // A member's data must end before the next entry's offset. The big member declares 2000 + 30 +
    // 5 + 4 = 2039 bytes, which is its data plus the header, name and data of the next one. It
    // stays short of the directory and is caught just by its neighbour. Offset 3 lies inside the
    // first local header, which leaves that first entry no room at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        for (const Member& m : c.members) b.add(m);
        std::string bytes = b.build();
        for (size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE(i);
            std::string out;
            EXPECT_EQ(decode(bytes, i, out), c.want[i]);
        }
    }
}

namespace {

// Deflate bit streams by hand: values LSB first, Huffman codes MSB first.
class BitWriter {
public:
    // For header fields and extra bits, which deflate stores lowest bit first.
    void bits(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i) bit((value >> i) & 1);
    }
    // For Huffman codes, which deflate stores highest bit first. Using bits() for them would write
    // a different symbol.
    void code(uint32_t code, int n)
    {
        for (int i = n - 1; i >= 0; --i) bit((code >> i) & 1);
    }
    // Fixed-code literal/length symbol.
    void symbol(int s)
    {
        // The fixed table of deflate: 'a' (97) becomes 0x30 + 97 = 0x91 in 8 bits, end of block
        // (256) is 0 in 7 bits, and 285 is 0xC0 + 5 = 0xC5 in 8 bits.
        if (s < 144) code(0x30 + s, 8);
        else if (s < 256) code(0x190 + s - 144, 9);
        else if (s < 280) code(s - 256, 7);
        else code(0xC0 + s - 280, 8);
    }
    // Header, padding to a full byte, then the length and its complement. The data must fit the
    // 16-bit length, so at most 65535 bytes. It can be appended directly because the 32 length
    // bits leave the writer on a byte boundary.
    void stored(const std::string& data, bool final)
    {
        bits(final ? 1 : 0, 1);
        bits(0, 2);
        while (used_ != 0) bit(0);
        bits(uint32_t(data.size()), 16);
        bits(uint32_t(data.size()) ^ 0xFFFF, 16);
        out += data;
    }
    std::string out;

private:
    void bit(uint32_t b)
    {
        if (used_ == 0) out.push_back(0);
        out.back() = char(uint8_t(out.back()) | (b << used_));
        used_ = (used_ + 1) % 8;
    }
    // Bits taken in the last byte of out. 0 means the next bit opens a new byte, which is also the
    // state before anything is written.
    int used_ = 0;
};

} // namespace

// What sets deflate64 apart from deflate, and its failures.
TEST(ZipDeflate64, LongLengthsFarDistancesAndDamage)
{
    BitWriter long_length;   // 'a', then length 3 + 1000 at distance 1
    long_length.bits(1, 1);
    long_length.bits(1, 2);
    long_length.symbol('a');
    // In deflate this code means length 258 with no extra bits. Deflate64 gives it base 3 and 16
    // extra bits, so 1000 makes a length of 1003 and 1004 bytes in all with the first 'a'.
    long_length.symbol(285);
    long_length.bits(1000, 16);
    long_length.code(0, 5);
    long_length.symbol(256);

    std::string history;
    // A period of 251 does not divide the usual window sizes, so copying from a wrong distance,
    // such as 32768, gives other bytes.
    for (int i = 0; i < 33000; ++i) history.push_back(char(i % 251));
    BitWriter far;           // a match 32769 bytes back (distance code 30)
    far.stored(history, false);
    far.bits(1, 1);
    far.bits(1, 2);
    far.symbol(257);
    // Code 30 starts at distance 32769 and has 14 extra bits, all zero here. Plain deflate ends at
    // 32768.
    far.code(30, 5);
    far.bits(0, 14);
    far.symbol(256);
    // 33000 - 32769 = 231, so the three copied bytes are those at positions 231 to 233.
    std::string far_out = history + history.substr(history.size() - 32769, 3);

    BitWriter before_start;  // a match with nothing written yet
    before_start.bits(1, 1);
    before_start.bits(1, 2);
    // Length 3 at distance 1 while the output is still empty, so there is nothing to copy from.
    before_start.symbol(257);
    before_start.code(0, 5);
    before_start.symbol(256);

    BitWriter bad_type;
    bad_type.bits(1, 1);
    bad_type.bits(3, 2);

    std::string bad_stored = "\x01\x05\x00\x00\x00hello";   // NLEN is not ~LEN

    struct Case {
        const char* name;
        std::string stream;
        int64_t declared_size;
        Result want;
        std::string output;
    } cases[] = {
        {"length code 285 has 16 extra bits", long_length.out, 1004, Result::ok, std::string(1004, 'a')},
        {"distance code 30", far.out, int64_t(far_out.size()), Result::ok, far_out},
        {"distance before the start", before_start.out, 3, Result::data_error, ""},
        {"block type 3", bad_type.out, 1, Result::data_error, ""},
        {"stored length check", bad_stored, 5, Result::data_error, ""},
        {"truncated", long_length.out.substr(0, long_length.out.size() - 2), 1004, Result::data_error, ""},
        {"past the declared size", long_length.out, 1003, Result::data_error, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        uint32_t crc = crc32_of(c.output);
        // The finished stream goes in as the data of a method 9 member, and size and CRC are
        // declared by hand because they describe the decoded output. Failing rows expect an error
        // from the stream or the size, so their CRC is just 0.
        b.add({.name = "m", .data = c.stream, .method = 9, .declared_size = c.declared_size,
               .declared_crc = c.want == Result::ok ? int64_t(crc) : 0});
        std::string out;
        EXPECT_EQ(decode(b.build(), 0, out), c.want);
        if (c.want == Result::ok) {
            EXPECT_EQ(out, c.output);
        } else {
            // Output must stop at the declared size even though the stream would go on, as in the
            // row that declares 1003 for 1004 bytes.
            EXPECT_LE(out.size(), size_t(c.declared_size));
        }
    }
}

namespace {

class FailingSink : public common::ByteSink {
public:
    explicit FailingSink(size_t limit) : limit_(limit) {}
    bool write(const uint8_t*, size_t n) override
    {
        written += n;
        return written <= limit_;
    }
    size_t written = 0;

private:
    size_t limit_;
};

} // namespace

// Large members are checksummed and written on a second thread; results
// and write failures must come out the same as for small ones.
TEST(ZipMember, LargeAndSmallMembersFailAlike)
{
    std::string large;
    for (size_t i = 0; large.size() < (9u << 20); ++i) large += std::to_string(i) + ",";
    const std::string small(5000, 's');
    for (const std::string* data : {static_cast<const std::string*>(&large), &small}) {
        SCOPED_TRACE(data->size());
        struct Case {
            const char* name;
            int64_t crc;        // -1: the right one
            size_t sink_limit;  // bytes the sink takes before failing
            Result want;
        } cases[] = {
            {"good", -1, SIZE_MAX, Result::ok},
            {"bad CRC", 12345, SIZE_MAX, Result::data_error},
            {"sink fails", -1, data->size() / 2, Result::write_error},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Builder b;
            b.add({.name = "m", .data = *data, .method = 8, .declared_crc = c.crc});
            std::string bytes = b.build();
            common::MemoryFile file(bytes);
            zip::Directory dir;
            std::string why;
            ASSERT_EQ(zip::read_directory(file, dir, why), Result::ok);
            FailingSink sink(c.sink_limit);
            EXPECT_EQ(zip::decode_member(file, dir.entries[0], sink, why), c.want) << why;
            if (c.want == Result::ok) {
                EXPECT_EQ(sink.written, data->size());
            }
        }
    }
}
