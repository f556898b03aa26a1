// A pack killed part-way: a child process packs a large file and is ended
// by a file-size limit (SIGXFSZ) once the new archive passes 256 KiB. Nothing
// may then be left under the archive's name, or the old archive byte for
// byte, and no file of the folder may pass the probe as a new archive.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "lha/add.h"
#include "lha/reader.h"
#include "support.h"


namespace {

namespace fs = std::filesystem;
using common::Result;
using lhatest::TempDir;

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Packs file into archive in a child that the system ends at the first
// write past limit bytes; returns the signal that ended it (0: none).
int pack_until_killed(const std::string& archive, const std::string& file, rlim_t limit)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        rlimit no_core{0, 0}, size{limit, limit};
        setrlimit(RLIMIT_CORE, &no_core);
        setrlimit(RLIMIT_FSIZE, &size);
        lha::AddOptions o;
        o.archive = archive;
        o.files = {file};
        std::string report;
        _exit(lha::add_to_archive(o, report) == Result::ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(KilledPack, LeavesNoArchiveOrTheOldOne)
{
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing archive" : "new archive");
        TempDir tmp;
        const std::string archive = tmp.str("new.lzh"), big = tmp.str("big.bin");
        // Random bytes: the archive grows by about as much as is read.
        std::string data(2 << 20, '\0');
        std::mt19937 rng(7);
        for (auto& c : data) c = static_cast<char>(rng());
        lhatest::write_text(big, data);
        std::string old;
        if (existing) {
            lhatest::write_text(tmp.str("small.txt"), "a small member");
            lha::AddOptions o;
            o.archive = archive;
            o.files = {tmp.str("small.txt")};
            std::string report;
            ASSERT_EQ(lha::add_to_archive(o, report), Result::ok) << report;
            old = lhatest::read_text(archive);
        }
        const std::vector<std::string> before = names_in(tmp.path());

        ASSERT_EQ(pack_until_killed(archive, big, 256 << 10), SIGXFSZ);

        if (existing) {
            EXPECT_TRUE(lhatest::read_text(archive) == old) << "the old archive changed";
        } else {
            EXPECT_FALSE(fs::exists(archive));
        }
        // The temporary went with the process.
        EXPECT_EQ(names_in(tmp.path()), before);
        for (const auto& name : names_in(tmp.path())) {
            if (name == "new.lzh") continue;
            EXPECT_EQ(lha::count_members(tmp.str(name)), -1) << name;
        }
    }
}

} // namespace

