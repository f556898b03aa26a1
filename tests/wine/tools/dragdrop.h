// Dropping files on whatever OLE drop target lies under a screen point, as
// a drag from the shell would: our own CF_HDROP data object and a drop
// source that lets go after a few polls, with no mouse involved.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>
#include <vector>

namespace dragdrop {

struct DropResult {
    HRESULT hr = E_FAIL;                // DoDragDrop's result (DRAGDROP_S_DROP...)
    DWORD effect = DROPEFFECT_NONE;     // the effect the target reported
};

// OLE must be initialised on the calling thread. The cursor is moved to
// the point first.
DropResult drop_files_at(POINT screen, const std::vector<std::wstring>& files);

// The same with data of another kind only (CF_UNICODETEXT): a target that
// takes files must refuse it.
DropResult drop_text_at(POINT screen, const std::wstring& text);

} // namespace dragdrop
