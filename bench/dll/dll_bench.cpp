// Times one command of unlha32.dll or unzip32.dll inside the calling
// process, as the program calls it: the library loaded with LoadLibraryW,
// the command line in the ANSI code page, each run timed on its own with
// QueryPerformanceCounter. Loading the library and starting the process are
// outside the figures.
//
//   dll_bench [--fresh PATH]... RUNS COMMAND DLL [DLL...]
//   dll_bench --serve DLL [DLL...]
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
//
// --serve runs commands as a script on standard input asks, one line each,
// so that a caller can time another program between them, run by run, with
// the libraries loaded once: "N<TAB>FRESH<TAB>COMMAND" (UTF-8) runs COMMAND
// with the N-th DLL (from 0) after removing FRESH (nothing when empty) and
// answers one line, "ms TIME" or "failed RESULT", at once. It ends at the
// end of its input. "floor<TAB>FRESH<TAB>SOURCE<TAB>DEST" times the least a
// library extracting a tree has to do: the folders and files under SOURCE
// (read into memory once, outside the time) created under DEST, each file
// opened, written in one call and closed.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    std::fprintf(stderr, "usage: dll_bench [--fresh PATH]... RUNS COMMAND DLL [DLL...]\n"
                         "       dll_bench --serve DLL [DLL...]\n");
    return 2;
}

std::wstring from_utf8(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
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

// Loads each library and finds its export; false (with a message) when one
// cannot be used.
bool load(std::vector<Library>& libs, wchar_t** paths, int count)
{
    for (int k = 0; k < count; ++k) {
        Library lib;
        lib.path = paths[k];
        HMODULE module = LoadLibraryW(lib.path.c_str());
        if (!module) {
            std::fprintf(stderr, "cannot load %ls (error %lu)\n", lib.path.c_str(), GetLastError());
            return false;
        }
        // Two paths to one file, or a loader that matches by name, would
        // time one build twice.
        for (const Library& other : libs)
            if (other.module == module) {
                std::fprintf(stderr, "%ls and %ls load as one module\n", other.path.c_str(), lib.path.c_str());
                return false;
            }
        lib.module = module;
        lib.fn = reinterpret_cast<CommandFn>(reinterpret_cast<void*>(GetProcAddress(module, "Unlha")));
        if (!lib.fn) lib.fn = reinterpret_cast<CommandFn>(reinterpret_cast<void*>(GetProcAddress(module, "UnZip")));
        if (!lib.fn) {
            std::fprintf(stderr, "%ls has neither Unlha nor UnZip\n", lib.path.c_str());
            return false;
        }
        libs.push_back(std::move(lib));
    }
    return true;
}

// One call of the export, timed; its result in result, the report in report.
double timed_call(const Library& lib, const std::string& command, std::vector<char>& report, int& result)
{
    static const double ticks_per_ms = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1000.0;
    }();
    report[0] = '\0';
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    result = lib.fn(nullptr, command.c_str(), report.data(), static_cast<DWORD>(report.size()));
    QueryPerformanceCounter(&end);
    return static_cast<double>(end.QuadPart - start.QuadPart) / ticks_per_ms;
}

// A tree read into memory: folders first-to-last in creation order, files
// with their contents, names relative to the tree's top.
struct Tree {
    std::vector<std::wstring> folders;
    std::vector<std::pair<std::wstring, std::string>> files;
};

