// Fuzz target: the member decoder on one member of a tiny archive built
// around the input. Byte 0 picks the method (by its value mod 4: stored,
// deflate, deflate64, bzip2),
// bytes 1-4 the declared size (at most 1 MiB), bytes 5-8 the CRC-32; the
// rest is the member's data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zip/directory.h"
#include "zip/member.h"
#include "common/memory_file.h"

namespace {

void put16(std::string& s, uint32_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}

void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

class BoundedSink : public common::ByteSink {
public:
    explicit BoundedSink(uint64_t limit) : limit_(limit) {}
    bool write(const uint8_t*, size_t n) override
    {
        total_ += n;
        if (total_ > limit_) __builtin_trap();   // the declared size is a hard limit
        return true;
    }
    uint64_t total() const { return total_; }

private:
    uint64_t limit_;
    uint64_t total_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9) return 0;
    static const uint16_t kMethods[4] = {0, 8, 9, 12};
    uint16_t method = kMethods[data[0] % 4];
    uint32_t declared = get32(data + 1) & 0xFFFFF;
    uint32_t crc = get32(data + 5);
    std::string payload(reinterpret_cast<const char*>(data + 9), size - 9);

    std::string zip;
    const std::string name = "m";
    put32(zip, 0x04034b50);
    put16(zip, 20); put16(zip, 0); put16(zip, method); put16(zip, 0); put16(zip, 0x21);
    put32(zip, crc); put32(zip, uint32_t(payload.size())); put32(zip, declared);
    put16(zip, uint32_t(name.size())); put16(zip, 0);
    zip += name;
    zip += payload;
    uint32_t directory = uint32_t(zip.size());
    put32(zip, 0x02014b50);
    put16(zip, 20); put16(zip, 20); put16(zip, 0); put16(zip, method); put16(zip, 0); put16(zip, 0x21);
    put32(zip, crc); put32(zip, uint32_t(payload.size())); put32(zip, declared);
    put16(zip, uint32_t(name.size())); put16(zip, 0); put16(zip, 0); put16(zip, 0); put16(zip, 0);
    put32(zip, 0); put32(zip, 0);
    zip += name;
    uint32_t directory_size = uint32_t(zip.size()) - directory;
    put32(zip, 0x06054b50);
    put16(zip, 0); put16(zip, 0); put16(zip, 1); put16(zip, 1);
    put32(zip, directory_size); put32(zip, directory); put16(zip, 0);

    common::MemoryFile file(zip);
    zip::Directory dir;
    std::string why;
    if (zip::read_directory(file, dir, why) != common::Result::ok || dir.entries.size() != 1)
        __builtin_trap();   // the archive around the data is always well formed
    BoundedSink sink(declared);
    common::Result r = zip::decode_member(file, dir.entries[0], sink, why);
    if (r == common::Result::ok && sink.total() != declared) __builtin_trap();
    return 0;
}
