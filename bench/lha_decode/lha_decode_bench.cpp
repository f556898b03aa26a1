// Decoder throughput: decodes every member of the archives named on the
// command line in memory, several rounds, and prints the median MB/s of
// output per archive, beside the median wall time of `bsdtar -xOf` and
// `lhasa -pq` on the same file (when installed).
//
//   lha_decode_bench [-r ROUNDS] ARCHIVE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lha/decode/decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// One archive member as walk() finds it: its own copy of the packed bytes, with the unpacked size
// and CRC that the header states. main() passes the method and size to the decoder and compares
// the CRC with that of the output.
struct Member {
    lha::Method method;
    uint64_t size;
    uint16_t crc;
    std::vector<uint8_t> data;
};

// Keeps a reference and a position, so the vector must outlive the source, and each decoding pass
// needs a fresh one to start at byte 0.
class MemorySource : public lha::ByteSource {
public:
    explicit MemorySource(const std::vector<uint8_t>& d) : d_(d) {}
    int64_t read(uint8_t* out, size_t n) override
    {
        // A request past the end is cut to what is left; once nothing is left this returns 0,
        // never a negative value.
        size_t k = std::min(n, d_.size() - pos_);
        if (k) std::memcpy(out, d_.data() + pos_, k);
        pos_ += k;
        return static_cast<int64_t>(k);
    }

private:
    const std::vector<uint8_t>& d_;
    size_t pos_ = 0;
};

unsigned le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return le16(b, at) | uint32_t(le16(b, at + 2)) << 16; }

// Enough of the header levels 0-2 to find each member's data.
bool walk(const std::vector<uint8_t>& a, std::vector<Member>& out)
{
    size_t pos = 0;
    while (pos + 24 <= a.size() && a[pos] != 0) {
        // The five-character method id, such as "-lh5-", follows two leading bytes.
        std::string id(a.begin() + long(pos) + 2, a.begin() + long(pos) + 7);
        uint64_t packed = le32(a, pos + 7), size = le32(a, pos + 11);
        unsigned level = a[pos + 20];
        size_t start;
        uint16_t crc;
        if (level == 0 || level == 1) {
            // In levels 0 and 1 the first byte counts the header without its first two bytes. With
            // pos 0 and a level 1 count of 27, start is 29, the CRC is at 24 and the first
            // extension size at 27.
            start = pos + a[pos] + 2;
            crc = static_cast<uint16_t>(le16(a, start - (level == 0 ? 2 : 5)));
            if (level == 1) {
                // Each extension header ends with the size of the next one, and 0 ends the chain.
                // The level 1 packed size includes these headers, so each is subtracted to leave
                // the data alone.
                for (size_t next = le16(a, start - 2); next; next = le16(a, start - 2)) {
                    start += next;
                    packed -= next;
                    if (start > a.size()) return false;
                }
            }
        } else if (level == 2) {
            // Level 2 stores the whole header's size in its first two bytes, extensions included,
            // so there is no chain to follow.
            start = pos + le16(a, pos);
            crc = static_cast<uint16_t>(le16(a, pos + 21));
        } else {
            return false;
        }
        if (start + packed > a.size()) return false;
        lha::Method m = lha::parse_method(id);
        // Directory entries and unknown methods are left out of the timing, but pos still moves
        // past them.
        if (m != lha::Method::lhd && m != lha::Method::unknown)
            out.push_back({m, size, crc, std::vector<uint8_t>(a.begin() + long(start), a.begin() + long(start + packed))});
        pos = start + packed;
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3. The list must
    // not be empty.
    return v[v.size() / 2];
}

// Wall time in seconds, with the start of the shell and the program included. The first failing
// run ends it with -1, which the table then shows.
double time_command(const std::string& cmd, int rounds)
{
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) return -1;
        t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return median(t);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
        rounds = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: lha_decode_bench [-r ROUNDS] ARCHIVE...\n");
        return 2;
    }
    std::printf("%-28s %10s %9s %9s %9s %9s\n", "archive", "output", "ours MB/s", "ours s", "bsdtar s", "lhasa s");
    int status = 0;
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> a((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Member> members;
        if (!walk(a, members)) {
            std::fprintf(stderr, "%s: cannot walk the headers\n", argv[i]);
            status = 1;
            continue;
        }
        uint64_t total = 0;
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            // Reset each round, so the total printed is the output of one pass.
            total = 0;
            auto t0 = Clock::now();
            for (const auto& m : members) {
                MemorySource src(m.data);
                auto d = lha::Decoder::create(m.method, src, m.size);
                uint16_t crc = 0;
                int64_t got;
                const uint8_t* span;
                // A positive result is the length of the next piece of output, 0 ends the member,
                // and a negative one counts as a failure below.
                while ((got = d->next_span(span)) > 0) {
                    crc = lha::crc16(crc, span, size_t(got));
                    total += uint64_t(got);
                }
                if (got < 0 || crc != m.crc) {
                    std::fprintf(stderr, "%s: a member failed to decode\n", argv[i]);
                    status = 1;
                }
            }
            times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        double ours = median(times);
        std::string quoted = std::string("'") + argv[i] + "'";
        double bsdtar = time_command("bsdtar -xOf " + quoted + " >/dev/null 2>&1", rounds);
        double lhasa = time_command("lhasa -pq " + quoted + " >/dev/null 2>&1", rounds);
        const char* name = std::strrchr(argv[i], '/');
        // Decimal megabytes: 50,000,000 bytes in 0.25 s prints as 200.0 MB/s.
        std::printf("%-28s %10llu %9.1f %9.3f %9.3f %9.3f\n", name ? name + 1 : argv[i],
                    static_cast<unsigned long long>(total), total / ours / 1e6, ours, bsdtar, lhasa);
    }
    return status;
}
