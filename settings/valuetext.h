// The text forms of the window position in the settings file: a number is
// written with a blank or "-" before its digits, and read back by lenient
// rules that take any text (a hand-edited or damaged file gives a number,
// never an error).
#pragma once

#include <string>
#include <string_view>

namespace settings {

// A leading blank for a value >= 0, "-" for a negative one, then the
// digits; a decimal point only when there is a fraction (up to seven
// significant digits, no zero before the point: " .5"). 5520 -> " 5520",
// -300 -> "-300".
std::wstring number_to_text(double value);

// Blanks, tabs and line feeds are removed wherever they stand; "&H" and
// "&O" introduce hexadecimal and octal digits; otherwise an optional sign,
// digits, an optional fraction and an optional exponent (E or D). Reading
// stops at the first character that cannot continue the number; text with
// no number gives 0.
double text_to_number(std::wstring_view text);

} // namespace settings
