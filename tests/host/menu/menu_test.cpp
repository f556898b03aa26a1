// The Compress and Extract commands with a fake dialog and fake archivers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/menu.h"
#include "common/text.h"

namespace {

using archive::DialogAnswer;
using archive::kBufferTooSmall;   // FNERR_BUFFERTOOSMALL

// Other codes of CommDlgExtendedError (cderr.h) a failed dialog gives.
constexpr uint32_t kDialogFailure = 0xFFFF;     // CDERR_DIALOGFAILURE
constexpr uint32_t kInvalidFileName = 0x3002;   // FNERR_INVALIDFILENAME
constexpr uint32_t kRegisterMsgFail = 0x000C;   // CDERR_REGISTERMSGFAIL

// Drives the Compress and Extract commands from a scripted dialog answer to the command text that
// reaches an archiver library. A bench holds the job, the settings and the fakes, and hands them
// to the command as one context. The fakes log each library call, message and dialog filter, and
// the tests compare those logs and the job record afterwards. The dialog answer must be set before
// a command runs, and the logs grow over several commands on one bench.
struct Call {
    char library;   // 'L' unlha32, 'Z' unzip32
    std::wstring command;
};

struct Shown {
    std::wstring text;
    std::wstring caption;
};

// A main window's worth of state, with both libraries faked.
struct Bench {
    JobRecord job;
    settings::SettingsStore settings;
    archive::ArchiverApi api;
    std::vector<Call> calls;
    std::vector<Shown> shown;
    std::vector<std::wstring> filters;
    DialogAnswer answer;
    // What both fake libraries return. At 0 the commands show no message; a test sets another
    // value to make the job fail.
    int32_t result = 0;
    // This lambda, like the dialog and the library fakes, captures the address of its bench. A
    // copied bench would go on writing to the logs of the first one, so each test builds its own
    // in place.
    archive::MessageSink sink = [this](std::wstring_view text, std::wstring_view caption, unsigned) {
        shown.push_back({std::wstring(text), std::wstring(caption)});
    };
    archive::FileDialog dialog = [this](std::wstring_view filter) {
        filters.emplace_back(filter);
        return answer;
    };

    Bench()
    {
        // Builds either fake from its letter. The inner lambdas capture that letter by value,
        // since they run long after this constructor has returned.
        auto library = [this](char which) {
            archive::ArchiverLibrary l;
            l.file_name = which == 'L' ? L"unlha32.dll" : L"unzip32.dll";
            l.command = [this, which](uintptr_t, const char* command, char*, uint32_t) {
                // The command arrives as ANSI bytes and is widened here, so the expected texts can
                // be written as wide literals, Japanese folder names included.
                calls.push_back({which, common::ansi_to_wide(command)});
                return std::optional<int32_t>(result);
            };
            // Any call fails the test by itself, without a check in each test. The -1 only gives
            // the caller something to go on with.
            l.get_file_count = [this](const char*) {
                ADD_FAILURE() << "the menu commands never probe";
                return std::optional<int32_t>(-1);
            };
            return l;
        };
        api.lha = library('L');
        api.zip = library('Z');
    }

    archive::MenuContext context() { return {job, settings, api, sink, dialog, 0x1234}; }

    // The offset is where the file name starts, counted in ANSI bytes and not in wide characters.
    // C:\文書\memo.txt needs 8, as each of the two kanji takes two bytes, while the wide string has
    // only 6 characters before the name.
    void choose(std::wstring file, std::wstring title, uint16_t offset)
    {
        answer = DialogAnswer{true, 0, std::move(file), std::move(title), offset};
    }
};

// The patterns of a filter, read as the dialog reads it: description and
// pattern pairs, each value ended by a NUL, up to an empty value (the NUL
// that ends the string). Each description names its pattern in brackets.
std::vector<std::wstring> offered_patterns(std::wstring_view filter)
{
    std::vector<std::wstring> values;
    while (!filter.empty()) {
        size_t nul = filter.find(L'\0');
        if (nul == std::wstring_view::npos || nul == 0) {
            ADD_FAILURE() << "a value without its NUL, or an empty one inside the filter";
            return {};
        }
        values.emplace_back(filter.substr(0, nul));
        filter.remove_prefix(nul + 1);
    }
    std::vector<std::wstring> patterns;
    EXPECT_EQ(values.size() % 2, 0u) << "a description without its pattern";
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        EXPECT_NE(values[i].find(L"(" + values[i + 1] + L")"), std::wstring::npos) << i;
        patterns.push_back(values[i + 1]);
    }
    return patterns;
}

