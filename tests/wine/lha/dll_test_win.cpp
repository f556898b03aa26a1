// unlha32.dll through LoadLibraryW and GetProcAddress, as the program uses
// it: ANSI (CP932) command lines with Japanese, blanks and 0x5C trail bytes
// in every path, the probe, and the report buffer's bounds.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "common/unique_win.h"
#include "support/winfiles.h"

namespace {

using UnlhaFn = int(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD);
using CountFn = int(WINAPI*)(LPCSTR);

class Dll : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        module_.reset(LoadLibraryW(L"unlha32.dll"));
        ASSERT_TRUE(module_);
        unlha_ = reinterpret_cast<UnlhaFn>(reinterpret_cast<void*>(GetProcAddress(module_.get(), "Unlha")));
        count_ = reinterpret_cast<CountFn>(
            reinterpret_cast<void*>(GetProcAddress(module_.get(), "UnlhaGetFileCount")));
        ASSERT_NE(unlha_, nullptr);
        ASSERT_NE(count_, nullptr);
    }
    static void TearDownTestSuite() { module_.reset(); }

    void TearDown() override { testsup::remove_tree(top_); }

    void SetUp() override
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // 表 = 95 5C, ソ = 83 5C, 能 = 94 5C in CP932.
        top_ = std::wstring(tmp) + L"ヒモ 表示 " + std::to_wstring(GetCurrentProcessId());
        folder_ = top_ + L"\\ソフト 能力";
        CreateDirectoryW(top_.c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }

    static std::string ansi(const std::wstring& w) { return common::wide_to_ansi(w).value_or(std::string()); }

    static void write_file(const std::wstring& path, const std::string& data)
    {
        ASSERT_TRUE(testsup::write_wide(path, data));
    }

    static std::string read_file(const std::wstring& path)
    {
        return testsup::read_wide(path).value_or("<missing>");
    }

    static common::UniqueModule module_;
    static UnlhaFn unlha_;
    static CountFn count_;
    std::wstring top_;
    std::wstring folder_;
};

common::UniqueModule Dll::module_;
UnlhaFn Dll::unlha_ = nullptr;
CountFn Dll::count_ = nullptr;

// The program's two lines: compress C:\...\表 ソ.txt into 表 ソ.lzh beside it,
// then extract that archive into the folder named after it.
TEST_F(Dll, CompressThenExtractProgramLines)
{
    std::string content;
    for (int i = 0; i < 50000; ++i) content += static_cast<char>("ヒモトキ 表ソ能\r\n"[i % 18]);
    std::wstring source = folder_ + L"\\表 ソ.txt";
    std::wstring archive = folder_ + L"\\表 ソ.lzh";
    write_file(source, content);
    DeleteFileW(archive.c_str());

    std::string add = "a \"" + ansi(archive) + "\" \"" + ansi(source) + "\"";
    ASSERT_EQ(unlha_(nullptr, add.c_str(), nullptr, 0), 0);
    EXPECT_EQ(count_(ansi(archive).c_str()), 1);
    EXPECT_EQ(count_(ansi(source).c_str()), -1);

    std::string x = "x -d1 -y1 \"" + ansi(archive) + "\" \"" + ansi(folder_ + L"\\表 ソ") + "\"\\ *.*";
    char empty[4] = {'\0', 'S', 'S', 'S'};
    ASSERT_EQ(unlha_(nullptr, x.c_str(), empty, 0), 0);
    EXPECT_EQ(std::string(empty, 4), std::string("\0SSS", 4));   // size 0: never written
    EXPECT_EQ(read_file(folder_ + L"\\表 ソ\\表 ソ.txt"), content);

    // Again with -y1: replaced, still 0.
    ASSERT_EQ(unlha_(nullptr, x.c_str(), nullptr, 0), 0);
    EXPECT_EQ(read_file(folder_ + L"\\表 ソ\\表 ソ.txt"), content);
}

// Archives from another tool with Shift_JIS names whose trail bytes are 0x5C,
// extracted with the program's line into a Japanese folder.
TEST_F(Dll, ExtractsForeignShiftJisArchives)
{
    for (const wchar_t* name : {L"sjis_h0.lzh", L"sjis_h2.lzh"}) {
        SCOPED_TRACE(testing::Message() << ansi(name));
        std::wstring archive = folder_ + L"\\表 " + name;
        ASSERT_TRUE(CopyFileW((std::wstring(HIMO_LHA_FIXTURES L"/") + name).c_str(), archive.c_str(), FALSE));
        EXPECT_EQ(count_(ansi(archive).c_str()), 2);
        std::wstring out = folder_ + L"\\出力 " + name;
        std::string x = "x -d1 -y1 \"" + ansi(archive) + "\" \"" + ansi(out) + "\"\\ *.*";
        ASSERT_EQ(unlha_(nullptr, x.c_str(), nullptr, 0), 0);
        EXPECT_EQ(read_file(out + L"\\表\\ソ.txt"), "\x83\x5C\x95\x5C\x94\x5C\r\n");
        EXPECT_EQ(read_file(out + L"\\a b.txt"), "plain\r\n");
    }
}

