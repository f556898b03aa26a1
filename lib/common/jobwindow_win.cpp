// The job window of both archiver DLLs: the progress page, the replace
// question, the list of failed members. See jobwindow_win.h.
#include "common/jobwindow_win.h"

#include <commctrl.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "common/text.h"

namespace common {

namespace {

// Posted by post_ask from the worker and handled in handle() on the window's thread. It lies in
// the WM_APP range because dialogs use numbers just above WM_USER for messages of their own, such
// as DM_SETDEFID.
constexpr UINT kMsgAsk = WM_APP + 0x41;
// kTimerShow fires once, as its handler kills it; kTimerRefresh repeats from show() until the
// failure page is built or the window is destroyed.
constexpr UINT_PTR kTimerShow = 1;
constexpr UINT_PTR kTimerRefresh = 2;
constexpr UINT kRefreshMs = 100;
// The bar moves in thousandths, finer than the percent text: a share of 0.256 sets it to 256 while
// the text reads 25%.
constexpr int kBarRange = 1000;

// The module this code is linked into (one of the DLLs, or a test): the
// dialogs are made in its name.
HINSTANCE this_module()
{
    // An address inside this code identifies the module, whichever one it was linked into. The
    // reference count is left unchanged, so nothing has to be released later.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

// A dialog of the system's class from a template of no controls: caption,
// close box and the frame of a modal dialog, not yet visible. The controls
// are added in pixels computed from the font, so no font goes into the
// template and no class of our own is registered (a class registered by a
// DLL stays registered after the DLL is unloaded).
HWND create_dialog(HWND owner, DLGPROC proc, LPARAM param)
{
    // The DLGTEMPLATE header takes 18 bytes, which is nine WORDs; the three zero WORDs after it
    // are the empty menu, the default class and the empty title. The control count within the
    // header is zero too. The system expects the template aligned to a DWORD.
    alignas(4) WORD tmpl[12] = {};   // DLGTEMPLATE, then empty menu, class and title
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK;
    tmpl[0] = LOWORD(style);
    tmpl[1] = HIWORD(style);
    // param arrives as the lParam of WM_INITDIALOG, before this call returns. Both dialog
    // procedures store it in DWLP_USER to find their object again.
    return CreateDialogIndirectParamW(this_module(), reinterpret_cast<LPCDLGTEMPLATEW>(tmpl),
                                      owner, proc, param);
}

// For a child window the menu argument carries the control id, by which GetDlgItem and WM_COMMAND
// know it. The control only borrows the font, so the font must outlive it. Returns null on
// failure, and callers that send further messages check for that.
HWND add_control(HWND parent, HFONT font, const wchar_t* window_class, const std::wstring& text,
                 DWORD style, int id, int x, int y, int width, int height, DWORD ex_style = 0)
{
    HWND control = CreateWindowExW(ex_style, window_class, text.c_str(),
                                   WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   this_module(), nullptr);
    if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

// A screen DC with the font selected, for measuring text.
class Measure {
public:
    // Without a DC the object still works: width() gives 0 and metrics() gives zeros, and the
    // layouts fall back to their minimum sizes.
    explicit Measure(HFONT font) : dc_(GetDC(nullptr))
    {
        if (dc_) old_ = SelectObject(dc_, font);
    }
    ~Measure()
    {
        if (!dc_) return;
        // The font is taken out of the DC before the DC goes back, since a font still selected
        // into a DC cannot be deleted properly.
        SelectObject(dc_, old_);
        ReleaseDC(nullptr, dc_);
    }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    int width(std::wstring_view text) const
    {
        SIZE size{};
        if (!dc_ || text.empty()) return 0;
        GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &size);
        return size.cx;
    }
    TEXTMETRICW metrics() const
    {
        TEXTMETRICW tm{};
        if (dc_) GetTextMetricsW(dc_, &tm);
        return tm;
    }

private:
    HDC dc_;
    HGDIOBJ old_ = nullptr;
};

// Asks a window for its font without taking ownership. The window may belong to another thread, so
// the wait ends after a second, or sooner if that thread hangs. A window drawing with the system
// font answers 0, which gives null here, as does a handle that is not a live font object.
HFONT font_of(HWND window)
{
    DWORD_PTR font = 0;
    if (!window || !SendMessageTimeoutW(window, WM_GETFONT, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                        1000, &font))
        return nullptr;
    HFONT handle = reinterpret_cast<HFONT>(font);
    return handle && GetObjectType(handle) == OBJ_FONT ? handle : nullptr;
}

// The message font of the system, at the system DPI. Systems before Vista
// know the structure without its last member.
HFONT make_message_font()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
        metrics.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
            return nullptr;
    }
    // The caller owns this font and has to delete it; JobWindow notes that in own_font_.
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

std::wstring wide(std::string_view utf8) { return utf8_to_wide(utf8); }

std::wstring base_name(const std::wstring& path)
{
    // Either separator ends the folder part: "C:\a/b.lzh" gives "b.lzh". A path without one comes
    // back whole, and one ending in a separator gives an empty name.
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Member names are stored with either separator; shown the Windows way.
std::wstring display_path(std::string_view utf8)
{
    std::wstring path = wide(utf8);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// Keeps the last two digits only: 7 gives "07" and 123 would give "23", so a value that may pass
// 99, such as the year or the hours of a long job, is formatted with to_wstring instead.
std::wstring two_digits(unsigned n)
{
    return std::wstring(1, static_cast<wchar_t>(L'0' + n / 10 % 10)) +
           static_cast<wchar_t>(L'0' + n % 10);
}

// 1:05 or 2:03:07.
std::wstring clock_text(uint64_t seconds)
{
    // 7387 seconds split into 7387 / 3600 = 2 hours, 7387 / 60 % 60 = 3 minutes and 7387 % 60 = 7
    // seconds, shown as 2:03:07. Under an hour the minutes lead and are not padded.
    uint64_t hours = seconds / 3600;
    auto minutes = static_cast<unsigned>(seconds / 60 % 60);
    auto secs = static_cast<unsigned>(seconds % 60);
    if (hours) return std::to_wstring(hours) + L":" + two_digits(minutes) + L":" + two_digits(secs);
    return std::to_wstring(minutes) + L":" + two_digits(secs);
}

std::wstring size_text(uint64_t bytes)
{
    std::wstring digits = std::to_wstring(bytes);
    std::wstring out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: in 1234567 that is at i = 1 (six left) and i = 4 (three left), giving 1,234,567.
        // The test on i keeps 123456 from starting with a comma.
        if (i && (digits.size() - i) % 3 == 0) out += L',';
        out += digits[i];
    }
    return out + L" バイト";
}

// A FILETIME in local time, 2024/05/01 12:34:56.
std::wstring time_text(uint64_t ticks)
{
    // Zero stands for a time that is not known. A value with the top bit set is refused by
    // FileTimeToSystemTime below and gets the same text.
    if (!ticks) return L"日時不明";
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&ft, &utc)) return L"日時不明";
    // This conversion applies daylight saving as it holds on the date being converted, not as it
    // holds today. If it fails, the UTC time is shown.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    return std::to_wstring(local.wYear) + L"/" + two_digits(local.wMonth) + L"/" +
           two_digits(local.wDay) + L" " + two_digits(local.wHour) + L":" +
           two_digits(local.wMinute) + L":" + two_digits(local.wSecond);
}

struct KindWords {
    const wchar_t* running;          // the caption while the job runs
    const wchar_t* doing;            // after 「name」
    const wchar_t* failed_caption;
    const wchar_t* failed_count;     // after 次の N
};

// The extract case leaves the switch, so its words also serve any kind that has no case here.
KindWords words_for(JobKind kind)
{
    switch (kind) {
    case JobKind::pack:
        return {L"圧縮中", L"に圧縮しています", L"圧縮できなかったファイル",
                L" 個のファイルを圧縮できませんでした。"};
    case JobKind::test:
        return {L"検査中", L"を検査しています", L"問題のあったファイル",
                L" 個のファイルに問題が見つかりました。"};
    case JobKind::extract:
        break;
    }
    return {L"解凍中", L"を解凍しています", L"解凍できなかったファイル",
            L" 個のファイルを解凍できませんでした。"};
}

// The window's position: centred over `over`, inside the work area of the
// monitor it is on.
void centre_over(HWND window, HWND over)
{
    RECT mine{}, theirs{};
    GetWindowRect(window, &mine);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // A minimised window reports a parking position off the screen, so its restored rectangle is
    // used to centre on.
    if (IsIconic(over) && GetWindowPlacement(over, &placement))
        theirs = placement.rcNormalPosition;
    else
        GetWindowRect(over, &theirs);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(MonitorFromRect(&theirs, MONITOR_DEFAULTTONEAREST), &monitor))
        work = monitor.rcWork;
    int width = mine.right - mine.left;
    int height = mine.bottom - mine.top;
    int x = theirs.left + (theirs.right - theirs.left - width) / 2;
    int y = theirs.top + (theirs.bottom - theirs.top - height) / 2;
    // The far edge is limited first and the near edge last, so a window larger than the work area
    // keeps its left and top in view. With a work area from 0 to 1000, a width of 400 at x = 800
    // moves to 600; a width of 1200 gives -200 first and then 0.
    x = std::max<int>(work.left, std::min<int>(x, work.right - width));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - height));
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT work_area_of(HWND window)
{
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
        work = monitor.rcWork;
    return work;
}

