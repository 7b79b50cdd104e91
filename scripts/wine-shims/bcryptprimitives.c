/* The system's random generator under the name the engine's start-up DLL imports it by;
   Wine 8 has no bcryptprimitives.dll. Only the test environment's Wine prefixes get it. */
#include <windows.h>
#include <bcrypt.h>

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    while (size) {
        ULONG n = size > 0x40000000 ? 0x40000000 : (ULONG)size;
        if (BCryptGenRandom(NULL, data, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return FALSE;
        data += n;
        size -= n;
    }
    return TRUE;
}
