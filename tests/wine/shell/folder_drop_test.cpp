// A folder dropped on the real himo.exe with the real unlha32.dll: a
// Japanese name with blanks is packed into "<name>.lzh" beside it, with its
// whole tree (an empty folder too) and no message; with the output folder
// set inside the tree, the archive lands there and is not packed into itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <memory>
#include <vector>

#include "drive.h"

namespace {

// Drops one path on the window and waits for the drop to return; the
// effect the window reported.
DWORD drop(HWND main, const std::wstring& path)
{
    drive::BackgroundDrop dropping(drive::drop_point(main), path);
    dropping.returned(60000);
    return dropping.effect();
}

// Unlha of the built library, called in this process with no window.
int unlha(const std::wstring& command, std::string* report = nullptr)
{
    static drive::ArchiverFn fn = drive::library_function(L"unlha32.dll", "Unlha");
    if (!fn) {
        ADD_FAILURE() << "unlha32.dll not loaded";
        return -1;
    }
    char buf[8192] = {};
    int r = fn(nullptr, drive::ansi(command).c_str(), buf, sizeof buf);
    if (report) *report = buf;
    return r;
}

const std::wstring kName = L"写真 フォルダ 2026";

// The dropped tree: files, a subfolder, an empty folder, a 0x5C trail byte.
void make_tree(const std::wstring& root)
{
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\表 サブ").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\空 フォルダ").c_str(), nullptr));
    ASSERT_TRUE(drive::write_file(root + L"\\メモ.txt", "memo\r\n"));
    ASSERT_TRUE(drive::write_file(root + L"\\表 サブ\\ソ.txt", std::string(20000, 'x')));
}

const std::vector<std::wstring> kTree = {L"写真 フォルダ 2026\\", L"写真 フォルダ 2026\\メモ.txt",
                                         L"写真 フォルダ 2026\\空 フォルダ\\", L"写真 フォルダ 2026\\表 サブ\\",
                                         L"写真 フォルダ 2026\\表 サブ\\ソ.txt"};

class FolderDrop : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(drive::built(L"himo.exe") && drive::built(L"unlha32.dll"));
        box_ = std::make_unique<drive::Sandbox>(L"folder-drop");
        ASSERT_TRUE(box_->made());
        folder_ = box_->path();
    }
    // Drops the tree on a running program and waits for the job and any
    // message box after it; the box's text, or empty when none came.
    std::wstring drop_and_wait(drive::Himo& himo, const std::wstring& root, const std::wstring& archive)
    {
        EXPECT_EQ(drop(himo.main(), root), static_cast<DWORD>(DROPEFFECT_COPY));
        EXPECT_TRUE(drive::wait_until([&] { return drive::exists(archive); }));
        HWND box = drive::after_job_message_box(himo.pid());
        drive::settle(himo.main());
        if (!box) return {};
        std::wstring text = drive::message_text(box);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return text;
    }
    std::unique_ptr<drive::Sandbox> box_;
    std::wstring folder_;
};

TEST_F(FolderDrop, JapaneseFolderWithBlanksPacksBesideIt)
{
    const std::wstring root = folder_ + kName;
    make_tree(root);
    const std::wstring archive = root + L".lzh";
    {
        drive::Himo himo(*box_);
        ASSERT_TRUE(himo.started());
        EXPECT_EQ(drop_and_wait(himo, root, archive), L"") << "a message came after the pack";
        EXPECT_TRUE(himo.close());
    }
    ASSERT_TRUE(drive::exists(archive));
    const std::wstring out = folder_ + L"out\\";
    ASSERT_EQ(unlha(L"x " + drive::quoted(archive) + L" " + drive::quoted(out)), 0);
    EXPECT_EQ(drive::tree_of(out), kTree);
    EXPECT_EQ(drive::read_file(out + kName + L"\\表 サブ\\ソ.txt"), std::string(20000, 'x'));
}

// The output folder set inside the dropped folder: the archive is written
// there, and neither it nor its temporary is packed.
TEST_F(FolderDrop, OutputFolderInsideTheTree)
{
    const std::wstring root = folder_ + kName;
    make_tree(root);
    const std::wstring place = root + L"\\空 フォルダ\\";
    const std::wstring archive = place + kName + L".lzh";
    ASSERT_TRUE(drive::write_file(folder_ + L"himo.INI", "[user]\r\nabasyo=" + drive::ansi(place) + "\r\n"));
    {
        drive::Himo himo(*box_);
        ASSERT_TRUE(himo.started());
        EXPECT_EQ(drop_and_wait(himo, root, archive), L"") << "a message came after the pack";
        EXPECT_TRUE(himo.close());
    }
    ASSERT_TRUE(drive::exists(archive));
    const std::wstring out = folder_ + L"out\\";
    ASSERT_EQ(unlha(L"x " + drive::quoted(archive) + L" " + drive::quoted(out)), 0);
    EXPECT_EQ(drive::tree_of(out), kTree);
}

} // namespace

int main(int argc, char** argv)
{
    SetProcessDPIAware();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
