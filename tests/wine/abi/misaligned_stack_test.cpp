// Both archiver libraries entered with the stack pointer 0, 4, 8 and 12
// bytes past a 16-byte boundary. The 32-bit Windows calling convention
// promises only 4-byte alignment at a call: programs of other compilers,
// system callbacks and thread start routines keep no more. gcc's own code
// keeps 16 at every call, so a library built to rely on that faults on its
// first aligned SSE access to the stack when a caller does not. Every export
// is called here through a stub that sets the alignment: the LHA commands a,
// l, t, x and e on -lh5-, -lh6- and -lh7- members, the ZIP commands -l, -t
// and -x on deflate, deflate64 and bzip2 members, both probes, and all of
// it again from twelve threads at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/unique_win.h"
#include "support/winfiles.h"

// Return ESP as it was at their caller's call instruction, and pop one or
// four arguments, as stdcall functions do.
extern "C" uint32_t __stdcall abi_esp_at_call1(uint32_t);
extern "C" uint32_t __stdcall abi_esp_at_call4(uint32_t, uint32_t, uint32_t, uint32_t);
asm(".text\n"
    ".globl _abi_esp_at_call1@4\n"
    "_abi_esp_at_call1@4:\n\t"
    "leal 4(%esp), %eax\n\t"
    "ret $4\n"
    ".globl _abi_esp_at_call4@16\n"
    "_abi_esp_at_call4@16:\n\t"
    "leal 4(%esp), %eax\n\t"
    "ret $16\n");