TEST_F(Dll, ProbeRefusesNonArchives)
{
    std::wstring text = folder_ + L"\\メモ.txt";
    write_file(text, "-lh5- is not enough\r\n");
    EXPECT_EQ(count_(ansi(text).c_str()), -1);
    EXPECT_EQ(count_(ansi(folder_).c_str()), -1);
    EXPECT_EQ(count_(ansi(folder_ + L"\\無い.lzh").c_str()), -1);
    EXPECT_EQ(count_(""), -1);
}

// "MZ", zero bytes up to 64 and then empty level-0 members of 25 bytes, the
// last with a broken checksum: no archive, though every header could start
// one. The program probes each dropped file on its window's thread, so the
// answer must come at once whatever the size.
TEST_F(Dll, ProbeAnswersAtOnceOnLongBrokenChains)
{
    // Size 23, checksum, method, packed and original size 0, DOS stamp,
    // attribute, level 0, the name "a" and the CRC of no data.
    std::string member = std::string("\x17\0-lh0-", 7) + std::string(8, '\0') +
                         std::string("\0\0\x21\x5a\x20\0\x01" "a\0\0", 10);
    unsigned char sum = 0;
    for (size_t i = 2; i < member.size(); ++i) sum = static_cast<unsigned char>(sum + member[i]);
    member[1] = static_cast<char>(sum);
    std::string broken = member;
    broken[1] = static_cast<char>(sum + 1);

    for (size_t size : {size_t{64} << 10, size_t{256} << 10, size_t{30} << 20}) {
        SCOPED_TRACE(size);
        std::string bytes = "MZ" + std::string(62, '\0');
        bytes.reserve(size);
        while (bytes.size() + 2 * member.size() <= size) bytes += member;
        bytes += broken;
        std::wstring file = folder_ + L"\\鎖 " + std::to_wstring(size) + L".lzh";
        write_file(file, bytes);

        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(count_(ansi(file).c_str()), -1);
        EXPECT_LT(GetTickCount64() - start, 2000u);
    }
}

// The report is cut to the buffer, NUL-terminated, never past its size, and
// never splits a CP932 character.
TEST_F(Dll, ReportBufferBounds)
{
    std::wstring source = folder_ + L"\\表.txt";
    std::wstring archive = folder_ + L"\\表.lzh";
    write_file(source, "abc");
    DeleteFileW(archive.c_str());
    ASSERT_EQ(unlha_(nullptr, ("a \"" + ansi(archive) + "\" \"" + ansi(source) + "\"").c_str(), nullptr, 0), 0);

    std::string list = "l \"" + ansi(archive) + "\"";
    std::vector<char> big(8192, 'S');
    ASSERT_EQ(unlha_(nullptr, list.c_str(), big.data(), static_cast<DWORD>(big.size())), 0);
    std::string full(big.data());
    ASSERT_NE(full.find(ansi(L"表.txt")), std::string::npos) << full;

    for (size_t size : {full.size() + 1, full.size(), size_t{1}}) {
        SCOPED_TRACE(size);
        std::vector<char> buf(size + 8, 'S');
        ASSERT_EQ(unlha_(nullptr, list.c_str(), buf.data(), static_cast<DWORD>(size)), 0);
        std::string got(buf.data());
        EXPECT_LT(got.size(), size);
        EXPECT_EQ(full.compare(0, got.size(), got), 0);
        for (size_t i = size; i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], 'S') << "written past the size at " << i;
        }
        if (size == full.size() + 1) {
            EXPECT_EQ(got, full);
        }
    }
    // Cutting inside 表 (two bytes) keeps the character whole or drops it.
    size_t at = full.find(ansi(L"表.txt"));
    std::vector<char> cut(at + 2, 'S');
    unlha_(nullptr, list.c_str(), cut.data(), static_cast<DWORD>(at + 2));
    EXPECT_EQ(std::string(cut.data()).size(), at);
}

TEST_F(Dll, BadCommandsFail)
{
    char buf[256] = "S";
    EXPECT_NE(unlha_(nullptr, "x -q \"C:\\none.lzh\"", buf, sizeof buf), 0);
    EXPECT_NE(unlha_(nullptr, "", buf, sizeof buf), 0);
    EXPECT_NE(unlha_(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_NE(unlha_(nullptr, ("x \"" + ansi(folder_ + L"\\無い.lzh") + "\" \"" + ansi(folder_) + "\\o\"\\").c_str(),
                     buf, sizeof buf),
              0);
}

} // namespace
