// Extraction of a tree of many small files beside the least any extractor
// must do for it: the floor. The floor program creates the same folders and
// files and writes the same bytes, nothing else: each folder made once
// (CreateDirectoryW), each file created (CreateFileW, CREATE_NEW), written
// in one WriteFile and closed. No times, no attributes, no checks. What a
// library's extraction costs above that is its own work with the file
// system and the decoding.
//
//   tree_bench SOURCE DEST RUNS COMMAND DLL [COMMAND DLL]...
//
// SOURCE is the unpacked tree, read into memory once before any timing.
// Each round removes DEST, writes SOURCE's files below it (the floor), then
// for each COMMAND/DLL pair removes DEST and runs the library's export
// (Unlha or UnZip, loaded with LoadLibraryW) with the command line, which
// should extract the same tree into DEST. Every run is timed on its own
// (QueryPerformanceCounter); removing DEST is outside the time. Prints each
// run, then the medians and the median of the round-by-round ratio of each
// command to the floor of its round. A command whose result is not 0 ends
// the program with exit code 1.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/unique_win.h"

namespace {

using CommandFn = int(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD);

struct Tree {
    std::vector<std::wstring> folders;   // relative, parents first
    struct File {
        std::wstring name;               // relative
        std::string data;
    };
    std::vector<File> files;
};

bool load(const std::wstring& root, const std::wstring& rel, Tree& tree)
{
    WIN32_FIND_DATAW found;
    std::wstring here = rel.empty() ? root : root + L"\\" + rel;
    common::UniqueFind h(FindFirstFileW((here + L"\\*").c_str(), &found));
    if (!h) return false;
    std::vector<std::wstring> subfolders;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring child = rel.empty() ? name : rel + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            subfolders.push_back(child);
            continue;
        }
        HANDLE f = CreateFileW((root + L"\\" + child).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return false;
        Tree::File file{child, std::string(found.nFileSizeLow, '\0')};
        DWORD got = 0;
        bool ok = file.data.empty() || (ReadFile(f, file.data.data(), found.nFileSizeLow, &got, nullptr)
                                        && got == found.nFileSizeLow);
        CloseHandle(f);
        if (!ok) return false;
        tree.files.push_back(std::move(file));
    } while (FindNextFileW(h.get(), &found));
    h.reset();   // one search open at a time, however deep the tree
    for (const std::wstring& s : subfolders) {
        tree.folders.push_back(s);
        if (!load(root, s, tree)) return false;
    }
    return true;
}

// Removes a file or a whole folder; a missing one is no error.
void remove_path(const std::wstring& path)
{
    DWORD attr = GetFileAttributesW(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return;
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") remove_path(path + L"\\" + name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

// The floor: folders, then every file created, written and closed.
bool write_tree(const Tree& tree, const std::wstring& dest)
{
    if (!CreateDirectoryW(dest.c_str(), nullptr)) return false;
    for (const std::wstring& f : tree.folders)
        if (!CreateDirectoryW((dest + L"\\" + f).c_str(), nullptr)) return false;
    for (const Tree::File& f : tree.files) {
        HANDLE h = CreateFileW((dest + L"\\" + f.name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD done = 0;
        bool ok = f.data.empty()
                  || (WriteFile(h, f.data.data(), static_cast<DWORD>(f.data.size()), &done, nullptr)
                      && done == f.data.size());
        CloseHandle(h);
        if (!ok) return false;
    }
    return true;
}

std::string to_ansi(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Command {
    std::wstring dll;
    std::string line;
    CommandFn fn = nullptr;
    std::vector<double> ms;
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 6 || (argc - 4) % 2 != 0) {
        std::fprintf(stderr, "usage: tree_bench SOURCE DEST RUNS COMMAND DLL [COMMAND DLL]...\n");
        return 2;
    }
    const std::wstring source = argv[1], dest = argv[2];
    const int runs = _wtoi(argv[3]);
    Tree tree;
    if (runs < 1 || !load(source, L"", tree)) {
        std::fprintf(stderr, "cannot read %ls\n", source.c_str());
        return 1;
    }
    std::vector<Command> commands;
    for (int k = 4; k + 1 < argc; k += 2) {
        Command c;
        c.line = to_ansi(argv[k]);
        c.dll = argv[k + 1];
        HMODULE module = LoadLibraryW(c.dll.c_str());
        if (!module) {
            std::fprintf(stderr, "cannot load %ls (error %lu)\n", c.dll.c_str(), GetLastError());
            return 1;
        }
        c.fn = reinterpret_cast<CommandFn>(reinterpret_cast<void*>(GetProcAddress(module, "Unlha")));
        if (!c.fn) c.fn = reinterpret_cast<CommandFn>(reinterpret_cast<void*>(GetProcAddress(module, "UnZip")));
        if (!c.fn) {
            std::fprintf(stderr, "%ls has neither Unlha nor UnZip\n", c.dll.c_str());
            return 1;
        }
        commands.push_back(std::move(c));
    }
    std::printf("tree: %zu files, %zu folders\n", tree.files.size(), tree.folders.size());

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    auto ms_between = [&](const LARGE_INTEGER& a, const LARGE_INTEGER& b) {
        return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(frequency.QuadPart);
    };
    std::vector<double> floor;
    std::vector<char> report(1 << 16);
    for (int round = 0; round < runs; ++round) {
        remove_path(dest);
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        bool ok = write_tree(tree, dest);
        QueryPerformanceCounter(&end);
        if (!ok) {
            std::fprintf(stderr, "floor: cannot write below %ls (error %lu)\n", dest.c_str(), GetLastError());
            return 1;
        }
        floor.push_back(ms_between(start, end));
        std::printf("run %d %.3f ms floor\n", round + 1, floor.back());
        for (Command& c : commands) {
            remove_path(dest);
            report[0] = '\0';
            QueryPerformanceCounter(&start);
            int result = c.fn(nullptr, c.line.c_str(), report.data(), static_cast<DWORD>(report.size()));
            QueryPerformanceCounter(&end);
            if (result != 0) {
                std::fprintf(stderr, "%ls: result %d\n%s\n", c.dll.c_str(), result, report.data());
                return 1;
            }
            c.ms.push_back(ms_between(start, end));
            std::printf("run %d %.3f ms %ls\n", round + 1, c.ms.back(), c.dll.c_str());
        }
    }
    remove_path(dest);
    std::printf("median %.3f ms floor\n", median(floor));
    for (const Command& c : commands) {
        std::vector<double> ratio;
        for (size_t r = 0; r < c.ms.size(); ++r) ratio.push_back(c.ms[r] / floor[r]);
        auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
        std::printf("median %.3f ms, %.2fx floor (lowest %.2f, highest %.2f) %ls %s\n", median(c.ms),
                    median(ratio), *lo, *hi, c.dll.c_str(), c.line.c_str());
    }
    return 0;
}
