// dropat X Y FILE...: drops the files, as the shell would, on the OLE drop
// target at screen point X,Y. Prints DoDragDrop's result and the effect.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cwchar>

#include "dragdrop.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: dropat X Y FILE...\n");
        return 2;
    }
    if (FAILED(OleInitialize(nullptr))) return 3;
    POINT pt{static_cast<LONG>(std::wcstol(argv[1], nullptr, 10)),
             static_cast<LONG>(std::wcstol(argv[2], nullptr, 10))};
    std::vector<std::wstring> files(argv + 3, argv + argc);
    auto r = dragdrop::drop_files_at(pt, files);
    std::printf("hr=0x%08lx effect=%lu\n", static_cast<unsigned long>(r.hr),
                static_cast<unsigned long>(r.effect));
    OleUninitialize();
    return r.hr == DRAGDROP_S_DROP ? 0 : 1;
}
