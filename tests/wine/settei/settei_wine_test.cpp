// 設定(&S) of a running himo.exe: the dialog's layout and keys, the folder
// browser, and what OK and キャンセル leave in the settings file and the store.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive.h"
#include <commctrl.h>
#include <dlgs.h>

namespace {

bool topmost(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

bool checked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

double twips_per_pixel()
{
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return 1440.0 / dpi;
}

int px(double twips) { return static_cast<int>(std::lround(twips / twips_per_pixel())); }

// The controls of an open 設定, found by caption and, where two share one,
// by side: the extract frame is left of the compress frame.
struct Settei {
    HWND form = nullptr;
    HWND ok = nullptr, cancel = nullptr;
    HWND ksame = nullptr, kpick = nullptr, asame = nullptr, apick = nullptr;
    HWND klabel = nullptr, alabel = nullptr;
    HWND lzh = nullptr, zip = nullptr;

    explicit Settei(HWND dialog) : form(dialog)
    {
        ok = drive::find_child(form, L"Button", L"ＯＫ");
        cancel = drive::find_child(form, L"Button", L"キャンセル");
        lzh = drive::find_child(form, L"Button", L"ＬＺＨ");
        zip = drive::find_child(form, L"Button", L"ＺＩＰ");
        for (HWND c : drive::children_of(form)) {
            std::wstring text = drive::text_of(c), cls = drive::class_of(c);
            bool left = x(c) < x(lzh) + px(3000);
            if (cls == L"Button" && text == L"同じ") (left ? ksame : asame) = c;
            if (cls == L"Button" && text == L"指定") (left ? kpick : apick) = c;
            if (cls == L"Static") (left ? klabel : alabel) = c;
        }
    }
    static int x(HWND c)
    {
        RECT r{};
        GetWindowRect(c, &r);
        return r.left;
    }
    bool complete() const
    {
        return ok && cancel && ksame && kpick && asame && apick && klabel && alabel && lzh && zip;
    }
};

class SetteiDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        box_ = std::make_unique<drive::Sandbox>(L"settei");
        root_ = box_->path();
        // A folder with upper-case letters on C:, reachable in the browser.
        pick_name_ = L"HimoSettei-" + std::to_wstring(GetCurrentProcessId());
        pick_parent_ = L"C:\\" + pick_name_ + L"\\";
        ASSERT_TRUE(CreateDirectoryW(pick_parent_.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(CreateDirectoryW((pick_parent_ + L"OutDir").c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        himo_ = std::make_unique<drive::Himo>(*box_);
        ASSERT_TRUE(himo_->started());
    }
    void TearDown() override
    {
        himo_.reset();
        if (HasFailure())
            box_->keep();
        else
            drive::remove_tree(pick_parent_);
    }

    HWND open()
    {
        himo_->menu(L's');
        HWND form = drive::wait_window([&] { return drive::find_window(himo_->pid(), L"設定"); });
        if (form) drive::settle(form);
        return form;
    }

    // The folder browser opened by a click on 指定.
    HWND browse(HWND pick)
    {
        drive::click(pick);
        HWND browser = drive::wait_window([&]() -> HWND {
            for (HWND w : drive::windows_of(himo_->pid()))
                if (drive::class_of(w) == L"#32770" && drive::find_child(w, L"SysTreeView32", L""))
                    return w;
            return nullptr;
        });
        if (browser) drive::settle(browser);
        return browser;
    }

    // Picks a folder in the browser by the names of its items below (C:);
    // no names picks the drive itself. Then presses OK.
    void pick(HWND browser, const std::vector<std::wstring>& names)
    {
        HWND tree = drive::find_child(browser, L"SysTreeView32", L"");
        ASSERT_NE(tree, nullptr);
        void* top = reinterpret_cast<void*>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
        void* drive_c = nullptr;
        SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(top));
        for (auto item = reinterpret_cast<HTREEITEM>(
                 SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(top)));
             item; item = reinterpret_cast<HTREEITEM>(SendMessageW(
                        tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item))))
            if (drive::tree_item_text(tree, item).find(L"(C:)") != std::wstring::npos) drive_c = item;
        ASSERT_NE(drive_c, nullptr) << "no (C:) in the browser";
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(drive_c));
        void* at = drive_c;
        for (const auto& name : names) {
            ASSERT_TRUE(drive::select_tree_child(tree, at, name)) << "no item for a folder";
            at = reinterpret_cast<void*>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        }
        drive::click(GetDlgItem(browser, IDOK));
        ASSERT_TRUE(drive::wait_until([&] { return !IsWindow(browser); }));
    }

