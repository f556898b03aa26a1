// The interop corpus through the real unzip32.dll under Windows file
// semantics: every member ends as the manifest says, byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/safepath.h"
#include "common/text.h"
#include "common/unique_win.h"
#include "support/corpus.h"
#include "support/sha256.h"
#include "support/winfiles.h"

namespace {

using UnZipFn = int(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD);
using UnZipGetFileCountFn = int(WINAPI*)(LPCSTR);
using common::Result;

using Archive = testsup::CorpusArchive;
using Member = testsup::CorpusMember;

// A file that cannot be read becomes this marker text, so its hash differs from the manifest's and
// the member fails as an ordinary mismatch.
std::string read_all(const std::wstring& path) { return testsup::read_wide(path).value_or("<missing>"); }

std::vector<Archive> load_corpus() { return testsup::zip_corpus(HIMO_SHARED_DIR_WIN "\\interop\\manifest.json"); }

// Files below dir, as relative paths.
void files_below(const std::wstring& dir, const std::wstring& prefix, std::set<std::wstring>& out)
{
    WIN32_FIND_DATAW fd;
    const common::UniqueFind h(FindFirstFileW((dir + L"\\*").c_str(), &fd));
    if (!h) return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) files_below(dir + L"\\" + name, prefix + name + L"\\", out);
        else out.insert(prefix + name);
    } while (FindNextFileW(h.get(), &fd));
}

using testsup::remove_tree;

// Joins the parts with backslashes, {"a", "b.txt"} giving "a\b.txt", the same form files_below
// produces, so the two sets can be compared directly.
std::wstring relative(const std::vector<std::string>& parts)
{
    std::wstring out;
    for (const auto& p : parts) out += (out.empty() ? L"" : L"\\") + common::utf8_to_wide(p);
    return out;
}

} // namespace

TEST(Unzip32Corpus, EveryArchiveMatchesTheManifest)
{
    const common::UniqueModule dll(LoadLibraryW(L"unzip32.dll"));
    ASSERT_TRUE(dll);
    auto unzip = reinterpret_cast<UnZipFn>(reinterpret_cast<void*>(GetProcAddress(dll.get(), "UnZip")));
    auto count = reinterpret_cast<UnZipGetFileCountFn>(
        reinterpret_cast<void*>(GetProcAddress(dll.get(), "UnZipGetFileCount")));
    ASSERT_TRUE(unzip && count);

    std::vector<Archive> corpus = load_corpus();
    ASSERT_EQ(corpus.size(), 35u);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring root = std::wstring(temp) + L"himo corpus " + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(root.c_str(), nullptr);

    for (size_t index = 0; index < corpus.size(); ++index) {
        const Archive& a = corpus[index];
        SCOPED_TRACE(a.file);
        std::wstring file = common::utf8_to_wide(a.file);
        for (auto& ch : file)
            if (ch == L'/') ch = L'\\';
        std::wstring archive = std::wstring(L"" HIMO_SHARED_DIR_WIN) + L"\\interop\\" + file;
        std::wstring dest = root + L"\\展開 " + std::to_wstring(index);
        std::wstring line = L"-x -o -q \"" + archive + L"\" \"" + dest + L"\\\" *.*";
        char report[2048];
        int got = unzip(nullptr, common::wide_to_ansi(line).value_or("").c_str(), report, sizeof report);

        Result expected = a.members.empty() ? Result::not_archive : Result::ok;
        std::set<std::wstring> expected_files;
        for (const Member& m : a.members) {
            SCOPED_TRACE(m.name);
            common::SafeName safe = common::make_safe_name(m.name);
            Result member = testsup::expected_result(m, safe.ok);
            common::merge(expected, member);
            if (!safe.ok) continue;
            std::wstring where = dest + L"\\" + relative(safe.parts);
            DWORD attrs = GetFileAttributesW(where.c_str());
            if (member == Result::ok && m.type == "file") {
                expected_files.insert(relative(safe.parts));
                EXPECT_EQ(testsup::sha256_hex(read_all(where)), m.sha256);
            } else if (member == Result::ok && m.type == "dir") {
                EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY));
            } else if (m.type != "dir") {
                EXPECT_EQ(attrs, INVALID_FILE_ATTRIBUTES) << "a failed member or a link must leave nothing";
            }
        }
        EXPECT_EQ(got, common::code(expected)) << report;
        std::set<std::wstring> found;
        files_below(dest, L"", found);
        EXPECT_TRUE(found == expected_files) << found.size() << " files, expected " << expected_files.size();
        int want_count = a.members.empty() ? -1 : static_cast<int>(a.members.size());
        EXPECT_EQ(count(common::wide_to_ansi(archive).value_or("").c_str()), want_count);
    }
    remove_tree(root);
}
