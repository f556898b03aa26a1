// DLL loading where the archivers are not beside the program: a copy in the
// current folder or on PATH is never loaded, a DLL that lacks the entries is
// refused, and either way the user gets a message and nothing crashes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archiver.h"
#include "archive/drop.h"
#include "archive/jobs.h"
#include "common/unique_win.h"
#include "support/winfiles.h"

namespace {

// The fakes, built beside the binding test in a sibling folder.
std::wstring planted_folder()
{
    return testsup::exe_folder() + L"..\\fake-archivers\\";
}

struct Shown {
    std::wstring text;
    std::wstring caption;
};

TEST(Loading, CurrentFolderAndPathAreNotSearched)
{
    const std::wstring planted = planted_folder();
    ASSERT_NE(GetFileAttributesW((planted + L"unlha32.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));
    std::wstring path = planted + L";";
    wchar_t old_path[32767];
    const DWORD n = GetEnvironmentVariableW(L"PATH", old_path, 32767);
    if (n > 0 && n < 32767) path += old_path;
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", path.c_str()));

    archive::ArchiverApi api = archive::system_archivers();
    EXPECT_FALSE(api.lha.get_file_count("C:\\x.lzh").has_value());
    EXPECT_FALSE(api.lha.command(0, "l x", nullptr, 0).has_value());
    EXPECT_EQ(GetModuleHandleW(L"unlha32.dll"), nullptr);

    // The plain search order would have taken the planted copy.
    const common::UniqueModule control(LoadLibraryW(L"unlha32.dll"));
    EXPECT_TRUE(control);
}

TEST(Loading, MissingOrIncompleteLibraryGivesMessageAndNoJob)
{
    // unzip32.dll beside this program exports neither UnZip nor
    // UnZipGetFileCount; unlha32.dll is missing.
    ASSERT_NE(GetFileAttributesW((testsup::exe_folder() + L"unzip32.dll").c_str()),
              INVALID_FILE_ATTRIBUTES);
    std::vector<Shown> shown;
    auto sink = [&shown](std::wstring_view t, std::wstring_view cap, unsigned) {
        shown.push_back({std::wstring(t), std::wstring(cap)});
    };
    archive::ArchiverApi api = archive::system_archivers();
    EXPECT_FALSE(api.zip.get_file_count("C:\\a.zip").has_value());

    JobRecord job;
    archive::handle_drop(job, {L"C:\\doc\\a.zip"}, settings::SettingsStore{}, api, sink, 0);
    archive::zipextract(job, settings::SettingsStore{}, api, sink, 0);
    archive::lhaextract(job, settings::SettingsStore{}, api, sink, 0);
    const wchar_t* expected[] = {L"unlha32.dll を読み込めません。", L"unzip32.dll を読み込めません。",
                                 L"unlha32.dll を読み込めません。"};
    ASSERT_EQ(shown.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(shown[i].text, expected[i]);
        EXPECT_EQ(shown[i].caption, L"ヒモトキ");
    }
}

} // namespace
