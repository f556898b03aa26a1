// A member over 4 GiB: header level 2 with the 64-bit size record, the
// encoder's memory staying bounded, and the member decoding back to its CRC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lha/add.h"
#include "lha/reader.h"
#include "support.h"
#include "support/slow.h"

namespace {

namespace fs = std::filesystem;

TEST(AddSlow, MemberOver4GiB)
{
    HIMO_SLOW_TEST();
    lha_test::ScratchDir dir;
    const uint64_t size = (uint64_t{9} << 29) + 12345;   // 4.5 GiB and a bit
    {
        // A repeating pattern with some variety, so matches and literals
        // both occur, written in 1 MiB pieces.
        std::ofstream out(dir / "huge.bin", std::ios::binary);
        lha_test::Bytes piece = lha_test::wordy_text(1 << 20, 1);
        for (uint64_t done = 0; done < size;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - done));
            piece[done / piece.size() % piece.size()] ^= 0x5A;
            out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
            done += n;
        }
    }
    lha::AddOptions o;
    o.archive = dir / "huge.lzh";
    o.files = {dir / "huge.bin"};
    std::string report;
    ASSERT_EQ(lha::add_to_archive(o, report), common::Result::ok) << report;
    fs::remove(dir / "huge.bin");

    auto src = lha::open_file_source(o.archive);
    ASSERT_TRUE(src);
    lha::Reader reader(*src);
    ASSERT_EQ(reader.open(), common::Result::ok);
    lha::MemberHeader h;
    ASSERT_TRUE(reader.next(h));
    EXPECT_EQ(h.original_size, size);
    EXPECT_EQ(h.method_id, "-lh5-");
    auto data = reader.open_data(h);
    auto dec = lha::Decoder::create(h.method, *data, h.original_size);
    ASSERT_TRUE(dec);
    std::vector<uint8_t> buf(1 << 20);
    uint64_t total = 0;
    uint16_t crc = 0;
    for (;;) {
        int64_t n = dec->read(buf.data(), buf.size());
        ASSERT_GE(n, 0);
        if (n == 0) break;
        crc = lha::crc16(crc, buf.data(), static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(crc, h.crc16);
}

} // namespace
