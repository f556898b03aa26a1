// Fuzz target: the decryption stage and what follows it, on one encrypted
// member of a tiny archive built around the input, always with the
// password "pw".
//   byte 0: bit 0 AES (else ZipCrypto); bits 1-2 AES strength (0 counts as
//           3); bit 3 AE-1 (else AE-2); bit 4 data descriptor (ZipCrypto's
//           check byte from the time); bit 5 the payload is taken as the
//           stored bytes as they are (else it is encrypted here, so the
//           method's decoder sees it); bits 6-7 the method (stored,
//           deflate, deflate64, bzip2)
//   bytes 1-4: declared size (at most 1 MiB); bytes 5-8: CRC-32; the rest
//   the member's compressed data.
// Invariants: never more than the declared size reaches the sink; a
// rejected password writes nothing; an encrypted stream whose code this
// harness wrote never fails as a wrong password.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zip/crypto.h"
#include "zip/decrypt.h"
#include "zip/directory.h"
#include "zip/member.h"
#include "common/memory_file.h"

namespace {

void put16(std::string& s, uint32_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}

void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

class BoundedSink : public common::ByteSink {
public:
    explicit BoundedSink(uint64_t limit) : limit_(limit) {}
    bool write(const uint8_t*, size_t n) override
    {
        total_ += n;
        if (total_ > limit_) __builtin_trap();
        return true;
    }
    uint64_t total() const { return total_; }

private:
    uint64_t limit_;
    uint64_t total_ = 0;
};

const common::Secret& password()
{
    static const common::Secret pw(std::string_view("pw"));
    return pw;
}

// ZipCrypto encryption: the key byte is what decrypting a zero gives, and
// decrypting the cipher byte moves the keys on by the plain one.
std::string zipcrypto(const std::string& plain)
{
    zip::ZipCrypto keys;
    keys.start(password());
    std::string out;
    for (char ch : plain) {
        zip::ZipCrypto probe = keys;
        uint8_t key = 0;
        probe.decrypt(&key, 1);
        auto cipher = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ key);
        out.push_back(static_cast<char>(cipher));
        keys.decrypt(&cipher, 1);
    }
    return out;
}

// The salt, verifier, encrypted stream and code of a WinZip AES member.
std::string aes(int strength, const std::string& plain)
{
    size_t key_size = 8 + 8 * static_cast<size_t>(strength);
    std::string salt(zip::WinZipAes::salt_size(strength), '\x5c');
    // The salt is fixed, so the keys of each strength are derived once.
    static common::Secret derived[4];
    common::Secret& keys = derived[strength];
    if (keys.empty()) {
        keys.resize(2 * key_size + 2);
        if (!zip::crypto::pbkdf2_hmac_sha1(password(), reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
                                           1000, keys))
            __builtin_trap();
    }
    zip::crypto::AesBlocks blocks;
    if (!blocks.set_key(keys.data(), key_size)) __builtin_trap();
    std::string data = plain;
    for (size_t at = 0, n = 1; at < data.size(); at += 16, ++n) {
        uint8_t counter[16] = {};
        for (int b = 0; b < 8; ++b) counter[b] = static_cast<uint8_t>(n >> (8 * b));
        blocks.encrypt(counter, counter, 1);
        for (size_t i = 0; i < 16 && at + i < data.size(); ++i) data[at + i] ^= static_cast<char>(counter[i]);
    }
    zip::crypto::HmacSha1 mac;
    uint8_t code[zip::crypto::HmacSha1::kDigestSize];
    if (!mac.set_key(keys.data() + key_size, key_size) ||
        !mac.update(reinterpret_cast<const uint8_t*>(data.data()), data.size()) || !mac.finish(code))
        __builtin_trap();
    return salt + std::string(reinterpret_cast<const char*>(keys.data() + 2 * key_size), 2) + data +
           std::string(reinterpret_cast<const char*>(code), 10);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9 || size > (1u << 16)) return 0;
    static const uint16_t kMethods[4] = {0, 8, 9, 12};
    const uint8_t mode = data[0];
    const bool is_aes = mode & 1;
    const int strength = (mode >> 1) & 3 ? (mode >> 1) & 3 : 3;
    const bool ae1 = mode & 8;
    const bool descriptor = mode & 16;
    const bool raw = mode & 32;
    const uint16_t inner = kMethods[mode >> 6];
    const uint32_t declared = get32(data + 1) & 0xFFFFF;
    const uint32_t crc = get32(data + 5);
    const std::string plain(reinterpret_cast<const char*>(data + 9), size - 9);
    const uint16_t time = 0x6A00;

    std::string stored;
    std::string extra;
    if (is_aes) {
        stored = raw ? plain : aes(strength, plain);
        put16(extra, 0x9901); put16(extra, 7); put16(extra, ae1 ? 1 : 2);
        extra += "AE";
        extra.push_back(static_cast<char>(strength));
        put16(extra, inner);
    } else {
        std::string header(11, '\x33');
        header.push_back(static_cast<char>(descriptor ? time >> 8 : crc >> 24));
        stored = raw ? plain : zipcrypto(header + plain);
    }
    const uint16_t method = is_aes ? 99 : inner;
    const uint16_t flags = 1 | (descriptor ? 8 : 0);

    std::string zip;
    const std::string name = "m";
    put32(zip, 0x04034b50);
    put16(zip, 20); put16(zip, flags); put16(zip, method); put16(zip, time); put16(zip, 0x21);
    put32(zip, crc); put32(zip, uint32_t(stored.size())); put32(zip, declared);
    put16(zip, uint32_t(name.size())); put16(zip, uint32_t(extra.size()));
    zip += name;
    zip += extra;
    zip += stored;
    uint32_t directory = uint32_t(zip.size());
    put32(zip, 0x02014b50);
    put16(zip, 20); put16(zip, 20); put16(zip, flags); put16(zip, method); put16(zip, time); put16(zip, 0x21);
    put32(zip, crc); put32(zip, uint32_t(stored.size())); put32(zip, declared);
    put16(zip, uint32_t(name.size())); put16(zip, uint32_t(extra.size())); put16(zip, 0); put16(zip, 0); put16(zip, 0);
    put32(zip, 0); put32(zip, 0);
    zip += name;
    zip += extra;
    uint32_t directory_size = uint32_t(zip.size()) - directory;
    put32(zip, 0x06054b50);
    put16(zip, 0); put16(zip, 0); put16(zip, 1); put16(zip, 1);
    put32(zip, directory_size); put32(zip, directory); put16(zip, 0);

    common::MemoryFile file(zip);
    zip::Directory dir;
    std::string why;
    if (zip::read_directory(file, dir, why) != common::Result::ok || dir.entries.size() != 1)
        __builtin_trap();
    static const zip::Password forms = zip::password_forms(password());
    BoundedSink sink(declared);
    zip::PasswordUse use = zip::PasswordUse::none;
    common::Result r = zip::decode_member(file, dir.entries[0], sink, why, &forms, &use);
    if (r == common::Result::ok && sink.total() != declared) __builtin_trap();
    if (use == zip::PasswordUse::rejected && (r != common::Result::unsupported || sink.total() != 0))
        __builtin_trap();
    if (!raw && use == zip::PasswordUse::rejected) __builtin_trap();   // the right password
    if (!raw && is_aes && why.find("authentication") != std::string::npos) __builtin_trap();
    return 0;
}
