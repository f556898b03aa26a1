// The settings dialog's place choices.
#include "settings/settei.h"

namespace settings {

std::wstring shown_folder(std::wstring_view browsed, const LowerCase& lower)
{
    std::wstring path(browsed.substr(0, browsed.find(L'\0')));
    return lower(std::move(path)) + L"\\";
}

void load_place(PlaceChoice& choice, const std::wstring& folder)
{
    if (folder.empty()) {
        choice.select(0);
    } else {
        choice.select(1);
        choice.set_label(folder);
    }
}

void place_click(bool loaded, PlaceChoice& choice, std::wstring_view titlehead,
                 const FolderPicker& pick, const LowerCase& lower)
{
    if (!loaded) return;
    if (!choice.specified()) {
        choice.set_label(L"");
        return;
    }
    std::wstring browsed = pick(titlehead);
    if (!browsed.empty() && browsed[0] != L'\0') {
        choice.set_label(shown_folder(browsed, lower));
        return;
    }
    // Cancelled: an earlier folder stays; with none, back to 同じ, whose
    // Click clears the label.
    if (choice.label().empty()) choice.select(0);
}

} // namespace settings
