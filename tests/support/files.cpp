// The helpers of files.h.
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include "support/winfiles.h"
#else
#include <sys/wait.h>

#include <cstdlib>
#endif

namespace testsup {

// Gives tests a scratch folder that lives as long as its TempDir, whole-file reads and writes, and
// shell calls outside Windows. Names cross between std::string and fs::path as UTF-8, and the
// byte-vector functions go through the string ones.
TempDir::TempDir(const std::string& prefix)
{
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        fs::path p = base / (prefix + std::to_string(rd()));
        // False means the folder already exists, so another random name is tried; other failures
        // throw.
        if (fs::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir()
{
#ifdef _WIN32
    // The wide-API removal also reaches paths past MAX_PATH.
    remove_tree(fs::path(path_).make_preferred().wstring());
#else
    // The walk and the removal report to ec, as an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    // Extracted read-only files must not stop the clean-up. Links are left
    // as they are: changing one would change what it points at.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
#endif
}

std::string TempDir::str(const std::string& rel) const
{
    // Joining an empty rel would add a trailing separator, so path_ is returned as it is.
    return u8(rel.empty() ? path_ : path_ / u8path(rel));
}

fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string u8(const fs::path& p)
{
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::string read_file(const fs::path& p)
{
    // Binary mode keeps line endings untouched on Windows. A file that cannot be opened reads as
    // an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> read_bytes(const fs::path& p)
{
    std::string s = read_file(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void write_file(const fs::path& p, const std::string& bytes)
{
    // A bare file name has no parent, and create_directories would fail on an empty path.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    write_file(p, std::string(bytes.begin(), bytes.end()));
}

#ifndef _WIN32
int shell(const std::string& command)
{
    int rc = std::system(command.c_str());
    // system() returns a wait status, not the exit code; a command ended by a signal gives -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string sh_quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, \' added
        // and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool have_tool(const std::string& tool)
{
    return shell("command -v " + sh_quote(tool) + " >/dev/null 2>&1") == 0;
}
#endif

} // namespace testsup