namespace {

constexpr unsigned kShifts[] = {0, 4, 8, 12};

// Calls the stdcall function fn with 32-bit arguments, ESP being `shift`
// bytes past a 16-byte boundary at the call instruction (where gcc's code
// would have it on the boundary). EDI, which the callee keeps, holds the
// caller's ESP for the way back.
uint32_t call_shifted(const void* fn, std::initializer_list<uint32_t> list, unsigned shift)
{
    const uint32_t* args = list.begin();
    uint32_t n = static_cast<uint32_t>(list.size());
    uint32_t pad = (64 - shift - 4 * n) % 16;
    uint32_t result;
    asm volatile("movl %%esp, %%edi\n\t"
                 "andl $-16, %%esp\n\t"
                 "subl %%edx, %%esp\n"
                 "1:\n\t"
                 "testl %%ecx, %%ecx\n\t"
                 "jz 2f\n\t"
                 "decl %%ecx\n\t"
                 "pushl (%%esi,%%ecx,4)\n\t"
                 "jmp 1b\n"
                 "2:\n\t"
                 "call *%%eax\n\t"
                 "movl %%edi, %%esp"
                 : "=a"(result), "+c"(n), "+d"(pad), "+S"(args)
                 : "0"(fn)
                 : "edi", "memory", "cc");
    return result;
}

uint32_t arg(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

std::string ansi(const std::wstring& w) { return common::wide_to_ansi(w).value_or(std::string()); }

std::string read_file(const std::wstring& path) { return testsup::read_wide(path).value_or("<missing>"); }

// The four exports, each called at a given shift. The report of the last
// command stays in `report` for the failure messages.
struct Exports {
    const void* unlha = nullptr;
    const void* unlha_count = nullptr;
    const void* unzip = nullptr;
    const void* unzip_count = nullptr;

    int lha(unsigned shift, const std::string& line, std::string& report) const
    {
        return command(unlha, shift, line, report);
    }
    int zip(unsigned shift, const std::string& line, std::string& report) const
    {
        return command(unzip, shift, line, report);
    }
    int lha_count(unsigned shift, const std::wstring& path) const { return count(unlha_count, shift, path); }
    int zip_count(unsigned shift, const std::wstring& path) const { return count(unzip_count, shift, path); }

private:
    static int command(const void* fn, unsigned shift, const std::string& line, std::string& report)
    {
        std::vector<char> out(8192, '\0');
        int r = static_cast<int>(
            call_shifted(fn, {0, arg(line.c_str()), arg(out.data()), static_cast<uint32_t>(out.size())}, shift));
        report = out.data();
        return r;
    }
    static int count(const void* fn, unsigned shift, const std::wstring& path)
    {
        std::string a = ansi(path);
        return static_cast<int>(call_shifted(fn, {arg(a.c_str())}, shift));
    }
};

// A member of some tens of KB that all three LHA methods compress: words
// from a small vocabulary with numbers and a few binary runs, different per
// seed.
std::string member_bytes(unsigned seed)
{
    static const char* const words[] = {"stack", "frame", "align", "export", "thread", "member",
                                        "window", "folder", "header", "report"};
    uint32_t x = 2463534242u + seed * 7919u;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::string s;
    size_t size = 30000 + seed * 1500;
    while (s.size() < size) {
        uint32_t r = next();
        if (r % 23 == 0) {
            for (int i = 0; i < 40; ++i) s += static_cast<char>(next() & 0xFF);
        } else {
            s += words[r % 10];
            s += ' ';
            if (r % 7 == 0) s += std::to_string(next() % 100000) + "\r\n";
        }
    }
    s.resize(size);
    return s;
}

// A long name, so that the level-2 header the LHA library writes and
// reads back is over 64 bytes, the length from which its CRC takes the
// SSE path.
std::wstring member_name(unsigned seed)
{
    return L"stack-alignment-member-number-" + std::to_wstring(seed) + L"-of-the-test.txt";
}

// Packs one file with `method` (5, 6 or 7) at `shift`, lists, tests and
// extracts it with x and e, probes it, and compares the bytes. Returns
// what went wrong, or nothing. Safe to run on several threads at once in
// different folders.
std::string lha_round_trip(const Exports& dll, const std::wstring& folder, unsigned seed, int method,
                           unsigned shift)
{
    std::string data = member_bytes(seed);
    std::wstring source = folder + L"\\" + member_name(seed);
    std::wstring archive = folder + L"\\packed.lzh";
    if (!testsup::write_wide(source, data)) return "cannot write the source file";
    std::string q_archive = "\"" + ansi(archive) + "\"";
    std::string report;
    struct Step {
        std::string line;
        std::wstring out;   // the extracted file, if the command writes one
    };
    const Step steps[] = {
        {"a -m" + std::to_string(method) + " " + q_archive + " \"" + ansi(source) + "\"", L""},
        {"l " + q_archive, L""},
        {"t " + q_archive, L""},
        {"x -y1 " + q_archive + " \"" + ansi(folder + L"\\x") + "\"\\", folder + L"\\x\\" + member_name(seed)},
        {"e -y1 " + q_archive + " \"" + ansi(folder + L"\\e") + "\"\\", folder + L"\\e\\" + member_name(seed)},
    };
    for (const Step& s : steps) {
        if (int r = dll.lha(shift, s.line, report); r != 0)
            return s.line + ": result " + std::to_string(r) + ": " + report;
        if (!s.out.empty() && read_file(s.out) != data) return s.line + ": the extracted bytes differ";
        if (s.line[0] == 'a') {
            int n = dll.lha_count(shift, archive);
            if (n != 1) return "UnlhaGetFileCount gave " + std::to_string(n);
        }
        if (s.line[0] == 'l' && report.find(".txt") == std::string::npos) return "l listed nothing: " + report;
    }
    return "";
}

// The files abi-K.zip holds, by the names make_zips.py gave them.
std::vector<std::wstring> zip_members(unsigned k)
{
    std::vector<std::wstring> names;
    for (const wchar_t* method : {L"deflate", L"deflate64", L"bzip2"})
        for (int i = 0; i < 3; ++i) names.push_back(std::wstring(method) + L"-" + std::to_wstring(i) + L".txt");
    if (k == 0) names.push_back(L"big.txt");
    return names;
}

// Probes, lists, tests and extracts abi-K.zip at `shift` and compares every
// member with the file it was made from.
std::string zip_round_trip(const Exports& dll, const std::wstring& folder, unsigned k, unsigned shift)
{
    std::wstring fixtures = testsup::exe_folder() + L"abi-zips\\";
    std::wstring archive = fixtures + L"abi-" + std::to_wstring(k) + L".zip";
    std::wstring expected = fixtures + L"abi-" + std::to_wstring(k) + L"\\";
    std::vector<std::wstring> names = zip_members(k);
    int n = dll.zip_count(shift, archive);
    if (n != static_cast<int>(names.size())) return "UnZipGetFileCount gave " + std::to_string(n);
    std::string q_archive = "\"" + ansi(archive) + "\"";
    std::string report;
    for (std::string line : {"-l " + q_archive, "-t " + q_archive,
                             "-x -o " + q_archive + " \"" + ansi(folder + L"\\z") + "\\\""}) {
        if (int r = dll.zip(shift, line, report); r != 0)
            return line + ": result " + std::to_string(r) + ": " + report;
    }
    for (const std::wstring& name : names)
        if (read_file(folder + L"\\z\\" + name) != read_file(expected + name))
            return "-x: " + ansi(name) + " differs";
    return "";
}

// One thread of TwelveThreadsAtOnce: waits for the others, then runs its
// round trip. Jobs 0-7 are LHA, 8-11 ZIP.
struct Job {
    const Exports* dll;
    HANDLE start;
    std::wstring folder;
    unsigned index;
    std::string failure;
};

DWORD WINAPI run_job(void* p)
{
    Job& j = *static_cast<Job*>(p);
    WaitForSingleObject(j.start, INFINITE);
    unsigned shift = j.index % 4 * 4;
    j.failure = j.index < 8 ? lha_round_trip(*j.dll, j.folder, 10 + j.index, 5 + j.index % 3, shift)
                            : zip_round_trip(*j.dll, j.folder, j.index - 8, shift);
    return 0;
}

// A fault on a thread other than the main one ended the process with exit
// code 0 under Wine, which would pass for success. Any unhandled exception
// ends it with code 3 here, after saying where it happened.
LONG WINAPI fail_on_crash(EXCEPTION_POINTERS* e)
{
    std::fprintf(stderr, "unhandled exception %08lx at %p on thread %lu\n",
                 static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode), e->ExceptionRecord->ExceptionAddress,
                 static_cast<unsigned long>(GetCurrentThreadId()));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

class MisalignedStack : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetUnhandledExceptionFilter(fail_on_crash);
        lha_.reset(LoadLibraryW(L"unlha32.dll"));
        zip_.reset(LoadLibraryW(L"unzip32.dll"));
        ASSERT_TRUE(lha_);
        ASSERT_TRUE(zip_);
        auto proc = [](HMODULE m, const char* name) { return reinterpret_cast<const void*>(GetProcAddress(m, name)); };
        dll_.unlha = proc(lha_.get(), "Unlha");
        dll_.unlha_count = proc(lha_.get(), "UnlhaGetFileCount");
        dll_.unzip = proc(zip_.get(), "UnZip");
        dll_.unzip_count = proc(zip_.get(), "UnZipGetFileCount");
        ASSERT_TRUE(dll_.unlha && dll_.unlha_count && dll_.unzip && dll_.unzip_count);
    }
    static void TearDownTestSuite()
    {
        lha_.reset();
        zip_.reset();
    }

