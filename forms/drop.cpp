// Manual OLE file drop: a CF_HDROP-only IDropTarget.
#include "forms/drop.h"

#include <shellapi.h>

#include <deque>

#include "forms/app.h"

namespace forms {

namespace {

FORMATETC hdrop_format() {
    return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

bool offers_files(IDataObject* data) {
    if (!data) return false;
    FORMATETC f = hdrop_format();
    return data->QueryGetData(&f) == S_OK;
}

// The effect offered while files are over the window: a copy when the
// source allows it (the files stay where they are), otherwise none.
DWORD copy_or_none(bool accept, DWORD allowed) {
    return (accept && (allowed & DROPEFFECT_COPY)) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

} // namespace

int button_bits(DWORD keys) {
    return ((keys & MK_LBUTTON) ? 1 : 0) | ((keys & MK_RBUTTON) ? 2 : 0) |
           ((keys & MK_MBUTTON) ? 4 : 0);
}

int shift_bits(DWORD keys, bool alt) {
    return ((keys & MK_SHIFT) ? 1 : 0) | ((keys & MK_CONTROL) ? 2 : 0) | (alt ? 4 : 0);
}

// The target itself. A drop is copied into `pending_` and announced to the
// top-level window with kDropPosted; the handler runs when that window's
// procedure calls DropRegistration::deliver. Handling the drop inside
// IDropTarget::Drop would keep the drag source (often another program,
// stuck in DoDragDrop) waiting for as long as the handler runs, and a
// handler that runs a long job would hang it.
class FileDropTarget final : public IDropTarget {
public:
    FileDropTarget(HWND hwnd, DropHandler handler, DropGate accepting)
        : hwnd_(hwnd), handler_(std::move(handler)), accepting_(std::move(accepting)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
            *out = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL,
                                        DWORD* effect) override {
        offers_files_ = offers_files(data);
        if (effect) *effect = copy_or_none(offers_files_ && open(), *effect);
        return S_OK;
    }
    // Asked again on every move: the gate may close or open while the files
    // hover over the window.
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        if (effect) *effect = copy_or_none(offers_files_ && open(), *effect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        offers_files_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL pt,
                                   DWORD* effect) override {
        bool accept = offers_files_ && offers_files(data) && open();
        offers_files_ = false;
        DWORD allowed = effect ? *effect : DROPEFFECT_COPY;
        if (effect) *effect = copy_or_none(accept, allowed);
        if (!accept || !handler_) return S_OK;
        try {
            DropEvent ev;
            ev.files = dropped_files(data);
            if (ev.files.empty()) return S_OK;
            ev.effect = copy_or_none(true, allowed);
            ev.button = button_bits(keys);
            ev.shift = shift_bits(keys, (keys & MK_ALT) != 0);
            POINT p{pt.x, pt.y};
            ScreenToClient(hwnd_, &p);
            ev.x = p.x * Screen::twips_per_pixel_x();
            ev.y = p.y * Screen::twips_per_pixel_y();
            pending_.push_back(std::move(ev));
            HWND top = GetAncestor(hwnd_, GA_ROOT);
            if (!top || !PostMessageW(top, kDropPosted, 0, reinterpret_cast<LPARAM>(hwnd_)))
                pending_.pop_back();
        } catch (...) {
            // Out of memory copying the list: the drop is lost, and nothing
            // unwinds into OLE's drag loop.
        }
        return S_OK;
    }

    void deliver() {
        if (pending_.empty()) return;
        DropEvent ev = std::move(pending_.front());
        pending_.pop_front();
        try {
            handler_(ev);
        } catch (...) {
            // A handler's failure ends that handler only.
        }
    }

private:
    bool open() const { return !accepting_ || accepting_(); }

    LONG refs_ = 1;
    HWND hwnd_;
    DropHandler handler_;
    DropGate accepting_;
    bool offers_files_ = false;
    std::deque<DropEvent> pending_;
};

namespace {

// A storage medium OLE handed over, released on scope exit.
class Medium {
public:
    Medium() = default;
    ~Medium() { if (got_) ReleaseStgMedium(&medium_); }
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;
    bool get(IDataObject* data, FORMATETC& format) {
        got_ = data->GetData(&format, &medium_) == S_OK;
        return got_;
    }
    const STGMEDIUM& operator*() const { return medium_; }

private:
    STGMEDIUM medium_{};
    bool got_ = false;
};

// A locked global memory block, unlocked on scope exit.
class Locked {
public:
    explicit Locked(HGLOBAL block) : block_(block), p_(block ? GlobalLock(block) : nullptr) {}
    ~Locked() { if (p_) GlobalUnlock(block_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    void* get() const { return p_; }

private:
    HGLOBAL block_;
    void* p_;
};

} // namespace

std::vector<std::wstring> dropped_files(IDataObject* data) {
    std::vector<std::wstring> files;
    if (!data) return files;
    FORMATETC f = hdrop_format();
    Medium medium;
    if (!medium.get(data, f)) return files;
    if ((*medium).tymed != TYMED_HGLOBAL || !(*medium).hGlobal) return files;
    Locked locked((*medium).hGlobal);
    auto drop = static_cast<HDROP>(locked.get());
    if (!drop) return files;
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        UINT len = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring name(len + 1, L'\0');
        UINT got = DragQueryFileW(drop, i, name.data(), len + 1);
        name.resize(got);
        files.push_back(std::move(name));
    }
    return files;
}

DropRegistration::DropRegistration(HWND hwnd, DropHandler handler, DropGate accepting) {
    auto* target = new FileDropTarget(hwnd, std::move(handler), std::move(accepting));
    if (SUCCEEDED(RegisterDragDrop(hwnd, target))) {
        hwnd_ = hwnd;
        target_ = target;   // RegisterDragDrop holds its own reference
    } else {
        target->Release();
    }
}

DropRegistration::DropRegistration(DropRegistration&& o) noexcept
    : hwnd_(o.hwnd_), target_(o.target_) {
    o.hwnd_ = nullptr;
    o.target_ = nullptr;
}

DropRegistration& DropRegistration::operator=(DropRegistration&& o) noexcept {
    if (this != &o) {
        revoke();
        hwnd_ = o.hwnd_;
        target_ = o.target_;
        o.hwnd_ = nullptr;
        o.target_ = nullptr;
    }
    return *this;
}

void DropRegistration::deliver() {
    FileDropTarget* target = target_;
    if (!target) return;
    // Held for the handler's run: a handler that closes the window revokes
    // the registration under it.
    target->AddRef();
    target->deliver();
    target->Release();
}

void DropRegistration::revoke() {
    if (hwnd_) RevokeDragDrop(hwnd_);
    if (target_) target_->Release();
    hwnd_ = nullptr;
    target_ = nullptr;
}

} // namespace forms
