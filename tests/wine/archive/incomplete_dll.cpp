// A DLL that carries an archiver's file name but not its functions.
#include <windows.h>

extern "C" __declspec(dllexport) int WINAPI Unrelated(int value)
{
    return value;
}
