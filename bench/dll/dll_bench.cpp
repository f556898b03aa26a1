// Times one command of unlha32.dll or unzip32.dll inside the calling
// process, as the program calls it: the library loaded with LoadLibraryW,
// the command line in the ANSI code page, each run timed on its own with
// QueryPerformanceCounter. Loading the library and starting the process are
// outside the figures.
//
//   dll_bench [--fresh PATH]... RUNS COMMAND DLL [DLL...]
//
// Each DLL is either library (its export, Unlha or UnZip, is found by
// name); builds of one library are given from different folders.
// RUNS rounds each run the command once with every DLL, the order turning
// from round to round, so that DLLs compared are timed side by side as the
// machine's speed drifts. Each --fresh PATH is removed, file or folder,
// before every run and outside its time, so that packing starts without the
// archive and extraction without its output. Prints every run, then for
// each DLL "median MS min MS max MS runs N" and, after the first, the
// median, lowest and highest of its round-by-round ratio to the first. A
// run whose result is not 0 stops the program with its report and exit
// code 1.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using CommandFn = int(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD);

std::string to_ansi(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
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

int usage()
{
    std::fprintf(stderr, "usage: dll_bench [--fresh PATH]... RUNS COMMAND DLL [DLL...]\n");
    return 2;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Library {
    std::wstring path;
    HMODULE module = nullptr;
    CommandFn fn = nullptr;
    std::vector<double> ms;
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::wstring> fresh;
    int i = 1;
    for (; i + 1 < argc && std::wstring(argv[i]) == L"--fresh"; i += 2) fresh.push_back(argv[i + 1]);
    if (argc - i < 3) return usage();
    const int runs = _wtoi(argv[i]);
    const std::string command = to_ansi(argv[i + 1]);
    if (runs < 1) return usage();

    std::vector<Library> libs;
    for (int k = i + 2; k < argc; ++k) {
        Library lib;
        lib.path = argv[k];
        HMODULE module = LoadLibraryW(lib.path.c_str());
        if (!module) {
            std::fprintf(stderr, "cannot load %ls (error %lu)\n", lib.path.c_str(), GetLastError());
            return 1;
        }
        // Two paths to one file, or a loader that matches by name, would
        // time one build twice.
        for (const Library& other : libs)
            if (other.module == module) {
                std::fprintf(stderr, "%ls and %ls load as one module\n", other.path.c_str(), lib.path.c_str());
                return 1;
            }
        lib.module = module;
        lib.fn = reinterpret_cast<CommandFn>(reinterpret_cast<void*>(GetProcAddress(module, "Unlha")));
        if (!lib.fn) lib.fn = reinterpret_cast<CommandFn>(reinterpret_cast<void*>(GetProcAddress(module, "UnZip")));
        if (!lib.fn) {
            std::fprintf(stderr, "%ls has neither Unlha nor UnZip\n", lib.path.c_str());
            return 1;
        }
        libs.push_back(std::move(lib));
    }

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<char> report(1 << 16);
    for (int round = 0; round < runs; ++round) {
        for (size_t k = 0; k < libs.size(); ++k) {
            Library& lib = libs[(round + k) % libs.size()];
            for (const std::wstring& p : fresh) remove_path(p);
            report[0] = '\0';
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            int result = lib.fn(nullptr, command.c_str(), report.data(), static_cast<DWORD>(report.size()));
            QueryPerformanceCounter(&end);
            if (result != 0) {
                std::fprintf(stderr, "%ls: result %d\n%s\n", lib.path.c_str(), result, report.data());
                return 1;
            }
            lib.ms.push_back(1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                             static_cast<double>(frequency.QuadPart));
            std::printf("run %d %.3f ms %ls\n", round + 1, lib.ms.back(), lib.path.c_str());
        }
    }
    for (const Library& lib : libs) {
        auto [lo, hi] = std::minmax_element(lib.ms.begin(), lib.ms.end());
        std::printf("median %.3f min %.3f max %.3f runs %zu %ls\n", median(lib.ms), *lo, *hi, lib.ms.size(),
                    lib.path.c_str());
        if (&lib == &libs.front()) continue;
        std::vector<double> ratio;
        for (size_t r = 0; r < lib.ms.size(); ++r) ratio.push_back(lib.ms[r] / libs.front().ms[r]);
        auto [rlo, rhi] = std::minmax_element(ratio.begin(), ratio.end());
        std::printf("ratio %.3f min %.3f max %.3f to %ls\n", median(ratio), *rlo, *rhi, libs.front().path.c_str());
    }
    return 0;
}
