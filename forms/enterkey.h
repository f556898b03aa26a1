// Enter on a command button that has the focus presses it, on a form that
// has no default button. A plain push button tells the dialog manager it is
// not a default button, so Enter would otherwise go to a default that does
// not exist; this makes the focused button answer as the default for the
// moment it is asked, without giving it the default style or border.
#pragma once

#include "forms/form.h"

namespace forms {

// Installs the behaviour on the button's window; it goes with the window.
void press_on_enter(CommandButton& button);

} // namespace forms
