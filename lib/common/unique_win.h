// Owners of Windows handles: one template, one alias for each kind, each
// closing its handle exactly once, when the owner goes or is reset.
#pragma once

#include <windows.h>

#include <utility>

namespace common {

// The value a call that makes a handle returns when it fails. CreateMutexW,
// CreateEventW, CreateThread, OpenProcess and LoadLibraryW give null;
// CreateFileW and FindFirstFileW give INVALID_HANDLE_VALUE (all bits set).
enum class NoHandle { null, all_ones };

// Owns one handle of type H, closed with Close. The owner is empty when it
// holds one of the Empty values, and an empty owner closes nothing; the
// first of them is what a default, moved-from or reset owner holds. Move
// only: a copy would close the handle twice.
template <class H, auto Close, NoHandle... Empty>
class Unique {
    static_assert(sizeof...(Empty) > 0, "a kind of handle needs the value that means none");

public:
    Unique() = default;
    explicit Unique(H h) : h_(h) {}
    ~Unique() { reset(); }

    Unique(Unique&& o) noexcept : h_(o.release()) {}
    Unique& operator=(Unique&& o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;

    H get() const { return h_; }
    explicit operator bool() const { return !is_empty(h_); }

    // Gives the handle up without closing it.
    H release() { return std::exchange(h_, none()); }

    // Closes what is held, then holds h.
    void reset(H h = none())
    {
        H old = std::exchange(h_, h);
        if (!is_empty(old)) Close(old);
    }

    // The value of an owner that holds nothing.
    static H none() { return value_of(kEmpty[0]); }

private:
    static constexpr NoHandle kEmpty[] = {Empty...};

    static H value_of(NoHandle n)
    {
        // INVALID_HANDLE_VALUE is (HANDLE)-1; a module handle has no such
        // value of its own, but the conversion is the same.
        return n == NoHandle::null ? H{} : reinterpret_cast<H>(INVALID_HANDLE_VALUE);
    }
    static bool is_empty(H h) { return ((h == value_of(Empty)) || ...); }

    H h_ = none();
};

// A kernel object: a file, process, thread, mutex, event or snapshot. The
// calls that open them disagree on how they fail, so both values are none.
using UniqueHandle = Unique<HANDLE, &CloseHandle, NoHandle::null, NoHandle::all_ones>;

// A search begun by FindFirstFileW or FindFirstFileExW.
using UniqueFind = Unique<HANDLE, &FindClose, NoHandle::all_ones>;

// A DLL mapped by LoadLibraryW or LoadLibraryExW.
using UniqueModule = Unique<HMODULE, &FreeLibrary, NoHandle::null>;

} // namespace common
