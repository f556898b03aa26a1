// Fuzz target for the two splitters: any path, title and file offset. The
// drop splitter must cut the path into folder and name exactly; the chooser
// splitter must either refuse or give a folder that starts the path.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/jobrecord.h"

namespace {

// Input layout: 2 bytes offset, then UTF-16LE units; a unit 0xFFFF splits
// the file buffer from the title buffer.
std::wstring take_units(const uint8_t*& data, size_t& size)
{
    std::wstring out;
    while (size >= 2) {
        const wchar_t unit = static_cast<wchar_t>(data[0] | (data[1] << 8));
        data += 2;
        size -= 2;
        if (unit == 0xFFFF) break;
        out += unit;
    }
    return out;
}

void check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const unsigned offset = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;
    const std::wstring file = take_units(data, size);
    const std::wstring title = take_units(data, size);

    JobRecord dropped;
    archive::split_dropped_path(dropped, file);
    check(dropped.fullpath == file);
    check(file.compare(0, dropped.folder.size(), dropped.folder) == 0);
    const std::wstring name = file.substr(dropped.folder.size());
    check(name.find(L'\\') == std::wstring::npos);
    check(name.compare(0, dropped.basename.size(), dropped.basename) == 0);

    JobRecord chosen;
    chosen.basename = L"before";
    if (archive::split_chosen_file(chosen, file, title, offset)) {
        const std::wstring path = file.substr(0, file.find(L'\0'));
        check(chosen.fullpath == path);
        check(chosen.folder.size() < path.size());
        check(path.compare(0, chosen.folder.size(), chosen.folder) == 0);
    } else {
        check(chosen.basename == L"before" && chosen.fullpath.empty());
    }
    return 0;
}