int work_area_width(HWND window)
{
    RECT work = work_area_of(window);
    return work.right - work.left;
}

// Sizes the window so that its inside measures width by height. AdjustWindowRectEx grows the
// rectangle outwards for frame and caption, leaving left and top negative, so the outer size is
// the difference of the edges and not right and bottom alone.
void set_client_size_of(HWND window, int width, int height)
{
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Hides a window that is going away without handing activation to some
// other program, and gives it back to `next` if the window had it (or
// `next` had it before the window came, and nothing else took it since).
void hide_towards(HWND window, HWND next, bool next_was_active)
{
    // Who is active has to be read before the window is hidden, because hiding it changes the
    // answer.
    HWND active_now = GetActiveWindow();
    bool active = active_now == window || GetForegroundWindow() == window ||
                  (next_was_active && !active_now);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (!active || !next) return;
    // SetActiveWindow reaches only windows of the calling thread's own message queue; an owner on
    // another thread has to be brought forward with SetForegroundWindow.
    if (GetWindowThreadProcessId(next, nullptr) == GetCurrentThreadId())
        SetActiveWindow(next);
    else
        SetForegroundWindow(next);
}

// Goes through WM_NEXTDLGCTL instead of SetFocus so that the dialog manager also moves the
// default-button frame along with the focus. A missing control is passed over.
void focus_control(HWND dialog, int id)
{
    if (HWND control = GetDlgItem(dialog, id))
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

} // namespace

std::wstring failure_text(Result result, Reason reason)
{
    switch (reason) {
    case Reason::crc_error: return L"CRC エラー（データが壊れています）";
    case Reason::damaged: return L"データが壊れています";
    case Reason::unsupported: return L"対応していない圧縮方式です";
    case Reason::encrypted: return L"対応していない暗号化です";
    case Reason::unsafe_name: return L"展開先の外を指す名前のため拒否しました";
    case Reason::in_the_way: return L"同じ場所にフォルダーなどがあり書き込めません";
    case Reason::exists: return L"同じ名前の別のファイルがあるため書き込みませんでした";
    case Reason::access_denied: return L"アクセスが拒否されました";
    case Reason::disk_full: return L"ディスクの空き容量が足りません";
    case Reason::cannot_read: return L"ファイルを読み込めません";
    case Reason::cancelled: return L"キャンセルしました";
    case Reason::none:
    case Reason::other:
        break;
    }
    switch (result) {
    case Result::ok: return L"完了しました";
    case Result::bad_command: return L"指定が正しくありません";
    case Result::cannot_open: return L"ファイルを開けません";
    case Result::not_archive: return L"書庫として読めません";
    case Result::data_error: return L"データが壊れています";
    case Result::unsupported: return L"対応していない形式です";
    case Result::write_error: return L"書き込めませんでした";
    case Result::unsafe_path: return L"安全でない名前のため拒否しました";
    case Result::no_match: return L"該当するファイルがありません";
    case Result::same_file: return L"書庫そのものは格納できません";
    case Result::limit_exceeded: return L"大きさが上限を超えています";
    case Result::internal: return L"内部エラーが起きました";
    case Result::cancelled: return L"キャンセルしました";
    case Result::disk_full: return L"ディスクの空き容量が足りません";
    }
    return L"エラーが起きました（コード " + std::to_wstring(code(result)) + L"）";
}

// The replace question: a dialog owned by the job window, which is disabled
// while it is up.
class JobWindow::Question {
public:
    Question(JobWindow& job, const ReplaceQuestion& q) : job_(job)
    {
        // WM_INITDIALOG runs inside this call and hands the procedure its pointer. If the dialog
        // cannot be made, hwnd_ stays null and ask_replace returns a default answer without
        // waiting.
        hwnd_ = create_dialog(job.hwnd_, proc, reinterpret_cast<LPARAM>(this));
        if (hwnd_) build(q);
    }
    ~Question()
    {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;

    HWND hwnd_ = nullptr;
    // modal_loop watches this flag by reference, so the object has to stay alive until that loop
    // has returned.
    bool ended_ = false;
    ReplaceAnswer answer_;

    // Only records the answer; the dialog stays up until modal_loop sees ended_ and ask_replace
    // hides it. The buttons and JobWindow::end_question both come here on the window's thread, so
    // no lock is needed.
    void end(ReplaceChoice choice, bool for_rest)
    {
        answer_ = {choice, for_rest};
        ended_ = true;
    }

private:
    static INT_PTR CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg == WM_INITDIALOG) {
            SetWindowLongPtrW(hwnd, DWLP_USER, lp);
            // FALSE keeps the dialog manager from setting the focus: no controls exist yet, and
            // ask_replace sets the focus after showing the dialog.
            return FALSE;
        }
        auto* self = reinterpret_cast<Question*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        // Some messages arrive before WM_INITDIALOG has stored the pointer; they get the default
        // handling.
        if (!self) return FALSE;
        bool rest = IsDlgButtonChecked(hwnd, jobwin_id::for_rest) == BST_CHECKED;
        switch (msg) {
        case WM_COMMAND:
            switch (LOWORD(wp)) {
            case jobwin_id::replace: self->end(ReplaceChoice::replace, rest); return TRUE;
            case jobwin_id::keep_both: self->end(ReplaceChoice::keep_both, rest); return TRUE;
            case jobwin_id::skip: self->end(ReplaceChoice::skip, rest); return TRUE;
            }
            return FALSE;
        // Closing the question counts as skip, and a ticked check box extends that skip to the
        // rest of the job like any button would.
        case WM_CLOSE:
            self->end(ReplaceChoice::skip, rest);
            return TRUE;
        }
        return FALSE;
    }

    int dx(int dlu) const { return MulDiv(dlu, job_.base_x_, 4); }
    int dy(int dlu) const { return MulDiv(dlu, job_.base_y_, 8); }

    void build(const ReplaceQuestion& q)
    {
        HFONT font = job_.font_;
        Measure measure(font);
        SetWindowTextW(hwnd_, L"ファイルの置き換え");

        const std::wstring question = L"この名前のファイルはすでにあります。置き換えますか？";
        const std::wstring member_label = L"書庫内のファイル";
        const std::wstring existing_label = L"今あるファイル";
        const std::wstring member_size = size_text(q.member_size);
        const std::wstring existing_size = size_text(q.existing_size);
        std::wstring member_time = time_text(q.member_time);
        std::wstring existing_time = time_text(q.existing_time);
        // Stored times have two seconds' grain.
        constexpr uint64_t kGrain = 2 * 10000000ull;
        // The comparison needs both times, as 0 means unknown. Times up to two seconds apart count
        // as equal: three seconds later gets the mark, exactly two does not. The grain is added
        // rather than the times subtracted, because an unsigned difference would wrap when the
        // other one is newer. The marks must be in place before the time column is measured below.
        if (q.member_time && q.existing_time) {
            if (q.member_time > q.existing_time + kGrain) member_time += L"（新しい）";
            if (q.existing_time > q.member_time + kGrain) existing_time += L"（新しい）";
        }
        const std::wstring for_rest = L"以降すべてに適用(&A)";
        const std::wstring buttons[] = {L"置き換える(&R)", L"両方残す(&B)", L"スキップ(&S)"};
        const int button_ids[] = {jobwin_id::replace, jobwin_id::keep_both, jobwin_id::skip};

        const int mx = dx(7), my = dy(7);
        const int line = dy(9);
        const int icon = GetSystemMetrics(SM_CXICON);
        const int left = mx + icon + dx(7);
        // Each column takes the wider of its two texts, so the rows for the member and the
        // existing file line up.
        const int label_w = std::max(measure.width(member_label), measure.width(existing_label)) + dx(8);
        const int size_w = std::max(measure.width(member_size), measure.width(existing_size)) + dx(2);
        const int time_w = std::max(measure.width(member_time), measure.width(existing_time)) + dx(2);
        const int check_w = measure.width(for_rest) + dx(16);
        int button_w = dx(50);
        for (const auto& b : buttons) button_w = std::max(button_w, measure.width(b) + dx(10));
        const int button_h = dy(14);
        const int buttons_w = 3 * button_w + 2 * dx(4);

        int width = std::max({dx(200), measure.width(question) + dx(2),
                              label_w + size_w + dx(8) + time_w, check_w});
        // The buttons end at the right edge of the text but may begin left of it, under the icon,
        // as far as the margin. With mx = 10, left = 60 and buttons_w = 300, a width of 250 is
        // enough: the first button then starts at 60 + 250 - 300 = 10.
        width = std::max(width, buttons_w - (left - mx));
        // Wide enough for the whole path where the screen allows; a longer
        // one loses its middle.
        const std::wstring target = display_path(q.target);
        const int widest = work_area_width(job_.owner_) * 9 / 10 - left - mx;
        width = std::max(width, std::min(measure.width(target) + dx(2), widest));

        HWND icon_control = add_control(hwnd_, font, L"STATIC", L"", SS_ICON, jobwin_id::icon, mx,
                                        my, icon, icon);
        // LoadIconW with a null instance returns an icon shared by the system, which must not be
        // destroyed.
        if (icon_control)
            SendMessageW(icon_control, STM_SETICON,
                         reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_WARNING)), 0);
        add_control(hwnd_, font, L"STATIC", question, SS_LEFT | SS_NOPREFIX, jobwin_id::question,
                    left, my, width, line);
        // SS_NOPREFIX matters for paths: without it an ampersand in a file name would vanish and
        // underline the next character.
        add_control(hwnd_, font, L"STATIC", target,
                    SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, jobwin_id::target, left, my + dy(12),
                    width, line);
        // The table starts below the two lines of text or below the icon, whichever reaches
        // further down.
        int row = std::max(my + dy(28), my + icon + dy(4));
        const struct {
            const std::wstring& label;
            const std::wstring& size;
            const std::wstring& time;
            int ids[3];
        } rows[] = {
            {member_label, member_size, member_time,
             {jobwin_id::member_label, jobwin_id::member_size, jobwin_id::member_time}},
            {existing_label, existing_size, existing_time,
             {jobwin_id::existing_label, jobwin_id::existing_size, jobwin_id::existing_time}},
        };
        for (const auto& r : rows) {
            add_control(hwnd_, font, L"STATIC", r.label, SS_LEFT | SS_NOPREFIX, r.ids[0], left, row,
                        label_w, line);
            add_control(hwnd_, font, L"STATIC", r.size, SS_RIGHT | SS_NOPREFIX, r.ids[1],
                        left + label_w, row, size_w, line);
            add_control(hwnd_, font, L"STATIC", r.time, SS_LEFT | SS_NOPREFIX, r.ids[2],
                        left + label_w + size_w + dx(8), row, time_w, line);
            row += dy(12);
        }
        int check_y = row + dy(4);
        add_control(hwnd_, font, L"BUTTON", for_rest, BS_AUTOCHECKBOX | WS_TABSTOP,
                    jobwin_id::for_rest, left, check_y, check_w, dy(10));
        int button_y = check_y + dy(10) + dy(10);
        int x = left + width - buttons_w;
        // buttons and button_ids are read with the same index, so their order must match. The
        // first button gets the default style, which only draws it as the default; DM_SETDEFID
        // below makes Enter choose it.
        for (int i = 0; i < 3; ++i) {
            DWORD style = (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP;
            add_control(hwnd_, font, L"BUTTON", buttons[i], style, button_ids[i], x, button_y,
                        button_w, button_h);
            x += button_w + dx(4);
        }
        SendMessageW(hwnd_, DM_SETDEFID, jobwin_id::replace, 0);
        set_client_size_of(hwnd_, left + width + mx, button_y + button_h + my);
    }

    JobWindow& job_;
};

