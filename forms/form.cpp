// Forms over plain Win32: the form's window, its menu bar and message loop.
#include "forms/form.h"

#include <windowsx.h>

#include <algorithm>

#include "forms/app.h"
#include "forms/twips.h"

namespace forms {

namespace {

// Creates and runs top-level windows and their child controls on plain Win32, and turns window
// messages into std::function events. A form stores its own pointer in its window; procedure()
// finds it there and passes messages to handle(), which raises form events or routes WM_COMMAND to
// a menu item or control. Geometry comes in as twips and is converted to pixels at the API calls.
// A null hwnd_ means the window is gone, and methods check it before acting. Controls register
// with their form and hold a reference to it, so the form has to outlive them.
constexpr wchar_t kFormClass[] = L"forms.Form";

// Neither style includes WS_VISIBLE, so the window stays hidden until show().
DWORD style_for(BorderStyle b) {
    return b == BorderStyle::fixed_single ? (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU)
                                          : WS_OVERLAPPEDWINDOW;
}

// The static flag makes this a one-time step per process: the first form registers the class and
// later forms reuse it.
void register_class(WNDPROC procedure) {
    static bool done = false;
    if (done) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = app().instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Win32 takes a system colour index plus one here, so that index 0 is not mistaken for a null
    // brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    RegisterClassExW(&wc);
    done = true;
}

// The user-interface face of Japanese Windows, at 9 points: the forms'
// twips layouts are sized for its proportional glyphs (a caption such as
// "ＬＺＨ" fits 735 twips beside its option mark). Where it is missing (a
// system without the Japanese fonts, Wine), a proportional Japanese face of
// similar widths takes its place; failing all, the system's message font.
constexpr const wchar_t* kUiFaces[] = {
    L"MS UI Gothic", L"ＭＳ Ｐゴシック", L"MS PGothic", L"IPAPGothic", L"IPA Pゴシック",
    L"VL PGothic",
};
constexpr int kUiPoints = 9;

// Being called at all proves that the face exists, so it sets the caller's bool through the LPARAM
// and returns 0 to stop the enumeration at the first match.
int CALLBACK face_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool face_installed(HDC dc, const wchar_t* face) {
    LOGFONTW lf{};
    // DEFAULT_CHARSET lists the face whatever character sets it supports; a narrower value could
    // miss an installed font.
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExW(dc, &lf, face_found, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

// Takes the first installed face in kUiFaces order, so the order of that array is the order of
// preference. The caller owns the returned font; the form deletes it in its destructor.
HFONT make_ui_font() {
    HDC dc = GetDC(nullptr);
    if (dc) {
        for (const wchar_t* face : kUiFaces) {
            if (!face_installed(dc, face)) continue;
            LOGFONTW lf{};
            // A negative height asks for character height rather than cell height. At 96 dpi, 9
            // points give MulDiv(9, 96, 72) = 12, so lfHeight is -12.
            lf.lfHeight = -MulDiv(kUiPoints, GetDeviceCaps(dc, LOGPIXELSY), 72);
            lf.lfWeight = FW_NORMAL;
            lf.lfCharSet = SHIFTJIS_CHARSET;
            lf.lfQuality = DEFAULT_QUALITY;
            lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
            ReleaseDC(nullptr, dc);
            return CreateFontIndirectW(&lf);
        }
        ReleaseDC(nullptr, dc);
    }
    // Reached when there is no screen DC or none of the faces is installed. The message font keeps
    // the user's own size, not kUiPoints.
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0))
        return CreateFontIndirectW(&m.lfMessageFont);
    return nullptr;
}

HICON load_icon(int resource, int cx, int cy) {
    if (!resource) return nullptr;
    return static_cast<HICON>(LoadImageW(app().instance(), MAKEINTRESOURCEW(resource),
                                         IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
}

// Shorthands between twips and pixels, one pair for each axis because the two scales are read
// separately. At 96 dpi a pixel is 1440 / 96 = 15 twips, so 4800 twips make 320 pixels.
int tx(double twips) { return twips_to_pixels(twips, Screen::twips_per_pixel_x()); }
int ty(double twips) { return twips_to_pixels(twips, Screen::twips_per_pixel_y()); }
double px(int pixels) { return pixels_to_twips(pixels, Screen::twips_per_pixel_x()); }
double py(int pixels) { return pixels_to_twips(pixels, Screen::twips_per_pixel_y()); }

// The offset of a monitor's work area inside the monitor: normal-state
// placements are given in work-area coordinates.
POINT work_area_offset(const RECT& r) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    HMONITOR mon = MonitorFromRect(&r, MONITOR_DEFAULTTOPRIMARY);
    if (!mon || !GetMonitorInfoW(mon, &mi)) return POINT{0, 0};
    // With a 40-pixel taskbar along the top of the monitor this is {0, 40}; with the taskbar at
    // the bottom or right it is {0, 0}.
    return POINT{mi.rcWork.left - mi.rcMonitor.left, mi.rcWork.top - mi.rcMonitor.top};
}

} // namespace

// ---- Form -----------------------------------------------------------------

Form::Form(const FormArgs& args)
    : client_width_(args.client_width), client_height_(args.client_height) {
    // The class has to exist before CreateWindowExW names it.
    register_class(&Form::procedure);
    font_ = make_ui_font();
    icon_big_ = load_icon(args.icon_resource, GetSystemMetrics(SM_CXICON),
                          GetSystemMetrics(SM_CYICON));
    icon_small_ = load_icon(args.icon_resource, GetSystemMetrics(SM_CXSMICON),
                            GetSystemMetrics(SM_CYSMICON));
    // Like a dialog box, the form paints under its controls: a frame does not
    // paint its inside, so a form clipping its children would leave it
    // unpainted.
    DWORD style = style_for(args.border_style);
    // The last argument hands this object to WM_NCCREATE, where procedure() sets hwnd_ before the
    // call returns. The 100 by 100 size is provisional; fit_client_area() replaces it below.
    HWND created = CreateWindowExW(0, kFormClass, args.caption.c_str(), style, tx(args.left),
                                   ty(args.top), 100, 100, nullptr, nullptr, app().instance(),
                                   this);
    if (!created) return;
    if (icon_big_) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_));
    if (icon_small_)
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));
    // Sizing comes before centring, because the centre is worked out from the final outer size.
    fit_client_area();
    if (args.start_up_position == StartUpPosition::center_screen) {
        RECT r;
        GetWindowRect(hwnd_, &r);
        int w = r.right - r.left, h = r.bottom - r.top;
        // These metrics describe the primary monitor. On a 1920 by 1080 screen a 400 by 300 window
        // goes to (760, 390).
        int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        SetWindowPos(hwnd_, nullptr, (sw - w) / 2, (sh - h) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The lambdas look up the handler and the gate at the time of a drop, so both can be assigned
    // after construction.
    if (args.ole_drop) {
        drop_ = DropRegistration(
            hwnd_, [this](const DropEvent& e) { if (on_ole_drag_drop) on_ole_drag_drop(e); },
            [this] { return !accepts_drop || accepts_drop(); });
    }
}

Form::~Form() {
    if (hwnd_) {
        // Destroyed without Unload (the object went out of scope first).
        HWND h = hwnd_;
        // Clearing hwnd_ first makes procedure() send the teardown messages to DefWindowProcW, so
        // no event is raised on an object that is being destroyed. QueryUnload and Unload are not
        // raised on this path.
        destroyed();
        DestroyWindow(h);
    }
    // The font and icons are freed after the window, which was still using them.
    if (font_) DeleteObject(font_);
    if (icon_big_) DestroyIcon(icon_big_);
    if (icon_small_) DestroyIcon(icon_small_);
    if (menu_ && !IsMenu(menu_)) menu_ = nullptr;
    if (menu_) DestroyMenu(menu_);
}

Form* Form::from(HWND hwnd) {
    return reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK Form::procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE carries the creation parameters, so the link between window and object is made
    // here. Messages that come earlier find no pointer and get default handling.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        auto* self = static_cast<Form*>(cs->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    Form* self = from(hwnd);
    // The second test also covers the time after destroyed() has cleared hwnd_ while the window is
    // still being torn down.
    if (!self || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
    try {
        return self->handle(msg, wp, lp);
    } catch (...) {
        // A handler's failure ends that handler only.
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

LRESULT Form::handle(UINT msg, WPARAM wp, LPARAM lp) {
    HWND h = hwnd_;
    switch (msg) {
    case WM_COMMAND: {
        UINT id = LOWORD(wp);
        if (lp == 0) {
            for (auto& item : menu_items_) {
                if (item->id_ == id) {
                    if (item->on_click) item->on_click();
                    return 0;
                }
            }
            return 0;
        }
        for (Control* c : controls_) {
            if (c->id_ == id && c->hwnd_ == reinterpret_cast<HWND>(lp)) {
                c->notify(HIWORD(wp));
                return 0;
            }
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (on_mouse_move)
            on_mouse_move(button_bits(static_cast<DWORD>(wp)),
                          shift_bits(static_cast<DWORD>(wp), GetKeyState(VK_MENU) < 0),
                          px(GET_X_LPARAM(lp)), py(GET_Y_LPARAM(lp)));
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        // Labels, frames and option buttons sit on the form's face colour.
        auto dc = reinterpret_cast<HDC>(wp);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_GETFONT:
        // The font of the form's controls, so that a window made for the
        // form by someone else (a library's job window) can use it too.
        return reinterpret_cast<LRESULT>(font_);
    case WM_CLOSE:
        unload();
        return 0;
    case WM_QUERYENDSESSION:
        if (on_query_end_session) on_query_end_session();
        return TRUE;
    case WM_ENDSESSION:
        if (wp) unload();
        return 0;
    case kDropPosted: {
        auto surface = reinterpret_cast<HWND>(lp);
        if (surface == h) {
            drop_.deliver();
            return 0;
        }
        auto c = std::find_if(controls_.begin(), controls_.end(),
                              [surface](const Control* c) { return c->hwnd_ == surface; });
        if (c != controls_.end()) (*c)->drop_posted();
        return 0;
    }
    case WM_DESTROY:
        destroyed();
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Cuts the object loose from its window, either on WM_DESTROY or from the destructor. The parent
// gets WM_DESTROY before its children are destroyed, so the drop registrations are revoked while
// their windows still exist. Detached controls have a null hwnd_, so their destructors do not
// destroy a window twice.
void Form::destroyed() {
    if (!hwnd_) return;
    drop_.revoke();
    for (Control* c : controls_) c->detach();
    // The menu goes with the window.
    menu_ = nullptr;
    hwnd_ = nullptr;
    // Ends whichever loop is pumping on this thread, including a modal one nested inside run().
    if (is_main_) PostQuitMessage(0);
}

// Sizes the outer window so that the client area has the size given in FormArgs, even if the user
// has resized it since.
void Form::fit_client_area() {
    if (!hwnd_) return;
    int want_w = tx(client_width_), want_h = ty(client_height_);
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    RECT r{0, 0, want_w, want_h};
    AdjustWindowRectEx(&r, style, menu_ != nullptr, ex);
    int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(hwnd_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A menu bar that wraps onto a second row takes more than the estimate;
    // correct by what the window reports.
    for (int i = 0; i < 2; ++i) {
        RECT c;
        GetClientRect(hwnd_, &c);
        int dw = want_w - (c.right - c.left), dh = want_h - (c.bottom - c.top);
        if (dw == 0 && dh == 0) break;
        w += dw;
        h += dh;
        SetWindowPos(hwnd_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Looks at the live style of the controls. A form with no tab stop gets its keyboard messages
// untouched by dialog handling.
bool Form::wants_dialog_keys() const {
    return std::any_of(controls_.begin(), controls_.end(), [](const Control* c) {
        return c->hwnd_ && (GetWindowLongPtrW(c->hwnd_, GWL_STYLE) & WS_TABSTOP);
    });
}

void Form::show() {
    if (!hwnd_) return;
    if (!load_raised_) {
        // Set before the handler runs, so a call to show() from inside on_load does not raise Load
        // again.
        load_raised_ = true;
        if (on_load) on_load();
        // on_load may have unloaded the form.
        if (!hwnd_) return;
    }
    ShowWindow(hwnd_, SW_SHOW);
    if (wants_dialog_keys()) {
        // A null start and FALSE ask for the first tab stop, so the keyboard works without a
        // click.
        if (HWND first = GetNextDlgTabItem(hwnd_, nullptr, FALSE)) SetFocus(first);
    }
}

// Handles one message and returns false on WM_QUIT or on a GetMessageW error. The message is
// matched to the form at the root of its window, so one loop serves several open forms.
bool Form::pump(MSG& msg) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    Form* f = root ? from(root) : nullptr;
    // A true result means IsDialogMessageW has already processed the message, so dispatching it
    // again would handle it twice.
    if (f && f->hwnd_ == root && f->wants_dialog_keys() && IsDialogMessageW(root, &msg))
        return true;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return true;
}

void Form::show_modal(Form& owner) {
    if (!hwnd_) return;
    modal_owner_ = owner.hwnd();
    // Making the other form the owner keeps this window above it.
    SetWindowLongPtrW(hwnd_, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(modal_owner_));
    if (modal_owner_) EnableWindow(modal_owner_, FALSE);
    show();
    MSG msg{};
    // unload() destroys the window, destroyed() clears hwnd_, and that ends the loop.
    while (hwnd_) {
        if (!pump(msg)) {
            // This loop has consumed the WM_QUIT, so it is posted again for the outer loop to end
            // as well.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
    }
    // unload() normally does this and clears modal_owner_; this covers leaving by a quit or by a
    // direct destruction of the window.
    if (modal_owner_) {
        EnableWindow(modal_owner_, TRUE);
        modal_owner_ = nullptr;
    }
}

int Form::run(Form& main) {
    main.is_main_ = true;
    main.show();
    MSG msg{};
    while (main.hwnd_ && pump(msg)) {
    }
    // Ended by a quit posted to the thread (or handed on by a modal loop that
    // met it): the window closes the normal way.
    if (main.hwnd_) main.unload();
    return 0;
}

// While the handlers run, unloading_ makes a nested call return true at once, so the events are
// not raised twice. A cancel resets the flag so that a later attempt can go ahead.
bool Form::unload() {
    if (!hwnd_ || unloading_) return true;
    unloading_ = true;
    bool cancel = false;
    if (on_query_unload) on_query_unload(cancel);
    if (cancel) {
        unloading_ = false;
        return false;
    }
    if (on_unload) on_unload();
    unloading_ = false;
    // on_unload may itself have destroyed the window.
    if (!hwnd_) return true;
    // Give the owner back its input before this window goes, so activation
    // returns to it rather than to another program.
    if (modal_owner_) {
        EnableWindow(modal_owner_, TRUE);
        modal_owner_ = nullptr;
    }
    HWND h = hwnd_;
    // WM_DESTROY arrives during this call, so hwnd_ is already null when it returns.
    DestroyWindow(h);
    return true;
}

std::wstring Form::caption() const {
    if (!hwnd_) return L"";
    int n = GetWindowTextLengthW(hwnd_);
    // One extra character makes room for the terminator: for "Open", n is 4 and the buffer 5.
    // Resizing to the count actually copied drops it again.
    std::wstring s(n + 1, L'\0');
    s.resize(GetWindowTextW(hwnd_, s.data(), n + 1));
    return s;
}

void Form::set_caption(std::wstring_view text) {
    // A string_view need not end in a null character, so the text is copied into a string that
    // does.
    if (hwnd_) SetWindowTextW(hwnd_, std::wstring(text).c_str());
}

double Form::left() const {
    RECT r{};
    if (hwnd_) GetWindowRect(hwnd_, &r);
    return px(r.left);
}

double Form::top() const {
    RECT r{};
    if (hwnd_) GetWindowRect(hwnd_, &r);
    return py(r.top);
}

void Form::set_left(double twips) {
    if (!hwnd_) return;
    RECT r;
    GetWindowRect(hwnd_, &r);
    // The other coordinate is passed back in pixels as read, so it does not drift through a
    // conversion to twips.
    SetWindowPos(hwnd_, nullptr, tx(twips), r.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::set_top(double twips) {
    if (!hwnd_) return;
    RECT r;
    GetWindowRect(hwnd_, &r);
    SetWindowPos(hwnd_, nullptr, r.left, ty(twips), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// A minimised window reports a placeholder position, so its normal rectangle is taken from the
// placement and moved from work-area to screen coordinates.
RECT restored_rect(HWND hwnd) {
    RECT r{};
    if (!hwnd) return r;
    if (!IsIconic(hwnd)) {
        GetWindowRect(hwnd, &r);
        return r;
    }
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    if (!GetWindowPlacement(hwnd, &wp)) {
        GetWindowRect(hwnd, &r);
        return r;
    }
    r = wp.rcNormalPosition;
    POINT off = work_area_offset(r);
    OffsetRect(&r, off.x, off.y);
    return r;
}

} // namespace

double Form::restored_left() const { return px(restored_rect(hwnd_).left); }
double Form::restored_top() const { return py(restored_rect(hwnd_).top); }

bool Form::on_a_monitor() const {
    if (!hwnd_) return false;
    RECT r;
    GetWindowRect(hwnd_, &r);
    return MonitorFromRect(&r, MONITOR_DEFAULTTONULL) != nullptr;
}

double Form::client_width() const {
    RECT r{};
    if (hwnd_) GetClientRect(hwnd_, &r);
    return px(r.right - r.left);
}

double Form::client_height() const {
    RECT r{};
    if (hwnd_) GetClientRect(hwnd_, &r);
    return py(r.bottom - r.top);
}

bool Form::visible() const { return hwnd_ && IsWindowVisible(hwnd_); }

void Form::set_visible(bool on) {
    // Does not raise Load; that happens in show().
    if (hwnd_) ShowWindow(hwnd_, on ? SW_SHOW : SW_HIDE);
}

WindowState Form::window_state() const {
    // Whatever is not minimised reads as normal, a maximised window included.
    return (hwnd_ && IsIconic(hwnd_)) ? WindowState::minimized : WindowState::normal;
}

void Form::set_window_state(WindowState state) {
    if (!hwnd_) return;
    ShowWindow(hwnd_, state == WindowState::minimized ? SW_MINIMIZE : SW_RESTORE);
}

MenuItem& Form::add_menu_item(std::wstring caption) {
    // Items are held by pointer, so the returned reference stays valid as the vector grows.
    // Without a window the item is still kept, but no menu is built.
    menu_items_.push_back(std::unique_ptr<MenuItem>(new MenuItem(std::move(caption), next_id())));
    MenuItem& item = *menu_items_.back();
    if (hwnd_) {
        bool first = menu_ == nullptr;
        if (first) menu_ = CreateMenu();
        AppendMenuW(menu_, MF_STRING, item.id_, item.caption_.c_str());
        if (first) SetMenu(hwnd_, menu_);
        DrawMenuBar(hwnd_);
        // The menu bar takes its height from the client area, so the window is fitted again after
        // each item.
        fit_client_area();
    }
    return item;
}

// The list does not own the controls; each removes itself through forget() in its destructor.
void Form::attach(Control* c) { controls_.push_back(c); }

void Form::forget(Control* c) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
}

// ---- Controls -------------------------------------------------------------

Control::Control(Form& form, const Creation& creation) : form_(form), bounds_(creation.bounds) {
    // Controls and menu items draw from the same counter, so ids are unique within a form.
    id_ = form.next_id();
    form.attach(this);
    // Without a form window the control stays registered with a null hwnd_, and its methods do
    // nothing or return empty values.
    if (!form.hwnd()) return;
    double left = creation.bounds.left, top = creation.bounds.top;
    // Bounds are relative to the frame, but the window's parent is the form. In a frame placed on
    // the form at left 120, a control at left 240 is created at 360 twips.
    if (creation.frame) {
        left += creation.frame->origin_left();
        top += creation.frame->origin_top();
    }
    DWORD style = WS_CHILD | WS_VISIBLE | creation.style | (creation.enabled ? 0 : WS_DISABLED);
    hwnd_ = CreateWindowExW(creation.ex_style, creation.window_class, std::wstring(creation.text).c_str(),
                            style, tx(left), ty(top), tx(creation.bounds.width),
                            ty(creation.bounds.height), form.hwnd(),
                            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id_)),
                            app().instance(), nullptr);
    // The font is shared by the form's controls and stays the form's to delete.
    if (hwnd_ && form.font()) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(form.font()), FALSE);
}

Control::~Control() {
    // Unregistering first keeps the form from reaching a control that is half destroyed.
    form_.forget(this);
    if (hwnd_) DestroyWindow(hwnd_);
}

std::wstring Control::caption() const {
    if (!hwnd_) return L"";
    int n = GetWindowTextLengthW(hwnd_);
    std::wstring s(n + 1, L'\0');
    s.resize(GetWindowTextW(hwnd_, s.data(), n + 1));
    return s;
}

void Control::set_caption(std::wstring_view text) {
    if (hwnd_) SetWindowTextW(hwnd_, std::wstring(text).c_str());
}

bool Control::enabled() const { return hwnd_ && IsWindowEnabled(hwnd_); }

void Control::set_enabled(bool on) {
    if (hwnd_) EnableWindow(hwnd_, on);
}

void Control::set_focus() {
    if (hwnd_) SetFocus(hwnd_);
}

namespace {

DWORD alignment_style(Alignment a) {
    switch (a) {
    case Alignment::center: return SS_CENTER;
    case Alignment::right: return SS_RIGHT;
    default: return SS_LEFT;
    }
}

} // namespace

// SS_NOPREFIX shows an ampersand as typed, and SS_NOTIFY lets the label receive mouse input.
// WS_GROUP ends a preceding option-button group, so arrow keys do not run past it.
Label::Label(Form& form, const LabelArgs& args)
    : Control(form, Creation{L"STATIC",
                         alignment_style(args.alignment) | SS_NOPREFIX | SS_NOTIFY | WS_GROUP,
                         static_cast<DWORD>(args.border ? WS_EX_STATICEDGE : 0), args.caption,
                         args.bounds, args.frame, true}) {
    if (hwnd_ && args.ole_drop) {
        drop_ = DropRegistration(
            hwnd_, [this](const DropEvent& e) { if (on_ole_drag_drop) on_ole_drag_drop(e); },
            [this] { return !accepts_drop || accepts_drop(); });
    }
}

void Label::drop_posted() { drop_.deliver(); }

void Label::detach() {
    // Revoked before the base class clears hwnd_, while the window still exists.
    drop_.revoke();
    Control::detach();
}

Frame::Frame(Form& form, const FrameArgs& args)
    : Control(form, Creation{L"BUTTON", BS_GROUPBOX | WS_GROUP, 0, args.caption, args.bounds,
                         args.frame, true}) {}

double Frame::origin_left() const { return bounds_.left; }
double Frame::origin_top() const { return bounds_.top; }

CommandButton::CommandButton(Form& form, const CommandButtonArgs& args)
    : Control(form, Creation{L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, args.caption,
                         args.bounds, args.frame, args.enabled}) {}

void CommandButton::notify(WORD code) {
    if (code == BN_CLICKED && on_click) on_click();
}

// WS_GROUP on the first button alone makes the array one arrow-key group, running up to the next
// control with that style. The buttons of an array should therefore be created one after another.
OptionButton::OptionButton(Form& form, OptionButtonArray& array, int index, bool first,
                           const OptionButtonArgs& args)
    : Control(form, Creation{L"BUTTON", static_cast<DWORD>(BS_RADIOBUTTON | WS_TABSTOP | (first ? WS_GROUP : 0)),
                         0, args.caption, args.bounds, args.frame, args.enabled}),
      array_(array), index_(index) {}

bool OptionButton::value() const {
    return hwnd_ && SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void OptionButton::check(bool on) {
    // BM_SETCHECK sends no BN_CLICKED, so this does not lead back into notify().
    if (hwnd_) SendMessageW(hwnd_, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void OptionButton::set_value(bool on) {
    if (on) {
        array_.select(index_, true);
    } else {
        // Clears this button without choosing another, so the array can end up with none selected.
        check(false);
    }
}

void OptionButton::notify(WORD code) {
    // A plain radio button does not check itself; the user's click (or a
    // keyboard move onto it) selects it here, and only a change is a Click.
    if (code == BN_CLICKED && !value()) array_.select(index_, true);
}

OptionButton& OptionButtonArray::add(const OptionButtonArgs& args) {
    // The old size is the new index, so the first button gets 0 and starts the group.
    int index = size();
    buttons_.push_back(std::unique_ptr<OptionButton>(
        new OptionButton(form_, *this, index, index == 0, args)));
    return *buttons_.back();
}

void OptionButtonArray::select(int index, bool raise) {
    // The whole array is updated before on_click runs, so the handler sees the new state. With
    // three buttons, select(2, true) clears 0 and 1, checks 2 and then calls on_click(2).
    for (auto& b : buttons_) b->check(b->index_ == index);
    if (raise && on_click) on_click(index);
}

} // namespace forms