    void cancel_browser(HWND browser)
    {
        drive::click(GetDlgItem(browser, IDCANCEL));
        ASSERT_TRUE(drive::wait_until([&] { return !IsWindow(browser); }));
    }

    bool closed(HWND form)
    {
        return drive::wait_until([&] { return !IsWindow(form); }) && drive::settle(himo_->main());
    }

    std::wstring ini_value(const wchar_t* key)
    {
        wchar_t buf[512] = {};
        GetPrivateProfileStringW(L"user", key, L"<missing>", buf, 512, himo_->ini().c_str());
        return buf;
    }

    std::wstring expected_folder() const
    {
        std::wstring lower = L"c:\\" + pick_name_ + L"\\outdir\\";
        CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
        return lower;
    }

    std::wstring root_, pick_name_, pick_parent_;
    std::unique_ptr<drive::Sandbox> box_;
    std::unique_ptr<drive::Himo> himo_;
};

TEST_F(SetteiDialog, OpensAsLaidOutWithOkFocusedAndTheMainWindowNotTopmost)
{
    ASSERT_TRUE(topmost(himo_->main()));
    HWND form = open();
    ASSERT_NE(form, nullptr);
    Settei s(form);
    ASSERT_TRUE(s.complete());
    drive::screenshot(form, L"settei-open.bmp");

    EXPECT_FALSE(topmost(himo_->main()));
    EXPECT_FALSE(IsWindowEnabled(himo_->main()));

    LONG style = GetWindowLongW(form, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    RECT client{}, outer{};
    GetClientRect(form, &client);
    GetWindowRect(form, &outer);
    EXPECT_NEAR(client.right, px(6360), 1);
    EXPECT_NEAR(client.bottom, px(3195), 1);
    EXPECT_NEAR((outer.left + outer.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((outer.top + outer.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);

    // Every control, in tab order (the order of the windows), with its
    // caption and its place in twips inside the form.
    struct Want { const wchar_t* cls; const wchar_t* text; double l, t, w, h; };
    const Want want[] = {
        {L"Button", L"圧縮形式", 240, 240, 1215, 2055},
        {L"Button", L"ＯＫ", 5280, 2640, 975, 495},
        {L"Button", L"キャンセル", 4200, 2640, 975, 495},
        {L"Button", L"解凍ファイル保存場所", 1920, 240, 2055, 2055},
        {L"Button", L"圧縮ファイル保存場所", 4200, 240, 2055, 2055},
        {L"Static", L"", 1920 + 120, 240 + 1200, 1815, 255},
        {L"Static", L"", 4200 + 120, 240 + 1200, 1815, 255},
        {L"Button", L"同じ", 1920 + 360, 240 + 360, 1215, 255},
        {L"Button", L"指定", 1920 + 360, 240 + 720, 1215, 255},
        {L"Button", L"同じ", 4200 + 360, 240 + 360, 1215, 255},
        {L"Button", L"指定", 4200 + 360, 240 + 720, 1215, 255},
        {L"Button", L"ＬＺＨ", 240 + 240, 240 + 360, 735, 255},
        {L"Button", L"ＺＩＰ", 240 + 240, 240 + 720, 735, 255},
    };
    std::vector<HWND> kids = drive::children_of(form);
    ASSERT_EQ(kids.size(), std::size(want));
    for (size_t i = 0; i < kids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drive::class_of(kids[i]), want[i].cls);
        EXPECT_EQ(drive::text_of(kids[i]), want[i].text);
        RECT r{};
        GetWindowRect(kids[i], &r);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_NEAR(r.left, px(want[i].l), 1);
        EXPECT_NEAR(r.top, px(want[i].t), 1);
        EXPECT_NEAR(r.right - r.left, px(want[i].w), 1);
        EXPECT_NEAR(r.bottom - r.top, px(want[i].h), 1);
    }
    EXPECT_TRUE(GetWindowLongW(s.alabel, GWL_EXSTYLE) & WS_EX_STATICEDGE);
    EXPECT_TRUE(GetWindowLongW(s.klabel, GWL_EXSTYLE) & WS_EX_STATICEDGE);

    // Empty store: both 同じ; the format options are fixed on ＬＺＨ.
    EXPECT_TRUE(checked(s.asame));
    EXPECT_TRUE(checked(s.ksame));
    EXPECT_FALSE(checked(s.apick) || checked(s.kpick));
    EXPECT_TRUE(checked(s.lzh));
    EXPECT_FALSE(checked(s.zip));
    EXPECT_FALSE(IsWindowEnabled(s.lzh) || IsWindowEnabled(s.zip));

    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &gui));
    EXPECT_EQ(gui.hwndFocus, s.ok);
    // Tab visits the buttons only, the disabled format options not at all.
    EXPECT_EQ(GetNextDlgTabItem(form, s.ok, FALSE), s.cancel);
    EXPECT_EQ(GetNextDlgTabItem(form, s.cancel, FALSE), s.ksame);
    EXPECT_EQ(GetNextDlgTabItem(form, s.apick, FALSE), s.ok);

    // Neither button is the default or the cancel one. Esc does nothing;
    // Enter presses the button that has the focus: キャンセル after a Tab,
    // which writes nothing.
    SetForegroundWindow(form);
    drive::press(VK_ESCAPE);
    ASSERT_TRUE(drive::settle(form));
    EXPECT_TRUE(IsWindowVisible(form));
    drive::press(VK_TAB);
    EXPECT_TRUE(drive::wait_until([&] {
        return GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &gui) &&
               gui.hwndFocus == s.cancel;
    }, 5000)) << "focus on " << drive::text_of(gui.hwndFocus).size() << "-character control";
    drive::press(VK_RETURN);
    ASSERT_TRUE(closed(form));
    EXPECT_FALSE(drive::exists(himo_->ini()));
    EXPECT_TRUE(topmost(himo_->main()));
    EXPECT_TRUE(IsWindowEnabled(himo_->main()));

    // Enter on ＯＫ, focused at the next opening, writes both (empty) folders.
    form = open();
    ASSERT_NE(form, nullptr);
    SetForegroundWindow(form);
    drive::press(VK_RETURN);
    ASSERT_TRUE(closed(form));
    EXPECT_EQ(ini_value(L"abasyo"), L"");
    EXPECT_EQ(ini_value(L"kbasyo"), L"");
    // Written abasyo first, then kbasyo: a new file lists them in that order.
    const std::string file = drive::read_file(himo_->ini());
    ASSERT_NE(file.find("abasyo="), std::string::npos);
    EXPECT_LT(file.find("abasyo="), file.find("kbasyo="));
    EXPECT_TRUE(topmost(himo_->main()));
}

