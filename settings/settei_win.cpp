// The settings dialog 設定 and its folder browser.
#include "settings/settei_form.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "forms/enterkey.h"
#include "settings/inifile.h"
#include "settings/settei.h"

namespace settings {
namespace {

// An item-id list the shell allocated, freed with CoTaskMemFree.
class ItemIdList {
public:
    ItemIdList() = default;
    explicit ItemIdList(LPITEMIDLIST p) : p_(p) {}
    ~ItemIdList() { if (p_) CoTaskMemFree(p_); }
    ItemIdList(const ItemIdList&) = delete;
    ItemIdList& operator=(const ItemIdList&) = delete;
    LPITEMIDLIST get() const { return p_; }
    LPITEMIDLIST* out() { return &p_; }

private:
    LPITEMIDLIST p_ = nullptr;
};

constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN;
static_assert(kBrowseFlags == 3);

// A folder label shows its path on one line; a path too long for it keeps
// its start and end, with "..." between. The caption itself stays whole.
void one_line_path(forms::Label& label)
{
    HWND hwnd = label.hwnd();
    if (!hwnd) return;
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    style = (style & ~static_cast<LONG_PTR>(SS_TYPEMASK | SS_ELLIPSISMASK)) | SS_LEFTNOWORDWRAP |
            SS_PATHELLIPSIS;
    SetWindowLongPtrW(hwnd, GWL_STYLE, style);
}

std::wstring lower_case(std::wstring text)
{
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// A pair of option buttons and the label beside them, as one place choice.
class FormPlace : public PlaceChoice {
public:
    FormPlace(forms::OptionButtonArray& options, forms::Label& label)
        : options_(options), label_(label) {}
    bool specified() const override { return options_[1].value(); }
    void select(int index) override { options_[index].set_value(true); }
    std::wstring label() const override { return label_.caption(); }
    void set_label(std::wstring_view text) override { label_.set_caption(text); }

private:
    forms::OptionButtonArray& options_;
    forms::Label& label_;
};

forms::FormArgs settei_args()
{
    forms::FormArgs a;
    a.caption = L"設定";
    a.border_style = forms::BorderStyle::sizable;
    a.client_width = 6360;
    a.client_height = 3195;
    a.start_up_position = forms::StartUpPosition::center_screen;
    return a;
}

// The dialog. Its controls are made in tab order: the forms take focus in
// the order the windows were created, so ＯＫ, the first control that can
// hold the focus, has it when the dialog opens.
class Settei {
public:
    Settei(SettingsStore& store, const std::wstring& ini_path)
        : store_(store), ini_path_(ini_path) {
        // The option arrays come last in the tab order, after the labels.
        optkbasyo.add({L"同じ", {360, 360, 1215, 255}, &Frame2});
        optkbasyo.add({L"指定", {360, 720, 1215, 255}, &Frame2});
        optabasyo.add({L"同じ", {360, 360, 1215, 255}, &Frame1});
        optabasyo.add({L"指定", {360, 720, 1215, 255}, &Frame1});
        optkeisiki.add({L"ＬＺＨ", {240, 360, 735, 255}, &asyuku, false});
        optkeisiki.add({L"ＺＩＰ", {240, 720, 735, 255}, &asyuku, false});
        form.on_load = [this] { load(); };
        optkbasyo.on_click = [this](int) { places_.extract_click(); };
        optabasyo.on_click = [this](int) { places_.compress_click(); };
        cmdok.on_click = [this] { ok(); };
        Command1.on_click = [this] { form.unload(); };
        one_line_path(lblkbasyo);
        one_line_path(lblabasyo);
        forms::press_on_enter(cmdok);
        forms::press_on_enter(Command1);
        optkeisiki[0].set_value(true);
    }

    forms::Form form{settei_args()};
    forms::Frame asyuku{form, {L"圧縮形式", {240, 240, 1215, 2055}}};
    forms::CommandButton cmdok{form, {L"ＯＫ", {5280, 2640, 975, 495}}};
    forms::CommandButton Command1{form, {L"キャンセル", {4200, 2640, 975, 495}}};
    forms::Frame Frame2{form, {L"解凍ファイル保存場所", {1920, 240, 2055, 2055}}};
    forms::Frame Frame1{form, {L"圧縮ファイル保存場所", {4200, 240, 2055, 2055}}};
    forms::Label lblkbasyo{form, label_args(Frame2)};
    forms::Label lblabasyo{form, label_args(Frame1)};
    forms::OptionButtonArray optkbasyo{form};
    forms::OptionButtonArray optabasyo{form};
    forms::OptionButtonArray optkeisiki{form};

    std::wstring browsed;
    std::wstring titlehead;

private:
    static forms::LabelArgs label_args(const forms::Frame& frame) {
        forms::LabelArgs a;
        a.bounds = {120, 1200, 1815, 255};
        a.border = true;
        a.frame = &frame;
        return a;
    }

    void load() { places_.load(store_); }

    void ok() {
        SettingsStore written = store_;
        written.abasyo = lblabasyo.caption();
        written.kbasyo = lblkbasyo.caption();
        save_folders(written, ini_path_);
        store_.kbasyo = written.kbasyo;
        store_.abasyo = written.abasyo;
        form.unload();
    }

    // The shell's folder browser, rooted at the drives folder (My Computer),
    // with the title "<titlehead>先を選択してください". browsed gets the picked
    // folder's path, or stays empty.
    void pickfolder() {
        std::string title =
            common::wide_to_ansi(titlehead + std::wstring(kBrowseTitleTail)).value_or(std::string{});
        ItemIdList root;
        SHGetSpecialFolderLocation(form.hwnd(), CSIDL_DRIVES, root.out());
        std::vector<char> display(MAX_PATH, '\0');

        BROWSEINFOA info{};
        info.hwndOwner = form.hwnd();
        info.pidlRoot = root.get();
        info.pszDisplayName = display.data();
        info.lpszTitle = title.c_str();
        info.ulFlags = kBrowseFlags;
        info.lpfn = nullptr;
        info.lParam = 0;
        info.iImage = 0;
        ItemIdList picked(SHBrowseForFolderA(&info));

        std::vector<char> path(MAX_PATH, '\0');
        if (picked.get() && !SHGetPathFromIDListA(picked.get(), path.data())) path[0] = '\0';
        path.back() = '\0';
        browsed = common::ansi_to_wide(path.data());
    }

    SettingsStore& store_;
    const std::wstring& ini_path_;
    FormPlace aplace_{optabasyo, lblabasyo};
    FormPlace kplace_{optkbasyo, lblkbasyo};
    FolderPicker picker_ = [this](std::wstring_view head) {
        titlehead = head;
        pickfolder();
        return browsed;
    };
    // Holds the dialog's `loaded` flag.
    SetteiPlaces places_{aplace_, kplace_, picker_, lower_case};
};

} // namespace

void show_settei(forms::Form& owner, SettingsStore& store, const std::wstring& ini_path)
{
    Settei dialog(store, ini_path);
    dialog.form.show_modal(owner);
}

} // namespace settings
