// The main window ヒモトキ.
#include "shell/mainform.h"

#include <windows.h>

#include "archive/drop.h"
#include "archive/menu.h"
#include "forms/app.h"
#include "settings/hensuu.h"
#include "settings/inifile.h"
#include "settings/settei_form.h"
#include "settings/valuetext.h"
#include "shell/tray.h"

namespace shell {

namespace {

forms::FormArgs main_form_args() {
    forms::FormArgs a;
    a.caption = std::wstring(archive::kTitle);   // the application title
    a.border_style = forms::BorderStyle::fixed_single;
    a.client_width = 3810;
    a.client_height = 735;
    // Where the hidden window is made; Load moves it to the saved position
    // (0,0 when none is saved) before it is first shown.
    a.left = 5730;
    a.top = 5520;
    a.icon_resource = kIconResource;
    a.ole_drop = true;
    return a;
}

// The thread's default IME window may be owned by whichever window is
// active; it is the system's, not a job's, and is left alone.
BOOL CALLBACK post_close_if_owned(HWND window, LPARAM owner) {
    if (GetWindow(window, GW_OWNER) != reinterpret_cast<HWND>(owner)) return TRUE;
    wchar_t window_class[8] = {};
    GetClassNameW(window, window_class, 8);
    if (lstrcmpiW(window_class, L"IME") != 0) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

forms::LabelArgs label1_args() {
    forms::LabelArgs a;
    a.caption = L"ドラッグ＆ドロップ";
    a.bounds = {0, 240, 3855, 375};
    a.alignment = forms::Alignment::center;
    a.ole_drop = true;
    return a;
}

} // namespace

// Neither moved nor sized, and shown.
constexpr UINT kTopmostFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW;
static_assert(kTopmostFlags == 0x43);

int32_t settopmost(forms::Form& form, int16_t flag) {
    return SetWindowPos(form.hwnd(), flag != 0 ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                        kTopmostFlags);
}

MainForm::MainForm()
    : form(main_form_args()),
      Label1(form, label1_args()),
      menuayuku(form.add_menu_item(L"圧縮(&A)")),
      menukaitou(form.add_menu_item(L"解凍(&K)")),
      menutorei(form.add_menu_item(L"タスクトレイ(&T)")),
      menuset(form.add_menu_item(L"設定(&S)")),
      api(archive::system_archivers()),
      show(archive::message_box_sink(window_handle())),
      ini_path_(settings::ini_path(forms::app().path())) {
    form.on_load = [this] { form_load(); };
    form.on_query_unload = [this](bool& cancel) { form_queryunload(cancel); };
    form.on_query_end_session = [this] {
        // The session's end may still be called off, so the window stays;
        // but a job would be cut off with the process, so it stops now.
        if (api.state.running) cancel_job();
    };
    form.on_ole_drag_drop = [this](const forms::DropEvent& e) { form_oledragdrop(e); };
    // One job at a time: while one runs, dragged files show no-drop.
    form.accepts_drop = [this] { return !api.state.running; };
    Label1.accepts_drop = [this] { return !api.state.running; };
    form.on_mouse_move = [this](int b, int s, double x, double y) { form_mousemove(b, s, x, y); };
    Label1.on_ole_drag_drop = [this](const forms::DropEvent& e) { label1_oledragdrop(e); };
    menuayuku.on_click = [this] { menuayuku_click(); };
    menukaitou.on_click = [this] { menukaitou_click(); };
    menutorei.on_click = [this] { menutorei_click(); };
    menuset.on_click = [this] { menuset_click(); };
}

int MainForm::run() { return forms::Form::run(form); }

uintptr_t MainForm::window_handle() const { return reinterpret_cast<uintptr_t>(form.hwnd()); }

void MainForm::form_load() {
    try {
        if (forms::app().prev_instance()) {
            forms::message_box(L"このアプリケーションはすでに開かれています。", MB_ICONEXCLAMATION,
                               L"APP Load Error");
            form.unload();
            return;
        }
        settings::SettingsStore& store = settings::hensuu();
        settings::load_all(store, ini_path_);
        form.set_top(settings::text_to_number(store.top));
        form.set_left(settings::text_to_number(store.left));
        // A position partly off the screen is kept; one that leaves nothing
        // of the window on any monitor (a display since removed, a damaged
        // file) would make the program unreachable.
        if (!form.on_a_monitor()) {
            form.set_top(0);
            form.set_left(0);
        }
        settopmost(form, 1);
        started_ = true;
    } catch (...) {
        forms::message_box(L"異常終了", MB_OK);
        form.unload();
    }
}

void MainForm::form_queryunload(bool& cancel) {
    if (api.state.running) {
        // The close came while this window's own handler is inside a
        // library call (or its report): unloading now would destroy the
        // window under it. The job is told to stop, and the close is carried
        // out when the call has returned (close_if_pending).
        api.state.close_pending = true;
        cancel_job();
        cancel = true;
        return;
    }
    remove_tray_icon();
    if (!started_) return;
    settings::SettingsStore& store = settings::hensuu();
    // The normal-state position, also while the window is minimised in the
    // tray (its current position is then the platform's placeholder).
    store.top = settings::number_to_text(form.restored_top());
    store.left = settings::number_to_text(form.restored_left());
    settings::save_position(store, ini_path_);
}

void MainForm::form_oledragdrop(const forms::DropEvent& e) {
    archive::handle_drop(job, e.files, settings::hensuu(), api, show, window_handle());
    close_if_pending();
}

// The label hands its drop on unchanged, so both surfaces behave alike.
void MainForm::label1_oledragdrop(const forms::DropEvent& e) { form_oledragdrop(e); }

// ---- Handlers of the menu items and the tray icon ---------------------------

// Until the library's job window disables this one, its menu bar still
// works; a command chosen then would open a dialog or start a job inside
// the running one, or hide the window that owns the job's.
bool MainForm::refused_while_running() {
    if (!api.state.running) return false;
    MessageBeep(MB_OK);
    return true;
}

void MainForm::menuayuku_click() {
    if (refused_while_running()) return;
    archive::FileDialog dialog = archive::open_file_dialog(window_handle());
    archive::menuayuku_click({job, settings::hensuu(), api, show, dialog, window_handle()});
    close_if_pending();
}

void MainForm::menukaitou_click() {
    if (refused_while_running()) return;
    archive::FileDialog dialog = archive::open_file_dialog(window_handle());
    archive::menukaitou_click({job, settings::hensuu(), api, show, dialog, window_handle()});
    close_if_pending();
}

void MainForm::menutorei_click() {
    if (refused_while_running()) return;
    if (TrayResidence* tray = TrayResidence::of(form)) tray->to_tray();
}

// Not topmost while the dialog is up, so that its folder browser and other
// programs' windows can come above this one.
void MainForm::menuset_click() {
    if (refused_while_running()) return;
    settopmost(form, 0);
    settings::show_settei(form, settings::hensuu(), ini_path_);
    settopmost(form, 1);
}

// The tray icon's callbacks arrive here (see TrayResidence::mouse_move).
void MainForm::form_mousemove(int /*button*/, int /*shift*/, double x, double /*y*/) {
    if (TrayResidence* tray = TrayResidence::of(form)) tray->mouse_move(x);
}

void MainForm::remove_tray_icon() {
    if (TrayResidence* tray = TrayResidence::of(form)) tray->remove();
}

// The library keeps a top-level window of its own, owned by the window it
// was handed, for as long as the job runs (hidden at first); WM_CLOSE to it
// cancels the job as its キャンセル button does, and the call returns soon.
// A message box the job shows is owned by this window too, and closes.
void MainForm::cancel_job() {
    if (HWND main = form.hwnd())
        EnumThreadWindows(GetCurrentThreadId(), post_close_if_owned,
                          reinterpret_cast<LPARAM>(main));
}

void MainForm::close_if_pending() {
    if (api.state.running || !api.state.close_pending) return;
    api.state.close_pending = false;
    form.unload();
}

} // namespace shell
