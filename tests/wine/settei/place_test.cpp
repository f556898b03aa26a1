// The place choices of 設定 against a fake pair of options, including the
// paths a user cannot reach through this toolkit's option buttons.
#include <cwctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settei.h"

namespace {

// Behaves as the toolkit's option pair: selecting raises the Click again.
class FakePlace : public settings::PlaceChoice {
public:
    std::vector<std::wstring> picked;   // what the browser returns, in turn
    std::vector<std::wstring> heads;    // titles it was opened with
    int selected = 0;
    std::wstring shown;
    bool loaded = true;

    bool specified() const override { return selected == 1; }
    void select(int index) override
    {
        selected = index;
        click();
    }
    std::wstring label() const override { return shown; }
    void set_label(std::wstring_view text) override { shown = text; }

    void click()
    {
        settings::place_click(
            loaded, *this, settings::kCompressHead,
            [this](std::wstring_view head) {
                heads.emplace_back(head);
                std::wstring next = picked.empty() ? L"" : picked.front();
                if (!picked.empty()) picked.erase(picked.begin());
                return next;
            },
            [](std::wstring s) {
                for (auto& c : s) c = towlower(c);
                return s;
            });
    }
};

TEST(PlaceChoice, ClickOutcomes)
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
        {"cancel with nothing shown goes back to 同じ", 0, L"", 1, L"", 0, L"", 1},
        {"cancel keeps a folder already shown", 1, L"d:\\old\\", 1, L"", 1, L"d:\\old\\", 1},
        {"a new pick replaces the folder shown", 1, L"d:\\old\\", 1, L"E:\\New", 1, L"e:\\new\\", 1},
        {"同じ clears the folder", 1, L"d:\\old\\", 0, L"", 0, L"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlace p;
        p.selected = c.before;
        p.shown = c.shown;
        if (!c.browsed.empty()) p.picked.push_back(c.browsed);
        p.select(c.clicked);
        EXPECT_EQ(p.selected, c.after);
        EXPECT_EQ(p.shown, c.shown_after);
        ASSERT_EQ(p.heads.size(), c.browsers);
        if (c.browsers) {
            EXPECT_EQ(p.heads[0], L"圧縮");
        }
    }
}

TEST(PlaceChoice, LoadSelectsWithoutOpeningTheBrowser)
{
    for (const std::wstring folder : {L"", L"c:\\work\\out\\"}) {
        SCOPED_TRACE(folder.empty() ? "empty" : "set");
        FakePlace p;
        p.loaded = false;
        p.picked.push_back(L"C:\\never");
        settings::load_place(p, folder);
        EXPECT_EQ(p.selected, folder.empty() ? 0 : 1);
        EXPECT_EQ(p.shown, folder);
        EXPECT_TRUE(p.heads.empty());
    }
}

} // namespace