// The password question: a dialog owned by the job window, which is
// disabled while it is up. What is typed goes from the masked edit box
// straight into a Secret; the box and every copy on the way are cleared.
class JobWindow::PasswordDialog {
public:
    PasswordDialog(JobWindow& job, const PasswordQuestion& q) : job_(job)
    {
        hwnd_ = create_dialog(job.hwnd_, proc, reinterpret_cast<LPARAM>(this));
        if (hwnd_) build(q);
    }
    ~PasswordDialog()
    {
        if (!hwnd_) return;
        SetDlgItemTextW(hwnd_, jobwin_id::password_edit, L"");
        DestroyWindow(hwnd_);
    }
    PasswordDialog(const PasswordDialog&) = delete;
    PasswordDialog& operator=(const PasswordDialog&) = delete;

    HWND hwnd_ = nullptr;
    bool ended_ = false;
    PasswordAnswer answer_;

    void end_cancelled()
    {
        answer_.choice = PasswordChoice::cancelled;
        answer_.password.clear();
        ended_ = true;
    }

private:
    void end_given()
    {
        HWND edit = GetDlgItem(hwnd_, jobwin_id::password_edit);
        int length = edit ? GetWindowTextLengthW(edit) : 0;
        Secret typed(static_cast<size_t>(length + 1) * sizeof(wchar_t));
        auto* text = reinterpret_cast<wchar_t*>(typed.data());
        int got = length > 0 ? GetWindowTextW(edit, text, length + 1) : 0;
        std::string utf8 = wide_to_utf8(std::wstring_view(text, static_cast<size_t>(got)));
        answer_.choice = PasswordChoice::given;
        answer_.password = Secret(utf8);
        wipe(utf8.data(), utf8.size());
        if (edit) SetWindowTextW(edit, L"");
        ended_ = true;
    }

