// Times unzip32.dll on an encrypted archive and on its plain twin, in turn,
// each call with a window of this process as owner, as the program makes
// it. A helper thread answers the password question the moment it is up
// (the time it takes is part of the encrypted call, and is printed apart).
//   password_bench DLL ROUNDS PASSWORD OUT_FILE PLAIN.zip ENCRYPTED.zip DEST_FOLDER
// DEST_FOLDER ends in a backslash. OUT_FILE (the member's path once extracted) is deleted before each call,
// outside the time. Prints each round's times and the ratio encrypted /
// plain, then the median ratio.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using UnZipFn = int(WINAPI*)(HWND, LPCSTR, LPSTR, DWORD);

double now_ms()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string ansi(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: password_bench DLL ROUNDS PASSWORD OUT_FILE PLAIN.zip ENCRYPTED.zip DEST\\\n");
        return 2;
    }
    HMODULE dll = LoadLibraryW(argv[1]);
    auto unzip = dll ? reinterpret_cast<UnZipFn>(reinterpret_cast<void*>(GetProcAddress(dll, "UnZip"))) : nullptr;
    if (!unzip) {
        std::fprintf(stderr, "cannot load UnZip from the library\n");
        return 1;
    }
    const int rounds = _wtoi(argv[2]);
    const std::wstring password = argv[3], out_file = argv[4];
    const std::string plain = "-x -o \"" + ansi(argv[5]) + "\" \"" + ansi(argv[7]) + "\"";
    const std::string encrypted = "-x -o \"" + ansi(argv[6]) + "\" \"" + ansi(argv[7]) + "\"";

    HWND owner = CreateWindowExW(0, L"STATIC", L"password_bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                                 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    std::atomic<bool> done{false};
    std::atomic<double> answered_at{0};
    std::thread helper([&] {
        while (!done) {
            HWND q = FindWindowW(L"#32770", L"パスワードの入力");
            if (q && IsWindowVisible(q)) {
                SendMessageW(GetDlgItem(q, 1305), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(password.c_str()));
                answered_at = now_ms();
                SendMessageW(GetDlgItem(q, IDOK), BM_CLICK, 0, 0);
                while (IsWindow(q) && IsWindowVisible(q) && !done) Sleep(1);
            }
            Sleep(1);
        }
    });

    std::vector<double> ratios, plain_ms, encrypted_ms;
    for (int round = 0; round < rounds; ++round) {
        double t[2] = {};
        int rc[2] = {};
        double asked_ms = 0;
        // The order turns each round.
        for (int k = 0; k < 2; ++k) {
            int which = (round + k) % 2;
            DeleteFileW(out_file.c_str());
            char report[256];
            answered_at = 0;
            double start = now_ms();
            rc[which] = unzip(owner, which ? encrypted.c_str() : plain.c_str(), report, sizeof report);
            t[which] = now_ms() - start;
            if (which) asked_ms = answered_at - start;
        }
        plain_ms.push_back(t[0]);
        encrypted_ms.push_back(t[1]);
        ratios.push_back(t[1] / t[0]);
        std::printf("round %d: plain %.0f ms (rc %d), encrypted %.0f ms (rc %d; question answered after %.0f ms), "
                    "ratio %.3f\n", round + 1, t[0], rc[0], t[1], rc[1], asked_ms, t[1] / t[0]);
        std::fflush(stdout);
    }
    done = true;
    helper.join();
    std::printf("median: plain %.0f ms, encrypted %.0f ms, ratio %.3f (lowest %.3f, highest %.3f)\n",
                median(plain_ms), median(encrypted_ms), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    DestroyWindow(owner);
    return 0;
}
