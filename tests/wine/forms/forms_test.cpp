// The forms layer on the real window system: events of forms and option
// buttons, modal showing, geometry in twips, and the file drop target.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dragdrop.h"
#include "forms/app.h"
#include "forms/form.h"
#include "forms/twips.h"

namespace {

// Rounds to the nearest pixel, halves away from zero: at 15 twips per pixel 3810 twips give 254.
// The horizontal ratio serves for heights too, which relies on a screen of equal density both
// ways.
int px(double twips) {
    return static_cast<int>(std::lround(twips / forms::Screen::twips_per_pixel_x()));
}

// At 15 twips per pixel the client area is 200 by 100 pixels and the window stands at (100, 100).
// Tests with other needs change the returned copy before they construct the form.
forms::FormArgs small_form(const wchar_t* caption) {
    forms::FormArgs a;
    a.caption = caption;
    a.border_style = forms::BorderStyle::fixed_single;
    a.client_width = 3000;
    a.client_height = 1500;
    a.left = 1500;
    a.top = 1500;
    return a;
}

// Runs queued messages (sent ones included) until none is left.
void drain() {
    MSG m;
    // The null window filter takes messages for whatever window this thread owns. The loop ends as
    // soon as the queue is empty, so it does not wait for something posted later. A WM_QUIT would
    // be removed here and not posted again.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Drains the queue until done() holds, or for at most two seconds: what a
// drop posts may reach the queue after the drop call has returned.
bool drain_until(const std::function<bool()>& done) {
    const ULONGLONG until = GetTickCount64() + 2000;
    for (;;) {
        drain();
        if (done()) return true;
        if (GetTickCount64() > until) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

TEST(OptionButtons, ClickFollowsSelectionByCodeAndByUser) {
    forms::Form form(small_form(L"options"));
    forms::OptionButtonArray opt(form);
    opt.add({L"同じ", {120, 120, 1200, 255}});
    opt.add({L"指定", {120, 480, 1200, 255}});
    std::vector<int> clicks;
    opt.on_click = [&](int i) { clicks.push_back(i); };
    form.show();

    // Neither adding nor showing buttons selects one. A Click raised by show() would be caught
    // too, as an extra entry at the front of the list compared below.
    EXPECT_FALSE(opt[0].value());
    EXPECT_FALSE(opt[1].value());

    // Code: each selection raises Click, also a repeated one.
    opt[0].set_value(true);
    opt[1].set_value(true);
    opt[1].set_value(true);
    // The entries come from selecting button 0, then button 1 twice. Button 0 loses its selection
    // in the second call without adding an entry of its own.
    EXPECT_EQ(clicks, (std::vector<int>{0, 1, 1}));
    EXPECT_FALSE(opt[0].value());
    EXPECT_TRUE(opt[1].value());

    // The user: a click on the other button selects it and raises Click;
    // a click on the selected one changes nothing and raises nothing.
    clicks.clear();
    // BM_CLICK takes the control through a press and a release as the mouse would, so the form
    // gets the usual notification. drain() then runs whatever is left in the queue before the list
    // is checked.
    SendMessageW(opt[0].hwnd(), BM_CLICK, 0, 0);
    drain();
    EXPECT_EQ(clicks, (std::vector<int>{0}));
    EXPECT_TRUE(opt[0].value());
    EXPECT_FALSE(opt[1].value());
    SendMessageW(opt[0].hwnd(), BM_CLICK, 0, 0);
    drain();
    EXPECT_EQ(clicks, (std::vector<int>{0}));

    // Deselecting by code raises nothing.
    opt[0].set_value(false);
    EXPECT_EQ(clicks, (std::vector<int>{0}));
    EXPECT_FALSE(opt[0].value());
}

// The four buttons sit on one form, so the grouping has to follow the array and not the shared
// form. Clicking b[1] must take the selection from b[0] and leave a[1] as it was.
TEST(OptionButtons, ArraysDoNotDeselectEachOther) {
    forms::Form form(small_form(L"two arrays"));
    forms::OptionButtonArray a(form), b(form);
    a.add({L"a0", {0, 0, 900, 255}});
    a.add({L"a1", {0, 300, 900, 255}});
    b.add({L"b0", {1200, 0, 900, 255}});
    b.add({L"b1", {1200, 300, 900, 255}});
    form.show();
    a[1].set_value(true);
    b[0].set_value(true);
    SendMessageW(b[1].hwnd(), BM_CLICK, 0, 0);
    drain();
    EXPECT_TRUE(a[1].value());
    EXPECT_FALSE(b[0].value());
    EXPECT_TRUE(b[1].value());
}

TEST(Form, UnloadRaisesQueryUnloadThenUnloadAndMayBeCancelled) {
    forms::Form form(small_form(L"unload"));
    std::vector<std::string> events;
    bool refuse = true;
    form.on_query_unload = [&](bool& cancel) {
        events.push_back("query");
        cancel = refuse;
    };
    form.on_unload = [&] { events.push_back("unload"); };
    form.show();
    HWND h = form.hwnd();

    // SendMessageW returns after the form has dealt with the close, so the checks can follow
    // without drain(). While refuse is true the query event comes alone and the window stays.
    SendMessageW(h, WM_CLOSE, 0, 0);   // the close box
    EXPECT_TRUE(form.is_loaded());
    EXPECT_TRUE(IsWindow(h));

    refuse = false;
    SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_FALSE(form.is_loaded());
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(events, (std::vector<std::string>{"query", "query", "unload"}));
    EXPECT_TRUE(form.unload()) << "a second unload does nothing";
    EXPECT_EQ(events.size(), 3u);
}

TEST(Form, UnloadDuringLoadShowsNothing) {
    forms::Form form(small_form(L"refused"));
    int queries = 0;
    // The form is already loaded when this handler runs, so unload() raises QueryUnload as usual.
    // show() then has to cope with a form that went away in the middle of it.
    form.on_load = [&] { form.unload(); };
    form.on_query_unload = [&](bool&) { ++queries; };
    form.show();
    EXPECT_FALSE(form.is_loaded());
    EXPECT_EQ(queries, 1);
}

TEST(Form, LoadIsRaisedOnceBeforeTheWindowIsShown) {
    forms::Form form(small_form(L"load once"));
    int loads = 0;
    // Starts at the wrong value, so the check below fails if the handler did not run.
    bool visible_in_load = true;
    form.on_load = [&] {
        ++loads;
        visible_in_load = form.visible();
    };
    form.show();
    // Hiding keeps the form loaded, so the second show() makes it visible again without another
    // Load.
    form.set_visible(false);
    form.show();
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(visible_in_load);
    EXPECT_TRUE(form.visible());
}

TEST(Form, ShowModalDisablesTheOwnerUntilUnloaded) {
    forms::Form owner(small_form(L"owner"));
    owner.show();
    forms::Form dialog(small_form(L"dialog"));
    bool owner_enabled_inside = true;
    HWND dialog_owner = nullptr;
    // Load comes when the owner is already disabled and the dialog's window exists, so both can be
    // recorded here. The close is posted and not sent, because a sent one would unload the dialog
    // during Load, before the modal loop runs. Without it show_modal() would wait for a user.
    dialog.on_load = [&] {
        owner_enabled_inside = IsWindowEnabled(owner.hwnd());
        dialog_owner = GetWindow(dialog.hwnd(), GW_OWNER);
        // Closed from inside the modal loop, as its close box would.
        PostMessageW(dialog.hwnd(), WM_CLOSE, 0, 0);
    };
    dialog.show_modal(owner);
    EXPECT_FALSE(owner_enabled_inside);
    EXPECT_EQ(dialog_owner, owner.hwnd());
    EXPECT_FALSE(dialog.is_loaded());
    EXPECT_TRUE(IsWindowEnabled(owner.hwnd()));
}

TEST(Form, GeometryIsInTwips) {
    forms::FormArgs args = small_form(L"geometry");
    args.client_width = 3810;
    args.client_height = 735;
    forms::Form form(args);
    // The items give the form a menu bar, whose height has to be added to the window and not taken
    // from the client area, 254 by 49 pixels at 15 twips per pixel.
    form.add_menu_item(L"圧縮(&A)");
    form.add_menu_item(L"解凍(&K)");
    forms::Frame frame(form, {L"枠", {240, 120, 2000, 600}});
    forms::Label inside(form, {L"in", {120, 240, 900, 255}, forms::Alignment::center, true, &frame});
    form.show();

    RECT c;
    GetClientRect(form.hwnd(), &c);
    EXPECT_EQ(c.right, px(3810)) << "the menu bar is not counted in the client area";
    EXPECT_EQ(c.bottom, px(735));

    RECT w;
    GetWindowRect(form.hwnd(), &w);
    EXPECT_EQ(w.left, px(1500));
    EXPECT_EQ(w.top, px(1500));
    EXPECT_DOUBLE_EQ(form.left(), px(1500) * forms::Screen::twips_per_pixel_x());

    // A control in a frame is placed relative to the frame.
    RECT l;
    GetWindowRect(inside.hwnd(), &l);
    POINT origin{0, 0};
    ClientToScreen(form.hwnd(), &origin);
    // The frame stands at (240, 120) and the label at (120, 240) within it, so both offsets come
    // to 360 twips, or 24 pixels at 15 twips per pixel. They are measured from the corner of the
    // form's client area.
    EXPECT_EQ(l.left - origin.x, px(240 + 120));
    EXPECT_EQ(l.top - origin.y, px(120 + 240));
    EXPECT_EQ(GetParent(inside.hwnd()), form.hwnd()) << "so its notifications reach the form";
    EXPECT_TRUE(GetWindowLongPtrW(inside.hwnd(), GWL_EXSTYLE) & WS_EX_STATICEDGE);
    EXPECT_EQ(GetWindowLongPtrW(inside.hwnd(), GWL_STYLE) & SS_TYPEMASK, SS_CENTER);

    form.set_top(-300);
    GetWindowRect(form.hwnd(), &w);
    EXPECT_EQ(w.top, px(-300)) << "no check against the screen";
}

TEST(Twips, PixelsRoundAndStayInRange) {
    struct Case { double twips, tpp; int pixels; };
    // Halves round away from zero: 7.5 / 15 is 0.5 and gives 1, its negative gives -1, while 7.4 /
    // 15 is below a half and gives 0. Values beyond an int stop at its limits and NaN gives 0,
    // since a direct conversion of such a double would be undefined. The last row has 1440 / 144 =
    // 10 twips per pixel, so 1440 twips are 144 pixels.
    const Case cases[] = {
        {5520, 15, 368}, {-300, 15, -20}, {7.5, 15, 1}, {-7.5, 15, -1}, {7.4, 15, 0},
        {1e300, 15, INT_MAX}, {-1e300, 15, INT_MIN}, {std::nan(""), 15, 0},
        {1440, 1440.0 / 144, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.twips);
        EXPECT_EQ(forms::twips_to_pixels(c.twips, c.tpp), c.pixels);
    }
}

TEST(Form, RestoredPositionOfAMinimisedWindow) {
    forms::Form form(small_form(L"minimised"));
    form.show();
    // Taken while the window is normal, because the system moves a minimised window away and its
    // rectangle no longer tells where it will return.
    double left = form.left(), top = form.top();
    form.set_window_state(forms::WindowState::minimized);
    form.set_visible(false);
    ASSERT_EQ(form.window_state(), forms::WindowState::minimized);
    EXPECT_DOUBLE_EQ(form.restored_left(), left);
    EXPECT_DOUBLE_EQ(form.restored_top(), top);
    form.set_visible(true);
    form.set_window_state(forms::WindowState::normal);
    EXPECT_EQ(form.window_state(), forms::WindowState::normal);
    EXPECT_DOUBLE_EQ(form.left(), left);
}

TEST(Form, MenuItemsRaiseTheirClick) {
    forms::Form form(small_form(L"menu"));
    // Both references are used after the second add_menu_item(), so adding an item must not move
    // the one added before it.
    auto& a = form.add_menu_item(L"圧縮(&A)");
    auto& b = form.add_menu_item(L"設定(&S)");
    std::vector<std::wstring> clicked;
    a.on_click = [&] { clicked.push_back(a.caption()); };
    b.on_click = [&] { clicked.push_back(b.caption()); };
    form.show();
    HMENU bar = GetMenu(form.hwnd());
    ASSERT_EQ(GetMenuItemCount(bar), 2);
    // A zero high word and a zero lParam mark the command as coming from a menu. The second item
    // is sent first, so the order of the result shows that both ids reached their own handlers.
    SendMessageW(form.hwnd(), WM_COMMAND, GetMenuItemID(bar, 1), 0);
    SendMessageW(form.hwnd(), WM_COMMAND, GetMenuItemID(bar, 0), 0);
    EXPECT_EQ(clicked, (std::vector<std::wstring>{L"設定(&S)", L"圧縮(&A)"}));
}

TEST(Form, CommandButtonClick) {
    forms::Form form(small_form(L"button"));
    forms::CommandButton ok(form, {L"ＯＫ", {120, 120, 975, 495}});
    forms::CommandButton off(form, {L"off", {1200, 120, 975, 495}, nullptr, false});
    int clicks = 0;
    ok.on_click = [&] { ++clicks; };
    off.on_click = [&] { ++clicks; };
    form.show();
    SendMessageW(ok.hwnd(), BM_CLICK, 0, 0);
    drain();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(off.enabled());
}

TEST(Form, AHandlersExceptionStaysInTheWindowProcedure) {
    forms::Form form(small_form(L"throws"));
    auto& item = form.add_menu_item(L"x");
    item.on_click = [] { throw std::runtime_error("handler failed"); };
    form.show();
    // The exception is thrown while SendMessageW is still on the stack, and it has to be caught
    // before it leaves the window procedure, since it must not unwind through the system's frames.
    // Reaching the next line is half of the test.
    SendMessageW(form.hwnd(), WM_COMMAND, item.id(), 0);
    EXPECT_TRUE(form.is_loaded());
}

// ---- Face: font and colours ----------------------------------------------

TEST(Face, ControlsUseAJapaneseNinePointFace) {
    forms::Form form(small_form(L"font"));
    forms::CommandButton button(form, {L"ＯＫ", {120, 120, 975, 495}});
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(button.hwnd(), WM_GETFONT, 0, 0));
    ASSERT_TRUE(font);
    LOGFONTW lf{};
    ASSERT_TRUE(GetObjectW(font, sizeof lf, &lf));
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(lf.lfHeight, -MulDiv(9, dpi, 72));
    EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
    // The form names the same font, for windows others make for it (a
    // library's job window asks its owner).
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(form.hwnd(), WM_GETFONT, 0, 0)), font);
}

// Labels, frames and option buttons are painted on the form's face colour,
// inside frames too: the form paints under its controls as a dialog does.
TEST(Face, ControlsAndTheInsideOfFramesShowTheFaceColour) {
    forms::FormArgs args = small_form(L"colours");
    forms::Form form(args);
    forms::Frame frame(form, {L"枠", {120, 120, 2700, 1200}});
    forms::Label label(form, {L"ラベル", {120, 360, 1200, 255}, forms::Alignment::left, true, &frame});
    forms::OptionButtonArray opt(form);
    opt.add({L"同じ", {120, 720, 1200, 255}, &frame});
    form.show();
    // Keeps ordinary windows from covering the form, since a pixel is read from the screen further
    // down.
    SetWindowPos(form.hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // With this style the form would leave out the areas of its child windows when it paints, and
    // the inside of a frame would miss the face colour.
    EXPECT_FALSE(GetWindowLongPtrW(form.hwnd(), GWL_STYLE) & WS_CLIPCHILDREN);

    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // The loop plays the control's part: it sends the form the message a control sends before
    // painting, then looks at both halves of the reply, the returned brush and the background
    // colour set in the device context.
    for (HWND control : {label.hwnd(), opt[0].hwnd(), frame.hwnd()}) {
        HDC dc = GetDC(control);
        UINT msg = control == frame.hwnd() || control == opt[0].hwnd() ? WM_CTLCOLORBTN
                                                                        : WM_CTLCOLORSTATIC;
        SetBkColor(dc, RGB(0, 0, 0));
        LRESULT brush = SendMessageW(form.hwnd(), msg, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(control));
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_BTNFACE));
        EXPECT_EQ(GetBkColor(dc), face);
        ReleaseDC(control, dc);
        // The same reply for the static colour message, which frames and
        // option buttons send under some themes.
        dc = GetDC(control);
        brush = SendMessageW(form.hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                             reinterpret_cast<LPARAM>(control));
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_BTNFACE));
        ReleaseDC(control, dc);
    }

    // A point inside the frame, clear of its caption and of the controls.
    RedrawWindow(form.hwnd(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    drain();
    RECT f;
    GetWindowRect(frame.hwnd(), &f);
    // Ten pixels in from the lower right corner. At 15 twips per pixel that is (178, 78) in the
    // form, well to the right of the label and the option button, which end at 96.
    POINT inside{f.right - 10, f.bottom - 10};
    ScreenToClient(form.hwnd(), &inside);
    HDC dc = GetDC(form.hwnd());
    EXPECT_EQ(GetPixel(dc, inside.x, inside.y), face);
    ReleaseDC(form.hwnd(), dc);
}

class FileDrop : public testing::Test {
protected:
    // Registering a drop target needs OLE initialised on the same thread, so this runs before the
    // first test of the suite makes its form.
    static void SetUpTestSuite() { OleInitialize(nullptr); }
    static void TearDownTestSuite() { OleUninitialize(); }
};

TEST_F(FileDrop, DeliversTheFilesAndRefusesOtherData) {
    forms::FormArgs args = small_form(L"drop");
    args.ole_drop = true;
    forms::Form form(args);
    forms::LabelArgs la;
    la.caption = L"label";
    la.bounds = {0, 750, 3000, 375};
    la.ole_drop = true;
    forms::Label label(form, la);
    std::vector<std::vector<std::wstring>> on_form, on_label;
    forms::DropEvent last;
    form.on_ole_drag_drop = [&](const forms::DropEvent& e) {
        on_form.push_back(e.files);
        last = e;
    };
    label.on_ole_drag_drop = [&](const forms::DropEvent& e) { on_label.push_back(e.files); };
    form.show();
    SetWindowPos(form.hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    drain();

    POINT form_pt{px(1500), px(240)};
    ClientToScreen(form.hwnd(), &form_pt);
    RECT lr;
    GetWindowRect(label.hwnd(), &lr);
    POINT label_pt{(lr.left + lr.right) / 2, (lr.top + lr.bottom) / 2};
    ASSERT_EQ(WindowFromPoint(form_pt), form.hwnd());
    ASSERT_EQ(WindowFromPoint(label_pt), label.hwnd());

    const std::vector<std::wstring> files{L"C:\\doc\\memo.txt", L"C:\\表示\\二.lzh"};
    auto r = dragdrop::drop_files_at(form_pt, files);
    EXPECT_EQ(r.hr, DRAGDROP_S_DROP);
    EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_TRUE(on_form.empty()) << "the handler ran inside the drop";
    drain_until([&] { return !on_form.empty(); });
    ASSERT_EQ(on_form.size(), 1u);
    EXPECT_EQ(on_form[0], files);
    EXPECT_NEAR(last.y, 240, forms::Screen::twips_per_pixel_y());

    r = dragdrop::drop_files_at(label_pt, {files[1]});
    EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_COPY));
    drain_until([&] { return !on_label.empty(); });
    ASSERT_EQ(on_label.size(), 1u);
    EXPECT_EQ(on_label[0], std::vector<std::wstring>{files[1]});
    EXPECT_EQ(on_form.size(), 1u) << "the innermost target takes the drop";

    for (POINT p : {form_pt, label_pt}) {
        r = dragdrop::drop_text_at(p, L"just text");
        EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_NONE));
    }
    drain();
    EXPECT_EQ(on_form.size(), 1u);
    EXPECT_EQ(on_label.size(), 1u);

    // While a surface's gate says no, files are refused there too; the
    // other surface still takes them.
    bool form_open = false;
    form.accepts_drop = [&] { return form_open; };
    r = dragdrop::drop_files_at(form_pt, files);
    EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_NONE));
    r = dragdrop::drop_files_at(label_pt, files);
    EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_COPY));
    drain_until([&] { return on_label.size() >= 2; });
    EXPECT_EQ(on_form.size(), 1u);
    EXPECT_EQ(on_label.size(), 2u);
    form_open = true;
    r = dragdrop::drop_files_at(form_pt, files);
    EXPECT_EQ(r.effect, static_cast<DWORD>(DROPEFFECT_COPY));
    drain_until([&] { return on_form.size() >= 2; });
    EXPECT_EQ(on_form.size(), 2u);
}

TEST(App, PathAndSingleInstanceMutex) {
    forms::App& app = forms::app();
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder(exe);
    folder.resize(folder.find_last_of(L'\\'));
    // For a program in the root of a drive the cut leaves two characters such as C:, which would
    // mean the drive's current folder, so the backslash is put back.
    if (folder.size() == 2) folder += L'\\';
    EXPECT_EQ(app.path(), folder);

    // Another process holding the name: here, a handle of our own made first.
    std::wstring name = L"Local\\forms-test-" + std::to_wstring(GetCurrentProcessId());
    // The process id in the name keeps test runs side by side apart. The mutex has to exist before
    // the app is given the name, so that the app finds it taken.
    HANDLE other = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_TRUE(other);
    app.set_instance_mutex_name(name);
    EXPECT_TRUE(app.prev_instance());
    EXPECT_TRUE(app.prev_instance()) << "the answer stays";
    CloseHandle(other);
}

} // namespace