    static INT_PTR CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg == WM_INITDIALOG) {
            SetWindowLongPtrW(hwnd, DWLP_USER, lp);
            return FALSE;
        }
        auto* self = reinterpret_cast<PasswordDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        if (!self) return FALSE;
        switch (msg) {
        case WM_COMMAND:
            switch (LOWORD(wp)) {
            case jobwin_id::password_ok: self->end_given(); return TRUE;
            case jobwin_id::password_cancel: self->end_cancelled(); return TRUE;
            }
            return FALSE;
        case WM_CLOSE:
            self->end_cancelled();
            return TRUE;
        }
        return FALSE;
    }

    int dx(int dlu) const { return MulDiv(dlu, job_.base_x_, 4); }
    int dy(int dlu) const { return MulDiv(dlu, job_.base_y_, 8); }

    void build(const PasswordQuestion& q)
    {
        HFONT font = job_.font_;
        Measure measure(font);
        SetWindowTextW(hwnd_, L"パスワードの入力");

        const std::wstring prompt = q.wrong ? L"パスワードが違います。もう一度入力してください。"
                                            : L"パスワードを入力してください";
        const std::wstring archive = L"書庫: " + base_name(wide(q.archive));
        const std::wstring member = L"ファイル: " + display_path(q.member);
        const std::wstring label = L"パスワード(&P):";
        const std::wstring buttons[] = {L"ＯＫ", L"キャンセル"};
        const int button_ids[] = {jobwin_id::password_ok, jobwin_id::password_cancel};

        const int mx = dx(7), my = dy(7);
        const int line = dy(9);
        const int icon = GetSystemMetrics(SM_CXICON);
        const int left = mx + icon + dx(7);
        int button_w = dx(50);
        for (const auto& b : buttons) button_w = std::max(button_w, measure.width(b) + dx(10));
        const int button_h = dy(14);
        const int buttons_w = 2 * button_w + dx(4);
        const int label_w = measure.width(label) + dx(4);
        const int widest = work_area_width(job_.owner_) * 9 / 10 - left - mx;
        int width = std::max({dx(200), measure.width(prompt) + dx(2), buttons_w - (left - mx)});
        width = std::max(width, std::min(std::max(measure.width(archive), measure.width(member)) + dx(2),
                                         widest));

        HWND icon_control = add_control(hwnd_, font, L"STATIC", L"", SS_ICON, jobwin_id::icon, mx,
                                        my, icon, icon);
        if (icon_control)
            SendMessageW(icon_control, STM_SETICON,
                         reinterpret_cast<WPARAM>(LoadIconW(nullptr, q.wrong ? IDI_WARNING : IDI_QUESTION)), 0);
        add_control(hwnd_, font, L"STATIC", prompt, SS_LEFT | SS_NOPREFIX, jobwin_id::password_prompt,
                    left, my, width, line);
        add_control(hwnd_, font, L"STATIC", archive, SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS,
                    jobwin_id::password_archive, left, my + dy(14), width, line);
        add_control(hwnd_, font, L"STATIC", member, SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS,
                    jobwin_id::password_member, left, my + dy(25), width, line);
        const int edit_y = std::max(my + dy(40), my + icon + dy(4));
        const int edit_h = dy(12);
        add_control(hwnd_, font, L"STATIC", label, SS_LEFT | SS_CENTERIMAGE, jobwin_id::password_label,
                    left, edit_y, label_w, edit_h);
        add_control(hwnd_, font, L"EDIT", L"", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP,
                    jobwin_id::password_edit, left + label_w, edit_y, width - label_w, edit_h,
                    WS_EX_CLIENTEDGE);
        int button_y = edit_y + edit_h + dy(10);
        int x = left + width - buttons_w;
        for (int i = 0; i < 2; ++i) {
            DWORD style = (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP;
            add_control(hwnd_, font, L"BUTTON", buttons[i], style, button_ids[i], x, button_y,
                        button_w, button_h);
            x += button_w + dx(4);
        }
        SendMessageW(hwnd_, DM_SETDEFID, jobwin_id::password_ok, 0);
        set_client_size_of(hwnd_, left + width + mx, button_y + button_h + my);
    }

    JobWindow& job_;
};

