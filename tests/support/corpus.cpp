// The manifest walk of corpus.h.
#include "support/corpus.h"

#include "support/json.h"

namespace testsup {

std::vector<CorpusArchive> zip_corpus(const std::string& manifest_path)
{
    testjson::Value manifest = testjson::parse_file(manifest_path);
    std::vector<CorpusArchive> out;
    for (const testjson::Value& a : manifest["archives"].items) {
        if (a.str("format") != "zip") continue;
        CorpusArchive archive;
        archive.file = a.str("file");
        archive.password = a.str("password");
        for (const testjson::Value& m : a["members"].items) {
            CorpusMember member;
            member.name = m.str("name");
            member.type = m.str("type");
            member.expect = m.str("expect");
            member.method = static_cast<int>(m.num("method"));
            member.sha256 = m.str("sha256");
            member.encryption = m.str("encryption");
            if (member.sha256.empty()) member.sha256.push_back('-');
            archive.members.push_back(std::move(member));
        }
        out.push_back(std::move(archive));
    }
    return out;
}

common::Result expected_result(const CorpusMember& m, bool safe_name, bool with_password)
{
    using common::Result;
    if (with_password && (m.encryption == "zipcrypto" || m.encryption == "aes"))
        return safe_name ? Result::ok : Result::unsafe_path;
    if ((m.method == 9 || m.method == 12) && m.expect == "unsupported-method") return Result::ok;
    if (m.expect.rfind("unsupported", 0) == 0 || m.expect == "ok-with-password") return Result::unsupported;
    if (m.expect.rfind("error", 0) == 0) return Result::data_error;
    if (!safe_name) return Result::unsafe_path;
    return Result::ok;
}

} // namespace testsup
