// What the fake archiver DLLs remember of their last calls, read back by the
// tests through the DLL's FakeRead export.
#pragma once

#include <cstdint>

struct FakeRecord {
    int32_t command_calls;     // calls of Unlha / UnZip
    int32_t count_calls;       // calls of UnlhaGetFileCount / UnZipGetFileCount
    uintptr_t hwnd;            // last command call's arguments
    char command[1024];
    int32_t second_null;       // the second string was a null pointer
    char second[64];           // else its text up to the NUL
    uint32_t integer;
    uintptr_t entry_stack;     // address of the first argument on the stack
    char count_path[1024];     // last probe's argument
};

// Exported by the fakes, not stdcall (they are ours alone).
extern "C" {
typedef void (*FakeReadEntry)(FakeRecord* out);
typedef void (*FakeSetResultsEntry)(int32_t command_result, int32_t count_result);
}
