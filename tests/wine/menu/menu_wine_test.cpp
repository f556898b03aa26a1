// 圧縮(&A) and 解凍(&K) of a running himo.exe, through the real open-file
// dialog: a path is typed into its file-name box and Enter pressed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive.h"
#include <dlgs.h>

namespace {

constexpr wchar_t kDialogTitle[] = L"ファイルを選択して下さい。";

// Chooses the menu item, waits for the open-file dialog, types the path into
// its file-name box (cmb13) and presses Enter; then waits for the job.
void choose_file(drive::Himo& himo, wchar_t mnemonic, const std::wstring& path)
{
    himo.menu(mnemonic);
    HWND dialog = drive::wait_window([&] { return drive::find_window(himo.pid(), kDialogTitle); });
    ASSERT_NE(dialog, nullptr) << "no open-file dialog";
    ASSERT_NE(GetDlgItem(dialog, cmb13), nullptr);
    // Every call starts in c:\, and the read-only box is hidden.
    EXPECT_NE(drive::text_of(GetDlgItem(dialog, cmb2)).find(L"(C:)"), std::wstring::npos);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, chx1)));
    // The file-type box shows the first pair of the command's filter, and
    // holds exactly its pairs: the filter ends where its two NULs say.
    EXPECT_EQ(drive::text_of(GetDlgItem(dialog, cmb1)),
              mnemonic == L'a' ? L"全てのファイル (*.*)" : L"ＬＨＡ圧縮 (*.lzh)");
    const std::vector<std::wstring> types =
        mnemonic == L'a' ? std::vector<std::wstring>{L"全てのファイル (*.*)"}
                         : std::vector<std::wstring>{L"ＬＨＡ圧縮 (*.lzh)", L"ＺＩＰ圧縮 (*.zip)"};
    std::vector<std::wstring> listed;
    HWND type_box = GetDlgItem(dialog, cmb1);
    const LRESULT count = SendMessageW(type_box, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t item[256] = {};
        if (SendMessageW(type_box, CB_GETLBTEXTLEN, i, 0) < 255)
            SendMessageW(type_box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        listed.push_back(item);
    }
    EXPECT_EQ(listed, types);
    SendMessageW(GetDlgItem(dialog, cmb13), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    SetForegroundWindow(dialog);
    drive::press(VK_RETURN);
    ASSERT_TRUE(drive::wait_until([&] { return !IsWindow(dialog); })) << "dialog did not close";
    ASSERT_TRUE(drive::settle(himo.main()));
}

// The text of the message box the job shows, closed again; empty when none.
std::wstring take_message(drive::Himo& himo)
{
    HWND box = drive::after_job_message_box(himo.pid());
    if (!box) return {};
    std::wstring text = drive::message_text(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    drive::wait_until([&] { return !IsWindow(box); });
    return text;
}

bool is_lha_archive(const std::string& bytes)
{
    return bytes.size() > 7 && bytes.compare(2, 3, "-lh") == 0 && bytes[6] == '-';
}

class MenuCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!drive::built(L"unlha32.dll") || !drive::built(L"unzip32.dll"))
            GTEST_SKIP() << "unlha32.dll and unzip32.dll are not built";
    }
};

