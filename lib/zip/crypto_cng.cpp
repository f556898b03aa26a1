// The cryptography seam on top of Windows CNG (bcrypt.dll; see crypto.h).
// The algorithm providers are opened once per process and kept: opening one
// costs more than a small member's whole decryption. Keys and hashes are
// objects of the caller's lifetime and destroyed with it.
#include "zip/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

namespace zip::crypto {

namespace {

bool good(NTSTATUS status) { return status >= 0; }

struct Providers {
    BCRYPT_ALG_HANDLE aes = nullptr;    // AES in ECB mode
    BCRYPT_ALG_HANDLE hmac = nullptr;   // SHA-1 with the HMAC flag
    Providers()
    {
        if (good(BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
            if (!good(BCryptSetProperty(aes, BCRYPT_CHAINING_MODE,
                                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                        sizeof BCRYPT_CHAIN_MODE_ECB, 0))) {
                BCryptCloseAlgorithmProvider(aes, 0);
                aes = nullptr;
            }
        } else {
            aes = nullptr;
        }
        if (!good(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA1_ALGORITHM, nullptr,
                                              BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            hmac = nullptr;
    }
};

// Made on first use (thread-safe), left open until the process ends: a DLL
// may not call other DLLs while it is being unloaded.
Providers& providers()
{
    static Providers* p = new Providers;
    return *p;
}

} // namespace

bool pbkdf2_hmac_sha1(const common::Secret& password, const uint8_t* salt, size_t salt_size,
                      unsigned rounds, common::Secret& key)
{
    BCRYPT_ALG_HANDLE hmac = providers().hmac;
    if (!hmac || password.size() > ULONG_MAX || salt_size > ULONG_MAX || key.size() > ULONG_MAX)
        return false;
    // CNG refuses a null pointer even with a length of 0.
    UCHAR empty = 0;
    return good(BCryptDeriveKeyPBKDF2(
        hmac, password.empty() ? &empty : const_cast<PUCHAR>(password.data()),
        static_cast<ULONG>(password.size()), const_cast<PUCHAR>(salt), static_cast<ULONG>(salt_size),
        rounds, key.data(), static_cast<ULONG>(key.size()), 0));
}

AesBlocks::~AesBlocks()
{
    if (state_) BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(state_));
}

bool AesBlocks::set_key(const uint8_t* key, size_t size)
{
    if (state_) BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(state_));
    state_ = nullptr;
    BCRYPT_ALG_HANDLE aes = providers().aes;
    if (!aes || (size != 16 && size != 24 && size != 32)) return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!good(BCryptGenerateSymmetricKey(aes, &handle, nullptr, 0, const_cast<PUCHAR>(key),
                                         static_cast<ULONG>(size), 0)))
        return false;
    state_ = handle;
    return true;
}

bool AesBlocks::encrypt(const uint8_t* in, uint8_t* out, size_t blocks)
{
    if (!state_) return false;
    constexpr size_t kMaxBlocks = (ULONG_MAX / 16) & ~size_t{0xFFFF};
    while (blocks > 0) {
        size_t step = blocks < kMaxBlocks ? blocks : kMaxBlocks;
        ULONG bytes = static_cast<ULONG>(step * 16), made = 0;
        if (!good(BCryptEncrypt(static_cast<BCRYPT_KEY_HANDLE>(state_), const_cast<PUCHAR>(in), bytes,
                                nullptr, nullptr, 0, out, bytes, &made, 0)) ||
            made != bytes)
            return false;
        in += bytes;
        out += bytes;
        blocks -= step;
    }
    return true;
}

HmacSha1::~HmacSha1()
{
    if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

bool HmacSha1::set_key(const uint8_t* key, size_t size)
{
    if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
    state_ = nullptr;
    BCRYPT_ALG_HANDLE hmac = providers().hmac;
    if (!hmac || size > ULONG_MAX) return false;
    BCRYPT_HASH_HANDLE handle = nullptr;
    // Since Windows 7 CNG keeps the hash object itself when given no buffer.
    if (!good(BCryptCreateHash(hmac, &handle, nullptr, 0, const_cast<PUCHAR>(key),
                               static_cast<ULONG>(size), 0)))
        return false;
    state_ = handle;
    return true;
}

bool HmacSha1::update(const uint8_t* data, size_t n)
{
    if (!state_) return false;
    while (n > 0) {
        ULONG step = n > (1u << 30) ? (1u << 30) : static_cast<ULONG>(n);
        if (!good(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<PUCHAR>(data), step, 0)))
            return false;
        data += step;
        n -= step;
    }
    return true;
}

bool HmacSha1::finish(uint8_t digest[kDigestSize])
{
    return state_ && good(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest,
                                           static_cast<ULONG>(kDigestSize), 0));
}

} // namespace zip::crypto
