// A folder dropped on the real himo.exe with the real unlha32.dll: a
// Japanese name with blanks is packed into "<name>.lzh" beside it, with its
// whole tree (an empty folder too) and no message; with the output folder
// set inside the tree, the archive lands there and is not packed into itself.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "dragdrop.h"
#include "drive.h"

namespace {

std::string ansi(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

POINT drop_point(HWND main)
{
    RECT c;
    GetClientRect(main, &c);
    MapWindowPoints(main, nullptr, reinterpret_cast<POINT*>(&c), 2);
    return POINT{(c.left + c.right) / 2, (c.top + c.bottom) / 2};
}

// Drops one path on the window from a thread of its own (OLE initialised
// there); the effect the window reported.
DWORD drop(HWND main, const std::wstring& path)
{
    DWORD effect = DROPEFFECT_NONE;
    std::thread t([&] {
        OleInitialize(nullptr);
        effect = dragdrop::drop_files_at(drop_point(main), {path}).effect;
        OleUninitialize();
    });
    t.join();
    return effect;
}

// Unlha of the built library, called in this process with no window.
int unlha(const std::wstring& command, std::string* report = nullptr)
{
    using Fn = int(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD);
    static Fn fn = [] {
        HMODULE m = LoadLibraryW((drive::here() + L"unlha32.dll").c_str());
        return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, "Unlha"))) : nullptr;
    }();
    if (!fn) {
        ADD_FAILURE() << "unlha32.dll not loaded";
        return -1;
    }
    char buf[8192] = {};
    int r = fn(nullptr, ansi(command).c_str(), buf, sizeof buf);
    if (report) *report = buf;
    return r;
}

// Every path below folder (ending in '\'), folders with a trailing '\'.
void list_tree(const std::wstring& folder, const std::wstring& rel, std::vector<std::wstring>& out)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + rel + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(rel + n + L"\\");
            list_tree(folder, rel + n + L"\\", out);
        } else {
            out.push_back(rel + n);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

std::vector<std::wstring> tree_of(const std::wstring& folder)
{
    std::vector<std::wstring> out;
    list_tree(folder, L"", out);
    std::sort(out.begin(), out.end());
    return out;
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
    ASSERT_EQ(unlha(L"x " + quoted(archive) + L" " + quoted(out)), 0);
    EXPECT_EQ(tree_of(out), kTree);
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
    ASSERT_TRUE(drive::write_file(folder_ + L"himo.INI", "[user]\r\nabasyo=" + ansi(place) + "\r\n"));
    {
        drive::Himo himo(*box_);
        ASSERT_TRUE(himo.started());
        EXPECT_EQ(drop_and_wait(himo, root, archive), L"") << "a message came after the pack";
        EXPECT_TRUE(himo.close());
    }
    ASSERT_TRUE(drive::exists(archive));
    const std::wstring out = folder_ + L"out\\";
    ASSERT_EQ(unlha(L"x " + quoted(archive) + L" " + quoted(out)), 0);
    EXPECT_EQ(tree_of(out), kTree);
}

} // namespace

int main(int argc, char** argv)
{
    SetProcessDPIAware();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