TEST(MenuCommands, ChosenFileGoesTheWayItsNameSays)
{
    struct Case {
        const char* name;
        bool extract;
        std::wstring file, title;
        uint16_t offset;
        char library;
        std::wstring command;
    };
    const Case cases[] = {
        {"compress any file", false, L"C:\\doc\\memo.txt", L"memo.txt", 7, 'L',
         L"a \"C:\\doc\\memo.lzh\" \"C:\\doc\\memo.txt\""},
        {"compress, folder cut by ANSI bytes", false, L"C:\\文書\\memo.txt", L"memo.txt", 8, 'L',
         L"a \"C:\\文書\\memo.lzh\" \"C:\\文書\\memo.txt\""},
        {"compress an .lzh is still compress", false, L"C:\\a.lzh", L"a.lzh", 3, 'L',
         L"a \"C:\\a.lzh\" \"C:\\a.lzh\""},
        {"extract a.lzh the LHA way", true, L"C:\\doc\\a.lzh", L"a.lzh", 7, 'L',
         L"x -d1 -y1 \"C:\\doc\\a.lzh\" \"C:\\doc\\a\"\\ *.*"},
        {"extract A.LZH the ZIP way", true, L"C:\\doc\\A.LZH", L"A.LZH", 7, 'Z',
         L"-x -o -q \"C:\\doc\\A.LZH\" \"C:\\doc\\A\\\" *.*"},
        {"extract a.Lzh the ZIP way", true, L"C:\\a.Lzh", L"a.Lzh", 3, 'Z',
         L"-x -o -q \"C:\\a.Lzh\" \"C:\\a\\\" *.*"},
        {"extract a.zip the ZIP way", true, L"C:\\doc\\a.zip", L"a.zip", 7, 'Z',
         L"-x -o -q \"C:\\doc\\a.zip\" \"C:\\doc\\a\\\" *.*"},
        {"extract another type the ZIP way", true, L"C:\\doc\\b.txt", L"b.txt", 7, 'Z',
         L"-x -o -q \"C:\\doc\\b.txt\" \"C:\\doc\\b\\\" *.*"},
        {"extract, name only .lzh", true, L"C:\\x\\.lzh", L".lzh", 5, 'L',
         L"x -d1 -y1 \"C:\\x\\.lzh\" \"C:\\x\\\"\\ *.*"},
        {"extract, .lzh inside the folder name", true, L"C:\\a.lzh\\b.zip", L"b.zip", 9, 'Z',
         L"-x -o -q \"C:\\a.lzh\\b.zip\" \"C:\\a.lzh\\b\\\" *.*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.job.cancel = 1;   // left over from an earlier cancelled command
        b.choose(c.file, c.title, c.offset);
        if (c.extract)
            archive::menukaitou_click(b.context());
        else
            archive::menuayuku_click(b.context());
        ASSERT_EQ(b.calls.size(), 1u);
        EXPECT_EQ(b.calls[0].library, c.library);
        EXPECT_EQ(b.calls[0].command, c.command);
        EXPECT_TRUE(b.shown.empty());
        EXPECT_EQ(b.job.cancel, 0);
        EXPECT_EQ(b.job.fullpath, c.file);
        ASSERT_EQ(b.filters.size(), 1u);
        EXPECT_EQ(b.job.filter, b.filters[0]);
        // Compress offers every file, Extract the two archive types.
        const std::vector<std::wstring> offered =
            c.extract ? std::vector<std::wstring>{L"*.lzh", L"*.zip"}
                      : std::vector<std::wstring>{L"*.*"};
        EXPECT_EQ(offered_patterns(b.filters[0]), offered);
    }
}

TEST(MenuCommands, FailedJobShowsItsMessage)
{
    // An LHA archive named A.LZH is handed to the ZIP library, which fails.
    Bench b;
    // The library did run and returned a failure, which is a different path from a dialog that
    // yields no file.
    b.result = 3;
    b.choose(L"C:\\doc\\A.LZH", L"A.LZH", 7);
    archive::menukaitou_click(b.context());
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.calls[0].library, 'Z');
    ASSERT_EQ(b.shown.size(), 1u);
    EXPECT_EQ(b.shown[0].text, L"解凍に失敗しました");
    EXPECT_EQ(b.shown[0].caption, L"ヒモトキ");
}

