// The handle owners: which values each kind takes for none, and that a
// handle is closed once, by whichever owner holds it last.
#include "common/unique_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <utility>

#include "support/winfiles.h"

namespace {

using common::UniqueFind;
using common::UniqueHandle;
using common::UniqueModule;

bool is_open(HANDLE h)
{
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

HANDLE new_event() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// CreateFileW and FindFirstFileW fail with INVALID_HANDLE_VALUE, the others
// with null; each owner reads its kind's failure as holding nothing.
TEST(UniqueWin, FailureValuesAreEmpty)
{
    EXPECT_FALSE(UniqueHandle());
    EXPECT_FALSE(UniqueHandle(nullptr));
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(UniqueFind());
    EXPECT_FALSE(UniqueFind(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(UniqueModule());
    EXPECT_FALSE(UniqueModule(nullptr));

    const UniqueHandle missing(CreateFileW(L"C:\\no such folder\\no such file", GENERIC_READ, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing);
    WIN32_FIND_DATAW fd;
    const UniqueFind none(FindFirstFileW(L"C:\\no such folder\\*", &fd));
    EXPECT_FALSE(none);
    const UniqueModule absent(LoadLibraryW(L"no-such-library.dll"));
    EXPECT_FALSE(absent);
}

TEST(UniqueWin, HandleClosedOnceByItsLastOwner)
{
    HANDLE e = new_event();
    ASSERT_TRUE(e);
    {
        UniqueHandle a(e);
        EXPECT_TRUE(a);
        UniqueHandle b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), e);
        UniqueHandle c;
        c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_TRUE(is_open(e));
    }
    EXPECT_FALSE(is_open(e));

    // Assigning over a held handle closes that one; reset closes; release
    // gives the handle up still open.
    HANDLE first = new_event(), second = new_event(), third = new_event();
    ASSERT_TRUE(first && second && third);
    UniqueHandle x(first), y(second);
    x = std::move(y);
    EXPECT_FALSE(is_open(first));
    EXPECT_EQ(x.get(), second);
    x.reset(third);
    EXPECT_FALSE(is_open(second));
    EXPECT_EQ(x.release(), third);
    EXPECT_FALSE(x);
    EXPECT_TRUE(is_open(third));
    CloseHandle(third);
}

TEST(UniqueWin, SearchEndsWithItsOwner)
{
    WIN32_FIND_DATAW fd;
    UniqueFind f(FindFirstFileW((testsup::exe_folder() + L"*").c_str(), &fd));
    ASSERT_TRUE(f);
    const HANDLE h = f.get();
    f.reset();
    EXPECT_FALSE(FindNextFileW(h, &fd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(UniqueWin, ModuleUnmappedWithItsOwner)
{
    // unlha32.dll beside this program; nothing else here loads it.
    ASSERT_EQ(GetModuleHandleW(L"unlha32.dll"), nullptr);
    {
        UniqueModule m(LoadLibraryW(L"unlha32.dll"));
        ASSERT_TRUE(m);
        UniqueModule moved(std::move(m));
        EXPECT_NE(GetModuleHandleW(L"unlha32.dll"), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(L"unlha32.dll"), nullptr);
}

} // namespace
