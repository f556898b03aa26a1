// A pack killed part-way under Windows: a child process packs a large file
// through unlha32.dll and is ended by TerminateProcess once its output has
// passed 512 KiB. Nothing may then be left under the archive's name, or the
// old archive byte for byte, and no other file may be left in the folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/winfiles.h"

namespace {

struct Entry {
    std::wstring name;
    uint64_t size;
    bool operator==(const Entry& o) const { return name == o.name; }
};

std::vector<Entry> entries(const std::wstring& folder)
{
    std::vector<Entry> out;
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..")
            out.push_back({n, (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow});
    } while (FindNextFileW(f, &fd));
    FindClose(f);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

// Runs "a ARCHIVE FILE" in a child and kills it once a file other than the
// input has grown past 512 KiB. False when that never happened.
bool pack_until_killed(const std::wstring& folder, const std::wstring& archive, const std::wstring& file)
{
    std::wstring exe = testsup::exe_folder() + L"unlha_call.exe";
    std::wstring cmd = L"\"" + exe + L"\" \"a \\\"" + archive + L"\\\" \\\"" + file + L"\\\"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    bool under_way = false;
    for (int i = 0; i < 6000 && !under_way; ++i) {
        if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) break;
        for (const Entry& e : entries(folder))
            if (e.name != L"big.bin" && e.size > (512u << 10)) under_way = true;
    }
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return under_way && code == 99;
}

TEST(KilledPack, LeavesNoArchiveOrTheOldOne)
{
    wchar_t tmp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing archive" : "new archive");
        const std::wstring folder = std::wstring(tmp) + L"himo-killed-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const std::wstring archive = folder + L"\\表 ソ.lzh", big = folder + L"\\big.bin";
        // Random bytes: the archive grows by about as much as is read.
        std::string data(32 << 20, '\0');
        std::mt19937 rng(7);
        for (auto& c : data) c = static_cast<char>(rng());
        ASSERT_TRUE(testsup::write_wide(big, data));
        std::string old;
        if (existing) {
            // A small archive of one stored member, made by the DLL as well.
            ASSERT_TRUE(testsup::write_wide(folder + L"\\small.txt", "a small member"));
            std::wstring exe = testsup::exe_folder() + L"unlha_call.exe";
            std::wstring cmd = L"\"" + exe + L"\" \"a \\\"" + archive + L"\\\" \\\"" + folder + L"\\small.txt\\\"\"";
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
            WaitForSingleObject(pi.hProcess, INFINITE);
            DWORD code = 1;
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            ASSERT_EQ(code, 0u);
            old = testsup::read_wide(archive).value_or("");
            ASSERT_FALSE(old.empty());
        }
        const std::vector<Entry> before = entries(folder);

        EXPECT_TRUE(pack_until_killed(folder, archive, big));

        if (existing) {
            EXPECT_TRUE(testsup::read_wide(archive).value_or("<missing>") == old) << "the old archive changed";
        } else {
            EXPECT_FALSE(testsup::read_wide(archive));
        }
        EXPECT_TRUE(entries(folder) == before) << "a file was left in the folder";
        testsup::remove_tree(folder);
    }
}

} // namespace
