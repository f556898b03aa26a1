// The decryption stage of a member's chain: traditional PKWARE encryption
// (ZipCrypto) and WinZip AES (AE-1, AE-2). Both decrypt the member's stored
// bytes in place as they are read, before the method's decoder sees them.
//
// Format notes.
//  - ZipCrypto: three 32-bit keys start at 0x12345678, 0x23456789,
//    0x34567890 and take in each password byte: k0 = crc32 step of k0 and
//    the byte, k1 = (k1 + (k0 & 0xFF)) * 134775813 + 1, k2 = crc32 step of
//    k2 and k1 >> 24. A byte decrypts as c ^ (t * (t ^ 1) >> 8) with
//    t = (k2 | 2) & 0xFFFF, and the plain byte then updates the keys. The
//    data starts with a 12-byte header counted in the compressed size; its
//    last plain byte is the high byte of the CRC-32, or with a data
//    descriptor (flag bit 3) the high byte of the DOS time (some writers
//    keep the CRC form there too, so both are taken). One byte lets a wrong
//    password through once in 256: the decoder or the CRC then tells.
//  - WinZip AES: method 99, and the extra field 0x9901 holds the version
//    (1 = AE-1, 2 = AE-2 whose CRC field is 0 and not checked), "AE", the
//    strength (1, 2, 3: AES-128, 192, 256) and the real method. The data is
//    a salt (8, 12 or 16 bytes), a 2-byte password verifier, the encrypted
//    stream and a 10-byte authentication code. PBKDF2-HMAC-SHA1 of the
//    UTF-8 password and the salt, 1000 rounds, gives the AES key, the HMAC
//    key (both of the AES key's size) and the verifier. The stream is AES
//    in counter mode: block i (from 1) of key stream is the encryption of i
//    as a 16-byte little-endian number. The code is the first 10 bytes of
//    HMAC-SHA1 over the encrypted stream.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/secret.h"
#include "zip/crypto.h"

namespace zip {

// A password in the byte forms members are tried with: typed text is
// Unicode, but ZipCrypto archives from Japanese Windows tools hold its CP932
// bytes and Info-ZIP and 7-Zip elsewhere mostly its UTF-8; WinZip AES is
// UTF-8 by definition.
struct Password {
    common::Secret utf8;
    common::Secret cp932;   // empty when there is no CP932 form or it is the UTF-8 one
};

Password password_forms(const common::Secret& utf8);

// Decrypts a member's stored bytes in place, in order.
class Decryption {
public:
    virtual ~Decryption() = default;
    // False when the platform's cryptography failed.
    virtual bool decrypt(uint8_t* data, size_t n) = 0;
};

class ZipCrypto final : public Decryption {
public:
    static constexpr size_t kHeaderSize = 12;
    ~ZipCrypto() override;

    void start(const common::Secret& password);
    bool decrypt(uint8_t* data, size_t n) override;

    // Starts with password and decrypts the 12-byte header; true when its
    // check byte is one of the two allowed.
    bool open(const common::Secret& password, const uint8_t header[kHeaderSize], uint8_t check_crc,
              int check_time);

private:
    void update(uint8_t plain);
    uint32_t k0_ = 0, k1_ = 0, k2_ = 0;
};

class WinZipAes final : public Decryption {
public:
    static constexpr size_t kVerifierSize = 2;
    static constexpr size_t kCodeSize = 10;
    static size_t salt_size(int strength) { return strength >= 1 && strength <= 3 ? 4 + 4 * strength : 0; }

    WinZipAes() = default;
    ~WinZipAes() override;
    WinZipAes(const WinZipAes&) = delete;
    WinZipAes& operator=(const WinZipAes&) = delete;

    // Derives the keys; false when the platform failed. verified tells
    // whether the password's verifier matches the stored one. stream_size,
    // the bytes to decrypt, decides whether the key stream is made ahead.
    bool open(const common::Secret& password, int strength, const uint8_t* salt,
              const uint8_t stored_verifier[kVerifierSize], uint64_t stream_size, bool& verified);
    bool decrypt(uint8_t* data, size_t n) override;
    // After the whole stream: the stored code matches the HMAC.
    bool authentic(const uint8_t stored[kCodeSize]);

    // From this many bytes on, threads make the key stream ahead of its use:
    // the counter blocks do not depend on the data, and a platform whose
    // AES in ECB mode is slow (Wine's CNG encrypts block by block) then
    // keeps pace with the decoder.
    static constexpr uint64_t kAheadFrom = 4u << 20;

private:
    static constexpr size_t kBatchBlocks = 4096;       // 64 KiB of key stream per platform call
    static constexpr size_t kAheadBlocks = 16384;      // 256 KiB per batch made ahead
    static constexpr size_t kAheadSlots = 8;

    // Fills out with the key stream of blocks first + 1 .. first + count.
    static bool make_stream(crypto::AesBlocks& aes, uint64_t first, size_t count, uint8_t* out);
    void start_ahead(unsigned threads);
    void stop_ahead();
    void produce();

    crypto::AesBlocks aes_;
    crypto::HmacSha1 hmac_;
    common::Secret key_;                               // the AES key, for the threads' own key objects
    uint64_t counter_ = 0;                             // blocks made so far (inline mode)
    std::vector<uint8_t> stream_;
    size_t made_ = 0;                                  // bytes of key stream in stream_
    size_t used_ = 0;                                  // of them already spent

    // Made ahead: batch b sits in slot b % kAheadSlots.
    struct Slot {
        std::vector<uint8_t> bytes;
        uint64_t batch = UINT64_MAX;
        bool ready = false;
    };
    bool ahead_ = false;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t next_batch_ = 0;                          // the next batch a thread takes
    uint64_t current_ = 0;                             // the batch being spent
    bool stopping_ = false;
    bool failed_ = false;
};

} // namespace zip
