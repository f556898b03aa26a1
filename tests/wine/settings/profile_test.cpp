// The settings file through the real private-profile functions (ANSI code
// page 932): whole values however long, defaults, and the write order.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/text.h"
#include "settings/inifile.h"
#include "settings/iniget.h"
#include "settings/iniput.h"

namespace fs = std::filesystem;

namespace {

class Profile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(L"C:\\himo-settings-test") /
               (std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = settings::ini_path(dir_.wstring());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove(dir_.parent_path(), ec);   // only when no other test uses it
    }
    void write_raw(const std::string& bytes) {
        std::ofstream(fs::path(path_), std::ios::binary) << bytes;
    }
    std::string read_raw() {
        std::ifstream in(fs::path(path_), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
    std::wstring path_;
};

std::wstring folder_of_bytes(size_t bytes, bool wide) {
    // "c:\" then filler up to the length, ending in "\" as the dialog makes
    // folders. The wide filler is 表 (95 5C in CP932: a trail byte that
    // looks like "\").
    std::wstring s = L"c:\\";
    size_t used = 3;
    while (used + (wide ? 2 : 1) + 1 <= bytes) {
        s += wide ? L'表' : L'a';
        used += wide ? 2 : 1;
    }
    while (used + 1 < bytes) { s += L'b'; ++used; }
    if (bytes > 3) s += L'\\';
    return s;
}

// A value is read back whole, whatever its length; the first read uses a
// 50-byte buffer, so lengths around 49 bytes and long ones matter.
TEST_F(Profile, LongFolderValuesAreReadWhole) {
    for (bool wide : {false, true}) {
        for (size_t bytes : {4u, 48u, 49u, 50u, 51u, 60u, 97u, 98u, 99u, 100u, 101u, 300u}) {
            std::wstring value = folder_of_bytes(bytes, wide);
            auto ansi = common::wide_to_ansi(value);
            ASSERT_TRUE(ansi);
            SCOPED_TRACE(testing::Message() << (wide ? "CP932 " : "ASCII ") << ansi->size()
                                            << " bytes");
            // Written by hand, as a user editing the file would.
            write_raw("[user]\r\nabasyo=" + *ansi + "\r\n");
            EXPECT_EQ(settings::iniget(L"user", L"abasyo", L"", path_), value);
            // And through our own writer.
            fs::remove(path_);
            settings::iniput(L"user", L"kbasyo", value, path_);
            EXPECT_EQ(settings::iniget(L"user", L"kbasyo", L"", path_), value);
        }
    }
}

TEST_F(Profile, MissingFileKeyOrValue) {
    EXPECT_EQ(settings::iniget(L"xy", L"top", L"0", path_), L"0") << "no file";
    write_raw("[user]\r\nabasyo=\r\n");
    EXPECT_EQ(settings::iniget(L"user", L"abasyo", L"x", path_), L"") << "empty value";
    EXPECT_EQ(settings::iniget(L"user", L"kbasyo", L"dflt", path_), L"dflt") << "no key";
    EXPECT_EQ(settings::iniget(L"xy", L"top", L"0", path_), L"0") << "no section";

    settings::SettingsStore s{L"old", L"old", L"old", L"old"};
    settings::load_all(s, path_);
    EXPECT_EQ(s.abasyo, L"");
    EXPECT_EQ(s.kbasyo, L"");
    EXPECT_EQ(s.top, L"0");
    EXPECT_EQ(s.left, L"0");
}

TEST_F(Profile, EmptyValueWritesTheKeyWithNothingAfterTheSign) {
    settings::SettingsStore s;
    s.abasyo = L"";
    s.kbasyo = L"c:\\work\\out\\";
    settings::save_folders(s, path_);
    std::string raw = read_raw();
    EXPECT_NE(raw.find("abasyo=\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("kbasyo=c:\\work\\out\\\r\n"), std::string::npos) << raw;
}

TEST_F(Profile, KeysAreWrittenInTheirOrder) {
    settings::SettingsStore s{L"c:\\a\\", L"c:\\k\\", L" 5520", L"-300"};
    settings::save_position(s, path_);
    settings::save_folders(s, path_);
    std::string raw = read_raw();
    auto top = raw.find("top="), left = raw.find("left=");
    auto a = raw.find("abasyo="), k = raw.find("kbasyo=");
    ASSERT_NE(top, std::string::npos);
    ASSERT_NE(left, std::string::npos);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(k, std::string::npos);
    EXPECT_LT(top, left);
    EXPECT_LT(a, k);

    settings::SettingsStore back;
    settings::load_all(back, path_);
    EXPECT_EQ(back.abasyo, s.abasyo);
    EXPECT_EQ(back.kbasyo, s.kbasyo);
    EXPECT_EQ(back.left, L"-300");
    // Windows keeps the blank of " 5520" in the file; both Windows and Wine
    // drop it on reading.
    EXPECT_EQ(back.top, L"5520");
}

TEST_F(Profile, TextWithNoAnsiFormIsNotWritten) {
    settings::iniput(L"user", L"abasyo", L"c:\\\U0001F600\\", path_);
    EXPECT_EQ(settings::iniget(L"user", L"abasyo", L"none", path_), L"none");
}

} // namespace