// Builds the window hidden and complete with its progress page. If the dialog cannot be created,
// hwnd_ stays null and the other calls do nothing; run_job tests hwnd() and then does the work
// without a window.
JobWindow::JobWindow(HWND owner, HWND font_source, JobKind kind, const std::string& archive_utf8)
    : owner_(owner), kind_(kind), archive_name_(base_name(wide(archive_utf8)))
{
    // The progress bar and list view classes have to be registered before a control of either kind
    // is created.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);

    // The font comes from the window the program passed, then from the owner, then from the
    // system's message font, and last from a stock font. Only the message font is created here, so
    // it alone sets own_font_ and is deleted later; the others belong to someone else.
    font_ = font_of(font_source);
    if (!font_ && font_source != owner) font_ = font_of(owner);
    if (!font_) {
        font_ = make_message_font();
        own_font_ = font_ != nullptr;
    }
    if (!font_) font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    {
        // Dialog base units: the average width of the Latin letters and the
        // height of the font, as the dialog manager computes them.
        Measure measure(font_);
        int letters = measure.width(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        int height = measure.metrics().tmHeight;
        // The 52 letters are averaged with rounding: a total of 338 pixels gives 338 / 26 = 13 and
        // (13 + 1) / 2 = 7, for a true average of 6.5. When measuring fails, the base units keep
        // their initial values.
        if (letters > 0) base_x_ = (letters / 26 + 1) / 2;
        if (height > 0) base_y_ = height;
    }

    hwnd_ = create_dialog(owner_, dialog_proc, reinterpret_cast<LPARAM>(this));
    if (hwnd_) build_progress_page();
}

JobWindow::~JobWindow()
{
    // The window goes before the font, because its controls draw with that font until they are
    // destroyed.
    close();
    if (own_font_) DeleteObject(font_);
}

INT_PTR CALLBACK JobWindow::dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        // Set here already, so that messages handled before CreateDialogIndirectParamW returns
        // find the handle in place.
        reinterpret_cast<JobWindow*>(lp)->hwnd_ = hwnd;
        return FALSE;
    }
    auto* self = reinterpret_cast<JobWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE;
    // An exception must not travel through the system code that calls this procedure. If a handler
    // throws, for example when memory runs out while a text is built, the message is reported as
    // not handled and the job goes on.
    try {
        return self->handle(msg, wp, lp);
    } catch (...) {
        return FALSE;
    }
}

