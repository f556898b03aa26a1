// The place choices of 設定: what its Load and the Click of either option
// pair do, on pairs of options without a window, including the paths a user
// cannot reach through the dialog (a browser that returns text after a NUL).
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settei.h"

namespace {

// A pair of options and its label. As the dialog's option buttons do (and
// PlaceChoice asks), selecting an option raises the pair's Click.
class Pair : public settings::PlaceChoice {
public:
    int selected = 0;
    std::wstring shown;
    std::function<void()> on_click;

    bool specified() const override { return selected == 1; }
    void select(int index) override
    {
        selected = index;
        if (on_click) on_click();
    }
    std::wstring label() const override { return shown; }
    void set_label(std::wstring_view text) override { shown = text; }
};

// The two pairs wired to the places as the dialog wires its option arrays,
// and a browser that returns the given answers in turn.
struct Dialog {
    Pair compress, extract;
    std::vector<std::wstring> answers;   // "" = cancelled
    std::vector<std::wstring> heads;     // the word each browser was opened with
    settings::SetteiPlaces places{
        compress, extract,
        [this](std::wstring_view head) {
            heads.emplace_back(head);
            std::wstring next = answers.empty() ? L"" : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return next;
        },
        [](std::wstring s) {
            for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
            return s;
        }};

    Dialog()
    {
        compress.on_click = [this] { places.compress_click(); };
        extract.on_click = [this] { places.extract_click(); };
    }
};

TEST(SetteiPlaces, ClickOutcomes)
{
    struct Case {
        const char* name;
        int before;               // selected option before the click
        std::wstring shown;       // label before
        int clicked;              // the option the user makes selected
        std::wstring browsed;     // what the browser returns ("" = cancelled)
        int after;
        std::wstring shown_after;
        size_t browsers;
    };
    const Case cases[] = {
        {"pick a folder", 0, L"", 1, L"C:\\Work\\Out", 1, L"c:\\work\\out\\", 1},
        {"pick a drive root", 0, L"", 1, L"C:\\", 1, L"c:\\\\", 1},
        {"text after a NUL is not part of it", 0, L"", 1, std::wstring(L"C:\\A\0junk", 9), 1,
         L"c:\\a\\", 1},
        {"a NUL first is a cancel", 0, L"", 1, std::wstring(L"\0C:\\A", 5), 0, L"", 1},
        {"cancel with nothing shown goes back to 同じ", 0, L"", 1, L"", 0, L"", 1},
        {"cancel keeps a folder already shown", 1, L"d:\\old\\", 1, L"", 1, L"d:\\old\\", 1},
        {"a new pick replaces the folder shown", 1, L"d:\\old\\", 1, L"E:\\New", 1, L"e:\\new\\", 1},
        {"同じ clears the folder", 1, L"d:\\old\\", 0, L"", 0, L"", 0},
    };
    for (const auto& c : cases) {
        for (bool of_compress : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (of_compress ? ", compress" : ", extract"));
            Dialog d;
            d.places.loaded = 1;
            Pair& pair = of_compress ? d.compress : d.extract;
            Pair& other = of_compress ? d.extract : d.compress;
            pair.selected = c.before;
            pair.shown = c.shown;
            other.shown = L"z:\\other\\";
            if (!c.browsed.empty()) d.answers.push_back(c.browsed);
            pair.select(c.clicked);
            EXPECT_EQ(pair.selected, c.after);
            EXPECT_EQ(pair.shown, c.shown_after);
            ASSERT_EQ(d.heads.size(), c.browsers);
            if (c.browsers) {
                EXPECT_EQ(d.heads[0], of_compress ? L"圧縮" : L"解凍");
            }
            EXPECT_EQ(other.selected, 0);
            EXPECT_EQ(other.shown, L"z:\\other\\") << "the other pair is left alone";
        }
    }
}

TEST(SetteiPlaces, LoadSelectsWithoutOpeningTheBrowser)
{
    struct Case { std::wstring abasyo, kbasyo; };
    const Case cases[] = {
        {L"", L""},
        {L"c:\\arc\\", L""},
        {L"", L"d:\\out\\"},
        {L"c:\\arc\\", L"d:\\out\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case #" << (&c - cases));
        Dialog d;
        d.answers = {L"C:\\never", L"C:\\never"};
        // Selected by hand before, so that load() has to select 同じ itself.
        d.compress.selected = d.extract.selected = 1;
        settings::SettingsStore store;
        store.abasyo = c.abasyo;
        store.kbasyo = c.kbasyo;
        d.places.load(store);
        EXPECT_EQ(d.compress.selected, c.abasyo.empty() ? 0 : 1);
        EXPECT_EQ(d.compress.shown, c.abasyo);
        EXPECT_EQ(d.extract.selected, c.kbasyo.empty() ? 0 : 1);
        EXPECT_EQ(d.extract.shown, c.kbasyo);
        EXPECT_TRUE(d.heads.empty()) << "the Clicks raised while loading do nothing";
        EXPECT_EQ(d.places.loaded, 1);
        // Loaded now: the next click on 指定 opens the browser.
        d.extract.select(1);
        EXPECT_EQ(d.heads, std::vector<std::wstring>{L"解凍"});
    }
}

} // namespace
