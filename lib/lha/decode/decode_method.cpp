// Method ids and decoders looked up in the method table (method.h); the
// stored methods are a plain copy of the member's data.
#include <algorithm>

#include "lha/decode/decode_window.h"
#include "lha/method.h"

namespace lha {

namespace {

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
    for (const MethodInfo& row : kMethodTable)
        if (id == row.id) return row.method;
    return Method::unknown;
}

const char* method_id(Method m)
{
    const MethodInfo* row = method_info(m);
    return row ? row->id : "";
}

int64_t Decoder::next_span(const uint8_t*& data)
{
    constexpr size_t kSpan = size_t(1) << 16;
    if (!span_buffer_) span_buffer_.reset(new uint8_t[kSpan]);
    int64_t got = read(span_buffer_.get(), kSpan);
    data = span_buffer_.get();
    return got;
}

std::unique_ptr<Decoder> make_copy_decoder(ByteSource& in, uint64_t original_size, unsigned)
{
    return std::make_unique<CopyDecoder>(in, original_size);
}

std::unique_ptr<Decoder> Decoder::create(Method method, ByteSource& in, uint64_t original_size)
{
    const MethodInfo* row = method_info(method);
    if (!row || !row->make_decoder) return nullptr;
    return row->make_decoder(in, original_size, row->window_bits);
}

} // namespace lha
