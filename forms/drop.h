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
// twips inside the window that received it. All of it is taken at the
// moment of the drop.
struct DropEvent {
    std::vector<std::wstring> files;
    DWORD effect = DROPEFFECT_NONE;
    int button = 0;
    int shift = 0;
    double x = 0;
    double y = 0;
};

// DropEvent's button and shift bit sets (also those of a form's MouseMove)
// from the MK_ key state of a drag or a mouse message; Alt comes apart,
// since a mouse message does not carry it.
int button_bits(DWORD keys);
int shift_bits(DWORD keys, bool alt);

using DropHandler = std::function<void(const DropEvent&)>;

// Asked on every DragEnter, DragOver and Drop: while it answers false,
// dragged files show no-drop and a drop is refused. An empty gate accepts.
using DropGate = std::function<bool()>;

// Posted by a drop target to the top-level window it lies in once files
// have been dropped: wParam 0, lParam the window the target is registered
// on. The top-level window's procedure answers it by calling deliver() on
// that window's registration.
inline constexpr UINT kDropPosted = WM_APP + 0x100;

// Reads the file list of a CF_HDROP data object with DragQueryFileW; empty
// when the object holds no such data.
std::vector<std::wstring> dropped_files(IDataObject* data);

class FileDropTarget;

// Registers a drop target on a window for as long as it lives. Drop takes
// the file list and the event at once, lets go of the data, posts
// kDropPosted and returns, so the drag source is free again before the
// handler runs. The handler is then called from deliver(), on the window's
// thread; an exception from it is swallowed. OLE must be initialised on the
// thread (OleSession).
class DropRegistration {
public:
    DropRegistration() = default;
    DropRegistration(HWND hwnd, DropHandler handler, DropGate accepting = {});
    ~DropRegistration() { revoke(); }
    DropRegistration(const DropRegistration&) = delete;
    DropRegistration& operator=(const DropRegistration&) = delete;
    DropRegistration(DropRegistration&& o) noexcept;
    DropRegistration& operator=(DropRegistration&& o) noexcept;

    bool registered() const { return hwnd_ != nullptr; }
    void revoke();

    // Raises the handler with the oldest drop not yet delivered; nothing when
    // there is none or the registration has been revoked. The handler may
    // close the window (and so revoke this registration) while it runs.
    void deliver();

private:
    HWND hwnd_ = nullptr;
    FileDropTarget* target_ = nullptr;
};

} // namespace forms
