// Paints a form the way a dialog box is painted: frames show the form's face
// inside them, and labels and option buttons sit on that face rather than
// on the window colour. For forms whose controls are grouped in frames.
#pragma once

#include "forms/form.h"

namespace forms {

// Installs the painting on the form's window; it goes with the window.
void paint_as_dialog(Form& form);

} // namespace forms
