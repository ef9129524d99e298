// The entry routine of brushkit.dll. The library keeps no state, so there is nothing to set up
// or release for any reason: it accepts every load, unload and thread notice.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
