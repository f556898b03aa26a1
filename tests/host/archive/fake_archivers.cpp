// Recording fakes for the archiver record and the message sink.
#include "fake_archivers.h"

namespace {

// Builds one archiver library whose two functions append each call to the fake's list, run its
// during_call hook and then return the configured value. With loads false they return no value and
// record nothing. The flags and counts are captured by reference, so a test may change them after
// api(), but the fake must outlive the library and stay in place.
archive::ArchiverLibrary fake_library(FakeArchivers& fake, const char* name,
                                      const wchar_t* file, const bool& loads,
                                      const int32_t& count)
{
    archive::ArchiverLibrary lib;
    lib.file_name = file;
    lib.command = [&fake, name, &loads](uintptr_t hwnd, const char* command, char* output,
                                       uint32_t size) -> std::optional<int32_t> {
        if (!loads) return std::nullopt;
        LibraryCall call{name, "command", command, hwnd, output == nullptr, "", size};
        // Copied only when present; a null and an empty string are told apart by the flag before
        // it.
        if (output != nullptr) call.second = output;
        fake.calls.push_back(call);
        if (fake.during_call) fake.during_call();
        return fake.result;
    };
    lib.get_file_count = [&fake, name, &loads, &count](const char* path) -> std::optional<int32_t> {
        if (!loads) return std::nullopt;
        fake.calls.push_back(LibraryCall{name, "count", path, 0, true, "", 0});
        if (fake.during_call) fake.during_call();
        return count;
    };
    return lib;
}

} // namespace

archive::ArchiverApi FakeArchivers::api()
{
    return {fake_library(*this, "lha", L"unlha32.dll", lha_loads, lha_count),
            fake_library(*this, "zip", L"unzip32.dll", zip_loads, zip_count),
            {}};
}

archive::MessageSink MessageLog::sink()
{
    // Appends to this log, which must outlive the returned sink.
    return [this](std::wstring_view text, std::wstring_view caption, unsigned style) {
        shown.push_back({std::wstring(text), std::wstring(caption), style});
    };
}