// The cancel button of the progress page and the close button of the failure page share one id,
// and WM_CLOSE joins them; failure_page_ decides whether this cancels the job or ends the list.
// Nothing is destroyed here: that is left to close(), after the loops have ended.
INT_PTR JobWindow::handle(UINT msg, WPARAM wp, LPARAM)
{
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wp) != jobwin_id::cancel) return FALSE;
        [[fallthrough]];
    case WM_CLOSE:
        if (failure_page_)
            failures_closed_ = true;
        else if (on_cancel)
            on_cancel();
        return TRUE;
    case WM_TIMER:
        if (wp == kTimerShow) {
            KillTimer(hwnd_, kTimerShow);
            show();
        } else if (wp == kTimerRefresh && on_tick) {
            on_tick();
        }
        return TRUE;
    case kMsgAsk:
        // In a job this leads to ask_replace, which runs its own message loop, so the handler
        // returns only when the question is over. The refresh timer and a cancel are dispatched
        // from that inner loop meanwhile.
        if (on_ask) on_ask();
        return TRUE;
    }
    return FALSE;
}

void JobWindow::build_progress_page()
{
    const KindWords words = words_for(kind_);
    Measure measure(font_);
    auto dx = [this](int dlu) { return MulDiv(dlu, base_x_, 4); };
    auto dy = [this](int dlu) { return MulDiv(dlu, base_y_, 8); };
    SetWindowTextW(hwnd_, (std::wstring(words.running) + L" - " + archive_name_).c_str());

    const std::wstring cancel = L"キャンセル";
    const int mx = dx(7), my = dy(7);
    const int width = dx(240);
    const int line = dy(9);
    // Reserved for the widest text, so the bar keeps its length while the number grows.
    const int percent_w = std::max(dx(20), measure.width(L"100%") + dx(2));
    const int bar_h = dy(10);
    const int button_w = std::max(dx(50), measure.width(cancel) + dx(10));
    const int button_h = dy(14);

    add_control(hwnd_, font_, L"STATIC", L"「" + archive_name_ + L"」" + words.doing,
                SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, jobwin_id::status, mx, my, width, line);
    add_control(hwnd_, font_, L"STATIC", L"準備しています…", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS,
                jobwin_id::member, mx, my + dy(12), width, line);
    int bar_y = my + dy(26);
    HWND bar = add_control(hwnd_, font_, PROGRESS_CLASSW, L"", 0, jobwin_id::bar, mx, bar_y,
                           width - percent_w - dx(4), bar_h);
    if (bar) SendMessageW(bar, PBM_SETRANGE32, 0, kBarRange);
    add_control(hwnd_, font_, L"STATIC", L"0%", SS_RIGHT | SS_NOPREFIX | SS_CENTERIMAGE,
                jobwin_id::percent, mx + width - percent_w, bar_y, percent_w, bar_h);
    int times_y = bar_y + bar_h + dy(5);
    add_control(hwnd_, font_, L"STATIC", L"経過時間 0:00", SS_LEFT | SS_NOPREFIX,
                jobwin_id::elapsed, mx, times_y, width / 2, line);
    // Takes what the left half leaves, so an odd width loses no pixel: 361 splits into 180 and
    // 181.
    add_control(hwnd_, font_, L"STATIC", L"残り時間 計算中…", SS_RIGHT | SS_NOPREFIX,
                jobwin_id::remaining, mx + width / 2, times_y, width - width / 2, line);
    int button_y = times_y + line + dy(6);
    add_control(hwnd_, font_, L"BUTTON", cancel, BS_PUSHBUTTON | WS_TABSTOP, jobwin_id::cancel,
                mx + width - button_w, button_y, button_w, button_h);
    set_client_size(width + 2 * mx, button_y + button_h + my);
}

