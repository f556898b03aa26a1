// Member decoders on arbitrary data. Input: one byte choosing the method
// (among the method table's rows that have a decoder), eight bytes of
// original size (little-endian, capped at 1 MiB), then the compressed bytes.
// Traps when a decoder breaks the read() or next_span() contract.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "lha/method.h"

namespace {

class Input : public lha::ByteSource {
public:
    Input(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    int64_t read(uint8_t* buffer, size_t n) override
    {
        // Odd piece sizes so the decoders' buffer refills land anywhere.
        size_t k = n < left_ ? n : left_;
        if (k > 1 + (left_ & 1023)) k = 1 + (left_ & 1023);
        std::memcpy(buffer, data_, k);
        data_ += k;
        left_ -= k;
        return static_cast<int64_t>(k);
    }

private:
    const uint8_t* data_;
    size_t left_;
};

// The rows with a decoder, in table order.
struct Decodable {
    lha::Method methods[std::size(lha::kMethodTable)];
    size_t count = 0;
};
const Decodable kDecodable = [] {
    Decodable d{};
    for (const lha::MethodInfo& row : lha::kMethodTable)
        if (row.make_decoder) d.methods[d.count++] = row.method;
    return d;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9) return 0;
    lha::Method method = kDecodable.methods[data[0] % kDecodable.count];
    uint64_t original = 0;
    for (int i = 8; i >= 1; --i) original = original << 8 | data[i];
    original %= (uint64_t(1) << 20) + 1;
    Input in(data + 9, size - 9);
    auto decoder = lha::Decoder::create(method, in, original);
    if (!decoder) __builtin_trap();
    static uint8_t out[7000];
    uint64_t total = 0;
    size_t want = 1;
    for (;;) {
        // Every third call takes the decoder's own span instead of a copy.
        const bool span = want % 3 == 0;
        const uint8_t* data = nullptr;
        int64_t got = span ? decoder->next_span(data) : decoder->read(out, want);
        if (got < 0) {
            if (decoder->read(out, want) != -1) __builtin_trap();
            return 0;
        }
        if (!span && static_cast<uint64_t>(got) > want) __builtin_trap();
        if (span && got > 0) {
            // Touch every byte so the sanitizer checks the whole span.
            volatile uint8_t sink = 0;
            for (int64_t i = 0; i < got; ++i) sink = sink ^ data[i];
        }
        if (got == 0) break;
        total += static_cast<uint64_t>(got);
        if (total > original) __builtin_trap();
        want = want * 3 % sizeof out + 1;
    }
    if (total != original) __builtin_trap();
    return 0;
}
