// The seam to the platform's cryptography, as small as WinZip AES needs:
// PBKDF2-HMAC-SHA1, AES encryption of whole blocks (the counter blocks of
// the stream cipher are built by the caller), and HMAC-SHA1. Windows uses
// CNG (bcrypt.dll, a system DLL), other systems OpenSSL's libcrypto:
// crypto_cng.cpp and crypto_openssl.cpp. Nothing here is written by us but
// the glue; every key lives in a Secret or in the platform's own key object,
// which is destroyed with its owner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/secret.h"

namespace zip::crypto {

// Fills key (already sized) from the password and salt; false on failure.
bool pbkdf2_hmac_sha1(const common::Secret& password, const uint8_t* salt, size_t salt_size,
                      unsigned rounds, common::Secret& key);

// AES (128, 192 or 256 by the key's size) in ECB mode, encryption only.
class AesBlocks {
public:
    AesBlocks() = default;
    ~AesBlocks();
    AesBlocks(const AesBlocks&) = delete;
    AesBlocks& operator=(const AesBlocks&) = delete;

    bool set_key(const uint8_t* key, size_t size);
    // Encrypts blocks * 16 bytes from in to out (they may be the same).
    bool encrypt(const uint8_t* in, uint8_t* out, size_t blocks);

private:
    void* state_ = nullptr;
};

class HmacSha1 {
public:
    static constexpr size_t kDigestSize = 20;
    HmacSha1() = default;
    ~HmacSha1();
    HmacSha1(const HmacSha1&) = delete;
    HmacSha1& operator=(const HmacSha1&) = delete;

    bool set_key(const uint8_t* key, size_t size);
    bool update(const uint8_t* data, size_t n);
    bool finish(uint8_t digest[kDigestSize]);

private:
    void* state_ = nullptr;
};

} // namespace zip::crypto
