// The main window ヒモトキ: its layout, start-up (one instance, saved
// position, always on top), shutdown, and the handlers of its menu items,
// drops and mouse events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archiver.h"
#include "archive/jobrecord.h"
#include "archive/message.h"
#include "forms/form.h"

namespace shell {

// The session-local mutex that marks a running copy of the program.
inline constexpr wchar_t kInstanceMutex[] = L"Local\\himo-himotoki-5b0e7c2a-instance";

// The program's icon in its resources.
inline constexpr int kIconResource = 1;

// Makes the form topmost (flag not 0) or not (flag 0): SetWindowPos with
// HWND_TOPMOST or HWND_NOTOPMOST, no move, no size, and shown (flags 0x43:
// SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW).
// Returns SetWindowPos's result.
int32_t settopmost(forms::Form& form, int16_t flag);

class MainForm {
public:
    MainForm();
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    // Shows the window (raising Load) and runs until it unloads.
    int run();

    forms::Form form;
    forms::Label Label1;
    forms::MenuItem& menuayuku;    // 圧縮(&A)
    forms::MenuItem& menukaitou;   // 解凍(&K)
    forms::MenuItem& menutorei;    // タスクトレイ(&T)
    forms::MenuItem& menuset;      // 設定(&S)

    // The current job, overwritten by every drop and file command.
    JobRecord job;
    // The two archiver libraries and the message box the jobs report with.
    archive::ArchiverApi api;
    archive::MessageSink show;

private:
    uintptr_t window_handle() const;

    void form_load();
    void form_queryunload(bool& cancel);
    void form_oledragdrop(const forms::DropEvent& e);
    void label1_oledragdrop(const forms::DropEvent& e);
    void form_mousemove(int button, int shift, double x, double y);
    void menuayuku_click();
    void menukaitou_click();
    void menutorei_click();
    void menuset_click();
    // Takes the notification-area icon away; the first step of shutdown.
    void remove_tray_icon();

    // While a job runs, the window still takes messages (see
    // archive::JobState). A menu command then is refused with a beep: true.
    bool refused_while_running();
    // Asks the running job to stop: WM_CLOSE to each window of this thread
    // that the main window owns, the library's job window among them.
    void cancel_job();
    // Carries out a close that came while a job was running, once it is over.
    void close_if_pending();

    // The settings file, fixed for the process: beside the program.
    std::wstring ini_path_;
    // Set when Load has run to its end. A copy that refused to start or
    // failed during Load leaves the saved position alone.
    bool started_ = false;
};

} // namespace shell
