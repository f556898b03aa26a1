// Password-protected archives: ZipCrypto and WinZip AES made by Info-ZIP,
// 7-Zip, bsdtar and a WinZip AES writer in Python (AE-1 and AE-2 at every key
// size), the encrypted archives of the shared corpus, and the password
// question: asked once for the job, again when wrong, declined; the line
// between a wrong password that passed its check and damage.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "common/console_events.h"
#include "common/safepath.h"
#include "support.h"
#include "support/corpus.h"
#include "support/recording_events.h"
#include "zip/command.h"
#include "zip/decrypt.h"

using namespace ziptest;
using common::Result;

namespace {

// Answers the password questions from a script: a string is typed, nullopt
// is キャンセル; past the script every question is declined. Records every
// question, and how many were open at once.
class PasswordEvents : public testsup::RecordingEvents {
public:
    explicit PasswordEvents(std::vector<std::optional<std::string>> script) : script_(std::move(script)) {}

    common::PasswordAnswer ask_password(const common::PasswordQuestion& q) override
    {
        int open = ++open_;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        common::PasswordAnswer a;
        {
            std::lock_guard<std::mutex> hold(lock);
            most_open = std::max(most_open, open);
            asked.push_back(q);
            size_t i = asked.size() - 1;
            a.choice = common::PasswordChoice::cancelled;
            if (i < script_.size() && script_[i]) {
                a.choice = common::PasswordChoice::given;
                a.password = common::Secret(*script_[i]);
            }
        }
        --open_;
        return a;
    }

    std::vector<common::PasswordQuestion> asked;
    int most_open = 0;

private:
    std::vector<std::optional<std::string>> script_;
    std::atomic<int> open_{0};
};

Result extract(const fs::path& archive, const fs::path& dest, std::string& report, common::JobEvents* events,
               bool test = false)
{
    zip::Options o;
    o.action = test ? zip::Action::test : zip::Action::extract;
    o.overwrite = true;
    o.archive = archive.string();
    o.destination = dest.string();
    return zip::run(o, report, events);
}

std::map<std::string, std::string> files_below(const fs::path& root)
{
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
    return out;
}

// A WinZip AES writer: argv archive, AE version (1, 2), strength (1-3),
// method (0, 8), password, files. Counter mode is built from ECB blocks as
// WinZip defines it: little-endian block numbers from 1.
const char* const kAesWriter = R"PY(
import hashlib, hmac, os, struct, sys, zlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
out, version, strength, method, password = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5].encode()
key_len = {1: 16, 2: 24, 3: 32}[strength]
local, central, offset = b'', b'', 0
for name in sys.argv[6:]:
    data = open(name, 'rb').read()
    crc = zlib.crc32(data)
    packed = data if method == 0 else (lambda c: c.compress(data) + c.flush())(zlib.compressobj(9, zlib.DEFLATED, -15))
    salt = os.urandom(key_len // 2)
    keys = hashlib.pbkdf2_hmac('sha1', password, salt, 1000, 2 * key_len + 2)
    ecb = Cipher(algorithms.AES(keys[:key_len]), modes.ECB()).encryptor()
    blocks = (len(packed) + 15) // 16
    stream = ecb.update(b''.join(struct.pack('<QQ', i + 1, 0) for i in range(blocks)))
    enc = bytes(a ^ b for a, b in zip(packed, stream))
    code = hmac.new(keys[key_len:2 * key_len], enc, hashlib.sha1).digest()[:10]
    body = salt + keys[2 * key_len:] + enc + code
    extra = struct.pack('<HHH2sBH', 0x9901, 7, version, b'AE', strength, method)
    stored_crc = crc if version == 1 else 0
    fn = name.encode()
    head = struct.pack('<HHHHHIIIHH', 51, 0x0801, 99, 0, 0x21, stored_crc, len(body), len(data), len(fn), len(extra))
    local_record = b'PK\x03\x04' + head + fn + extra + body
    central += b'PK\x01\x02' + struct.pack('<H', 0x033F) + head + struct.pack('<HHHII', 0, 0, 0, 0o100644 << 16, offset) + fn + extra
    local += local_record
    offset += len(local_record)
count = len(sys.argv) - 6
end = b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, count, count, len(central), len(local), 0)
open(out, 'wb').write(local + central + end)
)PY";

