/* A stand-in for the engine's library: the simulated engine needs its file, its version
   resource and its entry points to be there, nothing more. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

__declspec(dllexport) const char* cef_api_hash(int entry) {
    (void)entry;
    return "simulated";
}

__declspec(dllexport) int cef_version_info(int entry) {
    static const int parts[] = {98, 0, 4758, 102};
    return entry >= 0 && entry < 4 ? parts[entry] : 0;
}
