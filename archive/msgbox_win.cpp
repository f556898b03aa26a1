// The message sink of the running program: MessageBoxW owned by the main
// window.
#include <windows.h>

#include <string>

#include "archive/message.h"

namespace archive {

static_assert(kMbOk == MB_OK && kMbIconWarning == MB_ICONWARNING);

MessageSink message_box_sink(uintptr_t owner)
{
    return [owner](std::wstring_view text, std::wstring_view caption, unsigned style) {
        const std::wstring t(text);
        const std::wstring c(caption);
        MessageBoxW(reinterpret_cast<HWND>(owner), t.c_str(), c.c_str(), style);
    };
}

} // namespace archive
