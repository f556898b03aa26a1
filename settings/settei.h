// The settings dialog's choice of output places, apart from its window:
// for each of compressed and extracted output, 同じ (beside the source) or
// 指定 (a folder picked in the shell's folder browser).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "settings/hensuu.h"

namespace settings {

// One place choice on the dialog: the option pair 同じ (0) / 指定 (1) and the
// label that shows the chosen folder.
class PlaceChoice {
public:
    virtual ~PlaceChoice() = default;
    // 指定 is selected.
    virtual bool specified() const = 0;
    // Selects an option. Like a click, this raises the pair's Click again
    // (the option buttons raise Click on every selection by code).
    virtual void select(int index) = 0;
    virtual std::wstring label() const = 0;
    virtual void set_label(std::wstring_view text) = 0;
};

// The folder browser: given the word shown before "先を選択してください",
// returns the picked folder's path, empty when the browser was cancelled.
using FolderPicker = std::function<std::wstring(std::wstring_view titlehead)>;
// Lower-cases a path the way the platform does for its own names.
using LowerCase = std::function<std::wstring(std::wstring)>;

inline constexpr std::wstring_view kCompressHead = L"圧縮";
inline constexpr std::wstring_view kExtractHead = L"解凍";
inline constexpr std::wstring_view kBrowseTitleTail = L"先を選択してください";

// The label text for a browsed folder: the path up to its first NUL,
// lower-cased, then "\" (so a drive's root becomes "c:\\").
std::wstring shown_folder(std::wstring_view browsed, const LowerCase& lower);

// Load: selects 指定 and shows the folder when one is set, 同じ otherwise.
// The selection raises Click, which must find loaded still 0.
void load_place(PlaceChoice& choice, const std::wstring& folder);

// Click of either button of a pair. Ignored while loading. 同じ clears the
// label; 指定 opens the browser. A cancelled browser keeps a folder that is
// already shown, and returns to 同じ when none is.
void place_click(bool loaded, PlaceChoice& choice, std::wstring_view titlehead,
                 const FolderPicker& pick, const LowerCase& lower);

// The dialog's two place choices and its `loaded` flag: what its Load and
// the Click of either option pair do. The dialog hands each pair's Click to
// compress_click or extract_click; since selecting an option raises that
// Click again, load() and a cancelled browser come back here while they
// select.
class SetteiPlaces {
public:
    SetteiPlaces(PlaceChoice& compress, PlaceChoice& extract, FolderPicker pick,
                 LowerCase lower);
    SetteiPlaces(const SetteiPlaces&) = delete;
    SetteiPlaces& operator=(const SetteiPlaces&) = delete;

    // Load: `loaded` 0, abasyo onto the compressed output's choice, kbasyo
    // onto the extracted output's, then `loaded` 1.
    void load(const SettingsStore& store);
    // Click of either optabasyo button: the browser's title starts 圧縮.
    void compress_click();
    // Click of either optkbasyo button: the browser's title starts 解凍.
    void extract_click();

    // 0 until Load has finished; Clicks before then do nothing.
    int16_t loaded = 0;

private:
    PlaceChoice& compress_;
    PlaceChoice& extract_;
    FolderPicker pick_;
    LowerCase lower_;
};

} // namespace settings
