// How the open-file dialog's answer becomes the current job.
#include "archive/pickfile.h"

#include <cstdio>

namespace archive {

std::wstring dialog_failure_text(uint32_t error)
{
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%04X", static_cast<unsigned>(error));
    if (error == kBufferTooSmall)
        return std::wstring(L"選択されたファイルのパスが長すぎます (コード ") + code + L")";
    return std::wstring(L"ファイルを開くダイアログでエラーが発生しました (コード ") + code + L")";
}

void pickfile(JobRecord& job, const FileDialog& dialog, const MessageSink& show)
{
    DialogAnswer answer = dialog(job.filter);
    if (!answer.chosen) {
        job.cancel = 1;
        // 0 is the user's own cancel, which ends the command quietly.
        if (answer.error != 0) show(dialog_failure_text(answer.error), kTitle, kMbOk);
        return;
    }
    if (!split_chosen_file(job, answer.file, answer.title, answer.file_offset)) {
        job.cancel = 1;
        show(std::wstring(kBadAnswerText) + L"\n" + answer.file, kTitle, kMbOk);
    }
}

} // namespace archive
