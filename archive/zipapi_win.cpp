// zipapi: the binding of unzip32.dll: UnZip and UnZipGetFileCount.
#include <windows.h>

#include "archive/archiver.h"
#include "archive/dllload_win.h"

namespace archive {

namespace {

DllBinding& library()
{
    static DllBinding binding(L"unzip32.dll", "UnZip", "UnZipGetFileCount");
    return binding;
}

} // namespace

ArchiverLibrary zipapi()
{
    return archiver_record<library>(L"unzip32.dll");
}

} // namespace archive