// Turns the same window into the failure list: the progress controls are destroyed and new ones
// laid out, and the window is resized at the end. The caller has to place it again and set the
// focus, as the control that held it is gone.
void JobWindow::build_failure_page(const std::vector<FailedMember>& failed)
{
    const KindWords words = words_for(kind_);
    auto dx = [this](int dlu) { return MulDiv(dlu, base_x_, 4); };
    auto dy = [this](int dlu) { return MulDiv(dlu, base_y_, 8); };

    // The handles are collected first, since a destroyed window can no longer be asked for its
    // next sibling.
    std::vector<HWND> children;
    for (HWND c = GetWindow(hwnd_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    for (HWND c : children) DestroyWindow(c);
    KillTimer(hwnd_, kTimerRefresh);
    SetWindowTextW(hwnd_, (std::wstring(words.failed_caption) + L" - " + archive_name_).c_str());

    std::vector<std::wstring> names, reasons;
    Measure measure(font_);
    const std::wstring name_head = L"ファイル", reason_head = L"理由";
    int name_w = measure.width(name_head), reason_w = measure.width(reason_head);
    for (const auto& f : failed) {
        names.push_back(display_path(f.name));
        reasons.push_back(failure_text(f.result, f.reason));
        name_w = std::max(name_w, measure.width(names.back()));
        reason_w = std::max(reason_w, measure.width(reasons.back()));
    }
    // Cell padding of the list view, both sides.
    name_w += dx(10);
    reason_w += dx(10);

    const int mx = dx(7), my = dy(7);
    // Room for the vertical scroll bar and the borders. Leaving it out of the column widths keeps
    // a horizontal scroll bar from appearing.
    const int chrome = GetSystemMetrics(SM_CXVSCROLL) + 4 * GetSystemMetrics(SM_CXEDGE);
    const int widest = work_area_width(owner_) * 9 / 10 - 2 * mx;
    // The upper bound is itself raised to dx(240), because std::clamp requires that it is not
    // below the lower one, which a narrow screen would otherwise break.
    const int width = std::clamp(name_w + reason_w + chrome, dx(240), std::max(dx(240), widest));
    // The reason gets at most three fifths and the name takes all that remains. With width = 600,
    // chrome = 25 and a reason of 400 pixels, the columns become 360 and 215.
    reason_w = std::min(reason_w, width * 3 / 5);
    name_w = width - chrome - reason_w;

    const std::wstring message = L"次の " + std::to_wstring(failed.size()) + words.failed_count;
    add_control(hwnd_, font_, L"STATIC", message, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS,
                jobwin_id::failure_text, mx, my, width, dy(9));
    int list_y = my + dy(13);
    HWND list = add_control(hwnd_, font_, WC_LISTVIEWW, L"",
                            LVS_REPORT | LVS_NOSORTHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                                WS_TABSTOP,
                            jobwin_id::failure_list, mx, list_y, width, dy(80), WS_EX_CLIENTEDGE);
    int list_h = dy(80);
    if (list) {
        // The label tip shows the full text when the pointer rests on a name cut off by its
        // column.
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP,
                     LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = name_w;
        column.pszText = const_cast<wchar_t*>(name_head.c_str());
        SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
        column.cx = reason_w;
        column.pszText = const_cast<wchar_t*>(reason_head.c_str());
        SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
        for (size_t i = 0; i < names.size(); ++i) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(i);
            item.pszText = names[i].data();
            // The row must exist before its second column can be filled, and the index the list
            // returns is the one used for that.
            int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0,
                                                   reinterpret_cast<LPARAM>(&item)));
            item.iItem = at;
            item.iSubItem = 1;
            item.pszText = reasons[i].data();
            SendMessageW(list, LVM_SETITEMTEXTW, at, reinterpret_cast<LPARAM>(&item));
        }
        // Tall enough for the rows up to a dozen; more scroll.
        RECT row{};
        // On the way in, left tells the list view which rectangle is wanted; the reply overwrites
        // it. If the question fails, the estimate in row_h stays.
        row.left = LVIR_BOUNDS;
        int row_h = dy(10);
        if (!names.empty() && SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)))
            row_h = row.bottom - row.top;
        int header_h = dy(11);
        HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
        RECT hr{};
        if (header && GetWindowRect(header, &hr) && hr.bottom > hr.top) header_h = hr.bottom - hr.top;
        // One failure still gets a list three rows high, and forty get twelve rows and a scroll
        // bar.
        int rows = static_cast<int>(std::clamp<size_t>(names.size(), 3, 12));
        list_h = header_h + rows * row_h + 4 * GetSystemMetrics(SM_CYEDGE);
        SetWindowPos(list, nullptr, 0, 0, width, list_h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const std::wstring close = L"閉じる";
    const int button_w = std::max(dx(50), measure.width(close) + dx(10));
    const int button_h = dy(14);
    int button_y = list_y + list_h + dy(7);
    add_control(hwnd_, font_, L"BUTTON", close, BS_DEFPUSHBUTTON | WS_TABSTOP, jobwin_id::cancel,
                mx + width - button_w, button_y, button_w, button_h);
    SendMessageW(hwnd_, DM_SETDEFID, jobwin_id::cancel, 0);
    set_client_size(width + 2 * mx, button_y + button_h + my);
}

void JobWindow::set_client_size(int width, int height) { set_client_size_of(hwnd_, width, height); }

void JobWindow::place() { centre_over(hwnd_, owner_); }

// Leaves a control alone when its text would not change, which avoids flicker at ten refreshes a
// second. The buffer holds 511 characters, so a text that long or longer is set without comparing,
// as the copy read back might be cut.
void JobWindow::set_text(int id, const std::wstring& text)
{
    HWND control = GetDlgItem(hwnd_, id);
    if (!control) return;
    wchar_t now[512];
    int n = GetWindowTextW(control, now, 512);
    if (text.size() < 511 && std::wstring_view(now, static_cast<size_t>(n)) == text) return;
    SetWindowTextW(control, text.c_str());
}

void JobWindow::show_after(UINT ms)
{
    // Does nothing once the window is up, which a question may have caused before the delay ran
    // out.
    if (hwnd_ && !shown_) SetTimer(hwnd_, kTimerShow, std::max(ms, 1u), nullptr);
}

void JobWindow::show()
{
    if (!hwnd_ || shown_) return;
    KillTimer(hwnd_, kTimerShow);
    // Read before the owner is disabled and this window is shown, as both can change it; close()
    // uses it to decide whether activation goes back to the owner.
    owner_was_active_ = GetActiveWindow() == owner_;
    // An owner the program had already disabled is left alone and not noted, so close() does not
    // enable a window that someone else wants disabled.
    if (IsWindowEnabled(owner_)) {
        EnableWindow(owner_, FALSE);
        owner_disabled_ = true;
    }
    // Clicks and keys that reached the owner while the job ran unseen were
    // held back; now that it is disabled they are dropped as a disabled
    // window's would be.
    if (GetWindowThreadProcessId(owner_, nullptr) == GetCurrentThreadId()) {
        const UINT ranges[][2] = {{WM_KEYFIRST, WM_KEYLAST},
                                  {WM_MOUSEFIRST, WM_MOUSELAST},
                                  {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}};
        for (const auto& range : ranges) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, range[0], range[1], PM_REMOVE)) {
                // Only input for the owner and its children is discarded. Input for the thread's
                // other windows is dispatched as usual, since the filter takes messages for all of
                // them.
                if (msg.hwnd == owner_ || IsChild(owner_, msg.hwnd)) continue;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    if (!failure_page_) {
        // Fills the page with the current figures before it becomes visible, instead of showing
        // the initial texts until the first timer tick.
        if (on_tick) on_tick();
        SetTimer(hwnd_, kTimerRefresh, kRefreshMs, nullptr);
    }
    place();
    ShowWindow(hwnd_, SW_SHOW);
    shown_ = true;
    focus_control(hwnd_, jobwin_id::cancel);
}

