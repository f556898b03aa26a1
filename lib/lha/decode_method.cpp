// Method names and the choice of decoder for each; the stored methods are a
// plain copy of the member's data.
#include <algorithm>

#include "lha/decode_window.h"

namespace lha {

namespace {

struct MethodInfo {
    Method method;
    const char* id;
};

constexpr MethodInfo kMethods[] = {
    {Method::lh0, "-lh0-"}, {Method::lh1, "-lh1-"}, {Method::lh4, "-lh4-"}, {Method::lh5, "-lh5-"},
    {Method::lh6, "-lh6-"}, {Method::lh7, "-lh7-"}, {Method::lzs, "-lzs-"}, {Method::lz5, "-lz5-"},
    {Method::lz4, "-lz4-"}, {Method::lhd, "-lhd-"},
};

class CopyDecoder final : public Decoder {
public:
    CopyDecoder(ByteSource& in, uint64_t original_size) : in_(in), left_(original_size) {}

    int64_t read(uint8_t* out, size_t n) override
    {
        if (failed_) return -1;
        size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
        if (want == 0) return 0;
        int64_t got = in_.read(out, want);
        // A source that ends early or returns more than asked is broken.
        if (got <= 0 || static_cast<uint64_t>(got) > want) {
            failed_ = true;
            return -1;
        }
        left_ -= static_cast<uint64_t>(got);
        return got;
    }

private:
    ByteSource& in_;
    uint64_t left_;
    bool failed_ = false;
};

} // namespace

Method parse_method(std::string_view id)
{
    for (const auto& m : kMethods)
        if (id == m.id) return m.method;
    return Method::unknown;
}

const char* method_id(Method m)
{
    for (const auto& info : kMethods)
        if (info.method == m) return info.id;
    return "";
}

int64_t Decoder::next_span(const uint8_t*& data)
{
    constexpr size_t kSpan = size_t(1) << 16;
    if (!span_buffer_) span_buffer_.reset(new uint8_t[kSpan]);
    int64_t got = read(span_buffer_.get(), kSpan);
    data = span_buffer_.get();
    return got;
}

std::unique_ptr<Decoder> make_copy_decoder(ByteSource& in, uint64_t original_size)
{
    return std::make_unique<CopyDecoder>(in, original_size);
}

std::unique_ptr<Decoder> Decoder::create(Method method, ByteSource& in, uint64_t original_size)
{
    // The static Huffman methods differ only in the number of position codes
    // (window bits + 1) and the width of their count; -lh4- takes -lh5-'s
    // values, so its positions can reach 8 KiB back.
    switch (method) {
    case Method::lh0:
    case Method::lz4: return make_copy_decoder(in, original_size);
    case Method::lh1: return make_lh1_decoder(in, original_size);
    case Method::lh4:
    case Method::lh5: return make_static_huffman_decoder(in, original_size, 14, 4);
    case Method::lh6: return make_static_huffman_decoder(in, original_size, 16, 5);
    case Method::lh7: return make_static_huffman_decoder(in, original_size, 17, 5);
    case Method::lzs: return make_lzs_decoder(in, original_size);
    case Method::lz5: return make_lz5_decoder(in, original_size);
    case Method::lhd:
    case Method::unknown: break;
    }
    return nullptr;
}

} // namespace lha
