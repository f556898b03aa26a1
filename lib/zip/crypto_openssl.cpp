// The cryptography seam on top of OpenSSL's libcrypto (see crypto.h).
#include "zip/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>

namespace zip::crypto {

bool pbkdf2_hmac_sha1(const common::Secret& password, const uint8_t* salt, size_t salt_size,
                      unsigned rounds, common::Secret& key)
{
    if (password.size() > INT_MAX || salt_size > INT_MAX || key.size() > INT_MAX || rounds > INT_MAX)
        return false;
    static const char empty = 0;
    const char* pass = password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
    return PKCS5_PBKDF2_HMAC_SHA1(pass, static_cast<int>(password.size()), salt,
                                  static_cast<int>(salt_size), static_cast<int>(rounds),
                                  static_cast<int>(key.size()), key.data()) == 1;
}

AesBlocks::~AesBlocks()
{
    // The context wipes its key schedule when freed.
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(state_));
}

bool AesBlocks::set_key(const uint8_t* key, size_t size)
{
    const EVP_CIPHER* cipher = size == 16   ? EVP_aes_128_ecb()
                               : size == 24 ? EVP_aes_192_ecb()
                               : size == 32 ? EVP_aes_256_ecb()
                                            : nullptr;
    if (!cipher) return false;
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(state_));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    state_ = ctx;
    if (!ctx || EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return true;
}

bool AesBlocks::encrypt(const uint8_t* in, uint8_t* out, size_t blocks)
{
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(state_);
    if (!ctx) return false;
    constexpr size_t kMaxBlocks = INT_MAX / 16;
    while (blocks > 0) {
        size_t step = blocks < kMaxBlocks ? blocks : kMaxBlocks;
        int made = 0;
        if (EVP_EncryptUpdate(ctx, out, &made, in, static_cast<int>(step * 16)) != 1 ||
            made != static_cast<int>(step * 16))
            return false;
        in += step * 16;
        out += step * 16;
        blocks -= step;
    }
    return true;
}

HmacSha1::~HmacSha1() { EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(state_)); }

bool HmacSha1::set_key(const uint8_t* key, size_t size)
{
    EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(state_));
    state_ = nullptr;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (!ctx) return false;
    state_ = ctx;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    return EVP_MAC_init(ctx, key, size, params) == 1;
}

bool HmacSha1::update(const uint8_t* data, size_t n)
{
    auto* ctx = static_cast<EVP_MAC_CTX*>(state_);
    return ctx && (n == 0 || EVP_MAC_update(ctx, data, n) == 1);
}

bool HmacSha1::finish(uint8_t digest[kDigestSize])
{
    auto* ctx = static_cast<EVP_MAC_CTX*>(state_);
    size_t made = 0;
    return ctx && EVP_MAC_final(ctx, digest, &made, kDigestSize) == 1 && made == kDigestSize;
}

} // namespace zip::crypto
