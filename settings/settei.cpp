// The settings dialog's place choices.
#include "settings/settei.h"

#include <utility>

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

SetteiPlaces::SetteiPlaces(PlaceChoice& compress, PlaceChoice& extract, FolderPicker pick,
                           LowerCase lower)
    : compress_(compress), extract_(extract), pick_(std::move(pick)), lower_(std::move(lower))
{
}

void SetteiPlaces::load(const SettingsStore& store)
{
    loaded = 0;
    load_place(compress_, store.abasyo);
    load_place(extract_, store.kbasyo);
    loaded = 1;
}

void SetteiPlaces::compress_click()
{
    place_click(loaded != 0, compress_, kCompressHead, pick_, lower_);
}

void SetteiPlaces::extract_click()
{
    place_click(loaded != 0, extract_, kExtractHead, pick_, lower_);
}

} // namespace settings
