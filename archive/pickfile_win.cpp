// The open-file dialog itself: GetOpenFileNameA with the 76-byte record.
#include "archive/pickfile.h"

#include <windows.h>
#include <cderr.h>
#include <commdlg.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"

namespace archive {
namespace {

// The header's record must match the 32-bit layout the dialog is given.
#define HIMO_SAME_OFFSET(field) \
    static_assert(offsetof(OPENFILENAMEA, field) == offsetof(OpenFileRecord, field), #field)
HIMO_SAME_OFFSET(lStructSize);
HIMO_SAME_OFFSET(hwndOwner);
HIMO_SAME_OFFSET(hInstance);
HIMO_SAME_OFFSET(lpstrFilter);
HIMO_SAME_OFFSET(lpstrCustomFilter);
HIMO_SAME_OFFSET(nMaxCustFilter);
HIMO_SAME_OFFSET(nFilterIndex);
HIMO_SAME_OFFSET(lpstrFile);
HIMO_SAME_OFFSET(nMaxFile);
HIMO_SAME_OFFSET(lpstrFileTitle);
HIMO_SAME_OFFSET(nMaxFileTitle);
HIMO_SAME_OFFSET(lpstrInitialDir);
HIMO_SAME_OFFSET(lpstrTitle);
HIMO_SAME_OFFSET(Flags);
HIMO_SAME_OFFSET(nFileOffset);
HIMO_SAME_OFFSET(nFileExtension);
HIMO_SAME_OFFSET(lpstrDefExt);
HIMO_SAME_OFFSET(lCustData);
HIMO_SAME_OFFSET(lpfnHook);
HIMO_SAME_OFFSET(lpTemplateName);
#undef HIMO_SAME_OFFSET
// The 76 bytes end with lpTemplateName, the last field before pvReserved:
// OPENFILENAME_SIZE_VERSION_400A, whose macro is no constant expression.
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == kDialogRecordSize);
static_assert(sizeof(void*) == 4, "the records are laid out for a 32-bit process");
// The portable header's values of the system's names.
static_assert(kOfnHideReadOnly == OFN_HIDEREADONLY);
static_assert(kBufferTooSmall == FNERR_BUFFERTOOSMALL);

// A buffer the dialog filled in ANSI, up to its first NUL.
std::wstring ansi_text(const std::vector<char>& buffer)
{
    return common::ansi_to_wide(up_to_nul(std::string_view(buffer.data(), buffer.size())));
}

DialogAnswer run_dialog(HWND owner, std::wstring_view filter)
{
    std::string ansi_filter = common::wide_to_ansi_with_nuls(filter);
    ansi_filter += '\0';  // a filter always ends in two NULs, whatever it was given
    std::string title = common::wide_to_ansi(kDialogTitle).value_or(std::string{});
    std::string initial_dir = common::wide_to_ansi(kInitialDir).value_or(std::string{});
    std::string default_ext = common::wide_to_ansi(kDefaultExt).value_or(std::string{});
    std::vector<char> file(kFileBufferBytes, '\0');
    std::vector<char> file_title(kFileBufferBytes, '\0');

    OPENFILENAMEA record{};
    record.lStructSize = kDialogRecordSize;
    record.hwndOwner = owner;
    record.hInstance = GetModuleHandleW(nullptr);
    record.lpstrFilter = ansi_filter.c_str();
    record.lpstrCustomFilter = nullptr;
    record.nMaxCustFilter = 0;
    record.nFilterIndex = 0;
    record.lpstrFile = file.data();
    record.nMaxFile = kFileBufferBytes;
    record.lpstrFileTitle = file_title.data();
    record.nMaxFileTitle = kFileBufferBytes;
    record.lpstrInitialDir = initial_dir.c_str();
    record.lpstrTitle = title.c_str();
    record.Flags = kDialogFlags;
    record.lpstrDefExt = default_ext.c_str();
    record.lCustData = 0;
    record.lpfnHook = nullptr;
    record.lpTemplateName = nullptr;

    DialogAnswer answer;
    if (!GetOpenFileNameA(&record)) {
        answer.error = CommDlgExtendedError();
        return answer;
    }
    answer.chosen = true;
    answer.file = ansi_text(file);
    answer.title = ansi_text(file_title);
    answer.file_offset = record.nFileOffset;
    return answer;
}

} // namespace

FileDialog open_file_dialog(uintptr_t owner)
{
    // The owner is captured by value, so the returned function can be kept and called repeatedly.
    return [owner](std::wstring_view filter) {
        return run_dialog(reinterpret_cast<HWND>(owner), filter);
    };
}

} // namespace archive
