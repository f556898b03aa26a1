// The chooser splitter with the system's own ANSI conversion (code page 932
// here): the dialog's file offset counts bytes, and a bad offset is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "archive/jobrecord.h"

namespace {

TEST(ChooserSplitterAnsi, OffsetCountsCodePageBytes)
{
    ASSERT_EQ(GetACP(), 932u);
    const struct {
        const wchar_t* file;
        const wchar_t* title;
        unsigned offset;
        const wchar_t* folder;   // nullptr: refused
        const wchar_t* basename;
    } cases[] = {
        {L"C:\\文書\\memo.txt", L"memo.txt", 8, L"C:\\文書\\", L"memo"},
        {L"C:\\ソフト\\表.txt", L"表.txt", 10, L"C:\\ソフト\\", L"表"},
        {L"C:\\日本語 フォルダ\\a b.c.txt", L"a b.c.txt", 19, L"C:\\日本語 フォルダ\\", L"a b.c"},
        {L"C:\\文書\\memo.txt", L"memo.txt", 4, nullptr, nullptr},     // inside 文
        {L"C:\\文書\\memo.txt", L"memo.txt", 257, nullptr, nullptr},   // past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::wstring file = c.file;
        file.resize(256, L'\0');
        std::wstring title = c.title;
        title.resize(256, L'\0');
        JobRecord job;
        job.folder = L"old";
        const bool accepted = archive::split_chosen_file(job, file, title, c.offset);
        if (c.folder == nullptr) {
            EXPECT_FALSE(accepted);
            EXPECT_EQ(job.folder, L"old");
            continue;
        }
        ASSERT_TRUE(accepted);
        EXPECT_EQ(job.folder, c.folder);
        EXPECT_EQ(job.basename, c.basename);
        EXPECT_EQ(job.fullpath, c.file);
    }
}

} // namespace