void make_sources(const fs::path& src)
{
    write_file(src / "memo.txt", "明日の会議は 10 時からです。\n");
    std::string binary;
    uint32_t x = 99;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1103515245u + 12345u;
        binary.push_back(static_cast<char>((x >> 16) % 5 == 0 ? 'q' : (x >> 24)));
    }
    write_file(src / "bin.dat", binary);
    write_file(src / "empty.txt", "");
}

struct CryptCase {
    const char* name;
    const char* command;    // run in the source folder: $A archive, $P password, $PY the AES writer
    const char* password;   // UTF-8
    bool streamed;          // one member "-" holding bin.dat
};

void PrintTo(const CryptCase& c, std::ostream* os) { *os << c.name; }

class EncryptedByPeers : public ::testing::TestWithParam<CryptCase> {};

// Each archive extracts with its password to the bytes of the sources; the
// same archive without anybody to ask fails as unsupported and leaves no
// file; with a wrong password first, the question comes again saying so.
TEST_P(EncryptedByPeers, ExtractWithThePasswordOnly)
{
    const CryptCase& c = GetParam();
    TempDir tmp;
    fs::path src = tmp.path() / "src";
    make_sources(src);
    write_file(tmp.path() / "aes.py", kAesWriter);
    fs::path archive = tmp.path() / "a.zip";
    std::string cmd = "cd " + sh_quote(src.string()) + " && A=" + sh_quote(archive.string()) +
                      " P=" + sh_quote(c.password) + " PY=" + sh_quote((tmp.path() / "aes.py").string()) +
                      " && ( " + c.command + " ) >/dev/null 2>&1";
    ASSERT_EQ(shell(cmd), 0) << cmd;

    std::map<std::string, std::string> want = files_below(src);
    if (c.streamed) want = {{"-", read_file(src / "bin.dat")}};

    PasswordEvents events({"not it", std::string(c.password)});
    std::string report;
    Result r = extract(archive, tmp.path() / "out", report, &events);
    ASSERT_EQ(r, Result::ok) << report;
    EXPECT_EQ(files_below(tmp.path() / "out"), want);
    ASSERT_EQ(events.asked.size(), 2u) << "one question per try, not per member";
    EXPECT_FALSE(events.asked[0].wrong);
    EXPECT_TRUE(events.asked[1].wrong);
    EXPECT_EQ(events.asked[0].archive, archive.string());

    PasswordEvents tester({std::string(c.password)});
    report.clear();
    EXPECT_EQ(extract(archive, tmp.path() / "unused", report, &tester, true), Result::ok) << report;

    report.clear();
    EXPECT_EQ(extract(archive, tmp.path() / "none", report, nullptr), Result::unsupported) << report;
    EXPECT_NE(report.find("no password given"), std::string::npos) << report;
    for (auto& [name, bytes] : files_below(tmp.path() / "none")) EXPECT_TRUE(bytes.empty()) << name;
}

