// The real unlha32.dll and unzip32.dll beside this program, driven through
// the binding and the drop handler: a file in a Japanese folder with blanks
// is packed, the archive unpacked again, and a ZIP archive unpacked.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archiver.h"
#include "archive/drop.h"
#include "archive/jobs.h"
#include "support/files.h"
#include "support/winfiles.h"

namespace fs = std::filesystem;

namespace {

// Where under `folder` a file of this name ended up; empty when nowhere.
fs::path find_file(const fs::path& folder, const std::wstring& name)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file() && it->path().filename().wstring() == name) return it->path();
    }
    return {};
}

class RoundTrip : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetACP(), 932u);
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        root_ = std::wstring(temp) + L"ヒモトキ 往復 " + std::to_wstring(GetCurrentProcessId()) +
                L"\\";
        fs::remove_all(root_);
        ASSERT_TRUE(fs::create_directories(root_));
        window_ = CreateWindowExW(0, L"STATIC", L"ヒモトキ", WS_OVERLAPPED, 0, 0, 100, 100,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
    }

    void TearDown() override
    {
        if (window_ != nullptr) DestroyWindow(window_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void drop(const std::wstring& path, const settings::SettingsStore& store = {})
    {
        archive::handle_drop(job_, {path}, store, api_,
                             [this](std::wstring_view text, std::wstring_view, unsigned) {
                                 shown_.emplace_back(text);
                             },
                             reinterpret_cast<uintptr_t>(window_));
    }

    std::wstring root_;
    HWND window_ = nullptr;
    archive::ArchiverApi api_ = archive::system_archivers();
    JobRecord job_;
    std::vector<std::wstring> shown_;
};

TEST_F(RoundTrip, PackAndUnpackInJapaneseFolderWithBlanks)
{
    const std::wstring folder = root_ + L"文書 フォルダ\\";
    ASSERT_TRUE(fs::create_directories(folder));
    std::string content;
    for (int i = 0; i < 200; ++i) content += "line " + std::to_string(i) + " ソフト表示\r\n";
    {
        std::ofstream out(fs::path(folder + L"メモ 1.txt"), std::ios::binary);
        out << content;
    }

    // Not an archive of either kind: packed beside it.
    drop(folder + L"メモ 1.txt");
    EXPECT_TRUE(shown_.empty()) << testing::PrintToString(shown_);
    ASSERT_TRUE(fs::is_regular_file(folder + L"メモ 1.lzh"));

    // The real libraries were the ones beside this program.
    HMODULE lha = GetModuleHandleW(L"unlha32.dll");
    ASSERT_NE(lha, nullptr);
    wchar_t loaded[MAX_PATH];
    const DWORD n = GetModuleFileNameW(lha, loaded, MAX_PATH);
    EXPECT_EQ(_wcsicmp(std::wstring(loaded, n).c_str(), (testsup::exe_folder() + L"unlha32.dll").c_str()),
              0);

    // The archive is recognised by content and unpacked into a folder named
    // after it, here under an output folder from the settings.
    const std::wstring out = root_ + L"出力 先\\";
    ASSERT_TRUE(fs::create_directories(out));
    drop(folder + L"メモ 1.lzh", settings::SettingsStore{L"", out, L"", L""});
    EXPECT_TRUE(shown_.empty()) << testing::PrintToString(shown_);
    EXPECT_EQ(job_.folder, out);
    const fs::path unpacked = find_file(out + L"メモ 1", L"メモ 1.txt");
    ASSERT_FALSE(unpacked.empty());
    EXPECT_EQ(testsup::read_file(unpacked), content);
}

TEST_F(RoundTrip, ZipIsUnpackedThroughTheZipLibrary)
{
    const std::wstring zip = root_ + L"書庫 フォルダ\\受信 1.zip";
    ASSERT_TRUE(fs::create_directories(root_ + L"書庫 フォルダ"));
    fs::copy_file(testsup::exe_folder() + L"archive-roundtrip.zip", zip);

    drop(zip);
    EXPECT_TRUE(shown_.empty()) << testing::PrintToString(shown_);
    const std::wstring target = root_ + L"書庫 フォルダ\\受信 1";
    const fs::path readme = find_file(target, L"readme.txt");
    const fs::path memo = find_file(target, L"日本語 メモ.txt");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(memo.empty());
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "hello zip\r\n";
    EXPECT_EQ(testsup::read_file(readme), expected);
    std::string memo_expected;
    for (int i = 0; i < 10; ++i) memo_expected += "\x83\x71\x83\x82\x83\x67\x83\x4c\r\n";
    EXPECT_EQ(testsup::read_file(memo), memo_expected);
}

// A failure result from a real library reaches the user.
TEST_F(RoundTrip, BrokenArchiveShowsTheFailure)
{
    const std::wstring folder = root_ + L"壊れ た\\";
    ASSERT_TRUE(fs::create_directories(folder));
    {
        std::ofstream out(fs::path(folder + L"x.lzh"), std::ios::binary);
        out << "not an archive at all";
    }
    archive::split_dropped_path(job_, folder + L"x.lzh");
    archive::lhaextract(job_, settings::SettingsStore{}, api_,
                        [this](std::wstring_view text, std::wstring_view, unsigned) {
                            shown_.emplace_back(text);
                        },
                        reinterpret_cast<uintptr_t>(window_));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], L"解凍に失敗しました");
}

} // namespace
