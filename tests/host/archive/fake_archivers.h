// Stand-ins for the two archiver libraries and the message box, recording
// every call they receive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archiver.h"
#include "archive/message.h"

struct LibraryCall {
    std::string library;       // "lha" or "zip"
    std::string entry;         // "command" or "count"
    std::string text;          // command line or probed path, as bytes
    uintptr_t hwnd = 0;
    bool second_null = true;   // the second string was a null pointer
    std::string second;        // its content up to the NUL, when not null
    uint32_t integer = 0;
};

struct FakeArchivers {
    int32_t lha_count = -1;
    int32_t zip_count = -1;
    int32_t result = 0;
    bool lha_loads = true;
    bool zip_loads = true;
    std::vector<LibraryCall> calls;
    // Run inside every call, after it is recorded: what the window's
    // handlers may do while a library pumps its messages.
    std::function<void()> during_call;

    archive::ArchiverApi api();
};

struct ShownMessage {
    std::wstring text;
    std::wstring caption;
    unsigned style = 0;
};

struct MessageLog {
    std::vector<ShownMessage> shown;
    archive::MessageSink sink();
};
