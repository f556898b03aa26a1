// unzip32.dll through LoadLibraryW and GetProcAddress, as the program binds
// it: the extract command line round trip in Japanese folders with blanks,
// the probe, result codes and the output buffer's bounds.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/unique_win.h"
#include "support/winfiles.h"

namespace {

using UnZipFn = int(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD);
using UnZipGetFileCountFn = int(WINAPI*)(LPCSTR);

std::wstring module_folder() { return testsup::exe_folder(); }

std::string to_ansi(const std::wstring& w) { return common::wide_to_ansi(w).value_or(std::string()); }

std::string read_wide(const std::wstring& path) { return testsup::read_wide(path).value_or("<missing>"); }

void write_wide(const std::wstring& path, const std::string& bytes)
{
    ASSERT_TRUE(testsup::write_wide(path, bytes));
}

using testsup::remove_tree;

uint32_t crc32_of(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put16(std::string& s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A ZIP of stored members with UTF-8 names (flag bit 11), made here.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string out, central;
    for (const auto& [name, data] : members) {
        uint32_t offset = uint32_t(out.size()), crc = crc32_of(data), size = uint32_t(data.size());
        auto common_fields = [&](std::string& s) {
            put16(s, 0x800);   // flags: UTF-8 names
            put16(s, 0);       // stored
            put32(s, 0);       // DOS time and date
            put32(s, crc);
            put32(s, size);
            put32(s, size);
            put16(s, uint32_t(name.size()));
            put16(s, 0);       // extra
        };
        put32(out, 0x04034b50);
        put16(out, 20);
        common_fields(out);
        out += name;
        out += data;
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        common_fields(central);
        put16(central, 0);   // comment
        put32(central, 0);   // disk, internal attributes
        put32(central, 0x20);
        put32(central, offset);
        central += name;
    }
    uint32_t at = uint32_t(out.size());
    out += central;
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, uint32_t(members.size()));
    put16(out, uint32_t(members.size()));
    put32(out, uint32_t(central.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

class Unzip32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        dll_.reset(LoadLibraryW(L"unzip32.dll"));
        ASSERT_TRUE(dll_);
        unzip_ = reinterpret_cast<UnZipFn>(reinterpret_cast<void*>(GetProcAddress(dll_.get(), "UnZip")));
        count_ = reinterpret_cast<UnZipGetFileCountFn>(
            reinterpret_cast<void*>(GetProcAddress(dll_.get(), "UnZipGetFileCount")));
        ASSERT_NE(unzip_, nullptr);
        ASSERT_NE(count_, nullptr);

        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root_ = std::wstring(temp) + L"himo zip テスト " + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(root_.c_str(), nullptr);
        folder_ = root_ + L"\\入力 フォルダ表\\";
        CreateDirectoryW(folder_.c_str(), nullptr);
        archive_ = folder_ + L"アーカイブ 表示.zip";
        ASSERT_TRUE(CopyFileW((module_folder() + L"zipfixtures\\japanese.zip").c_str(),
                              archive_.c_str(), FALSE));
    }
    void TearDown() override
    {
        remove_tree(root_);
        dll_.reset();
    }

    // The program's line: -x -o -q "fullpath" "folder\basename\" *.*
    std::string extract_line(const std::wstring& archive, const std::wstring& dest_folder,
                             const std::wstring& basename)
    {
        return to_ansi(L"-x -o -q \"" + archive + L"\" \"" + dest_folder + basename + L"\\\" *.*");
    }

    common::UniqueModule dll_;
    UnZipFn unzip_ = nullptr;
    UnZipGetFileCountFn count_ = nullptr;
    std::wstring root_, folder_, archive_;
};

TEST_F(Unzip32, ProgramsCommandLineExtractsIntoAJapaneseFolder)
{
    std::string line = extract_line(archive_, folder_, L"アーカイブ 表示");
    char empty[1] = "";
    EXPECT_EQ(unzip_(nullptr, line.c_str(), empty, 0), 0);

    std::wstring dest = folder_ + L"アーカイブ 表示\\";
    std::string soft;
    for (int i = 0; i < 50; ++i) soft += to_ansi(L"ソフトの表示\r\n");
    EXPECT_EQ(read_wide(dest + L"表示\\ソフト.txt"), soft);
    EXPECT_EQ(read_wide(dest + L"日本語 ファイル.txt"), "中身は UTF-8\n");
    EXPECT_EQ(read_wide(dest + L"empty.txt"), "");
    DWORD attrs = GetFileAttributesW((dest + L"表示").c_str());
    EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY));

