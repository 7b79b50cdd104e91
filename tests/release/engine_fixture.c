/* A stand-in for the engine's library in the runtime checks: a DLL of the compiler's machine
   whose version resource names the engine version given as ENGINE_VERSION. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) { return TRUE; }
