// Manual OLE file drop: an IDropTarget registered on one window that takes
// CF_HDROP data only and hands the file list to a handler. Anything else
// dragged over the window shows no-drop and is ignored.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

namespace forms {

// What a drop delivers, in the forms' terms: the files (in drop order), the
// effect, the mouse button and shift keys as bit sets (button: 1 left,
// 2 right, 4 middle; shift: 1 shift, 2 control, 4 alt), and the point in
// twips inside the window that received it.
struct DropEvent {
    std::vector<std::wstring> files;
    DWORD effect = DROPEFFECT_NONE;
    int button = 0;
    int shift = 0;
    double x = 0;
    double y = 0;
};

using DropHandler = std::function<void(const DropEvent&)>;

// Reads the file list of a CF_HDROP data object with DragQueryFileW; empty
// when the object holds no such data.
std::vector<std::wstring> dropped_files(IDataObject* data);

// Registers a drop target on a window for as long as it lives. The handler
// is called on the window's thread, after the drop has completed in OLE's
// terms; an exception from it is swallowed. OLE must be initialised on the
// thread (OleSession).
class DropRegistration {
public:
    DropRegistration() = default;
    DropRegistration(HWND hwnd, DropHandler handler);
    ~DropRegistration() { revoke(); }
    DropRegistration(const DropRegistration&) = delete;
    DropRegistration& operator=(const DropRegistration&) = delete;
    DropRegistration(DropRegistration&& o) noexcept;
    DropRegistration& operator=(DropRegistration&& o) noexcept;

    bool registered() const { return hwnd_ != nullptr; }
    void revoke();

private:
    HWND hwnd_ = nullptr;
    IDropTarget* target_ = nullptr;
};

} // namespace forms
