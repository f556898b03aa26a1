// Dropping files on an OLE drop target under a screen point.
#include "dragdrop.h"

#include <ole2.h>
#include <shlobj.h>

#include <cstring>

namespace dragdrop {

namespace {

// Shared IUnknown half for the three COM objects below. Each derived class writes its own
// QueryInterface, which forwards to query with the one interface ID it answers to besides
// IUnknown.
template <class I>
class Unknown : public I {
public:
    // Has to be virtual: Release deletes through this base, and the derived members, such as the
    // byte string in BlockData, must be destroyed too.
    virtual ~Unknown() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        ULONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return n;
    }

protected:
    HRESULT query(REFIID riid, REFIID mine, void** out) {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, mine)) {
            *out = static_cast<I*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

private:
    // Starts at 1, so whoever calls new already owns a reference and must Release it without a
    // prior AddRef.
    LONG refs_ = 1;
};

// Enumerator over a single FORMATETC. Position 0 means it is still to be handed out; any other
// value means the end.
class OneFormat final : public Unknown<IEnumFORMATETC> {
public:
    explicit OneFormat(FORMATETC f, ULONG pos = 0) : f_(f), pos_(pos) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return query(riid, IID_IEnumFORMATETC, out);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG n, FORMATETC* out, ULONG* got) override {
        ULONG k = 0;
        // Gives at most one element however many are asked for. On a fresh enumerator Next(5)
        // stores one and returns S_FALSE, Next(1) returns S_OK, and a second Next(1) stores none
        // and returns S_FALSE.
        if (n > 0 && pos_ == 0 && out) {
            out[0] = f_;
            pos_ = 1;
            k = 1;
        }
        if (got) *got = k;
        return k == n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
        pos_ += n;
        // Landing on 1 is still a full skip of the one element. From 0, Skip(2) reaches 2 and
        // reports S_FALSE.
        return pos_ <= 1 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) override {
        if (!out) return E_POINTER;
        *out = new OneFormat(f_, pos_);
        return S_OK;
    }

private:
    FORMATETC f_;
    ULONG pos_;
};

// A data object that serves one format from a block of bytes in HGLOBAL.
class BlockData final : public Unknown<IDataObject> {
public:
    BlockData(CLIPFORMAT format, std::string bytes) : bytes_(std::move(bytes)) {
        f_ = FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return query(riid, IID_IDataObject, out);
    }
    // Every call allocates a fresh copy of the bytes, so the target may keep or free its block
    // without touching bytes_.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
        if (!f || !m) return E_INVALIDARG;
        if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes_.size());
        if (!g) return E_OUTOFMEMORY;
        std::memcpy(GlobalLock(g), bytes_.data(), bytes_.size());
        GlobalUnlock(g);
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = g;
        // With no release object, the receiver owns the memory, and ReleaseStgMedium frees it with
        // GlobalFree.
        m->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
        if (!f) return E_INVALIDARG;
        if (f->cfFormat != f_.cfFormat) return DV_E_FORMATETC;
        // tymed is a bit mask: a caller that accepts several media passes as long as HGLOBAL is
        // among them.
        if (!(f->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dir, IEnumFORMATETC** out) override {
        if (!out) return E_POINTER;
        // Only the formats that can be read are listed; SetData accepts nothing, so the other
        // direction has no list.
        if (dir != DATADIR_GET) return E_NOTIMPL;
        *out = new OneFormat(f_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }

private:
    FORMATETC f_;
    std::string bytes_;
};

// Lets the drag run for a few rounds, so the target sees enter and over,
// then drops, whatever the keys say.
class LetGo final : public Unknown<IDropSource> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return query(riid, IID_IDropSource, out);
    }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD) override {
        if (escape) return DRAGDROP_S_CANCEL;
        // Polls 1, 2 and 3 continue the drag and the fourth drops. The key state is ignored
        // because no mouse button is really held down.
        return ++polls_ > 3 ? DRAGDROP_S_DROP : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override {
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }

private:
    int polls_ = 0;
};

// Takes over the caller's reference to data and releases it at the end. The calling thread must
// have called OleInitialize, which DoDragDrop requires.
DropResult run(POINT screen, IDataObject* data) {
    // Must come before DoDragDrop, which looks for the target window under the cursor.
    SetCursorPos(screen.x, screen.y);
    auto* source = new LetGo;
    DropResult r;
    // Blocks until the drop or cancel is finished, so both objects can be released straight after.
    // All three effects are offered, leaving the choice to the target.
    r.hr = DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK,
                      &r.effect);
    source->Release();
    data->Release();
    return r;
}

} // namespace

DropResult drop_files_at(POINT screen, const std::vector<std::wstring>& files) {
    // DROPFILES, then the wide names each with its NUL, then one more NUL.
    std::string block(sizeof(DROPFILES), '\0');
    DROPFILES df{};
    // Offset in bytes from the start of the block to the first name, which follows the header
    // directly.
    df.pFiles = sizeof(DROPFILES);
    df.fWide = TRUE;
    std::memcpy(block.data(), &df, sizeof df);
    for (const auto& f : files) {
        block.append(reinterpret_cast<const char*>(f.c_str()), (f.size() + 1) * sizeof(wchar_t));
    }
    // The extra NUL ends the list. For one file of 4 characters the block is the header, 10 bytes
    // of name with its NUL, and these 2 bytes.
    block.append(sizeof(wchar_t), '\0');
    return run(screen, new BlockData(CF_HDROP, std::move(block)));
}

// The terminating NUL is part of the data, as CF_UNICODETEXT expects: "ab" gives 6 bytes, and an
// empty string still gives 2.
DropResult drop_text_at(POINT screen, const std::wstring& text) {
    std::string block(reinterpret_cast<const char*>(text.c_str()),
                      (text.size() + 1) * sizeof(wchar_t));
    return run(screen, new BlockData(CF_UNICODETEXT, std::move(block)));
}

} // namespace dragdrop
