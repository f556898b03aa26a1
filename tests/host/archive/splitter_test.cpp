// The drop splitter and the chooser splitter.
#include <gtest/gtest.h>

#include <string>

#include "archive/jobrecord.h"

namespace {

struct DropCase {
    const wchar_t* path;
    const wchar_t* folder;
    const wchar_t* basename;
};

TEST(DropSplitter, CutsFolderAndBaseName)
{
    const DropCase cases[] = {
        {L"C:\\doc\\memo.txt", L"C:\\doc\\", L"memo"},
        {L"C:\\doc\\a.b.lzh", L"C:\\doc\\", L"a.b"},
        {L"C:\\doc\\README", L"C:\\doc\\", L"README"},
        {L"C:\\doc\\.lzh", L"C:\\doc\\", L""},
        {L"C:\\doc\\memo.", L"C:\\doc\\", L"memo"},
        {L"C:\\doc\\a.b.", L"C:\\doc\\", L"a"},
        // No separator: no folder, the whole path is the name.
        {L"memo.txt", L"", L"memo"},
        {L"README", L"", L"README"},
        {L".lzh", L"", L""},
        // Dots in folder names are never taken for the extension.
        {L"C:\\v1.2\\README", L"C:\\v1.2\\", L"README"},
        {L"C:\\a.b\\.", L"C:\\a.b\\", L""},
        // A trailing separator leaves an empty name.
        {L"C:\\doc\\", L"C:\\doc\\", L""},
        {L"d:\\", L"d:\\", L""},
        {L"", L"", L""},
        {L"C:\\文書\\メモ 1.txt", L"C:\\文書\\", L"メモ 1"},
        {L"\\\\server\\share\\x.tar.gz", L"\\\\server\\share\\", L"x.tar"},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "path #" << (&c - cases));
        JobRecord job;
        archive::split_dropped_path(job, c.path);
        EXPECT_EQ(job.fullpath, c.path);
        EXPECT_EQ(job.folder, c.folder);
        EXPECT_EQ(job.basename, c.basename);
    }
}

TEST(DropSplitter, KeepsFilterAndCancelAndOverwritesOldPaths)
{
    JobRecord job;
    job.filter = std::wstring(L"*.lzh\0*.lzh\0", 12);
    job.cancel = 1;
    job.fullpath = L"C:\\old\\old.txt";
    job.folder = L"C:\\old\\";
    job.basename = L"old";
    archive::split_dropped_path(job, L"README");
    EXPECT_EQ(job.fullpath, L"README");
    EXPECT_EQ(job.folder, L"");
    EXPECT_EQ(job.basename, L"README");
    EXPECT_EQ(job.filter, std::wstring(L"*.lzh\0*.lzh\0", 12));
    EXPECT_EQ(job.cancel, 1);
}

// The scan counts with 16 bits; a separator-free run beyond that range must
// neither read outside the path nor lose characters.
TEST(DropSplitter, RunLongerThanCounterStaysInsidePath)
{
    const std::wstring path = L"C:" + std::wstring(40000, L'x') + L".txt";
    JobRecord job;
    archive::split_dropped_path(job, path);
    EXPECT_EQ(job.fullpath, path);
    EXPECT_EQ(job.folder.size(), path.size() - 32767);
    EXPECT_EQ(job.folder, path.substr(0, job.folder.size()));
    EXPECT_EQ(job.basename, std::wstring(32767 - 4, L'x'));
}

// What the open-file dialog hands back: buffers padded with NULs.
std::wstring dialog_buffer(const std::wstring& text)
{
    std::wstring buffer = text;
    buffer.resize(256, L'\0');
    return buffer;
}

struct ChooserCase {
    const wchar_t* file;
    const wchar_t* title;
    unsigned offset;   // bytes of the file's CP932 form
    const wchar_t* folder;
    const wchar_t* basename;
};

TEST(ChooserSplitter, CutsFolderByAnsiBytes)
{
    const ChooserCase cases[] = {
        {L"C:\\doc\\memo.txt", L"memo.txt", 7, L"C:\\doc\\", L"memo"},
        // C:\ is 3 bytes, 文書 4, the separator 1.
        {L"C:\\文書\\memo.txt", L"memo.txt", 8, L"C:\\文書\\", L"memo"},
        // ソ and 表 end in byte 0x5C, the code of "\".
        {L"C:\\ソフト\\表.txt", L"表.txt", 10, L"C:\\ソフト\\", L"表"},
        // Only the last dot goes, even when it ends the name.
        {L"C:\\doc\\a.b.", L"a.b.", 7, L"C:\\doc\\", L"a.b"},
        {L"C:\\doc\\a.b.lzh", L"a.b.lzh", 7, L"C:\\doc\\", L"a.b"},
        {L"C:\\doc\\.lzh", L".lzh", 7, L"C:\\doc\\", L""},
        // A name without a dot is its own base name.
        {L"C:\\doc\\README", L"README", 7, L"C:\\doc\\", L"README"},
        {L"c:\\x", L"x", 3, L"c:\\", L"x"},
    };
    for (const ChooserCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case #" << (&c - cases));
        JobRecord job;
        job.filter = L"F";
        job.cancel = 0;
        ASSERT_TRUE(archive::split_chosen_file(job, dialog_buffer(c.file),
                                               dialog_buffer(c.title), c.offset));
        EXPECT_EQ(job.fullpath, c.file);
        EXPECT_EQ(job.folder, c.folder);
        EXPECT_EQ(job.basename, c.basename);
        EXPECT_EQ(job.filter, L"F");
        EXPECT_EQ(job.cancel, 0);
    }
}

TEST(ChooserSplitter, RefusesOffsetsOutsideThePath)
{
    struct Refused {
        const wchar_t* file;
        unsigned offset;
    };
    const Refused cases[] = {
        {L"C:\\doc\\memo.txt", 15},    // at the end: no name left
        {L"C:\\doc\\memo.txt", 257},   // past the end, as a cut-off long path gives
        {L"C:\\文書\\memo.txt", 4},     // between the two bytes of 文
        {L"C:\\한\\memo.txt", 5},       // no CP932 form
        {L"", 0},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(testing::Message() << "case #" << (&c - cases));
        JobRecord job;
        job.fullpath = L"C:\\old\\old.txt";
        job.folder = L"C:\\old\\";
        job.basename = L"old";
        EXPECT_FALSE(archive::split_chosen_file(job, dialog_buffer(c.file),
                                                dialog_buffer(L"memo.txt"), c.offset));
        EXPECT_EQ(job.fullpath, L"C:\\old\\old.txt");
        EXPECT_EQ(job.folder, L"C:\\old\\");
        EXPECT_EQ(job.basename, L"old");
    }
}

} // namespace
