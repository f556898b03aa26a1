// Decoding one member's data: local header check, decryption (ZipCrypto,
// WinZip AES), stored, deflate, deflate64 and bzip2 methods, the declared
// size as a hard limit, the CRC-32 and AES's authentication code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytestream.h"
#include "common/fileio.h"
#include "common/result.h"
#include "zip/decrypt.h"
#include "zip/directory.h"

namespace zip {

// A member larger than this that declares more than its method can ever
// expand to (max_ratio) is refused as a bomb (Result::limit_exceeded). Real
// data, however repetitive, never passes that bound, so a genuine archive of
// zeros still extracts; the declared size also caps what is written.
constexpr uint64_t kRatioCheckedSize = 64ull << 20;

// The largest size / compressed-size ratio a valid stream of the method can
// reach: deflate spends at least 2 bits (length code 285 and a distance code,
// each 1 bit long) on 258 bytes; deflate64 at least 18 bits (16 extra length
// bits) on 65538 bytes; bzip2 at least 173 bits on a block of 46,620,004
// bytes (see member.cpp); stored data never grows.
uint64_t max_ratio(uint16_t method);

// Why a member cannot be decoded at all (strong encryption, method, ratio),
// checked from the directory alone: Result::ok when it can be tried. An
// encrypted member (ZipCrypto or WinZip AES) can be tried with a password.
common::Result check_member(const Entry& entry, std::string& why);

// ZipCrypto or WinZip AES: decode_member needs a password.
inline bool needs_password(const Entry& e) { return (e.flags & flag::kEncrypted) != 0; }

// What became of the password decode_member was given.
enum class PasswordUse {
    none,       // the member is not encrypted, or decoding stopped before
    rejected,   // the check byte or the verifier says it is wrong
    accepted,   // it passed the check; the result tells whether it was right
};

// Decodes the member into sink: source, decryption, the method's decoder,
// CRC-32 and sink, one stage after the other. Writes at most entry.size
// bytes, and fails (data_error) when the data yields more or fewer, the
// CRC-32 differs or AES's authentication code does. An encrypted member
// without a password is unsupported; with one that its check rejects, also
// unsupported, and use says rejected. Self-contained: only positioned reads
// of file, so members may be decoded in parallel from one InputFile. The
// sink's write failing gives write_error.
common::Result decode_member(common::InputFile& file, const Entry& entry, common::ByteSink& sink,
                             std::string& why, const Password* password = nullptr,
                             PasswordUse* use = nullptr);

} // namespace zip
