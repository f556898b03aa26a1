// Fuzz target: a whole archive in memory through the directory reader, or,
// when no end record ends it, through the walk of its local headers that
// recovers an archive cut short; then each entry's checks and a bounded
// decode of the first few members.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zip/directory.h"
#include "zip/member.h"
#include "common/memory_file.h"
#include "zip/recover.h"

namespace {

class CountingSink : public common::ByteSink {
public:
    bool write(const uint8_t*, size_t n) override
    {
        total += n;
        return true;
    }
    uint64_t total = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    common::MemoryFile file(std::string_view(reinterpret_cast<const char*>(data), size));
    zip::Directory dir;
    std::string why;
    bool cut_short = false;
    common::Result r = zip::read_directory(file, dir, why, &cut_short);
    if (r == common::Result::not_archive && cut_short && zip::starts_with_local_header(file)) {
        zip::WalkEnd end;
        if (zip::recover_directory(file, dir, end) != common::Result::ok) __builtin_trap();
        if (!dir.recovered || end.offset > size) __builtin_trap();
        uint64_t previous_limit = 0;
        for (const zip::Entry& e : dir.entries) {
            // The walk goes forward through the file, one member after the other.
            if (e.local_offset < previous_limit || e.data_limit <= e.local_offset) __builtin_trap();
            if (e.data_limit > end.offset) __builtin_trap();
            previous_limit = e.data_limit;
        }
    } else if (r != common::Result::ok) {
        return 0;
    }
    size_t decoded = 0;
    for (const zip::Entry& e : dir.entries) {
        if (e.local_offset >= size || e.data_limit > size) __builtin_trap();
        if (decoded++ >= 4 || e.size > (1u << 20)) continue;
        CountingSink sink;
        if (zip::decode_member(file, e, sink, why) == common::Result::ok && sink.total != e.size)
            __builtin_trap();
        if (sink.total > e.size) __builtin_trap();
    }
    return 0;
}