// 秘密 in CP932 is 94 E9 96 A7; Info-ZIP takes the bytes it is given.
const CryptCase kCryptCases[] = {
    {"infozip", "zip -q -P \"$P\" \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"infozip_stored", "zip -q -0 -P \"$P\" \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"infozip_stream", "cat bin.dat | zip -q -P \"$P\" - - > \"$A\"", "secret", true},
    {"infozip_utf8_password", "zip -q -P \"$P\" \"$A\" memo.txt bin.dat empty.txt", "秘密のパス", false},
    {"infozip_cp932_password", "zip -q -P \"$(printf '\\224\\351\\226\\247')\" \"$A\" memo.txt bin.dat empty.txt", "秘密", false},
    {"sevenzip_zipcrypto", "7z a -tzip -mem=ZipCrypto -p\"$P\" \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"sevenzip_aes128", "7z a -tzip -mem=AES128 -p\"$P\" \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"sevenzip_aes192", "7z a -tzip -mem=AES192 -p\"$P\" \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"sevenzip_aes256", "7z a -tzip -mem=AES256 -p\"$P\" \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"bsdtar_aes256_japanese", "bsdtar --format zip --options zip:encryption=aes256 --passphrase \"$P\" -cf \"$A\" memo.txt bin.dat empty.txt", "秘密のパス", false},
    {"sevenzip_aes256_bzip2", "7z a -tzip -mm=BZip2 -mem=AES256 -p\"$P\" \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"sevenzip_zipcrypto_deflate64", "7z a -tzip -mm=Deflate64 -mem=ZipCrypto -p\"$P\" \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"bsdtar_zipcrypt", "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase \"$P\" -cf \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"bsdtar_aes128", "bsdtar --format zip --options zip:encryption=aes128 --passphrase \"$P\" -cf \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"bsdtar_aes256", "bsdtar --format zip --options zip:encryption=aes256 --passphrase \"$P\" -cf \"$A\" memo.txt bin.dat empty.txt", "secret", false},
    {"python_ae1_aes128", "python3 \"$PY\" \"$A\" 1 1 8 \"$P\" memo.txt bin.dat empty.txt", "secret", false},
    {"python_ae1_aes192", "python3 \"$PY\" \"$A\" 1 2 0 \"$P\" memo.txt bin.dat empty.txt", "secret", false},
    {"python_ae1_aes256", "python3 \"$PY\" \"$A\" 1 3 8 \"$P\" memo.txt bin.dat empty.txt", "secret", false},
    {"python_ae2_aes128", "python3 \"$PY\" \"$A\" 2 1 0 \"$P\" memo.txt bin.dat empty.txt", "secret", false},
    {"python_ae2_aes192", "python3 \"$PY\" \"$A\" 2 2 8 \"$P\" memo.txt bin.dat empty.txt", "secret", false},
    {"python_ae2_aes256_japanese", "python3 \"$PY\" \"$A\" 2 3 8 \"$P\" memo.txt bin.dat empty.txt", "秘密のパス", false},
};

