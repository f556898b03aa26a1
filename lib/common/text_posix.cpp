// Code page conversions on POSIX hosts, through glibc's iconv. The host
// stands in for a Japanese Windows system, so its "ANSI" code page is CP932;
// its own file system names are UTF-8.
#include "common/text.h"
#include "common/text_internal.h"

#include <iconv.h>

#include <cerrno>

namespace common {

namespace {

// One converter per direction and thread: iconv state is not shareable.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The whole input converted, or nullopt on any invalid, unmapped or
    // incomplete sequence.
    std::optional<std::string> run(std::string_view in)
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.resize(in.size() * 2 + 16);
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        size_t used = 0;
        for (;;) {
            char* dst = out.data() + used;
            size_t dst_left = out.size() - used;
            size_t r = iconv(cd_, src_left ? &src : nullptr, &src_left, &dst, &dst_left);
            used = out.size() - dst_left;
            if (r != static_cast<size_t>(-1)) {
                if (src_left == 0) break;
                continue;
            }
            if (errno != E2BIG) return std::nullopt;
            out.resize(out.size() * 2);
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t cd_;
};

Converter& from_cp932()
{
    thread_local Converter c("UTF-8", "CP932");
    return c;
}

Converter& to_cp932()
{
    thread_local Converter c("CP932", "UTF-8");
    return c;
}

} // namespace

std::optional<std::string> cp932_to_utf8(std::string_view bytes)
{
    return from_cp932().run(bytes);
}

std::optional<std::string> utf8_to_cp932(std::string_view utf8)
{
    if (!is_valid_utf8(utf8)) return std::nullopt;
    auto out = to_cp932().run(utf8);
    if (!out) return std::nullopt;
    // glibc folds several characters onto one CP932 code (U+00A5 onto 0x5C,
    // U+301C onto 0x8160, ...). Such a name would come back as a different
    // name, so only a conversion that survives the round trip counts.
    auto back = from_cp932().run(*out);
    if (!back || *back != utf8) return std::nullopt;
    return out;
}

std::optional<std::string> system_to_utf8(std::string_view bytes)
{
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

std::optional<std::string> utf8_to_system(std::string_view utf8)
{
    if (!is_valid_utf8(utf8)) return std::nullopt;
    return std::string(utf8);
}

std::optional<std::string> wide_to_ansi(std::wstring_view wide)
{
    // An unpaired surrogate becomes U+FFFD, which CP932 lacks: refused.
    return utf8_to_cp932(wide_to_utf8(wide));
}

std::wstring ansi_to_wide(std::string_view ansi)
{
    if (auto utf8 = cp932_to_utf8(ansi)) return utf8_to_wide(*utf8);
    // Convert character by character, so one bad pair costs one U+FFFD.
    std::string utf8;
    size_t i = 0;
    while (i < ansi.size()) {
        size_t len = is_cp932_lead(static_cast<unsigned char>(ansi[i])) && i + 1 < ansi.size() ? 2 : 1;
        if (auto piece = cp932_to_utf8(ansi.substr(i, len)))
            utf8 += *piece;
        else
            append_utf8(utf8, 0xFFFD);
        i += len;
    }
    return utf8_to_wide(utf8);
}

} // namespace common
