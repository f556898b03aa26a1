// Residence in the taskbar's notification area: the main window hides
// behind an icon and comes back on a double-click of it.
#pragma once

#include <windows.h>

#include "forms/form.h"

namespace shell {

// Belongs to the main window: made on first use, it lives on the window and
// goes when the window is destroyed. It watches the window for the shell's
// "TaskbarCreated" broadcast.
class TrayResidence {
public:
    // The main window's residence; null when the window does not exist.
    static TrayResidence* of(forms::Form& main);
    TrayResidence(const TrayResidence&) = delete;
    TrayResidence& operator=(const TrayResidence&) = delete;

    // タスクトレイ(&T): adds the icon, minimises the window and hides it.
    // Choosing it again after a restore adds the same icon once more; the
    // shell keeps the one it has.
    void to_tray();
    // The main window's MouseMove, through which the icon's callbacks
    // arrive: a left double-click restores the hidden window.
    void mouse_move(double x_twips);
    // First step of every shutdown: removes the icon, whether or not one was
    // ever added.
    void remove();

private:
    explicit TrayResidence(forms::Form& main) : main_(main) {}
    static LRESULT CALLBACK watch(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                  DWORD_PTR self);
    void add_icon();
    HICON icon() const;

    forms::Form& main_;
    UINT taskbar_created_ = 0;
    bool icon_added_ = false;
};

} // namespace shell