TEST(MenuCommands, NoFileMeansNoJob)
{
    struct Case {
        const char* name;
        DialogAnswer answer;
        std::wstring message_part;   // empty: no message at all
    };
    const Case cases[] = {
        {"cancelled", {false, 0, L"", L"", 0}, L""},
        {"path too long for the buffer", {false, kBufferTooSmall, L"", L"", 0}, L"0x3003"},
        {"dialog failed to start", {false, kDialogFailure, L"", L"", 0}, L"0xFFFF"},
        {"offset at the end of the path", {true, 0, L"C:\\ab", L"ab", 5}, L"C:\\ab"},
        {"offset past the end of the path", {true, 0, L"C:\\表示\\x", L"x", 257}, L"C:\\表示\\x"},
        {"offset inside a double-byte character", {true, 0, L"C:\\表示\\x.txt", L"x.txt", 4}, L"C:\\表示\\x.txt"},
    };
    for (const auto& c : cases) {
        for (bool extract : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (extract ? ", extract" : ", compress"));
            Bench b;
            b.job = {L"C:\\old\\prev.txt", L"C:\\old\\", L"prev", L"", 0};
            b.answer = c.answer;
            if (extract)
                archive::menukaitou_click(b.context());
            else
                archive::menuayuku_click(b.context());
            EXPECT_TRUE(b.calls.empty());
            EXPECT_EQ(b.job.cancel, 1);
            // The previous job survives a command that got no file.
            EXPECT_EQ(b.job.fullpath, L"C:\\old\\prev.txt");
            EXPECT_EQ(b.job.folder, L"C:\\old\\");
            EXPECT_EQ(b.job.basename, L"prev");
            if (c.message_part.empty()) {
                EXPECT_TRUE(b.shown.empty());
            } else {
                ASSERT_EQ(b.shown.size(), 1u);
                EXPECT_NE(b.shown[0].text.find(c.message_part), std::wstring::npos);
                EXPECT_EQ(b.shown[0].caption, L"ヒモトキ");
            }
        }
    }
}

// One folder setting applies to each command, and it moves only the output: memo.txt is still read
// from C:\doc while memo.lzh goes to d:\arc. Both commands share one bench, so the calls are
// checked in the order they were made.
TEST(MenuCommands, OutputFolderSettingsApply)
{
    Bench b;
    b.settings.abasyo = L"d:\\arc\\";
    b.settings.kbasyo = L"d:\\out\\";
    b.choose(L"C:\\doc\\memo.txt", L"memo.txt", 7);
    archive::menuayuku_click(b.context());
    b.choose(L"C:\\doc\\a.zip", L"a.zip", 7);
    archive::menukaitou_click(b.context());
    ASSERT_EQ(b.calls.size(), 2u);
    EXPECT_EQ(b.calls[0].command, L"a \"d:\\arc\\memo.lzh\" \"C:\\doc\\memo.txt\"");
    EXPECT_EQ(b.calls[1].command, L"-x -o -q \"C:\\doc\\a.zip\" \"d:\\out\\a\\\" *.*");
}

TEST(DialogFailureText, NamesTheCodeInHex)
{
    EXPECT_NE(archive::dialog_failure_text(kBufferTooSmall).find(L"0x3003"), std::wstring::npos);
    EXPECT_NE(archive::dialog_failure_text(kBufferTooSmall),
              archive::dialog_failure_text(kInvalidFileName));
    EXPECT_NE(archive::dialog_failure_text(kRegisterMsgFail).find(L"0x000C"), std::wstring::npos);
}

} // namespace
