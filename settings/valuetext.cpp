// The text forms of the window position in the settings file.
#include "settings/valuetext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace settings {

// Turns a number into text and back. number_to_text starts with a minus sign or a space, and
// text_to_number drops blanks before parsing, so that space does no harm on the way back.
std::wstring number_to_text(double value) {
    if (value == 0 || !std::isfinite(value)) value = 0;   // no "-0"
    std::string digits;
    double whole = std::nearbyint(value);
    // Whole values below 1e15 keep all their digits: 1234567890 gives " 1234567890", where seven
    // significant digits would round it.
    if (whole == value && std::fabs(value) < 1e15) {
        digits = std::to_string(static_cast<long long>(std::fabs(value)));
    } else {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.7G", std::fabs(value));
        digits = buf;
        // Drops the zero before the point: 0.25 is printed as "0.25" and becomes ".25".
        if (digits.size() > 1 && digits[0] == '0' && digits[1] == '.') digits.erase(0, 1);
    }
    std::wstring out(1, value < 0 ? L'-' : L' ');
    out.append(digits.begin(), digits.end());
    return out;
}

namespace {

int digit_value(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    // 99 is above either radix, so any other character ends the digit loop.
    return 99;
}

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

} // namespace

double text_to_number(std::wstring_view text) {
    std::wstring s;
    for (wchar_t c : text)
        if (c != L' ' && c != L'\t' && c != L'\n') s.push_back(c);

    if (s.size() >= 2 && s[0] == L'&') {
        int radix = (s[1] == L'H' || s[1] == L'h') ? 16 : (s[1] == L'O' || s[1] == L'o') ? 8 : 0;
        if (radix == 0) return 0;
        double v = 0;
        // "&H1F" gives 1 * 16 + 15 = 31; "&O18" stops at the 8 and gives 1.
        for (size_t i = 2; i < s.size() && digit_value(s[i]) < radix; ++i)
            v = v * radix + digit_value(s[i]);
        return v;
    }

    // The longest prefix that forms a number, rewritten for strtod.
    std::string num;
    size_t i = 0;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) num.push_back(static_cast<char>(s[i++]));
    bool any = false;
    while (i < s.size() && is_digit(s[i])) { num.push_back(static_cast<char>(s[i++])); any = true; }
    if (i < s.size() && s[i] == L'.') {
        num.push_back('.');
        ++i;
        while (i < s.size() && is_digit(s[i])) { num.push_back(static_cast<char>(s[i++])); any = true; }
    }
    // A lone sign or point, or text with no leading number, counts as 0.
    if (!any) return 0;
    if (i < s.size() && (s[i] == L'E' || s[i] == L'e' || s[i] == L'D' || s[i] == L'd')) {
        // j reads ahead so that an exponent without digits is left out: "12E+" gives 12. A D
        // becomes e, so "1D3" gives 1000.
        size_t j = i + 1;
        std::string exp = "e";
        if (j < s.size() && (s[j] == L'+' || s[j] == L'-')) exp.push_back(static_cast<char>(s[j++]));
        bool exp_digits = false;
        while (j < s.size() && is_digit(s[j])) { exp.push_back(static_cast<char>(s[j++])); exp_digits = true; }
        if (exp_digits) num += exp;
    }
    double v = std::strtod(num.c_str(), nullptr);
    // An overflow such as "1E999" comes back from strtod as infinity and gives 0.
    return std::isfinite(v) ? v : 0;
}

} // namespace settings
