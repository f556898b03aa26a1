// Fuzz target: the LHA header reader and a whole archive walk in memory.
// Every header is parsed, the archive is located (stub search included), and
// each member up to a bounded size is decoded and checked as `t` does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lha/extract.h"
#include "lha/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto src = lha::open_memory_source(data, size);

    lha::MemberHeader h;
    std::string why;
    lha::read_header(*src, 0, h, why);

    // Members that would expand past this are only walked, not decoded, so a
    // run stays short whatever size a header declares.
    constexpr uint64_t kDecodeLimit = 1 << 22;
    lha::Reader reader(*src);
    if (reader.open() != common::Result::ok) return 0;
    bool small = true;
    std::vector<lha::MemberHeader> members;
    while (reader.next(h)) {
        if (h.original_size > kDecodeLimit) small = false;
        members.push_back(h);
    }
    if (small) {
        std::string report;
        lha::test_members(*src, {}, report);
        lha::test_members(*src, {"*.txt", "dir/*"}, report);
    }
    lha::count_members(*src);
    return 0;
}
