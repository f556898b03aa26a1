// Fuzzes the member-name pipeline: stored bytes -> decoded name -> safe
// relative path, with the text conversions it rests on. Aborts when a safe
// name could step outside its folder or a conversion breaks its promise.
#include "common/cmdline.h"
#include "common/safepath.h"
#include "common/text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

void check_safe(const common::SafeName& s)
{
    if (!s.ok) {
        check(s.parts.empty() && !s.why.empty());
        return;
    }
    check(!s.parts.empty() && s.why.empty());
    for (const auto& p : s.parts) {
        check(!p.empty() && p != "." && p != "..");
        check(p.back() != '.' && p.back() != ' ');
        for (char c : p) {
            auto b = static_cast<unsigned char>(c);
            check(b >= 0x20 && b != 0x7F);
            check(c != '/' && c != '\\' && c != ':');
            check(c != '<' && c != '>' && c != '"' && c != '|' && c != '?' && c != '*');
        }
    }
    // Every part is a name Windows can hold: at most 255 UTF-16 units, not
    // a device name.
    for (const auto& p : s.parts) {
        check(common::utf8_to_utf16(p).size() <= 255);
        auto alone = common::make_safe_name(p);
        check(alone.ok && !alone.mapped && alone.parts.size() == 1 && alone.parts[0] == p);
    }
    // The joined path is itself a safe relative name with the same parts,
    // left as it is: the mapping is done once and for all.
    auto again = common::make_safe_name(common::join_path("", s.parts));
    check(again.ok && again.parts == s.parts && !again.was_absolute && !again.mapped);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string name = common::decode_legacy_name(bytes);
    check(common::is_valid_utf8(name));
    check_safe(common::make_safe_name(name));
    check_safe(common::make_safe_name(bytes));

    // Any bytes through wide and back come out valid, and valid UTF-8 comes
    // out unchanged.
    std::string back = common::wide_to_utf8(common::utf8_to_wide(bytes));
    check(common::is_valid_utf8(back));
    if (common::is_valid_utf8(bytes)) check(back == bytes);

    if (auto utf8 = common::cp932_to_utf8(bytes)) {
        check(common::is_valid_utf8(*utf8));
        // A CP932 form, when there is one, decodes to the same text.
        if (auto cp = common::utf8_to_cp932(*utf8)) check(common::cp932_to_utf8(*cp) == *utf8);
    }

    // Patterns are bounded: the input split in two is name and pattern.
    size_t half = size / 2;
    common::matches_pattern(bytes.substr(0, half), bytes.substr(half));
    for (const auto& t : common::split_command_line(bytes)) check(t.text.size() <= size);
    return 0;
}
