// Helpers for the writer tests.
#include "support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "lha/method.h"

namespace lha_test {

namespace fs = std::filesystem;

// Gives the writer tests their scratch folders, repeatable data, file access and a way to run
// shell commands. A scratch folder lasts as long as its object. Reading yields empty bytes when a
// file cannot be opened, and the corpus loader turns that into an exception. Looking for a tool
// goes through the command runner, where 0 means found.
ScratchDir::ScratchDir()
{
    std::string tmpl = (fs::temp_directory_path() / "lha_encode_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp writes the final name over the six X's, so it needs a writable buffer that ends in a
    // NUL.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir()
{
    // With an error_code, a failed removal is not thrown as a filesystem_error, which would end
    // the program from inside a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes wordy_text(size_t n, uint32_t seed)
{
    static const char* const kWords[] = {"the ", "archive ", "member ", "header ", "window ",
                                         "block ", "tree ", "code ", "length ", "distance ",
                                         "of ", "and ", "a ", "is ", "to ", "\n"};
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n + 16);
    while (b.size() < n) {
        const char* w = kWords[rng() % 16];
        while (*w && b.size() < n) b.push_back(static_cast<uint8_t>(*w++));
        // The size is tested again because the word may just have filled the buffer; the result is
        // exactly n bytes.
        if (rng() % 7 == 0 && b.size() < n) b.push_back(static_cast<uint8_t>('0' + rng() % 10));
    }
    return b;
}

Bytes corpus_file(const std::string& name)
{
    Bytes b = read_file(std::string(HIMO_CORPUS_DIR) + "/" + name);
    if (b.empty()) throw std::runtime_error("corpus file missing: " + name);
    return b;
}

std::vector<lha::Method> encoded_methods()
{
    std::vector<lha::Method> v;
    for (const lha::MethodInfo& row : lha::kMethodTable)
        if (row.encoder.switch_number) v.push_back(row.method);
    return v;
}

int run(const std::string& command, std::string* output)
{
    std::string cmd = command + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    std::string out;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    // A shell ended by a signal has no exit status and gives -1, like a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const std::string& name)
{
    return run("command -v " + name + " >/dev/null") == 0;
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and
        // reopens it: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

} // namespace lha_test