TEST_F(SetteiDialog, ChosenFolderIsShownLowerCasedAndSavedByOk)
{
    HWND form = open();
    ASSERT_NE(form, nullptr);
    Settei s(form);
    ASSERT_TRUE(s.complete());

    HWND browser = browse(s.apick);
    ASSERT_NE(browser, nullptr);
    EXPECT_NE(drive::find_child(browser, L"Static", L"圧縮先を選択してください"), nullptr);
    drive::screenshot(browser, L"settei-browser.bmp");
    pick(browser, {pick_name_, L"OutDir"});
    ASSERT_TRUE(drive::settle(form));
    EXPECT_EQ(drive::text_of(s.alabel), expected_folder());
    EXPECT_TRUE(checked(s.apick));

    // 指定 for extracted files, browser cancelled with no folder shown: back to 同じ.
    browser = browse(s.kpick);
    ASSERT_NE(browser, nullptr);
    EXPECT_NE(drive::find_child(browser, L"Static", L"解凍先を選択してください"), nullptr);
    cancel_browser(browser);
    ASSERT_TRUE(drive::settle(form));
    EXPECT_TRUE(checked(s.ksame));
    EXPECT_FALSE(checked(s.kpick));
    EXPECT_EQ(drive::text_of(s.klabel), L"");
    drive::screenshot(form, L"settei-chosen.bmp");

    EXPECT_FALSE(topmost(himo_->main()));
    drive::click(s.ok);
    ASSERT_TRUE(closed(form));
    EXPECT_TRUE(topmost(himo_->main()));
    EXPECT_EQ(ini_value(L"abasyo"), expected_folder());
    EXPECT_EQ(ini_value(L"kbasyo"), L"");

    // The store took the folder too: the next job writes there.
    if (drive::built(L"unlha32.dll")) {
        ASSERT_TRUE(drive::write_file(root_ + L"memo.txt", "memo\r\n"));
        himo_->menu(L'a');
        HWND dialog = drive::wait_window(
            [&] { return drive::find_window(himo_->pid(), L"ファイルを選択して下さい。"); });
        ASSERT_NE(dialog, nullptr);
        std::wstring path = root_ + L"memo.txt";
        SendMessageW(GetDlgItem(dialog, cmb13), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
        SetForegroundWindow(dialog);
        drive::press(VK_RETURN);
        ASSERT_TRUE(drive::wait_until([&] { return !IsWindow(dialog); }));
        ASSERT_TRUE(drive::settle(himo_->main()));
        // The job runs while the window answers: wait for its file.
        EXPECT_TRUE(drive::wait_until([&] { return drive::exists(pick_parent_ + L"OutDir\\memo.lzh"); }));
        ASSERT_TRUE(drive::wait_until([&] { return !drive::job_window_up(himo_->pid()); }));
        EXPECT_FALSE(drive::exists(root_ + L"memo.lzh"));
    }
}

TEST_F(SetteiDialog, ReopensFromTheStoreAndCancelLeavesTheFileAlone)
{
    // First showing: a folder for both, saved by OK.
    HWND form = open();
    ASSERT_NE(form, nullptr);
    {
        Settei s(form);
        ASSERT_TRUE(s.complete());
        HWND browser = browse(s.apick);
        ASSERT_NE(browser, nullptr);
        pick(browser, {pick_name_, L"OutDir"});
        browser = browse(s.kpick);
        ASSERT_NE(browser, nullptr);
        pick(browser, {});   // the drive's root
        ASSERT_TRUE(drive::settle(form));
        EXPECT_EQ(drive::text_of(s.klabel), L"c:\\\\");
        drive::click(s.ok);
        ASSERT_TRUE(closed(form));
    }
    EXPECT_EQ(ini_value(L"kbasyo"), L"c:\\\\");
    const std::string saved = drive::read_file(himo_->ini());
    ASSERT_FALSE(saved.empty());

    // Changes discarded by キャンセル, then by the close box.
    for (bool close_box : {false, true}) {
        SCOPED_TRACE(close_box ? "close box" : "キャンセル");
        form = open();
        ASSERT_NE(form, nullptr);
        Settei s(form);
        ASSERT_TRUE(s.complete());
        // Load shows both folders with 指定, and opens no browser.
        EXPECT_TRUE(checked(s.apick));
        EXPECT_TRUE(checked(s.kpick));
        EXPECT_EQ(drive::text_of(s.alabel), expected_folder());
        EXPECT_EQ(drive::text_of(s.klabel), L"c:\\\\");
        EXPECT_EQ(drive::windows_of(himo_->pid()).size(), 2u);

        // A click on the 指定 already selected selects nothing new: no
        // browser, and the folder stays.
        drive::click(s.apick);
        ASSERT_TRUE(drive::settle(form));
        EXPECT_EQ(drive::windows_of(himo_->pid()).size(), 2u);
        EXPECT_EQ(drive::text_of(s.alabel), expected_folder());

        // 同じ clears the label. The click is posted, and a sent message
        // overtakes it: wait for the label itself.
        drive::click(s.ksame);
        EXPECT_TRUE(drive::wait_until([&] { return drive::text_of(s.klabel).empty(); }));

        if (close_box)
            PostMessageW(form, WM_CLOSE, 0, 0);
        else
            drive::click(s.cancel);
        ASSERT_TRUE(closed(form));
        EXPECT_EQ(drive::read_file(himo_->ini()), saved);
        EXPECT_TRUE(topmost(himo_->main()));
    }

    // The store kept the saved folders too: the next showing still has them.
    form = open();
    ASSERT_NE(form, nullptr);
    {
        Settei s(form);
        EXPECT_EQ(drive::text_of(s.klabel), L"c:\\\\");
        // 同じ and OK store an empty value.
        drive::click(s.ksame);
        ASSERT_TRUE(drive::settle(form));
        drive::click(s.ok);
        ASSERT_TRUE(closed(form));
    }
    EXPECT_EQ(ini_value(L"kbasyo"), L"");
    EXPECT_EQ(ini_value(L"abasyo"), expected_folder());
}

} // namespace