    void SetUp() override
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        top_ = std::wstring(tmp) + L"himo abi " + std::to_wstring(GetCurrentProcessId());
        testsup::remove_tree(top_);
        ASSERT_TRUE(CreateDirectoryW(top_.c_str(), nullptr));
    }
    void TearDown() override { testsup::remove_tree(top_); }

    // A fresh folder under this test's own.
    std::wstring folder(const std::wstring& name) const
    {
        std::wstring f = top_ + L"\\" + name;
        CreateDirectoryW(f.c_str(), nullptr);
        return f;
    }

    static common::UniqueModule lha_;
    static common::UniqueModule zip_;
    static Exports dll_;
    std::wstring top_;
};

common::UniqueModule MisalignedStack::lha_;
common::UniqueModule MisalignedStack::zip_;
Exports MisalignedStack::dll_;

// The stub itself: the callee sees the shift asked for, with one argument
// and with four, and the caller's stack comes back as it was.
TEST_F(MisalignedStack, StubSetsTheShift)
{
    for (unsigned shift : kShifts) {
        EXPECT_EQ(call_shifted(reinterpret_cast<const void*>(abi_esp_at_call1), {1}, shift) % 16, shift);
        EXPECT_EQ(call_shifted(reinterpret_cast<const void*>(abi_esp_at_call4), {1, 2, 3, 4}, shift) % 16,
                  shift);
    }
}

TEST_F(MisalignedStack, LhaCommandsAtEveryShift)
{
    for (int method : {5, 6, 7})
        for (unsigned shift : kShifts) {
            SCOPED_TRACE(testing::Message() << "-lh" << method << "- shift " << shift);
            std::wstring f = folder(L"lh" + std::to_wstring(method) + L"-" + std::to_wstring(shift));
            EXPECT_EQ(lha_round_trip(dll_, f, static_cast<unsigned>(method), method, shift), "");
        }
}

TEST_F(MisalignedStack, ZipCommandsAtEveryShift)
{
    for (unsigned shift : kShifts) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        EXPECT_EQ(zip_round_trip(dll_, folder(L"zip-" + std::to_wstring(shift)), 0, shift), "");
    }
}

// Twelve threads made with CreateThread, started together: eight pack and
// unpack an LHA archive each, four extract a ZIP archive each, every one
// in its own folder and at its own shift.
TEST_F(MisalignedStack, TwelveThreadsAtOnce)
{
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(start, nullptr);
    std::vector<Job> jobs(12);
    for (unsigned i = 0; i < jobs.size(); ++i)
        jobs[i] = Job{&dll_, start, folder(L"thread-" + std::to_wstring(i)), i, "did not run"};

    std::vector<HANDLE> threads;
    for (Job& j : jobs) {
        HANDLE t = CreateThread(nullptr, 0, run_job, &j, 0, nullptr);
        ASSERT_NE(t, nullptr);
        threads.push_back(t);
    }
    SetEvent(start);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 240000),
              WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(start);
    for (const Job& j : jobs) EXPECT_EQ(j.failure, "") << "thread " << j.index;
}

} // namespace
