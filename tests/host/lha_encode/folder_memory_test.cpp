// Packing a tree holds the entries of the folders from the top down to the
// current one and a fixed number of files in flight, never the whole tree:
// the heap at its peak while packing 100,000 small files is about that for
// 1,000, in folders of the same size at the same depth. Every allocation of
// the process is counted here.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "common/fileio.h"
#include "lha/add.h"
#include "lha/reader.h"
#include "support.h"

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* counted_alloc(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void counted_free(void* p)
{
    if (!p) return;
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

} // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace {

namespace fs = std::filesystem;
using common::Result;

constexpr int kFilesPerFolder = 1000;

// folders × 1,000 files of a few bytes, as photos/dNNN/fNNNN.txt.
void make_tree(const std::string& root, int folders)
{
    for (int d = 0; d < folders; ++d) {
        char dname[32];
        std::snprintf(dname, sizeof dname, "/d%03d", d);
        const std::string folder = root + dname;
        fs::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            char fname[32];
            std::snprintf(fname, sizeof fname, "/f%04d.txt", f);
            FILE* out = std::fopen((folder + fname).c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fprintf(out, "file %d of folder %d\n", f, d);
            std::fclose(out);
        }
    }
}

// The heap above what was live before, at its highest while packing.
size_t peak_while_packing(const std::string& archive, const std::string& root)
{
    lha::AddOptions o;
    o.archive = archive;
    o.files = {root};
    std::string report;
    report.reserve(4096);
    const size_t before = g_live.load();
    g_peak.store(before);
    Result r = lha::add_to_archive(o, report);
    const size_t peak = g_peak.load() - before;
    EXPECT_EQ(r, Result::ok) << report;
    return peak;
}

size_t members_in(const std::string& archive)
{
    auto src = lha::open_file_source(archive);
    if (!src) return 0;
    lha::Reader reader(*src);
    std::vector<lha::MemberHeader> hs;
    if (reader.open() != Result::ok || lha::read_all_headers(reader, hs) != Result::ok) return 0;
    return hs.size();
}

TEST(FolderMemory, HundredThousandFilesPackInTheMemoryOfOneFolder)
{
    lha_test::ScratchDir dir;
    make_tree(dir / "small/photos", 1);
    make_tree(dir / "large/photos", 100);
    const size_t small = peak_while_packing(dir / "small.lzh", dir / "small/photos");
    const size_t large = peak_while_packing(dir / "large.lzh", dir / "large/photos");
    std::printf("peak heap while packing: %zu bytes for 1,000 files, %zu bytes for 100,000 files\n", small, large);
    RecordProperty("peak_1000", static_cast<int>(small));
    RecordProperty("peak_100000", static_cast<int>(large));
    // The top folder holds 100 entries instead of 1, and the peak moves
    // with how many of the (at most four) workers' encoders are alive at
    // once, some hundred KB each; a list of every name would take more than
    // 5 MB.
    EXPECT_LT(large, small + 1024 * 1024);
    EXPECT_EQ(members_in(dir / "small.lzh"), 1u + 1 + kFilesPerFolder);
    EXPECT_EQ(members_in(dir / "large.lzh"), 1u + 100 * (1 + kFilesPerFolder));
}

} // namespace
