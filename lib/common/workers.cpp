#include "common/workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "common/safepath.h"

namespace common {

unsigned worker_count(const std::vector<std::string>& names, bool writes_files)
{
    constexpr size_t kParallelFrom = 8;
    constexpr unsigned kMaxWorkers = 8;
    if (names.size() < kParallelFrom) return 1;
    unsigned workers = std::min(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()));
    if (workers <= 1 || !writes_files) return workers;
    std::unordered_set<std::string> targets;
    for (const std::string& name : names) {
        SafeName safe = make_safe_name(name);
        if (!safe.ok) continue;
        if (!targets.insert(collision_key(join_path("", safe.parts))).second) return 1;
    }
    return workers;
}

// Windows upper-cases names with a table that covers the cased letters of
// Latin, Greek, Cyrillic, Armenian, Georgian, the full-width forms and more,
// not only ASCII. Here ASCII is folded, and every letter of those other
// ranges counts as one and the same letter: Ä.txt and ä.txt share a key (as
// do, harmlessly, é.txt and è.txt). Letters that upper-case to ASCII (dotless
// i, long s, the Kelvin sign) fold to their ASCII letter.
std::string collision_key(const std::string& utf8)
{
    std::string key;
    key.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            key += b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
            ++i;
            continue;
        }
        size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (i + n > utf8.size()) n = utf8.size() - i;
        uint32_t c = n == 4 ? b & 0x07u : n == 3 ? b & 0x0Fu : b & 0x1Fu;
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        bool cased = c == 0xB5 || (c >= 0xC0 && c <= 0x2AF && c != 0xD7 && c != 0xF7) ||
                     (c >= 0x370 && c <= 0x58F) || (c >= 0x10A0 && c <= 0x10FF) ||
                     (c >= 0x13A0 && c <= 0x13FF) || (c >= 0x1C80 && c <= 0x1CBF) ||
                     (c >= 0x1D00 && c <= 0x1FFF) || (c >= 0x2100 && c <= 0x218F) ||
                     (c >= 0x24B6 && c <= 0x24E9) || (c >= 0x2C00 && c <= 0x2D2F) ||
                     (c >= 0xA640 && c <= 0xA7FF) || (c >= 0xAB70 && c <= 0xABBF) ||
                     (c >= 0xFF21 && c <= 0xFF5A);
        if (c == 0x131) key += 'i';
        else if (c == 0x17F) key += 's';
        else if (c == 0x212A) key += 'k';
        else if (cased) key += '\x01';   // no safe name holds a control character
        else key.append(utf8, i, n);
        i += n;
    }
    return key;
}

void for_each_in_runs(size_t n, unsigned workers, const std::function<void(size_t, unsigned)>& work)
{
    if (workers <= 1 || n < 2) {
        for (size_t i = 0; i < n; ++i) work(i, 0);
        return;
    }
    const size_t run = std::max<size_t>(16, (n + 2 * workers - 1) / (2 * workers));
    const size_t runs = (n + run - 1) / run;
    const size_t stride = std::max<size_t>(1, runs / workers);
    std::vector<size_t> order;
    order.reserve(runs);
    for (size_t start = 0; start < stride; ++start)
        for (size_t r = start; r < runs; r += stride) order.push_back(r);
    std::atomic<size_t> next{0};
    auto take_runs = [&](unsigned worker) {
        for (size_t k; (k = next.fetch_add(1)) < order.size();) {
            size_t first = order[k] * run;
            size_t last = std::min(first + run, n);
            for (size_t i = first; i < last; ++i) work(i, worker);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < workers; ++t) {
        try {
            pool.emplace_back(take_runs, t);
        } catch (const std::system_error&) {
            break;
        }
    }
    take_runs(0);
    for (auto& t : pool) t.join();
}

} // namespace common