// Compress in a folder with a Japanese name, then extract the result as
// a.lzh (the LHA way), as A.LZH (the ZIP way, which fails) and a ZIP archive.
TEST_F(MenuCommands, CompressAndExtractThroughTheDialog)
{
    drive::Sandbox root(L"menu");
    ASSERT_TRUE(root.made());
    std::wstring folder = root / L"日本語フォルダ\\";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::string memo = "a memo to pack\r\n";
    ASSERT_TRUE(drive::write_file(folder + L"memo.txt", memo));
    ASSERT_TRUE(drive::write_file(folder + L"notes.txt", "notes\r\n"));
    ASSERT_TRUE(CopyFileW((drive::here() + L"menu-fixture.zip").c_str(),
                          (folder + L"b.zip").c_str(), FALSE));

    drive::Himo himo(root);
    ASSERT_TRUE(himo.started());

    {
        SCOPED_TRACE("compress memo.txt");
        choose_file(himo, L'a', folder + L"memo.txt");
        EXPECT_EQ(take_message(himo), L"");
        EXPECT_TRUE(drive::wait_until([&] { return drive::exists(folder + L"memo.lzh"); }));
        EXPECT_TRUE(is_lha_archive(drive::read_file(folder + L"memo.lzh")));
    }
    {
        SCOPED_TRACE("a name typed without extension gets .txt");
        choose_file(himo, L'a', folder + L"notes");
        EXPECT_EQ(take_message(himo), L"");
        EXPECT_TRUE(drive::wait_until([&] { return drive::exists(folder + L"notes.lzh"); }));
        EXPECT_TRUE(is_lha_archive(drive::read_file(folder + L"notes.lzh")));
    }
    ASSERT_TRUE(CopyFileW((folder + L"memo.lzh").c_str(), (folder + L"a.lzh").c_str(), FALSE));
    // A second folder, so that the upper-case name is not the same file as
    // a.lzh on a case-blind file system.
    std::wstring upper = root / L"upper\\";
    ASSERT_TRUE(CreateDirectoryW(upper.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((folder + L"memo.lzh").c_str(), (upper + L"A.LZH").c_str(), FALSE));
    {
        SCOPED_TRACE("extract a.lzh the LHA way");
        choose_file(himo, L'k', folder + L"a.lzh");
        EXPECT_EQ(take_message(himo), L"");
        EXPECT_TRUE(drive::wait_until([&] { return drive::exists(folder + L"a\\memo.txt"); }));
        EXPECT_EQ(drive::read_file(folder + L"a\\memo.txt"), memo);
    }
    {
        SCOPED_TRACE("extract A.LZH the ZIP way");
        choose_file(himo, L'k', upper + L"A.LZH");
        EXPECT_EQ(take_message(himo), L"解凍に失敗しました");
        EXPECT_FALSE(drive::exists(upper + L"A\\memo.txt"));
    }
    {
        SCOPED_TRACE("extract b.zip the ZIP way");
        choose_file(himo, L'k', folder + L"b.zip");
        EXPECT_EQ(take_message(himo), L"");
        std::string hello;
        for (int i = 0; i < 20; ++i) hello += "hello from zip\n";
        EXPECT_TRUE(drive::wait_until([&] { return drive::exists(folder + L"b\\hello.txt"); }));
        EXPECT_EQ(drive::read_file(folder + L"b\\hello.txt"), hello);
    }
    EXPECT_TRUE(himo.close());
    if (HasFailure()) root.keep();
}

// Cancelling the dialog ends the command: no library call, no message, and
// the program goes on working.
TEST(MenuCancel, CancelDoesNothing)
{
    drive::Sandbox root(L"menu-cancel");
    drive::Himo himo(root);
    ASSERT_TRUE(himo.started());
    for (wchar_t mnemonic : {L'a', L'k'}) {
        SCOPED_TRACE(mnemonic == L'a' ? "compress" : "extract");
        himo.menu(mnemonic);
        HWND dialog = drive::wait_window([&] { return drive::find_window(himo.pid(), kDialogTitle); });
        ASSERT_NE(dialog, nullptr);
        SetForegroundWindow(dialog);
        drive::press(VK_ESCAPE);
        ASSERT_TRUE(drive::wait_until([&] { return !IsWindow(dialog); }));
        ASSERT_TRUE(drive::settle(himo.main()));
        EXPECT_EQ(drive::find_message_box(himo.pid()), nullptr);
        EXPECT_TRUE(himo.running());
        EXPECT_TRUE(IsWindowEnabled(himo.main()));
    }
    EXPECT_TRUE(himo.close());
    // A job run with the still empty record would have packed into ".lzh"
    // in the program's working folder.
    EXPECT_FALSE(drive::exists(root / L".lzh"));
    if (HasFailure()) root.keep();
}

} // namespace