    // The read-only attribute and the DOS time (local time) are restored.
    std::wstring read_only = dest + L"読取専用.txt";
    EXPECT_EQ(read_wide(read_only), "read only\r\n");
    attrs = GetFileAttributesW(read_only.c_str());
    EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY));
    common::UniqueHandle h(CreateFileW((dest + L"empty.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    FILETIME written, local;
    SYSTEMTIME when;
    ASSERT_TRUE(GetFileTime(h.get(), nullptr, nullptr, &written));
    h.reset();
    FileTimeToLocalFileTime(&written, &local);
    FileTimeToSystemTime(&local, &when);
    EXPECT_EQ(when.wYear, 2024);
    EXPECT_EQ(when.wMonth, 5);
    EXPECT_EQ(when.wDay, 6);
    EXPECT_EQ(when.wHour, 7);
    EXPECT_EQ(when.wMinute, 8);
    EXPECT_EQ(when.wSecond, 10);

    // Run again over the files: -o replaces them, the read-only one too,
    // through a temporary.
    EXPECT_EQ(unzip_(nullptr, line.c_str(), empty, 0), 0);
    EXPECT_EQ(read_wide(dest + L"日本語 ファイル.txt"), "中身は UTF-8\n");
    EXPECT_EQ(read_wide(read_only), "read only\r\n");

    // Without -o the existing files are kept and the call fails.
    std::string keep = to_ansi(L"-x -q \"" + archive_ + L"\" \"" + dest + L"\" *.*");
    write_wide(dest + L"empty.txt", "changed");
    EXPECT_EQ(unzip_(nullptr, keep.c_str(), empty, 0), 6);   // write_error
    EXPECT_EQ(read_wide(dest + L"empty.txt"), "changed");
}

// Names that leave the destination the Windows ways: drive, root and UNC
// prefixes are dropped and the rest lands inside; ".." is refused after the
// harmless members are written. A device name and a stream are names
// Windows cannot hold: they land under the names they map to.
TEST_F(Unzip32, HostileNamesStayInside)
{
    std::wstring archive = folder_ + L"危険 な.zip";
    ASSERT_TRUE(CopyFileW((module_folder() + L"zipfixtures\\hostile.zip").c_str(), archive.c_str(), FALSE));
    std::string line = extract_line(archive, folder_, L"危険 な");
    char out[1024];
    EXPECT_EQ(unzip_(nullptr, line.c_str(), out, sizeof out), 7) << out;   // unsafe_path

    std::wstring dest = folder_ + L"危険 な\\";
    EXPECT_EQ(read_wide(dest + L"first.txt"), "first.txt");
    EXPECT_EQ(read_wide(dest + L"last.txt"), "last.txt");
    EXPECT_EQ(read_wide(dest + L"Windows\\drive.txt"), "C:\\Windows\\drive.txt");
    EXPECT_EQ(read_wide(dest + L"root.txt"), "\\root.txt");
    EXPECT_EQ(read_wide(dest + L"unc.txt"), "\\\\server\\share\\unc.txt");
    EXPECT_EQ(read_wide(dest + L"_CON.txt"), "CON.txt");
    EXPECT_EQ(read_wide(dest + L"name.txt_stream"), "name.txt:stream");
    for (const wchar_t* name : {L"up1.txt", L"up2.txt"}) {
        EXPECT_EQ(GetFileAttributesW((folder_ + name).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW((root_ + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // Only the two archives and the new folder are beside the archive.
    std::vector<std::wstring> beside;
    WIN32_FIND_DATAW fd;
    common::UniqueFind h(FindFirstFileW((folder_ + L"*").c_str(), &fd));
    ASSERT_TRUE(h);
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") beside.push_back(name);
    } while (FindNextFileW(h.get(), &fd));
    EXPECT_EQ(beside.size(), 3u);
    // Inside: first, last, Windows\, root, unc, _CON, name.txt_stream and
    // nothing more (no stream, no file "name.txt").
    std::vector<std::wstring> inside;
    h.reset(FindFirstFileW((dest + L"*").c_str(), &fd));
    ASSERT_TRUE(h);
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") inside.push_back(name);
    } while (FindNextFileW(h.get(), &fd));
    EXPECT_EQ(inside.size(), 7u);
}

// A folder setting that ends in two separators (a drive root chosen in the
// settings dialog gives one) is used as it is.
TEST_F(Unzip32, FolderEndingInTwoSeparators)
{
    std::string line = extract_line(archive_, folder_ + L"\\", L"二重");
    char out[512];
    EXPECT_EQ(unzip_(nullptr, line.c_str(), out, sizeof out), 0) << out;
    EXPECT_EQ(read_wide(folder_ + L"二重\\日本語 ファイル.txt"), "中身は UTF-8\n");
}

// Many members go through the threaded path; two names that are one file
// on Windows keep the archive's order.
TEST_F(Unzip32, ManyMembersAndNamesThatDifferInCase)
{
    std::wstring archive = folder_ + L"多い.zip";
    ASSERT_TRUE(CopyFileW((module_folder() + L"zipfixtures\\many.zip").c_str(), archive.c_str(), FALSE));
    std::string line = extract_line(archive, folder_, L"多い");
    char out[1024];
    ASSERT_EQ(unzip_(nullptr, line.c_str(), out, sizeof out), 0) << out;
    std::wstring dest = folder_ + L"多い\\";
    for (int i = 0; i < 40; ++i) {
        wchar_t name[64];
        swprintf(name, 64, L"dir%d\\file%02d.txt", i % 4, i);
        char ascii[64];
        snprintf(ascii, sizeof ascii, "dir%d/file%02d.txt", i % 4, i);
        std::string want;
        for (int k = 0; k < 100; ++k) want += ascii;
        EXPECT_EQ(read_wide(dest + name), want) << ascii;
    }
    // Case.txt and CASE.TXT are one file on Windows: the first member keeps
    // it, the second is written under a numbered name.
    EXPECT_EQ(read_wide(dest + L"case.txt"), "first");
    EXPECT_EQ(read_wide(dest + L"CASE (2).TXT"), "second");
}

// Windows folds case beyond ASCII too: Ä.txt and ä.txt are one file. The
// earlier member keeps the name and the later one gets a numbered name,
// however the members are spread over threads; the earlier one is large, so
// it would finish last if both ran at once.
TEST_F(Unzip32, NamesThatDifferInNonAsciiCaseKeepArchiveOrder)
{
    std::vector<std::pair<std::string, std::string>> members;
    members.push_back({"\xC3\x84.txt", std::string(24 << 20, 'A')});   // Ä.txt
    for (int i = 1; i < 40; ++i) {
        if (i == 16) members.push_back({"\xC3\xA4.txt", "second"});   // ä.txt
        else members.push_back({"fill" + std::to_string(i) + ".txt", "fill"});
    }
    std::wstring archive = folder_ + L"大小.zip";
    write_wide(archive, stored_zip(members));
    std::string line = extract_line(archive, folder_, L"大小");
    char out[1024];
    ASSERT_EQ(unzip_(nullptr, line.c_str(), out, sizeof out), 0) << out;
    std::string kept = read_wide(folder_ + L"大小\\\u00C4.txt");
    EXPECT_TRUE(kept == std::string(24 << 20, 'A')) << kept.size() << " bytes: " << kept.substr(0, 16);
    EXPECT_EQ(read_wide(folder_ + L"大小\\\u00E4 (2).txt"), "second");
}

TEST_F(Unzip32, ResultCodes)
{
    char out[256];
    struct Case {
        std::wstring line;
        int want;
    } cases[] = {
        {L"-x -z \"" + archive_ + L"\"", 1},
        {L"-x -o -q", 1},
        {L"-x -o -q \"" + folder_ + L"無い.zip\" \"" + folder_ + L"out\\\" *.*", 2},
        {L"-x -o -q \"" + archive_ + L"\" \"" + folder_ + L"out\\\" 無い.*", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_ansi(c.line));
        EXPECT_EQ(unzip_(nullptr, to_ansi(c.line).c_str(), out, sizeof out), c.want);
        EXPECT_LT(std::strlen(out), sizeof out);
    }

    // A member whose data is damaged fails, and leaves no file behind.
    // The second local header is the deflated text's; flip a byte of its data.
    std::string damaged = read_wide(archive_);
    size_t header = damaged.find("PK\3\4", 4);
    ASSERT_NE(header, std::string::npos);
    auto field = [&](size_t at) { return size_t(uint8_t(damaged[at])) | size_t(uint8_t(damaged[at + 1])) << 8; };
    size_t data = header + 30 + field(header + 26) + field(header + 28);
    damaged[data + 10] ^= 0x55;
    std::wstring bad = folder_ + L"壊れ.zip";
    write_wide(bad, damaged);
    std::string line = extract_line(bad, folder_, L"壊れ");
    EXPECT_EQ(unzip_(nullptr, line.c_str(), out, sizeof out), 4);   // data error
    EXPECT_EQ(read_wide(folder_ + L"壊れ\\表示\\ソフト.txt"), "<missing>");
}

// The report is cut to the buffer, NUL-terminated, never written past it,
// and never cut inside a two-byte character.
TEST_F(Unzip32, OutputBufferBounds)
{
    std::string list = to_ansi(L"-l \"" + archive_ + L"\"");
    std::vector<char> big(4096, '\x7f');
    ASSERT_EQ(unzip_(nullptr, list.c_str(), big.data(), static_cast<DWORD>(big.size())), 0);
    size_t length = std::strlen(big.data());
    ASSERT_GT(length, 20u);
    std::string full(big.data(), length);

    for (size_t size = 1; size <= length + 1; ++size) {
        SCOPED_TRACE(size);
        std::vector<char> buf(size + 8, '\x7f');
        EXPECT_EQ(unzip_(nullptr, list.c_str(), buf.data(), static_cast<DWORD>(size)), 0);
        size_t n = std::strlen(buf.data());
        ASSERT_LT(n, size);
        EXPECT_EQ(std::string(buf.data(), n), full.substr(0, n));
        EXPECT_GE(n + 2, std::min(size - 1, length));   // at most one character dropped
        for (size_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x7f');
        // The kept text ends on a character boundary.
        size_t i = 0;
        while (i < n) i += IsDBCSLeadByte(static_cast<BYTE>(buf[i])) ? 2 : 1;
        EXPECT_EQ(i, n);
    }
    char sentinel = '\x7f';
    EXPECT_EQ(unzip_(nullptr, list.c_str(), &sentinel, 0), 0);
    EXPECT_EQ(sentinel, '\x7f');
    EXPECT_EQ(unzip_(nullptr, list.c_str(), nullptr, 100), 0);
    EXPECT_NE(unzip_(nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(Unzip32, ProbeCountsZipArchivesOnly)
{
    EXPECT_EQ(count_(to_ansi(archive_).c_str()), 5);
    std::wstring text = folder_ + L"メモ.txt";
    write_wide(text, "not an archive\r\n");
    std::wstring lzh = folder_ + L"書庫.lzh";
    write_wide(lzh, std::string("\x1f\x00-lh0-\x00\x00\x00\x00", 11) + std::string(30, '\0'));
    EXPECT_EQ(count_(to_ansi(text).c_str()), -1);
    EXPECT_EQ(count_(to_ansi(lzh).c_str()), -1);
    EXPECT_EQ(count_(to_ansi(folder_ + L"無い.zip").c_str()), -1);
    EXPECT_EQ(count_(to_ansi(root_).c_str()), -1);
    EXPECT_EQ(count_(nullptr), -1);
}

} // namespace