INSTANTIATE_TEST_SUITE_P(Zip, EncryptedByPeers, ::testing::ValuesIn(kCryptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The corpus's encrypted archives extract with the manifest's password;
// strong encryption stays unsupported beside the plain member.
TEST(ZipPasswordCorpus, EncryptedArchivesMatchTheManifestWithTheirPassword)
{
    int encrypted = 0;
    for (const testsup::CorpusArchive& a : testsup::zip_corpus(HIMO_SHARED_DIR "/interop/manifest.json")) {
        if (a.password.empty()) continue;
        SCOPED_TRACE(a.file);
        TempDir tmp;
        PasswordEvents events({a.password});
        std::string report;
        Result r = extract(fs::path(HIMO_SHARED_DIR) / "interop" / a.file, tmp.path() / "out", report, &events);
        Result expected = Result::ok;
        for (const testsup::CorpusMember& m : a.members) {
            SCOPED_TRACE(m.name);
            Result r = testsup::expected_result(m, common::make_safe_name(m.name).ok, true);
            common::merge(expected, r);
            fs::path where = tmp.path() / "out" / m.name;
            if (r == Result::ok) {
                EXPECT_EQ(sha256_hex(read_file(where)), m.sha256);
                encrypted += !m.encryption.empty();
            } else {
                EXPECT_FALSE(fs::exists(where));
            }
        }
        EXPECT_EQ(r, expected) << report;
    }
    EXPECT_EQ(encrypted, 3) << "two ZipCrypto members and one AES member";
}

// A crafted archive of plain and encrypted members, built with our own
// ZipCrypto (encryption is decryption's mirror: the plain byte drives the
// keys) or the AES writer above.
std::string zipcrypto_encrypt(const std::string& password, const std::string& plain, uint8_t check)
{
    zip::ZipCrypto keys;
    keys.start(common::Secret(password));
    std::string header(12, '\x5a');
    header[11] = static_cast<char>(check);
    std::string data = header + plain;
    std::string out;
    for (char ch : data) {
        auto plain = static_cast<uint8_t>(ch);
        // The key byte is what decrypting a zero gives.
        zip::ZipCrypto probe = keys;
        uint8_t key = 0;
        probe.decrypt(&key, 1);
        auto cipher = static_cast<uint8_t>(plain ^ key);
        out.push_back(static_cast<char>(cipher));
        // Decrypting the cipher byte moves the keys on by the plain one.
        keys.decrypt(&cipher, 1);
    }
    return out;
}

Member encrypted_member(const std::string& name, const std::string& password, const std::string& plain)
{
    Member m;
    m.name = name;
    m.flags = 1;
    m.data = zipcrypto_encrypt(password, plain, static_cast<uint8_t>(crc32_of(plain) >> 24));
    m.declared_size = static_cast<int64_t>(plain.size());
    m.declared_crc = crc32_of(plain);
    return m;
}

Member plain_member(const std::string& name, const std::string& data)
{
    Member m;
    m.name = name;
    m.data = data;
    return m;
}

// Plain members are extracted whatever happens to the encrypted ones; a
// declined question skips every encrypted member (result cancelled) and is
// asked once, on one thread or many: never two questions at a time.
TEST(ZipPassword, DeclinedQuestionSkipsTheEncryptedMembersOnly)
{
    for (int members : {3, 40}) {
        SCOPED_TRACE(members);
        TempDir tmp;
        Builder b;
        for (int i = 0; i < members; ++i) {
            std::string name = "f" + std::to_string(i) + ".txt";
            if (i % 2) b.add(encrypted_member(name, "pw", "secret " + name));
            else b.add(plain_member(name, "plain " + name));
        }
        write_file(tmp.path() / "a.zip", b.build());

        PasswordEvents declined({std::nullopt});
        std::string report;
        Result r = extract(tmp.path() / "a.zip", tmp.path() / "out", report, &declined);
        EXPECT_EQ(r, Result::cancelled) << report;
        EXPECT_EQ(declined.asked.size(), 1u);
        EXPECT_EQ(declined.most_open, 1);
        std::map<std::string, std::string> got = files_below(tmp.path() / "out");
        EXPECT_EQ(got.size(), static_cast<size_t>((members + 1) / 2));
        for (auto& [name, bytes] : got) EXPECT_EQ(bytes, "plain " + name);
        EXPECT_FALSE(declined.cancel_requested()) << "the job itself goes on";

        PasswordEvents given({"pw"});
        report.clear();
        r = extract(tmp.path() / "a.zip", tmp.path() / "all", report, &given);
        EXPECT_EQ(r, Result::ok) << report;
        EXPECT_EQ(given.asked.size(), 1u);
        EXPECT_EQ(given.most_open, 1);
        EXPECT_EQ(files_below(tmp.path() / "all").size(), static_cast<size_t>(members));
    }
}

// A wrong password that passes ZipCrypto's one check byte (1 in 256) before
// any member decoded: the decoder or the CRC fails, and that counts as a
// wrong password, asked again, leaving nothing and reporting nothing. After
// a member decoded with the password, the same failure is damage.
TEST(ZipPassword, FalseCheckByteIsAWrongPasswordUntilOneMemberWorked)
{
    const std::string text(5000, 'x');
    Member m = encrypted_member("late.txt", "right", text);
    // A wrong password whose check byte passes on this header.
    uint8_t header[12];
    std::memcpy(header, m.data.data(), 12);
    std::string lucky;
    for (int i = 0; i < 100000 && lucky.empty(); ++i) {
        zip::ZipCrypto probe;
        std::string candidate = "wrong" + std::to_string(i);
        if (probe.open(common::Secret(candidate), header, static_cast<uint8_t>(crc32_of(text) >> 24), -1))
            lucky = candidate;
    }
    ASSERT_FALSE(lucky.empty());

    {
        TempDir tmp;
        Builder b;
        b.add(m);
        write_file(tmp.path() / "a.zip", b.build());
        PasswordEvents events({lucky, "right"});
        std::string report;
        Result r = extract(tmp.path() / "a.zip", tmp.path() / "out", report, &events);
        EXPECT_EQ(r, Result::ok) << report;
        ASSERT_EQ(events.asked.size(), 2u);
        EXPECT_TRUE(events.asked[1].wrong);
        EXPECT_EQ(read_file(tmp.path() / "out" / "late.txt"), text);
        for (const auto& f : events.finished) EXPECT_EQ(f.result, Result::ok) << f.name;
    }
    {
        // The first member decodes with the lucky password (it was made
        // with it); the second passes its check byte, then fails: damage.
        TempDir tmp;
        Builder b;
        b.add(encrypted_member("first.txt", lucky, "made with the lucky one"));
        b.add(m);
        write_file(tmp.path() / "a.zip", b.build());
        PasswordEvents events({lucky, "right"});
        std::string report;
        Result r = extract(tmp.path() / "a.zip", tmp.path() / "out", report, &events);
        EXPECT_EQ(r, Result::data_error) << report;
        EXPECT_EQ(events.asked.size(), 1u);
        EXPECT_TRUE(fs::exists(tmp.path() / "out" / "first.txt"));
        EXPECT_FALSE(fs::exists(tmp.path() / "out" / "late.txt"));
    }
}

// A tampered AES member: its authentication code fails. Once a member of
// the archive decoded, that is damage: reported, nothing written. Before,
// it is taken for a wrong password that passed the verifier.
TEST(ZipPassword, TamperedAesMemberFailsItsCodeAndLeavesNothing)
{
    TempDir tmp;
    fs::path src = tmp.path() / "src";
    write_file(src / "a_good.txt", "good member\n");
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    write_file(src / "b_tampered.txt", text);
    write_file(tmp.path() / "aes.py", kAesWriter);
    fs::path archive = tmp.path() / "a.zip";
    // AE-2, stored: no CRC, so only the code can tell.
    ASSERT_EQ(shell("cd " + sh_quote(src.string()) + " && python3 " + sh_quote((tmp.path() / "aes.py").string()) +
                    " " + sh_quote(archive.string()) + " 2 3 0 pw a_good.txt b_tampered.txt"),
              0);
    std::string bytes = read_file(archive);
    size_t at = bytes.find("PK\x03\x04", 4);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 30 + 14 + 11 + 16 + 2 + 100] ^= 0x01;   // header, name, extra, salt, verifier
    write_file(archive, bytes);

    PasswordEvents events({"pw", "pw"});
    std::string report;
    Result r = extract(archive, tmp.path() / "out", report, &events);
    EXPECT_EQ(r, Result::data_error) << report;
    EXPECT_NE(report.find("authentication code"), std::string::npos) << report;
    EXPECT_EQ(events.asked.size(), 1u);
    EXPECT_EQ(read_file(tmp.path() / "out" / "a_good.txt"), "good member\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "b_tampered.txt"));

    // Alone, the tampered member is asked about again, then declined.
    PasswordEvents alone({"pw"});
    zip::Options o;
    o.archive = archive.string();
    o.destination = (tmp.path() / "alone").string();
    o.patterns = {"b_tampered.txt"};
    report.clear();
    r = zip::run(o, report, &alone);
    EXPECT_EQ(r, Result::cancelled) << report;
    ASSERT_EQ(alone.asked.size(), 2u);
    EXPECT_TRUE(alone.asked[1].wrong);
    EXPECT_FALSE(fs::exists(tmp.path() / "alone" / "b_tampered.txt"));
}

// A member large enough that threads make its key stream ahead and hash it
// beside the decoder: it extracts whole, and a byte changed near its end
// fails the code (after a good member, so as damage), leaving nothing.
TEST(ZipPassword, LargeAesMemberWithItsKeyStreamMadeAhead)
{
    TempDir tmp;
    fs::path src = tmp.path() / "src";
    std::string big;
    uint32_t x = 7;
    // Bytes that hardly compress: the stored stream passes kAheadFrom.
    while (big.size() < 6u << 20) {
        x = x * 1103515245u + 12345u;
        big.push_back(static_cast<char>(x % 7 ? x >> 24 : 'z'));
    }
    write_file(src / "a.txt", "first\n");
    write_file(src / "big.txt", big);
    fs::path archive = tmp.path() / "a.zip";
    static_assert(zip::WinZipAes::kAheadFrom < 5u << 20);
    ASSERT_EQ(shell("cd " + sh_quote(src.string()) + " && 7z a -tzip -mem=AES256 -ppw " + sh_quote(archive.string()) +
                    " a.txt big.txt >/dev/null"),
              0);
    PasswordEvents events({"pw"});
    std::string report;
    Result r = extract(archive, tmp.path() / "out", report, &events);
    ASSERT_EQ(r, Result::ok) << report;
    EXPECT_EQ(read_file(tmp.path() / "out" / "big.txt"), big);

    std::string bytes = read_file(archive);
    size_t central = bytes.rfind("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    bytes[central - 1000] ^= 0x20;   // near the end of the last member's data
    write_file(archive, bytes);
    PasswordEvents again({"pw"});
    report.clear();
    r = extract(archive, tmp.path() / "damaged", report, &again);
    EXPECT_EQ(r, Result::data_error) << report;
    EXPECT_EQ(again.asked.size(), 1u);
    EXPECT_TRUE(fs::exists(tmp.path() / "damaged" / "a.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "damaged" / "big.txt"));
}

// The CP932 form of a Japanese password is tried before the UTF-8 form, and
// a password with no CP932 form is still tried as UTF-8.
TEST(ZipPassword, PasswordFormsOfAJapanesePassword)
{
    zip::Password p = zip::password_forms(common::Secret(std::string("秘密")));
    EXPECT_EQ(p.cp932.view(), "\x94\xe9\x96\xa7");
    EXPECT_EQ(p.utf8.view(), "秘密");
    EXPECT_TRUE(zip::password_forms(common::Secret(std::string("ascii"))).cp932.empty());
    EXPECT_TRUE(zip::password_forms(common::Secret(std::string("\xf0\x9f\x94\x91"))).cp932.empty());
}

// The host command: --password, then nobody to ask without a terminal.
TEST(ZipPasswordCli, PasswordSwitchAndNoTerminal)
{
    TempDir tmp;
    Builder b;
    b.add(encrypted_member("x.txt", "pw", "data"));
    write_file(tmp.path() / "a.zip", b.build());
    std::string base = std::string(HIMO_UNZIP32_CLI) + " -x " + sh_quote((tmp.path() / "a.zip").string()) + " ";
    EXPECT_EQ(shell(base + sh_quote((tmp.path() / "ok").string() + "/") + " --password=pw </dev/null >/dev/null"), 0);
    EXPECT_EQ(read_file(tmp.path() / "ok" / "x.txt"), "data");
    EXPECT_EQ(shell(base + sh_quote((tmp.path() / "bad").string() + "/") + " --password wrong </dev/null >/dev/null"),
              common::code(Result::unsupported));
    EXPECT_FALSE(fs::exists(tmp.path() / "bad" / "x.txt"));
}

// At a terminal the command asks without echo, again after a wrong
// password; the typed text never reaches the output.
TEST(ZipPasswordCli, TerminalPromptWithoutEcho)
{
    if (shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    TempDir tmp;
    Builder b;
    b.add(encrypted_member("x.txt", "opensesame", "data"));
    write_file(tmp.path() / "a.zip", b.build());
    std::string command = std::string(HIMO_UNZIP32_CLI) + " -x " + sh_quote((tmp.path() / "a.zip").string()) + " " +
                          sh_quote((tmp.path() / "out").string() + "/");
    // The answers wait for the prompt: it drops what was typed ahead.
    std::string line = "(sleep 1; printf 'mistyped\\n'; sleep 1; printf 'opensesame\\n') | script -qec " +
                       sh_quote(command) + " /dev/null > " + sh_quote((tmp.path() / "tty.txt").string());
    ASSERT_EQ(shell(line), 0) << line;
    std::string seen = read_file(tmp.path() / "tty.txt");
    EXPECT_NE(seen.find("Password for x.txt"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Wrong password. Password for x.txt"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("mistyped"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("opensesame"), std::string::npos) << seen;
    EXPECT_EQ(read_file(tmp.path() / "out" / "x.txt"), "data");
}

} // namespace