void JobWindow::update(const JobProgress& p)
{
    if (!hwnd_ || failure_page_) return;
    double done = 0;
    // Bytes are the measure when their total is known and not zero; otherwise finished members are
    // counted, as for a job of empty files. With neither, the share stays 0. The clamp covers more
    // bytes reported than were announced.
    if (p.total_bytes)
        done = static_cast<double>(p.done_bytes) / static_cast<double>(p.total_bytes);
    else if (p.members)
        done = static_cast<double>(p.members_done) / static_cast<double>(p.members);
    done = std::clamp(done, 0.0, 1.0);
    SendDlgItemMessageW(hwnd_, jobwin_id::bar, PBM_SETPOS, static_cast<WPARAM>(done * kBarRange), 0);
    set_text(jobwin_id::percent, std::to_wstring(static_cast<int>(done * 100)) + L"%");
    if (!p.member.empty()) set_text(jobwin_id::member, display_path(p.member));
    set_text(jobwin_id::elapsed, L"経過時間 " + clock_text(p.elapsed_ms / 1000));
    std::wstring remaining = L"残り時間 計算中…";
    if (done >= 1.0) {
        remaining = L"残り時間 0:00";
    } else if (done > 0 && p.elapsed_ms >= 1000) {
        double left_ms = static_cast<double>(p.elapsed_ms) * (1.0 - done) / done;
        remaining = L"残り時間 " + clock_text(static_cast<uint64_t>(left_ms / 1000) + 1);
    }
    set_text(jobwin_id::remaining, remaining);
}

// Called from the worker. The message is posted and not sent because WindowEvents::ask_replace
// holds its mutex here and answer_pending takes the same one: a sent message would leave both
// threads waiting. False means that no question will appear.
bool JobWindow::post_ask() const { return hwnd_ && PostMessageW(hwnd_, kMsgAsk, 0, 0); }

// Runs the thread's messages until ended turns true, which happens inside a handler dispatched
// from here. Messages of all the thread's windows are served, so the job window's timer and the
// owner's painting go on. WM_QUIT also ends the loop, with ended still false; it has been removed
// from the queue by then, so on_quit has to remember it.
void JobWindow::modal_loop(HWND dialog, const bool& ended)
{
    MSG msg;
    while (!ended) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT) {
            if (on_quit) on_quit(static_cast<int>(msg.wParam));
            return;
        }
        if (IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

ReplaceAnswer JobWindow::ask_replace(const ReplaceQuestion& q)
{
    if (!hwnd_) return {};
    // A question does not wait for the show delay: the job window comes up at once, so that the
    // dialog has a visible owner.
    show();
    Question question(*this, q);
    if (!question.hwnd_) return {};
    // Lets end_question reach the open dialog from a timer tick. It must be cleared before
    // question goes out of scope, or a later tick would write to a dead object.
    question_ = &question;
    EnableWindow(hwnd_, FALSE);
    centre_over(question.hwnd_, hwnd_);
    ShowWindow(question.hwnd_, SW_SHOW);
    focus_control(question.hwnd_, jobwin_id::replace);
    modal_loop(question.hwnd_, question.ended_);
    question_ = nullptr;
    // The job window is enabled before the dialog is hidden, because a disabled window cannot take
    // the activation back.
    EnableWindow(hwnd_, TRUE);
    hide_towards(question.hwnd_, hwnd_, true);
    return question.ended_ ? question.answer_ : ReplaceAnswer{};
}

PasswordAnswer JobWindow::ask_password(const PasswordQuestion& q)
{
    PasswordAnswer cancelled;
    cancelled.choice = PasswordChoice::cancelled;
    if (!hwnd_) return cancelled;
    show();
    PasswordDialog dialog(*this, q);
    if (!dialog.hwnd_) return cancelled;
    password_ = &dialog;
    EnableWindow(hwnd_, FALSE);
    centre_over(dialog.hwnd_, hwnd_);
    ShowWindow(dialog.hwnd_, SW_SHOW);
    focus_control(dialog.hwnd_, jobwin_id::password_edit);
    modal_loop(dialog.hwnd_, dialog.ended_);
    password_ = nullptr;
    EnableWindow(hwnd_, TRUE);
    hide_towards(dialog.hwnd_, hwnd_, true);
    if (!dialog.ended_) return cancelled;
    return std::move(dialog.answer_);
}

void JobWindow::end_question()
{
    if (question_) question_->end(ReplaceChoice::skip, false);
    if (password_) password_->end_cancelled();
}

void JobWindow::show_failures(const std::vector<FailedMember>& failed)
{
    if (!hwnd_) return;
    // Set before anything else: from here on the close button and WM_CLOSE end the list instead of
    // cancelling, update() leaves the page alone, and show() starts no refresh timer.
    failure_page_ = true;
    build_failure_page(failed);
    // A visible window has changed its size and is centred anew; a hidden one is placed by show(),
    // which also disables the owner.
    if (shown_)
        place();
    else
        show();
    focus_control(hwnd_, jobwin_id::cancel);
    modal_loop(hwnd_, failures_closed_);
}

void JobWindow::close()
{
    // A second call finds no window and returns; the destructor relies on this after run_job has
    // already closed it.
    if (!hwnd_) return;
    if (shown_) {
        // As a modal dialog ends: the owner is enabled before the window
        // goes, so activation returns to it and not to another program.
        if (owner_disabled_) EnableWindow(owner_, TRUE);
        owner_disabled_ = false;
        hide_towards(hwnd_, owner_, owner_was_active_);
    }
    // This also ends any timer still set on the window. It has to happen on the thread that
    // created the window, as the system refuses it from another.
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    shown_ = false;
}

} // namespace common
