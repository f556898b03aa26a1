// Temporary folders and whole-file reads and writes for the tests, with
// paths in UTF-8 as the engines speak it; on the host also the shell that
// runs the peer tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsup {

namespace fs = std::filesystem;

// A new empty folder below the system's temporary folder, removed with all
// it holds (read-only entries too) when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "himo-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // The folder, or rel below it, as UTF-8.
    std::string str(const std::string& rel = "") const;

private:
    fs::path path_;
};

// UTF-8 text to a path and back: the engines speak UTF-8 on every system,
// while a narrow path string is in the ANSI code page on Windows.
fs::path u8path(const std::string& s);
std::string u8(const fs::path& p);

// The whole file; empty when it cannot be read.
std::string read_file(const fs::path& p);
std::vector<uint8_t> read_bytes(const fs::path& p);
// Replaces the file, making its parent folders first.
void write_file(const fs::path& p, const std::string& bytes);
void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes);

#ifndef _WIN32
// Runs a /bin/sh command; its exit status, or -1 when it did not exit.
int shell(const std::string& command);
// One /bin/sh word holding s as it is.
std::string sh_quote(const std::string& s);
// True when the shell finds the command.
bool have_tool(const std::string& tool);
#endif

} // namespace testsup
