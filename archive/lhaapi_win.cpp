// lhaapi: the binding of unlha32.dll: Unlha and UnlhaGetFileCount.
#include <windows.h>

#include "archive/archiver.h"
#include "archive/dllload_win.h"

namespace archive {

namespace {

DllBinding& library()
{
    static DllBinding binding(L"unlha32.dll", "Unlha", "UnlhaGetFileCount");
    return binding;
}

} // namespace

ArchiverLibrary lhaapi()
{
    return archiver_record<library>(L"unlha32.dll");
}

} // namespace archive
