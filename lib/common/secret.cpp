#include "common/secret.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

namespace common {

void wipe(void* data, size_t n)
{
    if (!data || !n) return;
#ifdef _WIN32
    SecureZeroMemory(data, n);
#else
    explicit_bzero(data, n);
#endif
}

} // namespace common
