// The digest list: inputs with long and short matches, far and near ones,
// runs and noise, so that every code length, extra-bit count and match
// length is written, and blocks of every kind end.
#include "digests.h"

#include <zlib.h>

#include <cstdio>

#include "lha/encode/encoder.h"
#include "support.h"

namespace lha_test {

namespace {

class CrcSink : public lha::ByteSink {
public:
    bool write(const uint8_t* data, size_t n) override
    {
        crc = static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
        size += n;
        return true;
    }
    uint32_t crc = 0;
    uint64_t size = 0;
};

} // namespace

std::string pack_digests()
{
    struct Input {
        const char* name;
        Bytes data;
    };
    Bytes runs;
    for (size_t n = 1; runs.size() < 300000; n = n * 7 % 5003 + 1) {
        runs.insert(runs.end(), n, static_cast<uint8_t>(n % 3 == 0 ? 0xFF : 0));
        for (size_t k = 0; k < n % 5; ++k) runs.push_back(static_cast<uint8_t>(n * 31 + k));
    }
    Bytes neko = corpus_file("neko.utf8.txt");
    neko.resize(300000);
    const Input inputs[] = {
        {"alice29.txt", corpus_file("alice29.txt")},
        {"kennedy.xls", corpus_file("kennedy.xls")},
        {"ptt5", corpus_file("ptt5")},
        {"obj2", corpus_file("obj2")},
        {"fireworks.jpeg", corpus_file("fireworks.jpeg")},
        {"neko.utf8.txt (300 KB)", neko},
        {"runs", runs},
        {"text 200 KB", wordy_text(200000, 11)},
    };
    const std::vector<lha::Method> methods = encoded_methods();
    std::string out;
    for (const Input& in : inputs) {
        for (lha::Method m : methods) {
            for (bool max : {false, true}) {
                // -mx is about twenty times slower: the larger inputs only lazily.
                if (max && in.data.size() > 200000) continue;
                CrcSink sink;
                lha::EncodeOptions options;
                options.max_compression = max;
                auto enc = lha::Encoder::create(m, sink, options);
                bool ok = enc && enc->write(in.data.data(), in.data.size()) && enc->finish();
                char line[160];
                std::snprintf(line, sizeof line, "%s %s %s %s %llu %08x\n", in.name, lha::method_id(m),
                              max ? "max" : "lazy", ok ? "ok" : "FAILED",
                              static_cast<unsigned long long>(sink.size), static_cast<unsigned>(sink.crc));
                out += line;
            }
        }
    }
    return out;
}

} // namespace lha_test
