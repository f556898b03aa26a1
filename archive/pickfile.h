// The open-file dialog of the Compress and Extract commands: what it is
// given, what it gives back, and how its answer fills the current job.
// Portable; pickfile_win.cpp makes the real GetOpenFileNameA call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/jobrecord.h"
#include "archive/message.h"

namespace archive {

using namespace std::string_view_literals;

// Filters: description and pattern pairs, NUL-separated. The dialog wants
// two NULs at the end: each value carries one, and the string's own
// terminator is the second.
inline constexpr std::wstring_view kCompressFilter =
    L"全てのファイル (*.*)\0*.*\0"sv;
inline constexpr std::wstring_view kExtractFilter =
    L"ＬＨＡ圧縮 (*.lzh)\0*.lzh\0ＺＩＰ圧縮 (*.zip)\0*.zip\0"sv;

inline constexpr std::wstring_view kDialogTitle = L"ファイルを選択して下さい。";
inline constexpr std::wstring_view kInitialDir = L"c:\\";
inline constexpr std::wstring_view kDefaultExt = L"txt";
// The values of the system's names the dialog's record uses, for a header
// without the system's; pickfile_win.cpp checks each against them.
inline constexpr uint32_t kOfnHideReadOnly = 0x4;   // OFN_HIDEREADONLY
// OPENFILENAME_SIZE_VERSION_400A: the OPENFILENAMEA size without the fields
// added after Windows NT 4.
inline constexpr uint32_t kDialogRecordSize = 76;
// FNERR_BUFFERTOOSMALL, CommDlgExtendedError's code for a path longer than
// the buffer.
inline constexpr uint32_t kBufferTooSmall = 0x3003;

// OFN_HIDEREADONLY alone: a typed name of a file that does not exist is
// accepted too, and the job reports what the archiver makes of it.
inline constexpr uint32_t kDialogFlags = kOfnHideReadOnly;
static_assert(kDialogFlags == 4);

// Bytes of the file and file-title buffers. nFileOffset is a 16-bit count of
// bytes, so a path can never usefully be longer than 65535 bytes; the
// longest path the system can name (32767 UTF-16 units, at most two bytes
// each in the ANSI code page, and the NUL) also fits. With this size no path
// the dialog accepts is ever too long for the buffer.
inline constexpr uint32_t kFileBufferBytes = 65536;

// OPENFILENAMEA of a 32-bit process in its 76-byte form, pointers and
// handles as 32-bit numbers. The Windows build checks the real header's
// record against these offsets.
struct OpenFileRecord {
    uint32_t lStructSize;
    uint32_t hwndOwner;
    uint32_t hInstance;
    uint32_t lpstrFilter;
    uint32_t lpstrCustomFilter;
    uint32_t nMaxCustFilter;
    uint32_t nFilterIndex;
    uint32_t lpstrFile;
    uint32_t nMaxFile;
    uint32_t lpstrFileTitle;
    uint32_t nMaxFileTitle;
    uint32_t lpstrInitialDir;
    uint32_t lpstrTitle;
    uint32_t Flags;
    uint16_t nFileOffset;
    uint16_t nFileExtension;
    uint32_t lpstrDefExt;
    uint32_t lCustData;
    uint32_t lpfnHook;
    uint32_t lpTemplateName;
};
static_assert(sizeof(OpenFileRecord) == kDialogRecordSize);

// What the dialog gave back, converted from ANSI after the call.
struct DialogAnswer {
    bool chosen = false;       // GetOpenFileNameA returned non-zero
    uint32_t error = 0;        // CommDlgExtendedError() when not chosen; 0 = cancelled
    std::wstring file;         // lpstrFile up to its first NUL
    std::wstring title;        // lpstrFileTitle up to its first NUL
    uint16_t file_offset = 0;  // nFileOffset, in bytes of the ANSI path
};

// Shows the dialog with the given filter (which ends in its two NULs).
using FileDialog = std::function<DialogAnswer(std::wstring_view filter)>;

// The message for a dialog that failed rather than being cancelled.
std::wstring dialog_failure_text(uint32_t error);
// The message for an answer whose file offset does not fall inside the path.
inline constexpr std::wstring_view kBadAnswerText =
    L"選択されたファイルの場所を正しく受け取れませんでした。";

// Shows the dialog for job.filter. Cancelled: cancel becomes 1 and the path
// fields keep their values. Failed, or an answer the chooser splitter cannot
// take apart: the same, and a message says why. Otherwise the chooser
// splitter fills the path fields.
void pickfile(JobRecord& job, const FileDialog& dialog, const MessageSink& show);

#ifdef _WIN32
// The real GetOpenFileNameA dialog, owned by the given window (an HWND).
FileDialog open_file_dialog(uintptr_t owner);
#endif

} // namespace archive
