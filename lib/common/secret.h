// Passwords and the keys made from them live in a Secret: a byte buffer
// that is wiped (SecureZeroMemory, explicit_bzero: stores the compiler may
// not drop) whenever it is freed, shrunk or overwritten. A Secret is never
// copied by accident (moves only, copy() says it), never printed, and
// nothing holding one is written to a report, a log or a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace common {

// Clears n bytes so that the stores survive optimisation.
void wipe(void* data, size_t n);

class Secret {
public:
    Secret() = default;
    explicit Secret(size_t n) { resize(n); }
    Secret(const void* data, size_t n)
    {
        resize(n);
        if (n) std::memcpy(data_, data, n);
    }
    explicit Secret(std::string_view text) : Secret(text.data(), text.size()) {}
    ~Secret() { clear(); }
    Secret(Secret&& other) noexcept : data_(other.data_), size_(other.size_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    Secret& operator=(Secret&& other) noexcept
    {
        if (this != &other) {
            clear();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    Secret copy() const { return Secret(data_, size_); }

    // Contents are kept up to the smaller size; the rest is zero.
    void resize(size_t n)
    {
        if (n == size_) return;
        uint8_t* fresh = n ? new uint8_t[n]() : nullptr;
        if (size_ && n) std::memcpy(fresh, data_, n < size_ ? n : size_);
        clear();
        data_ = fresh;
        size_ = n;
    }
    void clear()
    {
        if (data_) {
            wipe(data_, size_);
            delete[] data_;
        }
        data_ = nullptr;
        size_ = 0;
    }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
    bool operator==(const Secret& other) const
    {
        return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace common
