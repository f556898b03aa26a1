// The member encoder on arbitrary data: what it writes must decode to the
// input, and feeding the input by copy (write()) or straight into its
// buffer (input_space() and commit()) must give the same bytes, whatever
// the pieces. Input: one byte choosing the method (lh5, lh6, lh7), one
// giving how far the data is stretched (up to about 1 MiB, so that the
// match finder's buffer slides), one seeding the piece sizes and how the
// repeats are changed, then the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lha/decode/decoder.h"
#include "lha/encode/encoder.h"
#include "lha/method.h"

namespace {

struct Collect : lha::ByteSink {
    std::vector<uint8_t> bytes;
    bool write(const uint8_t* data, size_t n) override
    {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    }
};

class Source : public lha::ByteSource {
public:
    explicit Source(const std::vector<uint8_t>& b) : b_(b) {}
    int64_t read(uint8_t* out, size_t n) override
    {
        const size_t k = std::min(n, b_.size() - at_);
        std::memcpy(out, b_.data() + at_, k);
        at_ += k;
        return static_cast<int64_t>(k);
    }

private:
    const std::vector<uint8_t>& b_;
    size_t at_ = 0;
};

// Piece sizes from 1 byte to about 300 KiB, from a small generator.
struct Pieces {
    uint32_t state;
    size_t next()
    {
        state = state * 1103515245u + 12345u;
        const uint32_t r = state >> 8;
        switch (r % 4) {
        case 0: return 1 + r % 16;
        case 1: return 1 + r % 4096;
        case 2: return 1 + r % 65536;
        default: return 1 + r % 300000;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    static const lha::Method kMethods[] = {lha::Method::lh5, lha::Method::lh6, lha::Method::lh7};
    const lha::Method method = kMethods[data[0] % 3];
    const size_t stretch = size_t{data[1]} << 12;
    const uint8_t seed = data[2];
    const uint8_t* body = data + 3;
    const size_t n = size - 3;

    // The data, then copies of it (some bytes of each copy changed) up to the
    // stretch: matches at every distance the repeats make.
    std::vector<uint8_t> input(body, body + n);
    for (size_t copy = 1; n && input.size() < n + stretch; ++copy)
        for (size_t i = 0; i < n && input.size() < n + stretch; ++i)
            input.push_back(static_cast<uint8_t>(body[i] ^ ((i * copy + seed) % 97 == 0 ? copy : 0)));
    if (!n) input.resize(stretch, seed);

    lha::EncodeOptions options;
    options.size_hint = seed & 1 ? input.size() : 0;
    Collect by_copy, direct;
    {
        auto enc = lha::Encoder::create(method, by_copy, options);
        Pieces pieces{seed};
        for (size_t at = 0; at < input.size();) {
            const size_t k = std::min(pieces.next(), input.size() - at);
            if (!enc->write(input.data() + at, k)) __builtin_trap();
            at += k;
        }
        if (!enc->finish()) __builtin_trap();
    }
    {
        auto enc = lha::Encoder::create(method, direct, options);
        Pieces pieces{seed ^ 0x5Au};
        for (size_t at = 0; at < input.size();) {
            size_t room = 0;
            uint8_t* to = enc->input_space(room);
            if (room == 0) __builtin_trap();
            const size_t k = std::min({pieces.next(), room, input.size() - at});
            std::memcpy(to, input.data() + at, k);
            if (!enc->commit(k)) __builtin_trap();
            at += k;
        }
        if (!enc->finish()) __builtin_trap();
    }
    if (by_copy.bytes != direct.bytes) __builtin_trap();

    Source src(direct.bytes);
    auto dec = lha::Decoder::create(method, src, input.size());
    std::vector<uint8_t> out(input.size() + 1);
    size_t got = 0;
    for (;;) {
        const int64_t k = dec->read(out.data() + got, out.size() - got);
        if (k < 0) __builtin_trap();
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    if (got != input.size() || (got && std::memcmp(out.data(), input.data(), got) != 0)) __builtin_trap();
    return 0;
}
