// The two archiver libraries as the program sees them: unlha32.dll (LHA,
// pack and unpack) and unzip32.dll (ZIP, unpack). The job logic reaches them
// only through this record, so tests can put fakes in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace archive {

// One library. Every entry loads the library on its first use and returns
// nullopt when the library cannot be loaded or lacks the function; a later
// call tries again. Otherwise it returns the library's 32-bit result.
struct ArchiverLibrary {
    // The library's file name, for the message when it cannot be loaded.
    std::wstring_view file_name;

    // Unlha / UnZip: window handle (an HWND as integer), command line (ANSI,
    // NUL-terminated), a second string buffer (may be null) and its size.
    std::function<std::optional<int32_t>(uintptr_t hwnd, const char* command,
                                         char* output, uint32_t size)>
        command;

    // UnlhaGetFileCount / UnZipGetFileCount: the archive's path in ANSI.
    // -1 means the file is not an archive this library can read.
    std::function<std::optional<int32_t>(const char* path)> get_file_count;
};

// Whether the program is inside an archive operation: a probe, a library
// command, or the message that reports its result. A library handed a
// window runs the job on a thread of its own and meanwhile pumps the
// calling thread's messages, so the main window's handlers run while the
// job procedure is still inside the call. They find `running` set and
// start nothing; a close of the window that comes meanwhile sets
// `close_pending`, and the window closes once the operation is over.
struct JobState {
    bool running = false;
    bool close_pending = false;
};

// Marks an operation as running for its scope; nests.
class JobRunning {
public:
    explicit JobRunning(JobState& state) : state_(state), was_(state.running)
    {
        state.running = true;
    }
    ~JobRunning() { state_.running = was_; }
    JobRunning(const JobRunning&) = delete;
    JobRunning& operator=(const JobRunning&) = delete;

private:
    JobState& state_;
    bool was_;
};

struct ArchiverApi {
    ArchiverLibrary lha;   // unlha32.dll
    ArchiverLibrary zip;   // unzip32.dll
    JobState state;        // the program's, shared by its jobs and handlers
};

#ifdef _WIN32
// The real libraries, bound to Unlha/UnlhaGetFileCount (lhaapi) and
// UnZip/UnZipGetFileCount (zipapi). Each DLL is looked for only beside the
// program and then in the system folder, never in the current folder or on
// PATH, and loaded when it is first called.
ArchiverLibrary lhaapi();
ArchiverLibrary zipapi();
inline ArchiverApi system_archivers() { return {lhaapi(), zipapi(), {}}; }
#endif

} // namespace archive
