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

// An extraction killed while it writes a large member: the file is made
// under the member's own name and marked for deletion until its commit, so
// the system takes it away with the process; nothing is left, neither the
// member nor a temporary. A child extracts, and is ended as soon as the
// member's name shows a partial file.
TEST(KilledExtract, LeavesNothingUnderTheName)
{
    wchar_t tmp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
    const std::wstring folder = std::wstring(tmp) + L"himo-killed-x-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring out = folder + L"\\out";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // Text that packs fast and takes a while to write out again.
    std::string data;
    data.reserve(48 << 20);
    std::mt19937 rng(11);
    while (data.size() < (48u << 20)) data += "line " + std::to_string(rng() % 100000) + " of the member\n";
    ASSERT_TRUE(testsup::write_wide(folder + L"\\big.txt", data));
    const std::wstring exe = testsup::exe_folder() + L"unlha_call.exe";
    auto call = [&](const std::wstring& args, bool kill_when_partial) {
        std::wstring cmd = L"\"" + exe + L"\" \"" + args + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return DWORD(1000);
        bool partial = false;
        while (kill_when_partial && !partial && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
            for (const Entry& e : entries(out))
                if (e.size > 0 && e.size < data.size()) partial = true;
        }
        if (partial) TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    };
    ASSERT_EQ(call(L"a \\\"" + folder + L"\\big.lzh\\\" \\\"" + folder + L"\\big.txt\\\"", false), 0u);
    bool killed = false;
    for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
        testsup::remove_tree(out);
        ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
        // The folder ends the line: its "\\" and the closing quote give one "\".
        killed = call(L"x \\\"" + folder + L"\\big.lzh\\\" " + out + L"\\\\", true) == 99;
    }
    EXPECT_TRUE(killed) << "the extraction never showed a partial file";
    if (killed) {
        EXPECT_TRUE(entries(out).empty()) << "a file was left behind";
    }
    testsup::remove_tree(folder);
}

} // namespace