bool read_tree(const std::wstring& top, const std::wstring& rel, Tree& tree)
{
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((top + rel + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = rel + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree.folders.push_back(path);
            ok = read_tree(top, path, tree) && ok;
            continue;
        }
        HANDLE f = CreateFileW((top + path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            ok = false;
            continue;
        }
        std::string data(found.nFileSizeLow, '\0');
        DWORD got = 0;
        if (!data.empty() && (!ReadFile(f, data.data(), found.nFileSizeLow, &got, nullptr) || got != data.size()))
            ok = false;
        CloseHandle(f);
        tree.files.emplace_back(path, std::move(data));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return ok;
}

// The floor: every folder created, every file created, written and closed.
bool write_tree(const Tree& tree, const std::wstring& dest)
{
    if (!CreateDirectoryW(dest.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    for (const std::wstring& folder : tree.folders)
        if (!CreateDirectoryW((dest + folder).c_str(), nullptr)) return false;
    for (const auto& [name, data] : tree.files) {
        HANDLE f = CreateFileW((dest + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return false;
        DWORD wrote = 0;
        bool ok = data.empty() || (WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr) &&
                                   wrote == data.size());
        if (!CloseHandle(f) || !ok) return false;
    }
    return true;
}

int serve(std::vector<Library>& libs)
{
    std::wstring tree_source;
    Tree tree;
    std::vector<char> report(1 << 16);
    std::string line;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        size_t k = tab1 == std::string::npos ? libs.size() : std::strtoul(line.c_str(), nullptr, 10);
        if (line.compare(0, 6, "floor\t") == 0) {
            size_t tab3 = tab2 == std::string::npos ? tab2 : line.find('\t', tab2 + 1);
            if (tab3 == std::string::npos) {
                std::printf("failed bad request\n");
            } else {
                std::wstring fresh = from_utf8(line.substr(tab1 + 1, tab2 - tab1 - 1));
                std::wstring source = from_utf8(line.substr(tab2 + 1, tab3 - tab2 - 1));
                std::wstring dest = from_utf8(line.substr(tab3 + 1));
                bool ok = true;
                if (source != tree_source) {
                    tree = Tree();
                    ok = read_tree(source, L"", tree);
                    tree_source = ok ? source : L"";
                }
                if (!fresh.empty()) remove_path(fresh);
                LARGE_INTEGER start, end, frequency;
                QueryPerformanceFrequency(&frequency);
                QueryPerformanceCounter(&start);
                ok = ok && write_tree(tree, dest);
                QueryPerformanceCounter(&end);
                if (ok)
                    std::printf("ms %.3f\n", 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                                                 static_cast<double>(frequency.QuadPart));
                else
                    std::printf("failed floor (error %lu)\n", GetLastError());
            }
        } else if (tab2 == std::string::npos || k >= libs.size()) {
            std::printf("failed bad request\n");
        } else {
            std::wstring fresh = from_utf8(line.substr(tab1 + 1, tab2 - tab1 - 1));
            if (!fresh.empty()) remove_path(fresh);
            int result;
            double ms = timed_call(libs[k], to_ansi(from_utf8(line.substr(tab2 + 1))), report, result);
            if (result != 0) {
                std::fprintf(stderr, "%ls: result %d\n%s\n", libs[k].path.c_str(), result, report.data());
                std::printf("failed %d\n", result);
            } else {
                std::printf("ms %.3f\n", ms);
            }
        }
        std::fflush(stdout);
        line.clear();
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<Library> libs;
    if (argc >= 3 && std::wstring(argv[1]) == L"--serve") return load(libs, argv + 2, argc - 2) ? serve(libs) : 1;

    std::vector<std::wstring> fresh;
    int i = 1;
    for (; i + 1 < argc && std::wstring(argv[i]) == L"--fresh"; i += 2) fresh.push_back(argv[i + 1]);
    if (argc - i < 3) return usage();
    const int runs = _wtoi(argv[i]);
    const std::string command = to_ansi(argv[i + 1]);
    if (runs < 1) return usage();

    if (!load(libs, argv + i + 2, argc - i - 2)) return 1;

    std::vector<char> report(1 << 16);
    for (int round = 0; round < runs; ++round) {
        for (size_t k = 0; k < libs.size(); ++k) {
            Library& lib = libs[(round + k) % libs.size()];
            for (const std::wstring& p : fresh) remove_path(p);
            int result;
            double ms = timed_call(lib, command, report, result);
            if (result != 0) {
                std::fprintf(stderr, "%ls: result %d\n%s\n", lib.path.c_str(), result, report.data());
                return 1;
            }
            lib.ms.push_back(ms);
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
