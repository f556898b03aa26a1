// ZipCrypto and WinZip AES as decryption stages; see decrypt.h.
#include "zip/decrypt.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <zlib.h>

#include "common/text.h"

namespace zip {

Password password_forms(const common::Secret& utf8)
{
    Password p;
    p.utf8 = utf8.copy();
    std::optional<std::string> cp932 = common::utf8_to_cp932(utf8.view());
    if (cp932) {
        if (*cp932 != utf8.view()) p.cp932 = common::Secret(*cp932);
        common::wipe(cp932->data(), cp932->size());
    }
    return p;
}

namespace {

inline uint32_t crc_step(uint32_t crc, uint8_t b)
{
    static const z_crc_t* table = get_crc_table();
    return static_cast<uint32_t>(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
}

} // namespace

ZipCrypto::~ZipCrypto()
{
    common::wipe(&k0_, sizeof k0_);
    common::wipe(&k1_, sizeof k1_);
    common::wipe(&k2_, sizeof k2_);
}

void ZipCrypto::update(uint8_t plain)
{
    k0_ = crc_step(k0_, plain);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = crc_step(k2_, static_cast<uint8_t>(k1_ >> 24));
}

void ZipCrypto::start(const common::Secret& password)
{
    k0_ = 0x12345678;
    k1_ = 0x23456789;
    k2_ = 0x34567890;
    for (size_t i = 0; i < password.size(); ++i) update(password.data()[i]);
}

bool ZipCrypto::decrypt(uint8_t* data, size_t n)
{
    uint32_t k0 = k0_, k1 = k1_, k2 = k2_;
    for (size_t i = 0; i < n; ++i) {
        uint32_t t = (k2 | 2) & 0xFFFF;
        uint8_t plain = static_cast<uint8_t>(data[i] ^ ((t * (t ^ 1)) >> 8));
        data[i] = plain;
        k0 = crc_step(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc_step(k2, static_cast<uint8_t>(k1 >> 24));
    }
    k0_ = k0;
    k1_ = k1;
    k2_ = k2;
    return true;
}

bool ZipCrypto::open(const common::Secret& password, const uint8_t header[kHeaderSize],
                     uint8_t check_crc, int check_time)
{
    uint8_t plain[kHeaderSize];
    std::memcpy(plain, header, kHeaderSize);
    start(password);
    decrypt(plain, kHeaderSize);
    uint8_t check = plain[kHeaderSize - 1];
    common::wipe(plain, sizeof plain);
    return check == check_crc || (check_time >= 0 && check == check_time);
}

WinZipAes::~WinZipAes()
{
    stop_ahead();
    if (!stream_.empty()) common::wipe(stream_.data(), stream_.size());
    for (Slot& slot : slots_)
        if (!slot.bytes.empty()) common::wipe(slot.bytes.data(), slot.bytes.size());
}

bool WinZipAes::open(const common::Secret& password, int strength, const uint8_t* salt,
                     const uint8_t stored_verifier[kVerifierSize], uint64_t stream_size, bool& verified)
{
    verified = false;
    size_t key_size = 8 + 8 * static_cast<size_t>(strength);
    if (salt_size(strength) == 0) return false;
    common::Secret keys(2 * key_size + kVerifierSize);
    if (!crypto::pbkdf2_hmac_sha1(password, salt, salt_size(strength), 1000, keys)) return false;
    verified = std::memcmp(keys.data() + 2 * key_size, stored_verifier, kVerifierSize) == 0;
    if (!verified) return true;
    counter_ = 0;
    used_ = made_ = 0;
    key_ = common::Secret(keys.data(), key_size);
    if (!aes_.set_key(key_.data(), key_.size()) || !hmac_.set_key(keys.data() + key_size, key_size))
        return false;
    unsigned cores = std::thread::hardware_concurrency();
    if (stream_size >= kAheadFrom && cores > 1) start_ahead(std::min(3u, cores - 1));
    if (!ahead_) stream_.resize(kBatchBlocks * 16);
    return true;
}

bool WinZipAes::make_stream(crypto::AesBlocks& aes, uint64_t first, size_t count, uint8_t* out)
{
    uint8_t* block = out;
    for (size_t i = 0; i < count; ++i, block += 16) {
        uint64_t c = first + i + 1;
        for (int b = 0; b < 8; ++b) block[b] = static_cast<uint8_t>(c >> (8 * b));
        std::memset(block + 8, 0, 8);
    }
    return aes.encrypt(out, out, count);
}

void WinZipAes::start_ahead(unsigned threads)
{
    slots_.resize(kAheadSlots);
    for (Slot& slot : slots_) slot.bytes.resize(kAheadBlocks * 16);
    ahead_ = true;
    for (unsigned t = 0; t < threads; ++t) {
        try {
            threads_.emplace_back([this] { produce(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (threads_.empty()) {
        ahead_ = false;
        slots_.clear();
    }
}

void WinZipAes::stop_ahead()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

// A thread's loop: takes the next batch once its slot is free (the batch
// kAheadSlots before it spent), makes it with a key object of its own and
// marks it ready.
void WinZipAes::produce()
{
    crypto::AesBlocks aes;
    bool keyed = aes.set_key(key_.data(), key_.size());
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return stopping_ || next_batch_ < current_ + kAheadSlots; });
        if (stopping_) return;
        uint64_t batch = next_batch_++;
        Slot& slot = slots_[batch % kAheadSlots];
        hold.unlock();
        bool ok = keyed && make_stream(aes, batch * kAheadBlocks, kAheadBlocks, slot.bytes.data());
        hold.lock();
        slot.batch = batch;
        slot.ready = true;
        if (!ok) failed_ = true;
        changed_.notify_all();
    }
}

bool WinZipAes::decrypt(uint8_t* data, size_t n)
{
    // The code is over the encrypted bytes.
    if (!hmac_.update(data, n)) return false;
    while (n > 0) {
        const uint8_t* key;
        size_t step;
        if (ahead_) {
            if (used_ == kAheadBlocks * 16) {
                std::lock_guard<std::mutex> hold(lock_);
                slots_[current_ % kAheadSlots].ready = false;
                ++current_;
                used_ = 0;
                changed_.notify_all();
            }
            Slot& slot = slots_[current_ % kAheadSlots];
            if (used_ == 0) {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [&] { return failed_ || (slot.ready && slot.batch == current_); });
                if (failed_) return false;
            }
            key = slot.bytes.data() + used_;
            step = std::min(n, kAheadBlocks * 16 - used_);
        } else {
            if (used_ == made_) {
                // A batch of counter blocks, encrypted by one call: as many as
                // this read needs, up to the buffer.
                size_t blocks = std::min(kBatchBlocks, (n + 15) / 16);
                if (!make_stream(aes_, counter_, blocks, stream_.data())) return false;
                counter_ += blocks;
                used_ = 0;
                made_ = blocks * 16;
            }
            key = stream_.data() + used_;
            step = std::min(n, made_ - used_);
        }
        for (size_t i = 0; i < step; ++i) data[i] ^= key[i];
        data += step;
        n -= step;
        used_ += step;
    }
    return true;
}

bool WinZipAes::authentic(const uint8_t stored[kCodeSize])
{
    stop_ahead();
    if (failed_) return false;
    uint8_t digest[crypto::HmacSha1::kDigestSize];
    bool ok = hmac_.finish(digest) && std::memcmp(digest, stored, kCodeSize) == 0;
    common::wipe(digest, sizeof digest);
    return ok;
}

} // namespace zip
